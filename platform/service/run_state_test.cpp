/*
 * Tests the sequence RunState publishes by recording every status its publisher receives. Each
 * test drives one RunState, built with a 3000 ms hint and pid 77, through starts, controls and
 * stops.
 */
#include "platform/service/run_state.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/service/service_messages.h"

namespace qx::svc {
namespace {

class RunStateTest : public ::testing::Test {
 protected:
  std::vector<ServiceStatus> published_;
  // Declared after published_, so the vector already exists when the constructor publishes
  // START_PENDING.
  RunState state_{3000, 77, [this](const ServiceStatus& status) { published_.push_back(status); }};

  std::vector<ServiceState> States() const {
    std::vector<ServiceState> states;
    for (const ServiceStatus& status : published_) states.push_back(status.state);
    return states;
  }
};

TEST_F(RunStateTest, PublishesEachStepWithProgressWhilePending) {
  ASSERT_TRUE(state_.Started(true));
  EXPECT_FALSE(state_.Apply(Control::Pause));
  EXPECT_FALSE(state_.Apply(Control::Continue));
  EXPECT_FALSE(state_.Apply(Control::Stop));
  state_.Stopped();

  EXPECT_EQ(States(), (std::vector<ServiceState>{kStartPending, kRunning, kPausePending, kPaused, kContinuePending,
                                                 kRunning, kStopPending, kStopped}));
  const ServiceStatus& start = published_[0];
  // The first pending publication carries check point 1 and the hint; RUNNING clears both and
  // accepts all three controls (7).
  EXPECT_EQ(start.check_point, 1u);
  EXPECT_EQ(start.wait_hint_ms, 3000u);
  EXPECT_EQ(start.controls_accepted, 0u);
  EXPECT_EQ(start.pid, 77);
  const ServiceStatus& running = published_[1];
  EXPECT_EQ(running.check_point, 0u);
  EXPECT_EQ(running.wait_hint_ms, 0u);
  EXPECT_EQ(running.controls_accepted, 7u);
  EXPECT_EQ(published_[6].controls_accepted, 0u);  // stop pending
  EXPECT_EQ(published_[7].pid, 0);
}

TEST_F(RunStateTest, RefusesControlsWhileStartingOrStopping) {
  EXPECT_EQ(state_.Apply(Control::Stop), std::string(msg::kCannotAcceptControl));
  ASSERT_TRUE(state_.Started(true));
  // Shutdown is accepted while running and moves the service to STOP_PENDING, where every later
  // control is refused.
  EXPECT_FALSE(state_.Apply(Control::Shutdown));
  for (Control control : {Control::Stop, Control::Pause, Control::Continue}) {
    EXPECT_EQ(state_.Apply(control), std::string(msg::kCannotAcceptControl));
  }
  EXPECT_EQ(States().back(), kStopPending);
}

TEST_F(RunStateTest, PauseAndContinueAreHarmlessWhenAlreadyThere) {
  ASSERT_TRUE(state_.Started(true));
  EXPECT_FALSE(state_.Apply(Control::Continue));
  EXPECT_FALSE(state_.Apply(Control::Pause));
  EXPECT_FALSE(state_.Apply(Control::Pause));
  // Continue while RUNNING republishes RUNNING with no pending step, and the second Pause
  // republishes PAUSED alone.
  EXPECT_EQ(States(), (std::vector<ServiceState>{kStartPending, kRunning, kRunning, kPausePending, kPaused, kPaused}));
}

TEST_F(RunStateTest, AStopSignalDuringTheStartEndsTheServiceOnceTheStartReturns) {
  state_.RequestStop();
  // During START_PENDING the stop only sets the flag; nothing more is published until Started.
  EXPECT_EQ(States(), std::vector<ServiceState>{kStartPending});
  EXPECT_FALSE(state_.Started(true));
  EXPECT_EQ(States().back(), kStopPending);
  state_.WaitForStop();  // returns at once
}

TEST_F(RunStateTest, AFailedStartStops) {
  EXPECT_FALSE(state_.Started(false));
  EXPECT_EQ(States(), (std::vector<ServiceState>{kStartPending, kStopPending}));
}

TEST_F(RunStateTest, TheServiceThreadWaitsUntilAStopArrives) {
  ASSERT_TRUE(state_.Started(true));
  // RequestStop from RUNNING sets the flag and notifies, which releases the waiting thread;
  // without it the join would not return.
  std::thread service_thread([this] { state_.WaitForStop(); });
  state_.RequestStop();
  service_thread.join();
  EXPECT_EQ(States().back(), kStopPending);
}

}  // namespace
}  // namespace qx::svc
