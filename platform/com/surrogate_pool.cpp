#include "platform/com/surrogate_pool.h"

#include <thread>

namespace qx::com {
namespace {

// One per worker is what a busy service needs; more would only sit idle.
std::size_t IdleLimit() { return std::max(2u, std::thread::hardware_concurrency()) * 2; }

}  // namespace

SurrogatePool& SurrogatePool::Shared() {
  static auto* pool = new SurrogatePool;  // never destroyed: workers may still return processes at exit
  return *pool;
}

std::unique_ptr<SurrogateProcess> SurrogatePool::Acquire(const SurrogateSpec& spec) {
  {
    std::lock_guard lock(mutex_);
    const auto found = idle_.find(spec.Key());
    if (found != idle_.end()) {
      std::unique_ptr<SurrogateProcess> process = std::move(found->second);
      idle_.erase(found);
      return process;
    }
  }
  return SurrogateProcess::Start(spec);
}

void SurrogatePool::Return(std::unique_ptr<SurrogateProcess> process) {
  if (process->failed()) return;
  if (++process->instances_served >= kRecycleAfterInstances) return;
  // Reading /proc costs more than a small call: every few instances will do.
  if (process->instances_served % 8 == 0 && process->ResidentBytes() > kRecycleAboveResidentBytes) return;
  std::unique_ptr<SurrogateProcess> surplus;  // ended outside the lock
  std::lock_guard lock(mutex_);
  const std::string key = process->spec().Key();
  if (idle_.count(key) >= IdleLimit()) {
    surplus = std::move(process);
    return;
  }
  idle_.emplace(key, std::move(process));
}

std::size_t SurrogatePool::IdleCount() {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace qx::com
