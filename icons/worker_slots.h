// A bound on how many icon workers do their work (load, decode, encode,
// write, log) at once. A burst of thousands of changed files starts
// thousands of workers; without the bound each would hold a decoded image
// and a connection to the stores at the same time. The slots also know how
// many workers are running, so that the service can let them finish before
// it ends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace qx {

class WorkerSlots {
 public:
  // The process's slots, as many as there are processors. Never destroyed:
  // workers may still be waiting for one while the process ends.
  static WorkerSlots& Shared();

  explicit WorkerSlots(std::size_t count) : count_(count == 0 ? 1 : count) {}

  // Waits for a slot; false once the slots are closed.
  bool Acquire();
  void Release();
  // No slot is handed out any more; a worker waiting for one gets none.
  void Close();
  std::size_t InUse() const;
  // Workers between the start and the end of their run.
  std::size_t Running() const;

  // Holds one slot, if one was had, for its lifetime.
  class Slot {
   public:
    explicit Slot(WorkerSlots& slots) : slots_(slots), held_(slots.Acquire()) {}
    ~Slot() {
      if (held_) slots_.Release();
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    explicit operator bool() const { return held_; }

   private:
    WorkerSlots& slots_;
    bool held_;
  };

  // Counts one worker's run, start to end.
  class Run {
   public:
    explicit Run(WorkerSlots& slots);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

   private:
    WorkerSlots& slots_;
  };

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t count_;
  std::size_t in_use_ = 0;
  std::size_t running_ = 0;
  bool closed_ = false;
};

}  // namespace qx
