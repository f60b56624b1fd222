// A database file that cannot be opened, read or written. Each store throws
// a subclass of its own, so its callers catch only that store's failures.
#pragma once

#include <stdexcept>

namespace qx::sql {

class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qx::sql
