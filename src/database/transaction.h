// A transaction that begins when made and rolls back when dropped unless committed, so that no
// way out (an error included) can leave it open or half-applied.
#pragma once

#include "database/engine.h"

namespace tmu {

class Transaction {
 public:
  explicit Transaction(Connection& c) : connection_(c) { connection_.BeginTrans(); }
  ~Transaction() {
    if (open_) {
      try {
        connection_.RollbackTrans();
      } catch (...) {
        // The engine drops an unfinished transaction with the connection anyway.
      }
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Commit() {
    connection_.CommitTrans();
    open_ = false;
  }

 private:
  Connection& connection_;
  bool open_ = true;
};

}  // namespace tmu
