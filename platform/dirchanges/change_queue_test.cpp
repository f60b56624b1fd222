/*
 * Drives ChangeQueue directly with hand-built batches and checks what each read takes: order and
 * numbering, reads capped at kMostPerRead, lost changes, listed records held until a settled
 * batch, and folding of repeated writes.
 */
#include "platform/dirchanges/change_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dirchanges/dirchanges.h"
#include "platform/dirchanges/test_records.h"

namespace qx::dc {
namespace {

// Batches are settled unless a test says otherwise; an unsettled one leaves listed records held.
ChangeBatch Batch(std::vector<Change> changes, bool settled = true) {
  ChangeBatch batch;
  batch.changes = std::move(changes);
  batch.settled = settled;
  return batch;
}

// The third field marks a change found by listing a folder, which the queue holds back and uses to
// drop the kernel's repeat.
Change Listed(std::uint32_t action, std::string path) { return {action, std::move(path), true}; }

using Records = std::vector<ChangeRecord>;

ChangeList ReadFrom(ChangeQueue& queue) {
  EXPECT_TRUE(queue.Ready());
  ChangeList read;
  // A stale record goes in first, so the comparisons below show that Fill replaces the list rather
  // than appending to it.
  read.changes = {{9, "left from an earlier read"}};
  const std::size_t count = queue.Fill(read);
  EXPECT_EQ(count, read.changes.size());
  return read;
}

TEST(ChangeQueue, AReadTakesEverythingWaitingInOrder) {
  ChangeQueue queue(100);
  queue.Apply(Batch({{1, "a"}, {3, "a"}, {1, "bcd"}, {4, "old"}, {5, "new"}}));
  const ChangeList read = ReadFrom(queue);
  EXPECT_FALSE(read.lost);
  EXPECT_EQ(read.changes, (Records{{1, "a"}, {3, "a"}, {1, "bcd"}, {4, "old"}, {5, "new"}}));
  EXPECT_FALSE(queue.Ready());
  EXPECT_EQ(queue.LastQueued(), 5u);
  EXPECT_EQ(queue.Completed(), 5u);
  // Numbering goes on across reads: this record is number 6, and delivering it moves Completed to
  // 6.
  queue.Apply(Batch({{2, "a"}}));
  EXPECT_EQ(ReadFrom(queue).changes, (Records{{2, "a"}}));
  EXPECT_EQ(queue.Completed(), 6u);
}

TEST(ChangeQueue, ABurstIsDeliveredInReadsOfBoundedSize) {
  // 8195 records under a limit of 12288 are not a loss, so they come as reads of 4096, 4096 and 3.
  const std::size_t burst = 2 * ChangeQueue::kMostPerRead + 3;
  ChangeQueue queue(3 * ChangeQueue::kMostPerRead);
  std::vector<Change> changes;
  for (std::size_t i = 0; i < burst; ++i) changes.push_back({1, std::to_string(i)});
  queue.Apply(Batch(changes));
  std::vector<std::size_t> sizes;
  std::size_t next = 0;
  while (queue.Ready()) {
    const ChangeList read = ReadFrom(queue);
    sizes.push_back(read.changes.size());
    for (const ChangeRecord& record : read.changes) EXPECT_EQ(record.path, std::to_string(next++));
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{ChangeQueue::kMostPerRead, ChangeQueue::kMostPerRead, 3}));
  EXPECT_EQ(queue.Completed(), burst);
}

TEST(ChangeQueue, LostChangesDropWhatWaitsAndCompleteTheNextReadWithZeroBytes) {
  ChangeQueue queue(100);
  queue.Apply(Batch({{1, "before"}}));
  ChangeBatch lost = Batch({{1, "after"}});
  lost.lost = true;
  // The lost batch drops the waiting "before" record, so Completed is 1 after the empty lost read;
  // the batch's own "after" waits for the next read.
  queue.Apply(lost);
  const ChangeList first = ReadFrom(queue);
  EXPECT_TRUE(first.lost);
  EXPECT_TRUE(first.changes.empty());
  EXPECT_EQ(queue.Completed(), 1u);
  const ChangeList second = ReadFrom(queue);
  EXPECT_FALSE(second.lost);
  EXPECT_EQ(second.changes, (Records{{1, "after"}}));

  // The limit is the most one read delivers: one more record is a loss.
  ChangeQueue small(3);
  small.Apply(Batch({{1, "a"}, {1, "b"}, {1, "c"}}));
  EXPECT_EQ(ReadFrom(small).changes, (Records{{1, "a"}, {1, "b"}, {1, "c"}}));
  // Four records over a limit of 3 make the read lost, and both counters end at 6.
  small.Apply(Batch({{1, "a"}, {1, "b"}, {1, "c"}, {1, "d"}}));
  EXPECT_TRUE(ReadFrom(small).lost);
  EXPECT_FALSE(small.Ready());
  EXPECT_EQ(small.LastQueued(), 6u);
  EXPECT_EQ(small.Completed(), 6u);
}

TEST(ChangeQueue, ListedChangesWaitUntilSettledAndTheKernelsRepeatAddsNothing) {
  ChangeQueue queue(100);
  // Unsettled, so all three wait. The kernel's later modified of d/f is dropped while the listed
  // one waits; only the empty settled batch releases them.
  queue.Apply(Batch({Listed(1, "d/f"), Listed(3, "d/f"), {1, "k"}}, false));
  EXPECT_FALSE(queue.Ready());  // what follows a listed change waits with it
  queue.Apply(Batch({{3, "d/f"}}, false));
  queue.Apply(Batch({}, true));
  EXPECT_EQ(ReadFrom(queue).changes, (Records{{1, "d/f"}, {3, "d/f"}, {1, "k"}}));

  // Once delivered, a later write is news again.
  queue.Apply(Batch({{3, "d/f"}}));
  EXPECT_EQ(ReadFrom(queue).changes, (Records{{3, "d/f"}}));

  // So is a file made anew after the listed one was deleted.
  queue.Apply(Batch({Listed(3, "g"), {2, "g"}, {1, "g"}, {3, "g"}}));
  EXPECT_EQ(ReadFrom(queue).changes, (Records{{3, "g"}, {2, "g"}, {1, "g"}, {3, "g"}}));
}

TEST(ChangeQueue, AWriteDirectlyAfterOneOfTheSameFileIsFoldedIntoIt) {
  ChangeQueue queue(100);
  // Only the directly repeated write of a is folded; the one after b stays.
  queue.Apply(Batch({{3, "a"}, {3, "a"}, {3, "b"}, {3, "a"}}));
  EXPECT_EQ(ReadFrom(queue).changes, (Records{{3, "a"}, {3, "b"}, {3, "a"}}));
}

}  // namespace
}  // namespace qx::dc
