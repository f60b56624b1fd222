// The state of a running service as its clients see it, and its changes:
// controls from the dispatcher thread, the end of the start from the
// service thread, the end from the main thread. Every change is published
// at once, in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/service/service_control.h"

namespace qx::svc {

class RunState {
 public:
  using Publish = std::function<void(const ServiceStatus&)>;

  // Publishes START_PENDING.
  RunState(std::uint32_t wait_hint_ms, std::int64_t pid, Publish publish);

  // After the start handler: RUNNING, unless the start failed or a stop was
  // asked for meanwhile, then STOP_PENDING. Returns whether it runs.
  bool Started(bool started);
  // A control from a client; the reason when it is refused.
  std::optional<std::string> Apply(Control control);
  // A stop signal: stops now, or once the start handler has returned.
  void RequestStop();
  // The service thread's wait for the end.
  void WaitForStop();
  // The final publication, STOPPED.
  void Stopped();

 private:
  void SetLocked(ServiceState state);
  void StopLocked();

  std::mutex mutex_;
  std::condition_variable stop_requested_changed_;
  bool stop_requested_ = false;
  ServiceStatus status_;
  const std::uint32_t wait_hint_ms_;
  const Publish publish_;
};

}  // namespace qx::svc
