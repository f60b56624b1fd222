#include "platform/sqlite/transaction.h"

#include <sqlite3.h>

#include "platform/sqlite/connection.h"

namespace qx::sql {

Transaction::Transaction(Connection& db, Mode mode) : db_(db) {
  db_.Exec(mode == Mode::Write ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  // Nothing to report from here: the error that left the scope early is
  // already on its way, and a failed rollback leaves nothing committed.
  if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  db_.Exec("COMMIT");
  open_ = false;
}

}  // namespace qx::sql
