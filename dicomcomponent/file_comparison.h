// Whether a rewritten file kept everything of its original: the check
// before a file with a new icon takes the original's place.
#pragma once

#include <string>

namespace qx::dicom {

// Throws DicomError saying what differs, unless rewritten has the original's
// transfer syntax, the same Pixel Data bytes, and every other attribute of
// the data set equal, the Icon Image Sequence and group lengths aside.
// Nothing is decoded.
void RequireSameContent(const std::string& original, const std::string& rewritten);

}  // namespace qx::dicom
