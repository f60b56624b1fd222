#include "icons/worker_slots.h"

#include <thread>

namespace qx {

WorkerSlots& WorkerSlots::Shared() {
  static WorkerSlots slots(std::thread::hardware_concurrency());
  return slots;
}

void WorkerSlots::Acquire() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [this] { return in_use_ < count_; });
  ++in_use_;
}

void WorkerSlots::Release() {
  {
    const std::lock_guard lock(mutex_);
    --in_use_;
  }
  freed_.notify_one();
}

void WorkerSlots::SetCount(std::size_t count) {
  {
    const std::lock_guard lock(mutex_);
    count_ = count == 0 ? 1 : count;
  }
  freed_.notify_all();
}

std::size_t WorkerSlots::InUse() const {
  const std::lock_guard lock(mutex_);
  return in_use_;
}

}  // namespace qx
