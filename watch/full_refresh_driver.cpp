// For the black-box tests: runs the full refresh of one folder as the
// console does, and prints the number of icons made.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/paths.h"
#include "log/event_log_writer.h"
#include "platform/mainloop/mainloop.h"
#include "watch/folder_watcher.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: full_refresh_driver FOLDER PLACEMENT EXTENSION_LIST\n");
    return 2;
  }
  qx::EventLogWriter log;
  log.SetAppName(qx::kEventSourceName);
  try {
    log.InitLogging();
  } catch (const qx::ENTLogError& e) {
    std::fprintf(stderr, "full_refresh_driver: %s The refresh runs without a log.\n", e.what());
  }
  int count = 0;
  qx::ml::PostToMainThread([&] {
    qx::FolderWatcher form(qx::LogThrough(log));
    form.Folder = qx::IncludeTrailingPathDelimiter(argv[1]);
    form.SetIconPlacement(std::atoi(argv[2]));
    form.Extensions = argv[3];
    form.BackupFolder = "(none)";
    form.COMQXDicomVer = 1025;
    count = form.UpdateAllObjects();
    form.Stop();
    qx::ml::QuitMessageLoop();
  });
  qx::ml::RunMessageLoop();
  std::printf("%d\n", count);
  return 0;
}
