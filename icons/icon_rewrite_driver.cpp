// For the black-box tests: rewrites files with their in-file icon through
// the icon workers, as a watcher hands them jobs, and ends once every job
// is done with its file. The tests kill it at random moments.
#include <atomic>
#include <cstdio>
#include <string>

#include "common/environment.h"
#include "icons/icon_worker_pool.h"
#include "log/event_log_writer.h"
#include "platform/mainloop/mainloop.h"

namespace {

class Owner final : public qx::IconJobOwner {
 public:
  explicit Owner(int expected) : remaining_(expected) {}
  void IconJobDone(const std::string&) override {
    if (--remaining_ == 0) qx::ml::QuitMessageLoop();
  }

 private:
  std::atomic<int> remaining_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: icon_rewrite_driver MONITORED_FOLDER BACKUP_FOLDER FILE...\n");
    return 2;
  }
  qx::EventLogWriter log;
  log.SetAppName(qx::kEventSourceName);
  try {
    log.InitLogging();
  } catch (const qx::ENTLogError& e) {
    std::fprintf(stderr, "icon_rewrite_driver: %s The jobs run without a log.\n", e.what());
  }
  Owner owner(argc - 3);
  qx::ml::PostToMainThread([&] {
    for (int i = 3; i < argc; ++i) {
      qx::IconJob job;
      job.gettempdir = qx::GetTempDir();
      job.COMQXDicomVer = 1025;
      job.filename = argv[i];
      job.overwrite = true;
      job.iconplace = 1;
      job.backupdir = argv[2];
      job.monitordir = argv[1];
      job.owner = &owner;
      job.log = qx::LogThrough(log);
      qx::IconWorkerPool::Shared().Submit(std::move(job));
    }
  });
  qx::ml::RunMessageLoop();
  // A job tells of its file before it has quite ended.
  qx::IconWorkerPool::Shared().Close();
  qx::ml::WaitServingSends([] { return qx::IconWorkerPool::Shared().Running() == 0; });
  std::puts("done");
  return 0;
}
