// The client side of the service control manager: what `qxnet` and the
// settings window use to start, stop and query a service.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qx::svc {

enum ServiceState : std::uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kContinuePending = 5,
  kPausePending = 6,
  kPaused = 7,
};

// "SERVICE_STOPPED", "SERVICE_RUNNING", ...
std::string StateName(ServiceState state);

struct ServiceStatus {
  ServiceState state = kStopped;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint_ms = 0;
  std::uint32_t controls_accepted = 0;  // bit 1 stop, 2 pause/continue, 4 shutdown
  std::int64_t pid = 0;                 // 0 when not running
};

// A missing service, missing rights or a failed request; the message is a
// plain sentence for the operator.
class ServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool ServiceExists(std::string_view name);
ServiceStatus QueryServiceStatus(std::string_view name);
// Start the service and return at once (start pending), as the manager does.
void StartService(std::string_view name);
// Send a control: stop, pause, continue (and shutdown).
enum class Control { Stop, Pause, Continue, Shutdown };
void ControlService(std::string_view name, Control control);

// Waits, polling by the reported wait hint, while the state is pending;
// returns the first state that is not pending (or the last one seen when
// the service stops making progress).
ServiceState WaitWhilePending(std::string_view name);

}  // namespace qx::svc
