/*
 * Checks TJpeg2000Bitmap against bytes made in two ways: opj_compress, run through the shell on
 * PNM files written into a per-test temporary folder, and OpenJPEG's encoder called directly for
 * signed, subsampled, four-component and sYCC pictures. Each test decodes the bytes and compares
 * the format, the size and the row-by-row pixel bytes gathered by PixelsOf. Error cases go through
 * ErrorOf, which turns the thrown EJpeg2000Error into its message. opj_compress must be on PATH,
 * and each test's folder is removed in TearDown.
 */
#include "icons/jpeg2000_bitmap.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// All pixels of the picture, row after row.
Bytes PixelsOf(const Bitmap& picture) {
  // Only Width × bytes-per-pixel bytes are taken from each scanline, so the result is always width
  // × height × bytes-per-pixel long and can be compared with a flat expected list.
  Bytes all;
  for (int y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* line = picture.Scanline(y);
    all.insert(all.end(), line, line + picture.Width() * BytesPerPixel(picture.Format()));
  }
  return all;
}

// Gives the EJpeg2000Error message, or an empty string when the bytes decode. Other exception
// types are not caught and fail the test.
std::string ErrorOf(const Bytes& data) {
  TJpeg2000Bitmap decoder;
  try {
    decoder.LoadFromBytes(data.data(), data.size());
  } catch (const EJpeg2000Error& error) {
    return error.what();
  }
  return "";
}

// A component made with OpenJPEG's encoder, for what opj_compress cannot make.
struct Component {
  // Bits per sample; with is_signed the samples are two's-complement values of that width.
  int precision;
  bool is_signed;
  // dx and dy are the component's sampling steps on the picture grid; width and height are the
  // component's own size in samples.
  int dx, dy, width, height;
  // Row by row, exactly width × height values; Encode copies them straight into the buffer that
  // opj_image_create allocated.
  std::vector<int> samples;
  // Marked as the alpha channel in the image; only a JP2 container carries this to the decoder.
  bool alpha = false;
};

class Jpeg2000BitmapTest : public testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps tests that run at the same time from sharing a folder.
    dir_ = fs::temp_directory_path() / ("j2k_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // P5 (grey) or P6 (RGB); two bytes a sample, big-endian, above maxval 255.
  fs::path WritePnm(const std::string& name, int channels, int width, int height, int maxval,
                    const std::vector<int>& samples) {
    // Files are written and compressed under fixed names, so a later call with the same name
    // overwrites an earlier one.
    const fs::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    // The samples must be channels × width × height values, interleaved for P6.
    out << (channels == 1 ? "P5" : "P6") << '\n' << width << ' ' << height << '\n' << maxval << '\n';
    for (int sample : samples) {
      if (maxval > 255) out.put(static_cast<char>(sample >> 8));
      out.put(static_cast<char>(sample & 0xFF));
    }
    return path;
  }

  // Lossless, one resolution level so that tiny pictures are allowed.
  Bytes Compress(const fs::path& input, const std::string& extension) {
    // opj_compress picks the output format from this extension, so the same input gives a bare
    // code stream or a JP2 file.
    const fs::path output = fs::path(input).replace_extension(extension);
    const std::string command = "opj_compress -n 1 -i '" + input.string() + "' -o '" +
                                output.string() + "' >/dev/null 2>&1";
    // EXPECT rather than ASSERT: on failure the test goes on and fails again on the bytes that are
    // read.
    EXPECT_EQ(std::system(command.c_str()), 0) << "opj_compress must be in PATH: " << command;
    return ReadAll(output);
  }

  Bytes Encode(OPJ_CODEC_FORMAT format, OPJ_COLOR_SPACE colour_space, int width, int height,
               const std::vector<Component>& components) {
    std::vector<opj_image_cmptparm_t> parameters(components.size());
    for (std::size_t i = 0; i < components.size(); ++i) {
      const Component& c = components[i];
      // Zeroes every parameter that is not set below.
      parameters[i] = opj_image_cmptparm_t{};
      parameters[i].dx = c.dx;
      parameters[i].dy = c.dy;
      parameters[i].w = c.width;
      parameters[i].h = c.height;
      parameters[i].prec = c.precision;
      parameters[i].sgnd = c.is_signed;
    }
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(parameters.size()),
                                          parameters.data(), colour_space);
    // The picture's grid is set apart from the component sizes, so a subsampled component (dx 2 on
    // a 4-wide grid) can cover fewer samples than the grid has pixels.
    image->x1 = width;
    image->y1 = height;
    for (std::size_t i = 0; i < components.size(); ++i) {
      std::copy(components[i].samples.begin(), components[i].samples.end(), image->comps[i].data);
      image->comps[i].alpha = components[i].alpha;
    }
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    // One layer at rate 0 is lossless, so the decoder sees the samples exactly as given.
    settings.numresolution = 1;
    settings.tcp_numlayers = 1;
    settings.tcp_rates[0] = 0;
    settings.cp_disto_alloc = 1;
    // No multi-component transform, so each component is stored as it was given.
    settings.tcp_mct = 0;
    const fs::path path = dir_ / (format == OPJ_CODEC_JP2 ? "made.jp2" : "made.j2k");
    opj_codec_t* codec = opj_create_compress(format);
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
    // The && chain stops at the first failing step; the stream, codec and image are destroyed
    // either way.
    const bool encoded = opj_setup_encoder(codec, &settings, image) &&
                         opj_start_compress(codec, image, stream) &&
                         opj_encode(codec, stream) && opj_end_compress(codec, stream);
    // Destroying the file stream closes the file before ReadAll reads it back.
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    EXPECT_TRUE(encoded);
    return ReadAll(path);
  }

  Bitmap Decode(const Bytes& data) {
    TJpeg2000Bitmap decoder;
    decoder.LoadFromBytes(data.data(), data.size());
    // Returns a copy, because the decoder is destroyed on return.
    return decoder.Picture();
  }

  fs::path dir_;
};

TEST_F(Jpeg2000BitmapTest, GreyOfAnyPrecisionScalesOntoBytes) {
  struct Case {
    int maxval;
    std::vector<int> samples;
    Bytes expected;
  };
  // Each expected byte is sample × 255 / maxval rounded down; for maxval 4095, 2048 gives 127.5,
  // which becomes 127, and 100 gives about 6.2, which becomes 6.
  const std::vector<Case> cases = {
      {255, {0, 1, 127, 128, 254, 255}, {0, 1, 127, 128, 254, 255}},
      {4095, {0, 1, 2048, 4095, 4094, 100}, {0, 0, 127, 255, 254, 6}},
      {65535, {0, 257, 32768, 65535, 65534, 1000}, {0, 1, 127, 255, 254, 3}},
  };
  for (const Case& c : cases) {
    for (const std::string extension : {".j2k", ".jp2"}) {
      SCOPED_TRACE("maxval " + std::to_string(c.maxval) + extension);
      const fs::path pgm = WritePnm("grey.pgm", 1, 3, 2, c.maxval, c.samples);
      const Bitmap picture = Decode(Compress(pgm, extension));
      EXPECT_EQ(picture.Format(), PixelFormat::Grey8);
      EXPECT_EQ(picture.Width(), 3);
      EXPECT_EQ(picture.Height(), 2);
      EXPECT_EQ(PixelsOf(picture), c.expected);
    }
  }
}

TEST_F(Jpeg2000BitmapTest, RgbBecomesBgr) {
  const fs::path ppm = WritePnm("colour.ppm", 3, 2, 2, 255,
                                {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30});
  // Each RGB triple is stored in reverse order, so red 255,0,0 becomes 0,0,255 and 10,20,30
  // becomes 30,20,10.
  const Bytes expected = {0, 0, 255, 0, 255, 0, 255, 0, 0, 30, 20, 10};
  for (const std::string extension : {".j2k", ".jp2"}) {
    SCOPED_TRACE(extension);
    const Bitmap picture = Decode(Compress(ppm, extension));
    EXPECT_EQ(picture.Format(), PixelFormat::Bgr24);
    EXPECT_EQ(PixelsOf(picture), expected);
  }
}

TEST_F(Jpeg2000BitmapTest, SignedSamplesAreOffsetByHalfTheRange) {
  // A 16-bit signed sample is shifted by 32768 before scaling: -32768 becomes 0, which gives 0; 0
  // becomes 32768, which gives 127; 32767 becomes 65535, which gives 255.
  const Bitmap picture = Decode(Encode(OPJ_CODEC_J2K, OPJ_CLRSPC_GRAY, 3, 1,
                                       {{16, true, 1, 1, 3, 1, {-32768, 0, 32767}}}));
  EXPECT_EQ(PixelsOf(picture), (Bytes{0, 127, 255}));
}

TEST_F(Jpeg2000BitmapTest, SubsampledComponentIsRepeatedAcrossItsStep) {
  // A 2 × 2 component with steps of 2 on a 4 × 3 grid: each sample fills a 2 × 2 block, and the
  // third row of pixels takes the component's second row (10, 20, 30, 40 laid out as in the
  // expected bytes).
  const Bitmap picture = Decode(Encode(OPJ_CODEC_J2K, OPJ_CLRSPC_GRAY, 4, 3,
                                       {{8, false, 2, 2, 2, 2, {10, 20, 30, 40}}}));
  ASSERT_EQ(picture.Width(), 4);
  ASSERT_EQ(picture.Height(), 3);
  EXPECT_EQ(PixelsOf(picture), (Bytes{10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 40, 40}));
}

TEST_F(Jpeg2000BitmapTest, FourComponentsGoByRoleOrElseInReverseOrder) {
  const std::vector<Component> components = {
      {8, false, 1, 1, 1, 1, {1}},
      {8, false, 1, 1, 1, 1, {2}},
      {8, false, 1, 1, 1, 1, {3}},
      {8, false, 1, 1, 1, 1, {4}, true},
  };
  // With JP2 roles, the colours 1, 2, 3 are reversed into blue-green-red order and the marked
  // alpha 4 stays last.
  const Bitmap with_roles = Decode(Encode(OPJ_CODEC_JP2, OPJ_CLRSPC_SRGB, 1, 1, components));
  EXPECT_EQ(with_roles.Format(), PixelFormat::Bgra32);
  EXPECT_EQ(PixelsOf(with_roles), (Bytes{3, 2, 1, 4}));
  // A bare code stream reports no roles.
  const Bitmap without_roles = Decode(Encode(OPJ_CODEC_J2K, OPJ_CLRSPC_SRGB, 1, 1, components));
  // Without roles, all four components are simply reversed.
  EXPECT_EQ(PixelsOf(without_roles), (Bytes{4, 3, 2, 1}));
}

TEST_F(Jpeg2000BitmapTest, SyccIsConvertedToRgbRoundedAndClamped) {
  const Bitmap picture = Decode(Encode(OPJ_CODEC_JP2, OPJ_CLRSPC_SYCC, 2, 1,
                                       {{8, false, 1, 1, 2, 1, {100, 250}},
                                        {8, false, 1, 1, 2, 1, {128, 20}},
                                        {8, false, 1, 1, 2, 1, {200, 255}}}));
  // The first pixel, Y 100, Cb 128, Cr 200, gives R ≈ 100 + 1.402 × 72 ≈ 201, G ≈ 100 − 0.714 × 72
  // ≈ 49 and B = 100. The second pixel's red comes out above 255 and is clamped to 255.
  EXPECT_EQ(PixelsOf(picture), (Bytes{100, 49, 201, 59, 196, 255}));
}

TEST_F(Jpeg2000BitmapTest, OtherComponentCountsUseTheFirstComponentAsGrey) {
  const Bitmap picture = Decode(Encode(OPJ_CODEC_J2K, OPJ_CLRSPC_UNSPECIFIED, 2, 1,
                                       {{8, false, 1, 1, 2, 1, {5, 6}},
                                        {8, false, 1, 1, 2, 1, {7, 8}}}));
  // Two components are neither grey-plus-one nor colour, so only the first component is used.
  EXPECT_EQ(picture.Format(), PixelFormat::Grey8);
  EXPECT_EQ(PixelsOf(picture), (Bytes{5, 6}));
}

TEST_F(Jpeg2000BitmapTest, StreamIsReadFromItsCurrentPosition) {
  const Bytes j2k = Compress(WritePnm("grey.pgm", 1, 2, 1, 255, {9, 99}), ".j2k");
  // The 12 characters of "leading junk" come before the code stream, and seekg(12) skips exactly
  // them.
  std::stringstream stream("leading junk" + std::string(j2k.begin(), j2k.end()));
  stream.seekg(12);
  TJpeg2000Bitmap decoder;
  decoder.LoadFromStream(stream);
  EXPECT_EQ(PixelsOf(decoder.Picture()), (Bytes{9, 99}));
}

TEST_F(Jpeg2000BitmapTest, UnrecognisedDataIsAnUnknownFileType) {
  const Bytes jp2_start = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20};
  const Bytes png_start = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Empty input, a few bytes too short to identify, and a start from another file format are all
  // rejected before any decoding.
  for (const Bytes& data : {Bytes{}, jp2_start, png_start, Bytes{0xFF, 0x4F, 0xFF}})
    EXPECT_EQ(ErrorOf(data), "Unknown JPEG 2000 file type");
}

TEST_F(Jpeg2000BitmapTest, TruncatedDataFailsCleanly) {
  const fs::path ppm = WritePnm("colour.ppm", 3, 2, 2, 255, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  for (const std::string extension : {".j2k", ".jp2"}) {
    SCOPED_TRACE(extension);
    const Bytes whole = Compress(ppm, extension);
    // With 40 bytes the file type is recognised but the picture cannot be decoded, which gives the
    // decoding error instead of the file-type error.
    EXPECT_EQ(ErrorOf(Bytes(whole.begin(), whole.begin() + 40)), "JPEG 2000 image decoding failed");
    // Cut anywhere, the decoder gives a picture or our error, nothing else.
    for (std::size_t size = 8; size < whole.size(); ++size) {
      const std::string error = ErrorOf(Bytes(whole.begin(), whole.begin() + size));
      EXPECT_TRUE(error.empty() || error == "JPEG 2000 image decoding failed") << size;
    }
  }
}

TEST_F(Jpeg2000BitmapTest, FailureKeepsThePreviousPicture) {
  const Bytes j2k = Compress(WritePnm("grey.pgm", 1, 2, 1, 255, {9, 99}), ".j2k");
  TJpeg2000Bitmap decoder;
  decoder.LoadFromBytes(j2k.data(), j2k.size());
  const Bytes junk = {1, 2, 3, 4, 5, 6, 7, 8};
  // Eight junk bytes are not recognised, so the load throws, and the first picture must still be
  // there.
  EXPECT_THROW(decoder.LoadFromBytes(junk.data(), junk.size()), EJpeg2000Error);
  EXPECT_EQ(PixelsOf(decoder.Picture()), (Bytes{9, 99}));
}

// A rule makes the decoder stop at the lowest resolution level it accepts,
// asked from the lowest up; without levels to drop, it is not asked.
TEST_F(Jpeg2000BitmapTest, ARuleDecodesOnlyTheLowestLevelItAccepts) {
  // Odd sizes, so each halving must round up: 1001 becomes 501, 251, 126 and 517 becomes 259, 130,
  // 65.
  const int width = 1001, height = 517;
  std::vector<int> samples(static_cast<std::size_t>(width) * height);
  // Each sample is (x + y) mod 256, a diagonal gradient that makes a reduced pixel's value easy to
  // predict.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int>((i % width + i / width) % 256);
  const fs::path pgm = WritePnm("big.pgm", 1, width, height, 255, samples);
  const fs::path j2k = dir_ / "big.j2k";
  // -n 4 gives four resolution levels, so up to three halvings can be dropped.
  const std::string command = "opj_compress -n 4 -i '" + pgm.string() + "' -o '" + j2k.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Bytes data = ReadAll(j2k);

  struct Case {
    int accepted;  // the most halvings the rule accepts; -1: no rule
    int reduction, width, height;
  };
  // A rule that accepts up to 9 halvings gets 3, the most the stream has, at 126 × 65; one that
  // accepts 2 stops at 251 × 130; one that accepts only 0 decodes the full size, as no rule does.
  for (const Case& c : {Case{-1, 0, 1001, 517}, Case{0, 0, 1001, 517}, Case{2, 2, 251, 130}, Case{9, 3, 126, 65}}) {
    SCOPED_TRACE(c.accepted);
    std::vector<int> asked;
    TJpeg2000Bitmap decoder;
    TJpeg2000Bitmap::ReductionRule rule;
    if (c.accepted >= 0) rule = [&](int reduce) {
      asked.push_back(reduce);
      return reduce <= c.accepted;
    };
    decoder.LoadFromBytes(data.data(), data.size(), rule);
    EXPECT_EQ(decoder.Reduction(), c.reduction);
    EXPECT_EQ(decoder.Picture().Width(), c.width);
    EXPECT_EQ(decoder.Picture().Height(), c.height);
    EXPECT_EQ(ReducedSide(width, c.reduction), c.width);
    if (c.accepted >= 0) {
      ASSERT_FALSE(asked.empty());
      // Levels are offered from the smallest picture up, so the first question is always about 3
      // halvings.
      EXPECT_EQ(asked.front(), 3) << "three levels can be dropped";
    }
  }
  // Two levels down, a pixel is the picture around every fourth pixel.
  TJpeg2000Bitmap decoder;
  decoder.LoadFromBytes(data.data(), data.size(), [](int reduce) { return reduce == 2; });
  // At two halvings, pixel (10, 10) stands for the area around (40, 40) of the full picture, whose
  // gradient value is 40 + 40 = 80; filtering may move it by a little.
  EXPECT_NEAR(decoder.Picture().Scanline(10)[10], 40 + 40, 2);

  const Bytes single = Compress(pgm, ".j2k");  // one level: nothing to drop
  TJpeg2000Bitmap whole;
  // The rule throws if it is asked, so the load would fail if a stream with a single level ever
  // asked it anything.
  whole.LoadFromBytes(single.data(), single.size(), [](int) -> bool { throw std::logic_error("asked"); });
  EXPECT_EQ(whole.Reduction(), 0);
  EXPECT_EQ(whole.Picture().Width(), width);
}

}  // namespace
}  // namespace qx
