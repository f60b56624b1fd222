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

// The state under the system root belongs to the root folder's owner (the
// service's user), also when root's tools make or touch it: run by root,
// this gives an existing path the owner and group of the folder it is in,
// when they differ. A link is changed itself, never what it points to.
// Throws std::runtime_error naming the path when that is refused.
void GiveToFolderOwner(const std::filesystem::path& path);

}  // namespace qx::sys
