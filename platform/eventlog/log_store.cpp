#include "platform/eventlog/log_store.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/sqlite/connection.h"
#include "platform/sqlite/statement.h"
#include "platform/sqlite/transaction.h"
#include "platform/system/sysroot.h"

namespace qx::evt {
namespace {

using namespace std::chrono;
using sql::Statement;
using sql::Transaction;

constexpr int kSchemaVersion = 1;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS entries(
  record INTEGER PRIMARY KEY AUTOINCREMENT,
  time_us INTEGER NOT NULL,
  source TEXT NOT NULL,
  type INTEGER NOT NULL,
  event_id INTEGER NOT NULL,
  category INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS strings(
  record INTEGER NOT NULL,
  position INTEGER NOT NULL,
  text BLOB NOT NULL,
  PRIMARY KEY(record, position)) WITHOUT ROWID;
)sql";

// This thread's connection to the log of one system root.
class LogConnection : public sql::Connection {
 public:
  explicit LogConnection(std::string path)
      : sql::Connection(std::move(path), {"event log", &sql::MakeError<LogStoreError>}) {
    // In WAL mode this still survives a crash of the program; only a power
    // loss may cost the last entries, and every entry is not worth an fsync.
    Exec("PRAGMA synchronous=NORMAL");
    Transaction tx(*this, Transaction::Mode::Write);
    ApplySchema(kSchemaVersion, kSchema);
    tx.Commit();
  }
};

LogConnection& Db() { return sql::ThreadConnection<LogConnection>(LogPath()); }

std::int64_t Microseconds(system_clock::time_point time) {
  return duration_cast<microseconds>(time.time_since_epoch()).count();
}

system_clock::time_point TimeOf(std::int64_t us) {
  return system_clock::time_point(duration_cast<system_clock::duration>(microseconds(us)));
}

bool KnownType(std::int64_t type) { return type == kError || type == kWarning || type == kInformation; }

std::vector<Entry> ReadHeaders(sql::Connection& db, std::int64_t after) {
  std::vector<Entry> entries;
  Statement list(db,
                 "SELECT record, time_us, source, type, event_id, category FROM entries "
                 "WHERE record > ? ORDER BY record");
  list.Bind(1, after);
  while (list.Step()) {
    Entry entry;
    entry.record = list.Int(0);
    entry.time = TimeOf(list.Int(1));
    entry.source = list.Text(2);
    if (!KnownType(list.Int(3))) {
      db.Damaged("entry " + std::to_string(entry.record) + " has the unknown type " + std::to_string(list.Int(3)));
    }
    entry.type = static_cast<EventType>(list.Int(3));
    entry.event_id = static_cast<std::uint32_t>(list.Int(4));
    entry.category = static_cast<std::uint16_t>(list.Int(5));
    entries.push_back(std::move(entry));
  }
  return entries;
}

void ReadStrings(sql::Connection& db, std::int64_t after, std::vector<Entry>& entries) {
  Statement list(db, "SELECT record, text FROM strings WHERE record > ? ORDER BY record, position");
  list.Bind(1, after);
  while (list.Step()) {
    const std::int64_t record = list.Int(0);
    const auto entry = std::ranges::lower_bound(entries, record, {}, &Entry::record);
    if (entry == entries.end() || entry->record != record) {
      db.Damaged("insertion strings of the missing entry " + std::to_string(record));
    }
    const std::vector<std::uint8_t> text = list.Blob(1);
    entry->strings.emplace_back(text.begin(), text.end());
  }
}

}  // namespace

std::string LogPath() { return (sys::SystemRoot() / "eventlog.db").string(); }

void OpenLogStore() { Db(); }

std::int64_t AppendEntry(const Entry& entry) {
  LogConnection& db = Db();
  Transaction tx(db, Transaction::Mode::Write);
  Statement insert(db, "INSERT INTO entries(time_us, source, type, event_id, category) VALUES(?,?,?,?,?)");
  insert.Bind(1, Microseconds(entry.time)).BindText(2, entry.source).Bind(3, entry.type);
  insert.Bind(4, entry.event_id).Bind(5, entry.category);
  insert.Step();
  const std::int64_t record = db.LastInsertId();
  Statement add(db, "INSERT INTO strings(record, position, text) VALUES(?,?,?)");
  for (size_t i = 0; i < entry.strings.size(); ++i) {
    const std::string& text = entry.strings[i];
    add.Bind(1, record).Bind(2, static_cast<std::int64_t>(i)).BindBlob(3, text.data(), text.size());
    add.Step();
    add.Reset();
  }
  tx.Commit();
  return record;
}

std::vector<Entry> ReadStoredEntries(std::int64_t after) {
  std::error_code ec;
  if (!std::filesystem::exists(LogPath(), ec) && !ec) return {};
  LogConnection& db = Db();
  // One read transaction, so entries and their strings are the same snapshot.
  Transaction tx(db, Transaction::Mode::Read);
  std::vector<Entry> entries = ReadHeaders(db, after);
  ReadStrings(db, after, entries);
  tx.Commit();
  return entries;
}

}  // namespace qx::evt
