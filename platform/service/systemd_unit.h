// Where systemd is the init system, a service is also a systemd unit, so that
// it starts at boot and stays in systemd's care.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qx::svc {

// True where systemd runs as the init system (/run/systemd/system exists).
bool SystemdRuns();

std::string UnitName(std::string_view service_name);  // "<name>.service"
std::filesystem::path UnitFilePath(std::string_view service_name);

// A notify-type unit that runs image_path with the system root and the
// service name in its environment. KillMode=process: a restart batch that
// the service launched must outlive the stop it asks for.
std::string UnitFileText(std::string_view service_name, std::string_view display_name, std::string_view image_path,
                         std::string_view system_root);

}  // namespace qx::svc
