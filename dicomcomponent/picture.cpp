#include "dicomcomponent/picture.h"

#include <cmath>
#include <string>
#include <utility>

#include "dcmtk/dcmdata/dccodec.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/dcmimage/diregist.h"  // colour images: without it colour files are refused
#include "dcmtk/dcmimgle/dcmimage.h"
#include "dicomcomponent/dicom_error.h"
#include "dicomcomponent/jpeg2000_pixels.h"

namespace qx::dicom {
namespace {

constexpr int kBitsPerPixel = 24;

bool HasPixelData(DcmDataset& dataset) { return dataset.tagExists(DCM_PixelData, false); }

// The build without a JPEG 2000 decoder leaves such files without a picture.
#ifdef QXDICOM_NO_JPEG2000
constexpr bool kDecodesJpeg2000 = false;
#else
constexpr bool kDecodesJpeg2000 = true;
#endif

bool IsJpeg2000(E_TransferSyntax xfer) {
  return xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000;
}

bool CanDecode(E_TransferSyntax xfer) {
  return !DcmXfer(xfer).isEncapsulated() || DcmCodecList::canChangeCoding(xfer, EXS_LittleEndianExplicit);
}

long ShortOr(DcmDataset& dataset, const DcmTagKey& tag, long fallback) {
  Uint16 value = 0;
  return dataset.findAndGetUint16(tag, value).good() ? value : fallback;
}

unsigned long FrameCount(DcmDataset& dataset) {
  Sint32 frames = 1;
  return dataset.findAndGetSint32(DCM_NumberOfFrames, frames).good() && frames > 0 ? frames : 1;
}

// Horizontally subsampled colour keeps two values a pixel instead of three.
long StoredSamples(DcmDataset& dataset) {
  OFString photometric;
  dataset.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
  const bool subsampled = photometric == "YBR_FULL_422" || photometric == "YBR_PARTIAL_422";
  return subsampled ? 2 : ShortOr(dataset, DCM_SamplesPerPixel, 1);
}

// DCMTK pads short native pixel data with zeros behind a warning; a picture
// made of half an image is worse than none, so refuse it up front.
void RequireWholeFrame(DcmDataset& dataset, unsigned long frame) {
  const long rows = ShortOr(dataset, DCM_Rows, 0);
  const long columns = ShortOr(dataset, DCM_Columns, 0);
  const long samples = StoredSamples(dataset);
  const long bits = ShortOr(dataset, DCM_BitsAllocated, 0);
  DcmElement* pixels = nullptr;
  if (rows <= 0 || columns <= 0 || samples <= 0 || bits <= 0) return;  // DCMTK names what is missing
  if (dataset.findAndGetElement(DCM_PixelData, pixels, false).bad() || pixels == nullptr) return;
  const unsigned long long frame_bits = 1ULL * rows * columns * samples * bits;
  const unsigned long long needed = ((frame + 1) * frame_bits + 7) / 8;
  if (pixels->getLength() < needed) {
    throw DicomError("Pixel Data holds " + std::to_string(pixels->getLength()) + " bytes; frame " +
                     std::to_string(frame) + " needs " + std::to_string(needed));
  }
}

bool HasUsableWindowValues(DcmDataset& dataset) {
  Float64 center = 0;
  Float64 width = 0;
  return dataset.findAndGetFloat64(DCM_WindowCenter, center).good() &&
         dataset.findAndGetFloat64(DCM_WindowWidth, width).good() && std::isfinite(center) && std::isfinite(width) &&
         width >= 1;
}

// A min-max window comes from the picture's extremes, which a smaller
// picture does not keep (a bright speck averages away): such a picture is
// decoded whole, so its grey levels stay as they are.
NeededSize SmallerAllowedFor(DcmDataset& dataset, const NeededSize& needed) {
  OFString photometric;
  dataset.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
  const bool monochrome = photometric.compare(0, 10, "MONOCHROME") == 0;
  return monochrome && !HasUsableWindowValues(dataset) ? NeededSize{} : needed;
}

// A stored window whose values are no numbers or whose width is below 1 has
// no meaning (DCMTK would draw such a picture black, flat or not at all);
// like a viewer, we then show the picture's own range.
bool UsableStoredWindow(DicomImage& image) {
  double center = 0;
  double width = 0;
  return image.getWindowCount() > 0 && image.setWindow(0) && image.getWindow(center, width) &&
         std::isfinite(center) && std::isfinite(width) && width >= 1;
}

// Decoders allocate the whole frame from what the header claims, before
// they see how little data follows.
constexpr unsigned long long kMaxPixels = 1ULL << 28;

void RequireRenderableSize(DcmDataset& dataset) {
  const long rows = ShortOr(dataset, DCM_Rows, 0);
  const long columns = ShortOr(dataset, DCM_Columns, 0);
  if (1ULL * rows * columns > kMaxPixels) {
    throw DicomError("The picture is too large: " + std::to_string(columns) + " x " + std::to_string(rows) +
                     " pixels, at most " + std::to_string(kMaxPixels));
  }
}

void ApplyWindow(DicomImage& image) {
  if (!image.isMonochrome() || UsableStoredWindow(image)) return;
  if (!image.setMinMaxWindow()) throw DicomError("Cannot apply the picture's VOI window");
}

}  // namespace

std::optional<Picture> Picture::Render(const DcmDataset& original, unsigned long frame, const NeededSize& needed) {
  // Decoding changes the data set it works on (a decoded copy of the pixel
  // data, a new Photometric Interpretation); the caller's must stay as read,
  // so it can be saved with its pixel data untouched.
  auto copy = std::make_unique<DcmDataset>(original);
  DcmDataset& dataset = *copy;
  E_TransferSyntax xfer = original.getOriginalXfer();
  const bool jpeg2000 = kDecodesJpeg2000 && IsJpeg2000(xfer);
  if (!HasPixelData(dataset) || (!jpeg2000 && !CanDecode(xfer))) return std::nullopt;
  RequireRenderableSize(dataset);
  const unsigned long frames = FrameCount(dataset);
  if (frame >= frames) {
    throw DicomError("Frame " + std::to_string(frame) + " does not exist; the file has " + std::to_string(frames));
  }
  if (jpeg2000) {
    if (frame != 0) throw DicomError("Only the first frame of JPEG 2000 pixel data can be rendered");
    PutDecodedJpeg2000(dataset, SmallerAllowedFor(dataset, needed));
    xfer = EXS_LittleEndianExplicit;
  }
  if (!DcmXfer(xfer).isEncapsulated()) RequireWholeFrame(dataset, frame);

  // Partial access decodes only the wanted frame, but slows single frames down.
  const unsigned long flags = frames > 1 ? CIF_UsePartialAccessToPixelData : 0UL;
  auto image = std::make_unique<DicomImage>(&dataset, xfer, flags, frame, 1UL);
  if (image->getStatus() != EIS_Normal) {
    throw DicomError(std::string("Cannot render the picture: ") + DicomImage::getString(image->getStatus()));
  }
  ApplyWindow(*image);
  return Picture(std::move(copy), std::move(image));
}

Picture::Picture(std::unique_ptr<DcmDataset> dataset, std::unique_ptr<DicomImage> image)
    : dataset_(std::move(dataset)), image_(std::move(image)) {}
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;
Picture::~Picture() = default;

std::size_t Picture::width() const { return image_->getWidth(); }
std::size_t Picture::height() const { return image_->getHeight(); }

void Picture::ScaleTo(std::size_t width, std::size_t height) {
  constexpr int kInterpolate = 1;  // averages the source pixels, so thin lines survive shrinking
  std::unique_ptr<DicomImage> scaled(image_->createScaledImage(width, height, kInterpolate));
  if (!scaled || scaled->getStatus() != EIS_Normal) {
    throw DicomError("Cannot scale the picture to " + std::to_string(width) + " x " + std::to_string(height));
  }
  image_ = std::move(scaled);
}

DicomImage& Picture::image() const { return *image_; }

std::size_t Picture::Size(bool padded) const {
  const std::size_t row = width() * 3;
  return (padded ? (row + 3) / 4 * 4 : row) * height();
}

void Picture::Write(std::uint8_t* data, std::size_t size, bool bottom_up, bool padded) const {
  void* target = data;
  const unsigned long written =
      image_->createWindowsDIB(target, size, 0, kBitsPerPixel, bottom_up ? 1 : 0, padded ? 1 : 0);
  if (written != Size(padded) || target != data) throw DicomError("Rendering the picture failed");
}

}  // namespace qx::dicom
