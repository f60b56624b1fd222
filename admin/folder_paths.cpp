/*
 * Brings each chosen folder to one absolute spelling ending in "/", and counts exact occurrences
 * of a path in a list.
 */
#include "admin/folder_paths.h"

#include <algorithm>
#include <filesystem>

namespace qx::admin {
namespace {

std::string WithTrailingSlash(std::string path) {
  // Adds a slash only when none ends the path, so an empty path becomes "/".
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

}  // namespace

std::string NormalizeFolder(std::string_view chosen) {
  // A relative path is resolved against the current directory. weakly_canonical then resolves
  // links, "." and ".." in the parts that exist and keeps the rest as written, so a folder not yet
  // created still normalizes.
  const std::filesystem::path absolute = std::filesystem::absolute(WithTrailingSlash(std::string(chosen)));
  // weakly_canonical keeps a trailing separator as an empty last component.
  return WithTrailingSlash(std::filesystem::weakly_canonical(absolute).string());
}

int FolderInList(const std::vector<std::string>& entries, std::string_view path) {
  return static_cast<int>(std::count(entries.begin(), entries.end(), path));
}

}  // namespace qx::admin
