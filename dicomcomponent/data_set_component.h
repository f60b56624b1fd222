// The component's class: one DICOM file in memory, behind IDicomDataSet.
// Each operation turns its errors into a failure status and keeps the
// message for ErrorDescription.
#pragma once

#include <memory>
#include <string>

#include "dicomapi/dicom_dataset.h"

class DcmDataset;
class DcmFileFormat;

namespace qx::dicom {

class DicomDataSet final : public IDicomDataSet {
 public:
  DicomDataSet();
  DicomDataSet(const DicomDataSet&) = delete;
  DicomDataSet& operator=(const DicomDataSet&) = delete;

  DicomStatus LoadFromFile(const char* path) override;
  DicomStatus GetTagValue(std::uint32_t tag, std::int32_t* value) override;
  DicomStatus SaveToFile(const char* path, std::int32_t options) override;
  DicomStatus GetPixelArray(std::uint8_t** pixels, std::size_t* size) override;
  DicomStatus CreateIcon(std::int32_t width, std::int32_t height, std::int32_t options) override;
  DicomStatus TagExists(std::uint32_t tag, std::int32_t flag, std::int16_t* exists) override;
  // *count receives the number of bytes written (rows times the row stride).
  DicomStatus CreateDIBFast(std::uint8_t** buffer, std::size_t buffer_size, std::uint32_t frame,
                            std::int32_t bits_per_pixel, std::int32_t bottom_up, std::int32_t padded,
                            std::size_t* count) override;
  DicomStatus PrepareDIB(std::int32_t options) override;
  DicomStatus SavePixelDataToFile(const char* path, std::int32_t options) override;
  void FreeBuffer(std::uint8_t* buffer) override;
  const char* ErrorDescription() override;
  void Release() override;
  DicomStatus CompareFiles(const char* original, const char* rewritten, std::int32_t options) override;

 private:
  ~DicomDataSet();

  template <typename Action>
  DicomStatus Guarded(Action action);
  DcmDataset& Loaded();

  std::unique_ptr<DcmFileFormat> file_;
  std::string error_;
  std::string load_error_;  // why the last load failed, while nothing is loaded
};

}  // namespace qx::dicom
