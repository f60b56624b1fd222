/*
 * Finds the system root and creates private folders under it. EnsurePrivateDirectory makes a
 * folder with mode 0700 and, when run as root, hands it to the owner of its parent through
 * GiveToFolderOwner.
 */
#include "platform/system/sysroot.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/system_info.h"

namespace qx::sys {

std::filesystem::path SystemRoot() {
  const char* env = std::getenv("QX_SYSROOT");
  // An empty QX_SYSROOT counts as unset.
  if (env && *env) return std::filesystem::path(env);
  return "/var/lib/qxthumbwell";
}

void EnsurePrivateDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return;
  // The check stops at a root path, whose parent is itself; errors here are ignored, since mkdir
  // below reports the failure.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), ec);
  }
  // EEXIST is accepted because another process may create the folder at the same moment; a file in
  // its place is caught by the check below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("Cannot create folder " + dir.string() + ": " + SystemErrorText(errno));
  }
  // mkdir honours the umask, which can only take rights away; make it exact.
  ::chmod(dir.c_str(), 0700);
  if (!std::filesystem::is_directory(dir, ec)) {
    throw std::runtime_error("Cannot create folder " + dir.string() + ": not a folder");
  }
  GiveToFolderOwner(dir);
}

void GiveToFolderOwner(const std::filesystem::path& path) {
  if (::geteuid() != 0) return;  // others can only make files of their own
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  struct stat folder {}, item {};
  // A path that no longer exists is left alone without an error; lstat and lchown act on a link
  // itself.
  if (::lstat(path.c_str(), &item) != 0 || ::stat(parent.c_str(), &folder) != 0) return;
  if (item.st_uid == folder.st_uid && item.st_gid == folder.st_gid) return;
  if (::lchown(path.c_str(), folder.st_uid, folder.st_gid) != 0) {
    throw std::runtime_error("Cannot give " + path.string() + " to the owner of its folder: " +
                             SystemErrorText(errno));
  }
}

}  // namespace qx::sys
