// Timers: the Timer object and the loop's schedule of them.
#include <algorithm>
#include <mutex>

#include "platform/mainloop/loop.h"
#include "platform/mainloop/mainloop.h"

namespace qx::ml {
namespace detail {
namespace {

// An interval of 0 never fires, as with the timers the system was written for.
bool Armed(const TimerSlot& timer) { return timer.enabled && timer.interval_ms > 0; }

}  // namespace

void Loop::AddTimer(std::shared_ptr<TimerSlot> timer) {
  std::lock_guard lock(mutex_);
  timers_.push_back(std::move(timer));
}

// Once removed, the loop cannot pick the timer again; a handler call already
// under way keeps its slot alive through its own reference.
void Loop::RemoveTimer(const TimerSlot& timer) {
  std::lock_guard lock(mutex_);
  std::erase_if(timers_, [&](const auto& t) { return t.get() == &timer; });
}

void Loop::SetTimerEnabled(TimerSlot& timer, bool enabled) {
  std::lock_guard lock(mutex_);
  timer.enabled = enabled;
  if (enabled) Restart(timer);
}

void Loop::SetTimerInterval(TimerSlot& timer, unsigned interval_ms) {
  std::lock_guard lock(mutex_);
  timer.interval_ms = interval_ms;
  if (timer.enabled) Restart(timer);
}

bool Loop::TimerEnabled(const TimerSlot& timer) const {
  std::lock_guard lock(mutex_);
  return timer.enabled;
}

unsigned Loop::TimerInterval(const TimerSlot& timer) const {
  std::lock_guard lock(mutex_);
  return timer.interval_ms;
}

// The loop may be asleep until an older, later deadline: wake it to look again.
void Loop::Restart(TimerSlot& timer) {
  timer.deadline = Clock::now() + std::chrono::milliseconds(timer.interval_ms);
  work_arrived_.notify_all();
}

std::shared_ptr<TimerSlot> Loop::TakeDueTimer(Clock::time_point now) {
  std::shared_ptr<TimerSlot> due;
  for (const auto& timer : timers_) {
    if (Armed(*timer) && timer->deadline <= now && (!due || timer->deadline < due->deadline)) due = timer;
  }
  // The next interval counts from now: a late timer fires once, not in a burst.
  if (due) due->deadline = now + std::chrono::milliseconds(due->interval_ms);
  return due;
}

std::optional<Clock::time_point> Loop::NextDeadline() const {
  std::optional<Clock::time_point> next;
  for (const auto& timer : timers_) {
    if (Armed(*timer) && (!next || timer->deadline < *next)) next = timer->deadline;
  }
  return next;
}

}  // namespace detail

struct Timer::State : detail::TimerSlot {
  using TimerSlot::TimerSlot;
};

Timer::Timer(std::function<void()> on_timer, unsigned interval_ms)
    : state_(std::make_shared<State>(std::move(on_timer), interval_ms)) {
  detail::Loop::Instance().AddTimer(state_);
}

Timer::~Timer() { detail::Loop::Instance().RemoveTimer(*state_); }

void Timer::SetEnabled(bool enabled) { detail::Loop::Instance().SetTimerEnabled(*state_, enabled); }
bool Timer::Enabled() const { return detail::Loop::Instance().TimerEnabled(*state_); }
void Timer::SetInterval(unsigned interval_ms) { detail::Loop::Instance().SetTimerInterval(*state_, interval_ms); }
unsigned Timer::Interval() const { return detail::Loop::Instance().TimerInterval(*state_); }

}  // namespace qx::ml
