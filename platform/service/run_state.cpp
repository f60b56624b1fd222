/*
 * Keeps one ServiceStatus under a mutex and publishes it, still under the lock, on every change. A
 * flag and condition variable tell the service thread when to end. The constructor publishes
 * START_PENDING, and Started moves to RUNNING or STOP_PENDING. Apply and RequestStop lead toward
 * STOP_PENDING, and Stopped publishes STOPPED last.
 */
#include "platform/service/run_state.h"

#include "platform/service/pending_wait.h"
#include "platform/service/service_messages.h"

namespace qx::svc {
namespace {

// Bits of controls_accepted; all three together make 7.
constexpr std::uint32_t kAcceptStop = 1, kAcceptPauseContinue = 2, kAcceptShutdown = 4;

// As on Windows: no controls while starting or stopping.
std::uint32_t ControlsAccepted(ServiceState state) {
  if (state == kStartPending || state == kStopPending || state == kStopped) return 0;
  return kAcceptStop | kAcceptPauseContinue | kAcceptShutdown;
}

}  // namespace

RunState::RunState(std::uint32_t wait_hint_ms, std::int64_t pid, Publish publish)
    : wait_hint_ms_(wait_hint_ms), publish_(std::move(publish)) {
  status_.pid = pid;
  std::lock_guard lock(mutex_);
  SetLocked(kStartPending);
}

void RunState::SetLocked(ServiceState state) {
  const bool pending = IsPending(state);
  // Each pending publication advances the check point so waiting clients see progress; a settled
  // state resets it and the hint to 0. Starting from 0, the constructor's START_PENDING carries
  // check point 1.
  status_.check_point = pending ? status_.check_point + 1 : 0;
  status_.wait_hint_ms = pending ? wait_hint_ms_ : 0;
  status_.state = state;
  status_.controls_accepted = ControlsAccepted(state);
  publish_(status_);
}

void RunState::StopLocked() {
  // A repeated stop does not republish STOP_PENDING, but it still wakes the waiters.
  if (status_.state != kStopPending) SetLocked(kStopPending);
  stop_requested_ = true;
  stop_requested_changed_.notify_all();
}

bool RunState::Started(bool started) {
  std::lock_guard lock(mutex_);
  // A stop that RequestStop only recorded during START_PENDING is carried out here.
  if (!started || stop_requested_) {
    StopLocked();
    return false;
  }
  SetLocked(kRunning);
  return true;
}

std::optional<std::string> RunState::Apply(Control control) {
  std::lock_guard lock(mutex_);
  const ServiceState state = status_.state;
  // Refuses every control while starting, stopping or stopped.
  if (ControlsAccepted(state) == 0) return msg::kCannotAcceptControl;
  switch (control) {
    case Control::Stop:
    case Control::Shutdown:
      StopLocked();
      break;
    case Control::Pause:
      // Pause from RUNNING passes through PAUSE_PENDING; from PAUSED it only republishes PAUSED.
      // Continue mirrors this.
      if (state == kRunning) SetLocked(kPausePending);
      SetLocked(kPaused);
      break;
    case Control::Continue:
      if (state == kPaused) SetLocked(kContinuePending);
      SetLocked(kRunning);
      break;
  }
  return std::nullopt;
}

void RunState::RequestStop() {
  std::lock_guard lock(mutex_);
  if (status_.state == kStartPending) {
    stop_requested_ = true;  // acted on by Started
  } else if (status_.state != kStopped) {
    StopLocked();
  }
}

void RunState::WaitForStop() {
  std::unique_lock lock(mutex_);
  stop_requested_changed_.wait(lock, [this] { return stop_requested_; });
}

void RunState::Stopped() {
  std::lock_guard lock(mutex_);
  stop_requested_ = true;
  // A pid of 0 tells clients that the process is gone.
  status_.pid = 0;
  SetLocked(kStopped);
  stop_requested_changed_.notify_all();
}

}  // namespace qx::svc
