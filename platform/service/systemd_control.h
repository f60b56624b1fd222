// Talking to systemd where it is the init system: the unit's installation,
// systemctl requests, and the service's readiness notifications.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service/service_control.h"

namespace qx::svc {

// Runs systemctl with args and waits; throws ServiceError when it fails.
void Systemctl(const std::vector<std::string>& args);

// What systemd says of a unit: ActiveState ("active", "activating",
// "deactivating", "inactive", "failed", ...) and its main process (0: none).
struct UnitState {
  std::string active_state;
  std::int64_t main_pid = 0;
};
// nullopt when systemd knows no unit for the service. Throws ServiceError
// when systemctl cannot be asked.
std::optional<UnitState> QueryUnit(std::string_view service_name);

// A service's status where systemd keeps it: systemd decides whether it
// runs; the service's own status (own) adds what systemd does not know
// (paused, check points, accepted controls).
ServiceStatus StatusFromSystemd(const UnitState& unit, const ServiceStatus& own);

// True when a package installed the service's unit (under /lib or /usr/lib):
// that unit is hardened and runs the service as its own user, so /INSTALL
// enables it rather than writing one of its own over it.
bool PackagedUnitExists(std::string_view service_name);

// Writes the unit file (unless the package installed one), reloads systemd
// and enables the unit.
void InstallUnit(std::string_view service_name, std::string_view display_name, std::string_view image_path,
                 std::string_view system_root);
// Disables the unit, removes its file and reloads systemd.
void RemoveUnit(std::string_view service_name);

// sd_notify; does nothing when no service manager waits for it.
void NotifySystemd(const char* state);

}  // namespace qx::svc
