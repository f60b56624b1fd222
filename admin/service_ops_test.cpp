/*
 * Tests WaitForState on its own with a scripted service. Each query takes the next prepared
 * answer, and each sleep is recorded instead of slept. This lets the tests check the exact pauses
 * and how many queries ran. Every sleep comes just before one query, so the number of sleeps
 * equals the number of queries.
 */
#include "admin/service_ops.h"

#include <gtest/gtest.h>

#include <deque>

namespace qx::admin {
namespace {

using namespace std::chrono_literals;
using svc::ServiceStatus;

// A service that answers the queries with the given statuses in turn; a
// missing status is a failed query.
struct Script {
  std::deque<std::optional<ServiceStatus>> answers;
  std::vector<std::chrono::milliseconds> sleeps;

  ServiceStatus Wait(ServiceStatus first, svc::ServiceState goal) {
    return WaitForState(
        first, goal,
        [this] {
          // Each script must hold at least as many answers as WaitForState makes queries. front()
          // on an empty deque is not allowed.
          auto next = answers.front();
          answers.pop_front();
          return next;
        },
        [this](std::chrono::milliseconds pause) { sleeps.push_back(pause); });
  }
};

constexpr ServiceStatus Pending(std::uint32_t check_point, std::uint32_t hint) {
  // The first argument is the check point and the second is the wait hint in milliseconds.
  return {svc::kStartPending, check_point, hint, 0, 0};
}
constexpr ServiceStatus kRunning{svc::kRunning, 0, 0, 0, 1};
constexpr ServiceStatus kStopped{svc::kStopped, 0, 0, 0, 0};

TEST(WaitForStateTest, SleepsTheFullWaitHintBetweenQueries) {
  // The pauses are 5000 from the first status, then 5000 from Pending(1, 5000), then 3000 from
  // Pending(2, 3000). After that, running ends the loop.
  Script s{{Pending(1, 5000), Pending(2, 3000), kRunning}, {}};
  EXPECT_EQ(s.Wait(Pending(0, 5000), svc::kRunning).state, svc::kRunning);
  EXPECT_EQ(s.sleeps, (std::vector<std::chrono::milliseconds>{5000ms, 5000ms, 3000ms}));
}

TEST(WaitForStateTest, EndsWhereWaitingCannotHelp) {
  // Stopped is not pending, so the wait ends after one query with that state. A check point going
  // from 2 to 1 ends it after two queries, on the pending status. A failed first query keeps the
  // starting Pending(0, 10).
  const struct {
    const char* what;
    std::deque<std::optional<ServiceStatus>> answers;
    svc::ServiceState last;
    std::size_t queries;
  } cases[] = {
      {"settled elsewhere", {kStopped, kRunning}, svc::kStopped, 1},
      {"check point went back", {Pending(2, 10), Pending(1, 10), kRunning}, svc::kStartPending, 2},
      {"query failed", {std::nullopt, kRunning}, svc::kStartPending, 1},
  };
  for (const auto& c : cases) {
    Script s{c.answers, {}};
    EXPECT_EQ(s.Wait(Pending(0, 10), svc::kRunning).state, c.last) << c.what;
    EXPECT_EQ(s.sleeps.size(), c.queries) << c.what;
  }
}

TEST(WaitForStateTest, NoWaitWhenTheGoalIsThereAndNoSpinWithoutHint) {
  Script done{{}, {}};
  EXPECT_EQ(done.Wait(kStopped, svc::kStopped).state, svc::kStopped);
  EXPECT_TRUE(done.sleeps.empty());

  // Both hints are 0, so both sleeps are raised to the shortest sleep. The two queries return
  // Pending(0, 0) and then running.
  Script no_hint{{Pending(0, 0), kRunning}, {}};
  no_hint.Wait(Pending(0, 0), svc::kRunning);
  ASSERT_EQ(no_hint.sleeps.size(), 2u);
  EXPECT_GT(no_hint.sleeps[0], 0ms);
}

}  // namespace
}  // namespace qx::admin
