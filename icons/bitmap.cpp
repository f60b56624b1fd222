/*
 * Holds the service's picture as one tightly packed byte vector whose row length follows from
 * width and format. Pixel and Scanline find bytes by that row length and check bounds first.
 * CopyFromDib brings in padded bottom-up DIB rows, and ToBgr24 converts any format to three bytes
 * a pixel.
 */
#include "icons/bitmap.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace qx {

// There is no default branch, so a value outside the three named formats falls through to the
// throw.
int BytesPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::Bgr24: return 3;
    case PixelFormat::Bgra32: return 4;
    case PixelFormat::Grey8: return 1;
  }
  throw std::invalid_argument("Unknown pixel format");
}

// Adds 3 and clears the two low bits to round up to a multiple of 4: width 1 gives 3+3=6, then 4;
// width 4 gives 12+3=15, then 12.
std::size_t DibStride(int width) {
  return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

void Bitmap::SetSize(int width, int height, PixelFormat format) {
  // The size is checked before any member changes, so a refused size leaves the old picture
  // intact.
  if (width < 0 || height < 0)
    throw std::invalid_argument("Invalid picture size " + std::to_string(width) + " x " +
                                std::to_string(height));
  width_ = width;
  height_ = height;
  format_ = format;
  pixels_.assign(RowBytes() * static_cast<std::size_t>(height), 0);
}

std::size_t Bitmap::RowBytes() const {
  return static_cast<std::size_t>(width_) * BytesPerPixel(format_);
}

// Delegates to the const overload so the bounds check lives in one place.
std::uint8_t* Bitmap::Scanline(int y) {
  return const_cast<std::uint8_t*>(std::as_const(*this).Scanline(y));
}

const std::uint8_t* Bitmap::Scanline(int y) const {
  if (y < 0 || y >= height_)
    throw std::out_of_range("Scanline " + std::to_string(y) + " outside a picture of " +
                            std::to_string(height_) + " rows");
  return pixels_.data() + RowBytes() * static_cast<std::size_t>(y);
}

std::uint8_t* Bitmap::Pixel(int x, int y) {
  return const_cast<std::uint8_t*>(std::as_const(*this).Pixel(x, y));
}

const std::uint8_t* Bitmap::Pixel(int x, int y) const {
  if (x < 0 || x >= width_)
    throw std::out_of_range("Pixel column " + std::to_string(x) + " outside a picture " +
                            std::to_string(width_) + " wide");
  // The column is checked here and the row inside Scanline.
  return Scanline(y) + static_cast<std::size_t>(x) * BytesPerPixel(format_);
}

Bitmap Bitmap::ToBgr24() const {
  Bitmap result;
  result.SetSize(width_, height_, PixelFormat::Bgr24);
  const int source_bytes = BytesPerPixel(format_);
  // Rows have no padding, so the picture is walked as one flat run of width*height pixels; for
  // Bgra32 only the first three of four bytes are copied, which drops alpha.
  for (std::size_t i = 0; i < static_cast<std::size_t>(width_) * height_; ++i) {
    const std::uint8_t* from = pixels_.data() + i * source_bytes;
    std::uint8_t* to = result.pixels_.data() + i * 3;
    if (format_ == PixelFormat::Grey8)
      std::fill_n(to, 3, from[0]);
    else
      std::copy_n(from, 3, to);
  }
  return result;
}

void Bitmap::CopyFromDib(const std::uint8_t* bits, std::size_t size, int width, int height) {
  if (width < 0 || height < 0)
    throw std::invalid_argument("Invalid picture size " + std::to_string(width) + " x " +
                                std::to_string(height));
  const std::size_t stride = DibStride(width);
  const std::size_t needed = stride * static_cast<std::size_t>(height);
  // Checked before SetSize, so a short buffer throws with the old picture unchanged.
  if (size < needed)
    throw std::runtime_error("Bitmap data too short: " + std::to_string(size) + " bytes, " +
                             std::to_string(needed) + " needed");
  SetSize(width, height, PixelFormat::Bgr24);
  for (int y = 0; y < height; ++y) {
    // Top row y reads DIB row height-1-y, and only RowBytes of each stride are copied, so the
    // padding is left out.
    const std::uint8_t* row = bits + stride * static_cast<std::size_t>(height - 1 - y);
    std::copy_n(row, RowBytes(), Scanline(y));
  }
}

}  // namespace qx
