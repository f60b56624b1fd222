#include "platform/dirchanges/dirchanges.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dirchanges/test_records.h"

namespace qx::dc {
namespace {

namespace fs = std::filesystem;
using Records = std::vector<ChangeRecord>;

constexpr std::uint32_t kServiceFilter = kNotifyFileName | kNotifySize;
constexpr std::uintptr_t kKey = 7;

void WriteFile(const fs::path& path, const std::string& content = "data") {
  std::ofstream file(path, std::ios::binary);
  file << content;
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// A fresh folder tree per test: `watched` is what the handle opens, `outside`
// lies beside it.
class DirChangesTest : public ::testing::Test {
 protected:
  DirChangesTest() {
    fs::remove_all(base_);
    fs::create_directories(watched_);
    fs::create_directories(outside_);
  }
  ~DirChangesTest() override {
    handle_.reset();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  void Open(std::uint32_t filter = kServiceFilter, bool subtree = true) {
    int error = 0;
    handle_ = DirectoryHandle::Open(watched_.string() + "/", error);
    ASSERT_NE(handle_, nullptr) << error;
    handle_->Associate(port_, kKey);
    filter_ = filter;
    subtree_ = subtree;
    Arm();
  }

  void Arm() {
    int error = 0;
    ASSERT_TRUE(handle_->ReadChanges(read_, subtree_, filter_, &overlapped_, error)) << error;
  }

  // The records of the next completion; a completion marked lost is
  // counted.
  Records Next() {
    const CompletionPort::Packet packet = port_.Get();
    EXPECT_EQ(packet.key, kKey);
    EXPECT_EQ(packet.overlapped, &overlapped_);
    EXPECT_EQ(packet.count, read_.changes.size());
    EXPECT_EQ(read_.lost, read_.changes.empty());
    if (read_.lost) ++lost_batches_;
    return read_.changes;
  }

  // Reads until `last` arrives; returns every record up to it. The read it
  // came in is not re-armed.
  Records ReadUntil(const ChangeRecord& last) {
    Records all;
    for (;;) {
      Records batch = Next();
      all.insert(all.end(), batch.begin(), batch.end());
      if (std::find(batch.begin(), batch.end(), last) != batch.end()) return all;
      Arm();
    }
  }

  static fs::path FreshBase() {
    static std::atomic<int> count{0};
    return fs::temp_directory_path() / ("qx_dc_" + std::to_string(::getpid()) + "_" + std::to_string(count++));
  }

  const fs::path base_ = FreshBase();
  const fs::path watched_ = base_ / "watched";
  const fs::path outside_ = base_ / "outside";
  CompletionPort port_;
  std::unique_ptr<DirectoryHandle> handle_;
  std::uint32_t filter_ = 0;
  bool subtree_ = true;
  ChangeList read_;
  int overlapped_ = 0;
  int lost_batches_ = 0;
};

bool Contains(const Records& records, const ChangeRecord& record) {
  return std::find(records.begin(), records.end(), record) != records.end();
}

std::ptrdiff_t IndexOf(const Records& records, const ChangeRecord& record) {
  return std::find(records.begin(), records.end(), record) - records.begin();
}

TEST_F(DirChangesTest, AFileWrittenInANewSubfolderArrivesAsAddedThenModified) {
  Open();
  fs::create_directory(watched_ / "sub");
  WriteFile(watched_ / "sub" / "file");
  const Records records = ReadUntil({kActionModified, "sub/file"});
  EXPECT_LT(IndexOf(records, {kActionAdded, "sub/file"}), IndexOf(records, {kActionModified, "sub/file"}));
  EXPECT_FALSE(Contains(records, {kActionAdded, "sub"})) << "folders are not asked for";
}

TEST_F(DirChangesTest, FolderRecordsOnlyWithTheFolderNameBit) {
  Open(kNotifyDirName);
  fs::create_directory(watched_ / "sub");
  WriteFile(watched_ / "sub" / "file");
  fs::rename(watched_ / "sub", watched_ / "moved");
  fs::remove(watched_ / "moved" / "file");
  fs::remove(watched_ / "moved");
  const Records records = ReadUntil({kActionRemoved, "moved"});
  EXPECT_EQ(records, (Records{{kActionAdded, "sub"}, {kActionRenamedOldName, "sub"},
                              {kActionRenamedNewName, "moved"}, {kActionRemoved, "moved"}}));
}

TEST_F(DirChangesTest, ARenameInsideTheTreeArrivesAsOldThenNewNameInOneBatch) {
  fs::create_directories(watched_ / "dir");
  WriteFile(watched_ / "a.txt");
  Open();
  fs::rename(watched_ / "a.txt", watched_ / "dir" / "b.txt");
  EXPECT_EQ(Next(), (Records{{kActionRenamedOldName, "a.txt"}, {kActionRenamedNewName, "dir/b.txt"}}));

  // A renamed folder keeps its watch, under its new name.
  Arm();
  fs::rename(watched_ / "dir", watched_ / "renamed");
  WriteFile(watched_ / "renamed" / "c.txt");
  const Records records = ReadUntil({kActionModified, "renamed/c.txt"});
  EXPECT_TRUE(Contains(records, {kActionAdded, "renamed/c.txt"}));
}

// The kernel tells the two names of a rename one at a time, and a reader
// woken by the first can easily run before the second is told.
TEST_F(DirChangesTest, RenamesInQuickSuccessionAllArriveAsPairs) {
  fs::create_directories(watched_ / "dir");
  WriteFile(watched_ / "a");
  Open();
  fs::path current = watched_ / "a";
  for (int i = 0; i < 5000; ++i) {
    const fs::path next = i % 2 == 0 ? watched_ / "dir" / "b" : watched_ / "a";
    fs::rename(current, next);
    current = next;
    const Records expected = {{kActionRenamedOldName, i % 2 == 0 ? "a" : "dir/b"},
                              {kActionRenamedNewName, i % 2 == 0 ? "dir/b" : "a"}};
    ASSERT_EQ(Next(), expected) << "rename " << i;
    Arm();
  }
}

TEST_F(DirChangesTest, MovesAcrossTheTreesBorderAreRemovalsAndAdditions) {
  WriteFile(watched_ / "leaving.txt");
  WriteFile(outside_ / "coming.txt");
  fs::create_directories(watched_ / "leaving");
  fs::create_directories(outside_ / "coming");
  WriteFile(outside_ / "coming" / "old.txt");
  Open();
  fs::rename(watched_ / "leaving.txt", outside_ / "leaving.txt");
  fs::rename(outside_ / "coming.txt", watched_ / "coming.txt");
  fs::rename(watched_ / "leaving", outside_ / "leaving");
  fs::rename(outside_ / "coming", watched_ / "coming");
  // The folder that left is no longer watched; the one that came is, once
  // its arrival has been taken in.
  handle_->Barrier();
  WriteFile(outside_ / "leaving" / "gone.txt");
  WriteFile(watched_ / "coming" / "new.txt");
  const Records records = ReadUntil({kActionModified, "coming/new.txt"});
  // What moved in is complete: it arrives as renamed into place, the files
  // of a folder with it.
  EXPECT_EQ(records, (Records{{kActionRemoved, "leaving.txt"},
                              {kActionAdded, "coming.txt"},
                              {kActionRenamedNewName, "coming.txt"},
                              {kActionAdded, "coming/old.txt"},
                              {kActionRenamedNewName, "coming/old.txt"},
                              {kActionAdded, "coming/new.txt"},
                              {kActionModified, "coming/new.txt"}}));
}

TEST_F(DirChangesTest, TheWatchedFolderGoingAwayIsTold) {
  Open();
  std::mutex mutex;
  std::condition_variable told;
  int gone = 0;
  handle_->SetGoneHandler([&] {
    const std::lock_guard lock(mutex);
    ++gone;
    told.notify_all();
  });
  fs::rename(watched_, base_ / "elsewhere");
  std::unique_lock lock(mutex);
  EXPECT_TRUE(told.wait_for(lock, std::chrono::seconds(20), [&] { return gone > 0; }));
  lock.unlock();
  fs::remove_all(base_ / "elsewhere");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  lock.lock();
  EXPECT_EQ(gone, 1);
}

TEST_F(DirChangesTest, FilesWrittenAtOnceIntoANewFolderChainAreAllFound) {
  Open();
  for (int round = 0; round < 20; ++round) {
    const fs::path top = watched_ / ("r" + std::to_string(round));
    fs::create_directories(top / "a" / "b" / "c");
    const std::vector<fs::path> files = {top / "a" / "f0", top / "a" / "b" / "f1", top / "a" / "b" / "c" / "f2",
                                         top / "a" / "b" / "c" / "f3"};
    for (const fs::path& file : files) WriteFile(file);
    const std::string end = "end" + std::to_string(round);
    WriteFile(watched_ / end);
    const Records records = ReadUntil({kActionModified, end});
    Arm();
    for (const fs::path& file : files) {
      const std::string name = fs::relative(file, watched_).string();
      EXPECT_TRUE(Contains(records, {kActionAdded, name})) << name;
      EXPECT_TRUE(Contains(records, {kActionModified, name})) << name;
    }
  }
}

TEST_F(DirChangesTest, ChangesMadeWithoutAReadArmedArriveTogetherInOrder) {
  Open();
  WriteFile(watched_ / "first");
  ReadUntil({kActionModified, "first"});
  Records expected;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "file" + std::to_string(i);
    WriteFile(watched_ / name);
    expected.push_back({kActionAdded, name});
    expected.push_back({kActionModified, name});
  }
  EXPECT_EQ(handle_->Barrier(), 22u);
  Arm();
  EXPECT_EQ(Next(), expected);
  EXPECT_EQ(handle_->Completed(), 22u);
}

// More records waiting than the handle keeps: the read completes lost, and
// the numbering goes on past the dropped records.
TEST_F(DirChangesTest, MoreChangesThanTheQueueLimitAreLost) {
  ::setenv("QX_CHANGE_QUEUE_LIMIT", "5", 1);
  Open();
  ::unsetenv("QX_CHANGE_QUEUE_LIMIT");
  WriteFile(watched_ / "first");
  ReadUntil({kActionModified, "first"});
  for (int i = 0; i < 3; ++i) WriteFile(watched_ / ("file" + std::to_string(i)));
  const std::uint64_t last = handle_->Barrier();
  Arm();
  EXPECT_TRUE(Next().empty());
  EXPECT_EQ(lost_batches_, 1);
  EXPECT_EQ(handle_->Completed(), last);
  WriteFile(watched_ / "after");
  Arm();
  EXPECT_EQ(ReadUntil({kActionModified, "after"}), (Records{{kActionAdded, "after"}, {kActionModified, "after"}}));
}

TEST_F(DirChangesTest, TwentyThousandFilesInNewSubfoldersArriveModifiedOnceEach) {
  Open();
  WriteFile(watched_ / "start");
  ReadUntil({kActionModified, "start"});
  // No read is armed while the files are written: the changes wait in the
  // handle, as they would behind a busy reader.
  std::map<std::string, int> modified;
  for (int folder = 0; folder < 100; ++folder) {
    const std::string sub = "sub" + std::to_string(folder);
    fs::create_directory(watched_ / sub);
    for (int file = 0; file < 200; ++file) {
      const std::string name = sub + "/f" + std::to_string(file);
      WriteFile(watched_ / name, name);
      modified[name] = 0;
    }
  }
  WriteFile(watched_ / "end");
  Arm();
  for (const ChangeRecord& record : ReadUntil({kActionModified, "end"})) {
    if (record.action == kActionModified && modified.contains(record.path)) ++modified[record.path];
  }
  int wrong = 0;
  std::string example;
  for (const auto& [name, count] : modified) {
    // Lost changes are allowed only as a completion marked lost.
    if (count == 1 || (count == 0 && lost_batches_ > 0)) continue;
    ++wrong;
    example = name + " modified " + std::to_string(count) + " times";
  }
  EXPECT_EQ(wrong, 0) << example;
}

// Closing while changes pour in: a completion is either posted before the
// handle is gone or not at all, and never written into a freed buffer (which
// the sanitizer build would catch).
TEST_F(DirChangesTest, ClosingTheHandleWithAReadArmedPostsNothing) {
  for (int i = 0; i < 30; ++i) {
    int error = 0;
    auto handle = DirectoryHandle::Open(watched_.string(), error);
    ASSERT_NE(handle, nullptr);
    handle->Associate(port_, kKey);
    auto read = std::make_unique<ChangeList>();
    ASSERT_TRUE(handle->ReadChanges(*read, true, kServiceFilter, nullptr, error));
    WriteFile(watched_ / ("file" + std::to_string(i)));
    handle.reset();
    read.reset();
  }
  port_.Post({0, 0, nullptr});
  int completions = 0;
  while (port_.Get().key != 0) ++completions;
  EXPECT_LE(completions, 30);
}

TEST_F(DirChangesTest, BarrierNumbersEveryChangeMadeBeforeIt) {
  Open();
  EXPECT_EQ(handle_->Barrier(), 0u);
  WriteFile(watched_ / "file");
  EXPECT_EQ(handle_->Barrier(), 2u);  // added and modified
  ReadUntil({kActionModified, "file"});
  EXPECT_EQ(handle_->Completed(), 2u);
}

TEST_F(DirChangesTest, ReadsThatCannotBeIssued) {
  int error = 0;
  auto handle = DirectoryHandle::Open(watched_.string(), error);
  ASSERT_NE(handle, nullptr);
  ChangeList read;
  EXPECT_FALSE(handle->ReadChanges(read, true, kServiceFilter, nullptr, error));
  EXPECT_EQ(error, EINVAL) << "no port";
  handle->Associate(port_, kKey);
  EXPECT_FALSE(handle->ReadChanges(read, true, 0, nullptr, error));
  EXPECT_EQ(error, EINVAL) << "nothing to watch for";
  ASSERT_TRUE(handle->ReadChanges(read, true, kServiceFilter, nullptr, error));
  EXPECT_FALSE(handle->ReadChanges(read, true, kServiceFilter, nullptr, error));
  EXPECT_EQ(error, EBUSY) << "a read is armed";
  WriteFile(watched_ / "file");
  port_.Get();
  EXPECT_FALSE(handle->ReadChanges(read, false, kServiceFilter, nullptr, error));
  EXPECT_EQ(error, EINVAL) << "another subtree switch";
}

// Root reads every folder: the check runs as nobody in a child process.
int OpenErrorAsNobody(const fs::path& folder) {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) throw std::runtime_error("no user nobody");
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const pid_t child = ::fork();
  if (child == 0) {
    int error = 0;
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(255);
    DirectoryHandle::Open(folder.string(), error);
    ::_exit(error);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DirChangesTest, OpenFailsWithTheSystemsError) {
  int error = 0;
  EXPECT_EQ(DirectoryHandle::Open((watched_ / "missing").string(), error), nullptr);
  EXPECT_EQ(error, ENOENT);
  WriteFile(watched_ / "file");
  EXPECT_EQ(DirectoryHandle::Open((watched_ / "file").string(), error), nullptr);
  EXPECT_EQ(error, ENOTDIR);

  const fs::path unreadable = watched_ / "unreadable";
  fs::create_directory(unreadable);
  fs::permissions(unreadable, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::others_exec);
  if (::geteuid() == 0) {
    EXPECT_EQ(OpenErrorAsNobody(unreadable), EACCES);
  } else {
    EXPECT_EQ(DirectoryHandle::Open(unreadable.string(), error), nullptr);
    EXPECT_EQ(error, EACCES);
  }
}

// A bindfs mount stands in for a share: what is written into its source
// raises no inotify event on the mount, as another machine's writes into a
// share do not. The scan finds those; what is written through the mount
// inotify reports, once.
class ScannedShareTest : public DirChangesTest {
 protected:
  ScannedShareTest() {
    const std::string command = "bindfs '" + outside_.string() + "' '" + watched_.string() + "' 2>/dev/null";
    mounted_ = std::system(command.c_str()) == 0;
  }
  ~ScannedShareTest() override {
    handle_.reset();
    const std::string mount = "'" + watched_.string() + "'";
    if (mounted_) std::system(("fusermount -u " + mount + " || umount " + mount).c_str());
  }
  void SetUp() override {
    if (!mounted_) GTEST_SKIP() << "bindfs cannot mount here";
  }
  void OpenScanned() {
    int error = 0;
    handle_ = DirectoryHandle::Open(watched_.string() + "/", error);
    ASSERT_NE(handle_, nullptr) << error;
    handle_->Associate(port_, kKey);
    handle_->ScanEvery(std::chrono::milliseconds(50));
    filter_ = kServiceFilter;
    Arm();
  }
  bool mounted_ = false;
};

TEST_F(ScannedShareTest, FilesWrittenBehindTheMountArriveAndNothingArrivesTwice) {
  OpenScanned();
  fs::create_directories(outside_ / "new" / "sub");
  WriteFile(outside_ / "behind");
  WriteFile(outside_ / "new" / "sub" / "y");
  Records records;
  while (!Contains(records, {kActionModified, "behind"}) || !Contains(records, {kActionModified, "new/sub/y"})) {
    if (!records.empty()) Arm();
    const Records batch = Next();
    records.insert(records.end(), batch.begin(), batch.end());
  }
  EXPECT_LT(IndexOf(records, {kActionAdded, "behind"}), IndexOf(records, {kActionModified, "behind"}));
  EXPECT_TRUE(Contains(records, {kActionAdded, "new/sub/y"}));

  // As the service rewrites a file: a temporary file renamed over it. The
  // folder the scan found is watched, so inotify tells this, by its names.
  Arm();
  WriteFile(watched_ / "new" / "sub" / "y.tmp", "icon");
  fs::rename(watched_ / "new" / "sub" / "y.tmp", watched_ / "new" / "sub" / "y");
  WriteFile(watched_ / "through");
  records = ReadUntil({kActionModified, "through"});
  EXPECT_TRUE(Contains(records, {kActionRenamedNewName, "new/sub/y"}));

  // Many scans later, only the marker written behind the mount arrives.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    Arm();
    WriteFile(outside_ / ("marker" + std::to_string(i)));
    records = ReadUntil({kActionModified, "marker" + std::to_string(i)});
    EXPECT_EQ(records, (Records{{kActionAdded, "marker" + std::to_string(i)},
                                {kActionModified, "marker" + std::to_string(i)}}));
  }
  EXPECT_EQ(lost_batches_, 0);
}

}  // namespace
}  // namespace qx::dc
