/*
 * Launches a shell script that writes facts about its own process to a report file, and checks
 * them against what LaunchDetached promises; then launches files that cannot run and checks the
 * error text.
 */
#include "platform/service/detached_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/system/test_sysroot.h"

namespace qx::svc {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> WaitForReport(const fs::path& path) {
  // LaunchDetached returns before the script has run, so this polls every 10 ms for up to 20
  // seconds; the script writes to .tmp and renames it, so the file appears only when complete.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::map<std::string, std::string> facts;
  std::ifstream in(path);
  // The key is the text before the first '='; a line without one gets the whole line as its value
  // too, since npos + 1 is 0.
  for (std::string line; std::getline(in, line);) facts[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  return facts;
}

class DetachedLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_.path()); }
  fs::path Script(const std::string& body, mode_t mode) {
    const fs::path path = root_.path() / "launched.sh";
    // The shebang makes the script runnable by execve; mode decides whether it may be executed.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), mode);
    return path;
  }
  sys::TestSysroot root_;
};

TEST_F(DetachedLaunchTest, RunsTheProgramAsADaemonWithTheExtraEnvironment) {
  const fs::path report = root_.path() / "report";
  const fs::path script = Script(
      "read -r pid comm state ppid pgrp sid rest < /proc/$$/stat\n"
      "out=$(readlink /proc/$$/fd/1)\n"
      "{ echo \"var=$QX_TEST_VAR\"; echo \"root=$QX_SYSROOT\"; echo \"cwd=$(pwd)\";\n"
      "  echo \"stdin=$(readlink /proc/$$/fd/0)\"; echo \"stdout=$out\";\n"
      "  echo \"ppid=$ppid\"; echo \"sid=$sid\"; } > " + report.string() + ".tmp\n"
      "mv " + report.string() + ".tmp " + report.string() + "\n",
      0755);
  ::setenv("QX_TEST_VAR", "old", 1);
  LaunchDetached(script, {"QX_TEST_VAR=new value"});
  ::unsetenv("QX_TEST_VAR");

  std::map<std::string, std::string> facts = WaitForReport(report);
  EXPECT_EQ(facts["var"], "new value");
  EXPECT_EQ(facts["root"], root_.path().string());
  EXPECT_EQ(facts["cwd"], "/");
  EXPECT_EQ(facts["stdin"], "/dev/null");
  EXPECT_EQ(facts["stdout"], "/dev/null");
  ASSERT_FALSE(facts["ppid"].empty());
  // After the double fork the script's parent is not this process.
  EXPECT_NE(std::stol(facts["ppid"]), static_cast<long>(::getpid()));
  // The script runs in the session that setsid made, not in this one.
  EXPECT_NE(std::stol(facts["sid"]), static_cast<long>(::getsid(0)));
}

TEST_F(DetachedLaunchTest, TellsWhyAProgramCannotBeStarted) {
  // A missing file gives ENOENT and a file without execute permission EACCES, both read back from
  // the grandchild's report.
  const std::pair<fs::path, std::string> cases[] = {
      {root_.path() / "missing", "No such file or directory"},
      {Script("exit 0\n", 0644), "Permission denied"},
  };
  for (const auto& [program, reason] : cases) {
    try {
      LaunchDetached(program, {});
      ADD_FAILURE() << program << " was started";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(program.string()), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace qx::svc
