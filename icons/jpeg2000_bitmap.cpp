/*
 * Decodes an in-memory JPEG 2000 file or raw code stream with OpenJPEG into an 8-bit grey, BGR or
 * BGRA bitmap. Decode reads and checks the header, may ask the caller's rule for a resolution
 * reduction, and decodes. If a reduced decode fails, it decodes again at full size. ToPicture
 * scales each component to bytes, places them by colour space and turns YCbCr into RGB; the
 * reduction used is kept beside the picture.
 */
#include "icons/jpeg2000_bitmap.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace qx {
namespace {

constexpr char kUnknownType[] = "Unknown JPEG 2000 file type";
constexpr char kDecodingFailed[] = "JPEG 2000 image decoding failed";

// Refuses pictures whose samples would need more than this many bytes.
constexpr std::uint64_t kMaxSampleCount = 256ull * 1024 * 1024;

constexpr std::uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
constexpr std::uint8_t kCodestreamSignature[] = {0xFF, 0x4F, 0xFF, 0x51};

template <std::size_t N>
bool StartsWith(const std::uint8_t* data, std::size_t size, const std::uint8_t (&prefix)[N]) {
  return size >= N && std::memcmp(data, prefix, N) == 0;
}

// Data starting with neither signature is refused before any OpenJPEG object is made.
OPJ_CODEC_FORMAT DetectFormat(const std::uint8_t* data, std::size_t size) {
  if (StartsWith(data, size, kJp2Signature)) return OPJ_CODEC_JP2;
  if (StartsWith(data, size, kCodestreamSignature)) return OPJ_CODEC_J2K;
  throw EJpeg2000Error(kUnknownType);
}

// --- OpenJPEG reading from memory ------------------------------------------

struct MemorySource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
};

// Returns the bytes copied, fewer than asked near the end, and (OPJ_SIZE_T)-1 once nothing is
// left, which OpenJPEG reads as end of stream.
OPJ_SIZE_T ReadSource(void* buffer, OPJ_SIZE_T count, void* user) {
  auto& source = *static_cast<MemorySource*>(user);
  const std::size_t available = source.size - source.position;
  if (available == 0) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t taken = std::min<std::size_t>(count, available);
  std::memcpy(buffer, source.data + source.position, taken);
  source.position += taken;
  return taken;
}

// A skip past the end stops at the end and returns the shorter distance moved. A skip before the
// start returns -1 and leaves the position.
OPJ_OFF_T SkipSource(OPJ_OFF_T count, void* user) {
  auto& source = *static_cast<MemorySource*>(user);
  const auto target = static_cast<std::int64_t>(source.position) + count;
  if (target < 0) return -1;
  const auto clamped = std::min<std::uint64_t>(static_cast<std::uint64_t>(target), source.size);
  const auto skipped = static_cast<OPJ_OFF_T>(clamped) - static_cast<OPJ_OFF_T>(source.position);
  source.position = static_cast<std::size_t>(clamped);
  return skipped;
}

OPJ_BOOL SeekSource(OPJ_OFF_T offset, void* user) {
  auto& source = *static_cast<MemorySource*>(user);
  if (offset < 0 || static_cast<std::uint64_t>(offset) > source.size) return OPJ_FALSE;
  source.position = static_cast<std::size_t>(offset);
  return OPJ_TRUE;
}

// OpenJPEG would otherwise print to stderr; its failures surface as our error.
void Quiet(const char*, void*) {}

struct StreamDeleter { void operator()(opj_stream_t* s) const { opj_stream_destroy(s); } };
struct CodecDeleter { void operator()(opj_codec_t* c) const { opj_destroy_codec(c); } };
struct ImageDeleter { void operator()(opj_image_t* i) const { opj_image_destroy(i); } };
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

std::unique_ptr<opj_stream_t, StreamDeleter> OpenSource(MemorySource& source) {
  std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
  if (!stream) throw EJpeg2000Error(kDecodingFailed);
  // No free function is given, so the stream never frees source; it must outlive the stream, as
  // the locals in Decode do.
  opj_stream_set_user_data(stream.get(), &source, nullptr);
  opj_stream_set_user_data_length(stream.get(), source.size);
  opj_stream_set_read_function(stream.get(), ReadSource);
  opj_stream_set_skip_function(stream.get(), SkipSource);
  opj_stream_set_seek_function(stream.get(), SeekSource);
  return stream;
}

std::unique_ptr<opj_codec_t, CodecDeleter> OpenDecoder(OPJ_CODEC_FORMAT format) {
  std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(format));
  if (!codec) throw EJpeg2000Error(kDecodingFailed);
  opj_set_error_handler(codec.get(), Quiet, nullptr);
  opj_set_warning_handler(codec.get(), Quiet, nullptr);
  opj_set_info_handler(codec.get(), Quiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) throw EJpeg2000Error(kDecodingFailed);
  return codec;
}

// OpenJPEG's size of a canvas span after `reduce` halvings.
int Reduced(OPJ_UINT32 begin, OPJ_UINT32 end, int reduce) {
  const std::uint64_t step = std::uint64_t{1} << reduce;
  // Ceiling division of both ends: begin 1, end 10, reduce 1 gives (10+1)/2 - (1+1)/2 = 5 - 1 = 4.
  return static_cast<int>((end + step - 1) / step - (begin + step - 1) / step);
}

void CheckHeader(const opj_image_t& image) {
  // Empty canvases and images without components are refused before any buffer is sized from them.
  if (image.numcomps == 0 || image.x1 <= image.x0 || image.y1 <= image.y0)
    throw EJpeg2000Error(kDecodingFailed);
  // Counted in 64 bits: 20000 × 20000 × 3 = 1.2e9 samples is over the 268435456 limit and refused.
  const std::uint64_t samples = std::uint64_t{image.x1 - image.x0} * (image.y1 - image.y0) *
                                image.numcomps;
  if (samples > kMaxSampleCount) throw EJpeg2000Error(kDecodingFailed);
}

// The fewest resolution levels any component has in the main header; a
// tile may still have fewer, which the decoding then reports.
int ResolutionLevels(opj_codec_t* codec) {
  opj_codestream_info_v2_t* info = opj_get_cstr_info(codec);
  // Without codestream info the count is 1, so Reduction tries no reduction.
  if (info == nullptr) return 1;
  OPJ_UINT32 levels = 33;  // the most a code stream can have
  for (OPJ_UINT32 index = 0; index < info->nbcomps; ++index)
    levels = std::min(levels, info->m_default_tile_info.tccp_info[index].numresolutions);
  opj_destroy_cstr_info(&info);
  return std::max<int>(static_cast<int>(levels), 1);
}

int Reduction(opj_codec_t* codec, const TJpeg2000Bitmap::ReductionRule& enough) {
  if (!enough) return 0;
  // Tries the strongest reduction first: with 6 levels it asks enough(5), then 4 down to 1, and
  // takes the first accepted; 0 means full size.
  for (int reduce = ResolutionLevels(codec) - 1; reduce > 0; --reduce)
    if (enough(reduce)) return reduce;
  return 0;
}

ImagePtr Decode(const std::uint8_t* data, std::size_t size, const TJpeg2000Bitmap::ReductionRule& enough,
                int& reduce) {
  const OPJ_CODEC_FORMAT format = DetectFormat(data, size);
  MemorySource source{data, size, 0};
  auto stream = OpenSource(source);
  auto codec = OpenDecoder(format);
  opj_image_t* raw = nullptr;
  const bool header_read = opj_read_header(stream.get(), codec.get(), &raw);
  ImagePtr image(raw);
  if (!header_read || !image) throw EJpeg2000Error(kDecodingFailed);
  CheckHeader(*image);
  reduce = Reduction(codec.get(), enough);
  // If the codec refuses the factor, reduce goes back to 0 so ToPicture sizes the picture as
  // decoded.
  if (reduce > 0 && !opj_set_decoded_resolution_factor(codec.get(), static_cast<OPJ_UINT32>(reduce))) reduce = 0;
  // The retry passes an empty rule, so Reduction gives 0: the recursion goes one level at most and
  // reduce comes back as 0.
  if (!opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get())) {
    // A tile with fewer levels than the main header promised cannot be
    // reduced; the whole picture still serves.
    if (reduce > 0) return Decode(data, size, {}, reduce);
    throw EJpeg2000Error(kDecodingFailed);
  }
  CheckHeader(*image);  // a JP2 palette may have changed the components
  return image;
}

// --- Samples into pixels -----------------------------------------------------

// A component must cover the picture, to within one sampling step (an odd
// image origin may leave the last step short).
void CheckComponent(const opj_image_comp_t& component, int width, int height) {
  // Precision stays within 1 to 31 for the shifts in SampleByte. With width 5, dx 2 and w 2 the
  // check passes, since 3 × 2 = 6 ≥ 5, and FillComponent clamps x 4 to column 1.
  const bool valid = component.data != nullptr && component.dx > 0 && component.dy > 0 &&
                     component.w > 0 && component.h > 0 && component.prec >= 1 &&
                     component.prec <= 31 &&
                     std::uint64_t{component.w + 1} * component.dx >= std::uint64_t(width) &&
                     std::uint64_t{component.h + 1} * component.dy >= std::uint64_t(height);
  if (!valid) throw EJpeg2000Error(kDecodingFailed);
}

std::uint8_t SampleByte(std::int64_t sample, const opj_image_comp_t& component) {
  // Signed samples are shifted up: at precision 8, -128 becomes 0 and 127 becomes 255.
  if (component.sgnd) sample += std::int64_t{1} << (component.prec - 1);
  if (component.prec == 8) return static_cast<std::uint8_t>(sample);
  const std::int64_t full_scale = (std::int64_t{1} << component.prec) - 1;
  // Other precisions scale by full scale: at 12 bits, 4095 gives 255 and 2048 gives 522240 / 4095
  // = 127.
  return static_cast<std::uint8_t>(sample * 255 / full_scale);
}

// Byte 0 blue, 1 green, 2 red, 3 alpha.
int TargetByte(const opj_image_t& image, unsigned index) {
  // Alpha always goes to byte 3, which only a BGRA picture has; ToPicture drops it otherwise.
  if (image.comps[index].alpha) return 3;
  const int count = static_cast<int>(image.numcomps);
  switch (image.color_space) {
    case OPJ_CLRSPC_SRGB:  // red, green, blue
    case OPJ_CLRSPC_SYCC:  // luma, blue-difference, red-difference
      // Index 0 goes to byte 2: sRGB lands as BGR, and sYCC keeps Y, Cb, Cr in bytes 2, 1, 0 for
      // SyccToRgb.
      if (index < 3) return 2 - static_cast<int>(index);
      break;
    case OPJ_CLRSPC_GRAY:
      if (index == 0) return 0;
      break;
    default:
      break;
  }
  // Other colour spaces reverse the order: with four components, index 0 goes to byte 3 and index
  // 3 to byte 0.
  return count - 1 - static_cast<int>(index);
}

void FillComponent(Bitmap& picture, const opj_image_comp_t& component, int target) {
  const int bytes = BytesPerPixel(picture.Format());
  for (int y = 0; y < picture.Height(); ++y) {
    // Nearest-sample lookup in a subsampled component: with dy 2, picture row 5 reads component
    // row 2, clamped to the last row.
    const OPJ_UINT32 row = std::min<OPJ_UINT32>(y / component.dy, component.h - 1);
    const OPJ_INT32* samples = component.data + std::size_t{row} * component.w;
    std::uint8_t* line = picture.Scanline(y);
    for (int x = 0; x < picture.Width(); ++x) {
      const OPJ_UINT32 column = std::min<OPJ_UINT32>(x / component.dx, component.w - 1);
      line[std::size_t(x) * bytes + target] = SampleByte(samples[column], component);
    }
  }
}

std::uint8_t ClampRound(double value) {
  return static_cast<std::uint8_t>(std::clamp<long>(std::lround(value), 0, 255));
}

void SyccToRgb(Bitmap& picture) {
  const int bytes = BytesPerPixel(picture.Format());
  for (int y = 0; y < picture.Height(); ++y) {
    std::uint8_t* line = picture.Scanline(y);
    for (int x = 0; x < picture.Width(); ++x) {
      std::uint8_t* pixel = line + std::size_t(x) * bytes;
      // Reads Y, Cb, Cr from bytes 2, 1, 0 and overwrites them with red, green, blue; Cb = Cr =
      // 128 keeps grey, so luma 100 gives 100, 100, 100.
      const double luma = pixel[2], cb = pixel[1] - 128.0, cr = pixel[0] - 128.0;
      pixel[2] = ClampRound(luma + 1.402 * cr);
      pixel[1] = ClampRound(luma - 0.34414 * cb - 0.71414 * cr);
      pixel[0] = ClampRound(luma + 1.772 * cb);
    }
  }
}

// One, two or five and more components give a grey picture, which uses only the first component.
PixelFormat FormatFor(unsigned component_count) {
  if (component_count == 3) return PixelFormat::Bgr24;
  if (component_count == 4) return PixelFormat::Bgra32;
  return PixelFormat::Grey8;
}

Bitmap ToPicture(const opj_image_t& image, int reduce) {
  Bitmap picture;
  // Sizes come from the reduced canvas, not the components, so each component is checked against
  // them before filling.
  picture.SetSize(Reduced(image.x0, image.x1, reduce), Reduced(image.y0, image.y1, reduce), FormatFor(image.numcomps));
  if (picture.Format() == PixelFormat::Grey8) {
    CheckComponent(image.comps[0], picture.Width(), picture.Height());
    FillComponent(picture, image.comps[0], 0);
    return picture;
  }
  for (unsigned i = 0; i < image.numcomps; ++i) {
    CheckComponent(image.comps[i], picture.Width(), picture.Height());
    // An alpha channel among three components has no byte in a 24-bit pixel.
    const int target = TargetByte(image, i);
    if (target >= BytesPerPixel(picture.Format())) continue;
    FillComponent(picture, image.comps[i], target);
  }
  // Runs after every component is placed, since each pixel needs all three values.
  if (image.color_space == OPJ_CLRSPC_SYCC) SyccToRgb(picture);
  return picture;
}

}  // namespace

// A side of 0 or less gives 0; otherwise the canvas rule at origin 0 applies, so 513 with reduce 2
// gives 129.
int ReducedSide(int side, int reduce) { return side <= 0 ? 0 : Reduced(0, static_cast<OPJ_UINT32>(side), reduce); }

void TJpeg2000Bitmap::LoadFromStream(std::istream& stream, const ReductionRule& enough) {
  const std::vector<char> bytes{std::istreambuf_iterator<char>(stream),
                                std::istreambuf_iterator<char>()};
  LoadFromBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), enough);
}

void TJpeg2000Bitmap::LoadFromBytes(const std::uint8_t* data, std::size_t size, const ReductionRule& enough) {
  int reduce = 0;
  const ImagePtr image = Decode(data, size, enough, reduce);
  // Neither picture_ nor reduction_ changes unless decoding and conversion both succeed.
  picture_ = ToPicture(*image, reduce);
  reduction_ = reduce;
}

}  // namespace qx
