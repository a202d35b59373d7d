#include "database/sqlite/sqlite_connection.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "database/source_parser.h"
#include "database/sqlite/sqlite_file_check.h"
#include "database/sqlite/sqlite_recordset.h"

namespace tmu::sqlite {

// The engine speaks in the provider's error numbers and texts (jet_errors.h).
using namespace db;
namespace {

constexpr int kBusyTimeoutMs = 3000;

// A statement's budget of virtual-machine steps, counted in callbacks of kStepsPerCallback:
// a fixed part and a part per page of the file, so that no statement of the updater comes near
// it (a scan of a table costs well under a thousand steps per page) while a trigger that never
// ends is stopped within seconds on a small file.
constexpr int kStepsPerCallback = 1000;
constexpr std::int64_t kBaseSteps = 20'000'000;
constexpr std::int64_t kStepsPerPage = 100'000;

void IsNumericFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 1) return sqlite3_result_error(ctx, "IsNumeric takes one argument", -1);
  int result = 0;
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      result = 1;
      break;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
      result = IsNumericText(std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(argv[0]))))
                   ? 1
                   : 0;
      break;
    }
    default:
      break;
  }
  sqlite3_result_int(ctx, result);
}

}  // namespace

SqliteConnection::SqliteConnection(Platform& platform, std::shared_ptr<OpenRecordsets> open)
    : platform_(platform), open_(std::move(open)) {
  open_->connections.push_back(this);
}

SqliteConnection::~SqliteConnection() {
  CloseQuietly();
  auto& all = open_->connections;
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void SqliteConnection::Attach(SqliteRecordset* rs) {
  recordsets_.push_back(rs);
  ++open_->count;
}

void SqliteConnection::Detach(SqliteRecordset* rs) {
  const auto before = recordsets_.size();
  recordsets_.erase(std::remove(recordsets_.begin(), recordsets_.end(), rs), recordsets_.end());
  open_->count -= static_cast<long>(before - recordsets_.size());
  if (open_->count > 0) return;
  // The pass is over: no connection keeps reading.
  for (SqliteConnection* c : open_->connections) c->EndReadingQuietly();
}

void SqliteConnection::ParkRows() {
  for (SqliteRecordset* rs : recordsets_) rs->ParkRow();
}

void SqliteConnection::Exec(const char* sql) {
  ParkRows();
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc, "");
}

void SqliteConnection::NoteAutocommit() {
  if (!db_ || !sqlite3_get_autocommit(db_)) return;
  switch (state_) {
    case State::kReading:
    case State::kGroup:
      state_ = State::kIdle;
      break;
    case State::kCaller:
      state_ = State::kCallerLost;
      lostCause_ = VbError(kErrGeneral, "ディスクまたはファイルのエラーのため、データベース " +
                                            QuoteForMessage(file_) +
                                            " のトランザクションは取り消されました。");
      break;
    default:
      break;
  }
}

void SqliteConnection::Fail(int rc, const std::string& table) {
  VbError error = SqliteFailure(db_, rc, file_, table);
  if (state_ == State::kCaller && sqlite3_get_autocommit(db_)) {
    state_ = State::kCallerLost;
    lostCause_ = error;
  }
  NoteAutocommit();
  throw error;
}

Stmt SqliteConnection::Prepare(const std::string& sql, const std::string& table, bool persistent) {
  sqlite3_stmt* s = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                    persistent ? SQLITE_PREPARE_PERSISTENT : 0, &s, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    Fail(rc, table);
  }
  return Stmt(s);
}

PooledStmt SqliteConnection::Acquire(const std::string& sql, const std::string& table) {
  auto it = pool_.find(sql);
  if (it != pool_.end() && !it->second.empty()) {
    PooledStmt p{sql, std::move(it->second.back())};
    it->second.pop_back();
    --pooled_;
    return p;
  }
  return PooledStmt{sql, Prepare(sql, table, true)};
}

void SqliteConnection::Recycle(PooledStmt& p) noexcept {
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

int SqliteConnection::OnProgress(void* self) {
  auto* c = static_cast<SqliteConnection*>(self);
  return --c->stepsLeft_ < 0 ? 1 : 0;
}

int SqliteConnection::OnTrace(unsigned type, void* self, void* p, void* x) {
  (void)p;
  // A statement begins; the start of a trigger's program (an SQL comment) is part of the
  // statement that fired it and draws on its budget.
  const auto* sql = static_cast<const char*>(x);
  if (type == SQLITE_TRACE_STMT && !(sql && sql[0] == '-' && sql[1] == '-')) {
    auto* c = static_cast<SqliteConnection*>(self);
    c->stepsLeft_ = c->stepBudget_;
  }
  return 0;
}

void SqliteConnection::Open(const std::string& connectionString, const std::string& userId,
                            const std::string& password, int options) {
  (void)userId, (void)password, (void)options;  // Jet takes the database password from the string
  if (db_) throw kObjectOpen.Error();
  ConnectionSettings cs = ParseConnectionString(connectionString);
  std::string path = platform_.NativePath(cs.dataSource);
  // Error texts name the file as this system writes its paths, or as the user knows it.
  const auto shown = open_->shownPaths.find(path);
  cs.dataSource = shown == open_->shownPaths.end() ? path : shown->second;
  if (path.rfind("file:", 0) == 0) path = "./" + path;  // never read as a URI
  CheckDatabaseFile(path, cs.dataSource);

  const WalFilesBefore walBefore = NoteWalFiles(path);
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  struct Closer {
    sqlite3*& db;
    const std::string& path;
    WalFilesBefore before;
    ~Closer() {
      if (!db) return;
      sqlite3_close_v2(db);
      RemoveEmptyWalMadeSince(path, before);
    }
  } closer{raw, path, walBefore};
  if (rc != SQLITE_OK) throw SqliteFailure(raw, rc, cs.dataSource, "");
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);

  // Reading the whole schema proves the file is a sound database before anything is written.
  StepThrough(raw, "SELECT type, name, sql FROM sqlite_master", cs.dataSource);
  CheckPassword(raw, cs.password, cs.dataSource);
  CheckEveryPage(raw, path, cs.dataSource);

  // The file keeps its own journal mode. synchronous=NORMAL: in WAL a killed process never
  // leaves a damaged file and a commit costs no flush to disk (the close syncs what the run
  // wrote). In the rollback journal a commit is the journal's deletion, which only a sync of its
  // folder makes durable: EXTRA, or a power loss after the run could bring the journal back and
  // with it the old master, when the shipped one is already gone.
  const bool wal = JournalMode(raw, "PRAGMA journal_mode", cs.dataSource) == "wal";
  ExecOrFail(raw, wal ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=EXTRA", cs.dataSource);
  if (mode_ & adModeWrite) ProveWritable(raw, path, cs.dataSource);
  // A file opened for writing gets a page cache of 8 MiB instead of SQLite's 2: a group that
  // outgrows the cache spills it, and in the rollback journal each spill syncs the journal (a
  // pass of 400,000 trips: 106 syncs with 2 MiB, 42 with 8). A file only read keeps SQLite's.
  if (mode_ & adModeWrite) ExecOrFail(raw, "PRAGMA cache_size=-8192", cs.dataSource);
  const int made = sqlite3_create_function_v2(
      raw, kIsNumericFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
      IsNumericFunction, nullptr, nullptr, nullptr);
  if (made != SQLITE_OK) throw SqliteFailure(raw, made, cs.dataSource, "");

  std::int64_t pages = 0;
  try {
    pages = std::stoll(FirstText(raw, "PRAGMA page_count", cs.dataSource));
  } catch (const std::logic_error&) {
  }
  stepBudget_ = (kBaseSteps + kStepsPerPage * std::max<std::int64_t>(pages, 0)) / kStepsPerCallback;
  stepsLeft_ = stepBudget_;
  sqlite3_progress_handler(raw, kStepsPerCallback, &SqliteConnection::OnProgress, this);
  sqlite3_trace_v2(raw, SQLITE_TRACE_STMT, &SqliteConnection::OnTrace, this);

  db_ = std::exchange(raw, nullptr);
  file_ = cs.dataSource;
  path_ = path;
  walBefore_ = walBefore;
  group_ = wal ? kWalGroup : kRollbackGroup;
  state_ = State::kIdle;
  written_ = false;
  if (mode_ & adModeShareDenyWrite) {
    try {
      CheckSideFiles(path_, file_);
      // Deferred: the read that follows takes the read lock and the snapshot.
      Exec("BEGIN");
      Exec("SELECT count(*) FROM sqlite_master");
      state_ = State::kHeld;
    } catch (...) {
      CloseQuietly();
      throw;
    }
  }
  haltHook_ = platform_.AddHaltHook([this] {
    CommitGroupQuietly();
    EndReadingQuietly();
  });
}

void SqliteConnection::SetMode(int mode) {
  if (db_) throw kObjectOpen.Error();
  mode_ = mode;
}

void SqliteConnection::ProveWritable(sqlite3* db, const std::string& path,
                                     const std::string& file) {
  CheckSideFiles(path, file);
  // A file SQLite could open for reading only (its permissions, a read-only file system, a
  // header that forbids writing) is known as such once opened; a transaction begins on it all
  // the same and fails only at its first write.
  if (sqlite3_db_readonly(db, "main") == 1) throw CannotOpenForWriting(file);
  // Another program writing the file at this moment proves it writable: its lock is waited
  // for at the first store, as any writer's is. So the probe does not wait.
  sqlite3_busy_timeout(db, 0);
  const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (rc == SQLITE_OK) {
    ExecOrFail(db, "ROLLBACK", file);
    return;
  }
  if ((rc & 0xFF) == SQLITE_BUSY) return;
  if ((rc & 0xFF) == SQLITE_READONLY || (rc & 0xFF) == SQLITE_PERM ||
      (rc & 0xFF) == SQLITE_CANTOPEN)
    throw CannotOpenForWriting(file);
  throw SqliteFailure(db, rc, file, "");
}

void SqliteConnection::Close() {
  if (!db_) throw kObjectClosed.Error();
  CommitGroup();
  EndReading();
  if (state_ == State::kHeld) {
    Exec("COMMIT");
    state_ = State::kIdle;
  }
  SyncWrites();  // a failure keeps the connection open: the program's end closes it
  CloseQuietly();
}

void SqliteConnection::ReadTransaction() {
  NoteAutocommit();
  if (state_ != State::kIdle) return;
  // The read lock is taken after a look for a hot journal, which would open a FIFO planted there
  // and wait on it for ever.
  CheckSideFiles(path_, file_);
  Exec("BEGIN");  // deferred: the statement that follows takes the read lock and keeps it
  state_ = State::kReading;
}

void SqliteConnection::EndReading() {
  NoteAutocommit();
  if (state_ != State::kReading) return;
  Exec("COMMIT");
  state_ = State::kIdle;
}

void SqliteConnection::EndReadingQuietly() noexcept {
  try {
    EndReading();
  } catch (...) {
    // A read transaction cannot fail to end; should it, closing the connection ends it.
  }
}

void SqliteConnection::BeginWriting() {
  EndReading();
  CheckSideFiles(path_, file_);
  // IMMEDIATE takes the write lock at once, waiting for another writer as long as the busy
  // timeout allows; a deferred transaction could not wait when it upgrades at its first store.
  Exec("BEGIN IMMEDIATE");
  written_ = true;
}

void SqliteConnection::BeforeStore() {
  NoteAutocommit();
  switch (state_) {
    case State::kCallerLost:
      // A lost transaction takes no store: it would land outside any transaction.
      throw lostCause_;
    case State::kHeld:
      // Opened for reading only.
      throw VbError(kErrGeneral, "データベース " + QuoteForMessage(file_) +
                                     " は読み取り専用のため、更新できません。");
    case State::kCaller:
    case State::kGroup:
      return;
    case State::kCallerBegun:
      BeginWriting();
      state_ = State::kCaller;
      return;
    case State::kIdle:
    case State::kReading:
      BeginWriting();
      state_ = State::kGroup;
      groupStores_ = 0;
      groupSince_ = std::chrono::steady_clock::now();
      return;
  }
}

void SqliteConnection::AfterStore(bool stored) {
  // Explicit, or SQLite dropped the group with a failed store; a failure is reported as it
  // is, not hidden behind a commit.
  NoteAutocommit();
  if (!stored || state_ != State::kGroup) return;
  if (++groupStores_ >= group_.stores ||
      std::chrono::steady_clock::now() - groupSince_ >= group_.age)
    CommitGroup();
}

void SqliteConnection::CommitGroup() {
  NoteAutocommit();
  if (state_ != State::kGroup) return;
  ParkRows();
  const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  // Still open when the commit can be tried again.
  state_ = sqlite3_get_autocommit(db_) ? State::kIdle : State::kGroup;
  if (rc != SQLITE_OK) Fail(rc, "");
  if (open_->count > 0) ReadTransaction();  // the row loop reads on between its groups
}

void SqliteConnection::CommitGroupQuietly() noexcept {
  try {
    CommitGroup();
  } catch (...) {
    // Nowhere to report it: a later commit, or the connection's close, tries again.
  }
}

void SqliteConnection::SyncWrites() {
  if (!written_) return;
  // Only a WAL holds committed data outside the database file; in the rollback journal every
  // commit has flushed the database file itself.
  if (JournalMode(db_, "PRAGMA journal_mode", file_) != "wal") return;
  sqlite3_file* wal = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) != SQLITE_OK || !wal ||
      !wal->pMethods)
    return;  // no WAL open: nothing was left in one
  const int rc = wal->pMethods->xSync(wal, SQLITE_SYNC_FULL);
  if (rc != SQLITE_OK) throw SqliteFailure(db_, rc, file_, "");
}

void SqliteConnection::CloseQuietly() noexcept {
  while (!recordsets_.empty()) recordsets_.back()->ConnectionClosing();  // each detaches itself
  if (db_) CommitGroupQuietly();
  if (haltHook_) platform_.RemoveHaltHook(std::exchange(haltHook_, 0));
  pool_.clear();
  pooled_ = 0;
  if (db_) {
    // A transaction left open is discarded, as Jet discards it.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    try {
      SyncWrites();
    } catch (...) {  // nowhere to report it
    }
    sqlite3_close_v2(db_);
    RemoveEmptyWalMadeSince(path_, walBefore_);
  }
  db_ = nullptr;
  state_ = State::kIdle;
  lostCause_ = VbError();
  written_ = false;
  file_.clear();
  path_.clear();
}

void SqliteConnection::BeginTrans() {
  if (!db_) throw kObjectClosed.Error();
  if (InCallersTransaction())
    throw VbError(kErrGeneral, "トランザクションは既に開始されています。");
  CommitGroup();  // the stores before the transaction stay stored, whatever becomes of it
  EndReading();
  state_ = State::kCallerBegun;
  lostCause_ = VbError();
}

void SqliteConnection::CommitTrans() {
  if (!db_) throw kObjectClosed.Error();
  NoteAutocommit();
  switch (state_) {
    case State::kCallerBegun:
      state_ = State::kIdle;  // nothing was stored
      return;
    case State::kCallerLost:
      throw lostCause_;  // begun still: RollbackTrans ends it
    case State::kCaller:
      Exec("COMMIT");
      state_ = State::kIdle;
      return;
    default:
      throw kNoTransaction.Error();
  }
}

void SqliteConnection::RollbackTrans() {
  if (!db_) throw kObjectClosed.Error();
  NoteAutocommit();
  if (!InCallersTransaction()) throw kNoTransaction.Error();
  const bool open = state_ == State::kCaller;
  state_ = State::kIdle;
  lostCause_ = VbError();
  if (open) Exec("ROLLBACK");  // a lost transaction has nothing left to roll back
}

std::string SqliteConnection::ResolveTable(const std::string& name) {
  ReadTransaction();
  PooledStmt s = Acquire(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE "
      "AND substr(name, 1, 7) <> 'sqlite_' AND name <> 'tmu_password' COLLATE NOCASE",
      name);
  struct Back {
    SqliteConnection& c;
    PooledStmt& s;
    ~Back() { c.Recycle(s); }
  } back{*this, s};
  sqlite3_bind_text(s.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(s.get());
  if (rc == SQLITE_ROW) return reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
  if (rc != SQLITE_DONE) Fail(rc, name);
  throw VbError(kErrNoSuchTable, "入力テーブルまたはクエリ " + QuoteForMessage(name) +
                                     " が見つかりませんでした。存在していること、および名前が"
                                     "正しく入力されていることを確認してください。");
}

}  // namespace tmu::sqlite
