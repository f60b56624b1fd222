/*
 * Builds the per-service paths under <sysroot>/scm. Each name is checked first, so it stays a
 * single file name inside that folder.
 */
#include "platform/service/scm_paths.h"

#include <algorithm>
#include <string>

#include "platform/service/service_control.h"
#include "platform/system/sysroot.h"

namespace qx::svc {
namespace {

constexpr std::size_t kMaxNameLength = 256;

std::filesystem::path FileOf(std::string_view name, std::string_view extension) {
  CheckServiceName(name);
  return ScmDirectory() / (std::string(name) + std::string(extension));
}

}  // namespace

void CheckServiceName(std::string_view name) {
  // Characters below 0x20 are control characters, so a name such as "a/b", or one holding a tab,
  // is refused.
  const bool bad_char = name.find_first_of("/\\") != std::string_view::npos ||
                        std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  // The length limit counts bytes, so a multibyte character counts as several.
  if (name.empty() || name.size() > kMaxNameLength || bad_char || name == "." || name == "..") {
    throw ServiceError("The service name \"" + std::string(name) + "\" is invalid.");
  }
}

std::filesystem::path ScmDirectory() { return sys::SystemRoot() / "scm"; }

void EnsureScmDirectory() {
  // The root is ensured first, because scm is created inside it.
  sys::EnsurePrivateDirectory(sys::SystemRoot());
  sys::EnsurePrivateDirectory(ScmDirectory());
}

std::filesystem::path StatusFilePath(std::string_view name) { return FileOf(name, ".status"); }
std::filesystem::path LockFilePath(std::string_view name) { return FileOf(name, ".lock"); }
std::filesystem::path SocketPath(std::string_view name) { return FileOf(name, ".sock"); }

}  // namespace qx::svc
