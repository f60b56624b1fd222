/*
 * Turns the key names operators type into a hive and a '\'-separated path, and builds full names,
 * child names and parent splits from that form. Only two hives are handled: any hive other than
 * LocalMachine prints as HKEY_CLASSES_ROOT.
 */
#include "platform/registry/qxreg/key_name.h"

#include <stdexcept>

#include "platform/text/text.h"

namespace qx::qxreg {
namespace {

constexpr std::string_view kLocalMachine = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kClassesRoot = "HKEY_CLASSES_ROOT";

reg::Hive ParseRoot(std::string_view root, std::string_view whole) {
  if (text::SameText(root, "HKLM") || text::SameText(root, kLocalMachine)) return reg::Hive::LocalMachine;
  if (text::SameText(root, "HKCR") || text::SameText(root, kClassesRoot)) return reg::Hive::ClassesRoot;
  throw std::invalid_argument("Invalid key name \"" + std::string(whole) +
                              "\": the root must be HKLM, HKEY_LOCAL_MACHINE, HKCR or HKEY_CLASSES_ROOT.");
}

}  // namespace

KeyName ParseKeyName(std::string_view text) {
  // Everything before the first '\', or the whole text when there is none, must be a root; a
  // leading '\', as in a UNC-style name, leaves an empty root and is refused.
  const size_t slash = text.find('\\');
  KeyName key{ParseRoot(text.substr(0, slash), text), ""};
  if (slash == std::string_view::npos) return key;
  std::string_view path = text.substr(slash + 1);
  if (path.size() > 1 && path.ends_with('\\')) path.remove_suffix(1);
  if (path.empty()) return key;
  if (path.starts_with('\\') || path.ends_with('\\') || path.find("\\\\") != std::string_view::npos) {
    throw std::invalid_argument("Invalid key name \"" + std::string(text) + "\": it has an empty component.");
  }
  key.path = path;
  return key;
}

std::string FullKeyName(const KeyName& key) {
  std::string name(key.hive == reg::Hive::LocalMachine ? kLocalMachine : kClassesRoot);
  if (!key.path.empty()) name += '\\' + key.path;
  return name;
}

KeyName SubKey(const KeyName& key, std::string_view name) {
  return {key.hive, key.path.empty() ? std::string(name) : key.path + '\\' + std::string(name)};
}

std::pair<KeyName, std::string> SplitParent(const KeyName& key) {
  const size_t slash = key.path.rfind('\\');
  // A one-component path has the root as parent, so HKLM\A splits into HKLM and A.
  if (slash == std::string::npos) return {{key.hive, ""}, key.path};
  return {{key.hive, key.path.substr(0, slash)}, key.path.substr(slash + 1)};
}

}  // namespace qx::qxreg
