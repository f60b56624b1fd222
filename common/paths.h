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

// The folder part of the path, without its trailing '/'.
std::string_view ExtractFileDir(std::string_view path);

// The path with its file name's extension replaced by ext (which starts
// with its dot), or ext appended when the file name has none.
std::string ChangeFileExt(std::string_view path, std::string_view ext);

// ChangeFileExt(path, ".tmb").
std::string ThumbnailName(std::string_view path);

// A new name beside path for writing its replacement, unique in the
// process. Files are written under such names and then renamed over the
// file they replace, so a reader never sees a half-written file; the folder
// watcher recognises the names and skips their changes.
std::string TemporarySaveName(std::string_view path);
bool IsTemporarySaveName(std::string_view path);

}  // namespace qx
