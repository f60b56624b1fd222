/*
 * Tests three picture-scaling functions. ProportionalHeight gives the height that keeps a source's
 * proportions at a given width. MakesTheSamePreview decides whether a smaller picture yields the
 * same thumbnail without being enlarged. StretchBox resamples a Bitmap by area-weighted averaging
 * and always returns Bgr24. The GreyRow, GreyColumn and GreyValues helpers build a one-row or
 * one-column grey picture and read it back, so each averaging case is checked along both axes.
 * Failures are checked by exception type and, where shown, by message.
 */
#include "icons/picture_scaling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx {
namespace {

// The height is width * source_height / source_width, rounded with ties to even. For example, 170
// * 2500 / 2048 = 207.52 gives 208, and 170 * 256 / 1024 = 42.5 gives 42. A zero source height or
// a zero width gives 0.
TEST(ProportionalHeightTest, KeepsTheProportionsRoundingHalvesToEven) {
  struct Case {
    int width, source_width, source_height, height;
  };
  const Case cases[] = {
      {170, 512, 512, 170},    // square
      {170, 2048, 2500, 208},  // 207.52
      {170, 1024, 256, 42},    // 42.5 goes down to the even 42
      {170, 4, 3, 128},        // 127.5 goes up to the even 128
      {170, 256, 1024, 680},   // taller than wide: still 170 wide
      {170, 512, 0, 0},        // infinitely wide source
      {0, 512, 512, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProportionalHeight(c.width, c.source_width, c.source_height), c.height)
        << c.source_width << " x " << c.source_height;
}

// For 3000 x 3000, the candidate 94 x 94 would give the same 170 height but is narrower than 170,
// so it would be enlarged. For 700 x 265 the thumbnail height is 64.36, which gives 64, while 350
// x 133 gives 64.6, which gives 65, so they differ.
TEST(MakesTheSamePreviewTest, OnlyPicturesThatGiveTheSameThumbnailWithoutEnlarging) {
  struct Case {
    int source_width, source_height, width, height;
    bool same;
  };
  const Case cases[] = {
      {3000, 3000, 188, 188, true},   // 170 x 170 either way
      {3000, 3000, 94, 94, false},    // would be enlarged
      {1500, 1100, 188, 138, true},   // 124.67 and 124.79: 125
      {1024, 256, 256, 64, true},     // 42.5 to the even 42 either way
      {700, 265, 350, 133, false},    // 64.36 gives 64, 64.6 gives 65
      {700, 265, 175, 67, false},     // 65.09
      {170, 127, 170, 127, true},     // the picture itself
      {0, 100, 10, 10, false},
      {100, 100, 0, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " for " +
                 std::to_string(c.source_width) + " x " + std::to_string(c.source_height));
    // The thumbnail width is fixed at 170 for every case.
    const bool same = MakesTheSamePreview(170, c.source_width, c.source_height, c.width, c.height);
    EXPECT_EQ(same, c.same);
    // A match must mean the two heights agree exactly, not just that the function said so.
    if (same) {
      EXPECT_EQ(ProportionalHeight(170, c.width, c.height), ProportionalHeight(170, c.source_width, c.source_height));
    }
  }
}

// A zero source width is a division by zero. A width of 1 with INT_MAX rows gives 170 * INT_MAX,
// which exceeds int.
TEST(ProportionalHeightTest, ImpossibleProportionsThrow) {
  try {
    ProportionalHeight(170, 0, 512);
    FAIL() << "no error";
  } catch (const std::domain_error& error) {
    EXPECT_STREQ(error.what(), "Floating point division by zero");
  }
  EXPECT_THROW(ProportionalHeight(170, 1, INT_MAX), std::overflow_error);
}

// Each pixel is given as a grey value (0..255) for a one-row picture.
Bitmap GreyRow(const std::vector<std::uint8_t>& values) {
  Bitmap picture;
  picture.SetSize(static_cast<int>(values.size()), 1, PixelFormat::Grey8);
  // Grey8 has one byte per pixel, so the values copy straight into the only scanline.
  std::copy(values.begin(), values.end(), picture.Scanline(0));
  return picture;
}

Bitmap GreyColumn(const std::vector<std::uint8_t>& values) {
  Bitmap picture;
  picture.SetSize(1, static_cast<int>(values.size()), PixelFormat::Grey8);
  // Each pixel of a column lies on its own scanline, at byte 0.
  for (int y = 0; y < picture.Height(); ++y) picture.Scanline(y)[0] = values[y];
  return picture;
}

// The blue channel along a row or a column; asserts the picture is grey.
std::vector<int> GreyValues(const Bitmap& picture) {
  // Values are read row by row, so for a single row or column they come out in order along it.
  std::vector<int> values;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x) {
      const std::uint8_t* pixel = picture.Pixel(x, y);
      // StretchBox writes Bgr24, so a grey input must come out with equal blue, green and red
      // bytes.
      EXPECT_TRUE(pixel[0] == pixel[1] && pixel[1] == pixel[2]) << x << "," << y;
      values.push_back(pixel[0]);
    }
  return values;
}

TEST(StretchBoxTest, EachTargetPixelIsTheAreaWeightedMeanAlongEitherAxis) {
  struct Case {
    std::vector<std::uint8_t> source;
    std::vector<int> target;
  };
  // For {30, 60, 90} into 2, each target pixel covers 1.5 source pixels. This gives (30 + 0.5 *
  // 60) / 1.5 = 40 and (0.5 * 60 + 90) / 1.5 = 80. For {0, 0, 255, 0, 0}, each target covers 2.5
  // pixels, so 0.5 * 255 / 2.5 = 51.
  const Case cases[] = {
      {{10, 200}, {10, 10, 200, 200}},              // enlarged 2x
      {{10, 200}, {10, 105, 200}},                  // middle half and half
      {{30, 60, 90}, {40, 80}},                     // 30 + half of 60, over 1.5
      {{0, 255, 0, 255, 0, 255}, {128, 128, 128}},  // 2:1 keeps the mean grey
      {{0, 255, 0, 255, 0, 255}, {85, 170}},        // 3:1: no pure black or white
      {{0, 0, 0, 0, 255, 0, 0, 0, 0}, {0, 85, 0}},  // a thin line is kept, dimmed
      {{0, 0, 255, 0, 0}, {51, 51}},                // split between the two it straddles
      {{77}, {77, 77, 77, 77, 77}},
  };
  for (const Case& c : cases) {
    const int size = static_cast<int>(c.target.size());
    // The other dimension stays 1, so the same cases test horizontal and vertical scaling.
    EXPECT_EQ(GreyValues(StretchBox(GreyRow(c.source), size, 1)), c.target);
    EXPECT_EQ(GreyValues(StretchBox(GreyColumn(c.source), 1, size)), c.target);
  }
}

TEST(StretchBoxTest, AConstantPictureStaysConstantInEveryFormat) {
  // Reduced across, enlarged down, with uneven ratios.
  for (const PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgra32, PixelFormat::Grey8}) {
    Bitmap source;
    source.SetSize(7, 5, format);
    // copy_n takes only BytesPerPixel bytes. Grey8 gets 10, Bgr24 gets 10, 100, 200, and only
    // Bgra32 gets the alpha value 33, which must not reach the output.
    const std::uint8_t pixel[] = {10, 100, 200, 33};  // alpha must not leak in
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) std::copy_n(pixel, BytesPerPixel(format), source.Pixel(x, y));

    const Bitmap target = StretchBox(source, 3, 11);
    ASSERT_EQ(target.Format(), PixelFormat::Bgr24);
    ASSERT_EQ(target.Width(), 3);
    ASSERT_EQ(target.Height(), 11);
    // A Grey8 value is spread into all three channels.
    const std::vector<std::uint8_t> expected = format == PixelFormat::Grey8
                                                   ? std::vector<std::uint8_t>{10, 10, 10}
                                                   : std::vector<std::uint8_t>{10, 100, 200};
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(std::vector<std::uint8_t>(target.Pixel(x, y), target.Pixel(x, y) + 3), expected)
            << static_cast<int>(format) << " at " << x << "," << y;
  }
}

TEST(StretchBoxTest, AThinLineInAThumbnailKeepsItsShareOfTheBrightness) {
  Bitmap source;
  source.SetSize(512, 4, PixelFormat::Bgr24);
  // A one-pixel-wide white column at x = 300, spanning all four rows.
  for (int y = 0; y < 4; ++y) std::fill_n(source.Pixel(300, y), 3, 255);

  // Each target column covers 512 / 170, about 3.01, source columns, so the line's light falls on
  // one or two target columns.
  const Bitmap target = StretchBox(source, 170, 2);
  for (int y = 0; y < 2; ++y) {
    int sum = 0;
    int brightest = 0;
    for (int x = 0; x < 170; ++x) {
      sum += target.Pixel(x, y)[1];
      brightest = std::max<int>(brightest, target.Pixel(x, y)[1]);
    }
    // 255 x 170 / 512 = 84.7: the line neither vanishes nor stays full white.
    EXPECT_NEAR(sum, 84.7, 1.0);
    // The bounds show that the line was neither dropped nor copied at full white.
    EXPECT_GT(brightest, 40);
    EXPECT_LT(brightest, 255);
  }
}

TEST(StretchBoxTest, NoiseKeepsItsMeanPerChannel) {
  Bitmap source;
  source.SetSize(513, 389, PixelFormat::Bgra32);
  // The fixed seed makes the noise the same on every run.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int y = 0; y < source.Height(); ++y)
    for (int x = 0; x < source.Width() * 4; ++x) source.Scanline(y)[x] = byte(random);

  auto mean = [](const Bitmap& picture, int channel) {
    // The stride comes from the format, so the 4-byte source and the 3-byte target compare the
    // same channels.
    const int bytes = BytesPerPixel(picture.Format());
    double sum = 0;
    for (int y = 0; y < picture.Height(); ++y)
      for (int x = 0; x < picture.Width(); ++x) sum += picture.Scanline(y)[x * bytes + channel];
    return sum / (static_cast<double>(picture.Width()) * picture.Height());
  };
  const Bitmap target = StretchBox(source, 170, 129);
  // Only the colour channels are compared, because the alpha channel is dropped.
  for (int channel = 0; channel < 3; ++channel)
    EXPECT_NEAR(mean(target, channel), mean(source, channel), 0.1) << channel;
}

TEST(StretchBoxTest, EmptySourceOrTargetThrows) {
  Bitmap source;
  source.SetSize(4, 4, PixelFormat::Bgr24);
  Bitmap empty;
  empty.SetSize(0, 4, PixelFormat::Bgr24);
  // Zero and negative target sizes are rejected before any scaling.
  EXPECT_THROW(StretchBox(source, 0, 4), std::invalid_argument);
  EXPECT_THROW(StretchBox(source, 4, -1), std::invalid_argument);
  try {
    StretchBox(empty, 170, 170);
    FAIL() << "no error";
  } catch (const std::invalid_argument& error) {
    // The message names both the source size and the target size.
    EXPECT_STREQ(error.what(), "Cannot stretch a picture of 0 x 4 to 170 x 170");
  }
}

}  // namespace
}  // namespace qx
