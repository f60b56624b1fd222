// Where a service's run-time state lives: <sysroot>/scm/<name>.status, .lock
// and .sock. The folder is private to the owner of the system root.
#pragma once

#include <filesystem>
#include <string_view>

namespace qx::svc {

// Throws ServiceError unless name can be a file name (1..256 characters,
// no '/', '\', control characters, "." or "..").
void CheckServiceName(std::string_view name);

std::filesystem::path ScmDirectory();
// Creates <sysroot>/scm with mode 0700 when missing.
void EnsureScmDirectory();

std::filesystem::path StatusFilePath(std::string_view name);
std::filesystem::path LockFilePath(std::string_view name);
std::filesystem::path SocketPath(std::string_view name);

}  // namespace qx::svc
