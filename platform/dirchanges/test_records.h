// For tests and benchmarks: change records as gtest prints them.
#pragma once

#include <ostream>

#include "platform/dirchanges/dirchanges.h"

namespace qx::dc {

inline std::ostream& operator<<(std::ostream& out, const ChangeRecord& record) {
  return out << record.action << ' ' << record.path;
}

}  // namespace qx::dc
