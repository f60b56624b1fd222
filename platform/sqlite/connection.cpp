#include "platform/sqlite/connection.h"

#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/sqlite/statement.h"
#include "platform/system/private_file.h"
#include "platform/system/sysroot.h"

namespace qx::sql {
namespace {

using namespace std::chrono;

constexpr int kBusyTimeoutMs = 10000;

bool IsDamage(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

}  // namespace

void Connection::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Connection::Connection(std::string path, Identity identity) : path_(std::move(path)), identity_(std::move(identity)) {
  Open();
}

void Connection::Open() {
  try {
    sys::EnsurePrivateDirectory(std::filesystem::path(path_).parent_path());
    // SQLite would create the file with the umask's rights; make it private
    // first (its -wal and -shm files take the same rights).
    sys::CreatePrivateFile(path_);
    // Root's tools share the files with the service's user. SQLite gives the
    // -wal and -shm files it makes as root the database's owner; the
    // database itself, and files an older program left, are handed over here.
    for (const char* suffix : {"", "-wal", "-shm"}) sys::GiveToFolderOwner(path_ + suffix);
  } catch (const std::runtime_error& e) {
    Raise("Cannot open " + identity_.name + " " + path_ + ": " + e.what());
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  db_.reset(db);  // a failed open still hands out a handle to close
  if (rc != SQLITE_OK) Fail(rc);
  sqlite3_busy_timeout(handle(), kBusyTimeoutMs);
  sqlite3_extended_result_codes(handle(), 1);
  SwitchToWal();
}

// Switching a new file to WAL needs the file to itself, and SQLite reports a
// concurrent opener as busy without waiting: wait here instead.
void Connection::SwitchToWal() {
  const auto deadline = steady_clock::now() + milliseconds(kBusyTimeoutMs);
  while (true) {
    const int rc = sqlite3_exec(handle(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    if ((rc & 0xFF) != SQLITE_BUSY || steady_clock::now() > deadline) Fail(rc);
    std::this_thread::sleep_for(milliseconds(5));
  }
}

void Connection::Exec(const char* sql) {
  const int rc = sqlite3_exec(handle(), sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc);
}

std::int64_t Connection::UserVersion() {
  Statement version(*this, "PRAGMA user_version");
  version.Step();
  return version.Int(0);
}

void Connection::ApplySchema(int version, const char* schema) {
  const std::int64_t found = UserVersion();
  if (found > version) {
    Raise(Subject() + " was written by a newer version (format " + std::to_string(found) + ")");
  }
  Exec(schema);
  Exec(("PRAGMA user_version=" + std::to_string(version)).c_str());
}

std::int64_t Connection::LastInsertId() const { return sqlite3_last_insert_rowid(handle()); }

int Connection::Changes() const { return sqlite3_changes(handle()); }

void Connection::Fail(int rc) const {
  const char* message = db_ ? sqlite3_errmsg(handle()) : sqlite3_errstr(rc);
  if (IsDamage(rc)) Damaged(message);
  Raise(Subject() + ": " + message);
}

void Connection::Damaged(const std::string& why) const { Raise(Subject() + " is damaged: " + why); }

std::string Connection::Subject() const {
  std::string name = identity_.name;
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name + " " + path_;
}

void Connection::Raise(const std::string& message) const { std::rethrow_exception(identity_.make_error(message)); }

}  // namespace qx::sql
