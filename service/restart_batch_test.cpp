/*
 * Tests LaunchRestartBatch inside a private sysroot, with a shell script at qxnet_ that appends
 * its arguments to calls.txt. Each test checks which batch file ends up in the temp folder and
 * which calls it made. A missing batch, or one that others can write, is replaced with
 * RestartBatchText. A batch private to its owner is run as it stands. A folder path that is really
 * a file makes the launch throw.
 */
#include "service/restart_batch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/system/test_sysroot.h"

namespace qx {
namespace {
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits until the file holds at least `lines` lines.
std::string WaitForLines(const fs::path& p, int lines) {
  // The batch runs after LaunchRestartBatch returns, so this polls for up to 30 seconds. When the
  // deadline passes it returns whatever text is there, and the EXPECT_EQ then reports a short file
  // instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    text = ReadFile(p);
    if (std::count(text.begin(), text.end(), '\n') >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return text;
}

class RestartBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_);
    // Stands in for qxnet: records how it was called.
    std::ofstream(qxnet_) << "#!/bin/sh\necho \"$@\" >> '" << calls_.string() << "'\n";
    fs::permissions(qxnet_, fs::perms::owner_all);
  }
  std::string Batch() const { return (temp_ / "RestartThumbwellService.bat").string(); }

  sys::TestSysroot root_;
  fs::path temp_ = root_.path() / "temp";
  fs::path qxnet_ = root_.path() / "qx net";
  fs::path calls_ = root_.path() / "calls.txt";
};

TEST_F(RestartBatchTest, MissingBatchIsWrittenAndStopsPausesAndStarts) {
  LaunchRestartBatch(temp_.string() + "/", qxnet_.string(), "VestrandThumbwell");
  EXPECT_EQ(ReadFile(Batch()), RestartBatchText(qxnet_.string(), "VestrandThumbwell"));
  EXPECT_EQ(WaitForLines(calls_, 2), "stop VestrandThumbwell\nstart VestrandThumbwell\n");
}

TEST_F(RestartBatchTest, OwnPrivateBatchIsLaunchedUnchanged) {
  const std::string own = "echo own >> '" + calls_.string() + "'\n";
  std::ofstream(Batch()) << own;
  // Read and write for the owner only, so the batch counts as private and must be run unchanged
  // rather than rewritten.
  fs::permissions(Batch(), fs::perms::owner_read | fs::perms::owner_write);
  LaunchRestartBatch(temp_.string() + "/", qxnet_.string(), "VestrandThumbwell");
  EXPECT_EQ(WaitForLines(calls_, 1), "own\n");
  EXPECT_EQ(ReadFile(Batch()), own);
}

TEST_F(RestartBatchTest, BatchOthersCanWriteIsWrittenAnew) {
  std::ofstream(Batch()) << "echo planted >> '" << calls_.string() << "'\n";
  // Added others-write makes the existing batch be written anew, so its planted echo must never
  // reach calls.txt.
  fs::permissions(Batch(), fs::perms::others_write, fs::perm_options::add);
  LaunchRestartBatch(temp_.string() + "/", qxnet_.string(), "VestrandThumbwell");
  EXPECT_EQ(ReadFile(Batch()), RestartBatchText(qxnet_.string(), "VestrandThumbwell"));
  EXPECT_EQ(WaitForLines(calls_, 2), "stop VestrandThumbwell\nstart VestrandThumbwell\n");
}

TEST_F(RestartBatchTest, UnwritableFolderIsAnError) {
  // A regular file in place of the temp folder makes writing the batch fail, which must surface as
  // std::runtime_error.
  std::ofstream(root_.path() / "file") << "x";
  EXPECT_THROW(LaunchRestartBatch((root_.path() / "file").string() + "/", qxnet_.string(), "VestrandThumbwell"),
               std::runtime_error);
}

}  // namespace
}  // namespace qx
