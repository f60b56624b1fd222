// One icon job: a file to give its thumbnail or its in-file icon, with the
// settings of the watcher that asked for it, and the owner that hears when
// the job is done with the file.
#pragma once

#include <string>

#include "icons/dicom_instance.h"
#include "log/log_function.h"

namespace qx {

// What a job's owner (the file's watcher) offers the job.
class IconJobOwner {
 public:
  virtual ~IconJobOwner() = default;
  // Called on the job's thread once the job is done with path, whatever
  // the outcome; not called for a job that makes nothing.
  virtual void IconJobDone(const std::string& path) = 0;
};

struct IconJob {
  std::string gettempdir;  // ends in '/'
  int COMQXDicomVer = 0;
  std::string filename;
  bool overwrite = false;
  int iconplace = 0;  // 0 thumbnail file, 1 icon in the file, else nothing
  std::string backupdir;
  std::string monitordir;  // ends in '/'
  IconJobOwner* owner = nullptr;
  // Where the job's entries go (the watcher's own log); none drops them.
  LogFunction log;
  // Where instances come from (a seam for tests).
  DicomFactory CreateDataSet = CreateDicomDataSet;
};

}  // namespace qx
