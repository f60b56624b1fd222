// What a client reads of a service: the lock tells whether its process
// lives, the status file how far it has come.
#include <gtest/gtest.h>

#include "platform/service/instance_lock.h"
#include "platform/service/scm_paths.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/service/status_file.h"
#include "platform/system/test_sysroot.h"

namespace qx::svc {
namespace {

// Each test runs in its own TestSysroot, so lock and status files from one test never reach
// another.
class ServiceStatusTest : public ::testing::Test {
 protected:
  // Every test starts with an installed service named Svc and the SCM directory in place; a
  // service named Other is never created and serves as the uninstalled case.
  void SetUp() override {
    CreateServiceEntry("Svc", {"Service", "/bin/true"});
    EnsureScmDirectory();
  }
  sys::TestSysroot root_;
};

TEST_F(ServiceStatusTest, AServiceWhoseLockIsFreeIsStoppedWhateverItLastWrote) {
  EXPECT_EQ(QueryServiceStatus("Svc").state, kStopped);
  // A status file claiming Running with pid 4242 is ignored while nobody holds the lock, and the
  // query clears pid and controls as well as the state.
  WriteStatusFile(StatusFilePath("Svc"), {kRunning, 0, 0, 7, 4242});  // left by a crash
  const ServiceStatus status = QueryServiceStatus("Svc");
  EXPECT_EQ(status.state, kStopped);
  EXPECT_EQ(status.pid, 0);
  EXPECT_EQ(status.controls_accepted, 0u);
}

TEST_F(ServiceStatusTest, AServiceHoldingItsLockIsWhatItWrote) {
  // Holding the lock in the test process is enough for the service to count as alive.
  const std::optional<InstanceLock> lock = InstanceLock::TryAcquire(LockFilePath("Svc"));
  ASSERT_TRUE(lock);
  EXPECT_EQ(QueryServiceStatus("Svc").state, kStartPending);  // nothing written yet

  WriteStatusFile(StatusFilePath("Svc"), {kPaused, 0, 0, 7, 4242});
  EXPECT_EQ(QueryServiceStatus("Svc").pid, 4242);
  EXPECT_EQ(QueryServiceStatus("Svc").state, kPaused);

  // A written Stopped reads as StopPending while the lock is held, because the lock, not the file,
  // decides that the process has ended.
  WriteStatusFile(StatusFilePath("Svc"), {kStopped, 0, 0, 0, 0});
  EXPECT_EQ(QueryServiceStatus("Svc").state, kStopPending);  // until it lets go of the lock
}

TEST_F(ServiceStatusTest, NoControlsForAServiceThatIsNotRunningOrNotInstalled) {
  // Svc is installed but its lock is free, so a stop is refused as not started; Other has no
  // entry, so the refusal names a missing service.
  const std::pair<const char*, const char*> cases[] = {
      {"Svc", "The service has not been started."},
      {"Other", "The specified service does not exist as an installed service."},
  };
  for (const auto& [name, reason] : cases) {
    try {
      ControlService(name, Control::Stop);
      ADD_FAILURE() << name;
    } catch (const ServiceError& error) {
      EXPECT_STREQ(error.what(), reason);
    }
  }
  // Querying an uninstalled service throws instead of reporting Stopped.
  EXPECT_THROW(QueryServiceStatus("Other"), ServiceError);
}

TEST_F(ServiceStatusTest, AStartIsRefusedWhileTheLockIsHeld) {
  const std::optional<InstanceLock> lock = InstanceLock::TryAcquire(LockFilePath("Svc"));
  ASSERT_TRUE(lock);
  // A held lock alone makes StartService throw, and the message is compared word for word.
  try {
    StartService("Svc");
    FAIL() << "started twice";
  } catch (const ServiceError& error) {
    EXPECT_STREQ(error.what(), "An instance of the service is already running.");
  }
}

}  // namespace
}  // namespace qx::svc
