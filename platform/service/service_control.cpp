#include "platform/service/service_control.h"

#include <unistd.h>

#include <thread>

#include "platform/service/control_client.h"
#include "platform/service/detached_launch.h"
#include "platform/service/instance_lock.h"
#include "platform/service/launch_environment.h"
#include "platform/service/pending_wait.h"
#include "platform/service/recovery.h"
#include "platform/service/scm_paths.h"
#include "platform/service/service_database.h"
#include "platform/service/service_messages.h"
#include "platform/service/status_file.h"
#include "platform/service/systemd_control.h"
#include "platform/service/systemd_unit.h"

namespace qx::svc {
namespace {

// Windows' manager reports a service as starting before its process runs;
// so do we, by taking its lock and handing it down to the process.
constexpr ServiceStatus kLaunching{kStartPending, 0, 30000, 0, 0};

bool IsRunning(std::string_view name) { return IsLockHeld(LockFilePath(name)); }

void CheckExecutable(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ::access(path.c_str(), X_OK) != 0) {
    throw ServiceError("The service's program file " + path + " is not an executable file.");
  }
}

std::optional<InstanceLock> LockForStart(std::string_view name) {
  try {
    EnsureScmDirectory();
    return InstanceLock::TryAcquire(LockFilePath(name));
  } catch (const std::runtime_error& error) {
    throw ServiceError(std::string(error.what()) + ".");
  }
}

}  // namespace

std::string StateName(ServiceState state) {
  switch (state) {
    case kStopped: return "SERVICE_STOPPED";
    case kStartPending: return "SERVICE_START_PENDING";
    case kStopPending: return "SERVICE_STOP_PENDING";
    case kRunning: return "SERVICE_RUNNING";
    case kContinuePending: return "SERVICE_CONTINUE_PENDING";
    case kPausePending: return "SERVICE_PAUSE_PENDING";
    case kPaused: return "SERVICE_PAUSED";
  }
  return "SERVICE_STATE_" + std::to_string(static_cast<std::uint32_t>(state));
}

bool ServiceExists(std::string_view name) { return ReadServiceEntry(name).has_value(); }

namespace {

// The lock decides whether the process lives; the file says how far it is.
ServiceStatus StandInStatus(std::string_view name) {
  if (!IsRunning(name)) return {};
  // The lock is taken just before the first status is written.
  ServiceStatus status = ReadStatusFile(StatusFilePath(name)).value_or(ServiceStatus{kStartPending, 0, 0, 0, 0});
  // The last words of a service that has not yet let go of its lock: a
  // start now would be refused, so it is not stopped yet.
  if (status.state == kStopped) status.state = kStopPending;
  return status;
}

}  // namespace

ServiceStatus QueryServiceStatus(std::string_view name) {
  RequireServiceEntry(name);
  if (SystemdRuns()) {
    if (const std::optional<UnitState> unit = QueryUnit(name)) return StatusFromSystemd(*unit, StandInStatus(name));
  }
  return StandInStatus(name);
}

void StartService(std::string_view name) {
  const ServiceEntry entry = RequireServiceEntry(name);
  if (SystemdRuns()) return Systemctl({"start", UnitName(name)});
  CheckExecutable(entry.image_path);
  const std::optional<InstanceLock> lock = LockForStart(name);
  if (!lock) throw ServiceError(msg::kAlreadyRunning);
  try {
    WriteStatusFile(StatusFilePath(name), kLaunching);
    ClearRecoveryRecord(name);  // restarts are counted from an operator's start
    LaunchDetached(entry.image_path,
                   {std::string(kServiceNameVariable) + "=" + std::string(name),
                    std::string(kLockFdVariable) + "=" + std::to_string(lock->fd())},
                   lock->fd());
  } catch (const std::runtime_error& error) {
    throw ServiceError(std::string(error.what()) + ".");
  }
}

void ControlService(std::string_view name, Control control) {
  RequireServiceEntry(name);
  const bool ends_it = control == Control::Stop || control == Control::Shutdown;
  // Only root may ask systemd; the service's own user (its restart batch)
  // asks the service itself, which then leaves it to systemd to restart it.
  if (ends_it && SystemdRuns() && ::geteuid() == 0) return Systemctl({"stop", UnitName(name)});
  if (!IsRunning(name)) throw ServiceError(msg::kNotActive);
  SendControl(name, control);
}

ServiceState WaitWhilePending(std::string_view name) {
  return WaitWhilePending([name] { return QueryServiceStatus(name); },
                          [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

}  // namespace qx::svc
