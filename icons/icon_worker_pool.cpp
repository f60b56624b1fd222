/*
 * Lazily starts a fixed set of threads that each pull jobs off one shared queue under one mutex.
 * at_work_ records the owner of every running job, so Forget and Running see jobs that have left
 * the queue but not yet ended.
 */
#include "icons/icon_worker_pool.h"

#include <algorithm>
#include <stdexcept>

#include "icons/icon_worker.h"
#include "platform/mainloop/mainloop.h"

namespace qx {

IconWorkerPool& IconWorkerPool::Shared() {
  static IconWorkerPool* const pool = new IconWorkerPool(std::thread::hardware_concurrency());
  return *pool;
}

// hardware_concurrency may report 0, so the pool still gets at least one worker.
IconWorkerPool::IconWorkerPool(std::size_t workers) : worker_count_(workers == 0 ? 1 : workers) {}

IconWorkerPool::~IconWorkerPool() {
  Close();
  for (std::thread& worker : workers_) worker.join();
}

bool IconWorkerPool::Submit(IconJob job) {
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return false;
    // Threads start under the lock with the first accepted job, so a pool that never gets a job
    // starts none.
    if (workers_.empty()) StartWorkers();
    queue_.push_back(std::move(job));
  }
  // Notified after the lock is released, so the woken worker can take the mutex at once.
  job_arrived_.notify_one();
  return true;
}

void IconWorkerPool::StartWorkers() {
  workers_.reserve(worker_count_);
  for (std::size_t i = 0; i < worker_count_; ++i) workers_.emplace_back(&IconWorkerPool::Work, this);
}

void IconWorkerPool::Close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  job_arrived_.notify_all();
}

void IconWorkerPool::Forget(const IconJobOwner* owner) {
  std::unique_lock lock(mutex_);
  std::erase_if(queue_, [owner](const IconJob& job) { return job.owner == owner; });
  // Each finished job erases one entry and notifies job_ended_, so this returns once no job of
  // this owner is at work, its owner call included.
  job_ended_.wait(lock, [&] { return std::find(at_work_.begin(), at_work_.end(), owner) == at_work_.end(); });
}

std::size_t IconWorkerPool::Queued() const {
  const std::lock_guard lock(mutex_);
  return queue_.size();
}

std::size_t IconWorkerPool::Running() const {
  const std::lock_guard lock(mutex_);
  return at_work_.size();
}

void IconWorkerPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    job_arrived_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    if (closed_) return;
    IconJob job = std::move(queue_.front());
    queue_.pop_front();
    const IconJobOwner* owner = job.owner;
    // Recorded before the lock drops, so Running and Forget count the job from the moment it
    // leaves the queue.
    at_work_.push_back(owner);
    lock.unlock();
    try {
      IconWorker(std::move(job)).Execute();
    } catch (const std::exception& e) {
      // The loop's error handler logs what escaped a job.
      ml::PostToMainThread([message = std::string(e.what())] { throw std::runtime_error(message); });
    }
    lock.lock();
    at_work_.erase(std::find(at_work_.begin(), at_work_.end(), owner));
    job_ended_.notify_all();
    // The service may be waiting for the last job at work.
    ml::WakeMainThread();
  }
}

}  // namespace qx
