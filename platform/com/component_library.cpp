/*
 * Loads component libraries with dlopen and remembers each handle by its path in a static map
 * behind a mutex, so a path is opened once and its handle is never closed. Find casts what
 * FindSymbol looks up to the entry's function type, and Check turns a negative status into a
 * ComError that shows the status in hex. Every failure is raised as a ComError that names the
 * path.
 */
#include "platform/com/component_library.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/com/com_error.h"

namespace qx::com {
namespace {

// dlerror() starts with the path ("/x/lib.so: cannot open ..."); the
// message names the path once.
std::string LoaderReason(const std::string& path) {
  const char* error = ::dlerror();
  std::string reason = error ? error : "unknown loader error";
  const std::string prefix = path + ": ";
  // A reason that does not start with the path is kept whole.
  if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
  return reason;
}

std::string StatusText(long status) {
  char text[16];
  // Only the low 32 bits are printed, so a status of -1 reads "0xFFFFFFFF".
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(status)));
  return text;
}

}  // namespace

ComponentLibrary ComponentLibrary::Load(const std::string& path) {
  static std::mutex mutex;
  // Keyed by the path text exactly as given, so two spellings of one file are separate entries.
  static std::map<std::string, void*> loaded;
  std::lock_guard lock(mutex);
  if (const auto found = loaded.find(path); found != loaded.end()) return {found->second, path};
  // RTLD_NOW resolves every symbol at load, so unresolved symbols fail here as kLibraryNotLoadable
  // and not at a later call; RTLD_LOCAL keeps the library's symbols out of other libraries'
  // lookups.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    throw ComError(ComFailure::kLibraryNotLoadable, "Cannot load " + path + ": " + LoaderReason(path));
  }
  loaded.emplace(path, handle);
  return {handle, path};
}

void* ComponentLibrary::FindSymbol(const char* name) const {
  void* symbol = ::dlsym(handle_, name);
  if (!symbol) {
    // A symbol that resolves to null is also reported as missing.
    throw ComError(ComFailure::kEntryPointMissing, std::string("Entry point ") + name + " not found in " + path_);
  }
  return symbol;
}

void ComponentLibrary::Check(const char* entry, long status) const {
  // Statuses are HRESULTs: only their low 32 bits count, whatever long's width.
  if (static_cast<std::int32_t>(status) >= 0) return;
  throw ComError(ComFailure::kEntryPointFailed,
                 std::string(entry) + " in " + path_ + " failed with status " + StatusText(status));
}

}  // namespace qx::com
