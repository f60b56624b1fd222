// A transaction on a connection: committed by Commit(), rolled back when
// left early (an error or an early return).
#pragma once

namespace qx::sql {

class Connection;

class Transaction {
 public:
  // A write transaction takes the write lock at once (BEGIN IMMEDIATE), so
  // two writers wait for each other instead of failing at their first write.
  enum class Mode { Read, Write };

  Transaction(Connection& db, Mode mode);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Commit();

 private:
  Connection& db_;
  bool open_ = true;
};

}  // namespace qx::sql
