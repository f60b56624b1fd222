// Forwarding of event-log entries to journald, so that the service's entries
// also show in the system journal where one runs.
#pragma once

#include "platform/eventlog/eventlog.h"

namespace qx::evt {

// Sends the entry as the event viewer would show it when journald runs, and
// does nothing otherwise. A journal that refuses the entry is not reported:
// the entry is in the event log either way.
void SendToJournal(const Entry& entry);

}  // namespace qx::evt
