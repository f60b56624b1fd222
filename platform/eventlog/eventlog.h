// The event log: entries (time, source, type, event identifier, category,
// insertion strings) kept in <sysroot>/eventlog.db, shared by every program
// and thread, and also sent to journald where it runs. How an entry reads is
// decided when it is shown, through the message file registered for its
// source (HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\<source>).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::evt {

enum EventType : std::uint16_t {
  kError = 0x0001,
  kWarning = 0x0002,
  kInformation = 0x0004,
};

// An open event source; 0 is none.
using EventSourceHandle = std::intptr_t;

// Opens the log for writing under source; 0 when the log cannot be opened.
EventSourceHandle RegisterEventSource(std::string_view source);
// Appends one entry; false when it could not be written.
bool ReportEvent(EventSourceHandle handle, EventType type, std::uint16_t category, std::uint32_t event_id,
                 const std::vector<std::string>& strings);
bool DeregisterEventSource(EventSourceHandle handle);

// The Application log's key under HKEY_LOCAL_MACHINE: its size limits and,
// as subkeys, the sources' registrations.
inline constexpr std::string_view kApplicationLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// The registry key under HKEY_LOCAL_MACHINE that registers a source.
std::string SourceKeyPath(std::string_view source);

// The log's file in the current system root: <sysroot>/eventlog.db.
std::string LogPath();

struct Entry {
  std::int64_t record = 0;  // increasing, in the order written
  std::chrono::system_clock::time_point time;
  std::string source;
  EventType type = kInformation;
  std::uint32_t event_id = 0;
  std::uint16_t category = 0;
  std::vector<std::string> strings;
};

// Entries with a record number above after, oldest first. Throws
// std::runtime_error naming the file when the log cannot be read.
std::vector<Entry> ReadEntries(std::int64_t after = 0);

// How full the log is. Throws as ReadEntries.
struct LogStatus {
  std::int64_t entries = 0;
  std::int64_t first_record = 0;  // 0 without entries
  std::int64_t last_record = 0;
  std::int64_t used_bytes = 0;  // of the database's pages, those in use
  std::int64_t max_size = 0;    // MaxSize in effect
  std::uint32_t retention = 0;  // Retention in effect
  std::int64_t file_bytes = 0;  // the database and its write-ahead log on disk
};
LogStatus ReadLogStatus();

// The entry's text as an event viewer shows it: the message of its event
// identifier in its source's registered message file, with %1.. replaced by
// the insertion strings; without one, the insertion strings as they are.
std::string FormatMessage(const Entry& entry);

}  // namespace qx::evt
