/*
 * Moves whole files between disk and memory with raw POSIX calls, retrying interrupted reads and
 * writes and turning each failure into a std::runtime_error with the file name and the system's
 * error text. ReplaceFile writes a fresh temporary beside the target and renames it into place
 * only after every byte is written and the file closed.
 */
#include "platform/registry/qxreg/file_io.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "platform/system/system_info.h"

namespace qx::qxreg {
namespace {

[[noreturn]] void Fail(std::string_view action, const std::string& path, int error) {
  throw std::runtime_error("Cannot " + std::string(action) + " " + path + ": " + sys::SystemErrorText(error));
}

// Returns 0 or the errno value of the failed write.
int WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    // EINTR only retries; after a short write the unwritten rest goes out on the next round.
    if (written < 0 && errno != EINTR) return errno;
    if (written > 0) content.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

// Returns 0 or the errno value of the failed read.
int ReadAll(int fd, std::string& content) {
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0 && errno != EINTR) return errno;
    if (got > 0) content.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("read", path, errno);
  std::string content;
  // The descriptor is closed before any throw, so a failed read does not leave it open.
  const int error = ReadAll(fd, content);
  ::close(fd);
  if (error != 0) Fail("read", path, error);
  return content;
}

void ReplaceFile(const std::string& path, std::string_view content) {
  // The temporary sits in the target's own directory so the rename stays within one file system;
  // mkstemp replaces the six X's.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) Fail("write", path, errno);
  int error = WriteAll(fd, content);
  // A close failure counts only when no write failed, so the first error is the one reported.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    Fail("write", path, error);
  }
}

}  // namespace qx::qxreg
