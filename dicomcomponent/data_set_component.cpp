#include "dicomcomponent/data_set_component.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "dcmtk/dcmdata/dcfilefo.h"
#include "dicomcomponent/code_stream.h"
#include "dicomcomponent/decoders.h"
#include "dicomcomponent/dicom_error.h"
#include "dicomcomponent/dicom_file.h"
#include "dicomcomponent/file_comparison.h"
#include "dicomcomponent/icon.h"
#include "dicomcomponent/picture.h"

namespace qx::dicom {
namespace {

template <typename T>
T& Out(T* pointer) {
  if (pointer == nullptr) throw DicomError("No place given for the result");
  return *pointer;
}

std::string PathText(const char* path) {
  if (path == nullptr || *path == '\0') throw DicomError("No file name given");
  return path;
}

// The caller frees what we hand out with FreeBuffer, which uses delete[].
std::uint8_t* NewBuffer(std::size_t size) { return new std::uint8_t[size]; }

}  // namespace

DicomDataSet::DicomDataSet() { RegisterDecoders(); }
DicomDataSet::~DicomDataSet() = default;

// Exceptions must not cross the library boundary: every one becomes the
// failure status and its message the error description.
template <typename Action>
DicomStatus DicomDataSet::Guarded(Action action) {
  error_.clear();
  try {
    action();
    return kDicomOk;
  } catch (const std::exception& error) {
    error_ = error.what();
    return kDicomFail;
  }
}

DcmDataset& DicomDataSet::Loaded() {
  // A caller that goes on after a failed load learns why it failed, not only
  // that nothing is there.
  if (!file_) throw DicomError(load_error_.empty() ? "No DICOM file is loaded" : load_error_);
  return *file_->getDataset();
}

DicomStatus DicomDataSet::LoadFromFile(const char* path) {
  // The data set is replaced only by a file that loads.
  const DicomStatus status = Guarded([&] { file_ = LoadDicomFile(PathText(path)); });
  load_error_ = file_ ? std::string() : error_;
  return status;
}

DicomStatus DicomDataSet::GetTagValue(std::uint32_t tag, std::int32_t* value) {
  return Guarded([&] { Out(value) = IntegerValue(Loaded(), tag); });
}

DicomStatus DicomDataSet::SaveToFile(const char* path, std::int32_t /*options*/) {
  return Guarded([&] {
    Loaded();
    SaveDicomFile(*file_, PathText(path));
  });
}

DicomStatus DicomDataSet::GetPixelArray(std::uint8_t** pixels, std::size_t* size) {
  return Guarded([&] {
    Out(pixels) = nullptr;
    Out(size) = 0;
    const std::optional<Picture> picture = Picture::Render(Loaded(), 0);
    if (!picture) throw DicomError("The file has no picture that can be decoded");
    const std::size_t bytes = picture->Size(false);
    std::unique_ptr<std::uint8_t[]> data(NewBuffer(bytes));
    picture->Write(data.get(), bytes, false, false);
    *pixels = data.release();
    *size = bytes;
  });
}

DicomStatus DicomDataSet::CreateIcon(std::int32_t width, std::int32_t height, std::int32_t /*options*/) {
  return Guarded([&] { PutIcon(Loaded(), width, height); });
}

DicomStatus DicomDataSet::TagExists(std::uint32_t tag, std::int32_t flag, std::int16_t* exists) {
  return Guarded([&] {
    bool found = false;
    if (flag != 0 && flag != -1) throw DicomError("Unknown TagExists flag " + std::to_string(flag));
    // Before any file has loaded the data set is empty: nothing is present.
    if (file_) found = flag == 0 ? HasAttribute(Loaded(), tag) : HasSequence(Loaded(), tag);
    Out(exists) = found ? 1 : 0;
  });
}

DicomStatus DicomDataSet::CreateDIBFast(std::uint8_t** buffer, std::size_t buffer_size, std::uint32_t frame,
                                        std::int32_t bits_per_pixel, std::int32_t bottom_up, std::int32_t padded,
                                        std::size_t* count) {
  return Guarded([&] {
    Out(count) = 0;
    std::uint8_t*& target = Out(buffer);
    if (bits_per_pixel != 24) throw DicomError("Only 24 bits per pixel are supported");
    const std::optional<Picture> picture = Picture::Render(Loaded(), frame);
    if (!picture) return;  // no picture is not an error: the caller tests the count
    const std::size_t bytes = picture->Size(padded != 0);
    if (target != nullptr) {
      if (buffer_size < bytes) {
        throw DicomError("The buffer holds " + std::to_string(buffer_size) + " bytes; the picture needs " +
                         std::to_string(bytes));
      }
      picture->Write(target, bytes, bottom_up != 0, padded != 0);
    } else {
      std::unique_ptr<std::uint8_t[]> data(NewBuffer(bytes));
      picture->Write(data.get(), bytes, bottom_up != 0, padded != 0);
      target = data.release();
    }
    *count = bytes;
  });
}

// Rendering happens in one go in CreateDIBFast; there is nothing to ready.
DicomStatus DicomDataSet::PrepareDIB(std::int32_t) {
  return Guarded([] {});
}

DicomStatus DicomDataSet::SavePixelDataToFile(const char* path, std::int32_t /*options*/) {
  return Guarded([&] { SaveFirstFrameCodeStream(Loaded(), PathText(path)); });
}

DicomStatus DicomDataSet::CompareFiles(const char* original, const char* rewritten, std::int32_t /*options*/) {
  return Guarded([&] { RequireSameContent(PathText(original), PathText(rewritten)); });
}

void DicomDataSet::FreeBuffer(std::uint8_t* buffer) { delete[] buffer; }

const char* DicomDataSet::ErrorDescription() { return error_.c_str(); }

void DicomDataSet::Release() { delete this; }

}  // namespace qx::dicom
