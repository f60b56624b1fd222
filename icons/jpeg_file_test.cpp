/*
 * Checks WriteJpegFile by reading its output with an independent reader: a small Python script
 * using PIL, written into a per-test temporary folder and run through popen. The script prints
 * three lines, which Read parses into JpegFacts: the format, mode, size, progressive and JFIF
 * flags and the frame marker it finds by walking the file's markers; the first quantization table;
 * and the decoded RGB bytes. The tests compare these with the picture that was written, with the
 * quality-75 luminance table, and with the errors expected for empty pictures and missing folders.
 * The tests need python3 with PIL at /usr/bin.
 */
#include "icons/jpeg_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qx {
namespace {

namespace fs = std::filesystem;

// What an independent reader (PIL) sees in a JPEG file, plus the frame type
// from the file's own markers.
struct JpegFacts {
  // format and mode as PIL names them, such as "JPEG" and "RGB".
  std::string format, mode;
  int width = 0, height = 0;
  bool progressive = false, jfif = false;
  // The last frame-type marker seen before the scan data, 0 if none was found.
  int frame_marker = 0;
  // The first quantization table in the order that PIL reports it.
  std::vector<int> luminance_table;
  // Decoded pixels as interleaved R, G, B values, row by row.
  std::vector<int> rgb;
};

// The marker walk begins after the two-byte start marker and jumps over each segment by its
// big-endian length. Three codes in the frame-marker range are not frame types and are skipped.
// The walk stops at the start of the scan, before the compressed data.
constexpr const char* kReader = R"(import sys
from PIL import Image
path = sys.argv[1]
data = open(path, 'rb').read()
pos, frame = 2, 0
while pos + 4 <= len(data) and data[pos] == 0xFF and data[pos + 1] != 0xDA:
    if 0xC0 <= data[pos + 1] <= 0xCF and data[pos + 1] not in (0xC4, 0xC8, 0xCC):
        frame = data[pos + 1]
    pos += 2 + int.from_bytes(data[pos + 2:pos + 4], 'big')
im = Image.open(path)
print(im.format, im.mode, im.width, im.height, int('progressive' in im.info), int('jfif' in im.info), frame)
print(*im.quantization[0])
print(*im.convert('RGB').tobytes())
)";

// Reads whitespace-separated integers until the first token that is not one, so an empty line
// gives an empty vector.
std::vector<int> Numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<int> numbers;
  for (int n; in >> n;) numbers.push_back(n);
  return numbers;
}

class JpegFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("jpeg_file_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    // The reader script is written once per test, next to the files it will read.
    std::ofstream(dir_ / "reader.py") << kReader;
  }
  void TearDown() override { fs::remove_all(dir_); }

  JpegFacts Read(const fs::path& path) const {
    const std::string command =
        "/usr/bin/python3 " + (dir_ / "reader.py").string() + " " + path.string();
    // pclose is the deleter, so the pipe is closed however Read returns.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("Cannot run " + command);
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
      output.append(buffer, n);

    std::istringstream lines(output);
    std::string header, table, pixels;
    std::getline(lines, header);
    std::getline(lines, table);
    std::getline(lines, pixels);
    // If python3 or PIL fails, the output is empty and facts keep their defaults, so the checks on
    // them fail instead of the test crashing.
    JpegFacts facts;
    std::istringstream in(header);
    in >> facts.format >> facts.mode >> facts.width >> facts.height >> facts.progressive >>
        facts.jfif >> facts.frame_marker;
    facts.luminance_table = Numbers(table);
    facts.rgb = Numbers(pixels);
    return facts;
  }

  fs::path dir_;
};

// libjpeg's luminance table (natural order) scaled for a quality of 75.
std::vector<int> LuminanceTableAtQuality75() {
  const int base[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  // For qualities from 50 upward the scale is 200 − 2 × quality, here 100, so each entry becomes
  // (entry × 100 + 50) / 100, the entry itself; for example 16 stays 16.
  const int scale = 200 - 2 * 75;
  std::vector<int> table;
  // Baseline tables keep entries from 1 to 255, hence the clamp.
  for (const int entry : base) table.push_back(std::clamp((entry * scale + 50) / 100, 1, 255));
  return table;
}

TEST_F(JpegFileTest, AGradientBecomesABaselineJfifFileAtTheGivenQualityThatReadsBack) {
  Bitmap picture;
  picture.SetSize(48, 32, PixelFormat::Bgr24);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) {
      std::uint8_t* pixel = picture.Pixel(x, y);
      pixel[0] = static_cast<std::uint8_t>(x * 5);        // blue
      pixel[1] = static_cast<std::uint8_t>(y * 7);        // green
      pixel[2] = static_cast<std::uint8_t>(250 - x * 5);  // red
    }
  const fs::path path = dir_ / "gradient.tmb";
  // A longer file is there first; if it were appended to or not truncated, PIL would not read the
  // expected image.
  std::ofstream(path) << std::string(100000, 'x');  // replaced, not appended to

  WriteJpegFile(picture, path.string(), 75);

  const JpegFacts facts = Read(path);
  EXPECT_EQ(facts.format, "JPEG");
  EXPECT_EQ(facts.mode, "RGB");
  EXPECT_EQ(facts.width, 48);
  EXPECT_EQ(facts.height, 32);
  EXPECT_FALSE(facts.progressive);
  EXPECT_TRUE(facts.jfif);
  EXPECT_EQ(facts.frame_marker, 0xC0) << "not a baseline frame";
  EXPECT_EQ(facts.luminance_table, LuminanceTableAtQuality75());
  ASSERT_EQ(facts.rgb.size(), 48u * 32 * 3);
  int worst = 0;
  double total = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x)
      for (int c = 0; c < 3; ++c) {
        // The picture is stored blue-green-red, so RGB channel c is compared with byte 2 − c of
        // the pixel.
        const int error = std::abs(facts.rgb[(y * 48 + x) * 3 + c] - picture.Pixel(x, y)[2 - c]);
        worst = std::max(worst, error);
        total += error;
      }
  // Lossy, with halved colour resolution: close everywhere, closer on average.
  EXPECT_LE(worst, 16);
  EXPECT_LE(total / facts.rgb.size(), 3.0);
}

TEST_F(JpegFileTest, EveryPixelFormatKeepsItsColours) {
  struct Case {
    PixelFormat format;
    std::vector<std::uint8_t> pixel;
    std::vector<int> rgb;
  };
  const Case cases[] = {
      {PixelFormat::Bgr24, {255, 0, 0}, {0, 0, 255}},  // pure blue stays blue
      {PixelFormat::Bgra32, {0, 0, 255, 0}, {255, 0, 0}},
      {PixelFormat::Grey8, {200}, {200, 200, 200}},
  };
  for (const Case& c : cases) {
    Bitmap picture;
    picture.SetSize(16, 8, c.format);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) std::copy(c.pixel.begin(), c.pixel.end(), picture.Pixel(x, y));
    const fs::path path = dir_ / "colour.tmb";

    WriteJpegFile(picture, path.string(), 75);

    const JpegFacts facts = Read(path);
    ASSERT_EQ(facts.rgb.size(), 16u * 8 * 3);
    for (std::size_t i = 0; i < facts.rgb.size(); ++i)
      ASSERT_NEAR(facts.rgb[i], c.rgb[i % 3], 3)
          << "format " << static_cast<int>(c.format) << " value " << i;
  }
}

TEST_F(JpegFileTest, AnEmptyPictureThrowsAndLeavesNoFile) {
  // Zero width, zero height or both: libjpeg refuses each one, and the partly written file must be
  // removed.
  for (const auto& [width, height] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    Bitmap picture;
    picture.SetSize(width, height, PixelFormat::Bgr24);
    const fs::path path = dir_ / "empty.tmb";
    try {
      WriteJpegFile(picture, path.string(), 75);
      FAIL() << "no error for " << width << " x " << height;
    } catch (const JpegError& error) {
      // The message is libjpeg's own, passed on unchanged.
      EXPECT_STREQ(error.what(), "Empty JPEG image (DNL not supported)");
    }
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST_F(JpegFileTest, AMissingFolderThrowsNamingThePath) {
  Bitmap picture;
  picture.SetSize(4, 4, PixelFormat::Bgr24);
  // The folder does not exist, so fopen fails before libjpeg is involved.
  const fs::path path = dir_ / "missing" / "a.tmb";
  try {
    WriteJpegFile(picture, path.string(), 75);
    FAIL() << "no error";
  } catch (const JpegError& error) {
    // The text after the path is the system's message for the missing folder.
    EXPECT_EQ(error.what(), "Cannot create " + path.string() + ": No such file or directory");
  }
  // WriteJpegFile must not create missing folders.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace qx
