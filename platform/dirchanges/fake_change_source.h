// For tests: a change source in memory. What a test pushes is numbered,
// queued and delivered as a folder's handle does (the same queue), on the
// pushing thread and without a reader thread, so a watcher can be stepped.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dirchanges/change_queue.h"
#include "platform/dirchanges/dirchanges.h"

namespace qx::dc {

class FakeChangeSource final : public ChangeSource {
 public:
  // limit: the most records that may wait, as QX_CHANGE_QUEUE_LIMIT.
  explicit FakeChangeSource(std::size_t limit = 1'000'000) : queue_(limit) {}

  void Associate(CompletionPort& port, std::uintptr_t key) override;
  void SetProblemHandler(std::function<void(const std::string& message)> handler) override;
  void ScanEvery(std::chrono::milliseconds interval) override;
  void SetGoneHandler(std::function<void()> handler) override;
  bool ReadChanges(ChangeList& into, bool watch_subtree, std::uint32_t filter, void* overlapped,
                   int& error) override;
  std::uint64_t Barrier() override;
  std::uint64_t Completed() const override;

  // Changes as the system reports them; an armed read completes with them.
  void Push(const std::vector<ChangeRecord>& changes);
  // The system's queue overflowed: what waits is dropped and the next read
  // completes lost.
  void Lose();
  // The watched folder went away: the gone handler is told, once.
  void Gone();
  // Part of the tree cannot be watched.
  void Problem(const std::string& message);

  bool Armed() const;
  std::chrono::milliseconds ScanInterval() const;

 private:
  struct Read {
    ChangeList* into;
    void* overlapped;
  };
  void Apply(const ChangeBatch& batch);
  void CompleteIfReady();

  mutable std::mutex mutex_;
  ChangeQueue queue_;
  CompletionPort* port_ = nullptr;
  std::uintptr_t key_ = 0;
  std::function<void(const std::string&)> problem_handler_;
  std::function<void()> gone_handler_;
  std::chrono::milliseconds scan_interval_{0};
  std::optional<std::pair<bool, std::uint32_t>> settings_;
  std::optional<Read> armed_;
};

}  // namespace qx::dc
