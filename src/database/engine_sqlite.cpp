#include "database/engine_sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "database/password_verifier.h"
#include "database/source_parser.h"

namespace tmu {
namespace {

using namespace db;

constexpr int kBusyTimeoutMs = 3000;
constexpr const char* kIsNumericFunction = "tmu_is_numeric";

constexpr const char* kTextObjectOpen = "オブジェクトが開いている場合は、操作は許可されません。";
constexpr const char* kTextObjectClosed = "オブジェクトが閉じている場合は、操作は許可されません。";
constexpr const char* kTextNoCurrentRecord =
    "BOF と EOF のいずれかが True になっているか、または現在のレコードが削除されています。"
    "要求された操作には、現在のレコードが必要です。";
constexpr const char* kTextNotSupported =
    "現在の Recordset は更新をサポートしていません。プロバイダ、または選択されたロックの種類の"
    "制限である可能性があります。";

std::string Quoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}

// SQLite identifiers are quoted with double quotes, a doubled one inside standing for one.
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

[[noreturn]] void NotADatabase(const std::string& file) {
  throw VbError(kErrGeneral, "データベース " + Quoted(file) +
                                 " は修復する必要があるか、データベース ファイルではありません。");
}

// The error of a failed SQLite call, in the provider's numbering, naming the file and table.
VbError SqliteFailure(sqlite3* db, int rc, const std::string& file, const std::string& table) {
  const std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return VbError(kErrGeneral, "ファイル " + Quoted(file) +
                                      " は既に使用中です。他のユーザーまたはプログラムが"
                                      "使用中のため、開けないか、ロックできません。");
    case SQLITE_CONSTRAINT:
      return VbError(kErrIntegrity, "テーブル " + Quoted(table) +
                                        " の値が制約に違反しているため、レコードを保存できません"
                                        "でした。(" +
                                        detail + ")");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return VbError(kErrGeneral,
                     "データベース " + Quoted(file) +
                         " は修復する必要があるか、データベース ファイルではありません。");
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return VbError(kErrGeneral,
                     "データベース " + Quoted(file) + " は読み取り専用のため、更新できません。");
    case SQLITE_FULL:
      return VbError(kErrGeneral, "ディスクがいっぱいのため、データベース " + Quoted(file) +
                                      " に書き込めません。");
    case SQLITE_CANTOPEN:
      return VbError(kErrGeneral, "ファイル " + Quoted(file) + " を開けません。");
    default:
      return VbError(kErrGeneral, "データベース " + Quoted(file) +
                                      " の操作中に予期しないエラーが発生しました。(" + detail +
                                      ")");
  }
}

// A prepared statement, finalized with its owner.
class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3_stmt* s) : s_(s) {}
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(Stmt&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  Stmt& operator=(Stmt&& o) noexcept {
    if (this != &o) {
      sqlite3_finalize(s_);
      s_ = std::exchange(o.s_, nullptr);
    }
    return *this;
  }
  sqlite3_stmt* get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// Resets a statement and drops its bindings when a step is over, however it ends.
class StepScope {
 public:
  explicit StepScope(sqlite3_stmt* s) : s_(s) {}
  ~StepScope() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  StepScope(const StepScope&) = delete;
  StepScope& operator=(const StepScope&) = delete;

 private:
  sqlite3_stmt* s_;
};

void Bind(sqlite3_stmt* s, int index, const Value& v) {
  if (v.IsNull()) {
    sqlite3_bind_null(s, index);
  } else if (v.IsInteger()) {
    sqlite3_bind_int64(s, index, v.AsInteger());
  } else if (v.IsDouble()) {
    sqlite3_bind_double(s, index, v.AsDouble());
  } else {
    // The value outlives the step: every binding is cleared when the step is over.
    sqlite3_bind_text(s, index, v.AsText().data(), static_cast<int>(v.AsText().size()),
                      SQLITE_STATIC);
  }
}

// One column of a stepped statement into a value, reusing the storage of the text it held.
void ReadColumn(sqlite3_stmt* s, int i, Value& out) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      out = Value(static_cast<std::int64_t>(sqlite3_column_int64(s, i)));
      break;
    case SQLITE_FLOAT:
      out = Value(sqlite3_column_double(s, i));
      break;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      out.AssignText(std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(s, i))));
      break;
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(s, i));
      const auto n = static_cast<size_t>(sqlite3_column_bytes(s, i));
      out.AssignText(p ? std::string_view(p, n) : std::string_view());
      break;
    }
    default:
      out = Value();
      break;
  }
}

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

// SQLite opens a database's side files without asking what they are: opening a FIFO named
// like a rollback journal waits for a writer forever, and reading one named like a WAL waits
// for data. A side file that is not a regular file (a FIFO, a folder, a link elsewhere) makes
// the database unusable before SQLite goes near it.
void CheckSideFiles(const std::string& utf8Path, const std::string& file) {
  namespace fs = std::filesystem;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string side = utf8Path + suffix;
    std::error_code ec;
    const fs::file_status st =
        fs::symlink_status(fs::path(std::u8string(side.begin(), side.end())), ec);
    if (ec || !fs::exists(st)) continue;
    if (!fs::is_regular_file(st)) NotADatabase(file);
  }
}

// Runs a journal_mode pragma and gives the mode it reports.
std::string JournalMode(sqlite3* db, const char* pragma, const std::string& file) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, pragma, -1, &s, nullptr);
  Stmt mode(s);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) throw SqliteFailure(db, rc, file, "");
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  return text ? LowerAscii(text) : std::string();
}

std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Looks at the file before SQLite does, so that a missing file is never created and a file that
// is not a database, or one cut short, is never touched.
void CheckDatabaseFile(const std::string& utf8Path, const std::string& file) {
  namespace fs = std::filesystem;
  // The path text is UTF-8 on every platform (on Windows a plain string would be read in the
  // ANSI code page, and a Japanese folder name would not be found).
  auto native = [](const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); };
  const fs::path path = native(utf8Path);
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st))
    throw VbError(kErrGeneral, "ファイル " + Quoted(file) + " が見つかりませんでした。");
  if (!fs::is_regular_file(st)) NotADatabase(file);
  CheckSideFiles(utf8Path, file);
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) throw VbError(kErrGeneral, "ファイル " + Quoted(file) + " を開けません。");

  unsigned char h[100] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in) throw VbError(kErrGeneral, "ファイル " + Quoted(file) + " を開けません。");
  in.read(reinterpret_cast<char*>(h), sizeof h);
  if (size < 512 || in.gcount() != static_cast<std::streamsize>(sizeof h) ||
      std::string_view(reinterpret_cast<const char*>(h), 16) !=
          std::string_view("SQLite format 3\0", 16))
    throw VbError(kErrGeneral, "データベース形式 " + Quoted(file) + " を認識できません。");

  std::uint32_t pageSize = (std::uint32_t{h[16]} << 8) | h[17];
  if (pageSize == 1) pageSize = 65536;
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) NotADatabase(file);
  // A process killed amid a checkpoint or a rollback-journal transaction can leave the file's
  // size out of step with its header; SQLite repairs that from the WAL or the journal beside it.
  // Only a file without either must agree with its header.
  for (const char* suffix : {"-wal", "-journal"}) {
    const std::uintmax_t beside = fs::file_size(native(utf8Path + suffix), ec);
    if (!ec && beside > 0) return;
  }
  if (size % pageSize != 0) NotADatabase(file);
  const std::uint32_t pages = BigEndian32(h + 28);
  const bool pagesValid = BigEndian32(h + 24) == BigEndian32(h + 92);
  if (pagesValid && pages != 0 && size < std::uintmax_t{pages} * pageSize) NotADatabase(file);
}

// A statement with the text it was prepared from, so that it can go back to its connection's pool.
struct PooledStmt {
  std::string sql;
  Stmt stmt;
  sqlite3_stmt* get() const { return stmt.get(); }
};

// The rowids of a static cursor's snapshot, in order. Each is kept as its distance from the one
// before in seven-bit groups, a byte for most, so that a snapshot of millions of rows stays
// small; the cursor walks it forwards, which is all it needs.
class RowidList {
 public:
  size_t size() const { return count_; }
  void push_back(sqlite3_int64 id) {
    std::uint64_t d = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(last_);
    while (d >= 0x80) {
      bytes_.push_back(static_cast<unsigned char>(d | 0x80));
      d >>= 7;
    }
    bytes_.push_back(static_cast<unsigned char>(d));
    last_ = id;
    ++count_;
  }
  void shrink_to_fit() { bytes_.shrink_to_fit(); }
  void clear() {
    std::vector<unsigned char>().swap(bytes_);
    count_ = 0;
    last_ = 0;
    Rewind();
  }
  // The rowid at a position below size(): at once for the next one, the same or the last.
  sqlite3_int64 at(size_t pos) const {
    if (pos + 1 == count_) {
      at_ = pos;
      offset_ = bytes_.size();
      id_ = last_;
      return id_;
    }
    if (at_ == kNone || pos < at_) Rewind();
    while (at_ == kNone || at_ < pos) Step();
    return id_;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  void Rewind() const {
    at_ = kNone;
    offset_ = 0;
    id_ = 0;
  }
  void Step() const {
    std::uint64_t d = 0;
    for (int shift = 0;; shift += 7) {
      const unsigned char b = bytes_[offset_++];
      d |= std::uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) break;
    }
    id_ = static_cast<sqlite3_int64>(static_cast<std::uint64_t>(id_) + d);
    at_ = at_ == kNone ? 0 : at_ + 1;
  }

  std::vector<unsigned char> bytes_;
  size_t count_ = 0;
  sqlite3_int64 last_ = 0;
  // Where the walk stands: the position, the offset after its rowid, and the rowid.
  mutable size_t at_ = kNone;
  mutable size_t offset_ = 0;
  mutable sqlite3_int64 id_ = 0;
};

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
    if (!db_) throw VbError(ado::kObjectClosed, kTextObjectClosed);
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
  // The updater opens a recordset for every lookup, hundreds of thousands in a run: a
  // recordset's statements go back to the connection when it closes and serve the next
  // recordset over the same text, so that a lookup prepares nothing.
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
  // when the connection closes, and before the program shows a box or ends (a halt hook of the
  // platform). A process killed at any moment leaves the committed groups: a prefix of the
  // stores, each group whole.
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
          VbError(kErrGeneral, "ディスクまたはファイルのエラーのため、データベース " +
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
  int endHook_ = 0;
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

class SqliteRecordset final : public Recordset {
 public:
  SqliteRecordset() = default;
  ~SqliteRecordset() override {
    if (conn_) conn_->CommitGroupQuietly();
    Release();
  }
  SqliteRecordset(const SqliteRecordset&) = delete;
  SqliteRecordset& operator=(const SqliteRecordset&) = delete;

  void Open(const std::string& source, Connection& connection, int cursorType, int lockType,
            int options) override {
    OpenWithParameters(source, {}, connection, cursorType, lockType, options);
  }
  void OpenWithParameters(const std::string& source, const std::vector<Value>& parameters,
                          Connection& connection, int cursorType, int lockType,
                          int options) override;
  bool IsOpen() const override { return conn_ != nullptr; }
  bool Eof() const override {
    RequireOpen();
    return eof_;
  }
  long RecordCount() const override {
    RequireOpen();
    return snapshot_ ? static_cast<long>(rowids_.size()) : -1;
  }
  void MoveFirst() override;
  void MoveNext() override;
  Value GetValue(const std::string& field) const override;
  void SetValue(const std::string& field, const Value& value) override;
  int FieldPosition(const std::string& field) override {
    RequireOpen();
    return static_cast<int>(FieldIndex(field));
  }
  const Value& GetValueAt(int position) const override;
  void SetValueAt(int position, const Value& value) override;
  void AddNew() override;
  void Update() override;
  void CancelUpdate() override {
    RequireOpen();
    DropPending();
  }
  void Close() override {
    RequireOpen();
    SqliteConnection* conn = conn_;
    Release();
    conn->CommitGroup();
  }

  // The connection closes: finalize everything, the recordset is closed afterwards.
  void ConnectionClosing() noexcept { Release(); }
  // Reads what is left of the current row from its statement and lets the statement go.
  void ParkRow() const {
    if (!rowStmt_) return;
    if (narrowRow_) WidenRow();
    for (size_t i = 0; i < fields_.size(); ++i) Cell(i);
    sqlite3_reset(rowStmt_);
    sqlite3_clear_bindings(rowStmt_);
    rowStmt_ = nullptr;
  }

 private:
  enum class Mode { kNone, kEdit, kAdd };

  void RequireOpen() const {
    if (!conn_) throw VbError(ado::kObjectClosed, kTextObjectClosed);
  }
  void RequireCurrent() const {
    if (eof_) throw VbError(ado::kNoCurrentRecord, kTextNoCurrentRecord);
  }
  void RequireUpdatable() const {
    if (readOnly_) throw VbError(ado::kNotSupported, kTextNotSupported);
  }
  size_t FieldIndex(const std::string& name) const;
  size_t CheckedPosition(int position) const {
    if (position < 0 || static_cast<size_t>(position) >= fields_.size())
      throw VbError(ado::kItemNotFound,
                    "要求された名前または序数に対応する項目がコレクションで"
                    "見つかりません。");
    return static_cast<size_t>(position);
  }
  const Value& Read(size_t i) const;
  void Assign(size_t i, const Value& value);
  // A field of the current row: read from the stepped statement on first use.
  const Value& Cell(size_t i) const {
    if (!have_[i]) {
      used_[i] = 1;
      if (narrowRow_ && narrowColumn_[i] < 0) WidenRow();
      ReadColumn(rowStmt_, narrowRow_ ? narrowColumn_[i] : static_cast<int>(i) + rowOffset_,
                 row_[i]);
      have_[i] = 1;
    }
    return row_[i];
  }
  // The current row was fetched with the fields used so far only: takes those and fetches the
  // whole row.
  void WidenRow() const;
  // Whether the next row is fetched with the fields used so far only, its statement prepared.
  bool UseNarrowFetch() const;
  // Forgets the current row and lets its statement go.
  void DropRow() const noexcept {
    if (rowStmt_) {
      sqlite3_reset(rowStmt_);
      sqlite3_clear_bindings(rowStmt_);
      rowStmt_ = nullptr;
    }
    rowLoaded_ = false;
    narrowRow_ = false;
  }
  // The statement has just stepped onto the current row; its columns from offset on are the
  // fields.
  void RowStepped(sqlite3_stmt* s, int offset) const {
    rowStmt_ = s;
    rowOffset_ = offset;
    std::fill(have_.begin(), have_.end(), 0);
    rowLoaded_ = true;
    narrowRow_ = false;
  }
  void LoadCurrentRow() const;
  void FetchDynamic(sqlite3_int64 after);
  void PositionSnapshot(size_t pos) {
    pos_ = pos;
    eof_ = pos_ >= rowids_.size();
    rowid_ = eof_ ? 0 : rowids_.at(pos_);
    DropRow();
  }
  void SavePendingBeforeMove() {
    if (mode_ != Mode::kNone) Update();
  }
  void DropPending() {
    mode_ = Mode::kNone;
    std::fill(assigned_.begin(), assigned_.end(), 0);
  }
  // The store statement of the assigned fields, prepared once per recordset and set of fields.
  PooledStmt& StoreStatement(bool adding);
  void Release() noexcept;

  SqliteConnection* conn_ = nullptr;
  std::string table_;
  std::string quotedTable_;
  std::vector<std::string> fields_;
  std::vector<std::string> quotedFields_;
  std::unordered_map<std::string, size_t> fieldIndex_;   // by lower-case ASCII name
  std::unordered_map<std::string, size_t> storedIndex_;  // by the stored spelling
  bool snapshot_ = false;
  bool readOnly_ = true;

  std::vector<Value> whereValues_;  // bound to ?1..?n of the condition
  RowidList rowids_;                // the snapshot of a static cursor
  size_t pos_ = 0;
  PooledStmt next_;   // dynamic cursor: the next matching row after a rowid
  PooledStmt fetch_;  // the current row by rowid
  struct StoreStmt {
    bool adding;
    std::vector<char> fields;  // assigned_ when it was prepared
    PooledStmt stmt;
  };
  std::vector<StoreStmt> stores_;
  size_t lastStore_ = 0;

  bool eof_ = true;
  sqlite3_int64 rowid_ = 0;
  mutable std::vector<Value> row_;
  mutable std::vector<char> have_;  // row_[i] holds the field of the current row
  mutable bool rowLoaded_ = false;
  mutable sqlite3_stmt* rowStmt_ = nullptr;  // stepped on the current row, or none
  mutable int rowOffset_ = 0;
  // A row loop reads the same few fields of every row: from its second row on, the current row
  // is fetched with the fields used so far only, and fetched whole once another is asked for.
  mutable std::vector<char> used_;         // fields read since the recordset opened
  mutable PooledStmt narrow_;              // the fetch of the fields in narrowSet_
  mutable std::vector<char> narrowSet_;    // used_ when narrow_ was prepared
  mutable std::vector<int> narrowColumn_;  // a field's column in narrow_, or -1
  mutable bool narrowRow_ = false;         // rowStmt_ is narrow_
  mutable long fetches_ = 0;
  const Value null_ = Value();

  Mode mode_ = Mode::kNone;
  std::vector<Value> pending_;
  std::vector<char> assigned_;
};

// --- connection ------------------------------------------------------------------------------

void SqliteConnection::ParkRows() const {
  for (SqliteRecordset* rs : recordsets_) rs->ParkRow();
}

void SqliteConnection::Open(const std::string& connectionString, const std::string& userId,
                            const std::string& password, int options) {
  (void)userId, (void)password, (void)options;  // Jet takes the database password from the string
  if (db_) throw VbError(ado::kObjectOpen, kTextObjectOpen);
  ConnectionSettings cs = ParseConnectionString(connectionString);
  std::string path = platform_.NativePath(cs.dataSource);
  cs.dataSource = path;  // error texts name the file as this system writes its paths
  if (path.rfind("file:", 0) == 0) path = "./" + path;  // never read as a URI
  CheckDatabaseFile(path, cs.dataSource);

  sqlite3* raw = nullptr;
  int rc =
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
  {
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v2(raw, "SELECT type, name, sql FROM sqlite_master", -1, &s, nullptr);
    Stmt schema(s);
    if (rc != SQLITE_OK) throw SqliteFailure(raw, rc, cs.dataSource, "");
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) throw SqliteFailure(raw, rc, cs.dataSource, "");
  }

  switch (CheckDatabasePassword(raw, cs.password)) {
    case PasswordCheck::kNoPassword:
    case PasswordCheck::kMatch:
      break;
    case PasswordCheck::kMismatch:
      throw VbError(kErrPassword, "パスワードが無効です。");
    case PasswordCheck::kDamaged:
      NotADatabase(cs.dataSource);
  }

  // A damaged page anywhere, not only in the schema, refuses the file before anything is written
  // (a few tenths of a second for a history of hundreds of thousands of rows).
  {
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v2(raw, "PRAGMA quick_check(1)", -1, &s, nullptr);
    Stmt check(s);
    if (rc != SQLITE_OK) throw SqliteFailure(raw, rc, cs.dataSource, "");
    rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) throw SqliteFailure(raw, rc, cs.dataSource, "");
    const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    if (!verdict || std::string_view(verdict) != "ok") NotADatabase(cs.dataSource);
  }

  // The file's own journal mode, which it keeps unless the run writes it (PrepareToWrite). The
  // schema has been read, so SQLite has seen the file's header.
  const std::string ownMode = JournalMode(raw, "PRAGMA journal_mode", cs.dataSource);
  // synchronous=NORMAL: in WAL a killed process never leaves a damaged file, and a commit
  // costs no flush to disk each time.
  rc = sqlite3_exec(raw, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SqliteFailure(raw, rc, cs.dataSource, "");
  rc = sqlite3_create_function_v2(raw, kIsNumericFunction, 1,
                                  SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                  IsNumericFunction, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SqliteFailure(raw, rc, cs.dataSource, "");

  // A file in the rollback journal that the run only reads would otherwise lock, look for a
  // hot journal and reread its header for every statement (every lookup of the history pass):
  // until the first write the connection keeps its shared lock instead. Other programs can
  // still read the file meanwhile.
  ownWal_ = ownMode == "wal";
  if (!ownWal_) {
    rc = sqlite3_exec(raw, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw SqliteFailure(raw, rc, cs.dataSource, "");
  }

  db_ = std::exchange(raw, nullptr);
  file_ = cs.dataSource;
  path_ = path;
  madeWal_ = false;
  haltHook_ = platform_.AddHaltHook([this] { CommitGroupQuietly(); });
  // The program's end, the error exit included, closes the connection as Close does, so that
  // no side file of the database outlives the run.
  endHook_ = platform_.AddEndHook([this] { CloseQuietly(); });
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
  if (endHook_) platform_.RemoveEndHook(std::exchange(endHook_, 0));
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
  if (!db_) throw VbError(ado::kObjectClosed, kTextObjectClosed);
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
  if (!db_) throw VbError(ado::kObjectClosed, kTextObjectClosed);
  if (!explicit_) throw VbError(kErrGeneral, "トランザクションが開始されていません。");
  if (TransactionLost()) throw lostCause_;  // begun still: RollbackTrans ends it
  Exec("COMMIT");
  explicit_ = false;
}

void SqliteConnection::RollbackTrans() {
  if (!db_) throw VbError(ado::kObjectClosed, kTextObjectClosed);
  if (!explicit_) throw VbError(kErrGeneral, "トランザクションが開始されていません。");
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

// --- recordset -------------------------------------------------------------------------------

void SqliteRecordset::OpenWithParameters(const std::string& source,
                                         const std::vector<Value>& parameters,
                                         Connection& connection, int cursorType, int lockType,
                                         int options) {
  (void)options;
  if (conn_) throw VbError(ado::kObjectOpen, kTextObjectOpen);
  auto* conn = dynamic_cast<SqliteConnection*>(&connection);
  if (!conn)
    throw VbError(ado::kArgumentsWrong,
                  "引数が間違った型、許容範囲外、または互いに競合しています。");
  if (!conn->IsOpen()) throw VbError(ado::kObjectClosed, kTextObjectClosed);

  const Source src = ParseSource(source);
  if (static_cast<size_t>(src.parameterCount) > parameters.size())
    throw VbError(kErrTooFewParameters, "パラメータが少なすぎます。" +
                                            std::to_string(src.parameterCount) +
                                            " を指定してください。");
  if (static_cast<size_t>(src.parameterCount) < parameters.size())
    throw VbError(ado::kArgumentsWrong,
                  "引数が間違った型、許容範囲外、または互いに競合しています。");

  const std::string table = conn->ResolveTable(src.table);
  const std::string quotedTable = QuoteIdentifier(table);

  if (src.kind == Source::Kind::kDeleteAll) {
    // Deletes every row and gives none: the recordset stays closed, as ADO's does.
    Stmt del = conn->Prepare("DELETE FROM " + quotedTable, table, false);
    conn->BeforeStore();
    const int rc = sqlite3_step(del.get());
    conn->AfterStore(rc == SQLITE_DONE);
    if (rc != SQLITE_DONE) conn->Fail(rc, table);
    conn->CommitGroup();  // no recordset stays open to commit it later
    return;
  }

  try {
    conn_ = conn;
    conn_->Attach(this);
    table_ = table;
    quotedTable_ = quotedTable;
    snapshot_ = cursorType == adOpenStatic || cursorType == 1;  // adOpenKeyset too
    readOnly_ = lockType == adLockReadOnly || lockType == -1;   // ADO's default lock

    fetch_ = conn_->Acquire("SELECT * FROM " + quotedTable_ + " WHERE rowid = ?1", table_);
    const int count = sqlite3_column_count(fetch_.get());
    for (int i = 0; i < count; ++i) {
      fields_.emplace_back(sqlite3_column_name(fetch_.get(), i));
      quotedFields_.push_back(QuoteIdentifier(fields_.back()));
      fieldIndex_.emplace(LowerAscii(fields_.back()), static_cast<size_t>(i));
      storedIndex_.emplace(fields_.back(), static_cast<size_t>(i));
    }
    row_.assign(fields_.size(), Value());
    have_.assign(fields_.size(), 0);
    used_.assign(fields_.size(), 0);
    narrowColumn_.assign(fields_.size(), -1);
    pending_.assign(fields_.size(), Value());
    assigned_.assign(fields_.size(), 0);

    // The condition, with every literal and parameter bound, never spliced into the text. Text
    // equality is SQLite's exact comparison, so that an index on the field serves a lookup.
    std::string where;
    size_t parameter = 0;
    for (const Condition& c : src.conditions) {
      auto it = fieldIndex_.find(LowerAscii(c.field));
      if (it == fieldIndex_.end())
        throw VbError(kErrTooFewParameters, "フィールド " + Quoted(c.field) +
                                                " が見つからないため、パラメータが少なすぎます。"
                                                "1 を指定してください。");
      if (!where.empty()) where += " OR ";
      const std::string& f = quotedFields_[it->second];
      switch (c.kind) {
        case Condition::Kind::kIsNumeric:
          where += std::string(kIsNumericFunction) + "(" + f + ")";
          break;
        case Condition::Kind::kEqualsText:
          whereValues_.emplace_back(c.text);
          where += f + " = ?" + std::to_string(whereValues_.size());
          break;
        case Condition::Kind::kEqualsParameter:
          whereValues_.push_back(parameters[parameter++]);
          where += f + " = ?" + std::to_string(whereValues_.size());
          break;
      }
    }

    if (snapshot_) {
      Stmt keys = conn_->Prepare("SELECT rowid FROM " + quotedTable_ +
                                     (where.empty() ? "" : " WHERE " + where) + " ORDER BY rowid",
                                 table_, false);
      for (size_t i = 0; i < whereValues_.size(); ++i)
        Bind(keys.get(), static_cast<int>(i + 1), whereValues_[i]);
      int rc;
      while ((rc = sqlite3_step(keys.get())) == SQLITE_ROW)
        rowids_.push_back(sqlite3_column_int64(keys.get(), 0));
      if (rc != SQLITE_DONE) conn_->Fail(rc, table_);
      rowids_.shrink_to_fit();
      PositionSnapshot(0);
    } else {
      const std::string after = "?" + std::to_string(whereValues_.size() + 1);
      next_ = conn_->Acquire("SELECT rowid, * FROM " + quotedTable_ + " WHERE rowid > " + after +
                                 (where.empty() ? "" : " AND (" + where + ")") +
                                 " ORDER BY rowid LIMIT 1",
                             table_);
      FetchDynamic(std::numeric_limits<sqlite3_int64>::min());
    }
  } catch (...) {
    Release();
    throw;
  }
}

void SqliteRecordset::Release() noexcept {
  DropRow();
  if (conn_) {
    conn_->Recycle(next_);
    conn_->Recycle(fetch_);
    conn_->Recycle(narrow_);
    for (StoreStmt& p : stores_) conn_->Recycle(p.stmt);
    conn_->Detach(this);
  }
  conn_ = nullptr;
  stores_.clear();
  lastStore_ = 0;
  next_ = PooledStmt();
  fetch_ = PooledStmt();
  narrow_ = PooledStmt();
  narrowSet_.clear();
  narrowColumn_.clear();
  used_.clear();
  fetches_ = 0;
  table_.clear();
  quotedTable_.clear();
  fields_.clear();
  quotedFields_.clear();
  fieldIndex_.clear();
  storedIndex_.clear();
  whereValues_.clear();
  rowids_.clear();
  pos_ = 0;
  eof_ = true;
  rowid_ = 0;
  row_.clear();
  have_.clear();
  rowLoaded_ = false;
  mode_ = Mode::kNone;
  pending_.clear();
  assigned_.clear();
}

void SqliteRecordset::FetchDynamic(sqlite3_int64 after) {
  DropRow();
  sqlite3_stmt* s = next_.get();
  for (size_t i = 0; i < whereValues_.size(); ++i)
    Bind(s, static_cast<int>(i + 1), whereValues_[i]);
  sqlite3_bind_int64(s, static_cast<int>(whereValues_.size() + 1), after);
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    rowid_ = sqlite3_column_int64(s, 0);
    RowStepped(s, 1);
    eof_ = false;
    return;
  }
  StepScope scope(s);
  if (rc != SQLITE_DONE) conn_->Fail(rc, table_);
  eof_ = true;
}

void SqliteRecordset::LoadCurrentRow() const {
  if (rowLoaded_) return;
  const bool narrow = fetches_++ > 0 && UseNarrowFetch();
  sqlite3_stmt* s = narrow ? narrow_.get() : fetch_.get();
  sqlite3_bind_int64(s, 1, rowid_);
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    RowStepped(s, 0);
    narrowRow_ = narrow;
    return;
  }
  StepScope scope(s);
  if (rc == SQLITE_DONE) {
    throw VbError(ado::kNoCurrentRecord, kTextNoCurrentRecord);  // deleted since the snapshot
  } else {
    conn_->Fail(rc, table_);
  }
}

bool SqliteRecordset::UseNarrowFetch() const {
  if (narrowSet_ != used_) {
    std::string columns;
    int n = 0;
    for (size_t i = 0; i < fields_.size(); ++i) {
      narrowColumn_[i] = used_[i] ? n++ : -1;
      if (!used_[i]) continue;
      if (!columns.empty()) columns += ", ";
      columns += quotedFields_[i];
    }
    conn_->Recycle(narrow_);
    narrowSet_ = used_;
    if (n == 0 || static_cast<size_t>(n) == fields_.size()) return false;
    narrow_ =
        conn_->Acquire("SELECT " + columns + " FROM " + quotedTable_ + " WHERE rowid = ?1", table_);
  }
  return static_cast<bool>(narrow_.stmt);
}

void SqliteRecordset::WidenRow() const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (narrowColumn_[i] < 0 || have_[i]) continue;
    ReadColumn(rowStmt_, narrowColumn_[i], row_[i]);
    have_[i] = 1;
  }
  sqlite3_reset(rowStmt_);
  sqlite3_clear_bindings(rowStmt_);
  rowStmt_ = nullptr;
  narrowRow_ = false;
  sqlite3_stmt* s = fetch_.get();
  sqlite3_bind_int64(s, 1, rowid_);
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    rowStmt_ = s;
    rowOffset_ = 0;
    return;
  }
  StepScope scope(s);
  rowLoaded_ = false;
  if (rc == SQLITE_DONE) throw VbError(ado::kNoCurrentRecord, kTextNoCurrentRecord);
  conn_->Fail(rc, table_);
}

void SqliteRecordset::MoveFirst() {
  RequireOpen();
  SavePendingBeforeMove();
  if (snapshot_)
    PositionSnapshot(0);
  else
    FetchDynamic(std::numeric_limits<sqlite3_int64>::min());
}

void SqliteRecordset::MoveNext() {
  RequireOpen();
  RequireCurrent();
  SavePendingBeforeMove();
  if (snapshot_)
    PositionSnapshot(pos_ + 1);
  else
    FetchDynamic(rowid_);
}

size_t SqliteRecordset::FieldIndex(const std::string& name) const {
  // Fields are named in every row, nearly always as they are stored: that needs no folded copy.
  if (auto stored = storedIndex_.find(name); stored != storedIndex_.end()) return stored->second;
  auto it = fieldIndex_.find(LowerAscii(name));
  if (it == fieldIndex_.end())
    throw VbError(ado::kItemNotFound, "要求された名前 " + Quoted(name) +
                                          " に対応する項目がコレクションで見つかりません。");
  return it->second;
}

const Value& SqliteRecordset::Read(size_t i) const {
  if (mode_ != Mode::kNone && assigned_[i]) return pending_[i];
  if (mode_ == Mode::kAdd) return null_;
  RequireCurrent();
  LoadCurrentRow();
  return Cell(i);
}

Value SqliteRecordset::GetValue(const std::string& field) const {
  RequireOpen();
  return Read(FieldIndex(field));
}

const Value& SqliteRecordset::GetValueAt(int position) const {
  RequireOpen();
  return Read(CheckedPosition(position));
}

void SqliteRecordset::Assign(size_t i, const Value& value) {
  RequireUpdatable();
  if (mode_ == Mode::kNone) {
    RequireCurrent();
    mode_ = Mode::kEdit;
  }
  pending_[i] = value;
  assigned_[i] = 1;
}

void SqliteRecordset::SetValue(const std::string& field, const Value& value) {
  RequireOpen();
  RequireUpdatable();
  Assign(FieldIndex(field), value);
}

void SqliteRecordset::SetValueAt(int position, const Value& value) {
  RequireOpen();
  RequireUpdatable();
  Assign(CheckedPosition(position), value);
}

void SqliteRecordset::AddNew() {
  RequireOpen();
  RequireUpdatable();
  if (mode_ != Mode::kNone) Update();  // ADO stores a pending edit first
  mode_ = Mode::kAdd;
  std::fill(assigned_.begin(), assigned_.end(), 0);
}

PooledStmt& SqliteRecordset::StoreStatement(bool adding) {
  auto same = [&](const StoreStmt& p) { return p.adding == adding && p.fields == assigned_; };
  if (lastStore_ < stores_.size() && same(stores_[lastStore_])) return stores_[lastStore_].stmt;
  for (size_t k = 0; k < stores_.size(); ++k)
    if (same(stores_[k])) return stores_[lastStore_ = k].stmt;

  std::string sql;
  if (adding) {
    std::string names, marks;
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (!assigned_[i]) continue;
      if (!names.empty()) names += ", ", marks += ", ";
      names += quotedFields_[i];
      marks += "?";
    }
    sql = names.empty() ? "INSERT INTO " + quotedTable_ + " DEFAULT VALUES"
                        : "INSERT INTO " + quotedTable_ + " (" + names + ") VALUES (" + marks + ")";
  } else {
    sql = "UPDATE " + quotedTable_ + " SET ";
    bool first = true;
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (!assigned_[i]) continue;
      if (!first) sql += ", ";
      first = false;
      sql += quotedFields_[i] + " = ?";
    }
    sql += " WHERE rowid = ?";
  }
  PooledStmt stmt = conn_->Acquire(sql, table_);
  stores_.push_back(StoreStmt{adding, assigned_, std::move(stmt)});
  lastStore_ = stores_.size() - 1;
  return stores_.back().stmt;
}

void SqliteRecordset::Update() {
  RequireOpen();
  RequireUpdatable();
  if (mode_ == Mode::kNone) return;
  const bool adding = mode_ == Mode::kAdd;
  if (!adding) {
    RequireCurrent();
    // Only the fields whose value changes are written; a field given the value it was read
    // with stays as it is.
    bool any = false;
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (!assigned_[i]) continue;
      if (rowLoaded_ && Cell(i) == pending_[i])
        assigned_[i] = 0;
      else
        any = true;
    }
    if (!any) return DropPending();
  }

  sqlite3_stmt* s = StoreStatement(adding).get();
  DropRow();  // no statement of this recordset stays on the row it writes
  {
    StepScope scope(s);
    int n = 0;
    for (size_t i = 0; i < fields_.size(); ++i)
      if (assigned_[i]) Bind(s, ++n, pending_[i]);
    if (!adding) sqlite3_bind_int64(s, ++n, rowid_);
    conn_->BeforeStore();
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) conn_->Fail(rc, table_);  // the pending changes stay, as in ADO
  }
  sqlite3* db = conn_->db();
  const bool changed = sqlite3_changes(db) > 0;
  if (adding) {
    // The new row becomes the current one.
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
    if (snapshot_) {
      rowids_.push_back(id);
      PositionSnapshot(rowids_.size() - 1);
    } else {
      rowid_ = id;
      eof_ = false;
    }
  }
  conn_->AfterStore(true);
  if (!adding && !changed)
    throw VbError(ado::kNoCurrentRecord, kTextNoCurrentRecord);  // the row is gone
  // rowLoaded_ is false: read back as stored (column affinity may have converted a value)
  DropPending();
}

class SqliteEngine final : public Engine {
 public:
  explicit SqliteEngine(Platform& platform) : platform_(platform) {}
  std::unique_ptr<Connection> NewConnection() override {
    return std::make_unique<SqliteConnection>(platform_);
  }
  std::unique_ptr<Recordset> NewRecordset() override { return std::make_unique<SqliteRecordset>(); }

 private:
  Platform& platform_;
};

}  // namespace

std::unique_ptr<Engine> CreateSqliteEngine(Platform& platform) {
  return std::make_unique<SqliteEngine>(platform);
}

}  // namespace tmu
