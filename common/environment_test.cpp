/*
 * Checks the environment functions against the real program file and a test system root. The
 * temporary-folder test first blocks the root with a plain file to force the error, then removes
 * it to show the folder is taken from that root.
 */
#include "common/environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/system/test_sysroot.h"

namespace qx {
namespace fs = std::filesystem;

TEST(Environment, ProgramFolderEndsWithDelimiterAndHoldsThisProgram) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  // The test program itself must be found in the folder returned.
  EXPECT_TRUE(fs::exists(folder + "environment_test"));
}

TEST(Environment, TempDirFailsWithItsMessageWhenNoFolderCanBeHad) {
  sys::TestSysroot root;
  { std::ofstream(root.path().string()) << "a file where the system root should be"; }
  try {
    GetTempDir();
    ADD_FAILURE() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unable to generate temporary path");
  }
  fs::remove(root.path());
  // With the blocking file gone, the folder is made under the test root as "temp/" with its
  // trailing '/'.
  EXPECT_EQ(GetTempDir(), root.path().string() + "/temp/");
}

}  // namespace qx
