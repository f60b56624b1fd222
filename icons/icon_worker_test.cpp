/*
 * Drives IconWorker through IconWorkerPool against sample files copied into a per-test sysroot. An
 * Owner stands in for the watcher, and a Counted data set counts concurrent instances and can hold
 * every load. Each test submits jobs and waits on the owner's releases or the pool's counters. It
 * then checks the released files, the event log entries and the resulting thumbnail or in-file
 * icon.
 */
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
#include "icons/test_icon_files.h"
#include "icons/icon_worker_pool.h"
#include "log/test_log.h"
#include "platform/com/apartment.h"
#include "platform/com/server_registration.h"
#include "platform/eventlog/eventlog.h"
#include "platform/mainloop/test_main_thread.h"
#include "platform/system/system_info.h"
#include "platform/system/test_sysroot.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The watcher's side: records every file a job is done with.
class Owner final : public IconJobOwner {
 public:
  // Called from worker threads, so the list is guarded and waiters are woken after the lock is
  // dropped.
  void IconJobDone(const std::string& path) override {
    {
      const std::lock_guard lock(mutex_);
      released_.push_back(path);
    }
    changed_.notify_all();
  }
  std::vector<std::string> Released() {
    const std::lock_guard lock(mutex_);
    return released_;
  }
  bool WaitForReleased(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Gives up after 60 seconds and returns false, which the tests assert on rather than hang.
    return changed_.wait_for(lock, 60s, [&] { return released_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> released_;
};

// Counts how many instances are alive at once, and can hold every load
// until let go.
class Counted final : public test::DelegatingDataSet {
 public:
  struct Census {
    std::atomic<int> alive{0};
    std::atomic<int> most{0};
    std::atomic<int> loads{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
  };
  Counted(DicomInstance real, Census& census) : DelegatingDataSet(std::move(real)), census_(census) {
    // Raises most to the highest alive count seen; compare_exchange_weak reloads seen on failure,
    // so the loop ends once most is at least now.
    const int now = ++census_.alive;
    int seen = census_.most.load();
    while (now > seen && !census_.most.compare_exchange_weak(seen, now)) {
    }
  }
  // Release, inherited from DelegatingDataSet, deletes this, so alive falls whenever a data set is
  // released.
  ~Counted() override { --census_.alive; }
  DicomStatus LoadFromFile(const char* path) override {
    {
      std::unique_lock lock(census_.mutex);
      // Counting and notifying before the wait lets a test see how many loads are parked while
      // held is true.
      ++census_.loads;
      census_.changed.notify_all();
      census_.changed.wait(lock, [&] { return !census_.held; });
    }
    // Long enough that unbounded workers would overlap.
    std::this_thread::sleep_for(20ms);
    return DelegatingDataSet::LoadFromFile(path);
  }

 private:
  Census& census_;
};

class IconWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(com::CoInitialize(), com::S_OK);
    // The library is registered for every test before any job creates a data set.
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

  IconJob Job(const std::string& file, int placement, bool overwrite = false) {
    IconJob job;
    job.gettempdir = sys::PrivateTempPath();
    job.COMQXDicomVer = 1025;
    job.filename = file;
    job.overwrite = overwrite;
    job.iconplace = placement;
    job.backupdir = "(none)";
    job.monitordir = data_.string() + "/";
    job.owner = &owner_;
    job.log = LogThrough(log_);
    return job;
  }

  IconJob CountedJob(const std::string& file, Counted::Census& census) {
    IconJob job = Job(file, 0);
    // census is captured by reference, so it must outlive every job built here. Each test declares
    // it before the pool, so it is destroyed after the pool joins its workers.
    job.CreateDataSet = [&census] { return DicomInstance(new Counted(CreateDicomDataSet(), census)); };
    return job;
  }

  // Texts of the entries the jobs wrote.
  static std::vector<std::string> WorkerLog() {
    std::vector<std::string> texts;
    for (const evt::Entry& entry : evt::ReadEntries()) {
      // Only entries from the service's event source count; they are sorted because workers finish
      // in any order.
      if (entry.source == kEventSourceName) texts.push_back(entry.strings.at(0));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  static bool WaitUntil(const std::function<bool()>& done) {
    // Polls every 10 ms for at most 6000 rounds, about 60 seconds, then returns one last check.
    for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  }

  sys::TestSysroot root_;
  ServiceLog log_;
  ml::TestMainThread main_;
  // A fixture member, so it outlives each test's local pool, whose destructor joins the workers
  // first.
  Owner owner_;
  fs::path data_;
};

TEST_F(IconWorkerTest, EachPlacementMakesItsIconAndReleasesTheFile) {
  const std::string thumbnail_file = Sample("CT_small.dcm", "thumb.dcm");
  const std::string icon_file = Sample("CT_small.dcm", "icon.dcm");
  const std::string untouched = Sample("CT_small.dcm", "none.dcm");
  const std::string broken = (data_ / "broken.dcm").string();
  std::ofstream(broken) << "no DICOM";
  IconWorkerPool pool(2);
  // Placement -1 makes nothing and releases nothing: it goes first, so the
  // three releases come after it.
  ASSERT_TRUE(pool.Submit(Job(untouched, -1)));
  ASSERT_TRUE(pool.Submit(Job(thumbnail_file, 0)));
  ASSERT_TRUE(pool.Submit(Job(icon_file, 1)));
  ASSERT_TRUE(pool.Submit(Job(broken, 0)));
  // Three releases: the unreadable file is released too, with its failure in the log.
  ASSERT_TRUE(owner_.WaitForReleased(3));
  // The owner hears of a file before the job leaves at_work_, so the pool itself is also waited on
  // until idle.
  ASSERT_TRUE(WaitUntil([&] { return pool.Running() == 0 && pool.Queued() == 0; }));

  std::vector<std::string> released = owner_.Released();
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<std::string>{broken, icon_file, thumbnail_file}));
  EXPECT_EQ(WorkerLog(), (std::vector<std::string>{"Could not extract DIB from DicomFile: " + broken,
                                                   "ICON generated in " + icon_file,
                                                   "Thumbnail generated: " + ThumbnailName(thumbnail_file)}));
  EXPECT_TRUE(test::PydicomSummary(icon_file).ends_with(" 170x170\n"));
  // The -1 job left its copy byte-for-byte equal to the sample and made no thumbnail.
  EXPECT_EQ(test::FileBytes(untouched), test::FileBytes(std::string(QXDICOM_SAMPLES) + "/CT_small.dcm"));
  EXPECT_FALSE(fs::exists(ThumbnailName(untouched)));
}

TEST_F(IconWorkerTest, AModifiedFilesThumbnailIsReplacedOnce) {
  const std::string file = Sample("MR_small.dcm", "IMG1.dcm");
  const std::string thumbnail = ThumbnailName(file);
  // A stale thumbnail already exists; with overwrite true the job replaces it, and the single log
  // entry shows one write.
  std::ofstream(thumbnail) << "stale";
  IconWorkerPool pool(1);
  ASSERT_TRUE(pool.Submit(Job(file, 0, true)));
  ASSERT_TRUE(owner_.WaitForReleased(1));
  EXPECT_EQ(owner_.Released(), std::vector<std::string>{file});
  EXPECT_EQ(WorkerLog(), std::vector<std::string>{"Thumbnail generated: " + thumbnail});
  EXPECT_EQ(test::PilSummary(thumbnail), "170x170 JPEG RGB baseline jfif q75\n");
}

TEST_F(IconWorkerTest, ABurstRunsOnAFixedNumberOfWorkers) {
  constexpr int kFiles = 8;
  Counted::Census census;
  IconWorkerPool pool(2);
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(pool.Submit(CountedJob(Sample("CT_small.dcm", "IMG" + std::to_string(i) + ".dcm"), census)));
  }
  ASSERT_TRUE(owner_.WaitForReleased(kFiles));
  EXPECT_EQ(WorkerLog().size(), static_cast<std::size_t>(kFiles));
  // Two workers bound how many data sets are alive at once; the 20 ms sleep in each load would
  // make more overlap if more ran.
  EXPECT_GE(census.most.load(), 1);
  EXPECT_LE(census.most.load(), 2);
}

TEST_F(IconWorkerTest, ClosingFinishesTheJobsAtWorkAndDropsTheQueued) {
  Counted::Census census;
  census.held = true;
  IconWorkerPool pool(2);
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back(Sample("CT_small.dcm", "IMG" + std::to_string(i) + ".dcm"));
    ASSERT_TRUE(pool.Submit(CountedJob(files.back(), census)));
  }
  {
    std::unique_lock lock(census.mutex);
    // Two loads mean both workers are parked in LoadFromFile, so four jobs are still queued when
    // the pool closes.
    ASSERT_TRUE(census.changed.wait_for(lock, 60s, [&] { return census.loads == 2; }));
  }
  pool.Close();
  EXPECT_EQ(pool.Queued(), 0u);
  EXPECT_FALSE(pool.Submit(Job(files[0], 0)));
  {
    const std::lock_guard lock(census.mutex);
    census.held = false;
  }
  census.changed.notify_all();
  // Only the two jobs at work finish: two releases, two log entries and no further loads.
  ASSERT_TRUE(owner_.WaitForReleased(2));
  ASSERT_TRUE(WaitUntil([&] { return pool.Running() == 0; }));
  EXPECT_EQ(owner_.Released().size(), 2u);
  EXPECT_EQ(WorkerLog().size(), 2u);
  EXPECT_EQ(census.loads.load(), 2);
}

TEST_F(IconWorkerTest, AForgottenOwnerHearsNothingMore) {
  Counted::Census census;
  census.held = true;
  // One worker: the first job is held at its load while the other two wait in the queue.
  IconWorkerPool pool(1);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.Submit(CountedJob(Sample("CT_small.dcm", "IMG" + std::to_string(i) + ".dcm"), census)));
  }
  {
    std::unique_lock lock(census.mutex);
    ASSERT_TRUE(census.changed.wait_for(lock, 60s, [&] { return census.loads == 1; }));
  }
  // Lets the held load go only after Forget has started, so Forget must both drop the queued jobs
  // and wait for the one at work.
  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    {
      const std::lock_guard lock(census.mutex);
      census.held = false;
    }
    census.changed.notify_all();
  });
  pool.Forget(&owner_);  // waits for the job at work
  release.join();
  EXPECT_EQ(pool.Running(), 0u);
  EXPECT_EQ(pool.Queued(), 0u);
  // The job at work reported its file before Forget returned; the two dropped jobs never did.
  EXPECT_EQ(owner_.Released().size(), 1u);
}

}  // namespace
}  // namespace qx
