// The icon workers: a fixed number of threads taking icon jobs from a
// queue. A burst of thousands of changed files costs thousands of queue
// entries, not threads: only as many files as there are workers are open,
// decoded and written at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "icons/icon_job.h"

namespace qx {

class IconWorkerPool {
 public:
  // The process's pool, as many workers as there are processors. Never
  // destroyed: its workers may still be at work while the process ends.
  static IconWorkerPool& Shared();

  // The workers start with the first job.
  explicit IconWorkerPool(std::size_t workers);
  // Closes the pool and waits for the workers.
  ~IconWorkerPool();
  IconWorkerPool(const IconWorkerPool&) = delete;
  IconWorkerPool& operator=(const IconWorkerPool&) = delete;

  // Queues the job; false once the pool is closed (nothing runs it).
  bool Submit(IconJob job);
  // Jobs at work finish; queued ones are dropped, and none is taken after.
  void Close();
  // Drops the owner's queued jobs and waits until none of its jobs is at
  // work: after it, no job calls the owner.
  void Forget(const IconJobOwner* owner);

  std::size_t Queued() const;
  // Jobs at work now.
  std::size_t Running() const;

 private:
  void Work();
  void StartWorkers();

  const std::size_t worker_count_;
  mutable std::mutex mutex_;
  std::condition_variable job_arrived_;
  std::condition_variable job_ended_;
  std::deque<IconJob> queue_;
  // The owner of each job at work.
  std::vector<const IconJobOwner*> at_work_;
  std::vector<std::thread> workers_;
  bool closed_ = false;
};

}  // namespace qx
