// The state of a service that systemd keeps: systemd's word on whether it
// runs, the service's own on how far it is.
#include <gtest/gtest.h>

#include "platform/service/systemd_control.h"

namespace qx::svc {
namespace {

constexpr std::uint32_t kAll = 7;  // stop, pause/continue, shutdown

TEST(SystemdStatusTest, SystemdDecidesWhetherTheServiceRuns) {
  const ServiceStatus nothing{};
  const ServiceStatus running{kRunning, 0, 0, kAll, 42};
  struct Case {
    const char* active_state;
    ServiceStatus own;
    ServiceState expected;
    std::int64_t pid;
  };
  const Case cases[] = {
      {"inactive", running, kStopped, 0},        // a status file left by a killed process
      {"failed", running, kStopped, 0},
      {"activating", nothing, kStartPending, 42},  // also while a restart waits
      {"deactivating", running, kStopPending, 42},
      {"active", nothing, kRunning, 42},         // status not yet written
      {"active", running, kRunning, 42},
      {"active", ServiceStatus{kPaused, 0, 0, kAll, 42}, kPaused, 42},
      {"active", ServiceStatus{kStopPending, 1, 5000, 0, 42}, kStopPending, 42},
  };
  for (const Case& c : cases) {
    const ServiceStatus status = StatusFromSystemd({c.active_state, 42}, c.own);
    EXPECT_EQ(status.state, c.expected) << c.active_state << " / " << StateName(c.own.state);
    EXPECT_EQ(status.pid, c.expected == kStopped ? 0 : c.pid) << c.active_state;
  }
  EXPECT_EQ(StatusFromSystemd({"active", 42}, nothing).controls_accepted, 0u);
  EXPECT_EQ(StatusFromSystemd({"active", 42}, running).controls_accepted, kAll);
}

}  // namespace
}  // namespace qx::svc
