// libFuzzer target (tools/fuzz): the component's own work on a file from
// anywhere, in process: load, read the size, render, make an icon, save,
// and compare the saved file with the input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "dicomcomponent/data_set_component.h"

namespace {

constexpr std::uint32_t kRows = qx::DicomTag(0x0028, 0x0010);
constexpr std::uint32_t kColumns = qx::DicomTag(0x0028, 0x0011);

std::string Scratch(const char* what) { return "/tmp/qx_fuzz_" + std::to_string(::getpid()) + what; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string input = Scratch(".dcm");
  static const std::string saved = Scratch("_saved.dcm");
  if (std::FILE* file = std::fopen(input.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  auto* ds = new qx::dicom::DicomDataSet;
  if (ds->LoadFromFile(input.c_str()) == qx::kDicomOk) {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    ds->GetTagValue(kRows, &rows);
    ds->GetTagValue(kColumns, &columns);
    std::uint8_t* dib = nullptr;
    std::size_t count = 0;
    if (ds->CreateDIBFast(&dib, 0, 0, 24, 1, 1, &count) == qx::kDicomOk) ds->FreeBuffer(dib);
    const std::int32_t height = rows > 0 && columns > 0 ? static_cast<std::int32_t>(170.0 * rows / columns) : 0;
    if (height > 0 && height < 100000 && ds->CreateIcon(170, height, 1) == qx::kDicomOk &&
        ds->SaveToFile(saved.c_str(), 0) == qx::kDicomOk) {
      ds->CompareFiles(input.c_str(), saved.c_str(), 0);
    }
  }
  ds->Release();
  return 0;
}
