/*
 * Reads, writes, enumerates and deletes registry values through the reg layer, opening a fresh key
 * for each call and closing it on return. Store errors raised by the reg layer are caught in every
 * public function and turned into the default value or a false result. Writes under
 * HKEY_LOCAL_MACHINE first try an owner-only security descriptor and fall back to a plain key when
 * the store refuses it. Read values are fetched into a fixed buffer and converted as UTF-16 text.
 */
#include "common/registry_ops.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "platform/registry/string_text.h"

namespace qx {
namespace {

// A 511-character text with its terminator takes 1024 bytes and fits; 512 characters take 1026
// bytes and do not, so longer values read as the default.
constexpr uint32_t kReadBufferBytes = 1025;
constexpr uint32_t kNameBufferChars = 1024;

// format must hold exactly one %d for the code.
std::string WindowsError(const char* format, int code) {
  char text[128];
  std::snprintf(text, sizeof text, format, code);
  return text;
}

std::string ReadText(HKEY root, std::string_view key_path, std::string_view value_name) {
  reg::Key key;
  // A key that cannot be opened gives empty text, which RegReadString turns into the default.
  if (reg::OpenKey(root, key_path, reg::Access::Read, key) != reg::kSuccess) return {};
  std::array<uint8_t, kReadBufferBytes> buffer{};
  uint32_t size = buffer.size();
  if (reg::QueryValue(key, value_name, nullptr, buffer.data(), &size) != reg::kSuccess) return {};
  // size now holds the byte count actually returned, so only that many bytes are converted.
  return reg::StringText(buffer.data(), size);
}

reg::Key CreateForWriting(HKEY root, std::string_view key_path) {
  reg::Key key;
  // Only keys under HKEY_LOCAL_MACHINE get the owner-only protection.
  if (root == HKEY_LOCAL_MACHINE) {
    reg::KeySecurity security;
    if (const int err = security.Initialize()) {
      throw std::runtime_error(WindowsError("Unable to initialize security descriptor. Windows error=%d", err));
    }
    if (const int err = security.RestrictToOwner()) {
      throw std::runtime_error(WindowsError("Unable to set security descriptor dacl. Windows error=%d", err));
    }
    // On refusal the code falls through to create the key without protection.
    if (reg::CreateKey(root, key_path, &security, key) == reg::kSuccess) return key;
  }
  // The result is not checked here; RegWriteString tests key.IsOpen() instead.
  reg::CreateKey(root, key_path, nullptr, key);
  return key;
}

}  // namespace

std::string RegReadString(HKEY root, std::string_view key_path, std::string_view value_name,
                          std::string_view default_value) {
  std::string text;
  try {
    text = ReadText(root, key_path, value_name);
  } catch (const reg::StoreError&) {
    // An unusable store reads like a missing value.
  }
  // An empty stored text cannot be told apart from a missing value: both give the default.
  return text.empty() ? std::string(default_value) : text;
}

bool RegWriteString(HKEY root, std::string_view key_path, std::string_view value_name, std::string_view text) {
  try {
    const reg::Key key = CreateForWriting(root, key_path);
    if (!key.IsOpen()) return false;
    const std::vector<uint8_t> data = reg::StringData(text);
    return reg::SetValue(key, value_name, reg::kRegSz, data.data(), static_cast<uint32_t>(data.size())) ==
           reg::kSuccess;
  } catch (const reg::StoreError&) {
    return false;  // callers treat a failed write as "nothing changed"
  }
}

// Names are appended, so anything already in list stays in front of them.
bool RegEnumValueNames(HKEY root, std::string_view key_path, std::vector<std::string>& list, bool subkeys) {
  try {
    reg::Key key;
    if (reg::OpenKey(root, key_path, reg::Access::Read, key) != reg::kSuccess) return false;
    std::string name;
    for (uint32_t index = 0;; ++index) {
      const reg::Status status = subkeys ? reg::EnumKey(key, index, kNameBufferChars, name)
                                         : reg::EnumValue(key, index, kNameBufferChars, name);
      // Any non-success ends the loop, whether the items ran out or a name did not fit the buffer,
      // and the result stays true.
      if (status != reg::kSuccess) break;
      // The key's unnamed default value enumerates as an empty name and is left out.
      if (!name.empty()) list.push_back(name);
    }
    return true;
  } catch (const reg::StoreError&) {
    return false;
  }
}

bool RegDeleteSubKey(HKEY root, std::string_view key_path, std::string_view subkey) {
  try {
    reg::Key key;
    if (reg::OpenKey(root, key_path, reg::Access::Read, key) != reg::kSuccess) return false;
    return reg::DeleteKey(key, subkey) == reg::kSuccess;
  } catch (const reg::StoreError&) {
    return false;
  }
}

}  // namespace qx
