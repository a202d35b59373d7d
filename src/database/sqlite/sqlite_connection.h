// The stand-in engine's connection: one SQLite file opened as Jet opens a database, its stores
// grouped into implicit transactions, and the pool of statements its recordsets share.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/engine.h"
#include "database/sqlite/sqlite_file_check.h"
#include "database/sqlite/sqlite_statement.h"
#include "platform/platform.h"

namespace tmu::sqlite {

inline constexpr const char* kIsNumericFunction = "tmu_is_numeric";

class SqliteRecordset;
class SqliteConnection;

// What the connections of one engine share: a pass of the updater (a copy, a history
// reflection, a version read) keeps a recordset open from its start to its end, and the read
// transactions that connections hold for it end when the last recordset of the engine closes.
struct OpenRecordsets {
  long count = 0;
  std::vector<SqliteConnection*> connections;
  // Files that error texts name otherwise: a per-user copy by the path the user knows.
  std::unordered_map<std::string, std::string> shownPaths;
};

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(Platform& platform, std::shared_ptr<OpenRecordsets> open);
  ~SqliteConnection() override;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  void Open(const std::string& connectionString, const std::string& userId,
            const std::string& password, int options) override;
  void Close() override;
  bool IsOpen() const override { return db_ != nullptr; }
  void SetMode(int mode) override;
  void BeginTrans() override;
  void CommitTrans() override;
  void RollbackTrans() override;

  sqlite3* db() const { return db_; }
  const std::string& file() const { return file_; }
  void Attach(SqliteRecordset* rs);
  void Detach(SqliteRecordset* rs);

  // Throws the error of a failed SQLite call. SQLite rolls a transaction back by itself after
  // a full disk, an I/O error or an interrupted statement; the failure that did so is what
  // every later store of a lost caller's transaction reports.
  [[noreturn]] void Fail(int rc, const std::string& table);
  Stmt Prepare(const std::string& sql, const std::string& table, bool persistent);
  // The updater opens a lookup recordset for every code its bounded memo of answers does not
  // hold, many thousands in a large run: a recordset's statements go back to the connection when
  // it closes and serve the next recordset over the same text, so that a lookup prepares nothing.
  PooledStmt Acquire(const std::string& sql, const std::string& table);
  void Recycle(PooledStmt& p) noexcept;
  // The stored name of a table, matched ASCII case-insensitively as Jet does. Every recordset
  // opens through it, so it is also where the connection starts holding its read transaction
  // (ReadTransaction below).
  std::string ResolveTable(const std::string& name);

  // Around every store of a recordset: BeforeStore takes the write lock when the store is the
  // first of a transaction, AfterStore counts it into its group.
  void BeforeStore();
  void AfterStore(bool stored);
  // Commits the open group of implicit stores, if any.
  void CommitGroup();
  void CommitGroupQuietly() noexcept;

 private:
  // Where the connection stands between SQLite's transactions and the caller's.
  //
  // A connection opened with adModeShareDenyWrite (the shipped master, which the updater reads
  // from its opening to its deletion) holds one read transaction from its open to its close, so
  // that every read of it sees one state, whatever another program writes meanwhile: in the
  // rollback journal no other program can write it; in WAL another may, unseen. It is the one
  // lock held across a box, on a file no other program should be writing.
  //
  // Stores made outside the caller's transaction are grouped into implicit transactions, the way
  // Jet commits them asynchronously, since a commit per row is most of a row's cost. The
  // connection's own reads see every store at once. A group is committed when it reaches its
  // budget, when a recordset of the connection closes, before the caller's transaction begins,
  // when the connection closes (the program's end closes every connection), and before the
  // program shows a box (a halt hook of the platform). A process killed at any moment leaves the
  // committed groups: a prefix of the stores, each group whole.
  //
  // The caller's transaction (BeginTrans) takes no lock until its first store, as Jet's takes
  // none: the write lock is taken there, waiting for another writer as long as the busy timeout
  // allows, so that a busy or read-only file fails at that store. When SQLite has rolled it back
  // by itself it is lost: every store and CommitTrans fail until RollbackTrans, so that the
  // stores after the failure never land in implicit groups of their own.
  //
  // The states and what moves between them ("open recordsets" counts those of every connection
  // of the engine, OpenRecordsets::count):
  //
  //   from            event                                          to
  //   (closed)        Open                                           kIdle
  //   (closed)        Open with adModeShareDenyWrite                 kHeld (BEGIN, one read)
  //   kIdle           a recordset opens (ResolveTable)               kReading (BEGIN)
  //   kReading        the engine's last open recordset closes,       kIdle (COMMIT)
  //                   a box (halt hook), BeginTrans, Close
  //   kIdle/kReading  a store outside the caller's transaction       kGroup (BEGIN IMMEDIATE)
  //   kGroup          the group's bounds (GroupBounds), a            kIdle (COMMIT), then
  //                   recordset of the connection closes, a box,     kReading while recordsets
  //                   BeginTrans, Close                              are open
  //   kIdle/kReading/ BeginTrans                                     kCallerBegun (the group
  //   kGroup                                                         committed, reading ended)
  //   kCallerBegun    the first store                                kCaller (BEGIN IMMEDIATE)
  //   kCallerBegun    CommitTrans or RollbackTrans                   kIdle (nothing to end)
  //   kCaller         CommitTrans or RollbackTrans                   kIdle (COMMIT, ROLLBACK)
  //   kCaller         SQLite rolls back by itself (a full disk,      kCallerLost
  //                   an I/O error, an interrupted statement)
  //   kCallerLost     a store, CommitTrans                           kCallerLost (they fail with
  //                                                                  what lost it)
  //   kCallerLost     RollbackTrans                                  kIdle
  //   kReading/kGroup SQLite rolls back by itself                    kIdle
  //   kHeld           a store                                        kHeld (it fails: read-only)
  //   kHeld           Close                                          (closed) (COMMIT)
  enum class State {
    kIdle,         // no SQLite transaction
    kReading,      // a read transaction held while work runs
    kGroup,        // an implicit group of stores
    kCallerBegun,  // the caller's transaction, nothing stored in it yet
    kCaller,       // the caller's transaction, holding the write lock
    kCallerLost,   // the caller's transaction, rolled back by SQLite
    kHeld,         // one read transaction from the open to the close (adModeShareDenyWrite)
  };
  bool InCallersTransaction() const {
    return state_ == State::kCallerBegun || state_ == State::kCaller ||
           state_ == State::kCallerLost;
  }
  // Follows a rollback that SQLite made by itself.
  void NoteAutocommit();
  // Opens a write transaction (BEGIN IMMEDIATE) for the first store of a transaction.
  void BeginWriting();
  // A file in the rollback journal locks, looks for a hot journal and rereads its header for
  // every statement outside a transaction, and one in WAL takes a snapshot: each lookup of the
  // history pass paid that. Instead, while a recordset of the engine is open (a pass runs), the
  // connection holds one read transaction from a recordset's open or the commit of a group
  // until its next store, the end of the pass, the next box or the end of the program, or its
  // close: locks are held only while work runs, never across a box or between passes, so that
  // another program can write the file while the user is asked.
  void ReadTransaction();
  void EndReading();
  void EndReadingQuietly() noexcept;
  // Every file the run wrote is on disk before the shipped master goes: the WAL of a file in
  // WAL mode is synced at the close (a commit there syncs nothing, and the checkpoint that the
  // last connection makes is missed when another program has the file open).
  void SyncWrites();
  void CloseQuietly() noexcept;
  // A connection opened for writing proves at its open that the file takes a write: a read-only
  // file, a header that forbids writing or a side file this process cannot write fails there,
  // before the caller changes anything, not at its first store.
  void ProveWritable(sqlite3* db, const std::string& path, const std::string& file);
  // A recordset's current row is read from its statement, left stepped on the row until the
  // recordset moves or stores; a transaction's begin or end first takes every such row into
  // the recordset, so that it never sees a statement across it.
  void ParkRows();
  void Exec(const char* sql);
  // A statement's work is bounded: one that runs past its budget of virtual-machine steps (a
  // trigger of an installation's database that never ends) is interrupted and fails.
  static int OnProgress(void* self);
  static int OnTrace(unsigned type, void* self, void* p, void* x);

  static constexpr size_t kPoolLimit = 64;
  // A group's age bounds how long it holds the write lock; its size bounds the flushes. In WAL
  // a commit syncs nothing (a checkpoint does), and larger groups there were no faster. In the
  // rollback journal each commit syncs the journal twice, the file and its folder
  // (synchronous=EXTRA), and once a group outgrows the page cache it holds the exclusive lock
  // anyway: there groups are ten times as large and last up to a second (a pass of 400,000 trips
  // commits 4 times instead of 40).
 public:
  struct GroupBounds {
    long stores;
    std::chrono::milliseconds age;
  };
  static constexpr GroupBounds kWalGroup{10000, std::chrono::milliseconds{200}};
  static constexpr GroupBounds kRollbackGroup{100000, std::chrono::milliseconds{1000}};

 private:
  Platform& platform_;
  std::shared_ptr<OpenRecordsets> open_;
  int haltHook_ = 0;
  State state_ = State::kIdle;
  int mode_ = adModeUnknown;
  VbError lostCause_;
  bool written_ = false;           // a store was made since the open
  GroupBounds group_ = kWalGroup;  // by the file's journal mode, read at the open
  long groupStores_ = 0;
  std::chrono::steady_clock::time_point groupSince_;
  std::int64_t stepBudget_ = 0;  // progress callbacks a statement may take
  std::int64_t stepsLeft_ = 0;
  sqlite3* db_ = nullptr;
  std::string file_;  // the Data Source in the system's own form, for error texts
  std::string path_;  // the file opened
  WalFilesBefore walBefore_;
  std::vector<SqliteRecordset*> recordsets_;
  std::unordered_map<std::string, std::vector<Stmt>> pool_;
  size_t pooled_ = 0;
};

}  // namespace tmu::sqlite
