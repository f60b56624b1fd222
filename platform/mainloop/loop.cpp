#include "platform/mainloop/loop.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <stdexcept>

#include "platform/mainloop/mainloop.h"

namespace qx::ml {
namespace detail {
namespace {

// The main thread is marked by a number rather than its thread id: ids of
// ended threads are reused, and a new thread must never pass for the main
// thread of a loop that ran before.
std::atomic<std::uint64_t> main_thread_mark{0};
std::atomic<std::uint64_t> last_mark{0};
thread_local std::uint64_t this_thread_mark = 0;

void WriteToStderr(const std::string& message) { std::cerr << message << '\n'; }

}  // namespace

// Never destroyed: threads that are not waited for at program end may still
// be blocked in a send.
Loop& Loop::Instance() {
  static Loop* const loop = new Loop;
  return *loop;
}

void Loop::Run() {
  std::unique_lock lock(mutex_);
  if (running_) throw std::logic_error("The message loop is already running");
  running_ = true;
  if (this_thread_mark == 0) this_thread_mark = ++last_mark;
  main_thread_mark = this_thread_mark;
  // The loop ends normally through Quit; an error that is not a
  // std::exception leaves it too, and the loop must be startable again.
  struct EndOfRun {
    std::unique_lock<std::mutex>& lock;
    bool& running;
    bool& quit;
    ~EndOfRun() {
      if (!lock.owns_lock()) lock.lock();
      running = false;
      quit = false;
    }
  } end_of_run{lock, running_, quit_};
  ServeUntilQuit(lock);
}

// Due timers go first so that a busy queue cannot starve them; a timer is
// rescheduled before its handler runs, so it cannot starve the queue either.
void Loop::ServeUntilQuit(std::unique_lock<std::mutex>& lock) {
  while (!quit_) {
    if (auto timer = TakeDueTimer(Clock::now())) {
      lock.unlock();
      RunReportingErrors(timer->on_timer);
      lock.lock();
    } else if (!queue_.empty()) {
      Item item = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      if (item.sent) RunSent(*item.sent);
      else RunReportingErrors(item.posted);
      lock.lock();
    } else if (auto deadline = NextDeadline()) {
      work_arrived_.wait_until(lock, *deadline);
    } else {
      work_arrived_.wait(lock);
    }
  }
}

void Loop::Quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  work_arrived_.notify_all();
}

bool Loop::IsMainThread() const { return this_thread_mark != 0 && this_thread_mark == main_thread_mark; }

void Loop::Post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(Item{std::move(fn), nullptr});
  work_arrived_.notify_all();
}

void Loop::Send(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  SentWork sent{fn, nullptr, false};
  std::unique_lock lock(mutex_);
  queue_.push_back(Item{nullptr, &sent});
  work_arrived_.notify_all();
  work_done_.wait(lock, [&] { return sent.done; });
  lock.unlock();
  if (sent.error) std::rethrow_exception(sent.error);
}

// Off the main thread there is nothing this thread may serve: it only waits.
void Loop::WaitServingSends(const std::function<bool()>& done) {
  const bool serving = IsMainThread();
  for (;;) {
    std::uint64_t wakes_seen = 0;
    {
      std::lock_guard lock(mutex_);
      wakes_seen = wakes_;
    }
    if (done()) return;
    std::unique_lock lock(mutex_);
    SentWork* sent = nullptr;
    work_arrived_.wait(lock, [&] {
      if (serving) sent = TakeSent();
      return sent != nullptr || wakes_ != wakes_seen;
    });
    lock.unlock();
    if (sent) RunSent(*sent);
  }
}

void Loop::Wake() {
  std::lock_guard lock(mutex_);
  ++wakes_;
  work_arrived_.notify_all();
}

Loop::SentWork* Loop::TakeSent() {
  const auto it = std::find_if(queue_.begin(), queue_.end(), [](const Item& item) { return item.sent != nullptr; });
  if (it == queue_.end()) return nullptr;
  SentWork* sent = it->sent;
  queue_.erase(it);
  return sent;
}

// Whatever the work throws belongs to the sender, which rethrows it; this
// thread keeps no reference to it once the sender may go on.
void Loop::RunSent(SentWork& sent) {
  std::exception_ptr error;
  try {
    sent.fn();
  } catch (...) {
    error = std::current_exception();
  }
  std::lock_guard lock(mutex_);
  sent.error = std::move(error);
  sent.done = true;
  work_done_.notify_all();
}

void Loop::SetErrorHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(handler_mutex_);
  error_handler_ = std::move(handler);
}

void Loop::RunReportingErrors(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(handler_mutex_);
      handler = error_handler_;
    }
    if (handler) handler(e.what());
    else WriteToStderr(e.what());
  }
}

}  // namespace detail

void RunMessageLoop() { detail::Loop::Instance().Run(); }
void QuitMessageLoop() { detail::Loop::Instance().Quit(); }
bool IsMainThread() { return detail::Loop::Instance().IsMainThread(); }

void SetUnhandledErrorHandler(std::function<void(const std::string& message)> handler) {
  detail::Loop::Instance().SetErrorHandler(std::move(handler));
}

void PostToMainThread(std::function<void()> fn) { detail::Loop::Instance().Post(std::move(fn)); }
void SendToMainThread(const std::function<void()>& fn) { detail::Loop::Instance().Send(fn); }
void WaitServingSends(const std::function<bool()>& done) { detail::Loop::Instance().WaitServingSends(done); }
void WakeMainThread() { detail::Loop::Instance().Wake(); }

}  // namespace qx::ml
