// Where the untouched copy of a DICOM file goes before its icon is written
// into it: a tree under the backup folder that mirrors the monitored folder,
// the file's extension replaced by ".bak".
#pragma once

#include <string>
#include <string_view>

namespace qx {

struct BackupTarget {
  std::string folder;  // to create when missing
  std::string path;    // the backup file
};

// The icon worker's form joins the backup folder and the sub-folder each
// with a trailing '/', so a '/' is doubled after the backup folder
// ("/bak//2014/P1/IMG1.bak"); the watcher's form keeps single ones
// ("/bak/2014/P1/IMG1.bak"). monitor_dir ends in '/'.
enum class BackupJoin { Doubled, Single };

BackupTarget BackupTargetOf(std::string_view file, std::string_view backup_dir, std::string_view monitor_dir,
                            BackupJoin join);

// Whether backup_dir asks for backups: not empty, not "(none)", an existing
// folder.
bool BackupWanted(const std::string& backup_dir);

}  // namespace qx
