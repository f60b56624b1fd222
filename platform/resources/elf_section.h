// One named section of an ELF file on disk, for reading our embedded
// resources back out of any program file or shared library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qx::res {

// Sections larger than this are not ours; refusing them keeps a crafted file
// from making us allocate gigabytes.
inline constexpr std::uint64_t kMaxSectionSize = 16u << 20;

// The bytes of the first section called `name` in a little-endian ELF32 or
// ELF64 file. Empty when the file is missing, not a regular file, not such an
// ELF file, malformed, or has no such section with contents.
std::optional<std::string> ReadElfSection(const std::filesystem::path& file,
                                          std::string_view name);

}  // namespace qx::res
