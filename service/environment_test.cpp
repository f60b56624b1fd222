/*
 * Tests ProgramFolder and GetTempDir, the latter as governed by the QX_SYSROOT environment
 * variable.
 */
#include "service/environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qx {
namespace fs = std::filesystem;

TEST(Environment, ProgramFolderEndsWithDelimiterAndHoldsThisProgram) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  // The test binary itself is named environment_test, so it must be found in the folder.
  EXPECT_TRUE(fs::exists(folder + "environment_test"));
}

TEST(Environment, TempDirFailsWithItsMessageWhenNoFolderCanBeHad) {
  // A plain file at the root path, so no temp folder can exist beneath it; the process id keeps
  // parallel runs apart.
  const fs::path blocker = fs::temp_directory_path() / ("qx_env_" + std::to_string(::getpid()));
  { std::ofstream(blocker.string()) << "not a folder"; }
  ::setenv("QX_SYSROOT", blocker.c_str(), 1);
  try {
    GetTempDir();
    ADD_FAILURE() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unable to generate temporary path");
  }
  fs::remove(blocker);
  const fs::path root = blocker.string() + "_root";
  ::setenv("QX_SYSROOT", root.c_str(), 1);
  // With a root that is not yet there, the temp folder is root + "/temp/".
  EXPECT_EQ(GetTempDir(), root.string() + "/temp/");
  fs::remove_all(root);
  ::unsetenv("QX_SYSROOT");
}

}  // namespace qx
