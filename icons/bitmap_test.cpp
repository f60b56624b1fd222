/*
 * Tests stride rounding, the flipping and unpadding of DIB rows, that a refused copy keeps the
 * picture, pictures with no area, format conversion and bounds checks.
 */
#include "icons/bitmap.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace qx {
namespace {

// Takes only the width times bytes-per-pixel visible bytes of a row.
std::vector<std::uint8_t> Row(const Bitmap& picture, int y) {
  const std::uint8_t* line = picture.Scanline(y);
  return {line, line + picture.Width() * BytesPerPixel(picture.Format())};
}

TEST(BitmapTest, DibStrideRoundsRowsUpToFourBytes) {
  EXPECT_EQ(DibStride(0), 0u);
  EXPECT_EQ(DibStride(1), 4u);
  EXPECT_EQ(DibStride(2), 8u);
  EXPECT_EQ(DibStride(3), 12u);
  EXPECT_EQ(DibStride(4), 12u);
}

TEST(BitmapTest, CopyFromDibDropsPaddingAndTurnsRowsTopDown) {
  // Two pixels a row (stride 8), three rows, stored bottom row first.
  const std::vector<std::uint8_t> dib = {
      31, 32, 33, 34, 35, 36, 0xEE, 0xEE,  // bottom row
      21, 22, 23, 24, 25, 26, 0xEE, 0xEE,
      11, 12, 13, 14, 15, 16, 0xEE, 0xEE,  // top row
  };
  Bitmap picture;
  picture.CopyFromDib(dib.data(), dib.size(), 2, 3);
  ASSERT_EQ(picture.Width(), 2);
  ASSERT_EQ(picture.Height(), 3);
  EXPECT_EQ(picture.Format(), PixelFormat::Bgr24);
  EXPECT_EQ(Row(picture, 0), (std::vector<std::uint8_t>{11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(Row(picture, 2), (std::vector<std::uint8_t>{31, 32, 33, 34, 35, 36}));
  // The middle row's second pixel is 24, 25, 26, so its third byte is 26.
  EXPECT_EQ(picture.Pixel(1, 1)[2], 26);
}

TEST(BitmapTest, CopyFromDibRefusesAShortBufferAndKeepsThePicture) {
  Bitmap picture;
  picture.SetSize(1, 1, PixelFormat::Grey8);
  // Two pixels pad to stride 8, so three rows need 24 bytes and this holds 23.
  const std::vector<std::uint8_t> dib(8 * 3 - 1);  // one byte short of 2 x 3
  try {
    picture.CopyFromDib(dib.data(), dib.size(), 2, 3);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Bitmap data too short: 23 bytes, 24 needed");
  }
  EXPECT_EQ(picture.Format(), PixelFormat::Grey8);
  EXPECT_EQ(picture.Width(), 1);
}

// Width 0 makes the stride and the needed size 0, so a null buffer of size 0 is accepted and the
// height is still kept.
TEST(BitmapTest, CopyFromDibOfNoAreaGivesAnEmptyPicture) {
  Bitmap picture;
  picture.CopyFromDib(nullptr, 0, 0, 5);
  EXPECT_EQ(picture.Width(), 0);
  EXPECT_EQ(picture.Height(), 5);
}

TEST(BitmapTest, ToBgr24ExpandsGreyAndDropsAlpha) {
  Bitmap grey;
  grey.SetSize(2, 1, PixelFormat::Grey8);
  grey.Scanline(0)[0] = 7;
  grey.Scanline(0)[1] = 200;
  EXPECT_EQ(Row(grey.ToBgr24(), 0), (std::vector<std::uint8_t>{7, 7, 7, 200, 200, 200}));

  Bitmap bgra;
  bgra.SetSize(2, 1, PixelFormat::Bgra32);
  const std::uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::copy(std::begin(pixels), std::end(pixels), bgra.Scanline(0));
  // Bytes 4 and 8, the alpha of each pixel, are gone.
  EXPECT_EQ(Row(bgra.ToBgr24(), 0), (std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7}));
}

TEST(BitmapTest, AccessOutsideThePictureThrows) {
  Bitmap picture;
  picture.SetSize(2, 2, PixelFormat::Bgr24);
  EXPECT_THROW(picture.Scanline(2), std::out_of_range);
  EXPECT_THROW(picture.Scanline(-1), std::out_of_range);
  EXPECT_THROW(picture.Pixel(2, 0), std::out_of_range);
  EXPECT_THROW(picture.SetSize(-1, 2, PixelFormat::Bgr24), std::invalid_argument);
}

}  // namespace
}  // namespace qx
