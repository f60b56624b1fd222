// Surrogate processes kept for reuse: a process start costs the component's
// start-up for every file, so an instance's process goes back to the pool
// when the instance is released, and the next instance of the same class
// takes it. Processes that failed, served many instances or grew large are
// ended instead.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/com/surrogate_process.h"

namespace qx::com {

inline constexpr int kRecycleAfterInstances = 1000;
inline constexpr std::uint64_t kRecycleAboveResidentBytes = 256ull * 1024 * 1024;

class SurrogatePool {
 public:
  // The process-wide pool. It lives as long as the process: surrogates end
  // by themselves when the process that owns their sockets is gone.
  static SurrogatePool& Shared();

  // An idle process for spec, or a new one; throws ComError when none starts.
  std::unique_ptr<SurrogateProcess> Acquire(const SurrogateSpec& spec);
  // Takes a process back after its instance was released.
  void Return(std::unique_ptr<SurrogateProcess> process);

  std::size_t IdleCount();

 private:
  std::mutex mutex_;
  std::multimap<std::string, std::unique_ptr<SurrogateProcess>> idle_;
};

}  // namespace qx::com
