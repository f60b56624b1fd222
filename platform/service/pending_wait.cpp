/*
 * Polls a service's status until it leaves every pending state. A change in state, check point or
 * pid counts as progress and restarts the count. The wait gives up once no progress has been seen
 * for longer than the wait hint of the latest status.
 */
#include "platform/service/pending_wait.h"

#include <algorithm>

namespace qx::svc {
namespace {

constexpr std::chrono::milliseconds kFirstPoll(100);

}  // namespace

bool IsPending(ServiceState state) {
  return state == kStartPending || state == kStopPending || state == kContinuePending || state == kPausePending;
}

std::chrono::milliseconds PollInterval(std::uint32_t wait_hint_ms) {
  // A tenth of the hint, held to 1..10 s: a hint of 30000 gives 3000 ms, and a hint of 5000 gives
  // 1000 ms, since 500 is raised to the floor.
  return std::clamp(std::chrono::milliseconds(wait_hint_ms / 10), std::chrono::milliseconds(1000),
                    std::chrono::milliseconds(10000));
}

ServiceState WaitWhilePending(const std::function<ServiceStatus()>& query,
                              const std::function<void(std::chrono::milliseconds)>& sleep) {
  ServiceStatus status = query();
  ServiceStatus progress = status;  // the last status that showed progress
  std::chrono::milliseconds since_progress(0);
  // Only the first sleep is this short; each later one comes from the hint of the status read just
  // before it.
  std::chrono::milliseconds next = kFirstPoll;
  while (IsPending(status.state)) {
    sleep(next);
    since_progress += next;
    next = PollInterval(status.wait_hint_ms);
    status = query();
    if (status.state != progress.state || status.check_point != progress.check_point || status.pid != progress.pid) {
      progress = status;
      since_progress = std::chrono::milliseconds(0);
    } else if (since_progress > std::chrono::milliseconds(status.wait_hint_ms)) {
      break;
    }
  }
  return status.state;
}

}  // namespace qx::svc
