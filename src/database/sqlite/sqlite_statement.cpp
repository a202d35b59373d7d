#include "database/sqlite/sqlite_statement.h"

#include "base/error.h"

namespace tmu::sqlite {

// The engine speaks in the provider's error numbers and texts (jet_errors.h).
using namespace db;

std::string QuoteForMessage(std::string_view s) {
  return "'" + std::string(s) + "'";
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

VbError NotADatabaseError(const std::string& file) {
  return DamagedDatabase(file);
}

[[noreturn]] void NotADatabase(const std::string& file) {
  throw NotADatabaseError(file);
}

VbError CannotOpenError(const std::string& file) {
  return VbError(kErrGeneral, "ファイル " + QuoteForMessage(file) + " を開けません。");
}

// The error of a failed SQLite call, in the provider's numbering, naming the file and table.
VbError SqliteFailure(sqlite3* db, int rc, const std::string& file, const std::string& table) {
  const std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return VbError(kErrGeneral, "ファイル " + QuoteForMessage(file) +
                                      " は既に使用中です。他のユーザーまたはプログラムが"
                                      "使用中のため、開けないか、ロックできません。");
    case SQLITE_CONSTRAINT:
      return VbError(kErrIntegrity, "テーブル " + QuoteForMessage(table) +
                                        " の値が制約に違反しているため、レコードを保存できません"
                                        "でした。(" +
                                        detail + ")");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return NotADatabaseError(file);
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return VbError(kErrGeneral, "データベース " + QuoteForMessage(file) +
                                      " は読み取り専用のため、更新できません。");
    case SQLITE_FULL:
      return VbError(kErrGeneral, "ディスクがいっぱいのため、データベース " +
                                      QuoteForMessage(file) + " に書き込めません。");
    case SQLITE_CANTOPEN:
      return CannotOpenError(file);
    case SQLITE_INTERRUPT:
      return VbError(kErrGeneral, "データベース " + QuoteForMessage(file) +
                                      " の操作が終わらないため、中断しました。(" + detail + ")");
    default:
      return VbError(kErrGeneral, "データベース " + QuoteForMessage(file) +
                                      " の操作中に予期しないエラーが発生しました。(" + detail +
                                      ")");
  }
}

namespace {

Stmt PrepareOnce(sqlite3* db, const char* sql, const std::string& file) {
  sqlite3_stmt* s = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  Stmt stmt(s);
  if (rc != SQLITE_OK) throw SqliteFailure(db, rc, file, "");
  return stmt;
}

}  // namespace

void StepThrough(sqlite3* db, const char* sql, const std::string& file) {
  const Stmt s = PrepareOnce(db, sql, file);
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) throw SqliteFailure(db, rc, file, "");
}

std::string FirstText(sqlite3* db, const char* sql, const std::string& file) {
  const Stmt s = PrepareOnce(db, sql, file);
  const int rc = sqlite3_step(s.get());
  if (rc != SQLITE_ROW) throw SqliteFailure(db, rc, file, "");
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
  return text ? std::string(text) : std::string();
}

void ExecOrFail(sqlite3* db, const char* sql, const std::string& file) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SqliteFailure(db, rc, file, "");
}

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

void ReadColumn(sqlite3_stmt* s, int i, Value& out) {
  // The column's value taken once and asked its type and contents: each sqlite3_column_ call
  // seeks the column again. The engine's connections are opened without a mutex, where SQLite
  // makes no difference between a protected value and the one a column gives.
  sqlite3_value* v = sqlite3_column_value(s, i);
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      out = Value(static_cast<std::int64_t>(sqlite3_value_int64(v)));
      break;
    case SQLITE_FLOAT:
      out = Value(sqlite3_value_double(v));
      break;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      if (!p) rt::Raise(rt::kOutOfMemory);  // the text could not be made
      out.AssignText(std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v))));
      break;
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
      const auto n = static_cast<size_t>(sqlite3_value_bytes(v));
      out.AssignText(p ? std::string_view(p, n) : std::string_view());
      break;
    }
    default:
      out = Value();
      break;
  }
}

}  // namespace tmu::sqlite
