// For the COM tests: reading and writing HKCR text values directly, to set
// up registrations and to see what a component wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace qx::com::test {

inline void WriteClassesText(const std::string& key_path, const std::string& value) {
  reg::Key key;
  ASSERT_EQ(reg::CreateKey(reg::Hive::ClassesRoot, key_path, nullptr, key), reg::kSuccess);
  const std::vector<uint8_t> data = reg::StringData(value);
  ASSERT_EQ(reg::SetValue(key, "", reg::kRegSz, data.data(), static_cast<uint32_t>(data.size())), reg::kSuccess);
}

// The unnamed value of an HKCR key; nullopt when the key or value is missing.
inline std::optional<std::string> ReadClassesText(const std::string& key_path) {
  reg::Key key;
  if (reg::OpenKey(reg::Hive::ClassesRoot, key_path, reg::Access::Read, key) != reg::kSuccess) return std::nullopt;
  for (const reg::Value& value : reg::ListValues(key)) {
    if (!value.name.empty()) continue;
    std::u16string wide;
    for (size_t i = 0; i + 1 < value.data.size(); i += 2) wide.push_back(value.data[i] | (value.data[i + 1] << 8));
    while (!wide.empty() && wide.back() == 0) wide.pop_back();
    return text::Utf16ToUtf8(wide);
  }
  return std::nullopt;
}

}  // namespace qx::com::test
