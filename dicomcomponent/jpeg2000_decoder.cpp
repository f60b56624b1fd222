/*
 * Decodes one JPEG 2000 code stream held in memory with OpenJPEG. The leading bytes tell a JP2
 * file from a bare code stream, and OpenJPEG reads the vector through read, skip and seek
 * callbacks. The header's size and component count must match what the data set declares, and the
 * decoded sample count is capped. A resolution reduction that keeps the image at least as large as
 * needed is chosen; then each component plane is copied out. Codec, stream and image are
 * unique_ptrs with OpenJPEG's destroy functions, so every throw frees them, and DecodeJpeg2000
 * retries at full resolution when a reduced decode fails.
 */
#include "dicomcomponent/jpeg2000_decoder.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "dicomcomponent/dicom_error.h"

namespace qx::dicom {
namespace {

constexpr std::uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
constexpr std::uint8_t kCodeStreamSignature[] = {0xFF, 0x4F, 0xFF, 0x51};
// OpenJPEG stores each decoded sample as a 32-bit integer: 256 Mi samples are 1 GiB.
constexpr std::uint64_t kMaxSamples = 256ULL * 1024 * 1024;  // 1 GiB of decoded samples
// Samples of 1 to 16 bits are accepted.
constexpr unsigned kMaxPrecision = 16;

template <std::size_t N>
bool StartsWith(const std::vector<std::uint8_t>& data, const std::uint8_t (&prefix)[N]) {
  return data.size() >= N && std::memcmp(data.data(), prefix, N) == 0;
}

OPJ_CODEC_FORMAT Format(const std::vector<std::uint8_t>& data) {
  if (StartsWith(data, kJp2Signature)) return OPJ_CODEC_JP2;
  if (StartsWith(data, kCodeStreamSignature)) return OPJ_CODEC_J2K;
  throw DicomError("The pixel data is no JPEG 2000 code stream");
}

// Holds a reference, so the vector must outlive the stream. In DecodeAt the source is declared
// before codec and stream, so it is destroyed after them.
struct MemorySource {
  const std::vector<std::uint8_t>& data;
  std::size_t position = 0;
};

// A short read returns what is left: asked for 100 bytes with 40 remaining, it copies and returns
// 40.
OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T count, void* user) {
  auto& source = *static_cast<MemorySource*>(user);
  const std::size_t available = source.data.size() - source.position;
  if (available == 0) return static_cast<OPJ_SIZE_T>(-1);  // OpenJPEG's end of stream
  const std::size_t taken = std::min<std::size_t>(count, available);
  std::memcpy(buffer, source.data.data() + source.position, taken);
  source.position += taken;
  return taken;
}

// The target is clamped to the data. At position 10 of 50 bytes, a skip of 100 moves to 50 and
// reports 40; a negative skip stops at 0.
OPJ_OFF_T Skip(OPJ_OFF_T count, void* user) {
  auto& source = *static_cast<MemorySource*>(user);
  const auto target = std::clamp<std::int64_t>(static_cast<std::int64_t>(source.position) + count, 0,
                                               static_cast<std::int64_t>(source.data.size()));
  const auto skipped = target - static_cast<std::int64_t>(source.position);
  source.position = static_cast<std::size_t>(target);
  return skipped;
}

OPJ_BOOL Seek(OPJ_OFF_T offset, void* user) {
  auto& source = *static_cast<MemorySource*>(user);
  // An offset equal to the size is allowed: it is the end of the data.
  if (offset < 0 || static_cast<std::uint64_t>(offset) > source.data.size()) return OPJ_FALSE;
  source.position = static_cast<std::size_t>(offset);
  return OPJ_TRUE;
}

// OpenJPEG prints to stderr unless told otherwise; its failures become our error.
void Quiet(const char*, void*) {}

struct StreamDeleter {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct CodecDeleter {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct ImageDeleter {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using Stream = std::unique_ptr<opj_stream_t, StreamDeleter>;
using Codec = std::unique_ptr<opj_codec_t, CodecDeleter>;
using Image = std::unique_ptr<opj_image_t, ImageDeleter>;

Stream OpenStream(MemorySource& source) {
  // OPJ_TRUE makes it an input stream. The user data gets no free function, because the caller
  // owns the source.
  Stream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
  if (!stream) throw DicomError("Cannot set up the JPEG 2000 decoder");
  opj_stream_set_user_data(stream.get(), &source, nullptr);
  // Tells OpenJPEG the total length, since the callbacks alone cannot report it.
  opj_stream_set_user_data_length(stream.get(), source.data.size());
  opj_stream_set_read_function(stream.get(), Read);
  opj_stream_set_skip_function(stream.get(), Skip);
  opj_stream_set_seek_function(stream.get(), Seek);
  return stream;
}

Codec OpenCodec(OPJ_CODEC_FORMAT format) {
  Codec codec(opj_create_decompress(format));
  if (!codec) throw DicomError("Cannot set up the JPEG 2000 decoder");
  opj_set_error_handler(codec.get(), Quiet, nullptr);
  opj_set_warning_handler(codec.get(), Quiet, nullptr);
  opj_set_info_handler(codec.get(), Quiet, nullptr);
  opj_dparameters_t parameters;
  // Decoder parameters stay at their defaults; the reduction is set later, per image, once the
  // header is known.
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) throw DicomError("Cannot set up the JPEG 2000 decoder");
  return codec;
}

std::string ShapeText(const ImageShape& shape) {
  return std::to_string(shape.width) + " x " + std::to_string(shape.height) + " with " +
         std::to_string(shape.components) + " components";
}

void RequireShape(const opj_image_t& image, const ImageShape& expected) {
  // Width and height are the canvas extents x1 - x0 and y1 - y0.
  const ImageShape found{image.x1 - image.x0, image.y1 - image.y0, image.numcomps};
  if (found.width != expected.width || found.height != expected.height || found.components != expected.components) {
    throw DicomError("The JPEG 2000 image is " + ShapeText(found) + "; the data set says " + ShapeText(expected));
  }
  // Multiplied in 64 bits. 20000 x 20000 x 3 is 1.2 billion, above the 268,435,456-sample cap, so
  // it is refused.
  if (1ULL * found.width * found.height * found.components > kMaxSamples) {
    throw DicomError("The JPEG 2000 image is too large: " + ShapeText(found));
  }
}

// Each component must be full size and as precise as the first: the
// planes become one interleaved pixel array.
void RequireComponent(const opj_image_comp_t& component, const opj_image_comp_t& first, const ImageShape& shape) {
  // dx and dy of 1 mean the component is not subsampled. Its w and h are compared against the
  // possibly reduced shape.
  if (component.data == nullptr || component.w != shape.width || component.h != shape.height ||
      component.dx != 1 || component.dy != 1) {
    throw DicomError("A JPEG 2000 component is subsampled or incomplete");
  }
  if (component.prec != first.prec || component.sgnd != first.sgnd || component.prec == 0 ||
      component.prec > kMaxPrecision) {
    // Precision 0 or above 16 bits, or a precision or signedness that differs from the first
    // component's, is refused.
    throw DicomError("JPEG 2000 samples of " + std::to_string(component.prec) + " bits are not supported");
  }
}

DecodedImage Planes(const opj_image_t& image, const ImageShape& shape) {
  // Precision and signedness come from the first component, which every other component was
  // checked against. The flag records whether the colour space is sYCC.
  DecodedImage decoded{shape, image.comps[0].prec, image.comps[0].sgnd != 0, image.color_space == OPJ_CLRSPC_SYCC,
                       {}};
  const std::size_t samples = shape.width * shape.height;
  for (std::size_t index = 0; index < shape.components; ++index) {
    const opj_image_comp_t& component = image.comps[index];
    RequireComponent(component, image.comps[0], shape);
    // RequireComponent has confirmed that each plane holds width x height samples before they are
    // copied.
    decoded.planes.emplace_back(component.data, component.data + samples);
  }
  return decoded;
}

// OpenJPEG's size of a canvas span at a resolution level `reduce` halvings down.
std::size_t Reduced(std::size_t begin, std::size_t end, unsigned reduce) {
  const std::size_t step = std::size_t{1} << reduce;
  // Both ends are rounded up before subtracting. For 0 to 101 at one halving, this gives 51 - 0 =
  // 51; for 3 to 10, it gives 5 - 2 = 3.
  return (end + step - 1) / step - (begin + step - 1) / step;
}

// The fewest resolution levels any component has in the main header; a tile
// may still have fewer, which the decoding then reports.
unsigned ResolutionLevels(opj_codec_t* codec) {
  opj_codestream_info_v2_t* info = opj_get_cstr_info(codec);
  // Without code stream information the answer is one level, so no reduction is tried.
  if (info == nullptr) return 1;
  unsigned levels = 33;  // the most a code stream can have
  for (OPJ_UINT32 index = 0; index < info->nbcomps; ++index) {
    levels = std::min<unsigned>(levels, info->m_default_tile_info.tccp_info[index].numresolutions);
  }
  opj_destroy_cstr_info(&info);
  // At least one level, so Reduction's loop bound stays meaningful.
  return std::max(levels, 1u);
}

// The most halvings that keep the image at least as large as needed.
unsigned Reduction(opj_codec_t* codec, const opj_image_t& image, const NeededSize& needed) {
  // Needing neither side means full resolution.
  if (needed.width == 0 && needed.height == 0) return 0;
  const unsigned levels = ResolutionLevels(codec);
  unsigned reduce = 0;
  // Each extra halving must keep both sides at or above what is needed. For 1024 x 768, needing
  // 128 x 128 with 6 levels: one halving gives 512 x 384, two give 256 x 192, and a third would
  // give 128 x 96, so it stops at 2.
  while (reduce + 1 < levels && Reduced(image.x0, image.x1, reduce + 1) >= needed.width &&
         Reduced(image.y0, image.y1, reduce + 1) >= needed.height) {
    ++reduce;
  }
  return reduce;
}

DecodedImage DecodeAt(const std::vector<std::uint8_t>& data, const ImageShape& expected, const NeededSize& needed) {
  MemorySource source{data};
  const Codec codec = OpenCodec(Format(data));
  const Stream stream = OpenStream(source);
  opj_image_t* raw = nullptr;
  // The image is wrapped before the result is tested, so a header that is half read is still
  // freed.
  const bool header_read = opj_read_header(stream.get(), codec.get(), &raw);
  const Image image(raw);
  if (!header_read || !image) throw DicomError("The JPEG 2000 header cannot be read");
  // Checked against the header before decoding, at full resolution, so an oversized image is
  // refused without being decoded.
  RequireShape(*image, expected);
  unsigned reduce = Reduction(codec.get(), *image, needed);
  // If OpenJPEG refuses the factor, decoding runs at full resolution, and reduce returns to 0 so
  // the shape below matches.
  if (reduce > 0 && !opj_set_decoded_resolution_factor(codec.get(), reduce)) reduce = 0;
  if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) {
    throw DicomError("The JPEG 2000 code stream cannot be decoded");
  }
  RequireShape(*image, expected);  // a JP2 palette or channel box may have changed the components
  // The shape check above compares the full extents, so the reduced size is derived from those
  // same extents with Reduced's rounding.
  const ImageShape shape{Reduced(image->x0, image->x1, reduce), Reduced(image->y0, image->y1, reduce),
                         expected.components};
  return Planes(*image, shape);
}

}  // namespace

DecodedImage DecodeJpeg2000(const std::vector<std::uint8_t>& data, const ImageShape& expected,
                            const NeededSize& needed) {
  // Without a reduction there is nothing to fall back to: errors reach the caller directly.
  if (needed.width == 0 && needed.height == 0) return DecodeAt(data, expected, needed);
  try {
    return DecodeAt(data, expected, needed);
  } catch (const DicomError&) {
    // A tile with fewer resolution levels than the main header promised
    // cannot be reduced; the whole image still serves.
    return DecodeAt(data, expected, {});
  }
}

}  // namespace qx::dicom
