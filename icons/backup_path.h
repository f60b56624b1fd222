// Where the untouched copy of a DICOM file goes before its icon is written
// into it: under the backup folder, a tree of its own for each monitored
// folder (named by the monitored folder's path), mirroring that folder, the
// file's extension replaced by ".bak". Two monitored folders with the same
// relative paths never share a backup name.
#pragma once

#include <string>
#include <string_view>

namespace qx {

struct BackupTarget {
  std::string folder;  // to create when missing
  std::string path;    // the backup file
};

// The icon worker's form joins the backup folder and the rest each with a
// trailing '/', so a '/' is doubled after the backup folder (monitored
// folder /data/: "/bak//data/2014/P1/IMG1.bak"); the watcher's form keeps
// single ones ("/bak/data/2014/P1/IMG1.bak"). monitor_dir ends in '/'.
enum class BackupJoin { Doubled, Single };

BackupTarget BackupTargetOf(std::string_view file, std::string_view backup_dir, std::string_view monitor_dir,
                            BackupJoin join);

// Whether backup_dir asks for backups: not empty, not "(none)". A backup
// that is asked for and cannot be made keeps the file from being rewritten.
bool BackupWanted(const std::string& backup_dir);

}  // namespace qx
