// Talking to systemd where it is the init system: the unit's installation,
// systemctl requests, and the service's readiness notifications.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx::svc {

// Runs systemctl with args and waits; throws ServiceError when it fails.
void Systemctl(const std::vector<std::string>& args);

// Writes the unit file, reloads systemd and enables the unit.
void InstallUnit(std::string_view service_name, std::string_view display_name, std::string_view image_path,
                 std::string_view system_root);
// Disables the unit, removes its file and reloads systemd.
void RemoveUnit(std::string_view service_name);

// sd_notify; does nothing when no service manager waits for it.
void NotifySystemd(const char* state);

}  // namespace qx::svc
