// A deflated data set says nothing of its inflated size until it is read:
// a few MB can hold gigabytes. Measured first, without keeping anything.
#pragma once

#include <cstdint>
#include <string>

namespace qx::dicom {

inline constexpr std::uint64_t kMaxInflatedBytes = std::uint64_t{1} << 30;

// Throws DicomError when the file's data set is deflated and inflates to
// more than `limit` bytes. Files of any other transfer syntax, and files
// that are no DICOM files, pass: the load says what is wrong with those.
void RequireBoundedInflation(const std::string& path, std::uint64_t limit = kMaxInflatedBytes);

}  // namespace qx::dicom
