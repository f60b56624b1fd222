// The version number of a program file, as the update compares it with the
// number the server offers.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

// The file's last-write time in local time as a packed date-time stamp
// (years since 1980, month, day, hours, minutes, seconds / 2 from bit 25
// down), or 1 when the file does not exist.
std::int32_t GetFileDateStamp(const std::string& path);

// The ProductVersion of the file's version resource with every "." removed,
// read as an integer ("1.00.0" is 1000). When that gives 1, as it does for a
// text that is no number and a file without version resource, the file's
// packed date-time stamp instead.
std::int32_t ProgramVersionNumber(const std::string& path);

}  // namespace qx
