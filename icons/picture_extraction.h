// Picture extraction: turns a loaded DICOM data set into a 24-bit picture of
// Columns x Rows, by whichever route the component's version offers, falling
// back to decoding JPEG 2000 pixel data ourselves.
//
// The icon worker and the folder watcher share this code; what differs
// between them (version, temporary folder, log writer) is the context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "common/log_level.h"
#include "dicomapi/dicom_dataset.h"
#include "icons/bitmap.h"

namespace qx {

// A failing component status, carrying the component's ErrorDescription().
class DicomComponentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ExtractionContext {
  int component_version = 0;
  // Folder for the JPEG 2000 fallback's temporary file, asked for each time.
  std::function<std::string()> temp_dir;
  std::function<void(const std::string&, TLoggType)> log;
  // Whether a picture of width x height in place of the image's columns x
  // rows still serves the caller (a preview it only scales down); unset,
  // the full size is needed. The JPEG 2000 fallback then decodes no further
  // than that, and its picture is the smaller one.
  std::function<bool(int columns, int rows, int width, int height)> smaller_serves = {};
};

// Throws DicomComponentError with the component's text when status failed.
void CheckDicom(IDicomDataSet& ds, DicomStatus status);

// The tag's integer value, 0 when the tag is absent.
std::int32_t ReadTagValue(IDicomDataSet& ds, std::uint32_t tag);

// Fills the picture from a GetPixelArray result (BGR, top row first, no
// padding). Throws std::runtime_error, leaving the picture as it was, when
// the array is shorter than columns x rows x 3.
void CopyPixelArray(Bitmap& picture, const std::uint8_t* pixels, std::size_t size, int columns, int rows);

// The JPEG 2000 fallback. False, logged at ltError, when the pixel data
// cannot be saved or decoded; false without a message when there is none.
// Component errors while testing for Pixel Data pass to the caller.
bool CreateJPEG2000(IDicomDataSet& ds, Bitmap& picture, int columns, int rows, const ExtractionContext& context);

// True when the picture now holds the data set's image.
bool ExtractDIB(Bitmap& picture, IDicomDataSet& ds, const ExtractionContext& context);

}  // namespace qx
