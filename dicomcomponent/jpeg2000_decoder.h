// A JPEG 2000 code stream (or JP2 file) decoded with OpenJPEG into plain
// sample planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::dicom {

// What the data set says the image is; the decoder holds the code stream to it.
struct ImageShape {
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t components = 0;
};

struct DecodedImage {
  ImageShape shape;
  unsigned precision = 0;  // bits of the first component
  bool is_signed = false;
  bool ycc = false;  // a JP2 colour box that says sYCC
  // One plane a component, width * height samples, row by row.
  std::vector<std::vector<std::int32_t>> planes;
};

// How large a picture must stay at least; zero on both sides: the full size.
struct NeededSize {
  std::size_t width = 0;
  std::size_t height = 0;
};

// Throws DicomError when the data is no JPEG 2000, cannot be decoded, or
// its image differs from expected (size, component count, subsampling,
// precision beyond 16 bits). The size is checked before the samples are
// decoded, so a lying header cannot make us allocate much.
// With a needed size, only the code stream's lowest resolution level that
// is still at least that large is decoded (each level halves the sides,
// rounding up); the result's shape is then that level's.
DecodedImage DecodeJpeg2000(const std::vector<std::uint8_t>& data, const ImageShape& expected,
                            const NeededSize& needed = {});

}  // namespace qx::dicom
