#include "platform/eventlog/log_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/system/private_file.h"
#include "platform/system/sysroot.h"
#include "platform/system/system_info.h"

namespace qx::evt {
namespace {

using namespace std::chrono;

constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 10000;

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

class Connection;

// One prepared statement, finalised with its scope.
class Statement {
 public:
  Statement(Connection& db, const char* sql);
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, std::int64_t v) { return Check(sqlite3_bind_int64(stmt_, i, v)); }
  Statement& BindText(int i, std::string_view v) {
    return Check(sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  // Blobs keep any bytes, NULs included; an empty one must not become NULL.
  Statement& BindBlob(int i, std::string_view v) {
    return Check(sqlite3_bind_blob64(stmt_, i, v.empty() ? "" : v.data(), v.size(), SQLITE_TRANSIENT));
  }
  // True while a row is available.
  bool Step();
  void Reset() { sqlite3_reset(stmt_); }
  std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string Bytes(int col) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }

 private:
  Statement& Check(int rc);
  Connection& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// This thread's connection to the log of one system root.
class Connection {
 public:
  explicit Connection(std::string path) : path_(std::move(path)) {
    try {
      Open();
    } catch (const LogStoreError&) {
      sqlite3_close_v2(db_);
      throw;
    }
  }
  ~Connection() { sqlite3_close_v2(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }

  [[noreturn]] void Fail(int rc) const {
    const char* msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    if ((rc & 0xFF) == SQLITE_NOTADB || (rc & 0xFF) == SQLITE_CORRUPT) Damaged(msg);
    throw LogStoreError("Event log " + path_ + ": " + msg);
  }
  [[noreturn]] void Damaged(const std::string& why) const {
    throw LogStoreError("Event log " + path_ + " is damaged: " + why);
  }
  void Exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(rc);
  }

 private:
  void Open();
  void SwitchToWal();
  void CreateSchema();

  std::string path_;
  sqlite3* db_ = nullptr;
};

Statement::Statement(Connection& db, const char* sql) : db_(db) {
  const int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr);
  if (rc != SQLITE_OK) db.Fail(rc);
}

Statement& Statement::Check(int rc) {
  if (rc != SQLITE_OK) db_.Fail(rc);
  return *this;
}

bool Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_.Fail(rc);
}

// Commits on Commit(), rolls back when left early.
class Transaction {
 public:
  Transaction(Connection& db, bool write) : db_(db) { db_.Exec(write ? "BEGIN IMMEDIATE" : "BEGIN"); }
  ~Transaction() {
    if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    db_.Exec("COMMIT");
    open_ = false;
  }

 private:
  Connection& db_;
  bool open_ = true;
};

void Connection::Open() {
  try {
    sys::EnsurePrivateDirectory(std::filesystem::path(path_).parent_path());
  } catch (const std::runtime_error& e) {
    throw LogStoreError("Cannot open event log " + path_ + ": " + e.what());
  }
  // SQLite would create the file with the umask's rights; make it private
  // first (its -wal and -shm files take the same rights).
  try {
    sys::CreatePrivateFile(path_);
  } catch (const std::runtime_error& e) {
    throw LogStoreError("Cannot open event log " + path_ + ": " + e.what());
  }

  const int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) Fail(rc);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 1);
  SwitchToWal();
  // In WAL mode this still survives a crash of the program; only a power
  // loss may cost the last entries, and every entry is not worth an fsync.
  Exec("PRAGMA synchronous=NORMAL");
  CreateSchema();
}

// Switching a new file to WAL needs the file to itself, and SQLite reports a
// concurrent opener as busy without waiting: wait here instead.
void Connection::SwitchToWal() {
  const auto deadline = steady_clock::now() + milliseconds(kBusyTimeoutMs);
  while (true) {
    const int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    if ((rc & 0xFF) != SQLITE_BUSY || steady_clock::now() > deadline) Fail(rc);
    std::this_thread::sleep_for(milliseconds(5));
  }
}

void Connection::CreateSchema() {
  Transaction tx(*this, true);
  Statement version(*this, "PRAGMA user_version");
  version.Step();
  const std::int64_t found = version.Int(0);
  if (found > kSchemaVersion) {
    throw LogStoreError("Event log " + path_ + " was written by a newer version (format " +
                        std::to_string(found) + ")");
  }
  Exec(kSchema);
  Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  tx.Commit();
}

Connection& Db() {
  thread_local std::map<std::string, std::unique_ptr<Connection>> connections;
  const std::string path = LogPath();
  auto& conn = connections[path];
  if (!conn) conn = std::make_unique<Connection>(path);
  return *conn;
}

std::int64_t Microseconds(system_clock::time_point time) {
  return duration_cast<microseconds>(time.time_since_epoch()).count();
}

system_clock::time_point TimeOf(std::int64_t us) {
  return system_clock::time_point(duration_cast<system_clock::duration>(microseconds(us)));
}

bool KnownType(std::int64_t type) { return type == kError || type == kWarning || type == kInformation; }

std::vector<Entry> ReadHeaders(Connection& db, std::int64_t after) {
  std::vector<Entry> entries;
  Statement list(db,
                 "SELECT record, time_us, source, type, event_id, category FROM entries "
                 "WHERE record > ? ORDER BY record");
  list.Bind(1, after);
  while (list.Step()) {
    Entry entry;
    entry.record = list.Int(0);
    entry.time = TimeOf(list.Int(1));
    entry.source = list.Bytes(2);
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

void ReadStrings(Connection& db, std::int64_t after, std::vector<Entry>& entries) {
  Statement list(db, "SELECT record, text FROM strings WHERE record > ? ORDER BY record, position");
  list.Bind(1, after);
  while (list.Step()) {
    const std::int64_t record = list.Int(0);
    const auto entry = std::ranges::lower_bound(entries, record, {}, &Entry::record);
    if (entry == entries.end() || entry->record != record) {
      db.Damaged("insertion strings of the missing entry " + std::to_string(record));
    }
    entry->strings.push_back(list.Bytes(1));
  }
}

}  // namespace

std::string LogPath() { return (sys::SystemRoot() / "eventlog.db").string(); }

void OpenLogStore() { Db(); }

std::int64_t AppendEntry(const Entry& entry) {
  Connection& db = Db();
  Transaction tx(db, true);
  Statement insert(db, "INSERT INTO entries(time_us, source, type, event_id, category) VALUES(?,?,?,?,?)");
  insert.Bind(1, Microseconds(entry.time)).BindText(2, entry.source).Bind(3, entry.type);
  insert.Bind(4, entry.event_id).Bind(5, entry.category);
  insert.Step();
  const std::int64_t record = sqlite3_last_insert_rowid(db.handle());
  Statement add(db, "INSERT INTO strings(record, position, text) VALUES(?,?,?)");
  for (size_t i = 0; i < entry.strings.size(); ++i) {
    add.Bind(1, record).Bind(2, static_cast<std::int64_t>(i)).BindBlob(3, entry.strings[i]);
    add.Step();
    add.Reset();
  }
  tx.Commit();
  return record;
}

std::vector<Entry> ReadStoredEntries(std::int64_t after) {
  std::error_code ec;
  if (!std::filesystem::exists(LogPath(), ec) && !ec) return {};
  Connection& db = Db();
  // One read transaction, so entries and their strings are the same snapshot.
  Transaction tx(db, false);
  std::vector<Entry> entries = ReadHeaders(db, after);
  ReadStrings(db, after, entries);
  tx.Commit();
  return entries;
}

}  // namespace qx::evt
