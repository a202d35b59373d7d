// The stand-in engine's recordset over one table: a static cursor over a snapshot of the rowids or
// a dynamic one that reads as it goes, the current row read from its statement as it is used.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/engine.h"
#include "database/sqlite/field_rules.h"
#include "database/sqlite/sqlite_connection.h"
#include "database/sqlite/sqlite_statement.h"

namespace tmu::sqlite {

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
  sqlite3_int64 at(size_t pos) {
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
  void Rewind() {
    at_ = kNone;
    offset_ = 0;
    id_ = 0;
  }
  void Step() {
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
  size_t at_ = kNone;
  size_t offset_ = 0;
  sqlite3_int64 id_ = 0;
};

// What an opening knows of its table.
struct TableShape {
  std::string name;
  std::string quoted;
  // The name that addresses a row: SQLite's rowid, oid and _rowid_ name the row's key unless the
  // table declares a column of that name (matched without regard to case), which then hides it.
  std::string rowid = "rowid";
  std::vector<std::string> fields;
  std::vector<std::string> quotedFields;
  std::unordered_map<std::string, size_t> byLowerName;   // by lower-case ASCII name
  std::unordered_map<std::string, size_t> byStoredName;  // by the stored spelling
  db::FieldRules rules;  // Jet's rules of each field, from its declared type
};

// The current row of a recordset, read from the statement stepped on it as its fields are used.
// A row loop reads the same few fields of every row: from its second fetch by rowid on, a row is
// read with the fields used so far only, from one statement that walks the table forwards in
// step with the cursor (a snapshot's rows come in rowid order), and fetched whole by rowid once
// another field is asked for, or when the walk does not meet the row.
class RowCache {
 public:
  // A new opening of the table of which name and quoted are set: prepares the whole row's
  // fetch, which names the fields and the row's key. A table that declares all three of SQLite's
  // names for the key has rows that no statement can address: it is refused as damaged.
  void Start(SqliteConnection& conn, TableShape& table);
  // Gives the statements back to the connection; the cache is empty afterwards.
  void Release() noexcept;

  // Another statement of the recordset has just stepped onto the current row; its columns from
  // offset on are the fields.
  void Stepped(sqlite3_stmt* s, int offset);
  // The current row by its rowid.
  void Load(sqlite3_int64 rowid);
  bool Loaded() const { return loaded_; }
  bool SteppedOn(sqlite3_stmt* s) const { return stmt_ == s; }
  // A field of the current row for the caller. A text longer than its Text field holds is no
  // value Jet could have stored (a Text field holds at most 255 characters): the file is refused
  // as damaged where the value is first handed over, and so never grows a box, a name or the
  // memory of a pass beyond what Jet's fields allow.
  const Value& Cell(size_t i);
  // Forgets the current row; the walk keeps its place, any other statement is reset.
  void Drop() noexcept;
  // Forgets the current row, leaving its statement stepped on it for the caller to step on.
  void Leave() noexcept {
    stmt_ = nullptr;
    loaded_ = false;
  }
  // The recordset has stored the row of rowid: when nothing else changed with it, the walk,
  // which may stand on that row, goes on.
  void StoredRow(sqlite3_int64 rowid, std::int64_t changesBefore);
  // Takes what is left of the current row and lets every statement go, the walk included: no
  // statement of the recordset stays active across a transaction's begin or end.
  void Park();

 private:
  void Read(size_t i, int column);
  // Reads field i from the statement on the current row, unchecked.
  void Fetch(size_t i);
  // Throws the damaged file's error when field i's text does not fit its Text field.
  void RefuseBeyondItsField(size_t i) const;
  void FetchWhole(sqlite3_int64 rowid);
  // The current row was read from the walk: takes its fields and fetches the whole row.
  void Widen();
  bool Walk(sqlite3_int64 rowid);
  void StopWalk() noexcept;
  void ResetStmt() noexcept;

  SqliteConnection* conn_ = nullptr;
  const TableShape* table_ = nullptr;
  PooledStmt fetch_;  // the whole row by rowid
  std::vector<Value> values_;
  // Whether values_[i] holds the field of the current row: kRead as read from a statement (all
  // of a row is read before a transaction's begin or end, when its statement goes), kChecked
  // once handed over to the caller.
  enum : char { kMissing, kRead, kChecked };
  std::vector<char> have_;
  // A Text field's size in characters, 0 for any other field: a text of at most that many bytes
  // fits without counting its characters.
  std::vector<size_t> textSize_;
  std::vector<char> used_;  // fields read since the recordset opened
  bool loaded_ = false;
  sqlite3_int64 rowid_ = 0;
  sqlite3_stmt* stmt_ = nullptr;  // stepped on the current row, or none
  int offset_ = 0;                // stmt_'s column of the first field, unless it is the walk
  long fetches_ = 0;

  // Rows the walk steps over to reach a row before it seeks it instead.
  static constexpr std::uint64_t kWalkAhead = 32;
  PooledStmt walk_;              // "rowid >= ?1" in rowid order, the fields in walkSet_
  std::vector<char> walkSet_;    // used_ when walk_ was prepared
  std::vector<int> walkColumn_;  // a field's column in walk_, or -1
  bool walking_ = false;         // walk_ is stepped on a row, walkAt_
  sqlite3_int64 walkAt_ = 0;
  // The connection's count of changed rows when the walk last stepped: SQLite leaves it open
  // whether a walk sees rows changed ahead of it, so any other change starts it again.
  std::int64_t walkChanges_ = 0;
};

class SqliteRecordset final : public Recordset {
 public:
  SqliteRecordset() = default;
  ~SqliteRecordset() override {
    if (o_.conn) o_.conn->CommitGroupQuietly();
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
  bool IsOpen() const override { return o_.conn != nullptr; }
  bool Eof() const override {
    RequireOpen();
    return o_.eof;
  }
  long RecordCount() const override {
    RequireOpen();
    return o_.snapshot ? static_cast<long>(o_.rowids.size()) : -1;
  }
  void MoveFirst() override;
  void MoveNext() override;
  Value GetValue(const std::string& field) const override;
  void SetValue(const std::string& field, const Value& value) override;
  int FieldPosition(const std::string& field) override {
    RequireOpen();
    return static_cast<int>(FieldIndex(field));
  }
  std::string DeclaredType(int position) const override {
    RequireOpen();
    return o_.table.rules.DeclaredType(CheckedPosition(position));
  }
  const Value& GetValueAt(int position) const override;
  void SetValueAt(int position, const Value& value) override;
  void AddNew() override;
  void Update() override;
  void CancelUpdate() override {
    RequireOpen();
    DropPending();
  }
  void SetChangeTest(std::function<bool(std::string_view)> mayChange) override {
    changeTest_ = std::move(mayChange);
  }
  bool RowMayChange() const override {
    RequireOpen();
    RequireCurrent();
    return !o_.snapshot || o_.pos >= o_.mayChange.size() || o_.mayChange[o_.pos];
  }
  void Close() override {
    RequireOpen();
    SqliteConnection* conn = o_.conn;
    Release();
    conn->CommitGroup();
  }

  // The connection closes: finalize everything, the recordset is closed afterwards.
  void ConnectionClosing() noexcept { Release(); }
  // Reads what is left of the current row from its statement and lets the statement go.
  void ParkRow() const { o_.row.Park(); }

 private:
  enum class Mode { kNone, kEdit, kAdd };

  struct StoreStmt {
    bool adding;
    std::vector<char> fields;  // assigned when it was prepared
    PooledStmt stmt;
  };

  // Everything one opening holds; Release gives its statements back and resets it whole.
  struct Opening {
    SqliteConnection* conn = nullptr;
    TableShape table;
    bool snapshot = false;
    bool readOnly = true;
    std::vector<Value> whereValues;  // bound to ?1..?n of the condition
    RowidList rowids;                // the snapshot of a static cursor
    // With a change test, a mark of each row of the snapshot (a bit each): whether it may
    // change; a row added since, beyond them, may.
    std::vector<bool> mayChange;
    size_t pos = 0;
    PooledStmt next;  // dynamic cursor: the matching rows after a rowid
    // The connection's count of changed rows when next stepped: it steps on only while nothing
    // changed, since SQLite leaves it open whether it sees rows changed ahead of it.
    std::int64_t nextChanges = 0;
    std::vector<StoreStmt> stores;
    size_t lastStore = 0;
    bool eof = true;
    sqlite3_int64 rowid = 0;
    // Reading a field is const, as in ADO, and fills the cache.
    mutable RowCache row;
    Mode mode = Mode::kNone;
    std::vector<Value> pending;
    std::vector<char> assigned;
  };

  void RequireOpen() const {
    if (!o_.conn) throw db::kObjectClosed.Error();
  }
  void RequireCurrent() const {
    if (o_.eof) throw db::kNoCurrentRecord.Error();
  }
  void RequireUpdatable() const {
    if (o_.readOnly) throw db::kNotUpdatable.Error();
  }
  size_t FieldIndex(const std::string& name) const;
  size_t CheckedPosition(int position) const {
    if (position < 0 || static_cast<size_t>(position) >= o_.table.fields.size())
      throw VbError(ado::kItemNotFound,
                    "要求された名前または序数に対応する項目がコレクションで"
                    "見つかりません。");
    return static_cast<size_t>(position);
  }
  const Value& Read(size_t i) const;
  void Assign(size_t i, const Value& value);
  void FetchDynamic(sqlite3_int64 after);
  // The snapshot's rows of a condition of IsNumeric tests, each marked by test.
  void SelectMarked(const std::vector<size_t>& tested,
                    const std::function<bool(std::string_view)>& test);
  void PositionSnapshot(size_t pos) {
    o_.pos = pos;
    o_.eof = o_.pos >= o_.rowids.size();
    o_.rowid = o_.eof ? 0 : o_.rowids.at(o_.pos);
    o_.row.Drop();
  }
  void SavePendingBeforeMove() {
    if (o_.mode != Mode::kNone) Update();
  }
  void DropPending() {
    o_.mode = Mode::kNone;
    std::fill(o_.assigned.begin(), o_.assigned.end(), 0);
  }
  // The store statement of the assigned fields, prepared once per recordset and set of fields.
  PooledStmt& StoreStatement(bool adding);
  void Release() noexcept;

  std::function<bool(std::string_view)> changeTest_;  // for the next Open
  Opening o_;
  const Value null_ = Value();
};

}  // namespace tmu::sqlite
