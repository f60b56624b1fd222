// For the icon writers' tests: a component whose operations a test can
// override, and an independent look at what the writers wrote.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dicomcomponent/test_data_set.h"

namespace qx::test {

// The real component behind a class whose operations a test can override.
class DelegatingDataSet : public IDicomDataSet {
 public:
  // Takes the instance by move, and every override forwards to it unchanged. A test subclasses
  // this and overrides one operation, while the rest stay on the real component.
  explicit DelegatingDataSet(DicomInstance real) : real_(std::move(real)) {}
  // The destructor is virtual because Release deletes through this class, so a test's subclass is
  // destroyed whole.
  virtual ~DelegatingDataSet() = default;
  DicomStatus LoadFromFile(const char* path) override { return real_->LoadFromFile(path); }
  DicomStatus GetTagValue(std::uint32_t tag, std::int32_t* value) override { return real_->GetTagValue(tag, value); }
  DicomStatus SaveToFile(const char* path, std::int32_t options) override { return real_->SaveToFile(path, options); }
  DicomStatus GetPixelArray(std::uint8_t** pixels, std::size_t* size) override {
    return real_->GetPixelArray(pixels, size);
  }
  DicomStatus CreateIcon(std::int32_t width, std::int32_t height, std::int32_t options) override {
    return real_->CreateIcon(width, height, options);
  }
  DicomStatus TagExists(std::uint32_t tag, std::int32_t flag, std::int16_t* exists) override {
    return real_->TagExists(tag, flag, exists);
  }
  // Buffer, frame, bit depth, orientation and padding flags pass through untouched. The real
  // component both allocates the buffer and reports the count.
  DicomStatus CreateDIBFast(std::uint8_t** buffer, std::size_t buffer_size, std::uint32_t frame, std::int32_t bpp,
                            std::int32_t bottom_up, std::int32_t padded, std::size_t* count) override {
    return real_->CreateDIBFast(buffer, buffer_size, frame, bpp, bottom_up, padded, count);
  }
  DicomStatus PrepareDIB(std::int32_t options) override { return real_->PrepareDIB(options); }
  DicomStatus SavePixelDataToFile(const char* path, std::int32_t options) override {
    return real_->SavePixelDataToFile(path, options);
  }
  // A buffer must be freed by the same instance that filled it, so freeing goes to the real
  // instance too.
  void FreeBuffer(std::uint8_t* buffer) override { real_->FreeBuffer(buffer); }
  const char* ErrorDescription() override { return real_->ErrorDescription(); }
  // Ends the wrapper's own life, so it must be created with new and must not be touched after
  // Release.
  void Release() override { delete this; }
  DicomStatus CompareFiles(const char* original, const char* rewritten, std::int32_t options) override {
    return real_->CompareFiles(original, rewritten, options);
  }

 private:
  DicomInstance real_;
};

inline std::vector<char> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps the bytes exactly as written. A file that cannot be opened yields an empty
  // vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What pydicom says about a file: its transfer syntax, a digest of its
// Pixel Data and the size of its first icon ("none" without one).
inline std::string PydicomSummary(const std::string& path) {
  // The Python code sits in double quotes and the path in single quotes. The 2>&1 puts any Python
  // error into the returned text, so a failed read shows up in the comparison. Only the first icon
  // item is measured, and the SHA-1 lets tests compare Pixel Data without holding it.
  return RunCommand(
      "/usr/bin/python3 -c \"import sys, hashlib, pydicom\n"
      "d = pydicom.dcmread(sys.argv[1])\n"
      "icon = d.IconImageSequence[0] if 'IconImageSequence' in d else None\n"
      "print(d.file_meta.TransferSyntaxUID, hashlib.sha1(d.PixelData).hexdigest(),\n"
      "      f'{icon.Columns}x{icon.Rows}' if icon else 'none')\" '" +
      path + "' 2>&1");
}

// "WIDTHxHEIGHT JPEG progressive|baseline jfif|nojfif q<luminance table
// matches quality 75>" as PIL reads the thumbnail.
inline std::string PilSummary(const std::string& path) {
  // q75 scales each base entry by 50 / 100 with rounding, clamps it to 1..255 and reorders it by
  // zigzag. The first quantization table matches if it equals that list or the same values in
  // unreordered order.
  return RunCommand(
      "/usr/bin/python3 -c \"import sys\nfrom PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "base = [16,11,10,16,24,40,51,61,12,12,14,19,26,58,60,55,14,13,16,24,40,57,69,56,14,17,22,29,51,87,80,62,"
      "18,22,37,56,68,109,103,77,24,35,55,64,81,104,113,92,49,64,78,87,103,121,120,101,72,92,95,98,112,100,103,99]\n"
      "zigzag = [0,1,8,16,9,2,3,10,17,24,32,25,18,11,4,5,12,19,26,33,40,48,41,34,27,20,13,6,7,14,21,28,35,42,49,56,"
      "57,50,43,36,29,22,15,23,30,37,44,51,58,59,52,45,38,31,39,46,53,60,61,54,47,55,62,63]\n"
      "q75 = [min(max((base[i] * 50 + 50) // 100, 1), 255) for i in zigzag]\n"
      "table = list(im.quantization[0])\n"
      "print(f'{im.size[0]}x{im.size[1]}', im.format, im.mode,\n"
      "      'progressive' if im.info.get('progressive') else 'baseline',\n"
      "      'jfif' if 'jfif' in im.info else 'nojfif',\n"
      "      'q75' if table in (q75, [min(max((base[i] * 50 + 50) // 100, 1), 255) for i in range(64)]) else 'q?')\" '" +
      path + "' 2>&1");
}

}  // namespace qx::test
