// Key names as operators write them: a root (HKLM, HKEY_CLASSES_ROOT, ...)
// followed by a '\'-separated path.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/registry/registry.h"

namespace qx::qxreg {

struct KeyName {
  reg::Hive hive = reg::Hive::LocalMachine;
  std::string path;  // no leading or trailing '\'; empty for the root itself

  bool operator==(const KeyName&) const = default;
};

// Roots are HKLM / HKEY_LOCAL_MACHINE and HKCR / HKEY_CLASSES_ROOT in any
// letter case; one trailing '\' is allowed. Throws std::invalid_argument.
KeyName ParseKeyName(std::string_view text);

// The name with the root spelled out, as reg.exe prints it.
std::string FullKeyName(const KeyName& key);

KeyName SubKey(const KeyName& key, std::string_view name);

// The parent key and the key's own name; only for keys below the root.
std::pair<KeyName, std::string> SplitParent(const KeyName& key);

}  // namespace qx::qxreg
