#include "platform/service/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/service/service_control.h"
#include "platform/system/sysroot.h"
#include "platform/system/system_info.h"

namespace qx::svc {
namespace {

// Readers take a shared lock for an instant; a start that meets only them
// tries again rather than take them for a running instance.
constexpr int kAttempts = 100;

std::string CannotOpen(const std::filesystem::path& path) {
  return "Cannot open " + path.string() + ": " + sys::SystemErrorText(errno);
}

}  // namespace

std::optional<InstanceLock> InstanceLock::TryAcquire(const std::filesystem::path& path) {
  sys::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) throw std::runtime_error(CannotOpen(path));
  // Made by root's qxnet, it must still open for a service run as its own user.
  sys::GiveToFolderOwner(path);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return InstanceLock(std::move(fd));
    if (errno != EWOULDBLOCK) throw std::runtime_error("Cannot lock " + path.string() + ": " + sys::SystemErrorText(errno));
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return std::nullopt;  // an instance holds it exclusively
    ::flock(fd.get(), LOCK_UN);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

InstanceLock InstanceLock::Inherit(int fd, const std::filesystem::path& path) {
  struct stat handed {}, named {};
  if (::fstat(fd, &handed) != 0 || ::stat(path.c_str(), &named) != 0 || handed.st_dev != named.st_dev ||
      handed.st_ino != named.st_ino) {
    throw std::runtime_error("Descriptor " + std::to_string(fd) + " is not the lock " + path.string() + ".");
  }
  // Succeeds at once when this descriptor holds the lock already.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    throw std::runtime_error("The lock " + path.string() + " handed down is held elsewhere.");
  }
  return InstanceLock(sys::UniqueFd(fd));
}

bool IsLockHeld(const std::filesystem::path& path) {
  sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return false;
    throw ServiceError(CannotOpen(path) + ".");
  }
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return false;
  if (errno == EWOULDBLOCK) return true;
  throw ServiceError("Cannot test the lock " + path.string() + ": " + sys::SystemErrorText(errno) + ".");
}

}  // namespace qx::svc
