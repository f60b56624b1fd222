/*
 * Turns a loaded DICOM data set into a 24-bit BGR picture whose size comes from its Columns and
 * Rows tags. ExtractDIB first checks the claimed size. Depending on the component's version, it
 * then copies GetPixelArray's tightly packed buffer or asks CreateDIBFast for a padded, bottom-up
 * DIB. When the DIB route yields no data or throws, CreateJPEG2000 saves the Pixel Data element to
 * a temporary file created exclusively, decodes it as JPEG 2000 (reduced if the context allows),
 * and draws it at the top left. Component statuses become DicomComponentError through CheckDicom;
 * only the fallback turns its own failures into a logged false.
 */
#include "icons/picture_extraction.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <system_error>

#include "icons/jpeg2000_bitmap.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// Component versions below this one take the GetPixelArray route; this one and later take the DIB
// route.
constexpr int kPixelArrayBelow = 1004;
// From this version an empty DIB goes to the fallback directly inside the guard; below it,
// NoDibDataError is thrown and the handler calls the fallback.
constexpr int kFallbackWithoutErrorFrom = 1018;
// PrepareDIB is called before CreateDIBFast only from this version on.
constexpr int kPrepareDibFrom = 1025;

constexpr std::uint32_t kRows = DicomTag(0x0028, 0x0010);
constexpr std::uint32_t kColumns = DicomTag(0x0028, 0x0011);
constexpr std::uint32_t kPixelData = DicomTag(0x7FE0, 0x0010);

class NoDibDataError : public std::runtime_error {
 public:
  NoDibDataError() : std::runtime_error("No data from CreateDIBFast!") {}
};

// A buffer the component allocated, returned to it with FreeBuffer.
struct ComponentBufferDeleter {
  // The data set that allocated the buffer; it must outlive the ComponentBuffer holding this
  // deleter.
  IDicomDataSet* ds;
  void operator()(std::uint8_t* buffer) const { ds->FreeBuffer(buffer); }
};
using ComponentBuffer = std::unique_ptr<std::uint8_t, ComponentBufferDeleter>;

// Several workers may run the fallback at once, so each call gets a file of
// its own, created exclusively so that no two can pick the same name.
class TemporaryFile {
 public:
  // Up to 100 random names are tried. The x in fopen's mode makes the open fail with EEXIST when
  // the name is taken, so a clash moves on to the next name. Any other errno, such as a missing
  // folder, throws at once.
  explicit TemporaryFile(const fs::path& folder) {
    std::mt19937_64 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = folder / ("QX_DcmDataSet_" + std::to_string(random()) + ".dcm");
      if (std::FILE* file = std::fopen(path_.c_str(), "wbx")) {
        std::fclose(file);
        return;
      }
      if (errno != EEXIST)
        throw std::runtime_error("Cannot create " + path_.string() + ": " +
                                 std::generic_category().message(errno));
    }
    throw std::runtime_error("Cannot create a temporary file in " + folder.string());
  }
  // Removal at scope exit also covers a save or decode that throws.
  ~TemporaryFile() {
    std::error_code ignored;  // nothing to report to from a destructor
    fs::remove(path_, ignored);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Without smaller_serves the rule is empty, so the decoder may not reduce. The rule holds the
// context by reference, so the context must outlive it; DecodePixelData uses it only within its
// own call.
TJpeg2000Bitmap::ReductionRule ReductionFor(int columns, int rows, const ExtractionContext& context) {
  if (!context.smaller_serves) return {};
  return [columns, rows, &context](int reduce) {
    return context.smaller_serves(columns, rows, ReducedSide(columns, reduce), ReducedSide(rows, reduce));
  };
}

TJpeg2000Bitmap DecodeJpeg2000File(const fs::path& path, const TJpeg2000Bitmap::ReductionRule& enough) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw std::runtime_error("Cannot open " + path.string());
  TJpeg2000Bitmap decoder;
  decoder.LoadFromStream(stream, enough);
  return decoder;
}

// Unscaled, top-left on top-left; what lies outside the picture is cut off.
void DrawAtTopLeft(Bitmap& picture, const Bitmap& image) {
  // The overlap of both sizes is copied, width x 3 bytes a row, since ToBgr24 gives the image in
  // the picture's format. Picture rows or columns beyond the image keep what SetSize left there,
  // zeros in the tests.
  const int width = std::min(picture.Width(), image.Width());
  const int height = std::min(picture.Height(), image.Height());
  // A picture of zero width has nothing to copy.
  if (width == 0) return;
  for (int y = 0; y < height; ++y)
    std::copy_n(image.Scanline(y), static_cast<std::size_t>(width) * 3, picture.Scanline(y));
}

bool DecodePixelData(IDicomDataSet& ds, Bitmap& picture, int columns, int rows, const ExtractionContext& context) {
  // The file lives for the whole call: SavePixelDataToFile writes the element into it, the decoder
  // reads it back, and the destructor removes it whether the call returns or throws.
  const TemporaryFile file(context.temp_dir());
  CheckDicom(ds, ds.SavePixelDataToFile(file.Path().c_str(), 0));
  const TJpeg2000Bitmap decoded = DecodeJpeg2000File(file.Path(), ReductionFor(columns, rows, context));
  // A reduced picture keeps the proportions of the data set's size.
  const int reduce = decoded.Reduction();
  // SetSize comes only after a successful save and decode, so those failures leave the picture
  // untouched; the size follows the tags, not the decoded image.
  picture.SetSize(ReducedSide(columns, reduce), ReducedSide(rows, reduce), PixelFormat::Bgr24);
  DrawAtTopLeft(picture, decoded.Picture().ToBgr24());
  return true;
}

// A claimed size is checked before any buffer is made for it: Rows and
// Columns of 65535 would ask for 12 GB.
constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{1} << 28;

// Zero sides pass. Negative sides throw, and so does any product above 2^28 pixels; ReadTagValue
// can return negative values. The product is taken in 64 bits, so 65535 x 65535 = 4294836225
// cannot wrap.
void RequireSize(int columns, int rows) {
  if (columns < 0 || rows < 0)
    throw std::invalid_argument("Invalid picture size " + std::to_string(columns) + " x " +
                                std::to_string(rows));
  if (std::uint64_t(columns) * std::uint64_t(rows) > kMaxPicturePixels)
    throw std::invalid_argument("The picture is too large: " + std::to_string(columns) + " x " +
                                std::to_string(rows) + " pixels, at most " + std::to_string(kMaxPicturePixels));
}

bool ExtractWithPixelArray(Bitmap& picture, IDicomDataSet& ds, int columns, int rows) {
  std::uint8_t* pixels = nullptr;
  std::size_t size = 0;
  const DicomStatus status = ds.GetPixelArray(&pixels, &size);
  // Taking ownership before the status check frees a buffer the component handed out even when it
  // reports failure or CopyPixelArray throws.
  const ComponentBuffer owned(pixels, ComponentBufferDeleter{&ds});
  CheckDicom(ds, status);
  CopyPixelArray(picture, pixels, size, columns, rows);
  return true;
}

bool ExtractWithDib(Bitmap& picture, IDicomDataSet& ds, int columns, int rows, const ExtractionContext& context) {
  // Rows are DibStride(columns) bytes. The tests expect 3 bytes per column rounded up to a
  // multiple of 4, so 5 columns by 3 rows ask for 16 x 3 = 48 bytes. make_unique zero-fills the
  // buffer.
  const std::size_t size = DibStride(columns) * static_cast<std::size_t>(rows);
  const auto buffer = std::make_unique<std::uint8_t[]>(size);
  // Whatever goes wrong on this route, the pixel data may still be JPEG 2000
  // we can decode ourselves; the reason is not worth reporting.
  try {
    if (context.component_version >= kPrepareDibFrom) CheckDicom(ds, ds.PrepareDIB(0));
    std::uint8_t* bits = buffer.get();
    std::size_t count = 0;
    // Frame 0 as 24-bit data written into the buffer; count receives how many bytes were written,
    // and 0 means no picture.
    CheckDicom(ds, ds.CreateDIBFast(&bits, size, 0, 24, 1, 1, &count));
    if (count > 0) {
      // CopyFromDib takes the padded rows, bottom row first, into the top-down picture.
      picture.CopyFromDib(buffer.get(), size, columns, rows);
      return true;
    }
    // Here the fallback runs inside the try, so an exception it lets out is caught below and the
    // fallback is called a second time.
    if (context.component_version >= kFallbackWithoutErrorFrom)
      return CreateJPEG2000(ds, picture, columns, rows, context);
    throw NoDibDataError();
  } catch (const std::exception&) {
    return CreateJPEG2000(ds, picture, columns, rows, context);
  }
}

}  // namespace

void CheckDicom(IDicomDataSet& ds, DicomStatus status) {
  if (!DicomSucceeded(status)) throw DicomComponentError(ds.ErrorDescription());
}

// Only TagExists tells absence apart from a stored 0; GetTagValue is never asked for a missing
// tag.
std::int32_t ReadTagValue(IDicomDataSet& ds, std::uint32_t tag) {
  std::int16_t exists = 0;
  CheckDicom(ds, ds.TagExists(tag, 0, &exists));
  if (exists == 0) return 0;
  std::int32_t value = 0;
  CheckDicom(ds, ds.GetTagValue(tag, &value));
  return value;
}

// RequireSize runs first, so the byte counts below cannot overflow. Example: 2 x 2 gives 6-byte
// rows and needs 12 bytes. A 13-byte array copies the first 12; an 11-byte one throws before
// SetSize.
void CopyPixelArray(Bitmap& picture, const std::uint8_t* pixels, std::size_t size, int columns, int rows) {
  RequireSize(columns, rows);
  const std::size_t row_bytes = static_cast<std::size_t>(columns) * 3;
  const std::size_t needed = row_bytes * static_cast<std::size_t>(rows);
  if (size < needed)
    throw std::runtime_error("Pixel array too short: " + std::to_string(size) + " bytes, " +
                             std::to_string(needed) + " needed");
  picture.SetSize(columns, rows, PixelFormat::Bgr24);
  for (int y = 0; y < rows; ++y)
    std::copy_n(pixels + row_bytes * static_cast<std::size_t>(y), row_bytes, picture.Scanline(y));
}

bool CreateJPEG2000(IDicomDataSet& ds, Bitmap& picture, int columns, int rows, const ExtractionContext& context) {
  std::int16_t exists = 0;
  // This test sits outside the try, so a failing TagExists leaves as DicomComponentError rather
  // than being logged.
  CheckDicom(ds, ds.TagExists(kPixelData, 0, &exists));
  if (exists == 0) return false;
  // Any failure from here on is reported and makes the result false.
  try {
    return DecodePixelData(ds, picture, columns, rows, context);
  } catch (const std::exception& error) {
    context.log("Error creating JPEG2000: " + std::string(error.what()), ltError);
    return false;
  }
}

bool ExtractDIB(Bitmap& picture, IDicomDataSet& ds, const ExtractionContext& context) {
  const std::int32_t columns = ReadTagValue(ds, kColumns);
  const std::int32_t rows = ReadTagValue(ds, kRows);
  RequireSize(columns, rows);
  // Absent Columns and Rows read as 0 and pass RequireSize as a 0 x 0 picture.
  if (context.component_version < kPixelArrayBelow) return ExtractWithPixelArray(picture, ds, columns, rows);
  return ExtractWithDib(picture, ds, columns, rows, context);
}

}  // namespace qx
