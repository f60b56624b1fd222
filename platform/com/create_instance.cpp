#include "platform/com/create_instance.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <cctype>
#include <filesystem>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/com/channel.h"
#include "platform/com/com_error.h"
#include "platform/com/component_library.h"
#include "platform/com/entry_points.h"
#include "platform/com/surrogate_channel.h"
#include "platform/registry/registry.h"
#include "platform/registry/string_text.h"
#include "platform/system/system_info.h"

namespace qx::com {
namespace {

// A class id must not carry '\', or it would name some other key.
bool IsClassId(std::string_view id) {
  constexpr std::string_view kPattern = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (id.size() != kPattern.size()) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const bool hex = std::isxdigit(static_cast<unsigned char>(id[i])) != 0;
    if (kPattern[i] == 'X' ? !hex : id[i] != kPattern[i]) return false;
  }
  return true;
}

// A text value of an HKCR key; nullopt when the key or value is missing or
// not text.
std::optional<std::string> ClassesText(const std::string& key_path, const std::string& name) {
  reg::Key key;
  if (reg::OpenKey(reg::Hive::ClassesRoot, key_path, reg::Access::Read, key) != reg::kSuccess) return std::nullopt;
  reg::ValueType type = reg::kRegNone;
  uint32_t size = 0;
  if (reg::QueryValue(key, name, &type, nullptr, &size) != reg::kSuccess) return std::nullopt;
  if (type != reg::kRegSz && type != reg::kRegExpandSz) return std::nullopt;
  std::vector<uint8_t> data(size);
  if (reg::QueryValue(key, name, &type, data.data(), &size) != reg::kSuccess) return std::nullopt;
  return reg::StringText(data);
}

// A positive number, as REG_DWORD or decimal text; fallback otherwise.
std::uint32_t ClassesNumber(const std::string& key_path, const std::string& name, std::uint32_t fallback) {
  reg::Key key;
  if (reg::OpenKey(reg::Hive::ClassesRoot, key_path, reg::Access::Read, key) != reg::kSuccess) return fallback;
  reg::ValueType type = reg::kRegNone;
  std::uint32_t number = 0;
  uint32_t size = sizeof number;
  if (reg::QueryValue(key, name, &type, reinterpret_cast<uint8_t*>(&number), &size) == reg::kSuccess &&
      type == reg::kRegDword && size == sizeof number) {
    return number > 0 ? number : fallback;
  }
  const std::optional<std::string> text = ClassesText(key_path, name);
  if (!text || text->empty() || text->size() > 9 || !std::all_of(text->begin(), text->end(), ::isdigit)) return fallback;
  const std::uint32_t value = static_cast<std::uint32_t>(std::stoul(*text));
  return value > 0 ? value : fallback;
}

// The default surrogate host ships with the platform's programs: beside the
// running program, or in the programs' folder next to its own (test
// programs live in a folder of their own).
std::string DefaultSurrogate() {
  const std::filesystem::path program = sys::ModuleFileName();
  const std::filesystem::path folder = program.parent_path();
  for (const std::filesystem::path& candidate : {folder / kSurrogateProgram, folder / ".." / "bin" / kSurrogateProgram}) {
    std::error_code ignored;
    if (std::filesystem::exists(candidate, ignored)) return candidate.lexically_normal().string();
  }
  return (folder / kSurrogateProgram).string();  // missing: starting it says so
}

// How the class's AppID asks to be run out of process; nullopt for a class
// that runs in its caller's process.
std::optional<SurrogateSpec> ReadSurrogateFor(std::string_view clsid, const std::string& server) {
  const std::optional<std::string> app_id = ClassesText("CLSID\\" + std::string(clsid), "AppID");
  if (!app_id || !IsClassId(*app_id)) return std::nullopt;
  const std::string app_key = "AppID\\" + *app_id;
  const std::optional<std::string> surrogate = ClassesText(app_key, kDllSurrogateValue);
  if (!surrogate) return std::nullopt;
  SurrogateSpec spec;
  spec.program = surrogate->empty() ? DefaultSurrogate() : *surrogate;
  spec.library = server;
  spec.limits.memory_mb = ClassesNumber(app_key, kMemoryLimitValue, spec.limits.memory_mb);
  spec.limits.cpu_seconds = ClassesNumber(app_key, kCpuLimitValue, spec.limits.cpu_seconds);
  return spec;
}

// A busy service creates an instance for every file: the registration's
// five look-ups are made again only after a few seconds, which is how soon a
// changed limit takes effect.
std::optional<SurrogateSpec> SurrogateFor(std::string_view clsid, const std::string& server) {
  struct Remembered {
    std::optional<SurrogateSpec> spec;
    std::chrono::steady_clock::time_point read;
  };
  static std::mutex mutex;
  static std::map<std::string, Remembered, std::less<>> remembered;
  const auto now = std::chrono::steady_clock::now();
  const std::string key = reg::StorePath() + '\n' + std::string(clsid) + '\n' + server;
  {
    std::lock_guard lock(mutex);
    const auto found = remembered.find(key);
    if (found != remembered.end() && now - found->second.read < std::chrono::seconds(5)) return found->second.spec;
  }
  std::optional<SurrogateSpec> spec = ReadSurrogateFor(clsid, server);
  std::lock_guard lock(mutex);
  remembered[key] = {spec, now};
  return spec;
}

void* CreateInProcess(const ComponentLibrary& library, const std::string& clsid) {
  const auto create = library.Find<CreateInstanceEntry>(kCreateInstanceName);
  void* instance = nullptr;
  library.Check(kCreateInstanceName, create(clsid.c_str(), &instance));
  if (!instance) {
    throw ComError(ComFailure::kEntryPointFailed,
                   std::string(kCreateInstanceName) + " in " + library.path() + " returned no instance for " + clsid);
  }
  return instance;
}

// The component's own proxy, which sends its calls to the surrogate.
void* CreateProxy(const ComponentLibrary& library, const SurrogateSpec& spec, const std::string& clsid) {
  const auto create_proxy = library.Find<CreateProxyEntry>(kCreateProxyName);
  IChannel* channel = CreateSurrogateInstance(spec, clsid);
  void* proxy = nullptr;
  const long status = create_proxy(clsid.c_str(), channel, &proxy);
  if (static_cast<std::int32_t>(status) < 0 || proxy == nullptr) {
    channel->Release();
    library.Check(kCreateProxyName, status < 0 ? status : -1);
  }
  return proxy;
}

}  // namespace

void* CoCreateInstance(std::string_view clsid, ClassContext context) {
  RequireInitialized();
  if (!IsClassId(clsid)) throw ComError(ComFailure::kInvalidClassId, "Invalid class id: " + std::string(clsid));
  const std::string server = ClassesText("CLSID\\" + std::string(clsid) + "\\InprocServer32", "").value_or("");
  if (server.empty()) throw ComError(ComFailure::kClassNotRegistered, "Class not registered: " + std::string(clsid));
  const ComponentLibrary library = ComponentLibrary::Load(server);
  const std::string id(clsid);
  if (context == ClassContext::kAny) {
    if (const std::optional<SurrogateSpec> spec = SurrogateFor(clsid, server)) return CreateProxy(library, *spec, id);
  }
  return CreateInProcess(library, id);
}

}  // namespace qx::com
