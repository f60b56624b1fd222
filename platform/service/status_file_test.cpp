/*
 * Tests the status text and file: every field survives a format-and-parse round trip, malformed
 * texts are refused, and a written file replaces the previous one with mode 0600 and no leftover
 * .tmp.
 */
#include "platform/service/status_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/system/test_sysroot.h"

namespace qx::svc {
namespace {

TEST(StatusFileTest, RoundTripsEveryField) {
  // 4000000000 is beyond the signed 32-bit range and the pid is beyond 32 bits, so the round trip
  // proves that neither field loses its width.
  const ServiceStatus status{kPausePending, 3, 4000000000u, 7, 123456789012};
  const ServiceStatus read = ParseStatus(FormatStatus(status));
  EXPECT_EQ(read.state, status.state);
  EXPECT_EQ(read.check_point, status.check_point);
  EXPECT_EQ(read.wait_hint_ms, status.wait_hint_ms);
  EXPECT_EQ(read.controls_accepted, status.controls_accepted);
  EXPECT_EQ(read.pid, status.pid);
}

TEST(StatusFileTest, RejectsDamagedText) {
  const std::string good = "check_point=0\nwait_hint_ms=0\ncontrols_accepted=0\npid=1\n";
  // good supplies four of the fields, so in most rows only the state line varies; the last row
  // spells out all five to overflow check_point instead.
  const std::string cases[] = {
      "",
      good,                                        // no state
      "state=0\n" + good,                          // not a state
      "state=8\n" + good,                          // not a state
      "state=4\nstate=4\n" + good,                 // twice
      "state=4\n" + good + "colour=blue\n",        // unknown field
      "state=4\n" + good + "garbage\n",            // no '='
      "state=x\n" + good,                          // not a number
      "state=4 \n" + good,                         // trailing blank
      "state=-1\n" + good,                         // negative
      "state=4\ncheck_point=4294967296\nwait_hint_ms=0\ncontrols_accepted=0\npid=1\n",  // beyond 32 bits
  };
  for (const std::string& text : cases) EXPECT_THROW(ParseStatus(text), std::invalid_argument) << text;
}

TEST(StatusFileTest, WritesWholeFilesAndReadsThemBack) {
  sys::TestSysroot root;
  std::filesystem::create_directories(root.path());
  const auto path = root.path() / "svc.status";
  // With no file yet the read gives nullopt, not an error.
  EXPECT_EQ(ReadStatusFile(path), std::nullopt);

  WriteStatusFile(path, {kStartPending, 1, 5000, 0, 42});
  WriteStatusFile(path, {kRunning, 0, 0, 7, 42});
  const std::optional<ServiceStatus> read = ReadStatusFile(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->state, kRunning);
  EXPECT_EQ(read->controls_accepted, 7u);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
  EXPECT_EQ(sys::ModeOf(path), 0600u);

  // Cutting the file down to a lone state line leaves four fields missing, and the ServiceError
  // must name the path.
  std::ofstream(path) << "state=4\n";
  try {
    ReadStatusFile(path);
    FAIL() << "a damaged file was read";
  } catch (const ServiceError& error) {
    EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace qx::svc
