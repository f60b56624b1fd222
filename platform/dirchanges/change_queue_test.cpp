#include "platform/dirchanges/change_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/dirchanges/dirchanges.h"
#include "platform/dirchanges/test_records.h"

namespace qx::dc {
namespace {

ChangeBatch Batch(std::vector<Change> changes, bool settled = true) {
  ChangeBatch batch;
  batch.changes = std::move(changes);
  batch.settled = settled;
  return batch;
}

Change Listed(std::uint32_t action, std::string path) { return {action, std::move(path), true}; }

struct Read {
  std::uint32_t bytes = 0;
  std::vector<NotifyRecord> records;
};

// Fills a buffer of length bytes that is followed by guard bytes, which the
// queue must leave alone.
Read ReadFrom(ChangeQueue& queue, std::uint32_t length) {
  constexpr std::uint32_t kGuard = 8;
  std::vector<std::uint32_t> buffer((length + kGuard + 3) / 4, 0xA5A5A5A5);
  EXPECT_TRUE(queue.Ready());
  const std::uint32_t bytes = queue.Fill(buffer.data(), length);
  const auto* raw = reinterpret_cast<const unsigned char*>(buffer.data());
  for (std::uint32_t i = length; i < length + kGuard; ++i) EXPECT_EQ(raw[i], 0xA5) << "written beyond the buffer";
  return {bytes, DecodeRecords(buffer.data(), bytes)};
}

using Records = std::vector<NotifyRecord>;

TEST(ChangeQueue, WritesWholeAlignedRecordsAndKeepsTheRestForTheNextRead) {
  ChangeQueue queue(100);
  queue.Apply(Batch({{1, "a"}, {3, "a"}, {1, "bcd"}, {3, "bcd"}}));
  // 14 bytes for "a", padded to 16; the second ends at 30; "bcd" needs 18 more.
  Read first = ReadFrom(queue, 40);
  EXPECT_EQ(first.bytes, 30u);
  EXPECT_EQ(first.records, (Records{{1, "a"}, {3, "a"}}));
  EXPECT_EQ(queue.Completed(), 2u);
  Read second = ReadFrom(queue, 40);
  EXPECT_EQ(second.records, (Records{{1, "bcd"}, {3, "bcd"}}));
  EXPECT_FALSE(queue.Ready());
  EXPECT_EQ(queue.LastQueued(), 4u);
  EXPECT_EQ(queue.Completed(), 4u);
}

TEST(ChangeQueue, TheTwoNamesOfARenameGoOutTogetherWhenTheyCan) {
  ChangeQueue queue(100);
  queue.Apply(Batch({{1, "x"}, {4, "old"}, {5, "new"}}));
  EXPECT_EQ(ReadFrom(queue, 48).records, (Records{{1, "x"}}));  // the pair needs 38 bytes of its own
  EXPECT_EQ(ReadFrom(queue, 48).records, (Records{{4, "old"}, {5, "new"}}));

  // A pair that no empty buffer holds goes out one name at a time.
  queue.Apply(Batch({{4, "old"}, {5, "new"}}));
  EXPECT_EQ(ReadFrom(queue, 32).records, (Records{{4, "old"}}));
  EXPECT_EQ(ReadFrom(queue, 32).records, (Records{{5, "new"}}));
}

TEST(ChangeQueue, ARecordTooLargeForTheBufferIsLostWithZeroBytes) {
  ChangeQueue queue(100);
  queue.Apply(Batch({{1, "a-long-name"}, {1, "a"}}));
  Read lost = ReadFrom(queue, 20);
  EXPECT_EQ(lost.bytes, 0u);
  EXPECT_EQ(queue.Completed(), 1u);
  EXPECT_EQ(ReadFrom(queue, 20).records, (Records{{1, "a"}}));
}

TEST(ChangeQueue, LostChangesDropWhatWaitsAndCompleteTheNextReadWithZeroBytes) {
  ChangeQueue queue(100);
  queue.Apply(Batch({{1, "before"}}));
  ChangeBatch lost = Batch({{1, "after"}});
  lost.lost = true;
  queue.Apply(lost);
  EXPECT_EQ(ReadFrom(queue, 4097).bytes, 0u);
  EXPECT_EQ(queue.Completed(), 1u);
  EXPECT_EQ(ReadFrom(queue, 4097).records, (Records{{1, "after"}}));

  ChangeQueue small(3);
  small.Apply(Batch({{1, "a"}, {1, "b"}, {1, "c"}, {1, "d"}}));
  EXPECT_EQ(ReadFrom(small, 4097).bytes, 0u);
  EXPECT_FALSE(small.Ready());
  EXPECT_EQ(small.LastQueued(), 3u);
  EXPECT_EQ(small.Completed(), 3u);
}

TEST(ChangeQueue, ListedChangesWaitUntilSettledAndTheKernelsRepeatAddsNothing) {
  ChangeQueue queue(100);
  queue.Apply(Batch({Listed(1, "d/f"), Listed(3, "d/f"), {1, "k"}}, false));
  EXPECT_FALSE(queue.Ready());  // what follows a listed change waits with it
  queue.Apply(Batch({{3, "d/f"}}, false));
  queue.Apply(Batch({}, true));
  EXPECT_EQ(ReadFrom(queue, 4097).records, (Records{{1, "d/f"}, {3, "d/f"}, {1, "k"}}));

  // Once delivered, a later write is news again.
  queue.Apply(Batch({{3, "d/f"}}));
  EXPECT_EQ(ReadFrom(queue, 4097).records, (Records{{3, "d/f"}}));

  // So is a file made anew after the listed one was deleted.
  queue.Apply(Batch({Listed(3, "g"), {2, "g"}, {1, "g"}, {3, "g"}}));
  EXPECT_EQ(ReadFrom(queue, 4097).records, (Records{{3, "g"}, {2, "g"}, {1, "g"}, {3, "g"}}));
}

TEST(ChangeQueue, AWriteDirectlyAfterOneOfTheSameFileIsFoldedIntoIt) {
  ChangeQueue queue(100);
  queue.Apply(Batch({{3, "a"}, {3, "a"}, {3, "b"}, {3, "a"}}));
  EXPECT_EQ(ReadFrom(queue, 4097).records, (Records{{3, "a"}, {3, "b"}, {3, "a"}}));
}

}  // namespace
}  // namespace qx::dc
