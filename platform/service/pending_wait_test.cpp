/*
 * Checks the pending wait against scripted status sequences. A Script feeds WaitWhilePending one
 * status per query and records each requested sleep instead of sleeping, so the poll intervals and
 * the give-up rule are verified without real time passing.
 */
#include "platform/service/pending_wait.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::svc {
namespace {

using std::chrono::milliseconds;

// Replays a list of statuses, one per query (the last one repeats), and
// records what the waiter slept.
struct Script {
  explicit Script(std::vector<ServiceStatus> replayed) : statuses(std::move(replayed)) {}

  std::vector<ServiceStatus> statuses;
  std::vector<milliseconds> sleeps;
  std::size_t queries = 0;

  ServiceState Run() {
    return WaitWhilePending(
        [this] { return statuses[std::min(queries++, statuses.size() - 1)]; },
        [this](milliseconds pause) { sleeps.push_back(pause); });
  }
  milliseconds Slept() const {
    milliseconds total(0);
    for (milliseconds pause : sleeps) total += pause;
    return total;
  }
};

TEST(PendingWaitTest, PollsByATenthOfTheHintWithinOneToTenSeconds) {
  const std::pair<std::uint32_t, milliseconds> cases[] = {
      {0, milliseconds(1000)},      {5000, milliseconds(1000)},   {30000, milliseconds(3000)},
      {100000, milliseconds(10000)}, {600000, milliseconds(10000)},
  };
  for (const auto& [hint, interval] : cases) EXPECT_EQ(PollInterval(hint), interval) << hint;
}

TEST(PendingWaitTest, ReturnsAtOnceWhenNothingIsPending) {
  Script script({{kRunning, 0, 0, 7, 5}});
  EXPECT_EQ(script.Run(), kRunning);
  EXPECT_TRUE(script.sleeps.empty());
}

TEST(PendingWaitTest, WaitsAsLongAsTheCheckPointMoves) {
  Script script({{kStartPending, 1, 2000, 0, 5},
                 {kStartPending, 1, 2000, 0, 5},
                 {kStartPending, 2, 30000, 0, 5},
                 {kStartPending, 2, 30000, 0, 5},
                 {kStartPending, 3, 30000, 0, 5},
                 {kRunning, 0, 0, 7, 5}});
  EXPECT_EQ(script.Run(), kRunning);
  // Trace: 100 ms first, then 1000 ms twice from the hint of 2000. The third sleep still uses the
  // hint read before the check point moved, so the new 30000 hint shows as 3000 ms one sleep
  // later, until RUNNING comes at the sixth query.
  EXPECT_EQ(script.sleeps,
            (std::vector<milliseconds>{milliseconds(100), milliseconds(1000), milliseconds(1000), milliseconds(3000),
                                       milliseconds(3000)}));
}

TEST(PendingWaitTest, GivesUpWhenTheCheckPointStandsStillLongerThanTheHint) {
  Script script({{kStartPending, 1, 5000, 0, 5}});
  EXPECT_EQ(script.Run(), kStartPending);
  // Sleeps of 100 ms, then 1000 ms each, add up to 5100 ms, the first total above the 5000 ms
  // hint.
  EXPECT_GT(script.Slept(), milliseconds(5000));
  EXPECT_LE(script.Slept(), milliseconds(5000) + PollInterval(5000));
}

TEST(PendingWaitTest, ReturnsStoppedWhenTheProcessIsGone) {
  Script script({{kStartPending, 1, 5000, 0, 5}, {kStopped, 0, 0, 0, 0}});
  EXPECT_EQ(script.Run(), kStopped);
  EXPECT_EQ(script.sleeps.size(), 1u);
}

}  // namespace
}  // namespace qx::svc
