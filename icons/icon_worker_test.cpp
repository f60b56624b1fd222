#include "icons/icon_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/paths.h"
#include "icons/icon_test_files.h"
#include "icons/worker_slots.h"
#include "platform/com/apartment.h"
#include "platform/com/server_registration.h"
#include "platform/eventlog/eventlog.h"
#include "platform/mainloop/test_main_thread.h"
#include "platform/system/system_info.h"
#include "platform/system/test_sysroot.h"
#include "watch/ignore_messages.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The watcher's side: records every release and every worker's end.
class Owner final : public ml::MessageTarget {
 public:
  std::vector<std::string> Released() {
    const std::lock_guard lock(mutex_);
    return released_;
  }
  void Ended() {
    {
      const std::lock_guard lock(mutex_);
      ++ended_;
    }
    changed_.notify_all();
  }
  bool WaitForEnded(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return ended_ >= count; });
  }

 protected:
  ml::LRESULT WndProc(ml::UINT msg, ml::WPARAM, ml::LPARAM lparam) override {
    if (msg == FileToNotIgnoreMessage()) {
      const std::lock_guard lock(mutex_);
      released_.push_back(PathOfMessage(lparam));
    }
    return 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> released_;
  int ended_ = 0;
};

// Counts how many instances are alive at once.
class Counted final : public test::DelegatingDataSet {
 public:
  Counted(DicomInstance real, std::atomic<int>& alive, std::atomic<int>& most)
      : DelegatingDataSet(std::move(real)), alive_(alive) {
    const int now = ++alive_;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }
  ~Counted() override { --alive_; }
  // Long enough that unbounded workers would overlap.
  DicomStatus LoadFromFile(const char* path) override {
    std::this_thread::sleep_for(20ms);
    return DelegatingDataSet::LoadFromFile(path);
  }

 private:
  std::atomic<int>& alive_;
};

class IconWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(com::CoInitialize(), com::S_OK);
    com::RegisterServer(QXDICOM_LIBRARY);
    data_ = fs::path(root_.path().string()) / "data";
    fs::create_directories(data_);
  }
  void TearDown() override { com::CoUninitialize(); }

  std::string Sample(const std::string& name, const std::string& as) {
    const fs::path to = data_ / as;
    fs::copy_file(std::string(QXDICOM_SAMPLES) + "/" + name, to);
    return to.string();
  }

  TCreateICONThread* Worker(const std::string& file, int placement, bool overwrite = false) {
    auto* worker = new TCreateICONThread(true);
    worker->gettempdir = sys::PrivateTempPath();
    worker->COMQXDicomVer = 1025;
    worker->filename = file;
    worker->overwrite = overwrite;
    worker->iconplace = placement;
    worker->backupdir = "(none)";
    worker->OwnerFormHandle = owner_.Handle();
    worker->monitordir = data_.string() + "/";
    worker->FreeOnTerminate = true;
    worker->OnTerminate = [this](ml::TThread&) { owner_.Ended(); };
    return worker;
  }

  // Texts of the entries the workers wrote.
  static std::vector<std::string> WorkerLog() {
    std::vector<std::string> texts;
    for (const evt::Entry& entry : evt::ReadEntries()) {
      if (entry.source == TCreateICONThread::kEventSource) texts.push_back(entry.strings.at(0));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  sys::TestSysroot root_;
  ml::TestMainThread main_;
  Owner owner_;
  fs::path data_;
};

TEST_F(IconWorkerTest, EachPlacementMakesItsIconAndReleasesTheFile) {
  const std::string thumbnail_file = Sample("CT_small.dcm", "thumb.dcm");
  const std::string icon_file = Sample("CT_small.dcm", "icon.dcm");
  const std::string untouched = Sample("CT_small.dcm", "none.dcm");
  const std::string broken = (data_ / "broken.dcm").string();
  std::ofstream(broken) << "no DICOM";
  Worker(thumbnail_file, 0)->Start();
  Worker(icon_file, 1)->Start();
  Worker(untouched, -1)->Start();
  Worker(broken, 0)->Start();
  ASSERT_TRUE(owner_.WaitForEnded(4));

  std::vector<std::string> released = owner_.Released();
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<std::string>{broken, icon_file, thumbnail_file}));
  EXPECT_EQ(WorkerLog(), (std::vector<std::string>{"Could not extract DIB from DicomFile: " + broken,
                                                   "ICON generated in " + icon_file,
                                                   "Thumbnail generated: " + ThumbnailName(thumbnail_file)}));
  EXPECT_TRUE(test::PydicomSummary(icon_file).ends_with(" 170x170\n"));
  EXPECT_EQ(test::FileBytes(untouched), test::FileBytes(std::string(QXDICOM_SAMPLES) + "/CT_small.dcm"));
  EXPECT_FALSE(fs::exists(ThumbnailName(untouched)));
}

TEST_F(IconWorkerTest, AModifiedFilesThumbnailIsReplacedOnce) {
  const std::string file = Sample("MR_small.dcm", "IMG1.dcm");
  const std::string thumbnail = ThumbnailName(file);
  std::ofstream(thumbnail) << "stale";
  Worker(file, 0, true)->Start();
  ASSERT_TRUE(owner_.WaitForEnded(1));
  EXPECT_EQ(owner_.Released(), std::vector<std::string>{file});
  EXPECT_EQ(WorkerLog(), std::vector<std::string>{"Thumbnail generated: " + thumbnail});
  EXPECT_EQ(test::PilSummary(thumbnail), "170x170 JPEG RGB baseline jfif q75\n");
}

TEST_F(IconWorkerTest, ABurstOfWorkersIsBoundedBySlots) {
  constexpr int kFiles = 8;
  WorkerSlots slots(2);
  std::atomic<int> alive{0};
  std::atomic<int> most{0};
  for (int i = 0; i < kFiles; ++i) {
    TCreateICONThread* worker = Worker(Sample("CT_small.dcm", "IMG" + std::to_string(i) + ".dcm"), 0);
    worker->Slots = &slots;
    worker->CreateDataSet = [&] { return DicomInstance(new Counted(CreateDicomDataSet(), alive, most)); };
    worker->Start();
  }
  ASSERT_TRUE(owner_.WaitForEnded(kFiles));
  EXPECT_EQ(owner_.Released().size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(WorkerLog().size(), static_cast<std::size_t>(kFiles));
  EXPECT_GE(most.load(), 1);
  EXPECT_LE(most.load(), 2);
  EXPECT_EQ(slots.InUse(), 0u);
}

}  // namespace
}  // namespace qx
