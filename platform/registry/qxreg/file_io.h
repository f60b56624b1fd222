// Whole-file reading and writing for export and import.
#pragma once

#include <string>
#include <string_view>

namespace qx::qxreg {

// Throws std::runtime_error naming the file.
std::string ReadWholeFile(const std::string& path);

// Writes beside the file and renames over it, so a failed export never
// leaves a half-written file; the result is readable by its owner only, as
// exported settings may hold passwords. Throws std::runtime_error naming the
// file.
void ReplaceFile(const std::string& path, std::string_view content);

}  // namespace qx::qxreg
