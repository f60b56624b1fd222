#include "dicomcomponent/dicom_file.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "common/paths.h"
#include "dicomcomponent/dicom_error.h"
#include "dicomcomponent/inflation_bound.h"

namespace qx::dicom {
namespace {

namespace fs = std::filesystem;

DcmTagKey KeyOf(std::uint32_t tag) {
  return DcmTagKey(static_cast<Uint16>(tag >> 16), static_cast<Uint16>(tag & 0xFFFF));
}

std::string TagText(std::uint32_t tag) { return KeyOf(tag).toString().c_str(); }

void Require(const OFCondition& condition) {
  if (condition.bad()) throw DicomError(condition.text());
}

DcmElement& FindElement(DcmItem& item, std::uint32_t tag) {
  DcmElement* element = nullptr;
  if (item.findAndGetElement(KeyOf(tag), element, false).bad() || element == nullptr) {
    throw DicomError("Attribute " + TagText(tag) + " is missing");
  }
  return *element;
}

template <typename Value, typename Read>
std::int32_t ReadInteger(std::uint32_t tag, Read read) {
  Value value{};
  if (read(value).bad()) throw DicomError("Attribute " + TagText(tag) + " has no integer value");
  if (std::cmp_greater(value, std::numeric_limits<std::int32_t>::max())) {
    throw DicomError("Attribute " + TagText(tag) + " is too large: " + std::to_string(value));
  }
  return static_cast<std::int32_t>(value);
}

// The file's meta information (who wrote it, from where) stays as it was,
// unless it lacks what the file format needs, as a file read without one does.
E_FileWriteMode WriteModeFor(DcmFileFormat& file, E_TransferSyntax xfer) {
  DcmMetaInfo& meta = *file.getMetaInfo();
  OFString syntax;
  const bool complete = meta.tagExistsWithValue(DCM_FileMetaInformationVersion) &&
                        meta.tagExistsWithValue(DCM_MediaStorageSOPClassUID) &&
                        meta.tagExistsWithValue(DCM_MediaStorageSOPInstanceUID) &&
                        meta.tagExistsWithValue(DCM_ImplementationClassUID) &&
                        meta.findAndGetOFString(DCM_TransferSyntaxUID, syntax).good() &&
                        syntax == DcmXfer(xfer).getXferID();
  return complete ? EWM_dontUpdateMeta : EWM_fileformat;
}

// The new file replaces the old one, so it keeps the old one's permissions.
void CopyPermissions(const fs::path& from, const fs::path& to) {
  std::error_code error;
  const fs::file_status status = fs::status(from, error);
  if (!error) fs::permissions(to, status.permissions(), error);
}

// Legal data nests a handful of levels; far deeper nesting is made to break
// parsers, and everything that walks the data set later (saving included)
// recurses as deep again.
constexpr int kMaxNesting = 100;

// Counted without recursion, so the count itself cannot run out of stack.
int NestingDepth(DcmItem& top) {
  int deepest = 0;
  std::vector<std::pair<DcmItem*, int>> pending{{&top, 0}};
  while (!pending.empty()) {
    const auto [item, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    for (unsigned long i = 0; i < item->card(); ++i) {
      DcmElement* element = item->getElement(i);
      if (element == nullptr || element->ident() != EVR_SQ) continue;
      auto* sequence = static_cast<DcmSequenceOfItems*>(element);
      for (unsigned long j = 0; j < sequence->card(); ++j) pending.emplace_back(sequence->getItem(j), depth + 1);
    }
  }
  return deepest;
}

}  // namespace

std::unique_ptr<DcmFileFormat> LoadDicomFile(const std::string& path) {
  // DCMTK opens a folder as an empty stream and reports nothing useful.
  std::error_code unknown;  // a path that cannot be examined is left to the load to report
  if (fs::is_directory(path, unknown)) throw DicomError(path + " is a folder");
  RequireBoundedInflation(path);
  auto file = std::make_unique<DcmFileFormat>();
  Require(file->loadFile(path.c_str()));
  if (const int depth = NestingDepth(*file->getDataset()); depth > kMaxNesting) {
    throw DicomError("Sequences are nested " + std::to_string(depth) + " levels deep; at most " +
                     std::to_string(kMaxNesting) + " are read");
  }
  return file;
}

void SaveDicomFile(DcmFileFormat& file, const std::string& path) {
  // Large values are read from the source file on demand; that file may be
  // the one being replaced.
  Require(file.loadAllDataIntoMemory());
  const fs::path target(path);
  const fs::path temporary(TemporarySaveName(path));
  const E_TransferSyntax xfer = file.getDataset()->getOriginalXfer();
  const OFCondition written = file.saveFile(temporary.c_str(), xfer, EET_UndefinedLength, EGL_recalcGL, EPD_noChange,
                                            0, 0, WriteModeFor(file, xfer));
  std::error_code error;
  if (written.bad()) {
    fs::remove(temporary, error);
    throw DicomError(written.text());
  }
  CopyPermissions(target, temporary);
  fs::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw DicomError("Cannot replace " + path + ": " + error.message());
  }
}

std::int32_t IntegerValue(DcmItem& item, std::uint32_t tag) {
  DcmElement& element = FindElement(item, tag);
  switch (element.ident()) {
    case EVR_US:
      return ReadInteger<Uint16>(tag, [&](Uint16& v) { return element.getUint16(v); });
    case EVR_SS:
      return ReadInteger<Sint16>(tag, [&](Sint16& v) { return element.getSint16(v); });
    case EVR_UL:
      return ReadInteger<Uint32>(tag, [&](Uint32& v) { return element.getUint32(v); });
    case EVR_SL:
      return ReadInteger<Sint32>(tag, [&](Sint32& v) { return element.getSint32(v); });
    case EVR_IS:
      return ReadInteger<Sint32>(tag, [&](Sint32& v) { return element.getSint32(v); });
    default:
      throw DicomError("Attribute " + TagText(tag) + " is not an integer but " + DcmVR(element.ident()).getVRName());
  }
}

bool HasAttribute(DcmItem& item, std::uint32_t tag) { return item.tagExists(KeyOf(tag), false); }

bool HasSequence(DcmItem& item, std::uint32_t tag) {
  DcmSequenceOfItems* sequence = nullptr;
  return item.findAndGetSequence(KeyOf(tag), sequence, false).good() && sequence != nullptr;
}

}  // namespace qx::dicom
