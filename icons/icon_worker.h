// IconWorker, the icon worker's run of one job: it makes the file's
// thumbnail or its in-file icon, then tells the job's owner that it is done
// with the file. Runs on a thread of the icon worker pool.
#pragma once

#include <string>

#include "common/log_level.h"
#include "icons/icon_job.h"

namespace qx {

class IconWorker {
 public:
  explicit IconWorker(IconJob job) : job_(std::move(job)) {}

  void Execute();

 private:
  void Logg(const std::string& s, TLoggType sev);
  void MakeIcon();

  IconJob job_;
};

}  // namespace qx
