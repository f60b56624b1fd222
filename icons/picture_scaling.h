// Scaling a picture to a preview size.
#pragma once

#include "icons/bitmap.h"

namespace qx {

// The height of a picture `width` wide with the proportions of a source of
// source_width x source_height: width / (source_width / source_height) in
// floating point, to the nearest integer with halves to even. A source
// width of 0 throws std::domain_error "Floating point division by zero"; a
// source height of 0 gives 0; a height beyond int throws std::overflow_error.
int ProportionalHeight(int width, int source_width, int source_height);

// Whether a picture of width x height, in place of one of source_width x
// source_height, makes a preview `preview_width` wide of exactly the same
// size without enlarging anything.
bool MakesTheSamePreview(int preview_width, int source_width, int source_height, int width, int height);

// The source stretched over a new 24-bit picture of width x height. Each
// target pixel is the area-weighted mean of the source pixels it covers, so
// reductions do not alias thin lines and noise. Throws
// std::invalid_argument for an empty source or target.
Bitmap StretchBox(const Bitmap& source, int width, int height);

}  // namespace qx
