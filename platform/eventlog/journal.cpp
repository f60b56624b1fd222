#include "platform/eventlog/journal.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace qx::evt {
namespace {

// syslog priorities: err, warning, info.
int Priority(EventType type) {
  switch (type) {
    case kError:
      return 3;
    case kWarning:
      return 4;
    case kInformation:
      return 6;
  }
  return 6;
}

iovec Field(const std::string& field) { return {const_cast<char*>(field.data()), field.size()}; }

// sd_journal_send reports success even when nobody listens, so ask the file
// system whether journald's socket is there.
bool JournalRuns() {
  std::error_code ec;
  return std::filesystem::exists("/run/systemd/journal/socket", ec);
}

}  // namespace

void SendToJournal(const Entry& entry) {
  if (!JournalRuns()) return;
  char event_id[32];
  std::snprintf(event_id, sizeof event_id, "0x%08X", entry.event_id);
  // Fields go as length-counted buffers, so a message with any bytes (a NUL
  // or a newline included) arrives whole.
  const std::array<std::string, 4> fields = {
      "MESSAGE=" + FormatMessage(entry),
      "PRIORITY=" + std::to_string(Priority(entry.type)),
      "SYSLOG_IDENTIFIER=" + entry.source,
      std::string("QX_EVENT_ID=") + event_id,
  };
  std::array<iovec, fields.size()> vectors{};
  for (size_t i = 0; i < fields.size(); ++i) vectors[i] = Field(fields[i]);
  sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size()));
}

}  // namespace qx::evt
