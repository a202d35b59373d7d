#include "database/sqlite/sqlite_recordset.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/text.h"
#include "database/source_parser.h"

namespace tmu::sqlite {

// The engine speaks in the provider's error numbers and texts (jet_errors.h).
using namespace db;

namespace {

bool HasAsciiLetter(const Value& v) {
  if (!v.IsText()) return false;
  const std::string& t = v.AsText();
  return std::any_of(t.begin(), t.end(),
                     [](char c) { return AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z'; });
}

}  // namespace

void SqliteRecordset::OpenWithParameters(const std::string& source,
                                         const std::vector<Value>& parameters,
                                         Connection& connection, int cursorType, int lockType,
                                         int options) {
  (void)options;
  if (conn_) throw kObjectOpen.Error();
  auto* conn = dynamic_cast<SqliteConnection*>(&connection);
  if (!conn) throw kArgumentsWrong.Error();
  if (!conn->IsOpen()) throw kObjectClosed.Error();

  const Source src = ParseSource(source);
  if (static_cast<size_t>(src.parameterCount) > parameters.size())
    throw VbError(kErrTooFewParameters, "パラメータが少なすぎます。" +
                                            std::to_string(src.parameterCount) +
                                            " を指定してください。");
  if (static_cast<size_t>(src.parameterCount) < parameters.size()) throw kArgumentsWrong.Error();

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
    snapshot_ = cursorType == adOpenStatic || cursorType == adOpenKeyset;
    readOnly_ = lockType == adLockReadOnly || lockType == adLockUnspecified;  // ADO's default

    fetch_ = conn_->Acquire("SELECT * FROM " + quotedTable_ + " WHERE rowid = ?1", table_);
    const int count = sqlite3_column_count(fetch_.get());
    for (int i = 0; i < count; ++i) {
      fields_.emplace_back(sqlite3_column_name(fetch_.get(), i));
      quotedFields_.push_back(QuoteIdentifier(fields_.back()));
      fieldIndex_.emplace(AsciiLower(fields_.back()), static_cast<size_t>(i));
      storedIndex_.emplace(fields_.back(), static_cast<size_t>(i));
    }
    row_.assign(fields_.size(), Value());
    have_.assign(fields_.size(), 0);
    used_.assign(fields_.size(), 0);
    narrowColumn_.assign(fields_.size(), -1);
    pending_.assign(fields_.size(), Value());
    assigned_.assign(fields_.size(), 0);

    // The condition, with every parameter bound, never spliced into the text. Jet compares
    // text without regard to ASCII case, which is SQLite's NOCASE; a text without an ASCII
    // letter compares the same under the exact collation, through which an index on the field
    // (declared without a collation) serves the lookup.
    std::string where;
    size_t parameter = 0;
    for (const Condition& c : src.conditions) {
      auto it = fieldIndex_.find(AsciiLower(c.field));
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
        case Condition::Kind::kEqualsParameter:
          whereValues_.push_back(parameters[parameter++]);
          where += f + " = ?" + std::to_string(whereValues_.size());
          if (HasAsciiLetter(whereValues_.back())) where += " COLLATE NOCASE";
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
    throw kNoCurrentRecord.Error();  // deleted since the snapshot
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
  if (rc == SQLITE_DONE) throw kNoCurrentRecord.Error();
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
  auto it = fieldIndex_.find(AsciiLower(name));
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
  if (!adding && !changed) throw kNoCurrentRecord.Error();  // the row is gone
  // rowLoaded_ is false: read back as stored (column affinity may have converted a value)
  DropPending();
}

}  // namespace tmu::sqlite
