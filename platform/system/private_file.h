// Database files that only their owner may read.
#pragma once

#include <string>

namespace qx::sys {

// Creates the file, empty and accessible to its owner only, when it does not
// exist; leaves an existing file untouched. Call it before the first
// database connection to the file in this process: it never opens a file
// this process may already have open, since closing any descriptor of a file
// drops every POSIX lock the process holds on it, and SQLite's other
// connections rely on theirs. Throws std::runtime_error with the reason.
void CreatePrivateFile(const std::string& path);

}  // namespace qx::sys
