// Starting, stopping and querying the service from the settings window. The
// waits run on the caller's thread, as the window shows a busy notice while
// they last.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/service/service_control.h"

namespace qx::admin {

inline constexpr std::string_view kServiceName = "VestrandThumbwell";

// The service's current state number (1 stopped ... 7 paused), 0 when it
// cannot be determined (not installed, no rights, unusable store).
std::uint32_t GetServiceState(std::string_view service);

// True when the service was last seen running.
bool StartServiceAndWait(std::string_view service);
// True when the service was last seen stopped; a service that was not
// running counts as stopped.
bool StopServiceAndWait(std::string_view service);

using StatusQuery = std::function<std::optional<svc::ServiceStatus>()>;
using Sleep = std::function<void(std::chrono::milliseconds)>;

// Sleeps the full wait hint between queries until the state is the goal;
// ends early when a query fails, the check point goes back or the state is
// no longer pending. Returns the last status seen.
svc::ServiceStatus WaitForState(svc::ServiceStatus status, svc::ServiceState goal, const StatusQuery& query,
                                const Sleep& sleep);

}  // namespace qx::admin
