/*
 * Guards one turn with busy_ under mutex_. Enter sleeps on free_ until busy_ clears or closed_ is
 * set, TryEnter checks once, and Leave clears busy_, then wakes the waiting threads and the main
 * thread.
 */
#include "service/watcher_gate.h"

#include "platform/mainloop/mainloop.h"

namespace qx {

bool WatcherGate::Enter() {
  std::unique_lock lock(mutex_);
  free_.wait(lock, [this] { return !busy_ || closed_; });
  if (closed_) return false;
  busy_ = true;
  return true;
}

bool WatcherGate::TryEnter() {
  const std::lock_guard lock(mutex_);
  if (busy_ || closed_) return false;
  busy_ = true;
  return true;
}

void WatcherGate::Leave() {
  {
    const std::lock_guard lock(mutex_);
    busy_ = false;
  }
  free_.notify_all();
  ml::WakeMainThread();  // Close may be waiting there
}

void WatcherGate::Close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  free_.notify_all();
  ml::WaitServingSends([this] {
    const std::lock_guard lock(mutex_);
    if (busy_) return false;
    // Close takes the turn itself, so no holder remains once it returns.
    busy_ = true;
    return true;
  });
}

}  // namespace qx
