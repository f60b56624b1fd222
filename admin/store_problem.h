// Why the settings store refused a write, in words for the operator.
#pragma once

#include <string>

namespace qx::admin {

// A plain Swedish sentence: no rights on the store, a damaged or unusable
// store (with the store's own message), or a refusal without known cause.
std::string WhyStoreRefusedWrite();

}  // namespace qx::admin
