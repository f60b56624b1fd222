/*
 * Tests for the system root, the private temp folder, handing files to the folder's owner and the
 * machine facts. Each SysrootTest points QX_SYSROOT at a fresh root that does not exist yet, so
 * the tests see what the code creates.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/system/sysroot.h"
#include "platform/system/system_info.h"
#include "platform/system/test_sysroot.h"

namespace qx::sys {
namespace fs = std::filesystem;

class SysrootTest : public ::testing::Test {
 protected:
  TestSysroot sysroot_;
  // Bound after sysroot_ because members are initialised in declaration order.
  const fs::path& root_ = sysroot_.path();
};

TEST_F(SysrootTest, TempPathIsPrivateAndEndsWithDelimiter) {
  EXPECT_EQ(SystemRoot(), root_);
  const std::string temp = PrivateTempPath();
  EXPECT_EQ(temp, root_.string() + "/temp/");
  EXPECT_EQ(ModeOf(temp), 0700u);
  EXPECT_EQ(ModeOf(root_), 0700u);
}

TEST_F(SysrootTest, TempPathIsEmptyWhenItCannotBeMade) {
  // A plain file where the root belongs makes the root folder impossible to create, so
  // PrivateTempPath must return empty.
  fs::create_directories(root_.parent_path());
  { std::ofstream(root_.string()) << "a file where the root should be"; }
  EXPECT_EQ(PrivateTempPath(), "");
  fs::remove(root_);
}

TEST_F(SysrootTest, RootHandsWhatItMakesToTheFoldersOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kUser = 65534;  // nobody
  fs::create_directories(root_);
  // The root folder is given to another user so that GiveToFolderOwner has an owner to hand things
  // to.
  ASSERT_EQ(::chown(root_.c_str(), kUser, kUser), 0);
  const auto owner = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  };
  EXPECT_EQ(PrivateTempPath(), root_.string() + "/temp/");
  EXPECT_EQ(owner(root_ / "temp"), kUser);

  // A link the user planted is changed itself, never what it points to.
  const fs::path outside = root_.string() + "-outside";
  { std::ofstream(outside) << "root's"; }
  fs::create_symlink(outside, root_ / "link");
  GiveToFolderOwner(root_ / "link");
  EXPECT_EQ(owner(root_ / "link"), kUser);
  // The file the link points to must still belong to root.
  EXPECT_EQ(owner(outside), 0u);
  fs::remove(outside);

  // A missing path must return without throwing.
  GiveToFolderOwner(root_ / "missing");  // nothing to hand over
}

TEST(SystemInfo, ComputerNameFollowsNetbiosRules) {
  const std::string name = ComputerName();
  EXPECT_FALSE(name.empty());
  // A byte bound for 15 UTF-16 characters in UTF-8.
  EXPECT_LE(name.size(), 15u * 4);
  EXPECT_EQ(name.find('.'), std::string::npos);
  for (char c : name) EXPECT_FALSE(c >= 'a' && c <= 'z') << name;
}

TEST(SystemInfo, ModuleFileNameIsThisProgram) {
  // The test program is expected to be built under the name system_test.
  EXPECT_EQ(fs::path(ModuleFileName()).filename(), "system_test");
}

TEST(SystemInfo, ErrorTextHasNoTrailingFullStop) {
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(SystemErrorText(EACCES), "Permission denied");
}

}  // namespace qx::sys
