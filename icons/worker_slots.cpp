/*
 * Bounds concurrent workers with a counting gate and tracks how many are running, all under one
 * mutex. Acquire blocks on freed_ until in_use_ is below count_ or the slots are closed. Release
 * and Close then wake the waiters. Run changes running_ at construction and destruction, and wakes
 * the main loop after each exit.
 */
#include "icons/worker_slots.h"

#include <thread>

#include "platform/mainloop/mainloop.h"

namespace qx {

WorkerSlots& WorkerSlots::Shared() {
  static WorkerSlots* slots = new WorkerSlots(std::thread::hardware_concurrency());
  return *slots;
}

bool WorkerSlots::Acquire() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [this] { return in_use_ < count_ || closed_; });
  // Once closed, a waiter gets nothing even when a slot is free.
  if (closed_) return false;
  ++in_use_;
  return true;
}

void WorkerSlots::Release() {
  {
    const std::lock_guard lock(mutex_);
    --in_use_;
  }
  freed_.notify_one();
}

void WorkerSlots::Close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  freed_.notify_all();
}

std::size_t WorkerSlots::InUse() const {
  const std::lock_guard lock(mutex_);
  return in_use_;
}

std::size_t WorkerSlots::Running() const {
  const std::lock_guard lock(mutex_);
  return running_;
}

WorkerSlots::Run::Run(WorkerSlots& slots) : slots_(slots) {
  const std::lock_guard lock(slots_.mutex_);
  ++slots_.running_;
}

WorkerSlots::Run::~Run() {
  {
    const std::lock_guard lock(slots_.mutex_);
    --slots_.running_;
  }
  ml::WakeMainThread();  // the service may be waiting for the last one
}

}  // namespace qx
