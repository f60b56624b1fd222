#include "icons/jpeg_file.h"

#include <jpeglib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/system/system_info.h"

namespace qx {

namespace {

// libjpeg's default error handler ends the process; ours jumps back to the
// encoder with the library's own message.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JumpOut(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// One compression, released whatever happens; destroying a never-created
// (zeroed) struct is harmless.
struct Compression {
  Compression() {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = JumpOut;
  }
  ~Compression() { jpeg_destroy_compress(&info); }
  Compression(const Compression&) = delete;
  Compression& operator=(const Compression&) = delete;

  ErrorManager errors{};
  jpeg_compress_struct info{};
};

void ToRgb(const Bitmap& picture, int y, JSAMPLE* rgb) {
  const std::uint8_t* in = picture.Scanline(y);
  const int bytes = BytesPerPixel(picture.Format());
  const bool grey = picture.Format() == PixelFormat::Grey8;
  for (int x = 0; x < picture.Width(); ++x, in += bytes, rgb += 3) {
    rgb[0] = in[grey ? 0 : 2];
    rgb[1] = in[grey ? 0 : 1];
    rgb[2] = in[0];
  }
}

// False with the message in compression.errors. libjpeg's errors longjmp
// out of here, so no local object may need a destructor.
bool Compress(const Bitmap& picture, std::FILE* file, int quality, Compression& compression,
              JSAMPLE* row) {
  jpeg_compress_struct& info = compression.info;
  if (setjmp(compression.errors.jump) != 0) return false;
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(picture.Width());
  info.image_height = static_cast<JDIMENSION>(picture.Height());
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  for (int y = 0; y < picture.Height(); ++y) {
    ToRgb(picture, y, row);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

// A broken thumbnail is worse than none.
[[noreturn]] void Abandon(const std::string& path, const std::string& message) {
  std::remove(path.c_str());
  throw JpegError(message);
}

}  // namespace

void WriteJpegFile(const Bitmap& picture, const std::string& path, int quality) {
  std::vector<JSAMPLE> row(static_cast<std::size_t>(picture.Width()) * 3);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    throw JpegError("Cannot create " + path + ": " + sys::SystemErrorText(errno));
  {
    Compression compression;
    if (!Compress(picture, file, quality, compression, row.data())) {
      std::fclose(file);
      Abandon(path, compression.errors.message);
    }
  }
  // Delayed write errors (a full disk, a network folder) may show only here.
  if (std::fclose(file) != 0) {
    const int error = errno;
    Abandon(path, "Cannot write " + path + ": " + sys::SystemErrorText(error));
  }
}

}  // namespace qx
