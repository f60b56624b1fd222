// Recovery of a service whose process died, as the Windows manager's
// recovery actions do. A service started by the manager runs under a small
// monitor: the first process of the start, which runs the service as its
// child and, when the child ends by a crash (a signal, or an exit code
// other than 0 and 1, the codes of an orderly stop and of a refused start),
// takes the action that FailureActions in the service's key names for that
// failure (recovery.h): restart after a delay, or nothing. The failure
// count goes back to zero after the reset period without failures.
#pragma once

#include <string>

namespace qx::svc {

// Runs program as the service name's process and recovers it as
// configured; lock_fd is the start's lock the manager handed down. Returns
// the monitor's exit code once the service ended in order or is not to be
// restarted.
int SuperviseService(const std::string& program, const std::string& name, int lock_fd);

}  // namespace qx::svc
