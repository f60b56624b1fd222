#include "platform/com/server_registration.h"

#include <filesystem>

#include "platform/com/com_error.h"
#include "platform/com/component_library.h"
#include "platform/com/entry_points.h"

namespace qx::com {
namespace {

// The path goes into the registration, and a bare name would make the loader
// search the library path: always name the file absolutely.
ComponentLibrary LoadAbsolute(const std::string& path) {
  if (path.empty()) throw ComError(ComFailure::kLibraryNotLoadable, "Cannot load a library without a path");
  return ComponentLibrary::Load(std::filesystem::absolute(path).lexically_normal().string());
}

}  // namespace

void RegisterServer(const std::string& path) {
  const ComponentLibrary library = LoadAbsolute(path);
  const auto entry = library.Find<RegisterServerEntry>(kRegisterServerName);
  library.Check(kRegisterServerName, entry(library.path().c_str()));
}

void UnregisterServer(const std::string& path) {
  const ComponentLibrary library = LoadAbsolute(path);
  const auto entry = library.Find<UnregisterServerEntry>(kUnregisterServerName);
  library.Check(kUnregisterServerName, entry());
}

}  // namespace qx::com
