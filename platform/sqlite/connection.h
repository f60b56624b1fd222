// A connection to one SQLite database file that every program and thread
// shares: the file is created accessible to its owner only, runs in WAL mode
// and waits for other writers up to a busy timeout. Each thread keeps a
// connection of its own, so transactions of different threads never share
// one. Failures throw the error type of the store that owns the file, with
// messages that name the store and the file.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace qx::sql {

// How a store appears in its messages and which error it throws.
struct Identity {
  std::string name;  // as inside a sentence: "registry store", "event log"
  std::exception_ptr (*make_error)(const std::string& message);
};

template <typename Error>
std::exception_ptr MakeError(const std::string& message) {
  return std::make_exception_ptr(Error(message));
}

class Connection {
 public:
  // Creates the file and its folder when missing; a file that is there is
  // used as it is, never recreated or emptied.
  Connection(std::string path, Identity identity);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_.get(); }

  void Exec(const char* sql);
  // Within a write transaction: refuses a file of a newer format, then
  // creates what the schema lacks and records its version.
  void ApplySchema(int version, const char* schema);
  std::int64_t LastInsertId() const;
  // Rows changed by the last statement.
  int Changes() const;

  // Throws the store's error for a SQLite result code; a file that is not a
  // database or is corrupt reads as damaged.
  [[noreturn]] void Fail(int rc) const;
  [[noreturn]] void Damaged(const std::string& why) const;

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };

  void Open();
  void SwitchToWal();
  std::int64_t UserVersion();
  // "<Name> <path>", as a message starts.
  std::string Subject() const;
  [[noreturn]] void Raise(const std::string& message) const;

  std::string path_;
  Identity identity_;
  std::unique_ptr<sqlite3, Close> db_;
};

// Connections outlive the threads that used them: a thread's connections go
// to a process-wide pool when it ends, and a thread that needs one takes one
// from there before opening a new one. Short-lived threads (one per changed
// file) then neither open a database each nor checkpoint it on close.
template <typename T>
class ConnectionPool {
 public:
  static std::unique_ptr<T> Take(const std::string& path) {
    const std::lock_guard lock(State().mutex);
    auto& idle = State().idle[path];
    if (idle.empty()) return nullptr;
    std::unique_ptr<T> connection = std::move(idle.back());
    idle.pop_back();
    return connection;
  }
  static void Give(const std::string& path, std::unique_ptr<T> connection) {
    const std::lock_guard lock(State().mutex);
    State().idle[path].push_back(std::move(connection));
  }

 private:
  struct Pool {
    std::mutex mutex;
    std::map<std::string, std::vector<std::unique_ptr<T>>> idle;
  };
  // Never destroyed: threads may still hand connections back while the
  // process ends.
  static Pool& State() {
    static Pool* pool = new Pool;
    return *pool;
  }
};

// This thread's connection of type T (Connection or a store's subclass that
// is made from a path) to the file at path: its own while it runs.
template <typename T>
T& ThreadConnection(const std::string& path) {
  struct Held {
    std::map<std::string, std::unique_ptr<T>> connections;
    ~Held() {
      for (auto& [file, connection] : connections) {
        if (connection) ConnectionPool<T>::Give(file, std::move(connection));
      }
    }
  };
  thread_local Held held;
  auto& connection = held.connections[path];
  if (!connection) connection = ConnectionPool<T>::Take(path);
  if (!connection) connection = std::make_unique<T>(path);
  return *connection;
}

}  // namespace qx::sql
