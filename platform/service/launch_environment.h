// What the manager hands a service process it starts, in its environment.
#pragma once

namespace qx::svc {

// The name the manager started the program as; absent when an operator
// runs it from a terminal.
inline constexpr char kServiceNameVariable[] = "QX_SERVICE_NAME";
// The descriptor of the service's lock file, locked by the manager before
// the start, so that the service is START_PENDING from the very start.
inline constexpr char kLockFdVariable[] = "QX_SERVICE_LOCK_FD";

}  // namespace qx::svc
