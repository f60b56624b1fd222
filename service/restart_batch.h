// The restart batch: stops the service through the service control manager,
// pauses about five seconds and starts it again. Being its own process, it
// outlives the stop of the service that launched it.
#pragma once

#include <string>
#include <string_view>

namespace qx {

inline constexpr std::string_view kRestartBatchName = "RestartThumbwellService.bat";

std::string RestartBatchText(const std::string& qxnet, std::string_view service_name);

// Writes temp_dir + "RestartThumbwellService.bat" when it is missing, or
// when the file there is not safe to run as it is, then launches it and
// returns at once. Throws std::runtime_error when the file cannot be written.
void LaunchRestartBatch(const std::string& temp_dir, const std::string& qxnet, std::string_view service_name);

}  // namespace qx
