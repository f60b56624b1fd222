// How a part that does not own the process's event-log writer logs: its
// owner hands it a function that writes one entry at the given level.
#pragma once

#include <functional>
#include <string>

#include "common/log_level.h"

namespace qx {

using LogFunction = std::function<void(const std::string& text, TLoggType level)>;

}  // namespace qx
