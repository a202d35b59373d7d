#include "database/sqlite/engine_sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/sqlite_engine_fixture.h"

namespace tmu {
namespace {

// The way the history reflection drives the engine: a static, updatable selection on the
// installation's history, a lookup recordset per code on the shipped master, one Update per row.
TEST_F(SqliteEngineTest, HistoryReflectionAcrossTwoDatabases) {
  auto master = OpenDb(MakeDb("vETC_MST.mdb", kMaster, "marigolds"), "marigolds");
  auto history = OpenDb(MakeDb("ETC_DAT.mdb",
                               "CREATE TABLE ETC_DATA(ID INTEGER PRIMARY KEY, ITC_IN_ROAD,"
                               " ITC_IN_GATE, 入口料金所 TEXT);"
                               "INSERT INTO ETC_DATA VALUES (1, '101', 102, 'old'),"
                               "(2, '名前', '名前', 'keep'), (3, '999', NULL, 'keep'),"
                               "(4, NULL, ' 101 ', 'keep');",
                               "marigolds"),
                        "marigolds");
  auto rs = OpenRs(*history,
                   "SELECT * FROM ETC_DATA WHERE IsNumeric(ITC_IN_ROAD) = True OR "
                   "IsNumeric(ITC_IN_GATE) = True",
                   adOpenStatic, adLockOptimistic);
  ASSERT_EQ(rs->RecordCount(), 3);
  auto lookup = [&](const Value& code, const char* field) -> std::string {
    auto found = OpenRs(*master, "SELECT * FROM ITC_MASTER WHERE IC_CODE = ?",
                        {Value(ValueToText(code))}, adOpenDynamic, adLockReadOnly);
    std::string name = found->Eof() ? "" : ValueToText(found->GetValue(field));
    found->Close();
    return name;
  };
  for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
    std::string road, gate;
    if (IsNumeric(rs->GetValue("ITC_IN_ROAD"))) {
      road = lookup(rs->GetValue("ITC_IN_ROAD"), "ROAD_NAME");
      if (!road.empty()) rs->SetValue("ITC_IN_ROAD", Value(road));
    }
    if (IsNumeric(rs->GetValue("ITC_IN_GATE"))) {
      gate = lookup(rs->GetValue("ITC_IN_GATE"), "IC_NAME");
      if (!gate.empty()) rs->SetValue("ITC_IN_GATE", Value(gate));
    }
    if (!road.empty() && !gate.empty()) rs->SetValue("入口料金所", Value(road + " " + gate));
    rs->Update();
    EXPECT_EQ(rs->RecordCount(), 3);
  }
  rs->Close();
  history->Close();

  history = OpenDb((dir.path() / "ETC_DAT.mdb").string(), "marigolds");
  auto check = OpenRs(*history, "ETC_DATA", adOpenStatic, adLockReadOnly);
  std::vector<std::vector<Value>> rows;
  for (; !check->Eof(); check->MoveNext())
    rows.push_back({check->GetValue("ITC_IN_ROAD"), check->GetValue("ITC_IN_GATE"),
                    check->GetValue("入口料金所")});
  const std::vector<std::vector<Value>> expected = {
      {Value("東名高速"), Value("横浜町田"), Value("東名高速 横浜町田")},
      {Value("名前"), Value("名前"), Value("keep")},
      {Value("999"), Value(), Value("keep")},    // an unknown code stays
      {Value(), Value(" 101 "), Value("keep")},  // " 101 " is numeric but no IC_CODE
  };
  EXPECT_EQ(rows, expected);
}

// Every platform links the SQLite of third_party/sqlite, never the system's library.
TEST(SqliteLibraryTest, IsTheVendoredAmalgamation) {
  EXPECT_STREQ(sqlite3_libversion(), "3.53.2");
  EXPECT_STREQ(sqlite3_sourceid(), SQLITE_SOURCE_ID);
}

}  // namespace
}  // namespace tmu
