// How full the event log is, as qxevents --status shows it.
#pragma once

#include <string>

#include "platform/eventlog/eventlog.h"

namespace qx::qxevents {

// A few lines for a reader: entries, space used of MaxSize, what gives way.
std::string StatusText(const evt::LogStatus& status, const std::string& path);
// One JSON object on one line, every field of status.
std::string StatusJson(const evt::LogStatus& status, const std::string& path);

}  // namespace qx::qxevents
