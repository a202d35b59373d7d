#include "support/layouts.h"

#include <filesystem>
#include <fstream>

#include "support/db.h"

namespace tmu::test {

std::string Lit(const std::string& s) {
  if (s == "NULL") return s;
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

namespace {

std::string BoothInserts(const std::string& table, const std::vector<Booth>& booths) {
  std::string sql;
  for (const auto& b : booths)
    sql += "INSERT INTO " + table + " VALUES(" + Lit(b.code) + "," + Lit(b.road) + "," +
           Lit(b.name) + ", 'extra');";
  return sql;
}

const char* kJidColumns =
    "JID_CODE_FROM TEXT, JID_CODE_TO TEXT, IC_CODE TEXT, JID_NAME TEXT, CAR_NAME1 TEXT, "
    "CAR_NAME2 TEXT, CAR_NAME3 TEXT, CAR_NAME4 TEXT, CAR_NAME5 TEXT, CAR_NAME6 TEXT, "
    "CAR_NAME255 TEXT, NOTE TEXT DEFAULT 'default note'";

std::string HistoryTable(int v) {
  if (v == 3)
    return "CREATE TABLE IF NOT EXISTS ETC_DATA(ID INTEGER PRIMARY KEY, ITC_IN_ROAD TEXT, "
           "ITC_IN_GATE TEXT, "
           "ITC_OUT_ROAD TEXT, ITC_OUT_GATE TEXT, 入口料金所 TEXT, 出口料金所 TEXT, FEE INTEGER);";
  return "CREATE TABLE IF NOT EXISTS ETC_DATA(ID INTEGER PRIMARY KEY, ROUTE_NAM_FROM TEXT, "
         "GATE_NAM_FROM TEXT, "
         "ROUTE_NAM_TO TEXT, GATE_NAM_TO TEXT, 入口料金所 TEXT, 出口料金所 TEXT, FEE INTEGER);";
}

}  // namespace

void MakeShippedMaster(const std::string& folder, const std::vector<Booth>& booths, int offices,
                       const std::string& version) {
  std::filesystem::create_directories(folder);
  std::string sql =
      "CREATE TABLE ITC_MASTER(IC_CODE TEXT, ROAD_NAME TEXT, IC_NAME TEXT, NOTE TEXT);"
      "CREATE INDEX ITC_MASTER_IC_CODE ON ITC_MASTER(IC_CODE);"
      "CREATE TABLE JID_MASTER(" +
      std::string(kJidColumns) + "); CREATE TABLE VERSION(MST_VER TEXT);" +
      BoothInserts("ITC_MASTER", booths);
  for (int i = 1; i <= offices; ++i) {
    const std::string n = std::to_string(i);
    sql += "INSERT INTO JID_MASTER VALUES('F" + n + "','T" + n + "','" + n + "','事業所" + n +
           "','a','b','c','d','e','f','z','shipped');";
  }
  if (!version.empty()) sql += "INSERT INTO VERSION VALUES(" + Lit(version) + ");";
  Exec(folder + "/vETC_MST.mdb", "BEGIN;" + sql + "COMMIT;");
}

void MakeInstallation(const std::string& folder, int v, const std::string& programFile,
                      const std::vector<Booth>& booths, const std::string& version) {
  std::filesystem::create_directories(folder);
  if (!programFile.empty()) std::ofstream(folder + "/" + programFile) << "MZ";
  const std::string mast =
      "CREATE TABLE ITC_MAST(IC_COD TEXT, ROAD_NAM TEXT, IC_NAM TEXT, NOTE TEXT DEFAULT 'new');" +
      BoothInserts("ITC_MAST", booths);
  if (v == 1) {
    Exec(folder + "/ETC_MDB.mdb", mast + HistoryTable(1));
  } else if (v == 2) {
    Exec(folder + "/ETC_MST.mdb",
         mast + "CREATE TABLE ITC_VERSION(IC_VER TEXT);" +
             (version.empty() ? "" : "INSERT INTO ITC_VERSION VALUES(" + Lit(version) + ");"));
    Exec(folder + "/ETC_MDB.mdb", HistoryTable(2));
  } else {
    Exec(folder + "/ETC_MST.mdb",
         "CREATE TABLE ITC_MASTER(IC_CODE TEXT, ROAD_NAME TEXT, IC_NAME TEXT, NOTE TEXT DEFAULT "
         "'new');" +
             BoothInserts("ITC_MASTER", booths) + "CREATE TABLE JID_MASTER(" + kJidColumns +
             "); INSERT INTO JID_MASTER(JID_CODE_FROM) VALUES('old');"
             "CREATE TABLE VERSION(MST_VER TEXT);" +
             (version.empty() ? "" : "INSERT INTO VERSION VALUES(" + Lit(version) + ");"));
    Exec(folder + "/ETC_DAT.mdb", HistoryTable(3));
  }
}

void AddHistory(const std::string& file, int v, const std::vector<std::vector<std::string>>& rows) {
  std::string sql = "BEGIN;";
  for (const auto& r : rows) {
    sql += v == 3 ? "INSERT INTO ETC_DATA(ITC_IN_ROAD, ITC_IN_GATE, ITC_OUT_ROAD, ITC_OUT_GATE, "
                    "入口料金所, 出口料金所, FEE) VALUES("
                  : "INSERT INTO ETC_DATA(ROUTE_NAM_FROM, GATE_NAM_FROM, ROUTE_NAM_TO, "
                    "GATE_NAM_TO, 入口料金所, 出口料金所, FEE) VALUES(";
    for (const auto& f : r) sql += f + ",";
    sql += "1200);";
  }
  Exec(file, sql + "COMMIT;");
}

const std::vector<Booth>& LookupBooths() {
  static const std::vector<Booth> booths = {
      {"01101", "東名高速道路", "東京"},   {"1101", "数字道路", "数字料金所"},
      {"02201", "中央自動車道", "八王子"}, {"02201", "別の道路", "別の料金所"},
      {"03301", "NULL", "名前だけ"},       {"03302", "道だけ", ""},
  };
  return booths;
}

}  // namespace tmu::test
