// The file behind the event log: <sysroot>/eventlog.db, one SQLite database
// in WAL mode shared by every program and thread, each thread with its own
// connection. An entry is appended in one transaction, so record numbers
// follow the order of writing across processes.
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

// Stores the entry (its record number is ignored) and returns its record number.
std::int64_t AppendEntry(const Entry& entry);

// Entries with a record number above after, oldest first; none when the log
// does not exist yet, which it is not created for.
std::vector<Entry> ReadStoredEntries(std::int64_t after);

}  // namespace qx::evt
