// Writes change records in the FILE_NOTIFY_INFORMATION layout: NextEntryOffset,
// Action and FileNameLength as 32-bit little-endian numbers, then the UTF-16LE
// name without terminator; each record starts 4-byte aligned and the last one
// has NextEntryOffset 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace qx::dc {

inline constexpr std::uint32_t kRecordHeaderBytes = 12;

class NotifyRecordWriter {
 public:
  NotifyRecordWriter(std::byte* buffer, std::uint32_t length) : buffer_(buffer), length_(length) {}

  // Whether the record, or the two records, fit when written next.
  bool Fits(std::u16string_view name) const;
  bool Fits(std::u16string_view first, std::u16string_view second) const;

  // Only after Fits said yes.
  void Write(std::uint32_t action, std::u16string_view name);

  bool Empty() const { return end_ == 0; }
  // The end of the last record.
  std::uint32_t Bytes() const { return end_; }

 private:
  std::uint64_t NextStart() const;

  std::byte* buffer_;
  std::uint32_t length_;
  std::uint32_t end_ = 0;
  std::uint32_t last_start_ = 0;
};

// Walks the records of a completed read the way a reader of the layout does:
// from the first byte, on by each NextEntryOffset until one is 0. A record
// reaching beyond `bytes` throws std::runtime_error; zero bytes hold none.
void ForEachNotifyRecord(const std::uint8_t* buffer, std::uint32_t bytes,
                         const std::function<void(std::uint32_t action, std::u16string_view name)>& fn);

}  // namespace qx::dc
