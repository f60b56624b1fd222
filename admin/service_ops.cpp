/*
 * Wraps the platform service calls for the settings window so that callers never see an exception.
 * Every status query goes through TryQuery, which turns service and store errors into an empty
 * result. Starting and stopping send the request, read a first status and hand it to WaitForState.
 * WaitForState polls through a query and a sleep that are passed in, so tests can drive it without
 * a service or real time. WaitOnThisThread binds these to real queries and real sleeps.
 */
#include "admin/service_ops.h"

#include <algorithm>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/service/pending_wait.h"

namespace qx::admin {
namespace {

// A service that reports no wait hint must not make us spin.
constexpr std::chrono::milliseconds kShortestSleep(100);

// Both error kinds give the same empty result, so a missing service, missing rights and an
// unusable store all look alike to callers.
std::optional<svc::ServiceStatus> TryQuery(std::string_view service) {
  try {
    return svc::QueryServiceStatus(service);
  } catch (const svc::ServiceError&) {
    return std::nullopt;
  } catch (const reg::StoreError&) {
    return std::nullopt;
  }
}

svc::ServiceStatus WaitOnThisThread(const svc::ServiceStatus& status, svc::ServiceState goal,
                                    std::string_view service) {
  return WaitForState(
      status, goal, [service] { return TryQuery(service); },
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

}  // namespace

std::uint32_t GetServiceState(std::string_view service) {
  const std::optional<svc::ServiceStatus> status = TryQuery(service);
  // 0 is not one of the state numbers, so it can stand for unknown. A known state is returned as
  // its enum's numeric value.
  return status ? static_cast<std::uint32_t>(status->state) : 0;
}

svc::ServiceStatus WaitForState(svc::ServiceStatus status, svc::ServiceState goal, const StatusQuery& query,
                                const Sleep& sleep) {
  while (status.state != goal) {
    // The check point is kept from before the query so that it can be compared with the next
    // status. Going from 2 to 1, for example, ends the wait.
    const std::uint32_t check_point = status.check_point;
    // A hint of 5000 ms sleeps 5000 ms. A hint of 0 sleeps kShortestSleep (100 ms).
    sleep(std::max(std::chrono::milliseconds(status.wait_hint_ms), kShortestSleep));
    const std::optional<svc::ServiceStatus> next = query();
    // A failed query returns the last status seen, which is still pending and not the goal.
    if (!next) break;
    status = *next;
    // A settled state that is not the goal, such as stopped while waiting for running, cannot
    // change by waiting.
    if (status.check_point < check_point || !svc::IsPending(status.state)) break;
  }
  return status;
}

bool StartServiceAndWait(std::string_view service) {
  try {
    svc::StartService(service);
  } catch (const svc::ServiceError&) {
    return false;  // already running, not installed, no rights: no status filled
  } catch (const reg::StoreError&) {
    return false;
  }
  // The result is true only when a status can be read and the wait ends in running.
  const std::optional<svc::ServiceStatus> first = TryQuery(service);
  return first && WaitOnThisThread(*first, svc::kRunning, service).state == svc::kRunning;
}

bool StopServiceAndWait(std::string_view service) {
  bool requested = true;
  try {
    svc::ControlService(service, svc::Control::Stop);
  } catch (const svc::ServiceError&) {
    requested = false;  // a service that is not active still reports its status
  } catch (const reg::StoreError&) {
    return false;
  }
  const std::optional<svc::ServiceStatus> first = TryQuery(service);
  if (!first) return false;
  // A refused stop request is not waited on. It counts as success only if the service already
  // reports stopped.
  if (!requested) return first->state == svc::kStopped;
  return WaitOnThisThread(*first, svc::kStopped, service).state == svc::kStopped;
}

}  // namespace qx::admin
