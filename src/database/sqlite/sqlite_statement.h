// Pieces the stand-in engine's files share: SQLite failures in the provider's numbering, prepared
// statements and their scopes, and values bound to and read from a statement.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "database/jet_errors.h"
#include "database/value.h"

namespace tmu::sqlite {

// A name inside an error text, between single quotes as the provider writes it; nothing is
// escaped, so the result is for messages only, never for SQL (QuoteIdentifier is).
std::string QuoteForMessage(std::string_view s);

// SQLite identifiers are quoted with double quotes, a doubled one inside standing for one.
std::string QuoteIdentifier(std::string_view name);

// The file is no sound database, or cannot be opened.
VbError NotADatabaseError(const std::string& file);
[[noreturn]] void NotADatabase(const std::string& file);
VbError CannotOpenError(const std::string& file);

// The error of a failed SQLite call, in the provider's numbering, naming the file and table.
VbError SqliteFailure(sqlite3* db, int rc, const std::string& file, const std::string& table);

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

// The statements of the engine's own (the schema, pragmas), each prepared, stepped and finalized
// at once; a failure is the file's, naming no table.
// Steps through every row.
void StepThrough(sqlite3* db, const char* sql, const std::string& file);
// The first column of the first row as text, empty for NULL; no row is a failure.
std::string FirstText(sqlite3* db, const char* sql, const std::string& file);
// Runs a statement that gives no rows.
void ExecOrFail(sqlite3* db, const char* sql, const std::string& file);

void Bind(sqlite3_stmt* s, int index, const Value& v);

// One column of a stepped statement into a value, reusing the storage of the text it held.
void ReadColumn(sqlite3_stmt* s, int i, Value& out);

// A statement with the text it was prepared from, so that it can go back to its connection's pool.
struct PooledStmt {
  std::string sql;
  Stmt stmt;
  sqlite3_stmt* get() const { return stmt.get(); }
};

}  // namespace tmu::sqlite
