/*
 * Stands in for a folder's change source in tests: changes a test pushes go into the same
 * ChangeQueue and complete an armed read on the pushing thread, with no reader thread. Reads are
 * checked as a folder's handle checks them, and the gone and problem handlers are called outside
 * the lock.
 */
#include "platform/dirchanges/fake_change_source.h"

#include <cerrno>

namespace qx::dc {

void FakeChangeSource::Associate(CompletionPort& port, std::uintptr_t key) {
  std::lock_guard lock(mutex_);
  port_ = &port;
  key_ = key;
}

void FakeChangeSource::SetProblemHandler(std::function<void(const std::string& message)> handler) {
  std::lock_guard lock(mutex_);
  problem_handler_ = std::move(handler);
}

void FakeChangeSource::ScanEvery(std::chrono::milliseconds interval) {
  std::lock_guard lock(mutex_);
  scan_interval_ = interval;
}

void FakeChangeSource::SetGoneHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  gone_handler_ = std::move(handler);
}

// The same checks as a folder's handle.
bool FakeChangeSource::ReadChanges(ChangeList& into, bool watch_subtree, std::uint32_t filter, void* overlapped,
                                   int& error) {
  std::lock_guard lock(mutex_);
  // The first successful read fixes these settings; there is no reader to start.
  const std::pair<bool, std::uint32_t> wanted{watch_subtree, filter};
  error = 0;
  if (armed_) error = EBUSY;
  else if (port_ == nullptr || filter == 0 || (settings_ && *settings_ != wanted)) error = EINVAL;
  if (error != 0) return false;
  settings_ = wanted;
  armed_ = Read{&into, overlapped};
  CompleteIfReady();
  return true;
}

// Nothing waits outside the queue, so a barrier has nothing to wait for.
std::uint64_t FakeChangeSource::Barrier() {
  std::lock_guard lock(mutex_);
  return queue_.LastQueued();
}

std::uint64_t FakeChangeSource::Completed() const {
  std::lock_guard lock(mutex_);
  return queue_.Completed();
}

void FakeChangeSource::Push(const std::vector<ChangeRecord>& changes) {
  ChangeBatch batch;
  for (const ChangeRecord& change : changes) batch.changes.push_back({change.action, change.path});
  // Marked settled so the queue holds nothing back for it.
  batch.settled = true;
  Apply(batch);
}

void FakeChangeSource::Lose() {
  ChangeBatch batch;
  // A lost batch with no changes makes the next completion report lost changes.
  batch.lost = true;
  batch.settled = true;
  Apply(batch);
}

void FakeChangeSource::Apply(const ChangeBatch& batch) {
  std::lock_guard lock(mutex_);
  queue_.Apply(batch);
  CompleteIfReady();
}

void FakeChangeSource::Gone() {
  std::function<void()> gone;
  {
    std::lock_guard lock(mutex_);
    // The exchange clears the handler, so a second Gone tells nobody.
    gone = std::exchange(gone_handler_, nullptr);
  }
  if (gone) gone();
}

void FakeChangeSource::Problem(const std::string& message) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = problem_handler_;
  }
  if (handler) handler(message);
}

bool FakeChangeSource::Armed() const {
  std::lock_guard lock(mutex_);
  return armed_.has_value();
}

std::chrono::milliseconds FakeChangeSource::ScanInterval() const {
  std::lock_guard lock(mutex_);
  return scan_interval_;
}

// The caller holds mutex_; as in a folder's handle, the post carries the record count from Fill.
void FakeChangeSource::CompleteIfReady() {
  if (!armed_ || !queue_.Ready()) return;
  const std::size_t count = queue_.Fill(*armed_->into);
  port_->Post({count, key_, armed_->overlapped});
  armed_.reset();
}

}  // namespace qx::dc
