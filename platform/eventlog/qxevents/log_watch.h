// What qxevents --follow waits for: a change in the event log's folder, or
// SIGINT/SIGTERM, which end the follow normally.
#pragma once

#include <filesystem>

namespace qx::qxevents {

class LogWatch {
 public:
  // Takes over SIGINT and SIGTERM for the process. Throws std::runtime_error
  // when the kernel refuses the watch.
  explicit LogWatch(std::filesystem::path folder);
  ~LogWatch();
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

  // Returns after a change in the folder, or after a second at most (the
  // folder may not exist yet); false once a stop signal has arrived.
  bool Wait();

 private:
  void TryWatch();
  void DrainChanges();

  std::filesystem::path folder_;
  int changes_ = -1;  // inotify
  int stops_ = -1;    // signalfd
  bool watching_ = false;
};

}  // namespace qx::qxevents
