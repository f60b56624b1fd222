/*
 * Checks that LaunchDetached runs a script in a new session and in the given folder.
 */
#include "platform/system/shell_launch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/system/test_sysroot.h"

namespace qx::sys {
namespace fs = std::filesystem;

TEST(ShellLaunch, ScriptRunsDetachedInItsOwnSessionAndFolder) {
  TestSysroot dir;
  fs::create_directories(dir.path());
  const fs::path script = dir.path() / "probe.bat";
  const fs::path out = dir.path() / "out.txt";
  {
    std::ofstream s(script);
    // The script writes its session ID (field 6 of /proc/$$/stat) and its working folder to a
    // temporary name, then renames it, so the poll never reads a half-written file.
    s << "cut -d' ' -f6 /proc/$$/stat > '" << out.string() << ".tmp'\n"
      << "pwd >> '" << out.string() << ".tmp'\n"
      << "mv '" << out.string() << ".tmp' '" << out.string() << "'\n";
  }
  ASSERT_TRUE(LaunchDetached(script.string(), dir.path().string()));

  // LaunchDetached returns before the script runs, so the test polls for the output for up to 20
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(out);
  pid_t sid = 0;
  std::string cwd;
  in >> sid >> cwd;
  EXPECT_NE(sid, 0);
  // A session ID different from the test's own shows that setsid took effect.
  EXPECT_NE(sid, ::getsid(0));
  EXPECT_EQ(fs::path(cwd), dir.path());
}

}  // namespace qx::sys
