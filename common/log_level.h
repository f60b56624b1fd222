// Log levels: written to the event log as error, warning and information
// entries; any other value writes nothing.
#pragma once

#include <cstdint>

namespace qx {

enum TLoggType : std::uint8_t { ltError = 0, ltWarning = 1, ltInfo = 2 };

}  // namespace qx
