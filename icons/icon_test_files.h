// DICOM files made at test time for the icon writers' tests, and an
// independent look at what they wrote.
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

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "icons/dicom_dataset_test_support.h"

namespace qx::test {

// The real component behind a class whose operations a test can override.
class DelegatingDataSet : public IDicomDataSet {
 public:
  explicit DelegatingDataSet(DicomInstance real) : real_(std::move(real)) {}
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
  DicomStatus CreateDIBFast(std::uint8_t** buffer, std::size_t buffer_size, std::uint32_t frame, std::int32_t bpp,
                            std::int32_t bottom_up, std::int32_t padded, std::size_t* count) override {
    return real_->CreateDIBFast(buffer, buffer_size, frame, bpp, bottom_up, padded, count);
  }
  DicomStatus PrepareDIB(std::int32_t options) override { return real_->PrepareDIB(options); }
  DicomStatus SavePixelDataToFile(const char* path, std::int32_t options) override {
    return real_->SavePixelDataToFile(path, options);
  }
  void FreeBuffer(std::uint8_t* buffer) override { real_->FreeBuffer(buffer); }
  const char* ErrorDescription() override { return real_->ErrorDescription(); }
  void Release() override { delete this; }
  DicomStatus CompareFiles(const char* original, const char* rewritten, std::int32_t options) override {
    return real_->CompareFiles(original, rewritten, options);
  }

 private:
  DicomInstance real_;
};

// The attributes of a 16-bit MONOCHROME2 secondary-capture image.
inline void PutGreyImage(DcmDataset& ds, int columns, int rows, int bits_stored) {
  char uid[100];
  ds.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  ds.putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
  ds.putAndInsertString(DCM_Modality, "OT");
  ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
  ds.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows));
  ds.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(columns));
  ds.putAndInsertUint16(DCM_BitsAllocated, 16);
  ds.putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(bits_stored));
  ds.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(bits_stored - 1));
  ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
}

// A 16-bit MONOCHROME2 secondary-capture image with a diagonal gradient.
inline void WriteGreyDicom(const std::string& path, int columns, int rows) {
  DcmFileFormat file;
  DcmDataset& ds = *file.getDataset();
  PutGreyImage(ds, columns, rows, 12);
  std::vector<Uint16> pixels(static_cast<std::size_t>(columns) * rows);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) pixels[static_cast<std::size_t>(y) * columns + x] = (x + y) * 4095 / (columns + rows);
  }
  ds.putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
  if (file.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) throw std::runtime_error("Cannot write " + path);
}

// A CT-like 16-bit MONOCHROME2 picture (12 bits stored, or 16 with the
// values scaled up): air around an elliptic body with two lungs, ribs, small
// bright calcifications and noise, so that scaling and windowing have edges
// and texture to get wrong. With a window of width > 0 it carries Window
// Center/Width, else none (min-max).
inline void WriteBodyDicom(const std::string& path, int columns, int rows, double window_width = 0,
                           int bits_stored = 12) {
  DcmFileFormat file;
  DcmDataset& ds = *file.getDataset();
  PutGreyImage(ds, columns, rows, bits_stored);
  const double scale = bits_stored > 12 ? 1 << (bits_stored - 12) : 1;
  if (window_width > 0) {
    ds.putAndInsertString(DCM_WindowCenter, std::to_string(1064 * scale).c_str());
    ds.putAndInsertString(DCM_WindowWidth, std::to_string(window_width * scale).c_str());
  }
  const auto inside = [&](double x, double y, double cx, double cy, double rx, double ry) {
    const double dx = (x / columns - cx) / rx, dy = (y / rows - cy) / ry;
    return dx * dx + dy * dy <= 1;
  };
  std::vector<Uint16> pixels(static_cast<std::size_t>(columns) * rows);
  std::uint32_t noise = 12345;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      double value = 24;  // air
      if (inside(x, y, 0.5, 0.5, 0.42, 0.36)) {
        value = 1064 + 0.1 * (x % 97);
        if (inside(x, y, 0.33, 0.48, 0.12, 0.2) || inside(x, y, 0.67, 0.48, 0.12, 0.2)) value = 250;
        if (!inside(x, y, 0.5, 0.5, 0.38, 0.32)) value = 1700 + 0.2 * (y % 53);  // the ribs' ring
        if ((x / 5 + y / 7) % 41 == 0 && inside(x, y, 0.5, 0.62, 0.08, 0.08)) value = 1400;  // vessels
        if ((x * 7 + y * 13) % 9973 < 3) value = 2600;  // calcifications
      }
      noise = noise * 1664525u + 1013904223u;
      value += static_cast<int>(noise >> 26) - 32;
      pixels[static_cast<std::size_t>(y) * columns + x] =
          static_cast<Uint16>(std::clamp(value * scale, 0.0, scale * 4096 - 1));
    }
  }
  ds.putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
  if (file.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) throw std::runtime_error("Cannot write " + path);
}

// The file as JPEG 2000 lossless, transcoded by GDCM.
inline void WriteJpeg2000Copy(const std::string& source, const std::string& target) {
  if (std::system(("gdcmconv --j2k '" + source + "' '" + target + "'").c_str()) != 0)
    throw std::runtime_error("gdcmconv --j2k failed on " + source);
}

inline std::vector<char> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What pydicom says about a file: its transfer syntax, a digest of its
// Pixel Data and the size of its first icon ("none" without one).
inline std::string PydicomSummary(const std::string& path) {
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
