/*
 * Checks that the lock has one holder at a time and that IsLockHeld reports it, and that files
 * root creates in a folder owned by another user end up owned by that user.
 */
#include "platform/service/instance_lock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/service/status_file.h"
#include "platform/system/test_sysroot.h"

namespace qx::svc {
namespace {

TEST(InstanceLockTest, OneHolderAtATimeAndReadersSeeIt) {
  sys::TestSysroot root;
  std::filesystem::create_directories(root.path());
  const auto path = root.path() / "svc.lock";
  EXPECT_FALSE(IsLockHeld(path));
  {
    std::optional<InstanceLock> first = InstanceLock::TryAcquire(path);
    ASSERT_TRUE(first);
    EXPECT_TRUE(IsLockHeld(path));
    // The refused attempt takes only a shared lock, which fails against the holder's exclusive
    // one, so the holder keeps its lock.
    EXPECT_FALSE(InstanceLock::TryAcquire(path));
    EXPECT_TRUE(IsLockHeld(path));  // the refused attempt took nothing away
  }
  // Leaving the scope destroyed the lock and closed its descriptor, which released the flock.
  EXPECT_FALSE(IsLockHeld(path));
  EXPECT_TRUE(InstanceLock::TryAcquire(path));
}

// Root's qxnet on the control folder of a service that runs as its own user.
TEST(InstanceLockTest, RootLeavesTheLockAndStatusToTheFoldersOwner) {
  // Only root can chown the folder to another user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kUser = 65534;  // nobody
  sys::TestSysroot root;
  std::filesystem::create_directories(root.path());
  // The folder belongs to nobody, so GiveToFolderOwner hands the new files to that uid.
  ASSERT_EQ(::chown(root.path().c_str(), kUser, kUser), 0);
  const auto owner = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  };
  EXPECT_TRUE(InstanceLock::TryAcquire(root.path() / "svc.lock"));
  EXPECT_EQ(owner(root.path() / "svc.lock"), kUser);
  // WriteStatusFile gives the status file to the folder's owner in the same way.
  WriteStatusFile(root.path() / "svc.status", ServiceStatus{kRunning, 0, 0, 0, 1});
  EXPECT_EQ(owner(root.path() / "svc.status"), kUser);
}

}  // namespace
}  // namespace qx::svc
