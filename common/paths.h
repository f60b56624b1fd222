// Path texts as the system handles them: '/' between components, a folder
// path it keeps ends in '/'.
#pragma once

#include <string>
#include <string_view>

namespace qx {

std::string IncludeTrailingPathDelimiter(std::string_view path);

// The part after the last '/' (the whole text when there is none).
std::string_view ExtractFileName(std::string_view path);

// The extension of the file name with its dot, from the last "." of the
// file name; empty when the name has none.
std::string_view ExtractFileExt(std::string_view path);

// The path with its file name's extension replaced by ".tmb", or ".tmb"
// appended when the file name has none.
std::string ThumbnailName(std::string_view path);

}  // namespace qx
