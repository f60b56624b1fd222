/*
 * Checks the full refresh and the listing beneath it against a real tree. A fixture copies sample
 * DICOM files and plain text files under a test root and builds a watcher on the test's main
 * thread. Readdir is wrapped so that a listing can fail part-way. The tests compare the listing
 * order, the files made, the counts and the exact event log texts, with one thread and with
 * several, and for each placement.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log/test_log.h"
#include "platform/com/apartment.h"
#include "platform/com/server_registration.h"
#include "platform/eventlog/eventlog.h"
#include "platform/mainloop/test_main_thread.h"
#include "platform/system/test_sysroot.h"
#include "watch/folder_watcher.h"

// A listing that fails part-way (as a share going away does): after this
// many more entries, readdir reports an I/O error once.
std::atomic<int> readdir_fails_after{-1};

// Calls through to the real readdir until the counter it checks was zero. With 6, the calls that
// see 6 down to 1 succeed; the seventh sees 0, fails with EIO and leaves -1, so it fails only
// once.
extern "C" struct dirent* readdir(DIR* dir) {
  static const auto next = reinterpret_cast<struct dirent* (*)(DIR*)>(dlsym(RTLD_NEXT, "readdir"));
  if (readdir_fails_after.load() >= 0 && readdir_fails_after.fetch_sub(1) == 0) {
    errno = EIO;
    return nullptr;
  }
  return next(dir);
}

namespace qx {
namespace {

namespace fs = std::filesystem;

class FullRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(com::CoInitialize(), com::S_OK);
    com::RegisterServer(QXDICOM_LIBRARY);
    folder_ = root_.path() / "data";
    // Five real DICOM copies: an upper-case extension, a name without extension, and two in
    // subfolders, one of them hidden.
    for (const char* name : {"a.dcm", "b.DCM", "DICOMDIR", ".hidden/c.dic", "sub/deep/e.dcm"}) {
      fs::create_directories((folder_ / name).parent_path());
      fs::copy_file(std::string(QXDICOM_SAMPLES) + "/MR_small.dcm", folder_ / name);
    }
    // Text only: bad.dcm is on the list, yet its icon fails; the other three are off the list.
    // That makes six listed files, five of them good.
    for (const char* name : {"bad.dcm", "notes.txt", "x.dcm2", "sub/x.tmb"}) std::ofstream(folder_ / name) << "text";
    // The watcher belongs to the main thread, so it is made and set up there.
    main_.Run([this] {
      form_ = std::make_unique<FolderWatcher>(LogThrough(log_));
      form_->Folder = folder_.string() + "/";
      form_->Extensions = ";;dcm;dic;";
      form_->BackupFolder = "(none)";
      form_->COMQXDicomVer = 1025;
    });
  }
  // The watcher is destroyed on the main thread, before COM is left.
  void TearDown() override {
    main_.Run([this] { form_.reset(); });
    com::CoUninitialize();
  }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  std::vector<std::string> LogSince(std::int64_t after) {
    std::vector<std::string> texts;
    for (const evt::Entry& entry : evt::ReadEntries(after)) texts.push_back(entry.strings.at(0));
    return texts;
  }
  static std::int64_t LastRecord() {
    const std::vector<evt::Entry> entries = evt::ReadEntries();
    return entries.empty() ? 0 : entries.back().record;
  }

  sys::TestSysroot root_;
  ServiceLog log_;
  ml::TestMainThread main_;
  std::unique_ptr<FolderWatcher> form_;
  fs::path folder_;
};

TEST_F(FullRefreshTest, ListsTheTreeDepthFirstHiddenFoldersIncluded) {
  // Names sort by byte order in each folder, so .hidden and DICOMDIR come before lower-case names.
  // A subfolder's files stand where it sorts: sub falls between notes.txt and x.dcm2, and deep
  // before x.tmb.
  EXPECT_EQ(form_->GetFileList(folder_.string() + "/"),
            (std::vector<std::string>{Path(".hidden/c.dic"), Path("DICOMDIR"), Path("a.dcm"), Path("b.DCM"),
                                      Path("bad.dcm"), Path("notes.txt"), Path("sub/deep/e.dcm"), Path("sub/x.tmb"),
                                      Path("x.dcm2")}));
  // The matching ignores case, and a name without extension is chosen, as DICOMDIR is.
  for (const auto& [ext, chosen] : std::vector<std::pair<std::string, bool>>{
           {"dcm", true}, {"DCM", true}, {"", true}, {"dic", true}, {"tmb", false}, {"dcm2", false}}) {
    EXPECT_EQ(form_->IsDICOMDirExt(ext), chosen) << ext;
  }
}

TEST_F(FullRefreshTest, AFolderThatFailsPartWayKeepsWhatWasRead) {
  const std::vector<std::string> all = form_->GetFileList(folder_.string() + "/");
  const std::int64_t before = LastRecord();
  readdir_fails_after = 6;  // ".", ".." and four entries of the top folder
  // The top folder stops after four entries. Folders among them are still scanned whole, since the
  // counter is -1 by then, and the error is logged once.
  const std::vector<std::string> found = form_->GetFileList(folder_.string() + "/");
  readdir_fails_after = -1;
  // Readdir order is unsorted, so which four entries were read is unknown; only the counts and
  // membership are checked.
  EXPECT_GE(found.size(), 4u);
  EXPECT_LT(found.size(), all.size());
  for (const std::string& path : found) EXPECT_NE(std::find(all.begin(), all.end(), path), all.end()) << path;
  const std::vector<std::string> log = LogSince(before);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("Det gick inte att skanna efter filer: ")) << log[0];
  EXPECT_NE(log[0].find("Input/output error"), std::string::npos) << log[0];
}

TEST_F(FullRefreshTest, MakesTheMissingThumbnailsOnceWhileWatching) {
  main_.Run([this] { form_->SetIconPlacement(kPlacementThumbnail); form_->Start(); });
  // A job has this file: the refresh leaves it to the job.
  main_.Run([this] { form_->SendFileToIgnore(Path("b.DCM")); });
  const std::int64_t before = LastRecord();
  // Six listed files: b.DCM is skipped and bad.dcm fails, so 4 are made.
  EXPECT_EQ(form_->UpdateAllObjects(), 4);
  EXPECT_FALSE(fs::exists(Path("b.tmb")));
  const std::string folder = folder_.string() + "/";
  const std::vector<std::string> log = LogSince(before);
  // c.dic is first in list order; bad.dcm is third from the end, followed by the entry for
  // sub/deep/e.dcm and the end line.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "Updating all DICOMDir-files in " + folder);
  EXPECT_EQ(log[1], "Thumbnail generated: " + Path(".hidden/c.tmb"));
  EXPECT_TRUE(log[log.size() - 3].starts_with("Error generating ICON in " + Path("bad.dcm") + ": "));
  EXPECT_EQ(log[log.size() - 1], "Update finished! Created 4 ICONs in " + folder);
  bool watching = false;
  main_.Run([&] { watching = form_->Watching(); });
  EXPECT_TRUE(watching);

  // Released once the records before the release are handled.
  main_.Run([this] { form_->SendFileToNotIgnore(Path("b.DCM")); });
  // Polls for up to 3000 × 10 ms = 30 s until the release has been handled.
  for (int i = 0; i < 3000; ++i) {
    bool listed = true;
    main_.Run([&] { listed = !form_->NotInIgnoreList(Path("b.DCM")); });
    if (!listed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Only b.DCM still lacks a thumbnail; after that no thumbnails are missing, and existing ones
  // are not made again.
  EXPECT_EQ(form_->UpdateAllObjects(), 1);
  EXPECT_EQ(form_->UpdateAllObjects(), 0);
  EXPECT_TRUE(fs::exists(Path("DICOMDIR.tmb")));
  EXPECT_FALSE(fs::exists(Path("notes.tmb")));
}

// Several threads make the same thumbnails as one, and the log reads the
// same: each file's entries in list order, between the start and the end.
TEST_F(FullRefreshTest, ManyThreadsMakeAndLogWhatOneThreadDoes) {
  // 24 more copies across many/0 to many/4, every third one the CT sample, so 5 + 24 = 29 are
  // made.
  for (int i = 0; i < 24; ++i) {
    const fs::path copy = folder_ / ("many/" + std::to_string(i % 5)) / ("f" + std::to_string(i) + ".dcm");
    fs::create_directories(copy.parent_path());
    fs::copy_file(std::string(QXDICOM_SAMPLES) + (i % 3 == 0 ? "/CT_small.dcm" : "/MR_small.dcm"), copy);
  }
  main_.Run([this] { form_->SetIconPlacement(kPlacementThumbnail); });
  std::vector<std::vector<std::string>> logs;
  // The same refresh, with one thread and then with four, each starting from a tree without
  // thumbnails.
  for (const std::size_t threads : {1u, 4u}) {
    // Stopped, so that the watcher's own jobs do not take files from the run.
    main_.Run([this] { form_->Stop(); });
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_))
      if (entry.path().extension() == ".tmb") fs::remove(entry.path());
    form_->RefreshThreads = threads;
    const std::int64_t before = LastRecord();
    EXPECT_EQ(form_->UpdateAllObjects(), 29) << threads;
    logs.push_back(LogSince(before));
  }
  ASSERT_EQ(logs[0].size(), logs[1].size()) << ::testing::PrintToString(logs);
  // Only the times in the error texts may differ.
  for (std::size_t i = 0; i < logs[0].size(); ++i)
    EXPECT_EQ(logs[0][i].substr(0, 60), logs[1][i].substr(0, 60)) << i;
  EXPECT_EQ(logs[1].front(), "Updating all DICOMDir-files in " + folder_.string() + "/");
  // The stopped watcher is started again after the refresh.
  ASSERT_GE(logs[1].size(), 2u);
  EXPECT_EQ(logs[1][logs[1].size() - 2], "Update finished! Created 29 ICONs in " + folder_.string() + "/");
}

// With no placement, Run stops before any file. With the icon in the file, the five good files are
// done, then none.
TEST_F(FullRefreshTest, EachPlacementAndAMissingFolder) {
  main_.Run([this] { form_->SetIconPlacement(kPlacementNone); });
  EXPECT_EQ(form_->UpdateAllObjects(), 0);
  main_.Run([this] { form_->SetIconPlacement(kPlacementInFile); });
  EXPECT_EQ(form_->UpdateAllObjects(), 5);
  EXPECT_EQ(form_->UpdateAllObjects(), 0);

  // A stopped watcher is started by the refresh; without its folder that
  // fails and says so.
  main_.Run([this] { form_->Stop(); });
  // With the folder gone, Run returns 0 at once; the log holds the start, the end and then Start's
  // failure.
  fs::remove_all(folder_);
  const std::int64_t before = LastRecord();
  EXPECT_EQ(form_->UpdateAllObjects(), 0);
  const std::string folder = folder_.string() + "/";
  const std::vector<std::string> log = LogSince(before);
  ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0], "Updating all DICOMDir-files in " + folder);
  EXPECT_EQ(log[1], "Update finished! Created 0 ICONs in " + folder);
  EXPECT_TRUE(log[2].starts_with("Error creating handle to Folder: ")) << log[2];
}

}  // namespace
}  // namespace qx
