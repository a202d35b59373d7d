// The stand-in engine's connection: one SQLite file opened as Jet opens a database, its stores
// grouped into implicit transactions, and the pool of statements its recordsets share.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/engine.h"
#include "database/sqlite/sqlite_statement.h"
#include "platform/platform.h"

namespace tmu::sqlite {

inline constexpr const char* kIsNumericFunction = "tmu_is_numeric";

class SqliteRecordset;

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(Platform& platform) : platform_(platform) {}
  ~SqliteConnection() override { CloseQuietly(); }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  void Open(const std::string& connectionString, const std::string& userId,
            const std::string& password, int options) override;
  void Close() override {
    if (!db_) throw db::kObjectClosed.Error();
    CommitGroup();
    CloseQuietly();
  }
  bool IsOpen() const override { return db_ != nullptr; }
  void BeginTrans() override;
  void CommitTrans() override;
  void RollbackTrans() override;

  sqlite3* db() const { return db_; }
  const std::string& file() const { return file_; }
  void Attach(SqliteRecordset* rs) { recordsets_.push_back(rs); }
  void Detach(SqliteRecordset* rs) {
    recordsets_.erase(std::remove(recordsets_.begin(), recordsets_.end(), rs), recordsets_.end());
  }
  [[noreturn]] void Fail(int rc, const std::string& table) const {
    VbError error = SqliteFailure(db_, rc, file_, table);
    // SQLite rolls a transaction back by itself after a full disk or an I/O error; the failure
    // that did so is what every later store of the lost transaction reports.
    if (explicit_ && !lost_ && sqlite3_get_autocommit(db_)) {
      lost_ = true;
      lostCause_ = error;
    }
    throw error;
  }
  Stmt Prepare(const std::string& sql, const std::string& table, bool persistent) const {
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                      persistent ? SQLITE_PREPARE_PERSISTENT : 0, &s, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(s);
      Fail(rc, table);
    }
    return Stmt(s);
  }
  // The updater opens a lookup recordset for every code its bounded memo of answers does not
  // hold, many thousands in a large run: a recordset's statements go back to the connection when
  // it closes and serve the next recordset over the same text, so that a lookup prepares nothing.
  PooledStmt Acquire(const std::string& sql, const std::string& table) {
    auto it = pool_.find(sql);
    if (it != pool_.end() && !it->second.empty()) {
      PooledStmt p{sql, std::move(it->second.back())};
      it->second.pop_back();
      --pooled_;
      return p;
    }
    return PooledStmt{sql, Prepare(sql, table, true)};
  }
  void Recycle(PooledStmt& p) noexcept {
    if (!p.stmt) return;
    sqlite3_reset(p.stmt.get());
    sqlite3_clear_bindings(p.stmt.get());
    try {
      if (db_ && pooled_ < kPoolLimit) {
        pool_[p.sql].push_back(std::move(p.stmt));
        ++pooled_;
      }
    } catch (...) {  // out of memory: the statement is simply finalized
    }
    p.stmt = Stmt();
  }
  // The stored name of a table, matched ASCII case-insensitively as Jet does.
  std::string ResolveTable(const std::string& name);

  // Stores made outside an explicit transaction are grouped into implicit transactions, the
  // way Jet commits them asynchronously, since a commit per row is most of a row's cost. The
  // connection's own reads see every store at once. A group is committed when it reaches its
  // budget, when a recordset of the connection closes, before an explicit transaction begins,
  // when the connection closes (the program's end closes every connection), and before the
  // program shows a box (a halt hook of the platform). A process killed at any moment leaves the
  // committed groups: a prefix of the stores, each group whole.
  void BeforeStore() {
    if (explicit_) {
      // A lost transaction takes no store: it would land outside any transaction.
      if (TransactionLost()) throw lostCause_;
      return;
    }
    if (InGroup()) return;
    PrepareToWrite();
    Exec("BEGIN IMMEDIATE");  // waits for another writer as a single store would
    group_ = true;
    groupStores_ = 0;
    groupSince_ = std::chrono::steady_clock::now();
  }
  void AfterStore(bool stored) {
    // Explicit, or SQLite dropped the group with a failed store; a failure is reported as it
    // is, not hidden behind a commit.
    if (!stored || !InGroup()) return;
    if (++groupStores_ >= kGroupStores ||
        std::chrono::steady_clock::now() - groupSince_ >= kGroupAge)
      CommitGroup();
  }
  void CommitGroup() {
    if (!InGroup()) return;
    ParkRows();
    group_ = false;
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      group_ = !sqlite3_get_autocommit(db_);  // still open when the commit can be tried again
      Fail(rc, "");
    }
  }
  void CommitGroupQuietly() noexcept {
    try {
      CommitGroup();
    } catch (...) {
      // Nowhere to report it: a later commit, or the connection's close, tries again.
    }
  }

 private:
  // The caller's transaction stays begun until the caller ends it. When SQLite has rolled it
  // back by itself, it is lost: every store and CommitTrans fail until RollbackTrans, so that
  // the stores after the failure never land in implicit groups of their own.
  bool TransactionLost() const {
    if (explicit_ && !lost_ && sqlite3_get_autocommit(db_)) {
      lost_ = true;
      lostCause_ =
          VbError(db::kErrGeneral, "ディスクまたはファイルのエラーのため、データベース " +
                                       Quoted(file_) + " のトランザクションは取り消されました。");
    }
    return lost_;
  }
  // A file the run only reads keeps every byte: it goes to WAL (a cheap commit per group of
  // stores) just before the first write and back to its own rollback journal when closed.
  void PrepareToWrite();
  void GiveBackJournalMode() noexcept;
  bool InGroup() {
    if (group_ && sqlite3_get_autocommit(db_)) group_ = false;
    return group_;
  }
  void CloseQuietly() noexcept;
  // A recordset's current row is read from its statement, left stepped on the row until the
  // recordset moves or stores; a transaction's begin or end first takes every such row into
  // the recordset, so that it never sees a statement across it.
  void ParkRows() const;
  void Exec(const char* sql) const {
    ParkRows();
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(rc, "");
  }

  static constexpr size_t kPoolLimit = 64;
  static constexpr long kGroupStores = 1000;
  static constexpr std::chrono::milliseconds kGroupAge{200};

  Platform& platform_;
  int haltHook_ = 0;
  bool explicit_ = false;
  mutable bool lost_ = false;
  mutable VbError lostCause_;
  bool group_ = false;
  long groupStores_ = 0;
  std::chrono::steady_clock::time_point groupSince_;
  sqlite3* db_ = nullptr;
  std::string file_;      // the Data Source in the system's own form, for error texts
  std::string path_;      // the file opened
  bool ownWal_ = false;   // the file was in WAL mode when opened
  bool madeWal_ = false;  // the run switched it to WAL for writing
  std::vector<SqliteRecordset*> recordsets_;
  std::unordered_map<std::string, std::vector<Stmt>> pool_;
  size_t pooled_ = 0;
};

}  // namespace tmu::sqlite
