/*
 * Renders the first frame, scaled to the requested size, and builds an icon item from it. A
 * monochrome picture is written as 8-bit grey; a colour one is quantised into a palette image of
 * at most 256 colours. Both then get the same 8-bit, single-sample, unsigned pixel attributes. The
 * item is built detached and only inserted once complete, so a failure before the insert leaves
 * the data set as it was.
 */
#include "dicomcomponent/icon.h"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmimage/diquant.h"
#include "dcmtk/dcmimgle/dcmimage.h"
#include "dicomcomponent/dicom_error.h"
#include "dicomcomponent/picture.h"

namespace qx::dicom {
namespace {

constexpr int kBits = 8;
constexpr Uint32 kPaletteColours = 256;

void Require(const OFCondition& condition) {
  if (condition.bad()) throw DicomError(std::string("Cannot write the icon: ") + condition.text());
}

// Rows and Columns are US, so 65535 is the largest side. Zero and negative values are refused
// here, before the casts to size_t in MakeIconItem could turn them into huge sizes.
void CheckSide(const char* name, std::int32_t value) {
  if (value <= 0 || value > std::numeric_limits<Uint16>::max()) {
    throw DicomError(std::string("The icon's ") + name + " must be between 1 and 65535, not " +
                     std::to_string(value));
  }
}

// The frame is rendered to 8 bits a sample. An empty buffer or a failed copy is an error, so Pixel
// Data is never written empty.
void PutGrey(DicomImage& image, DcmItem& item) {
  std::vector<Uint8> pixels(image.getOutputDataSize(kBits));
  if (pixels.empty() || !image.getOutputData(pixels.data(), pixels.size(), kBits)) {
    throw DicomError("Rendering the icon failed");
  }
  Require(item.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2"));
  Require(item.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(image.getHeight())));
  Require(item.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(image.getWidth())));
  Require(item.putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixels.size()));
}

// The palette is written as 16-bit OW entries: readers that cannot take
// 8-bit packed tables or OB lookup data still apply it.
void PutPalette(DicomImage& image, DcmItem& item) {
  // The quantiser writes the pixel data, palette and photometric interpretation into the item
  // itself. The description it returns is not used.
  OFString description;
  Require(DcmQuant::createPaletteColorImage(image, item, OFTrue, OFTrue, OFFalse, kPaletteColours, description));
}

// Common to both kinds; the quantiser may already have written some.
void PutPixelModule(DcmItem& item) {
  // Runs after either kind, overwriting whatever the quantiser set, so grey and palette icons end
  // with the same layout. Planar Configuration only applies to several samples a pixel, so it is
  // removed; if it is absent, the failed delete is ignored.
  Require(item.putAndInsertUint16(DCM_SamplesPerPixel, 1));
  Require(item.putAndInsertUint16(DCM_BitsAllocated, kBits));
  Require(item.putAndInsertUint16(DCM_BitsStored, kBits));
  Require(item.putAndInsertUint16(DCM_HighBit, kBits - 1));
  Require(item.putAndInsertUint16(DCM_PixelRepresentation, 0));
  item.findAndDeleteElement(DCM_PlanarConfiguration);
}

std::unique_ptr<DcmItem> MakeIconItem(const DcmDataset& dataset, std::int32_t width, std::int32_t height) {
  // The picture is only scaled down to the icon: it need not be larger.
  const NeededSize needed{static_cast<std::size_t>(width), static_cast<std::size_t>(height)};
  // Frame 0 is rendered. Passing the icon size lets a decoder stop at a smaller resolution that
  // still covers it.
  std::optional<Picture> picture = Picture::Render(dataset, 0, needed);
  if (!picture) throw DicomError("The file has no picture that can be decoded");
  picture->ScaleTo(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
  auto item = std::make_unique<DcmItem>();
  if (picture->image().isMonochrome()) {
    PutGrey(picture->image(), *item);
  } else {
    PutPalette(picture->image(), *item);
  }
  PutPixelModule(*item);
  return item;
}

}  // namespace

// Order matters: both sides are validated, then the whole item is built, and only then is the data
// set touched.
void PutIcon(DcmDataset& dataset, std::int32_t width, std::int32_t height) {
  CheckSide("width", width);
  CheckSide("height", height);
  std::unique_ptr<DcmItem> item = MakeIconItem(dataset, width, height);
  auto sequence = std::make_unique<DcmSequenceOfItems>(DCM_IconImageSequence);
  Require(sequence->append(item.get()));
  // Released only after a successful append; if the append fails, the unique_ptr still owns the
  // item and frees it.
  item.release();  // the sequence owns it now
  // The second argument replaces an existing Icon Image Sequence instead of failing on the
  // duplicate tag.
  Require(dataset.insert(sequence.get(), OFTrue));  // replaces an icon that was there
  sequence.release();
}

}  // namespace qx::dicom
