#include "database/sqlite/sqlite_connection.h"

#include <string_view>
#include <utility>

#include "database/source_parser.h"
#include "database/sqlite/sqlite_file_check.h"
#include "database/sqlite/sqlite_recordset.h"

namespace tmu::sqlite {

// The engine speaks in the provider's error numbers and texts (jet_errors.h).
using namespace db;
namespace {

constexpr int kBusyTimeoutMs = 3000;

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

void SqliteConnection::ParkRows() const {
  for (SqliteRecordset* rs : recordsets_) rs->ParkRow();
}

void SqliteConnection::Open(const std::string& connectionString, const std::string& userId,
                            const std::string& password, int options) {
  (void)userId, (void)password, (void)options;  // Jet takes the database password from the string
  if (db_) throw kObjectOpen.Error();
  ConnectionSettings cs = ParseConnectionString(connectionString);
  std::string path = platform_.NativePath(cs.dataSource);
  cs.dataSource = path;  // error texts name the file as this system writes its paths
  if (path.rfind("file:", 0) == 0) path = "./" + path;  // never read as a URI
  CheckDatabaseFile(path, cs.dataSource);

  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  struct Closer {
    sqlite3*& db;
    ~Closer() {
      if (db) sqlite3_close_v2(db);
    }
  } closer{raw};
  if (rc != SQLITE_OK) throw SqliteFailure(raw, rc, cs.dataSource, "");
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);

  // Reading the whole schema proves the file is a sound database before anything is written.
  StepThrough(raw, "SELECT type, name, sql FROM sqlite_master", cs.dataSource);
  CheckPassword(raw, cs.password, cs.dataSource);
  CheckEveryPage(raw, cs.dataSource);

  // The file's own journal mode, which it keeps unless the run writes it (PrepareToWrite). The
  // schema has been read, so SQLite has seen the file's header.
  const std::string ownMode = JournalMode(raw, "PRAGMA journal_mode", cs.dataSource);
  // synchronous=NORMAL: in WAL a killed process never leaves a damaged file, and a commit
  // costs no flush to disk each time.
  ExecOrFail(raw, "PRAGMA synchronous=NORMAL", cs.dataSource);
  const int made = sqlite3_create_function_v2(
      raw, kIsNumericFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
      IsNumericFunction, nullptr, nullptr, nullptr);
  if (made != SQLITE_OK) throw SqliteFailure(raw, made, cs.dataSource, "");

  // A file in the rollback journal that the run only reads would otherwise lock, look for a
  // hot journal and reread its header for every statement (every lookup of the history pass):
  // until the first write the connection keeps its shared lock instead. Other programs can
  // still read the file meanwhile.
  ownWal_ = ownMode == "wal";
  if (!ownWal_) ExecOrFail(raw, "PRAGMA locking_mode=EXCLUSIVE", cs.dataSource);

  db_ = std::exchange(raw, nullptr);
  file_ = cs.dataSource;
  path_ = path;
  madeWal_ = false;
  haltHook_ = platform_.AddHaltHook([this] { CommitGroupQuietly(); });
}

void SqliteConnection::PrepareToWrite() {
  if (ownWal_ || madeWal_) return;
  CheckSideFiles(path_, file_);
  // The shared lock kept for reading goes with the switch; WAL then locks as it always does.
  Exec("PRAGMA locking_mode=NORMAL");
  madeWal_ = JournalMode(db_, "PRAGMA journal_mode=WAL", file_) == "wal";
}

void SqliteConnection::GiveBackJournalMode() noexcept {
  if (!madeWal_) return;
  try {
    CheckSideFiles(path_, file_);
    // Folds the WAL back and deletes it. Fails while another program has the file open; the
    // file then stays in WAL, which every later open reads as well.
    JournalMode(db_, "PRAGMA journal_mode=DELETE", file_);
  } catch (...) {
  }
  madeWal_ = false;
}

void SqliteConnection::CloseQuietly() noexcept {
  while (!recordsets_.empty()) recordsets_.back()->ConnectionClosing();  // each detaches itself
  if (db_) CommitGroupQuietly();
  if (haltHook_) platform_.RemoveHaltHook(std::exchange(haltHook_, 0));
  explicit_ = group_ = lost_ = false;
  lostCause_ = VbError();
  pool_.clear();
  pooled_ = 0;
  if (db_) {
    // A transaction left open is discarded, as Jet discards it.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    GiveBackJournalMode();
    sqlite3_close_v2(db_);
  }
  db_ = nullptr;
  file_.clear();
  path_.clear();
}

void SqliteConnection::BeginTrans() {
  if (!db_) throw kObjectClosed.Error();
  if (explicit_) throw VbError(kErrGeneral, "トランザクションは既に開始されています。");
  CommitGroup();  // the stores before the transaction stay stored, whatever becomes of it
  PrepareToWrite();
  // IMMEDIATE takes the write lock at once, waiting for another writer as long as the busy
  // timeout allows; a deferred transaction could not wait when it upgrades at its first store.
  Exec("BEGIN IMMEDIATE");
  explicit_ = true;
  lost_ = false;
  lostCause_ = VbError();
}

void SqliteConnection::CommitTrans() {
  if (!db_) throw kObjectClosed.Error();
  if (!explicit_) throw kNoTransaction.Error();
  if (TransactionLost()) throw lostCause_;  // begun still: RollbackTrans ends it
  Exec("COMMIT");
  explicit_ = false;
}

void SqliteConnection::RollbackTrans() {
  if (!db_) throw kObjectClosed.Error();
  if (!explicit_) throw kNoTransaction.Error();
  const bool lost = TransactionLost();
  explicit_ = lost_ = false;
  lostCause_ = VbError();
  if (!lost) Exec("ROLLBACK");  // a lost transaction has nothing left to roll back
}

std::string SqliteConnection::ResolveTable(const std::string& name) {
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
  throw VbError(kErrNoSuchTable, "入力テーブルまたはクエリ " + Quoted(name) +
                                     " が見つかりませんでした。存在していること、および名前が"
                                     "正しく入力されていることを確認してください。");
}

}  // namespace tmu::sqlite
