// What tells one folder or file from another that later takes its name:
// the device and the inode behind the name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qx::sys {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Empty when nothing of that name can be examined.
std::optional<FileIdentity> IdentityOf(const std::string& path);

}  // namespace qx::sys
