// The four registry operations both programs use for their settings. None
// keeps a key open between calls, so they may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace qx {

using HKEY = reg::Hive;
inline constexpr HKEY HKEY_LOCAL_MACHINE = reg::Hive::LocalMachine;
inline constexpr HKEY HKEY_CLASSES_ROOT = reg::Hive::ClassesRoot;

// The value's data taken as UTF-16 text up to its first zero, whatever its
// type. Reading never fails visibly: a missing key or value, a value longer
// than 511 characters, an empty text or an unusable store all give the
// default. An empty value name means the key's unnamed default value.
std::string RegReadString(HKEY root, std::string_view key_path, std::string_view value_name,
                          std::string_view default_value = {});

// Writes text as REG_SZ, creating the key with all missing parents. Keys
// created under HKEY_LOCAL_MACHINE are protected (owner only); when the store
// refuses that protection the key is created without it. Returns whether the
// write succeeded. Throws std::runtime_error when the protection cannot be
// prepared at all.
bool RegWriteString(HKEY root, std::string_view key_path, std::string_view value_name, std::string_view text);

// Appends the key's non-empty value names (or, with subkeys, its subkey
// names) in enumeration order. Stops at the first name that does not fit the
// 1024-character buffer. False only when the key cannot be opened.
bool RegEnumValueNames(HKEY root, std::string_view key_path, std::vector<std::string>& list, bool subkeys = false);

// Deletes a subkey that has no subkeys of its own.
bool RegDeleteSubKey(HKEY root, std::string_view key_path, std::string_view subkey);

}  // namespace qx
