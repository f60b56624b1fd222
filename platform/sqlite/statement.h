// One prepared statement of a connection, finalised with its scope. Errors
// throw the connection's store error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace qx::sql {

class Connection;

class Statement {
 public:
  Statement(const Connection& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t value);
  Statement& BindText(int index, std::string_view text);
  // Any bytes, NULs included; an empty blob is still a blob, not NULL.
  Statement& BindBlob(int index, const void* data, std::size_t size);

  // True while a row is available.
  bool Step();
  // Makes the statement ready to run again; bound values stay.
  void Reset();

  std::int64_t Int(int column) const;
  std::string Text(int column) const;
  std::vector<std::uint8_t> Blob(int column) const;

 private:
  Statement& Check(int rc);

  const Connection& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace qx::sql
