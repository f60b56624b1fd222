/*
 * Writes and reads change records in a caller's buffer. The writer appends one record at a time.
 * Before each new record it zero-fills the padding up to the next 4-byte boundary and stores the
 * distance into the previous record's NextEntryOffset, so the last record written always keeps 0.
 * ForEachNotifyRecord reads them back, checking each header and name against the byte count.
 */
#include "platform/dirchanges/notify_records.h"

#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qx::dc {
namespace {

static_assert(std::endian::native == std::endian::little, "records are written in host byte order");

std::uint64_t RecordBytes(std::u16string_view name) { return kRecordHeaderBytes + 2 * std::uint64_t{name.size()}; }

// Rounds up to a multiple of 4: 13 gives 16, and 16 stays 16.
std::uint64_t Aligned(std::uint64_t offset) { return (offset + 3) & ~std::uint64_t{3}; }

void PutNumber(std::byte* at, std::uint32_t value) { std::memcpy(at, &value, sizeof value); }

std::uint32_t NumberAt(const std::uint8_t* at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

// The first record starts at 0. After a record ending at 14 (a 12-byte header and the
// one-character name "x"), the next starts at 16.
std::uint64_t NotifyRecordWriter::NextStart() const { return Empty() ? 0 : Aligned(end_); }

bool NotifyRecordWriter::Fits(std::u16string_view name) const { return NextStart() + RecordBytes(name) <= length_; }

bool NotifyRecordWriter::Fits(std::u16string_view first, std::u16string_view second) const {
  // The first record is padded because another follows it: a 9-character first name takes 30
  // bytes, padded to 32, and "x" adds 14, so 46 bytes must be free.
  return NextStart() + Aligned(RecordBytes(first)) + RecordBytes(second) <= length_;
}

void NotifyRecordWriter::Write(std::uint32_t action, std::u16string_view name) {
  const auto start = static_cast<std::uint32_t>(NextStart());
  if (!Empty()) {
    // The gap between the old end and the new start is zeroed, and the previous record's offset is
    // set to point here.
    std::memset(buffer_ + end_, 0, start - end_);
    PutNumber(buffer_ + last_start_, start - last_start_);
  }
  const auto name_bytes = static_cast<std::uint32_t>(2 * name.size());
  PutNumber(buffer_ + start, 0);
  PutNumber(buffer_ + start + 4, action);
  PutNumber(buffer_ + start + 8, name_bytes);
  std::memcpy(buffer_ + start + kRecordHeaderBytes, name.data(), name_bytes);
  last_start_ = start;
  end_ = start + kRecordHeaderBytes + name_bytes;
}

void ForEachNotifyRecord(const std::uint8_t* buffer, std::uint32_t bytes,
                         const std::function<void(std::uint32_t action, std::u16string_view name)>& fn) {
  for (std::uint64_t at = 0; bytes > 0;) {
    // The header is checked before its numbers are read, so a short buffer never reads past bytes.
    if (at + kRecordHeaderBytes > bytes) throw std::runtime_error("Change record beyond the data read");
    const std::uint32_t next = NumberAt(buffer + at);
    const std::uint32_t name_bytes = NumberAt(buffer + at + 8);
    if (at + kRecordHeaderBytes + name_bytes > bytes) throw std::runtime_error("Change record name beyond the data read");
    std::u16string name(name_bytes / 2, u'\0');
    std::memcpy(name.data(), buffer + at + kRecordHeaderBytes, name.size() * 2);
    fn(NumberAt(buffer + at + 4), name);
    // A zero offset marks the last record; otherwise the walk jumps by the stored distance.
    if (next == 0) break;
    at += next;
  }
}

}  // namespace qx::dc
