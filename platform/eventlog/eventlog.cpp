/*
 * Keeps a process-wide table of open sources and passes entries to the journal and the log store.
 * RegisterEventSource first checks that the store can be opened and only then hands out a new
 * handle for the source name. ReportEvent turns a handle back into its name, refuses types other
 * than the three known ones, sends the entry to the journal and then appends it to the store.
 * DeregisterEventSource drops the handle, so later reports with it fail. Reading, status and
 * message formatting go straight to the store and the message-file helpers.
 */
#include "platform/eventlog/eventlog.h"

#include <map>
#include <mutex>
#include <optional>

#include "platform/eventlog/journal.h"
#include "platform/eventlog/log_store.h"
#include "platform/eventlog/message_file.h"
#include "platform/eventlog/message_text.h"

namespace qx::evt {
namespace {

// Open sources by handle. A table rather than pointers, so that a stale or
// made-up handle is refused instead of followed.
class SourceTable {
 public:
  // Handles start at 1 and only grow, so 0 is never handed out and a removed handle is not given
  // again; with last_ at 2 the next Add returns 3.
  EventSourceHandle Add(std::string_view source) {
    const std::lock_guard lock(mutex_);
    sources_.emplace(++last_, source);
    return last_;
  }
  // Returns the name by value, so the caller holds nothing inside the map once the lock is
  // released.
  std::optional<std::string> Find(EventSourceHandle handle) const {
    const std::lock_guard lock(mutex_);
    const auto found = sources_.find(handle);
    if (found == sources_.end()) return std::nullopt;
    return found->second;
  }
  // True only when the handle was present; removing the same handle a second time returns false.
  bool Remove(EventSourceHandle handle) {
    const std::lock_guard lock(mutex_);
    return sources_.erase(handle) == 1;
  }

 private:
  // Mutable so that the const Find can lock it too.
  mutable std::mutex mutex_;
  std::map<EventSourceHandle, std::string> sources_;
  EventSourceHandle last_ = 0;
};

// A function-local static is built on first use, and C++ makes that first construction
// thread-safe.
SourceTable& Sources() {
  static SourceTable table;
  return table;
}

// Any other value, such as static_cast<EventType>(8), makes ReportEvent return false without
// writing.
bool KnownType(EventType type) { return type == kError || type == kWarning || type == kInformation; }

// One space between strings and none at the ends, with the strings unchanged: {"a  b", "%1", ""}
// gives "a  b %1 ", and an empty list gives "".
std::string JoinedStrings(const std::vector<std::string>& strings) {
  std::string text;
  for (size_t i = 0; i < strings.size(); ++i) {
    if (i > 0) text += ' ';
    text += strings[i];
  }
  return text;
}

}  // namespace

// The store is opened here only to learn whether it can be; a LogStoreError turns into handle 0,
// which means none.
EventSourceHandle RegisterEventSource(std::string_view source) {
  try {
    OpenLogStore();
  } catch (const LogStoreError&) {
    return 0;
  }
  return Sources().Add(source);
}

bool ReportEvent(EventSourceHandle handle, EventType type, std::uint16_t category, std::uint32_t event_id,
                 const std::vector<std::string>& strings) {
  const auto source = Sources().Find(handle);
  if (!source || !KnownType(type)) return false;
  Entry entry{0, std::chrono::system_clock::now(), *source, type, event_id, category, strings};
  // The journal gets the entry even when the log cannot take it.
  SendToJournal(entry);
  try {
    AppendEntry(entry);
    return true;
  } catch (const LogStoreError&) {
    return false;
  }
}

bool DeregisterEventSource(EventSourceHandle handle) { return Sources().Remove(handle); }

std::string SourceKeyPath(std::string_view source) {
  // For the source "formatted" this is kApplicationLogKey followed by a backslash and "formatted".
  return std::string(kApplicationLogKey) + "\\" + std::string(source);
}

std::vector<Entry> ReadEntries(std::int64_t after) { return ReadStoredEntries(after); }

LogStatus ReadLogStatus() { return ReadStoredStatus(); }

std::string FormatMessage(const Entry& entry) {
  const auto text = RegisteredMessage(entry.source, entry.event_id);
  return text ? ExpandMessage(*text, entry.strings) : JoinedStrings(entry.strings);
}

}  // namespace qx::evt
