#include "platform/eventlog/log_store.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/eventlog/log_limits.h"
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
// A changed MaxSize or Retention reaches running programs this soon.
constexpr auto kLimitsRefresh = seconds(10);
// Room is made by removing this part of the entries at a time, so that a
// full log is not trimmed at every entry.
constexpr std::int64_t kTrimShare = 32;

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

  // Outside a transaction.
  const LogLimits& Limits() {
    const auto now = steady_clock::now();
    if (limits_read_ && now - limits_at_ < kLimitsRefresh) return limits_;
    const LogLimits fresh = ReadLogLimits();
    if (!limits_read_ || fresh.max_size != limits_.max_size) BoundWriteAheadLog(fresh.max_size);
    limits_ = fresh;
    limits_at_ = now;
    limits_read_ = true;
    return limits_;
  }

 private:
  // The write-ahead log is checkpointed early enough, and cut back after a
  // checkpoint, to stay within the bound as well; still at least 64 pages
  // apart, since every checkpoint waits for the disk.
  void BoundWriteAheadLog(std::int64_t max_size);

  LogLimits limits_;
  steady_clock::time_point limits_at_;
  bool limits_read_ = false;
};

std::int64_t Pragma(sql::Connection& db, const std::string& name) {
  Statement pragma(db, ("PRAGMA " + name).c_str());
  pragma.Step();
  return pragma.Int(0);
}

void LogConnection::BoundWriteAheadLog(std::int64_t max_size) {
  const std::int64_t pages = std::clamp<std::int64_t>(max_size / Pragma(*this, "page_size"), 64, 1000);
  Exec(("PRAGMA wal_autocheckpoint=" + std::to_string(pages)).c_str());
  Exec(("PRAGMA journal_size_limit=" + std::to_string(max_size)).c_str());
}

// The bytes of the database's pages in use; freed pages are reused.
std::int64_t UsedBytes(sql::Connection& db) {
  return (Pragma(db, "page_count") - Pragma(db, "freelist_count")) * Pragma(db, "page_size");
}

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

// The last of the oldest entries before newest that may give way, at most
// a share of the log; 0 when none may.
std::int64_t LastToRemove(sql::Connection& db, const LogLimits& limits, std::int64_t newest) {
  Statement first(db, "SELECT min(record) FROM entries");
  first.Step();
  const std::int64_t batch = std::max<std::int64_t>(1, (newest - first.Int(0)) / kTrimShare);
  Statement oldest(db, "SELECT record, time_us FROM entries WHERE record < ? ORDER BY record LIMIT ?");
  oldest.Bind(1, newest).Bind(2, batch);
  const auto now = system_clock::now();
  std::int64_t last = 0;
  while (oldest.Step() && limits.MayOverwrite(TimeOf(oldest.Int(1)), now)) last = oldest.Int(0);
  return last;
}

// Removes the oldest entries while the log is over its size; false when
// what may give way is not enough.
bool MakeRoom(sql::Connection& db, const LogLimits& limits, std::int64_t newest) {
  while (UsedBytes(db) > limits.max_size) {
    const std::int64_t last = LastToRemove(db, limits, newest);
    if (last == 0) return false;
    Statement(db, "DELETE FROM strings WHERE record <= ?").Bind(1, last).Step();
    Statement(db, "DELETE FROM entries WHERE record <= ?").Bind(1, last).Step();
  }
  return true;
}

}  // namespace

std::string LogPath() { return (sys::SystemRoot() / "eventlog.db").string(); }

void OpenLogStore() { Db(); }

std::int64_t AppendEntry(const Entry& entry) {
  LogConnection& db = Db();
  const LogLimits limits = db.Limits();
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
  if (!MakeRoom(db, limits, record)) throw LogFull("The event log " + LogPath() + " is full");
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

LogStatus ReadStoredStatus() {
  LogStatus status;
  const LogLimits limits = ReadLogLimits();
  status.max_size = limits.max_size;
  status.retention = limits.retention;
  std::error_code ec;
  if (!std::filesystem::exists(LogPath(), ec) && !ec) return status;
  LogConnection& db = Db();
  {
    Transaction tx(db, Transaction::Mode::Read);
    Statement range(db, "SELECT count(*), coalesce(min(record), 0), coalesce(max(record), 0) FROM entries");
    range.Step();
    status.entries = range.Int(0);
    status.first_record = range.Int(1);
    status.last_record = range.Int(2);
    status.used_bytes = UsedBytes(db);
    tx.Commit();
  }
  for (const std::string& file : {LogPath(), LogPath() + "-wal"}) {
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec) status.file_bytes += static_cast<std::int64_t>(size);
  }
  return status;
}

}  // namespace qx::evt
