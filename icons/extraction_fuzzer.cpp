// libFuzzer target (tools/fuzz): the service's own picture code on what a
// file from anywhere holds: the extraction through the component (in
// process here), the JPEG 2000 fallback on the raw bytes, and the scaling
// to a thumbnail.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

#include "dicomcomponent/data_set_component.h"
#include "icons/jpeg2000_bitmap.h"
#include "icons/picture_extraction.h"
#include "icons/picture_scaling.h"

namespace {

void Thumbnail(const qx::Bitmap& picture) {
  if (picture.Width() <= 0 || picture.Height() <= 0) return;
  try {
    const int height = qx::ProportionalHeight(170, picture.Width(), picture.Height());
    if (height > 0 && height < 100000) qx::StretchBox(picture.ToBgr24(), 170, height);
  } catch (const std::exception&) {
    // refused with a message is what a bad picture should get
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = "/tmp/qx_fuzz_" + std::to_string(::getpid()) + "/";
  static const std::string input = folder + "input.dcm";
  static const bool made = [] { return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST; }();
  if (!made) return 0;
  if (std::FILE* file = std::fopen(input.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  qx::ExtractionContext context;
  context.component_version = 1025;
  context.temp_dir = [] { return folder; };
  context.log = [](const std::string&, qx::TLoggType) {};
  auto* ds = new qx::dicom::DicomDataSet;
  try {
    if (ds->LoadFromFile(input.c_str()) == qx::kDicomOk) {
      qx::Bitmap picture;
      if (qx::ExtractDIB(picture, *ds, context)) Thumbnail(picture);
    }
  } catch (const std::exception&) {
  }
  ds->Release();
  // The fallback's decoder on the bytes themselves, as a code stream or JP2.
  try {
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    qx::TJpeg2000Bitmap decoder;
    decoder.LoadFromStream(stream);
    Thumbnail(decoder.Picture());
  } catch (const std::exception&) {
  }
  return 0;
}
