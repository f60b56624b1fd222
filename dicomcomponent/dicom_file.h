// Reading, writing and querying one DICOM file with DCMTK. Every failure is
// a DicomError whose message is a plain description (for a file that may
// not be read: "Permission denied").
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class DcmFileFormat;
class DcmItem;

namespace qx::dicom {

std::unique_ptr<DcmFileFormat> LoadDicomFile(const std::string& path);

// Writes the file in its original transfer syntax, pixel data as it was
// read, through a temporary file beside path that is then renamed over it:
// a failed write leaves whatever was at path untouched.
void SaveDicomFile(DcmFileFormat& file, const std::string& path);

// The value of a top-level US, SS, UL, SL or IS attribute; tag is
// group << 16 | element.
std::int32_t IntegerValue(DcmItem& item, std::uint32_t tag);

// A top-level attribute of any kind, or a top-level sequence.
bool HasAttribute(DcmItem& item, std::uint32_t tag);
bool HasSequence(DcmItem& item, std::uint32_t tag);

}  // namespace qx::dicom
