// The watcher's rules stepped one batch at a time: a fake change source
// stands in for the folder's handle, batches are handled on the main thread
// when the test says, and the icon workers' pool is closed, so a job shows
// only as the file's place on the ignore list.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/paths.h"
#include "icons/icon_worker_pool.h"
#include "log/test_log.h"
#include "platform/dirchanges/fake_change_source.h"
#include "platform/eventlog/eventlog.h"
#include "platform/mainloop/test_main_thread.h"
#include "platform/system/test_sysroot.h"
#include "watch/folder_watcher.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using dc::kActionAdded;
using dc::kActionModified;
using dc::kActionRenamedNewName;
using dc::kActionRenamedOldName;
using Paths = std::vector<std::string>;

class WatcherStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root_.path() / "data";
    fs::create_directories(folder_);
    pool_.Close();
    OnMain([this] {
      watcher_ = std::make_unique<FolderWatcher>(LogThrough(log_));
      watcher_->Folder = folder_.string() + "/";
      watcher_->Workers = &pool_;
      watcher_->ThreadedReads = false;
      watcher_->OpenChanges = [this](const std::string&, int&) {
        auto source = std::make_unique<dc::FakeChangeSource>(queue_limit_);
        source_ = source.get();
        ++opened_;
        return source;
      };
    });
  }
  void TearDown() override {
    OnMain([this] { watcher_.reset(); });
  }

  void OnMain(const std::function<void()>& fn) { main_.Run(fn); }
  void Start(int placement = kPlacementInFile) {
    OnMain([&] {
      watcher_->SetIconPlacement(placement);
      watcher_->Start();
    });
    ASSERT_TRUE(watcher_->Watching());
  }
  // The system reports changes; the main thread handles what the reads
  // delivered, then whatever was posted to it meanwhile.
  void Step(const std::vector<dc::ChangeRecord>& changes) {
    OnMain([&] {
      source_->Push(changes);
      watcher_->HandleCompletedReads();
    });
    RunPosted();
  }
  // Work sent after posted work runs after it.
  void RunPosted() {
    OnMain([] {});
  }
  Paths IgnoreList() {
    Paths list;
    OnMain([&] { list = watcher_->IgnoreList(); });
    return list;
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  std::string File(const std::string& name, const std::string& content = "data") {
    std::ofstream(folder_ / name, std::ios::binary) << content;
    return Path(name);
  }
  static Paths Messages() {
    Paths texts;
    for (const auto& entry : evt::ReadEntries()) texts.push_back(entry.strings.empty() ? "" : entry.strings[0]);
    return texts;
  }
  static bool Logged(const std::string& text) {
    const Paths messages = Messages();
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }

  sys::TestSysroot root_;
  ServiceLog log_;
  fs::path folder_;
  IconWorkerPool pool_{1};
  ml::TestMainThread main_;
  std::unique_ptr<FolderWatcher> watcher_;
  std::size_t queue_limit_ = 1000;
  dc::FakeChangeSource* source_ = nullptr;
  int opened_ = 0;
};

// A worker's own writes are reported after it is done with the file: they
// must not start a job of their own, nor may a later write be missed.
TEST_F(WatcherStepTest, AFileLeavesTheIgnoreListOnceTheRecordsOfItsJobsWritesAreHandled) {
  const std::string file = File("a.dcm");
  Start();
  Step({{kActionAdded, "a.dcm"}, {kActionModified, "a.dcm"}});
  EXPECT_EQ(IgnoreList(), Paths{file});  // a job has it

  // The job rewrites the file and is done before its write is handled.
  OnMain([&] {
    source_->Push({{kActionModified, "a.dcm"}});
    watcher_->IconJobDone(file);
  });
  RunPosted();
  EXPECT_EQ(IgnoreList(), Paths{file}) << "released before the job's own write was handled";
  OnMain([&] { watcher_->HandleCompletedReads(); });
  EXPECT_TRUE(IgnoreList().empty()) << "the job's write started a job, or the file stayed listed";

  // Released with nothing pending, at once; a new write is news again.
  Step({{kActionModified, "a.dcm"}});
  EXPECT_EQ(IgnoreList(), Paths{file});
  OnMain([&] { watcher_->IconJobDone(file); });
  RunPosted();
  EXPECT_TRUE(IgnoreList().empty());
  EXPECT_TRUE(source_->Armed());
}

TEST_F(WatcherStepTest, RenamesMovesAndFilesGoneBeforeTheirRecord) {
  File("old.tmb", "thumb");
  File("new.dcm");
  const std::string moved_in = File("moved.dcm");
  const std::string placed = File("placed.dcm");
  Start(kPlacementThumbnail);

  // The thumbnail follows its file; its names are off the list once the
  // records of the move itself are handled.
  Step({{kActionRenamedOldName, "old.dcm"}, {kActionRenamedNewName, "new.dcm"}});
  EXPECT_FALSE(fs::exists(Path("old.tmb")));
  EXPECT_TRUE(fs::exists(Path("new.tmb")));
  Step({{kActionRenamedOldName, "old.tmb"}, {kActionRenamedNewName, "new.tmb"}});
  EXPECT_TRUE(IgnoreList().empty());

  // Moved in from outside: a new name without an old one.
  Step({{kActionAdded, "moved.dcm"}, {kActionRenamedNewName, "moved.dcm"}});
  EXPECT_EQ(IgnoreList(), Paths{moved_in});
  OnMain([&] { watcher_->IconJobDone(moved_in); });
  RunPosted();

  // Written under a temporary name, renamed into place a batch later: no
  // error for the temporary name that was gone when its record came.
  Step({{kActionAdded, ".placed.dcm.x1"}, {kActionModified, ".placed.dcm.x1"}});
  Step({{kActionRenamedOldName, ".placed.dcm.x1"}, {kActionRenamedNewName, "placed.dcm"}});
  EXPECT_EQ(IgnoreList(), Paths{placed});

  // A written file that is gone, and told renamed neither in its batch nor
  // the next, is an error once that next batch is handled.
  Step({{kActionModified, "vanished.dcm"}});
  EXPECT_FALSE(Logged("File not found: " + Path("vanished.dcm") + "!"));
  Step({{kActionAdded, "unrelated"}});
  EXPECT_TRUE(Logged("File not found: " + Path("vanished.dcm") + "!"));
  EXPECT_FALSE(Logged("File not found: " + Path(".placed.dcm.x1") + "!"));
}

// More records waiting than the source keeps: the batch is lost, which is
// logged and rescanned, and the lost records count as handled, so a release
// waiting for one of them is not held back for ever.
TEST_F(WatcherStepTest, ALostBatchIsRescannedAndReleasesWhatWaitedForIt) {
  queue_limit_ = 3;
  const std::string worked = Path("worked.dcm");
  Start();
  OnMain([&] { watcher_->SendFileToIgnore(worked); });
  OnMain([&] {
    source_->Push({{kActionModified, "x"}});  // completes the read, not handled yet
    source_->Push({{kActionModified, "y"}, {kActionModified, "z"}});  // waits for the next read
    watcher_->IconJobDone(worked);
  });
  RunPosted();
  EXPECT_EQ(IgnoreList(), Paths{worked});  // until record 3 is handled
  OnMain([&] {
    source_->Push({{kActionModified, "u"}, {kActionModified, "v"}});  // a fourth waiting record is one too many
    watcher_->HandleCompletedReads();
  });
  EXPECT_TRUE(Logged("Changes in " + folder_.string() + "/ were lost. Rescanning it for files without their icon"));
  EXPECT_TRUE(IgnoreList().empty());
  EXPECT_TRUE(source_->Armed());
  EXPECT_EQ(source_->Completed(), 4u);
}

TEST_F(WatcherStepTest, AFolderGoneIsWatchedAgainAndRescannedWhenBack) {
  OnMain([&] { watcher_->KeepWatching(); });
  ASSERT_TRUE(watcher_->Watching());
  ASSERT_EQ(opened_, 1);
  OnMain([&] { source_->Problem("Cannot watch part of the tree"); });
  OnMain([&] { source_->Gone(); });
  RunPosted();
  const std::string path = folder_.string() + "/";
  EXPECT_EQ(opened_, 2);
  EXPECT_TRUE(watcher_->Watching());
  Paths messages = Messages();
  messages.resize(std::min<std::size_t>(messages.size(), 6));
  EXPECT_EQ(messages, (Paths{"Monitoring Folder " + path, "Cannot watch part of the tree",
                             "Monitored folder " + path + " is gone or was replaced. Watching it again when it is back",
                             "Stop Monitoring Folder " + path, "Monitoring Folder " + path,
                             "Monitored folder " + path + " is back. Rescanning it"}));
  // The new source is read.
  const std::string after = File("after.dcm");
  Step({{kActionModified, "after.dcm"}});
  EXPECT_EQ(IgnoreList(), Paths{after});
}

}  // namespace
}  // namespace qx
