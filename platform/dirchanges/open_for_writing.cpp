#include "platform/dirchanges/open_for_writing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qx::dc {

bool OpenForWriting(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // A read lease is refused while anyone has the file open for writing.
  const bool writing = ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN;
  if (!writing) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
  return writing;
}

}  // namespace qx::dc
