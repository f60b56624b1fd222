/*
 * Loads the original and the rewritten file, then walks both top-level data sets in step, throwing
 * a DicomError that names the first attribute missing, added or different. Pixel Data is compared
 * as stored bytes, fragment by fragment when encapsulated, and every other attribute through
 * DCMTK's own compare. The Icon Image Sequence and group length elements are passed over on both
 * sides. A file that cannot be loaded gets an error saying which of the two it was.
 */
#include "dicomcomponent/file_comparison.h"

#include <cstring>
#include <memory>

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dicomcomponent/dicom_error.h"
#include "dicomcomponent/dicom_file.h"

namespace qx::dicom {
namespace {

// Gives "(gggg,eeee) Name" for messages; the dictionary's placeholder for unknown tags is dropped,
// so such a tag shows as its number alone.
std::string Named(const DcmTagKey& key) {
  DcmTag tag(key);
  const std::string name = tag.getTagName();
  return key.toString().c_str() + (name.empty() || name == "Unknown Tag & Data" ? "" : " " + name);
}

// Element 0000 of any group is a group length, which saving recalculates, so it may differ; the
// icon sequence is the part that was rewritten.
bool Skipped(const DcmTagKey& key) { return key == DCM_IconImageSequence || key.getElement() == 0x0000; }

// Lengths are compared first, so memcmp never reads past the shorter value. Two empty values match
// without fetching their arrays, and a failed fetch counts as a difference.
bool SameBytes(DcmElement& a, DcmElement& b) {
  if (a.getLength() != b.getLength()) return false;
  Uint8* x = nullptr;
  Uint8* y = nullptr;
  if (a.getLength() == 0) return true;
  if (a.getUint8Array(x).bad() || b.getUint8Array(y).bad() || x == nullptr || y == nullptr) return false;
  return std::memcmp(x, y, a.getLength()) == 0;
}

// The encoded pixel data as stored: the fragments of encapsulated data, or
// the native bytes. Decoding would prove nothing about the bytes written.
bool SamePixelData(DcmElement& a, DcmElement& b, E_TransferSyntax xfer) {
  // The caller passes only the Pixel Data attribute, which DCMTK holds as DcmPixelData.
  auto& x = static_cast<DcmPixelData&>(a);
  auto& y = static_cast<DcmPixelData&>(b);
  if (!DcmXfer(xfer).isEncapsulated()) return SameBytes(a, b);
  DcmPixelSequence* xs = nullptr;
  DcmPixelSequence* ys = nullptr;
  // Asking for the representation in the file's own transfer syntax yields the stored fragments.
  // Differing fragment counts already make the data differ.
  if (x.getEncapsulatedRepresentation(xfer, nullptr, xs).bad() || xs == nullptr ||
      y.getEncapsulatedRepresentation(xfer, nullptr, ys).bad() || ys == nullptr || xs->card() != ys->card()) {
    return false;
  }
  // Every item is compared, the first one (the basic offset table) included.
  for (unsigned long i = 0; i < xs->card(); ++i) {
    DcmPixelItem* xi = nullptr;
    DcmPixelItem* yi = nullptr;
    if (xs->getItem(xi, i).bad() || ys->getItem(yi, i).bad() || !SameBytes(*xi, *yi)) return false;
  }
  return true;
}

// `which` prefixes the loader's message, e.g. "The original cannot be read: Permission denied".
std::unique_ptr<DcmFileFormat> Load(const std::string& path, const char* which) {
  try {
    return LoadDicomFile(path);
  } catch (const DicomError& error) {
    throw DicomError(std::string(which) + " cannot be read: " + error.what());
  }
}

}  // namespace

void RequireSameContent(const std::string& original_path, const std::string& rewritten_path) {
  const std::unique_ptr<DcmFileFormat> original = Load(original_path, "The original");
  const std::unique_ptr<DcmFileFormat> rewritten = Load(rewritten_path, "The file with its icon");
  DcmDataset& a = *original->getDataset();
  DcmDataset& b = *rewritten->getDataset();
  const E_TransferSyntax xfer = a.getOriginalXfer();
  // Pixel bytes are only comparable within one transfer syntax, so a changed syntax is reported
  // before any attribute.
  if (b.getOriginalXfer() != xfer) {
    throw DicomError(std::string("The transfer syntax is ") + DcmXfer(b.getOriginalXfer()).getXferName() +
                     ", the original's is " + DcmXfer(xfer).getXferName());
  }
  // Both data sets hold their attributes in tag order: one walk over both.
  unsigned long i = 0;
  unsigned long j = 0;
  // A merge over two sorted lists. With tags A, B, D on one side and A, C, D on the other, the
  // second round sees B < C and reports B as missing.
  for (;;) {
    while (i < a.card() && Skipped(a.getElement(i)->getTag())) ++i;
    while (j < b.card() && Skipped(b.getElement(j)->getTag())) ++j;
    if (i == a.card() && j == b.card()) return;
    DcmElement* x = i < a.card() ? a.getElement(i) : nullptr;
    DcmElement* y = j < b.card() ? b.getElement(j) : nullptr;
    // When y is null, x cannot be null too, because the check above has already returned when both
    // ends were reached.
    if (y == nullptr || (x != nullptr && x->getTag() < y->getTag())) throw DicomError(Named(x->getTag()) + " is missing");
    if (x == nullptr || y->getTag() < x->getTag()) throw DicomError(Named(y->getTag()) + " was added");
    const bool same = x->getTag() == DCM_PixelData ? SamePixelData(*x, *y, xfer) : x->compare(*y) == 0;
    if (!same) throw DicomError(Named(x->getTag()) + " differs");
    ++i;
    ++j;
  }
}

}  // namespace qx::dicom
