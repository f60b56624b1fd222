/*
 * Tests ChangeHandler through a FolderWatcher that is never started. Handle turns pairs of action
 * and relative name into a ChangeList and runs HandleEvent on the test main thread, where all
 * watcher state is touched. Outcomes are read from files on disk, the watcher's ignore list and
 * the first string of each event-log entry. Icon jobs run in the worker pool, so tests poll with
 * WaitUntil rather than expect results right after Handle.
 */
#include "watch/change_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/paths.h"
#include "log/test_log.h"
#include "platform/com/apartment.h"
#include "platform/com/server_registration.h"
#include "platform/dirchanges/dirchanges.h"
#include "platform/eventlog/eventlog.h"
#include "platform/mainloop/test_main_thread.h"
#include "platform/system/test_sysroot.h"
#include "watch/folder_watcher.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Records = std::vector<std::pair<std::uint32_t, std::string>>;

// A watcher that is not started: batches are handed to the handler
// directly, as its wait thread would.
class ChangeHandlerTest : public ::testing::Test {
 protected:
  // Folder ends in "/" because HandleEvent joins it directly to each record's relative path; the
  // version and backup folder are copied into every icon job.
  void SetUp() override {
    ASSERT_EQ(com::CoInitialize(), com::S_OK);
    com::RegisterServer(QXDICOM_LIBRARY);
    folder_ = root_.path() / "data";
    fs::create_directories(folder_);
    main_.Run([this] {
      form_ = std::make_unique<FolderWatcher>(LogThrough(log_));
      form_->Folder = folder_.string() + "/";
      form_->COMQXDicomVer = 1025;
      form_->BackupFolder = "(none)";
    });
  }
  void TearDown() override {
    main_.Run([this] { form_.reset(); });
    com::CoUninitialize();
  }

  // Placement is set in the same main-thread call, before the batch, since HandleRecord reads it.
  // Each call makes a new ChangeHandler, so a remembered thumbnail name never crosses batches.
  // Missing files do carry over, through the watcher's list.
  void Handle(const Records& records, int placement) {
    dc::ChangeList batch;
    for (const auto& [action, name] : records) batch.changes.push_back({action, name});
    main_.Run([&] {
      form_->SetIconPlacement(placement);
      ChangeHandler(*form_).HandleEvent(batch);
    });
  }

  std::string Dicom(const std::string& name) {
    const fs::path path = folder_ / name;
    fs::create_directories(path.parent_path());
    fs::copy_file(std::string(QXDICOM_SAMPLES) + "/CT_small.dcm", path, fs::copy_options::overwrite_existing);
    return path.string();
  }
  std::string Text(const std::string& name, const std::string& content) {
    std::ofstream(folder_ / name) << content;
    return (folder_ / name).string();
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  std::vector<std::string> IgnoreList() {
    std::vector<std::string> list;
    main_.Run([&] { list = form_->IgnoreList(); });
    return list;
  }
  // Waits until done() holds on the main thread, or the time is up.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    // The condition is checked once more after the deadline passes before giving up; each check
    // runs on the main thread, 10 ms apart.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      bool now = false;
      main_.Run([&] { now = done(); });
      if (now) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  // With no directory handle, a finished job's barrier is 0, which is never above the handled
  // count, so its path leaves the ignore list as soon as the main thread takes the job. This wait
  // is met at once when nothing was announced.
  bool WorkersDone() {
    return WaitUntil([this] { return form_->IgnoreList().empty(); });
  }
  static std::vector<std::string> Log() {
    std::vector<std::string> texts;
    for (const evt::Entry& entry : evt::ReadEntries()) texts.push_back(entry.strings.at(0));
    return texts;
  }

  sys::TestSysroot root_;
  ServiceLog log_;
  ml::TestMainThread main_;
  std::unique_ptr<FolderWatcher> form_;
  fs::path folder_;
};

// Only the Modified record starts a worker; Added is not acted on. Waiting between the two batches
// fixes the order of the two log entries.
TEST_F(ChangeHandlerTest, AModifiedFileGetsItsIconFromAWorker) {
  const std::string thumb_file = Dicom("a/X.dcm");
  Handle({{dc::kActionAdded, "a/X.dcm"}, {dc::kActionModified, "a/X.dcm"}}, kPlacementThumbnail);
  ASSERT_TRUE(WorkersDone());
  EXPECT_TRUE(fs::exists(ThumbnailName(thumb_file)));

  const std::string icon_file = Dicom("b/Y");
  Handle({{dc::kActionModified, "b/Y"}}, kPlacementInFile);
  ASSERT_TRUE(WorkersDone());
  EXPECT_EQ(Log(), (std::vector<std::string>{"Thumbnail generated: " + ThumbnailName(thumb_file),
                                             "ICON generated in " + icon_file}));
}

// A.dcm renamed to B.dcm carries A.tmb over, with no worker and no log entry. Q.dcm has no
// thumbnail, so C.dcm gets a new one, the only "generated" entry. The removed X.dcm need not exist
// for its thumbnail to go.
TEST_F(ChangeHandlerTest, ThumbnailsFollowRemovalsAndRenames) {
  const std::string removed = Path("X.dcm");
  const std::string removed_thumb = Text("X.tmb", "thumb");
  Text("A.tmb", "moved thumb");
  Dicom("B.dcm");
  Dicom("C.dcm");
  Handle({{dc::kActionRemoved, "X.dcm"},
          {dc::kActionRenamedOldName, "A.dcm"},
          {dc::kActionRenamedNewName, "B.dcm"},
          {dc::kActionRenamedOldName, "Q.dcm"},  // no thumbnail to move: a new one is made
          {dc::kActionRenamedNewName, "C.dcm"}},
         kPlacementThumbnail);
  ASSERT_TRUE(WorkersDone());
  EXPECT_FALSE(fs::exists(removed_thumb));
  EXPECT_FALSE(fs::exists(Path("A.tmb")));
  std::ifstream moved(Path("B.tmb"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "moved thumb");
  EXPECT_EQ(Log(), (std::vector<std::string>{removed + " deleted. Deleting thumbnail " + removed_thumb,
                                             "Thumbnail generated: " + Path("C.tmb")}));
}

// The base of DICOMDIR.tmb is DICOMDIR itself, which is found as its sibling and made again with
// overwrite. The second path's sibling search runs in a folder that does not exist, so it finds
// nothing.
TEST_F(ChangeHandlerTest, ARemovedThumbnailIsMadeAgainForItsFile) {
  const std::string file = Dicom("DICOMDIR");
  Handle({{dc::kActionRemoved, "DICOMDIR.tmb"}}, kPlacementThumbnail);
  // A removed file in a folder whose name holds ".tmb" counts as a
  // thumbnail: nothing beside it, nothing made.
  Handle({{dc::kActionRemoved, "old.tmb/X.dcm"}}, kPlacementThumbnail);
  // The job was not announced: its log entry tells when it is done.
  ASSERT_TRUE(WaitUntil([&] { return !Log().empty(); }));
  EXPECT_EQ(Log(), std::vector<std::string>{"Thumbnail generated: " + ThumbnailName(file)});
}

TEST_F(ChangeHandlerTest, RecordsThatStartNothing) {
  Dicom("ignored.dcm");
  Dicom("T.dcm");
  Text("T.tmb", "thumb");
  const std::string temporary = TemporarySaveName(Path("T.dcm"));
  std::ofstream(temporary) << "being written";
  main_.Run([&] { form_->SendFileToIgnore(Path("ignored.dcm")); });
  Handle({{dc::kActionAdded, "T.dcm"},
          {dc::kActionModified, "T.tmb"},
          {dc::kActionModified, "ignored.dcm"},
          {dc::kActionModified, ExtractFileName(temporary).data()},
          {dc::kActionRemoved, "T.dcm"},  // placement 1: thumbnails are not kept
          {dc::kActionRenamedNewName, "gone.dcm"}},
         kPlacementInFile);
  // Only the path claimed beforehand is on the list, so no record announced a job.
  EXPECT_EQ(IgnoreList(), std::vector<std::string>{Path("ignored.dcm")});
  EXPECT_TRUE(fs::exists(Path("T.tmb")));
  // A missing file may still be told renamed away in the next batch.
  EXPECT_TRUE(Log().empty());
  // This batch has no rename of gone.dcm, so it is reported at the batch's end; logging happens
  // inside HandleEvent, so no wait is needed.
  Handle({{dc::kActionAdded, "T.dcm"}}, kPlacementInFile);
  EXPECT_EQ(Log(), std::vector<std::string>{"File not found: " + Path("gone.dcm") + "!"});
}

// A delivery tool writes a temporary name and renames it into place (rsync
// does): the temporary file is gone when its record comes, which is no
// error as long as its rename follows in this batch or the next; the file
// renamed into place, or moved in from outside, gets its icon once.
TEST_F(ChangeHandlerTest, FilesRenamedIntoPlaceArriveWithoutErrors) {
  // The temporary files are never created, so their Modified records find them missing. The
  // rename, in the same batch for A and in the next for B, takes them off before any report. C.dcm
  // is a new name with no old one, so it gets a worker.
  const std::string first = Dicom("sub/A.dcm");
  const std::string second = Dicom("B.dcm");
  const std::string moved_in = Dicom("C.dcm");
  Handle({{dc::kActionAdded, "sub/.A.dcm.x1"},
          {dc::kActionModified, "sub/.A.dcm.x1"},
          {dc::kActionRenamedOldName, "sub/.A.dcm.x1"},
          {dc::kActionRenamedNewName, "sub/A.dcm"},
          {dc::kActionAdded, ".B.dcm.x2"},
          {dc::kActionModified, ".B.dcm.x2"}},
         kPlacementInFile);
  Handle({{dc::kActionRenamedOldName, ".B.dcm.x2"},
          {dc::kActionRenamedNewName, "B.dcm"},
          {dc::kActionAdded, "C.dcm"},
          {dc::kActionRenamedNewName, "C.dcm"}},
         kPlacementInFile);
  ASSERT_TRUE(WaitUntil([&] { return Log().size() == 3; }));
  ASSERT_TRUE(WorkersDone());
  std::vector<std::string> log = Log();
  // Workers finish in any order, hence the sort before comparing.
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"ICON generated in " + second, "ICON generated in " + moved_in,
                                           "ICON generated in " + first}));
}

// With placement none the job is still announced, so the path stays claimed; the test takes it off
// itself at the end.
TEST_F(ChangeHandlerTest, PlacementNoneLeavesTheFileIgnored) {
  const std::string file = Dicom("N.dcm");
  Handle({{dc::kActionModified, "N.dcm"}}, kPlacementNone);
  std::this_thread::sleep_for(200ms);  // time for a worker that should not act
  EXPECT_EQ(IgnoreList(), std::vector<std::string>{file});
  EXPECT_FALSE(fs::exists(ThumbnailName(file)));
  EXPECT_TRUE(Log().empty());
  main_.Run([&] { form_->SendFileToNotIgnore(file); });
}

// Candidates are sorted and the path itself is skipped: IMG.tmb has IMG, IMG.dcm and IMG.tmb and
// gets IMG, while IMG gets IMG.dcm. IMGX.dcm never matches base IMG, because "IMGX" lacks the dot.
// The path itself need not exist: other.tmb finds other.dcm, while other.dcm finds only itself.
TEST(FindSiblingFile, FollowsTheWildcardRule) {
  sys::TestSysroot root;
  const fs::path dir = root.path();
  fs::create_directories(dir);
  for (const char* name : {"IMG", "IMG.dcm", "IMG.tmb", "IMGX.dcm", "other.dcm"}) std::ofstream(dir / name) << "x";
  const std::string base = dir.string() + "/";
  const std::pair<std::string, std::string> cases[] = {
      {"IMG.tmb", "IMG"}, {"IMG", "IMG.dcm"}, {"other.tmb", "other.dcm"}, {"IMGX.tmb", "IMGX.dcm"}};
  for (const auto& [path, expected] : cases) {
    std::string sibling;
    EXPECT_TRUE(ChangeHandler::FindSiblingFile(base + path, sibling)) << path;
    EXPECT_EQ(sibling, base + expected) << path;
  }
  std::string sibling;
  EXPECT_FALSE(ChangeHandler::FindSiblingFile(base + "other.dcm", sibling));
  EXPECT_FALSE(ChangeHandler::FindSiblingFile(base + "none.tmb", sibling));
}

}  // namespace
}  // namespace qx
