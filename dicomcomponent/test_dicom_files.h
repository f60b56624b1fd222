// DICOM files made at test time, for the component's and the service's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

namespace qx::test {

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

}  // namespace qx::test
