/*
 * Splits and rebuilds '/'-separated path texts and makes the temporary names used to write a
 * file's replacement. The extract functions return views into the given text, so their results are
 * valid only while that text lives. Temporary save names carry a fixed marker that
 * IsTemporarySaveName looks for in the file name alone.
 */
#include "common/paths.h"

#include <atomic>
#include <random>

namespace qx {

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string result(path);
  // An empty path becomes "/".
  if (result.empty() || result.back() != '/') result += '/';
  return result;
}

std::string_view ExtractFileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view ExtractFileExt(std::string_view path) {
  const std::string_view name = ExtractFileName(path);
  const size_t dot = name.rfind('.');
  // The dot is searched only in the file name: "a.b/c" has no extension, while "x/.cfg" has
  // ".cfg".
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string_view ExtractFileDir(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // A path directly under the root, such as "/x", gives "/" rather than an empty folder.
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  const std::string_view old_ext = ExtractFileExt(path);
  // For example "scan.dcm" with ".tmb" loses its 4-character ".dcm" and becomes "scan.tmb".
  return std::string(path.substr(0, path.size() - old_ext.size())) + std::string(ext);
}

std::string ThumbnailName(std::string_view path) { return ChangeFileExt(path, ".tmb"); }

namespace {
constexpr std::string_view kSaveMarker = ".qxsave-";
}

std::string TemporarySaveName(std::string_view path) {
  // The process's random start keeps names apart across processes sharing a
  // folder; the counter keeps them apart within one.
  static const unsigned long start = std::random_device{}();
  // Atomic, so two threads saving at once still take different numbers.
  static std::atomic<unsigned long> counter{0};
  return std::string(path) + std::string(kSaveMarker) + std::to_string(start) + "-" + std::to_string(counter++);
}

// Only the last component is checked, so a folder whose name holds the marker does not mark the
// files inside it.
bool IsTemporarySaveName(std::string_view path) {
  return ExtractFileName(path).find(kSaveMarker) != std::string_view::npos;
}

}  // namespace qx
