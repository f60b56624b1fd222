// TJpeg2000Bitmap: decodes a JP2 file or a bare JPEG 2000 code stream into a
// Bitmap (24-bit for three components, 32-bit for four, 8-bit grey otherwise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <stdexcept>

#include "icons/bitmap.h"

namespace qx {

class EJpeg2000Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TJpeg2000Bitmap {
 public:
  // Decodes from the stream's current position to its end. Throws
  // EJpeg2000Error; the previous picture is kept on failure.
  void LoadFromStream(std::istream& stream);
  void LoadFromBytes(const std::uint8_t* data, std::size_t size);

  const Bitmap& Picture() const { return picture_; }

 private:
  Bitmap picture_;
};

}  // namespace qx
