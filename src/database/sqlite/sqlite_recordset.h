// The stand-in engine's recordset over one table: a static cursor over a snapshot of the rowids or
// a dynamic one that reads as it goes, the current row read from its statement as it is used.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/engine.h"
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
    if (!conn_) throw db::kObjectClosed.Error();
  }
  void RequireCurrent() const {
    if (eof_) throw db::kNoCurrentRecord.Error();
  }
  void RequireUpdatable() const {
    if (readOnly_) throw db::kNotUpdatable.Error();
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

}  // namespace tmu::sqlite
