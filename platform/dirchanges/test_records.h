// For tests and benchmarks: the records of a completed read, decoded and checked against the
// FILE_NOTIFY_INFORMATION layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text/text.h"

namespace qx::dc {

struct NotifyRecord {
  std::uint32_t action = 0;
  std::string name;
  bool operator==(const NotifyRecord&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const NotifyRecord& record) {
  return out << record.action << ' ' << record.name;
}

inline std::uint32_t NumberAt(const std::byte* at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

inline std::vector<NotifyRecord> DecodeRecords(const void* buffer, std::uint32_t bytes) {
  std::vector<NotifyRecord> records;
  const auto* base = static_cast<const std::byte*>(buffer);
  for (std::uint32_t at = 0; bytes > 0;) {
    if (at + 12 > bytes) throw std::runtime_error("a record header lies beyond the bytes written");
    const std::uint32_t next = NumberAt(base + at);
    const std::uint32_t name_bytes = NumberAt(base + at + 8);
    if (name_bytes % 2 != 0 || at + 12 + name_bytes > bytes) throw std::runtime_error("a bad name length");
    std::u16string name(name_bytes / 2, u'\0');
    std::memcpy(name.data(), base + at + 12, name_bytes);
    records.push_back({NumberAt(base + at + 4), text::Utf16ToUtf8(name)});
    if (next == 0) {
      if (at + 12 + name_bytes != bytes) throw std::runtime_error("the byte count is not the end of the last record");
      break;
    }
    if (next % 4 != 0 || next < 12 + name_bytes) throw std::runtime_error("a bad NextEntryOffset");
    at += next;
  }
  return records;
}

}  // namespace qx::dc
