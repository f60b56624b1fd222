// For tests: the process's writer as the service makes it, for a test's own
// system root, so the entries of what it hands the log function to can be
// read back.
#pragma once

#include "log/event_log_writer.h"

namespace qx {

class ServiceLog : public EventLogWriter {
 public:
  ServiceLog() {
    SetAppName(kEventSourceName);
    InitLogging();
  }
};

}  // namespace qx
