// The status a running service publishes for its clients: one small text
// file per service, replaced as a whole (temp file + rename), so a reader
// never sees half of one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/service/service_control.h"

namespace qx::svc {

// "state=4\ncheck_point=0\nwait_hint_ms=0\ncontrols_accepted=7\npid=123\n"
std::string FormatStatus(const ServiceStatus& status);
// Throws std::invalid_argument naming the offending line; every field is
// required exactly once.
ServiceStatus ParseStatus(std::string_view text);

// Throws std::runtime_error naming the file when it cannot be written.
void WriteStatusFile(const std::filesystem::path& path, const ServiceStatus& status);
// nullopt when there is no file; ServiceError naming the file when it is
// unreadable or damaged.
std::optional<ServiceStatus> ReadStatusFile(const std::filesystem::path& path);

}  // namespace qx::svc
