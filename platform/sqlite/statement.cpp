/*
 * Wraps one sqlite3_stmt. Each failing SQLite call goes to the connection's Fail, which throws
 * that store's error, so the Connection must outlive every Statement made from it.
 */
#include "platform/sqlite/statement.h"

#include <sqlite3.h>

#include "platform/sqlite/connection.h"

namespace qx::sql {

Statement::Statement(const Connection& db, const char* sql) : db_(db) {
  const int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr);
  if (rc != SQLITE_OK) db.Fail(rc);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::Bind(int index, std::int64_t value) { return Check(sqlite3_bind_int64(stmt_, index, value)); }

Statement& Statement::BindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT has SQLite copy the bytes at once, so the view, or the blob data below, need
  // not outlive the call.
  return Check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Statement& Statement::BindBlob(int index, const void* data, std::size_t size) {
  // SQLite binds a null pointer as NULL whatever the size.
  static const char kEmpty = 0;
  // Any non-null pointer with size 0 binds an empty blob, and kEmpty serves as that pointer.
  return Check(sqlite3_bind_blob64(stmt_, index, size ? data : &kEmpty, size, SQLITE_TRANSIENT));
}

bool Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Fail never returns, so no value follows.
  db_.Fail(rc);
}

void Statement::Reset() { sqlite3_reset(stmt_); }

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The byte count keeps text with embedded NULs whole; a NULL column gives an empty string.
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

std::vector<std::uint8_t> Statement::Blob(int column) const {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  // SQLite returns a null pointer both for NULL and for an empty blob, and both give an empty
  // vector.
  return bytes ? std::vector<std::uint8_t>(bytes, bytes + sqlite3_column_bytes(stmt_, column))
               : std::vector<std::uint8_t>();
}

Statement& Statement::Check(int rc) {
  if (rc != SQLITE_OK) db_.Fail(rc);
  return *this;
}

}  // namespace qx::sql
