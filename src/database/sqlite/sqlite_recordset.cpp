#include "database/sqlite/sqlite_recordset.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/text.h"
#include "database/source_parser.h"
#include "database/value.h"

namespace tmu::sqlite {

// The engine speaks in the provider's error numbers and texts (jet_errors.h).
using namespace db;

namespace {

// Jet compares text without regard to the case of letters and to the width of Latin letters and
// digits under a Japanese sort order, the one the main application's databases are made with
// (base/text.h). A text of a few letters and digits is looked for in each of its spellings, so
// that an index on the field, which SQLite keeps in exact order, still serves the lookup (a code
// of five digits has 32); a longer one is compared through a collation that folds both sides.
constexpr size_t kMostSpellings = 64;
constexpr const char* kJetTextCollation = "tmu_jet_text";

int CompareJetText(void*, int n1, const void* p1, int n2, const void* p2) {
  return CompareFoldedForJet(
      std::string_view(static_cast<const char*>(p1), static_cast<size_t>(n1)),
      std::string_view(static_cast<const char*>(p2), static_cast<size_t>(n2)));
}

// The collation is made on a connection when a lookup first needs it; the connection keeps the
// mark that it has it.
void NeedJetTextCollation(SqliteConnection& conn, const std::string& table) {
  static char mark;
  sqlite3* db = conn.db();
  if (sqlite3_get_clientdata(db, kJetTextCollation)) return;
  const int rc = sqlite3_create_collation_v2(db, kJetTextCollation, SQLITE_UTF8, nullptr,
                                             CompareJetText, nullptr);
  if (rc != SQLITE_OK) conn.Fail(rc, table);
  if (sqlite3_set_clientdata(db, kJetTextCollation, &mark, nullptr) != SQLITE_OK)
    conn.Fail(SQLITE_NOMEM, table);
}

}  // namespace

void SqliteRecordset::OpenWithParameters(const std::string& source,
                                         const std::vector<Value>& parameters,
                                         Connection& connection, int cursorType, int lockType,
                                         int options) {
  (void)options;
  if (o_.conn) throw kObjectOpen.Error();
  auto* conn = dynamic_cast<SqliteConnection*>(&connection);
  if (!conn) throw kArgumentsWrong.Error();
  if (!conn->IsOpen()) throw kObjectClosed.Error();

  // The test serves this opening only.
  std::function<bool(std::string_view)> changeTest = std::move(changeTest_);
  changeTest_ = nullptr;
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
    // A trigger of the file (Jet has none) may ignore the deletion of rows: a table that keeps
    // any is refused as Jet refuses a deletion it cannot make (its error 3086), so that no old
    // master is left beside the new one.
    Stmt left = conn->Prepare("SELECT EXISTS (SELECT 1 FROM " + quotedTable + ")", table, false);
    const int found = sqlite3_step(left.get());
    if (found != SQLITE_ROW) conn->Fail(found, table);
    if (sqlite3_column_int(left.get(), 0) != 0) throw kCouldNotDelete.Error();
    conn->CommitGroup();  // no recordset stays open to commit it later
    return;
  }

  try {
    o_.conn = conn;
    o_.conn->Attach(this);
    TableShape& t = o_.table;
    t.name = table;
    t.quoted = quotedTable;
    o_.snapshot = cursorType == adOpenStatic || cursorType == adOpenKeyset;
    o_.readOnly = lockType == adLockReadOnly || lockType == adLockUnspecified;  // ADO's default

    o_.row.Start(*conn, t);  // names the fields
    o_.pending.assign(t.fields.size(), Value());
    o_.assigned.assign(t.fields.size(), 0);

    // The condition, with every parameter bound, never spliced into the text; a text compares
    // as Jet compares it (kMostSpellings above), a number as SQLite compares it with the field.
    std::string where;
    std::vector<std::string> spellings;
    std::vector<size_t> tested;  // the fields of the IsNumeric conditions
    bool onlyTests = !src.conditions.empty();
    size_t parameter = 0;
    for (const Condition& c : src.conditions) {
      auto it = t.byLowerName.find(AsciiLower(c.field));
      if (it == t.byLowerName.end())
        throw VbError(kErrTooFewParameters, "フィールド " + QuoteForMessage(c.field) +
                                                " が見つからないため、パラメータが少なすぎます。"
                                                "1 を指定してください。");
      if (!where.empty()) where += " OR ";
      const std::string& f = t.quotedFields[it->second];
      onlyTests = onlyTests && c.kind == Condition::Kind::kIsNumeric;
      switch (c.kind) {
        case Condition::Kind::kIsNumeric:
          where += std::string(kIsNumericFunction) + "(" + f + ")";
          tested.push_back(it->second);
          break;
        case Condition::Kind::kEqualsParameter: {
          const Value& p = parameters[parameter++];
          if (!p.IsText()) {
            o_.whereValues.push_back(p);
            where += f + " = ?" + std::to_string(o_.whereValues.size());
          } else if (!SpellingsEqualForJet(p.AsText(), kMostSpellings, spellings)) {
            // Bound folded: the collation folds a text field's values alike, and a numeric
            // field takes full-width digits as the number they spell, as Jet converts them.
            std::string folded;
            FoldForJet(p.AsText(), folded);
            o_.whereValues.emplace_back(std::move(folded));
            NeedJetTextCollation(*conn, table);
            where += f + " = ?" + std::to_string(o_.whereValues.size()) + " COLLATE " +
                     kJetTextCollation;
          } else if (spellings.size() == 1) {
            o_.whereValues.push_back(p);  // neither a letter nor a digit: only itself
            where += f + " = ?" + std::to_string(o_.whereValues.size());
          } else {
            where += f + " IN (";
            for (size_t k = 0; k < spellings.size(); ++k) {
              o_.whereValues.emplace_back(std::move(spellings[k]));
              where += (k ? ", ?" : "?") + std::to_string(o_.whereValues.size());
            }
            where += ")";
          }
          break;
        }
      }
    }

    if (o_.snapshot && changeTest && onlyTests) {
      SelectMarked(tested, changeTest);
      PositionSnapshot(0);
    } else if (o_.snapshot) {
      Stmt keys =
          conn->Prepare("SELECT " + t.rowid + " FROM " + t.quoted +
                            (where.empty() ? "" : " WHERE " + where) + " ORDER BY " + t.rowid,
                        t.name, false);
      for (size_t i = 0; i < o_.whereValues.size(); ++i)
        Bind(keys.get(), static_cast<int>(i + 1), o_.whereValues[i]);
      int rc;
      while ((rc = sqlite3_step(keys.get())) == SQLITE_ROW)
        o_.rowids.push_back(sqlite3_column_int64(keys.get(), 0));
      if (rc != SQLITE_DONE) conn->Fail(rc, t.name);
      o_.rowids.shrink_to_fit();
      PositionSnapshot(0);
    } else {
      // Stepped on from row to row while the loop only reads; sought again after anything else.
      const std::string after = "?" + std::to_string(o_.whereValues.size() + 1);
      o_.next = conn->Acquire("SELECT " + t.rowid + ", * FROM " + t.quoted + " WHERE " + t.rowid +
                                  " > " + after + (where.empty() ? "" : " AND (" + where + ")") +
                                  " ORDER BY " + t.rowid,
                              t.name);
      FetchDynamic(std::numeric_limits<sqlite3_int64>::min());
    }
  } catch (...) {
    Release();
    throw;
  }
}

void SqliteRecordset::SelectMarked(const std::vector<size_t>& tested,
                                   const std::function<bool(std::string_view)>& test) {
  const TableShape& t = o_.table;
  std::string columns = t.rowid;
  for (size_t i : tested) columns += ", " + t.quotedFields[i];
  // Every row, the condition decided here as the SQL IsNumeric decides it, from the same values:
  // the fields are read for the marks anyway.
  Stmt keys = o_.conn->Prepare("SELECT " + columns + " FROM " + t.quoted + " ORDER BY " + t.rowid,
                               t.name, false);
  sqlite3_stmt* s = keys.get();
  // A field's value taken once and asked its type and text: each sqlite3_column_ call seeks the
  // column again. The connection is opened without a mutex, where SQLite makes no difference
  // between a protected value and the one a column gives.
  const auto valueOf = [&](int column) { return sqlite3_column_value(s, column); };
  const auto textOf = [&](sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    if (!p) o_.conn->Fail(SQLITE_NOMEM, t.name);
    return std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v)));
  };
  Value text;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    // The fields in order until one may change the row: the loop reads such a row whole.
    bool selected = false;
    bool mayChange = false;
    for (size_t k = 0; k < tested.size() && !mayChange; ++k) {
      sqlite3_value* v = valueOf(static_cast<int>(k + 1));
      const int type = sqlite3_value_type(v);
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        selected = mayChange = true;     // a number may change whatever its text
      } else if (type == SQLITE_TEXT) {  // Null and bytes are never numeric
        const std::string_view view = textOf(v);
        if (IsNumericText(view)) {
          selected = true;
          mayChange = test(view);
        }
      }
    }
    if (!selected) continue;
    if (!mayChange) {
      // Refused here as the row's read would refuse it, since the loop will not read it: a
      // text that its Text field cannot hold.
      for (size_t k = 0; k < tested.size(); ++k) {
        sqlite3_value* v = valueOf(static_cast<int>(k + 1));
        const db::JetField& field = t.rules.Field(tested[k]);
        if (field.type != db::JetType::kText || sqlite3_value_type(v) != SQLITE_TEXT) continue;
        const std::string_view view = textOf(v);
        if (view.size() <= static_cast<size_t>(field.size)) continue;
        text.AssignText(view);
        if (!db::Fits(field, text)) throw DamagedDatabase(o_.conn->file());
      }
    }
    o_.rowids.push_back(sqlite3_column_int64(s, 0));
    o_.mayChange.push_back(mayChange);
  }
  if (rc != SQLITE_DONE) o_.conn->Fail(rc, t.name);
  o_.rowids.shrink_to_fit();
  o_.mayChange.shrink_to_fit();
}

// The row cache goes first, as it may still stand on o_.next, which is then recycled. Resetting o_
// clears o_.conn, the mark of an open recordset, so a second call does nothing but reset again.
void SqliteRecordset::Release() noexcept {
  if (o_.conn) {
    o_.row.Release();
    o_.conn->Recycle(o_.next);
    for (StoreStmt& p : o_.stores) o_.conn->Recycle(p.stmt);
    o_.conn->Detach(this);
  }
  o_ = Opening();
}

// Makes the first matching row beyond the given rowid current, or sets eof. With rows 3, 7 and 9
// and the query still on 7, MoveNext takes one more step to 9. If the cache left the statement or
// this connection changed rows, the query is run again with 7 as its bound.
void SqliteRecordset::FetchDynamic(sqlite3_int64 after) {
  sqlite3_stmt* s = o_.next.get();
  sqlite3* db = o_.conn->db();
  if (o_.row.SteppedOn(s) && after == o_.rowid && sqlite3_total_changes64(db) == o_.nextChanges) {
    o_.row.Leave();  // still stepped on the current row: the next one is its next step
  } else {
    o_.row.Drop();
    // SQLite refuses to bind to a statement in mid-run, so the reset has to precede the bindings.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    for (size_t i = 0; i < o_.whereValues.size(); ++i)
      Bind(s, static_cast<int>(i + 1), o_.whereValues[i]);
    sqlite3_bind_int64(s, static_cast<int>(o_.whereValues.size() + 1), after);
  }
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    o_.rowid = sqlite3_column_int64(s, 0);
    o_.nextChanges = sqlite3_total_changes64(db);
    // Column 0 is the rowid, so field i is found in column i + 1.
    o_.row.Stepped(s, 1);
    o_.eof = false;
    return;
  }
  StepScope scope(s);
  if (rc != SQLITE_DONE) o_.conn->Fail(rc, o_.table.name);
  o_.eof = true;
}

// ---- RowCache ------------------------------------------------------------------------------

void RowCache::Start(SqliteConnection& conn, TableShape& table) {
  conn_ = &conn;
  table_ = &table;
  const auto fetchByKey = [&] {
    return conn.Acquire("SELECT * FROM " + table.quoted + " WHERE " + table.rowid + " = ?1",
                        table.name);
  };
  fetch_ = fetchByKey();
  const int count = sqlite3_column_count(fetch_.get());
  for (int i = 0; i < count; ++i) {
    table.fields.emplace_back(sqlite3_column_name(fetch_.get(), i));
    table.quotedFields.push_back(QuoteIdentifier(table.fields.back()));
    table.byLowerName.emplace(AsciiLower(table.fields.back()), static_cast<size_t>(i));
    table.byStoredName.emplace(table.fields.back(), static_cast<size_t>(i));
  }
  // SQLite's names of the row's key, of which a declared column hides each it spells.
  const auto declared = [&](const char* key) {
    return std::any_of(table.fields.begin(), table.fields.end(),
                       [&](const std::string& f) { return EqualsIgnoringAsciiCase(f, key); });
  };
  static constexpr const char* kKeys[] = {"rowid", "oid", "_rowid_"};
  const auto key = std::find_if_not(std::begin(kKeys), std::end(kKeys), declared);
  if (key == std::end(kKeys)) throw DamagedDatabase(conn.file());
  if (table.rowid != *key) {
    conn.Recycle(fetch_);
    table.rowid = *key;
    fetch_ = fetchByKey();
  }
  table.rules = db::FieldRules::Of(fetch_.get());
  const size_t n = table.fields.size();
  values_.assign(n, Value());
  have_.assign(n, kMissing);
  textSize_.assign(n, 0);
  for (size_t i = 0; i < n; ++i)
    if (table.rules.Field(i).type == db::JetType::kText)
      textSize_[i] = static_cast<size_t>(table.rules.Field(i).size);
  used_.assign(n, 0);
  walkColumn_.assign(n, -1);
}

void RowCache::Release() noexcept {
  if (!conn_) return;
  Drop();
  StopWalk();
  conn_->Recycle(fetch_);
  conn_->Recycle(walk_);
  conn_ = nullptr;
}

// Spares the walk, which must keep its place for the next Load. Any other statement is reset, so
// fetch_ is ready to bind again.
void RowCache::ResetStmt() noexcept {
  if (stmt_ && stmt_ != walk_.get()) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  stmt_ = nullptr;
}

// A reset statement has no row to read from, so stmt_ must not go on pointing at the walk.
void RowCache::StopWalk() noexcept {
  if (walking_) {
    sqlite3_reset(walk_.get());
    sqlite3_clear_bindings(walk_.get());
  }
  walking_ = false;
  if (stmt_ && stmt_ == walk_.get()) stmt_ = nullptr;
}

void RowCache::Drop() noexcept {
  ResetStmt();
  loaded_ = false;
}

void RowCache::Stepped(sqlite3_stmt* s, int offset) {
  stmt_ = s;
  offset_ = offset;
  std::fill(have_.begin(), have_.end(), kMissing);
  loaded_ = true;
}

void RowCache::Read(size_t i, int column) {
  ReadColumn(stmt_, column, values_[i]);
  have_[i] = kRead;
}

void RowCache::Fetch(size_t i) {
  used_[i] = 1;
  if (stmt_ && stmt_ == walk_.get() && walkColumn_[i] < 0) Widen();
  if (!have_[i]) Read(i, stmt_ == walk_.get() ? walkColumn_[i] : static_cast<int>(i) + offset_);
}

void RowCache::RefuseBeyondItsField(size_t i) const {
  if (!db::Fits(table_->rules.Field(i), values_[i])) throw DamagedDatabase(conn_->file());
}

const Value& RowCache::Cell(size_t i) {
  if (have_[i] != kChecked) {
    if (!have_[i]) Fetch(i);
    // Most texts are decided by their bytes: only a longer one counts its characters.
    if (textSize_[i] && values_[i].IsText() && values_[i].AsText().size() > textSize_[i])
      RefuseBeyondItsField(i);
    have_[i] = kChecked;
  }
  return values_[i];
}

void RowCache::Park() {
  if (!stmt_ && !walking_) return;
  // Read, not handed over: a field the caller never asks for fails nothing here.
  if (stmt_) {
    for (size_t i = 0; i < values_.size(); ++i)
      if (!have_[i]) Fetch(i);
  }
  ResetStmt();
  StopWalk();
}

// The first row is fetched whole because nothing is known yet of the fields wanted. Later loads
// try a walk over just the used ones, and a false from Walk falls back to the lookup by rowid.
void RowCache::Load(sqlite3_int64 rowid) {
  if (fetches_++ > 0 && Walk(rowid)) return;
  FetchWhole(rowid);
}

void RowCache::FetchWhole(sqlite3_int64 rowid) {
  ResetStmt();
  sqlite3_stmt* s = fetch_.get();
  sqlite3_bind_int64(s, 1, rowid);
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    rowid_ = rowid;
    Stepped(s, 0);
    return;
  }
  StepScope scope(s);
  loaded_ = false;
  if (rc == SQLITE_DONE) throw kNoCurrentRecord.Error();  // deleted since the snapshot
  conn_->Fail(rc, table_->name);
}

bool RowCache::Walk(sqlite3_int64 rowid) {
  if (walkSet_ != used_) {
    StopWalk();
    conn_->Recycle(walk_);
    walkSet_ = used_;
    std::string columns = table_->rowid;
    int n = 1;
    for (size_t i = 0; i < used_.size(); ++i) {
      walkColumn_[i] = used_[i] ? n++ : -1;
      if (used_[i]) columns += ", " + table_->quotedFields[i];
    }
    walk_ = conn_->Acquire("SELECT " + columns + " FROM " + table_->quoted + " WHERE " +
                               table_->rowid + " >= ?1 ORDER BY " + table_->rowid,
                           table_->name);
  }
  sqlite3_stmt* s = walk_.get();
  sqlite3* db = conn_->db();
  // Backwards, the row again after a store, rows changed since it stepped, or far ahead (the
  // loop passed over rows that cannot change): sought anew.
  if (walking_ &&
      (walkAt_ >= rowid || sqlite3_total_changes64(db) != walkChanges_ ||
       static_cast<std::uint64_t>(rowid) - static_cast<std::uint64_t>(walkAt_) > kWalkAhead))
    StopWalk();
  const auto step = [&] {
    if (stmt_ == s) stmt_ = nullptr;
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      walkAt_ = sqlite3_column_int64(s, 0);
      walkChanges_ = sqlite3_total_changes64(db);
      return true;
    }
    StopWalk();
    if (rc != SQLITE_DONE) conn_->Fail(rc, table_->name);
    return false;
  };
  if (!walking_) {
    ResetStmt();
    sqlite3_bind_int64(s, 1, rowid);
    walking_ = true;
    if (!step()) return false;
  }
  while (walkAt_ < rowid)
    if (!step()) return false;
  if (walkAt_ != rowid) return false;  // not met: fetched by rowid, the walk keeps its place
  ResetStmt();
  rowid_ = rowid;
  Stepped(s, 0);
  return true;
}

// Lets a walk survive a store to its own row. If the count was 40 at its last step and before the
// store, 41 is accepted as the new mark; 42, as when a trigger changed another row, makes the next
// Walk seek anew.
void RowCache::StoredRow(sqlite3_int64 rowid, std::int64_t changesBefore) {
  const std::int64_t now = sqlite3_total_changes64(conn_->db());
  if (walking_ && walkAt_ == rowid && walkChanges_ == changesBefore && now == changesBefore + 1)
    walkChanges_ = now;
}

void RowCache::Widen() {
  sqlite3_stmt* walk = walk_.get();
  for (size_t i = 0; i < values_.size(); ++i) {
    if (walkColumn_[i] < 0 || have_[i]) continue;
    ReadColumn(walk, walkColumn_[i], values_[i]);
    have_[i] = kRead;
  }
  stmt_ = nullptr;
  std::vector<char> keep = have_;
  FetchWhole(rowid_);
  have_ = std::move(keep);  // what the walk gave stays; the rest comes from the whole row
}

void SqliteRecordset::MoveFirst() {
  RequireOpen();
  SavePendingBeforeMove();
  if (o_.snapshot)
    PositionSnapshot(0);
  else
    FetchDynamic(std::numeric_limits<sqlite3_int64>::min());
}

void SqliteRecordset::MoveNext() {
  RequireOpen();
  RequireCurrent();
  // Saving comes before the position is used, because storing an added row makes that row the
  // current one.
  SavePendingBeforeMove();
  if (o_.snapshot)
    PositionSnapshot(o_.pos + 1);
  else
    FetchDynamic(o_.rowid);
}

size_t SqliteRecordset::FieldIndex(const std::string& name) const {
  // Fields are named in every row, nearly always as they are stored: that needs no folded copy.
  if (auto stored = o_.table.byStoredName.find(name); stored != o_.table.byStoredName.end())
    return stored->second;
  auto it = o_.table.byLowerName.find(AsciiLower(name));
  if (it == o_.table.byLowerName.end())
    throw VbError(ado::kItemNotFound, "要求された名前 " + QuoteForMessage(name) +
                                          " に対応する項目がコレクションで見つかりません。");
  return it->second;
}

// An assigned value hides the stored one. A row being added gives null for its other fields and
// needs no current row, so it can be read even in an empty table.
const Value& SqliteRecordset::Read(size_t i) const {
  if (o_.mode != Mode::kNone && o_.assigned[i]) return o_.pending[i];
  if (o_.mode == Mode::kAdd) return null_;
  RequireCurrent();
  if (!o_.row.Loaded()) o_.row.Load(o_.rowid);
  return o_.row.Cell(i);
}

Value SqliteRecordset::GetValue(const std::string& field) const {
  RequireOpen();
  return Read(FieldIndex(field));
}

// Gives a reference into the cache or the pending values, which a later move or assignment may
// overwrite; GetValue returns a copy.
const Value& SqliteRecordset::GetValueAt(int position) const {
  RequireOpen();
  return Read(CheckedPosition(position));
}

void SqliteRecordset::Assign(size_t i, const Value& value) {
  RequireUpdatable();
  // The first assignment to an existing row opens an edit; during AddNew the mode stays kAdd and
  // no current row is required.
  if (o_.mode == Mode::kNone) {
    RequireCurrent();
    o_.mode = Mode::kEdit;
  }
  o_.pending[i] = value;
  o_.assigned[i] = 1;
}

void SqliteRecordset::SetValue(const std::string& field, const Value& value) {
  RequireOpen();
  // Asked before the name is looked up, so a recordset that cannot be updated says so even for an
  // unknown field.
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
  if (o_.mode != Mode::kNone) Update();  // ADO stores a pending edit first
  o_.mode = Mode::kAdd;
  // Old pending values may remain, but with their flags cleared neither Read nor Update looks at
  // them.
  std::fill(o_.assigned.begin(), o_.assigned.end(), 0);
}

PooledStmt& SqliteRecordset::StoreStatement(bool adding) {
  auto same = [&](const StoreStmt& p) { return p.adding == adding && p.fields == o_.assigned; };
  if (o_.lastStore < o_.stores.size() && same(o_.stores[o_.lastStore]))
    return o_.stores[o_.lastStore].stmt;
  for (size_t k = 0; k < o_.stores.size(); ++k)
    if (same(o_.stores[k])) return o_.stores[o_.lastStore = k].stmt;

  std::string sql;
  if (adding) {
    std::string names, marks;
    for (size_t i = 0; i < o_.table.fields.size(); ++i) {
      if (!o_.assigned[i]) continue;
      if (!names.empty()) names += ", ", marks += ", ";
      names += o_.table.quotedFields[i];
      marks += "?";
    }
    sql = names.empty()
              ? "INSERT INTO " + o_.table.quoted + " DEFAULT VALUES"
              : "INSERT INTO " + o_.table.quoted + " (" + names + ") VALUES (" + marks + ")";
  } else {
    sql = "UPDATE " + o_.table.quoted + " SET ";
    bool first = true;
    for (size_t i = 0; i < o_.table.fields.size(); ++i) {
      if (!o_.assigned[i]) continue;
      if (!first) sql += ", ";
      first = false;
      sql += o_.table.quotedFields[i] + " = ?";
    }
    sql += " WHERE " + o_.table.rowid + " = ?";
  }
  PooledStmt stmt = o_.conn->Acquire(sql, o_.table.name);
  o_.stores.push_back(StoreStmt{adding, o_.assigned, std::move(stmt)});
  o_.lastStore = o_.stores.size() - 1;
  return o_.stores.back().stmt;
}

void SqliteRecordset::Update() {
  RequireOpen();
  RequireUpdatable();
  if (o_.mode == Mode::kNone) return;
  const bool adding = o_.mode == Mode::kAdd;
  if (!adding) {
    RequireCurrent();
    // Only the fields whose value changes are written; a field given the value it was read
    // with stays as it is.
    bool any = false;
    for (size_t i = 0; i < o_.table.fields.size(); ++i) {
      if (!o_.assigned[i]) continue;
      // Compared only if the row is already loaded; otherwise the field counts as changed, which
      // saves a read.
      if (o_.row.Loaded() && o_.row.Cell(i) == o_.pending[i])
        o_.assigned[i] = 0;
      else
        any = true;
    }
    if (!any) return DropPending();
  }

  // Refused as Jet refuses it: the edit stays pending.
  o_.table.rules.CheckStore(o_.assigned, o_.pending);
  // Chosen only after unchanged fields have lost their flags, since those flags select both the
  // SQL and the values bound.
  sqlite3_stmt* s = StoreStatement(adding).get();
  std::int64_t changesBefore = 0;
  o_.row.Drop();  // only a walk forwards stays on the row it writes, which SQLite allows
  {
    StepScope scope(s);
    int n = 0;
    for (size_t i = 0; i < o_.table.fields.size(); ++i)
      if (o_.assigned[i]) Bind(s, ++n, o_.pending[i]);
    if (!adding) sqlite3_bind_int64(s, ++n, o_.rowid);
    o_.conn->BeforeStore();
    // Taken after BeforeStore, so that only this store lies between it and the count StoredRow
    // compares.
    changesBefore = sqlite3_total_changes64(o_.conn->db());
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) o_.conn->Fail(rc, o_.table.name);  // the pending changes stay, as in ADO
  }
  sqlite3* db = o_.conn->db();
  // An UPDATE that meets no row still ends in SQLITE_DONE; only a count of 0 shows that the row is
  // gone. It is read at once, before another write can replace it.
  const bool changed = sqlite3_changes(db) > 0;
  if (!adding) o_.row.StoredRow(o_.rowid, changesBefore);
  if (adding) {
    // The new row becomes the current one.
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
    if (o_.snapshot) {
      // The new row joins the snapshot at its end, whether or not it meets the source's condition.
      o_.rowids.push_back(id);
      PositionSnapshot(o_.rowids.size() - 1);
    } else {
      o_.rowid = id;
      o_.eof = false;
    }
  }
  o_.conn->AfterStore(true);
  // Thrown before DropPending, so the edit stays pending.
  if (!adding && !changed) throw kNoCurrentRecord.Error();  // the row is gone
  // The row is not loaded: read back as stored (column affinity may have converted a value)
  DropPending();
}

}  // namespace tmu::sqlite
