/*
 * Tests NormalizeFolder on a scratch tree with a real folder and a link to it, and tests exact
 * counting with FolderInList.
 */
#include "admin/folder_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qx::admin {
namespace {

namespace fs = std::filesystem;

TEST(NormalizeFolderTest, GivesTheAbsoluteCanonicalFormWithTrailingSlash) {
  // The process id in the name keeps concurrent runs from sharing one tree.
  const fs::path base = fs::temp_directory_path() / ("qx_norm_" + std::to_string(::getpid()));
  fs::create_directories(base / "real");
  fs::create_directory_symlink(base / "real", base / "link");
  const std::string real = (base / "real").string() + "/";
  // The cases are plain, slashed, with "." and "..", through the link, not yet existing, and the
  // root; every spelling of the real folder must give the same string.
  const struct {
    std::string chosen;
    std::string expected;
  } cases[] = {
      {(base / "real").string(), real},
      {real, real},
      {(base / "real" / ".." / "real" / ".").string(), real},
      {(base / "link").string(), real},
      {(base / "new").string(), (base / "new").string() + "/"},  // not there yet
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeFolder(c.chosen), c.expected) << c.chosen;

  const fs::path cwd = fs::current_path();
  // The working directory is changed to test relative input, then restored before the tree is
  // removed.
  fs::current_path(base);
  EXPECT_EQ(NormalizeFolder("real"), real);
  fs::current_path(cwd);
  fs::remove_all(base);
}

TEST(FolderInListTest, CountsExactMatchesOnly) {
  const std::vector<std::string> list = {"/a/", "/b/", "/a/"};
  EXPECT_EQ(FolderInList(list, "/a/"), 2);
  EXPECT_EQ(FolderInList(list, "/b/"), 1);
  EXPECT_EQ(FolderInList(list, "/A/"), 0);  // folders differ by case on Linux
  // A missing trailing slash is another string, so counting only finds folders that were
  // normalized first.
  EXPECT_EQ(FolderInList(list, "/a"), 0);
  EXPECT_EQ(FolderInList({}, "/a/"), 0);
}

}  // namespace
}  // namespace qx::admin
