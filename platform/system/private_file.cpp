/*
 * Creates a database file with owner-only rights at most once per path per process, serialised by
 * a mutex and remembered in a set of prepared paths.
 */
#include "platform/system/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <stdexcept>

#include "platform/system/system_info.h"

namespace qx::sys {

void CreatePrivateFile(const std::string& path) {
  static std::mutex mutex;
  static std::set<std::string> prepared;
  std::lock_guard lock(mutex);
  // A path handled earlier in this process returns at once, so the file is never opened again once
  // connections may hold it.
  if (prepared.contains(path)) return;
  // O_EXCL makes open fail with EEXIST on an existing file, which is then left untouched and
  // unopened.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    throw std::runtime_error(SystemErrorText(errno));
  }
  prepared.insert(path);
}

}  // namespace qx::sys
