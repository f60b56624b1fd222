// Launching a batch file the way the shell's "OPEN" does for the service: the
// script runs on its own, outliving the process that launched it.
#pragma once

#include <string>

namespace qx::sys {

// Runs script with /bin/sh in a new session, in working_dir, with its
// standard streams on /dev/null; returns at once. False when no process
// could be started (whether the script then works is not examined).
bool LaunchDetached(const std::string& script, const std::string& working_dir);

// Whether a script found on disk may be run as it is: a regular file (not a
// link) owned by this process's user and writable by nobody else.
bool SafeToLaunch(const std::string& script);

}  // namespace qx::sys
