// A bound on how many icon workers do their heavy part (load, decode,
// encode, write) at once. A burst of thousands of changed files starts
// thousands of workers; without the bound each would hold a decoded image
// at the same time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace qx {

class WorkerSlots {
 public:
  // The process's slots, as many as there are processors.
  static WorkerSlots& Shared();

  explicit WorkerSlots(std::size_t count) : count_(count == 0 ? 1 : count) {}

  void Acquire();
  void Release();
  // Changes the number of slots; workers holding one keep it.
  void SetCount(std::size_t count);
  std::size_t InUse() const;

  // Holds one slot for its lifetime.
  class Slot {
   public:
    explicit Slot(WorkerSlots& slots) : slots_(slots) { slots_.Acquire(); }
    ~Slot() { slots_.Release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    WorkerSlots& slots_;
  };

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t count_;
  std::size_t in_use_ = 0;
};

}  // namespace qx
