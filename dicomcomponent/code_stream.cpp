/*
 * Extracts the first frame's encoded pixel data from a DCMTK data set and writes it to a file. In
 * the encapsulated pixel sequence, item 0 is the offset table and items 1 onward are fragments.
 * FirstFrameFragments uses the frame count and the offset table to decide how many fragments form
 * frame 1, and FirstFrameCodeStream joins them. Native pixel data is saved as its raw bytes
 * instead. Every failure throws DicomError, and a failed write deletes the partial file.
 */
#include "dicomcomponent/code_stream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dicomcomponent/dicom_error.h"

namespace qx::dicom {
namespace {

// That is a 4-byte item tag plus a 4-byte length.
constexpr unsigned long kItemHeader = 8;  // tag and length before each fragment

// Uses the transfer syntax the file was read in. Native pixel data, or no encapsulated
// representation for that syntax, throws.
DcmPixelSequence& Fragments(DcmDataset& dataset) {
  DcmElement* element = nullptr;
  if (dataset.findAndGetElement(DCM_PixelData, element, false).bad() || element == nullptr) {
    throw DicomError("The file has no Pixel Data");
  }
  const E_TransferSyntax xfer = dataset.getOriginalXfer();
  DcmPixelSequence* sequence = nullptr;
  auto* pixels = dynamic_cast<DcmPixelData*>(element);
  if (!DcmXfer(xfer).isEncapsulated() || pixels == nullptr ||
      pixels->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() || sequence == nullptr) {
    throw DicomError("Pixel data is not encapsulated");
  }
  return *sequence;
}

DcmPixelItem& Item(DcmPixelSequence& sequence, unsigned long index) {
  DcmPixelItem* item = nullptr;
  if (sequence.getItem(item, index).bad() || item == nullptr) throw DicomError("Pixel data fragment missing");
  return *item;
}

// An empty item returns no bytes before the array is requested, so it never reaches the null-data
// check.
std::vector<Uint8> Bytes(DcmPixelItem& item) {
  Uint8* data = nullptr;
  const Uint32 length = item.getLength();
  if (length == 0) return {};
  if (item.getUint8Array(data).bad() || data == nullptr) throw DicomError("Cannot read a pixel data fragment");
  return {data, data + length};
}

std::vector<Uint32> OffsetTable(DcmPixelSequence& sequence) {
  const std::vector<Uint8> bytes = Bytes(Item(sequence, 0));
  std::vector<Uint32> offsets;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    // Little-endian 32-bit values: bytes 10 00 00 00 give 16. Trailing bytes short of four are
    // skipped. The top byte is widened first, because shifting a promoted int left by 24 overflows
    // for bytes of 0x80 and above.
    offsets.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | Uint32{bytes[i + 3]} << 24);
  }
  return offsets;
}

unsigned long FrameCount(DcmDataset& dataset) {
  Sint32 frames = 1;
  // A missing, unreadable, zero or negative frame count counts as one frame.
  return dataset.findAndGetSint32(DCM_NumberOfFrames, frames).good() && frames > 1 ? frames : 1;
}

// How many fragments after the offset table make up the first frame.
unsigned long FirstFrameFragments(DcmDataset& dataset, DcmPixelSequence& sequence) {
  // The offset-table item is not a fragment. FirstFrameCodeStream has already checked for at least
  // two items, so this cannot wrap below zero.
  const unsigned long fragments = sequence.card() - 1;
  const unsigned long frames = FrameCount(dataset);
  if (frames == 1) return fragments;
  const std::vector<Uint32> offsets = OffsetTable(sequence);
  if (offsets.size() >= 2) {
    // Offsets count bytes from the first fragment's item header.
    unsigned long count = 0;
    // Fragments are summed until frame 2's offset is reached. With offsets {0, 1000} and fragment
    // lengths 492, 492, 600: after the first, position is 500; after the second it is 1000, so the
    // count is 2.
    for (Uint32 position = 0; count < fragments && position < offsets[1]; ++count) {
      position += kItemHeader + Item(sequence, count + 1).getLength();
    }
    return count;
  }
  // With no usable table, one fragment per frame is the only layout accepted.
  if (fragments == frames) return 1;
  throw DicomError("Cannot tell where the first frame ends: " + std::to_string(frames) + " frames in " +
                   std::to_string(fragments) + " fragments and no offset table");
}

}  // namespace

std::vector<std::uint8_t> FirstFrameCodeStream(DcmDataset& dataset) {
  DcmPixelSequence& sequence = Fragments(dataset);
  if (sequence.card() < 2) throw DicomError("Pixel data holds no fragments");
  std::vector<std::uint8_t> stream;
  const unsigned long fragments = FirstFrameFragments(dataset, sequence);
  // Starts at 1 to skip the offset table.
  for (unsigned long index = 1; index <= fragments; ++index) {
    const std::vector<Uint8> bytes = Bytes(Item(sequence, index));
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  return stream;
}

// Native pixel data has no code stream: its bytes are saved as they are, and
// a reader expecting a code stream tells what it found.
std::vector<std::uint8_t> PixelDataToSave(DcmDataset& dataset) {
  // Encapsulated data yields the first frame's code stream. Otherwise the whole native Pixel Data
  // element is returned.
  if (DcmXfer(dataset.getOriginalXfer()).isEncapsulated()) return FirstFrameCodeStream(dataset);
  DcmElement* element = nullptr;
  if (dataset.findAndGetElement(DCM_PixelData, element, false).bad() || element == nullptr) {
    throw DicomError("The file has no Pixel Data");
  }
  Uint8* data = nullptr;
  const Uint32 length = element->getLength();
  if (length == 0) return {};
  if (element->getUint8Array(data).bad() || data == nullptr) throw DicomError("Cannot read the pixel data");
  return {data, data + length};
}

void SaveFirstFrameCodeStream(DcmDataset& dataset, const std::string& path) {
  const std::vector<std::uint8_t> stream = PixelDataToSave(dataset);
  // The deleter closes the file on every exit, including the throw below.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) throw DicomError("Cannot create " + path + ": " + std::strerror(errno));
  // The flush is checked so that a failure in buffered writing is caught here.
  if (std::fwrite(stream.data(), 1, stream.size(), file.get()) != stream.size() || std::fflush(file.get()) != 0) {
    // errno is read before remove, which may change it.
    const std::string reason = std::strerror(errno);
    std::remove(path.c_str());  // half a code stream is of no use to anyone
    throw DicomError("Cannot write " + path + ": " + reason);
  }
}

}  // namespace qx::dicom
