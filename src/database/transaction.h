// A transaction that begins when made and rolls back when dropped unless committed, so that no
// way out (an error included) can leave it open or half-applied.
//
// A box while the transaction is open can only be the error box of a step inside it: the
// transaction is rolled back before that box (a hook of the work done before waiting on the
// user), so that its write lock is not held while the box waits and the main application can
// write the file meanwhile. Otherwise this destructor rolls back what is still open as the
// program ends: every end throws ProgramEnded, which unwinds to Main, so each Transaction on the
// way is dropped before Main closes the connections. Closing a connection with a transaction
// still open also discards it (the engines do as Jet does), but only as a third line.
#pragma once

#include "database/engine.h"
#include "platform/platform.h"

namespace tmu {

class Transaction {
 public:
  Transaction(Platform& platform, Connection& c) : platform_(platform), connection_(c) {
    connection_.BeginTrans();
    hook_ = platform_.AddHaltHook([this] { RollBack(); });
  }
  ~Transaction() {
    platform_.RemoveHaltHook(hook_);
    RollBack();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Commit() {
    connection_.CommitTrans();
    open_ = false;
  }

 private:
  // Once tried, a rollback is not tried again: one that failed leaves the transaction to the
  // connection's close, which discards it.
  void RollBack() noexcept {
    if (!open_) return;
    open_ = false;
    try {
      connection_.RollbackTrans();
    } catch (...) {
      // The engine drops an unfinished transaction with the connection anyway.
    }
  }

  Platform& platform_;
  Connection& connection_;
  int hook_ = 0;
  bool open_ = true;
};

}  // namespace tmu
