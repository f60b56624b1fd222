// Writing a picture as a JPEG file with libjpeg.
#pragma once

#include <stdexcept>
#include <string>

#include "icons/bitmap.h"

namespace qx {

// libjpeg's own message, or the file error, for a picture that could not be
// written.
class JpegError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes the picture (any PixelFormat, shown as 24-bit colour) to path as a
// baseline JFIF file in 24-bit colour at the given quality, with libjpeg's
// defaults otherwise, replacing a file that was there. The file is written
// in place (no temporary name, which the folder watcher would see as a new
// file). Throws JpegError, also for a picture of no area (libjpeg refuses
// it); a failed write removes what it had written.
void WriteJpegFile(const Bitmap& picture, const std::string& path, int quality);

}  // namespace qx
