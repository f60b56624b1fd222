/*
 * Tests for the file operations, each run in fresh temporary folders so real files, inodes and
 * devices can be checked after the call. TempFolder owns a folder per test and removes it at the
 * end, while the helpers write, read and stat files and list folder names. EXPECT_THROW_MENTIONING
 * checks both that a std::runtime_error is thrown and that its text names the file or reason.
 * Tests that need root, a second file system, bindfs or /dev/fuse skip themselves when these are
 * missing.
 */
#include "platform/system/file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/system/test_sysroot.h"

namespace qx::sys {
namespace {
namespace fs = std::filesystem;

// A fresh folder under `base`, removed with everything in it at the end.
class TempFolder {
 public:
  // The process ID and a per-process counter keep folder names apart across parallel test
  // processes and across folders made in one test; remove_all clears a leftover from an earlier
  // run with the same ID.
  explicit TempFolder(const fs::path& base = fs::temp_directory_path()) {
    static std::atomic<int> count{0};
    path_ = base / ("qx_file_ops_" + std::to_string(::getpid()) + "_" + std::to_string(count++));
    fs::remove_all(path_);
    fs::create_directory(path_);
  }
  // The error_code overload is used so the destructor never throws, even while a failing test
  // unwinds.
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Returns a string so results can go straight into the API calls and into expected error
  // messages built by concatenation.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const std::string& path) {
  std::ostringstream out;
  out << std::ifstream(path, std::ios::binary).rdbuf();
  return out.str();
}

// Throws instead of returning zeroes, so a missing file fails the test with its name rather than
// comparing garbage.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("no file " + path);
  return st;
}

// directory_iterator gives no order; callers compare only against an empty list or a single name.
std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Bytes that differ along the file, larger than one copy buffer.
std::string LargeContent() {
  // The pattern repeats every 251 bytes, so no power-of-two block matches its neighbour, and the
  // extra 17 bytes leave a short final chunk for any power-of-two buffer size.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  return content;
}

// A statement that returns normally is a failure; a std::runtime_error is caught and its text
// searched, while other exception types escape to gtest and fail the test there.
#define EXPECT_THROW_MENTIONING(statement, text)                                \
  try {                                                                         \
    statement;                                                                  \
    ADD_FAILURE() << "no exception from " #statement;                           \
  } catch (const std::runtime_error& e) {                                       \
    EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what(); \
  }

TEST(ReplaceFile, SwapsInNewContentLeavingTheOldFileIntact) {
  TempFolder dir;
  WriteFile(dir / "image.dcm", "old content");
  // A second hard link keeps the old inode reachable, so the test can tell that the name was moved
  // to a new file rather than the old file being rewritten in place.
  ASSERT_EQ(::link((dir / "image.dcm").c_str(), (dir / "old-inode").c_str()), 0);
  WriteFile(dir / "image.dcm.tmp", "new content");

  ReplaceFile(dir / "image.dcm.tmp", dir / "image.dcm");

  EXPECT_EQ(ReadFile(dir / "image.dcm"), "new content");
  EXPECT_EQ(ReadFile(dir / "old-inode"), "old content");
  EXPECT_FALSE(fs::exists(dir / "image.dcm.tmp"));
}

// With no target, ReplaceFile must throw and must not create one from the source.
TEST(ReplaceFile, ATargetRenamedAwayIsNotMadeAgain) {
  TempFolder dir;
  WriteFile(dir / "image.dcm.tmp", "new content");
  EXPECT_THROW_MENTIONING(ReplaceFile(dir / "image.dcm.tmp", dir / "image.dcm"),
                          "Cannot replace " + dir / "image.dcm" + ": No such file");
  EXPECT_FALSE(fs::exists(dir / "image.dcm"));
}

TEST(ReplaceFile, MissingSourceThrowsAndKeepsTarget) {
  TempFolder dir;
  WriteFile(dir / "image.dcm", "old content");
  EXPECT_THROW_MENTIONING(ReplaceFile(dir / "missing", dir / "image.dcm"),
                          "Cannot replace " + dir / "image.dcm" + ": No such file");
  EXPECT_EQ(ReadFile(dir / "image.dcm"), "old content");
}

TEST(LinkOrCopyFile, LinksOnTheSameFileSystem) {
  TempFolder dir;
  WriteFile(dir / "image.dcm", "content");
  LinkOrCopyFile(dir / "image.dcm", dir / "image.bak");
  // Equal inode numbers prove that a link was made, not a copy.
  EXPECT_EQ(StatOf(dir / "image.bak").st_ino, StatOf(dir / "image.dcm").st_ino);
  EXPECT_EQ(ReadFile(dir / "image.dcm"), "content");
}

TEST(LinkOrCopyFile, NeverReplacesAnExistingTarget) {
  TempFolder dir;
  WriteFile(dir / "image.dcm", "new");
  WriteFile(dir / "image.bak", "earlier backup");
  EXPECT_THROW_MENTIONING(LinkOrCopyFile(dir / "image.dcm", dir / "image.bak"), "File exists");
  EXPECT_EQ(ReadFile(dir / "image.bak"), "earlier backup");
  EXPECT_EQ(ReadFile(dir / "image.dcm"), "new");
}

// Source and target are separate folders, so any temporary file the copy leaves beside the target
// shows up in NamesIn.
TEST(LinkOrCopyFile, FailuresLeaveNothingInTheTargetFolder) {
  TempFolder source;
  TempFolder target;
  // A folder cannot be linked, so this goes through the copy, which fails.
  fs::create_directory(source / "folder");
  const struct {
    std::string from;
    std::string error;
  } cases[] = {
      {source / "missing", "No such file"},
      {source / "folder", "Is a directory"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW_MENTIONING(LinkOrCopyFile(c.from, target / "image.bak"), c.error);
    // An empty target folder means neither the target nor a temporary copy was left behind.
    EXPECT_TRUE(NamesIn(target.path()).empty()) << c.from;
  }
}

TEST(LinkOrCopyFile, CopiesAcrossFileSystems) {
  TempFolder target;
  // /dev/shm is only useful when its device number differs from the temp folder's; otherwise a
  // link would succeed and the copy path would go untested.
  if (!fs::is_directory("/dev/shm") ||
      StatOf("/dev/shm").st_dev == StatOf(target.path().string()).st_dev) {
    GTEST_SKIP() << "no second file system to copy from";
  }
  TempFolder source("/dev/shm");
  const std::string content = LargeContent();
  WriteFile(source / "image.dcm", content);
  // An unusual mode is set so the test can see that the copy carries the source's mode.
  ASSERT_EQ(::chmod((source / "image.dcm").c_str(), 0640), 0);

  LinkOrCopyFile(source / "image.dcm", target / "image.bak");

  // Compared with == instead of EXPECT_EQ so a failure does not print megabytes of content.
  EXPECT_TRUE(ReadFile(target / "image.bak") == content);
  EXPECT_EQ(ModeOf(target / "image.bak"), 0640u);
  // Only the final name may remain; the temporary file of the copy must be gone.
  EXPECT_EQ(NamesIn(target.path()), std::vector<std::string>{"image.bak"});
  EXPECT_TRUE(ReadFile(source / "image.dcm") == content);

  // A second backup is refused even though the copy itself would succeed.
  EXPECT_THROW_MENTIONING(LinkOrCopyFile(source / "image.dcm", target / "image.bak"),
                          "File exists");
  // The refused copy must not leave a temporary file either.
  EXPECT_EQ(NamesIn(target.path()), std::vector<std::string>{"image.bak"});
}

TEST(CopyOwnerAndMode, CopiesPermissionBits) {
  TempFolder dir;
  WriteFile(dir / "original", "a");
  WriteFile(dir / "rewritten", "b");
  // 02750 includes the set-group-ID bit, which ModeOf keeps because it masks with 07777.
  for (const mode_t mode : {0640u, 0604u, 02750u, 0600u}) {
    ASSERT_EQ(::chmod((dir / "original").c_str(), mode), 0);
    CopyOwnerAndMode(dir / "original", dir / "rewritten");
    EXPECT_EQ(ModeOf(dir / "rewritten"), mode) << std::oct << mode;
  }
}

TEST(CopyOwnerAndMode, CopiesOwnerAndKeepsSetgid) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  TempFolder dir;
  WriteFile(dir / "original", "a");
  WriteFile(dir / "rewritten", "b");
  // Gives the source an owner and group other than root's, so a copied owner is visible.
  ASSERT_EQ(::chown((dir / "original").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((dir / "original").c_str(), 02750), 0);

  CopyOwnerAndMode(dir / "original", dir / "rewritten");

  const struct stat st = StatOf(dir / "rewritten");
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  // chown can clear the set-group-ID bit, so this checks that the bit is still there after the
  // owner changes.
  EXPECT_EQ(st.st_mode & 07777, 02750u);
}

TEST(CopyOwnerAndMode, MissingFileThrowsNamingTarget) {
  TempFolder dir;
  WriteFile(dir / "original", "a");
  // Both calls must name the file being changed, including the second one, where it is the source
  // that is missing.
  EXPECT_THROW_MENTIONING(CopyOwnerAndMode(dir / "original", dir / "missing"), dir / "missing");
  EXPECT_THROW_MENTIONING(CopyOwnerAndMode(dir / "missing", dir / "original"), dir / "original");
}

TEST(IsNetworkPath, LocalPathsAreNot) {
  TempFolder dir;
  // Covers an existing folder, the root, a path judged through its nearest existing parent, tmpfs
  // and the empty string.
  for (const std::string& path : {dir.path().string(), std::string("/"), dir / "not/there/yet",
                                  std::string("/dev/shm"), std::string("")}) {
    EXPECT_FALSE(IsNetworkPath(path)) << path;
  }
}

TEST(SharedFileSystemType, LocalPathsHaveNone) {
  TempFolder dir;
  for (const std::string& path : {dir.path().string(), std::string("/"), dir / "not/there/yet",
                                  std::string("/dev/shm"), std::string("")}) {
    EXPECT_EQ(SharedFileSystemType(path), "") << path;
  }
}

// bindfs stands in for a share: a FUSE mount written behind its back.
TEST(SharedFileSystemType, AFuseMountIsShared) {
  TempFolder dir;
  std::filesystem::create_directories(dir / "source");
  std::filesystem::create_directories(dir / "mount");
  // Paths are quoted for the shell; a missing bindfs or a refused FUSE mount skips the test.
  if (std::system(("bindfs '" + dir / "source" + "' '" + dir / "mount" + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "bindfs cannot mount here";
  }
  const std::string type = SharedFileSystemType(dir / "mount");
  // A path under the mount that does not exist yet must be judged by the mount itself.
  const std::string below = SharedFileSystemType(dir / "mount/not/there/yet");
  // Results are taken first, and the mount is removed before the test ends, so TempFolder's
  // removal does not walk through a live mount into the source folder.
  std::system(("fusermount -u '" + dir / "mount" + "' || umount '" + dir / "mount" + "'").c_str());
  EXPECT_TRUE(type.starts_with("fuse")) << type;
  EXPECT_EQ(below, type);
}

TEST(FlushFile, FlushesFileAndNamesAMissingOne) {
  TempFolder dir;
  WriteFile(dir / "image.dcm", "content");
  EXPECT_NO_THROW(FlushFile(dir / "image.dcm"));
  EXPECT_THROW_MENTIONING(FlushFile(dir / "missing"),
                          "Cannot flush " + dir / "missing" + ": No such file");
}

}  // namespace
}  // namespace qx::sys

namespace qx::sys {
namespace {

TEST(MoveFileNoReplace, MovesOnlyOntoAFreeName) {
  TempFolder dir;
  WriteFile(dir / "A.tmb", "a");
  WriteFile(dir / "C.tmb", "c");
  EXPECT_FALSE(MoveFileNoReplace(dir / "A.tmb", dir / "C.tmb"));
  EXPECT_EQ(ReadFile(dir / "C.tmb"), "c");
  EXPECT_TRUE(MoveFileNoReplace(dir / "A.tmb", dir / "B.tmb"));
  EXPECT_EQ(ReadFile(dir / "B.tmb"), "a");
  EXPECT_FALSE(std::filesystem::exists(dir / "A.tmb"));
  // Once A.tmb has been moved, a second move of it finds nothing and returns false.
  EXPECT_FALSE(MoveFileNoReplace(dir / "A.tmb", dir / "D.tmb"));
}

// A FUSE mount refuses rename flags as the NFS client does.
TEST(MoveFileNoReplace, WorksWhereRenameFlagsAreRefused) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0 || std::system("command -v bindfs >/dev/null") != 0) {
    GTEST_SKIP() << "needs bindfs and /dev/fuse";
  }
  TempFolder source;
  TempFolder mount;
  ASSERT_EQ(std::system(("bindfs " + source.path().string() + " " + mount.path().string()).c_str()), 0);
  // Declared after both TempFolders, so it is destroyed first and the mount is gone before the
  // folders are removed; the (void)! discards the result of std::system.
  struct Unmount {
    fs::path path;
    ~Unmount() { (void)!std::system(("fusermount -u " + path.string()).c_str()); }
  } unmount{mount.path()};
  WriteFile(mount / "A.tmb", "a");
  WriteFile(mount / "C.tmb", "c");
  EXPECT_FALSE(MoveFileNoReplace(mount / "A.tmb", mount / "C.tmb"));
  EXPECT_EQ(ReadFile(mount / "C.tmb"), "c");
  // A refused move leaves the source where it was.
  EXPECT_EQ(ReadFile(mount / "A.tmb"), "a");
  EXPECT_TRUE(MoveFileNoReplace(mount / "A.tmb", mount / "B.tmb"));
  // Reading through the backing folder shows that the rename reached the real file system.
  EXPECT_EQ(ReadFile(source / "B.tmb"), "a");
  EXPECT_FALSE(fs::exists(source / "A.tmb"));
}

}  // namespace
}  // namespace qx::sys
