// The system root: where every program finds the machine-wide state
// (settings store, event log, service status, private temp folder).
#pragma once

#include <filesystem>

namespace qx::sys {

// QX_SYSROOT when set and not empty, otherwise /var/lib/qxthumbwell.
std::filesystem::path SystemRoot();

// Creates the folder (and missing parents) when it does not exist; a folder
// created here is accessible to its owner only. Throws std::runtime_error
// naming the folder when it cannot be had.
void EnsurePrivateDirectory(const std::filesystem::path& dir);

}  // namespace qx::sys
