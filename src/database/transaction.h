// A transaction that begins when made and rolls back when dropped unless committed, so that no
// way out (an error included) can leave it open or half-applied.
//
// This destructor is what rolls back an open transaction when the program ends: the error box
// and every other end throw ProgramEnded, which unwinds to Main, so each Transaction on the way
// is dropped before Main closes the connections. Closing a connection with a transaction still
// open also discards it (the engines do as Jet does), but only as a second line. The platform's
// halt hooks do no rollback: they commit the engine's grouped implicit stores before a box.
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
