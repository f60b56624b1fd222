// How a client waits for a service that reports a pending state: the
// Windows rule, polling by a tenth of the wait hint (1 to 10 s), giving up
// when the check point has not moved for longer than the wait hint.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/service/service_control.h"

namespace qx::svc {

bool IsPending(ServiceState state);

std::chrono::milliseconds PollInterval(std::uint32_t wait_hint_ms);

// The first query is repeated soon, since most starts and stops are quick;
// later ones by PollInterval. Time is counted in what sleep was asked for,
// so the rule can be checked without waiting.
ServiceState WaitWhilePending(const std::function<ServiceStatus()>& query,
                              const std::function<void(std::chrono::milliseconds)>& sleep);

}  // namespace qx::svc
