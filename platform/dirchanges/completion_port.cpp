/*
 * A mutex-guarded FIFO of packets: Post appends and wakes one waiter, Get blocks until a packet is
 * there, and TryGet returns at once.
 */
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/dirchanges/dirchanges.h"

namespace qx::dc {

struct CompletionPort::Impl {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<Packet> packets;
};

CompletionPort::CompletionPort() : impl_(std::make_unique<Impl>()) {}
CompletionPort::~CompletionPort() = default;

void CompletionPort::Post(const Packet& packet) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->packets.push_back(packet);
  }
  // Notifying after the lock is released lets the woken Get take the mutex without waiting on
  // Post.
  impl_->posted.notify_one();
}

CompletionPort::Packet CompletionPort::Get() {
  std::unique_lock lock(impl_->mutex);
  // The predicate also covers spurious wakeups and packets taken by another getter first.
  impl_->posted.wait(lock, [this] { return !impl_->packets.empty(); });
  const Packet packet = impl_->packets.front();
  impl_->packets.pop_front();
  return packet;
}

bool CompletionPort::TryGet(Packet& packet) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->packets.empty()) return false;
  packet = impl_->packets.front();
  impl_->packets.pop_front();
  return true;
}

}  // namespace qx::dc
