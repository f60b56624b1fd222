// The lock a running service holds for its whole life (flock on
// <name>.lock). The kernel drops it when the process ends, however it ends,
// so "held" is the one reliable sign that the service's process is alive.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/system/unique_fd.h"

namespace qx::svc {

class InstanceLock {
 public:
  // nullopt when another process holds the lock. Throws std::runtime_error
  // naming the file when it cannot be opened.
  static std::optional<InstanceLock> TryAcquire(const std::filesystem::path& path);
  // The lock another process took and handed down as descriptor fd. Throws
  // std::runtime_error unless fd is that file and holds its lock. The
  // descriptor is not passed on to programs this one starts.
  static InstanceLock Inherit(int fd, const std::filesystem::path& path);

  int fd() const { return fd_.get(); }

 private:
  explicit InstanceLock(sys::UniqueFd fd) : fd_(std::move(fd)) {}
  sys::UniqueFd fd_;
};

// Whether some process holds the lock; false when there is no lock file.
// Throws ServiceError naming the file when it cannot be opened.
bool IsLockHeld(const std::filesystem::path& path);

}  // namespace qx::svc
