#include "icons/backup_path.h"

#include "common/paths.h"
#include "common/settings_keys.h"

namespace qx {
namespace {

// The file's folder below the monitored folder, starting with the '/' that
// ends the monitored folder's name; empty for a file directly in it.
std::string_view SubFolder(std::string_view file, std::string_view monitor_dir) {
  const std::string_view dir = ExtractFileDir(file);
  const std::size_t start = monitor_dir.empty() ? 0 : monitor_dir.size() - 1;
  return start < dir.size() ? dir.substr(start) : std::string_view();
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

BackupTarget BackupTargetOf(std::string_view file, std::string_view backup_dir, std::string_view monitor_dir,
                            BackupJoin join) {
  // "/data/" and "/data/2014/P1" give "/data/2014/P1".
  const std::string sub = ExcludeTrailingPathDelimiter(monitor_dir) + std::string(SubFolder(file, monitor_dir));
  std::string folder;
  if (join == BackupJoin::Doubled) {
    folder = IncludeTrailingPathDelimiter(backup_dir) + IncludeTrailingPathDelimiter(sub);
  } else {
    std::string leading(sub);
    if (leading.empty() || leading.front() != '/') leading.insert(0, "/");
    folder = ExcludeTrailingPathDelimiter(backup_dir) + IncludeTrailingPathDelimiter(leading);
  }
  std::string path = folder + ChangeFileExt(ExtractFileName(file), ".bak");
  folder.pop_back();
  return {folder, path};
}

bool BackupWanted(const std::string& backup_dir) {
  return !backup_dir.empty() && backup_dir != settings::kNoBackupFolder;
}

}  // namespace qx
