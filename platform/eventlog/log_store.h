// The file behind the event log: <sysroot>/eventlog.db, one SQLite database
// in WAL mode shared by every program and thread, each thread with its own
// connection. An entry is appended in one transaction, so record numbers
// follow the order of writing across processes. The log keeps within its
// MaxSize: the oldest entries that its Retention lets go make room.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/eventlog/eventlog.h"
#include "platform/sqlite/database_error.h"

namespace qx::evt {

// The log cannot be opened, written or read; the message names the file.
class LogStoreError : public sql::DatabaseError {
 public:
  using sql::DatabaseError::DatabaseError;
};

// Opens this thread's connection, creating the log when missing.
void OpenLogStore();

// The log is full and nothing in it may give way.
class LogFull : public LogStoreError {
 public:
  using LogStoreError::LogStoreError;
};

// Stores the entry (its record number is ignored) and returns its record number.
std::int64_t AppendEntry(const Entry& entry);

// Entries with a record number above after, oldest first; none when the log
// does not exist yet, which it is not created for.
std::vector<Entry> ReadStoredEntries(std::int64_t after);

// How full the log is; an empty status when it does not exist yet.
LogStatus ReadStoredStatus();

}  // namespace qx::evt
