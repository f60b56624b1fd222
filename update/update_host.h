// What an update run needs of the service that starts it: where the program
// lives, the two fields the run reports through, the clock and the log.
#pragma once

#include <string>

#include "common/date_time.h"
#include "common/log_level.h"

namespace qx {

class UpdateHost {
 public:
  virtual ~UpdateHost() = default;

  // Folder of the running program file, with a trailing '/'.
  virtual std::string UpdateProgramFolder() = 0;
  // The standard file name of the program ("QXThumbwell.exe").
  virtual std::string UpdateApplicationExeName() = 0;
  // File name of the running program file.
  virtual std::string UpdateRunningFileName() = 0;
  // The new program file is in place under its standard name.
  virtual void UpdateNewExeInPlace() = 0;
  virtual void UpdateReachedServerAt(TDateTime when) = 0;
  virtual TDateTime UpdateClock() = 0;
  virtual void Logg(const std::string& s, TLoggType sev) = 0;
};

}  // namespace qx
