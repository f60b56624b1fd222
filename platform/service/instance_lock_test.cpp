#include "platform/service/instance_lock.h"

#include <gtest/gtest.h>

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
    EXPECT_FALSE(InstanceLock::TryAcquire(path));
    EXPECT_TRUE(IsLockHeld(path));  // the refused attempt took nothing away
  }
  EXPECT_FALSE(IsLockHeld(path));
  EXPECT_TRUE(InstanceLock::TryAcquire(path));
}

}  // namespace
}  // namespace qx::svc
