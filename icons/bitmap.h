// Bitmap: the service's own picture, just enough for decoding pixel data and
// writing thumbnails. Rows are top-down and tightly packed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx {

enum class PixelFormat {
  Bgr24,   // blue, green, red
  Bgra32,  // blue, green, red, alpha
  Grey8,   // palette index; the palette is fixed: entry i is grey level i
};

int BytesPerPixel(PixelFormat format);

// Row length of a 24-bit DIB: rows are padded to a multiple of 4 bytes.
std::size_t DibStride(int width);

class Bitmap {
 public:
  // Discards the old pixels; the new ones are all zero. Throws
  // std::invalid_argument for a negative size.
  void SetSize(int width, int height, PixelFormat format);

  int Width() const { return width_; }
  int Height() const { return height_; }
  PixelFormat Format() const { return format_; }

  // Throws std::out_of_range outside the picture.
  std::uint8_t* Scanline(int y);
  const std::uint8_t* Scanline(int y) const;
  std::uint8_t* Pixel(int x, int y);
  const std::uint8_t* Pixel(int x, int y) const;

  // The same picture as 24-bit BGR: grey expanded through the palette,
  // alpha dropped.
  Bitmap ToBgr24() const;

  // Replaces the picture with a 24-bit bottom-up DIB of width x height.
  // Throws std::runtime_error when `size` is less than a full DIB.
  void CopyFromDib(const std::uint8_t* bits, std::size_t size, int width, int height);

 private:
  std::size_t RowBytes() const;

  int width_ = 0;
  int height_ = 0;
  PixelFormat format_ = PixelFormat::Bgr24;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace qx
