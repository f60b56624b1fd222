// A component's shared library, loaded once per path and kept for the
// process's life: instances it handed out may outlive any caller's interest
// in the library, so it is never unloaded.
#pragma once

#include <string>

namespace qx::com {

class ComponentLibrary {
 public:
  // Throws ComError (kLibraryNotLoadable) with the loader's reason.
  static ComponentLibrary Load(const std::string& path);

  // Throws ComError (kEntryPointMissing) when the library lacks the entry.
  template <typename Entry>
  Entry Find(const char* name) const {
    return reinterpret_cast<Entry>(FindSymbol(name));
  }

  // Throws ComError (kEntryPointFailed) when status is a failure.
  void Check(const char* entry, long status) const;

  const std::string& path() const { return path_; }

 private:
  ComponentLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* FindSymbol(const char* name) const;

  void* handle_;
  std::string path_;
};

}  // namespace qx::com
