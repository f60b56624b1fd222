// Whether a file is still being written here: a copy in progress must not be
// handed over half-written.
#pragma once

#include <string>

namespace qx::dc {

// True while a process on this machine has the file open for writing.
bool OpenForWriting(const std::string& path);

}  // namespace qx::dc
