// Reading REG_SZ data as text: the inverse of reg::StringData, for every
// reader of text values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::reg {

// The UTF-16LE units of data up to the first zero unit (or the end; an odd
// last byte is not a unit), as UTF-8.
std::string StringText(const std::uint8_t* data, std::size_t size);
inline std::string StringText(const std::vector<std::uint8_t>& data) { return StringText(data.data(), data.size()); }

}  // namespace qx::reg
