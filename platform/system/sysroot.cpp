#include "platform/system/sysroot.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

#include "platform/system/system_info.h"

namespace qx::sys {

std::filesystem::path SystemRoot() {
  const char* env = std::getenv("QX_SYSROOT");
  if (env && *env) return std::filesystem::path(env);
  return "/var/lib/qxthumbwell";
}

void EnsurePrivateDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return;
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), ec);
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("Cannot create folder " + dir.string() + ": " + SystemErrorText(errno));
  }
  // mkdir honours the umask, which can only take rights away; make it exact.
  ::chmod(dir.c_str(), 0700);
  if (!std::filesystem::is_directory(dir, ec)) {
    throw std::runtime_error("Cannot create folder " + dir.string() + ": not a folder");
  }
}

}  // namespace qx::sys
