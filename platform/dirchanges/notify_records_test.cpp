/*
 * Checks that records written by NotifyRecordWriter are walked back in the same order with the
 * same actions and names, that zero bytes yield no records, and that a header or a name reaching
 * past the data throws.
 */
#include "platform/dirchanges/notify_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qx::dc {
namespace {

using Seen = std::vector<std::pair<std::uint32_t, std::u16string>>;

Seen Walk(const std::uint8_t* buffer, std::uint32_t bytes) {
  Seen seen;
  ForEachNotifyRecord(buffer, bytes, [&](std::uint32_t action, std::u16string_view name) {
    seen.emplace_back(action, std::u16string(name));
  });
  return seen;
}

TEST(NotifyRecords, WhatIsWrittenIsWalkedInOrder) {
  alignas(4) std::uint8_t buffer[256] = {};
  NotifyRecordWriter writer(reinterpret_cast<std::byte*>(buffer), sizeof buffer);
  writer.Write(4, u"a/old.dcm");
  writer.Write(5, u"a/new.dcm");
  writer.Write(3, u"x");
  EXPECT_EQ(Walk(buffer, writer.Bytes()), (Seen{{4, u"a/old.dcm"}, {5, u"a/new.dcm"}, {3, u"x"}}));
  EXPECT_TRUE(Walk(buffer, 0).empty());
}

TEST(NotifyRecords, ARecordBeyondTheDataThrows) {
  alignas(4) std::uint8_t buffer[64] = {};
  // The name claims 200 bytes, past the 64-byte buffer.
  const std::uint32_t header[3] = {0, 3, 200};  // a name longer than the data
  std::memcpy(buffer, header, sizeof header);
  EXPECT_THROW(Walk(buffer, sizeof buffer), std::runtime_error);
  // With 8 bytes even the 12-byte header does not fit.
  EXPECT_THROW(Walk(buffer, 8), std::runtime_error);
}

}  // namespace
}  // namespace qx::dc
