#include "support/db.h"

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>

namespace tmu::test {

namespace {

struct Db {
  explicit Db(const std::string& file) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
      throw std::runtime_error("cannot open " + file);
    sqlite3_busy_timeout(db, 2000);
  }
  ~Db() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

}  // namespace

void Exec(const std::string& file, const std::string& sql, Journal journal) {
  Db d(file);
  char* err = nullptr;
  const std::string all = journal == Journal::kWal ? "PRAGMA journal_mode=WAL;" + sql : sql;
  if (sqlite3_exec(d.db, all.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error("SQL failed on " + file + ": " + msg);
  }
}

Rows Query(const std::string& file, const std::string& sql) {
  Db d(file);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(d.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("bad query: ") + sqlite3_errmsg(d.db));
  Rows rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const auto* t = sqlite3_column_text(st, i);
      row.push_back(sqlite3_column_type(st, i) == SQLITE_NULL
                        ? "NULL"
                        : std::string(reinterpret_cast<const char*>(t)));
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return rows;
}

std::string TypeOf(const std::string& file, const std::string& sql) {
  const Rows r = Query(file, "SELECT typeof((" + sql + "))");
  return r.empty() ? "" : r[0][0];
}

}  // namespace tmu::test
