/*
 * Runs a watcher with its threaded reads against a real folder, with a loop thread standing in for
 * the service's main thread. OnBatch replaces the change handler: each batch is decoded on that
 * thread into records of action, relative path and whether the path was on the ignore list at that
 * moment, and appended under a mutex. Test threads write files, then block on a condition variable
 * until the records they expect are there, with a limit. Start, stop and failure messages are
 * checked by reading the event log back.
 */
#include "watch/folder_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "log/test_log.h"
#include "platform/eventlog/eventlog.h"
#include "platform/mainloop/test_main_thread.h"
#include "platform/system/test_sysroot.h"

namespace qx {
namespace {
namespace fs = std::filesystem;

// The defaulted operator== compares all three fields, which is what Contains and std::find match
// on.
struct Record {
  std::uint32_t action;
  std::string name;
  bool ignored;  // on the ignore list when it was handled
  bool operator==(const Record&) const = default;
};

// A lost batch is recorded as an empty one.
std::vector<Record> Decode(FolderWatcher& form, const dc::ChangeList& batch) {
  std::vector<Record> records;
  for (const dc::ChangeRecord& change : batch.changes) {
    // The record's path is relative to the folder, so Folder (with its trailing '/') is prefixed
    // to look it up, and the look-up happens while the batch is handled, not when the file was
    // written.
    records.push_back({change.action, change.path, !form.NotInIgnoreList(form.Folder + change.path)});
  }
  return records;
}

// A watcher on a loop of its own, as on the service's main thread, with a
// change handler that records every batch.
class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root_.path() / "data";
    fs::create_directories(folder_);
    OnMain([this] {
      watcher_ = std::make_unique<FolderWatcher>(LogThrough(log_));
      watcher_->Folder = folder_.string() + "/";
      watcher_->OnBatch = [this](FolderWatcher& form, const dc::ChangeList& batch) {
        // The delay keeps the main thread busy, which widens the window in which a release can
        // arrive before the records of the writes ahead of it are handled.
        if (slow_handler_) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto records = Decode(form, batch);
        // Decoding is done before locking; the lock guards only batches_, and notify_all wakes
        // WaitForRecords to test its predicate again.
        std::lock_guard lock(mutex_);
        batches_.push_back(std::move(records));
        changed_.notify_all();
      };
    });
  }
  void TearDown() override {
    // The watcher is destroyed on the loop thread it was created on.
    OnMain([this] { watcher_.reset(); });
  }

  // The checks that follow each call rely on fn having run on the loop thread by the time this
  // returns.
  void OnMain(const std::function<void()>& fn) { main_.Run(fn); }
  void Start() { OnMain([this] { watcher_->Start(); }); }
  void Stop() { OnMain([this] { watcher_->Stop(); }); }

  // Waits until done(all records so far) holds.
  bool WaitForRecords(const std::function<bool(const std::vector<std::vector<Record>>&)>& done) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock on each wake-up; after 30 seconds without it
    // holding, this returns false, so a stalled watcher fails the assertion instead of hanging the
    // test.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return done(batches_); });
  }
  std::vector<std::vector<Record>> Batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  static std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& entry : evt::ReadEntries()) texts.push_back(entry.strings.empty() ? "" : entry.strings[0]);
    return texts;
  }
  static void Write(const fs::path& file, const std::string& text = "data") {
    // The temporary stream is closed at the end of the statement, so the file is fully written
    // when this returns.
    std::ofstream(file, std::ios::binary) << text;
  }

  sys::TestSysroot root_;
  ServiceLog log_;
  fs::path folder_;
  ml::TestMainThread main_;
  std::unique_ptr<FolderWatcher> watcher_;
  std::atomic<bool> slow_handler_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<Record>> batches_;
};

bool Contains(const std::vector<std::vector<Record>>& batches, const Record& wanted) {
  for (const auto& batch : batches) {
    for (const auto& record : batch) {
      if (record == wanted) return true;
    }
  }
  return false;
}

TEST_F(WatcherTest, FileWrittenInANewSubfolderArrivesAsModified) {
  Start();
  EXPECT_TRUE(watcher_->Watching());
  fs::create_directories(folder_ / "sub");
  Write(folder_ / "sub" / "IM0001.dcm");
  // The subfolder is made after Start, so this record can come only through watching the subtree.
  EXPECT_TRUE(WaitForRecords([](const auto& b) { return Contains(b, {3, "sub/IM0001.dcm", false}); }));
  Stop();
  // The messages checked below show exactly one start and one stop entry, so the repeated Stop
  // logs nothing.
  Stop();  // the second one does nothing
  const std::string path = folder_.string() + "/";
  const auto messages = Messages();
  EXPECT_EQ(messages, (std::vector<std::string>{"Monitoring Folder " + path, "Stop Monitoring Folder " + path}));
}

TEST_F(WatcherTest, RenameInsideTheTreeIsOneBatch) {
  fs::create_directories(folder_ / "a");
  Write(folder_ / "a" / "old.dcm");
  Start();
  fs::rename(folder_ / "a" / "old.dcm", folder_ / "a" / "new.dcm");
  ASSERT_TRUE(WaitForRecords([](const auto& b) { return Contains(b, {5, "a/new.dcm", false}); }));
  for (const auto& batch : Batches()) {
    const auto renamed = std::find(batch.begin(), batch.end(), Record{5, "a/new.dcm", false});
    if (renamed == batch.end()) continue;
    // The old-name record must sit directly before the new-name one in the same batch.
    ASSERT_NE(renamed, batch.begin());
    EXPECT_EQ(*(renamed - 1), (Record{4, "a/old.dcm", false}));
  }
}

TEST_F(WatcherTest, StartFailuresLeaveTheWatcherStopped) {
  OnMain([this] {
    watcher_->Folder = (folder_ / "missing").string() + "/";
    watcher_->Start();
  });
  EXPECT_FALSE(watcher_->Watching());
  OnMain([this] {
    watcher_->Folder = folder_.string() + "/";
    // With these two cleared every notify flag is false, so Start refuses; the Stop after it adds
    // no message to the log.
    watcher_->NotifyFileName = false;
    watcher_->NotifySize = false;
    watcher_->Start();
    watcher_->Stop();
  });
  EXPECT_FALSE(watcher_->Watching());
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Error creating handle to Folder: No such file or directory. Can not Monitor " +
                                (folder_ / "missing").string() + "/",
                            "At least one Monitorevent must be chosen! Can not Monitor " + folder_.string() + "/",
                        }));
}

TEST_F(WatcherTest, ManyFilesInNewFoldersArriveOnceEach) {
  // 100 folders of 200 files: 20,000 distinct names.
  constexpr int kFolders = 100, kFilesPerFolder = 200;
  Start();
  for (int f = 0; f < kFolders; ++f) {
    const fs::path dir = folder_ / ("s" + std::to_string(f));
    fs::create_directories(dir);
    for (int i = 0; i < kFilesPerFolder; ++i) Write(dir / ("f" + std::to_string(i)));
  }
  const auto counts = [](const std::vector<std::vector<Record>>& batches, bool& overflow) {
    std::map<std::string, int> modified;
    overflow = false;
    for (const auto& batch : batches) {
      // An empty batch is a lost one, after which not every file can be expected to appear.
      if (batch.empty()) overflow = true;
      for (const auto& r : batch) {
        if (r.action == 3) ++modified[r.name];
      }
    }
    return modified;
  };
  bool overflow = false;
  // The wait's result is not checked; it ends at all 20,000 names or at the first lost batch, and
  // the checks below decide.
  WaitForRecords([&](const auto& b) {
    bool lost = false;
    return counts(b, lost).size() == kFolders * kFilesPerFolder || lost;
  });
  const auto modified = counts(Batches(), overflow);
  if (!overflow) {
    EXPECT_EQ(modified.size(), static_cast<size_t>(kFolders * kFilesPerFolder));
  }
  // Even with lost batches, no file may be reported twice.
  for (const auto& [name, count] : modified) EXPECT_EQ(count, 1) << name;
}

TEST_F(WatcherTest, StopHandlesTheBatchBeingHandedOverFirst) {
  Start();
  OnMain([this] {
    // The main thread is busy while the change arrives, so the wait thread
    // is left waiting in its hand-over when Stop begins.
    Write(folder_ / "late.dcm");
    // While the main thread sleeps, the wait thread gets the change and is left in its hand-over
    // when Stop runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    watcher_->Stop();
  });
  // The first batch about the file (its creation, perhaps with its write)
  // was waiting in the hand-over: it is handled, not lost.
  EXPECT_TRUE(Contains(Batches(), {1, "late.dcm", false}) || Contains(Batches(), {3, "late.dcm", false}));
  EXPECT_FALSE(watcher_->Watching());
}

TEST_F(WatcherTest, IgnoreListIsASetThatSurvivesStopAndStart) {
  const std::string a = folder_.string() + "/a.dcm";
  // A name of over 300 characters must be kept whole on the list.
  const std::string long_path = folder_.string() + "/" + std::string(300, 'x') + ".dcm";
  OnMain([&] {
    watcher_->SendFileToIgnore(a);
    // A second add leaves one entry, and removing a path never listed changes nothing.
    watcher_->SendFileToIgnore(a);
    watcher_->SendFileToIgnore(long_path);
    watcher_->SendFileToNotIgnore(folder_.string() + "/never-listed.dcm");
  });
  // The list comes back sorted: the path with "a.dcm" sorts before the one with the run of 'x'.
  EXPECT_EQ(watcher_->IgnoreList(), (std::vector<std::string>{a, long_path}));
  Start();
  Stop();
  EXPECT_EQ(watcher_->IgnoreList(), (std::vector<std::string>{a, long_path}));
  OnMain([&] {
    watcher_->SendFileToNotIgnore(long_path);
    // The list is checked for emptiness only after the timer handler has been run by hand.
    watcher_->TimerIgnoreListTimer();
  });
  EXPECT_TRUE(watcher_->IgnoreList().empty());
}

// A worker writes its file and then takes it off the ignore list; the
// records of its own writes must still be skipped.
TEST_F(WatcherTest, ReleaseWaitsForTheRecordsOfTheWritesBeforeIt) {
  const std::string file = folder_.string() + "/worked.dcm";
  Start();
  slow_handler_ = true;
  OnMain([&] { watcher_->SendFileToIgnore(file); });
  // This thread stands in for an icon job: it rewrites the file, then releases it from off the
  // main thread.
  std::thread worker([&] {
    Write(file, "rewritten");
    watcher_->IconJobDone(file);
  });
  worker.join();
  ASSERT_TRUE(WaitForRecords([](const auto& b) { return Contains(b, {3, "worked.dcm", true}); }));
  // No record of the file was handled while it was off the list.
  EXPECT_FALSE(Contains(Batches(), {3, "worked.dcm", false}));
  // Once those records are handled, the file is off the list.
  std::vector<std::string> list;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls on the loop thread until the release has gone through or 10 seconds pass.
  do {
    OnMain([&] { list = watcher_->IgnoreList(); });
  } while (!list.empty() && std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace qx
