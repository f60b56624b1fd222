/*
 * Tests the default recovery policy and the byte layout of FailureActions in both directions. Also
 * tests reading the value from a service's key under a test system root, including the fall back
 * to the default.
 */
#include "platform/service/recovery.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/service/service_database.h"
#include "platform/system/test_sysroot.h"

namespace qx::svc {
namespace {

using std::chrono::milliseconds;

TEST(RecoveryTest, DefaultRestartsThreeTimesInTenMinutes) {
  const FailureActions actions = FailureActions::Default();
  EXPECT_EQ(actions.reset_period, std::chrono::seconds(600));
  for (int failure = 1; failure <= 3; ++failure) {
    EXPECT_TRUE(actions.For(failure).restart) << failure;
    EXPECT_EQ(actions.For(failure).delay, milliseconds(10000));
  }
  // The default has four actions and the fourth does not restart, so every failure from the fourth
  // on gives no restart.
  EXPECT_FALSE(actions.For(4).restart);
  EXPECT_FALSE(actions.For(40).restart) << "the last action repeats";
}

TEST(RecoveryTest, FailureActionsKeepTheWindowsLayout) {
  const FailureActions actions{std::chrono::seconds(86400), {{true, milliseconds(60000)}, {false, milliseconds(0)}}};
  const std::vector<std::uint8_t> bytes = actions.Bytes();
  // 86400 s is 0x15180, stored low byte first as 0x80, 0x51, 0x01; 60000 ms is 0xEA60, stored as
  // 0x60, 0xEA.
  const std::vector<std::uint8_t> expected = {
      0x80, 0x51, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,  // reset period, places, count
      1, 0, 0, 0, 0x60, 0xEA, 0, 0,                                         // restart after 60000 ms
      0, 0, 0, 0, 0, 0, 0, 0};                                              // none
  EXPECT_EQ(bytes, expected);
  const std::optional<FailureActions> parsed = FailureActions::Parse(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->reset_period, actions.reset_period);
  ASSERT_EQ(parsed->actions.size(), 2u);
  EXPECT_TRUE(parsed->For(1).restart);
  EXPECT_EQ(parsed->For(1).delay, milliseconds(60000));
  EXPECT_FALSE(parsed->For(2).restart);

  // A reboot (2) or a command (3) is not ours to take: no action.
  std::vector<std::uint8_t> reboot = bytes;
  // Byte 20 is the low byte of the first action's type word.
  reboot[20] = 2;
  EXPECT_FALSE(FailureActions::Parse(reboot)->For(1).restart);
  // The sizes tried are: empty, one byte short of the 20-byte header, one byte short of two
  // actions, and room for a third action the count does not declare.
  for (const std::size_t size : {std::size_t{0}, std::size_t{19}, bytes.size() - 1, bytes.size() + 8}) {
    std::vector<std::uint8_t> damaged = bytes;
    damaged.resize(size);
    EXPECT_FALSE(FailureActions::Parse(damaged)) << size;
  }
}

TEST(RecoveryTest, ServiceKeyValueIsReadAndABadOneGivesTheDefault) {
  sys::TestSysroot root;
  CreateServiceEntry("Recovered", {"Recovered", "/bin/true"});
  // Only the action count is compared here.
  EXPECT_EQ(ReadFailureActions("Recovered").actions.size(), FailureActions::Default().actions.size());
  reg::Key key;
  ASSERT_EQ(reg::OpenKey(reg::Hive::LocalMachine, ServiceKeyPath("Recovered"), reg::Access::ReadWrite, key),
            reg::kSuccess);
  const FailureActions once{std::chrono::seconds(60), {{true, milliseconds(500)}, {false, milliseconds(0)}}};
  const std::vector<std::uint8_t> bytes = once.Bytes();
  ASSERT_EQ(reg::SetValue(key, kFailureActionsValue, reg::kRegBinary, bytes.data(), bytes.size()), reg::kSuccess);
  const FailureActions read = ReadFailureActions("Recovered");
  EXPECT_EQ(read.reset_period, std::chrono::seconds(60));
  EXPECT_EQ(read.For(1).delay, milliseconds(500));
  EXPECT_FALSE(read.For(2).restart);
  // Seven bytes are shorter than the header, so Parse fails and the default comes back, whose
  // third action waits 10 s.
  ASSERT_EQ(reg::SetValue(key, kFailureActionsValue, reg::kRegBinary, bytes.data(), 7), reg::kSuccess);
  EXPECT_EQ(ReadFailureActions("Recovered").For(3).delay, milliseconds(10000));
}

}  // namespace
}  // namespace qx::svc
