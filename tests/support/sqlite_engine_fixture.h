// The fixture of the SQLite engine's tests: database files made directly with SQLite, as the
// fixture tool makes them, opened through the engine on a test platform.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "database/sqlite/engine_sqlite.h"
#include "database/sqlite/password_verifier.h"
#include "support/db.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tmu {

inline constexpr int kGeneral = -2147467259;

inline std::string ConnectionString(const std::string& path, const std::string& password = "") {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path +
         ";Jet OLEDB:Database Password=" + password + ";";
}

inline std::set<std::string> FilesIn(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

class SqliteEngineTest : public ::testing::Test {
 protected:
  // A database file made directly with SQLite, as the fixture tool makes them.
  std::string MakeDb(const std::string& name, const std::string& sql,
                     const std::string& password = "") {
    const std::string path = (dir.path() / name).string();
    test::Exec(path, sql, test::Journal::kAsMade);
    if (!password.empty()) {
      sqlite3* db = nullptr;
      EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
      db::SetDatabasePassword(db, password, 1000);
      sqlite3_close(db);
    }
    return path;
  }

  std::unique_ptr<Connection> OpenDb(const std::string& path, const std::string& password = "") {
    auto cn = engine->NewConnection();
    cn->Open(ConnectionString(path, password), "", "", adConnectUnspecified);
    return cn;
  }

  std::unique_ptr<Recordset> OpenRs(Connection& cn, const std::string& source, int cursor,
                                    int lock) {
    auto rs = engine->NewRecordset();
    rs->Open(source, cn, cursor, lock, adCmdUnspecified);
    return rs;
  }
  std::unique_ptr<Recordset> OpenRs(Connection& cn, const std::string& source,
                                    const std::vector<Value>& parameters, int cursor, int lock) {
    auto rs = engine->NewRecordset();
    rs->OpenWithParameters(source, parameters, cn, cursor, lock, adCmdUnspecified);
    return rs;
  }

  long CountRows(Connection& cn, const std::string& table) {
    auto rs = OpenRs(cn, table, adOpenStatic, adLockReadOnly);
    return rs->RecordCount();
  }

  test::TempDir dir;
  test::TestPlatform platform;
  std::unique_ptr<Engine> engine = CreateSqliteEngine(platform);
};

inline constexpr const char* kMaster =
    "CREATE TABLE ITC_MASTER(IC_CODE TEXT, ROAD_NAME TEXT, IC_NAME TEXT);"
    "INSERT INTO ITC_MASTER VALUES ('101', '東名高速', '東京'), ('102', '東名高速', '横浜町田'),"
    "('it''s', 'x', 'y'), ('103', NULL, '厚木');"
    "CREATE TABLE VERSION(MST_VER TEXT);";

}  // namespace tmu
