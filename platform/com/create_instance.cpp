#include "platform/com/create_instance.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/com/com_error.h"
#include "platform/com/component_library.h"
#include "platform/com/entry_points.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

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

std::string TextOf(const std::vector<uint8_t>& data) {
  std::u16string wide;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    wide.push_back(c);
  }
  return text::Utf16ToUtf8(wide);
}

// The unnamed value of the class's InprocServer32 key; "" when there is none.
std::string ServerPath(std::string_view clsid) {
  reg::Key key;
  const std::string path = "CLSID\\" + std::string(clsid) + "\\InprocServer32";
  if (reg::OpenKey(reg::Hive::ClassesRoot, path, reg::Access::Read, key) != reg::kSuccess) return "";
  reg::ValueType type = reg::kRegNone;
  uint32_t size = 0;
  if (reg::QueryValue(key, "", &type, nullptr, &size) != reg::kSuccess) return "";
  if (type != reg::kRegSz && type != reg::kRegExpandSz) return "";
  std::vector<uint8_t> data(size);
  if (reg::QueryValue(key, "", &type, data.data(), &size) != reg::kSuccess) return "";
  return TextOf(data);
}

}  // namespace

void* CoCreateInstance(std::string_view clsid) {
  RequireInitialized();
  if (!IsClassId(clsid)) throw ComError(ComFailure::kInvalidClassId, "Invalid class id: " + std::string(clsid));
  const std::string server = ServerPath(clsid);
  if (server.empty()) throw ComError(ComFailure::kClassNotRegistered, "Class not registered: " + std::string(clsid));

  const ComponentLibrary library = ComponentLibrary::Load(server);
  const auto create = library.Find<CreateInstanceEntry>(kCreateInstanceName);
  void* instance = nullptr;
  const std::string id(clsid);
  library.Check(kCreateInstanceName, create(id.c_str(), &instance));
  if (!instance) {
    throw ComError(ComFailure::kEntryPointFailed,
                   std::string(kCreateInstanceName) + " in " + server + " returned no instance for " + id);
  }
  return instance;
}

}  // namespace qx::com
