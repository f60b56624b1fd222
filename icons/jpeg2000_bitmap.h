// TJpeg2000Bitmap: decodes a JP2 file or a bare JPEG 2000 code stream into a
// Bitmap (24-bit for three components, 32-bit for four, 8-bit grey otherwise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <stdexcept>

#include "icons/bitmap.h"

namespace qx {

class EJpeg2000Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The length of a side after `reduce` halvings, each rounding up, as
// OpenJPEG's resolution levels have it.
int ReducedSide(int side, int reduce);

class TJpeg2000Bitmap {
 public:
  // Whether the picture reduced by `reduce` halvings is still good enough.
  using ReductionRule = std::function<bool(int reduce)>;

  // Decodes from the stream's current position to its end. Throws
  // EJpeg2000Error; the previous picture is kept on failure. With a rule,
  // only the lowest resolution level of the code stream that the rule
  // accepts is decoded, and the picture is that level's size.
  void LoadFromStream(std::istream& stream, const ReductionRule& enough = {});
  void LoadFromBytes(const std::uint8_t* data, std::size_t size, const ReductionRule& enough = {});

  const Bitmap& Picture() const { return picture_; }
  // How many halvings the picture's sides had (0: the full size).
  int Reduction() const { return reduction_; }

 private:
  Bitmap picture_;
  int reduction_ = 0;
};

}  // namespace qx
