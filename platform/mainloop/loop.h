// The one message loop of the process: a queue of work served in arrival
// order, the timers, and the waits of the main thread and of senders. The
// public functions of mainloop.h are thin calls into it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qx::ml::detail {

using Clock = std::chrono::steady_clock;

// What the loop keeps of a Timer; guarded by the loop's mutex except
// on_timer, which never changes.
struct TimerSlot {
  explicit TimerSlot(std::function<void()> handler, unsigned interval)
      : on_timer(std::move(handler)), interval_ms(interval) {}
  const std::function<void()> on_timer;
  unsigned interval_ms;
  bool enabled = false;
  Clock::time_point deadline{};
};

class Loop {
 public:
  static Loop& Instance();

  void Run();
  void Quit();
  bool IsMainThread() const;

  void Post(std::function<void()> fn);
  void Send(const std::function<void()>& fn);
  void WaitServingSends(const std::function<bool()>& done);
  void Wake();

  void SetErrorHandler(std::function<void(const std::string&)> handler);
  // Runs work of the loop's own: an escaping error goes to the handler.
  void RunReportingErrors(const std::function<void()>& fn);

  void AddTimer(std::shared_ptr<TimerSlot> timer);
  void RemoveTimer(const TimerSlot& timer);
  void SetTimerEnabled(TimerSlot& timer, bool enabled);
  void SetTimerInterval(TimerSlot& timer, unsigned interval_ms);
  bool TimerEnabled(const TimerSlot& timer) const;
  unsigned TimerInterval(const TimerSlot& timer) const;

 private:
  // A sender waits on its own record until the main thread has run the work.
  struct SentWork {
    const std::function<void()>& fn;
    std::exception_ptr error;
    bool done = false;
  };
  struct Item {
    std::function<void()> posted;
    SentWork* sent = nullptr;
  };

  void ServeUntilQuit(std::unique_lock<std::mutex>& lock);
  SentWork* TakeSent();
  void RunSent(SentWork& sent);
  std::shared_ptr<TimerSlot> TakeDueTimer(Clock::time_point now);
  std::optional<Clock::time_point> NextDeadline() const;
  void Restart(TimerSlot& timer);

  mutable std::mutex mutex_;
  std::condition_variable work_arrived_;  // the main thread and WaitServingSends
  std::condition_variable work_done_;     // senders
  std::deque<Item> queue_;
  std::vector<std::shared_ptr<TimerSlot>> timers_;
  std::uint64_t wakes_ = 0;
  bool running_ = false;
  bool quit_ = false;

  std::mutex handler_mutex_;
  std::function<void(const std::string&)> error_handler_;
};

}  // namespace qx::ml::detail
