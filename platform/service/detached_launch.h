// Starts a program the way a service manager does: detached from the caller
// (double fork, a session of its own), stdin/stdout/stderr on /dev/null,
// working folder "/", the caller's environment plus the given variables,
// and of the caller's descriptors only keep_fd, when it is not -1.
#pragma once

#include <string>
#include <vector>

namespace qx::svc {

// Returns once the program has been executed; its pid is not a child of
// the caller. Throws std::runtime_error naming the program when it cannot be
// started.
void LaunchDetached(const std::string& program, const std::vector<std::string>& extra_environment, int keep_fd = -1);

}  // namespace qx::svc
