#include "database/engine_sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "base/error.h"
#include "common/common.h"
#include "database/password_verifier.h"
#include "support/error_of.h"
#include "support/fault_vfs.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tmu {
namespace {

namespace fs = std::filesystem;
using test::ErrorOf;
constexpr int kGeneral = -2147467259;

std::string ConnectionString(const std::string& path, const std::string& password = "") {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path +
         ";Jet OLEDB:Database Password=" + password + ";";
}

std::set<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class SqliteEngineTest : public ::testing::Test {
 protected:
  // A database file made directly with SQLite, as the fixture tool makes them.
  std::string MakeDb(const std::string& name, const std::string& sql,
                     const std::string& password = "") {
    const std::string path = (dir.path() / name).string();
    sqlite3* db = nullptr;
    EXPECT_EQ(
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
    sqlite3_free(err);
    if (!password.empty()) db::SetDatabasePassword(db, password, 1000);
    sqlite3_close(db);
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

constexpr const char* kMaster =
    "CREATE TABLE ITC_MASTER(IC_CODE TEXT, ROAD_NAME TEXT, IC_NAME TEXT);"
    "INSERT INTO ITC_MASTER VALUES ('101', '東名高速', '東京'), ('102', '東名高速', '横浜町田'),"
    "('it''s', 'x', 'y'), ('103', NULL, '厚木');"
    "CREATE TABLE VERSION(MST_VER TEXT);";

// --- opening ---------------------------------------------------------------------------------

TEST_F(SqliteEngineTest, OpensAndServesATable) {
  const auto path = MakeDb("ETC_MST.mdb", kMaster);
  auto cn = OpenDb(path);
  EXPECT_TRUE(cn->IsOpen());
  auto rs = OpenRs(*cn, "ITC_MASTER", adOpenDynamic, adLockReadOnly);
  ASSERT_FALSE(rs->Eof());
  EXPECT_EQ(rs->GetValue("IC_NAME"), Value("東京"));
  EXPECT_EQ(rs->GetValue("ic_name"), Value("東京"));  // names match regardless of case
  rs->MoveNext();
  EXPECT_EQ(rs->GetValue("IC_CODE"), Value("102"));
  rs->Close();
  cn->Close();
  EXPECT_FALSE(cn->IsOpen());
  EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{"ETC_MST.mdb"});  // WAL files gone
}

TEST_F(SqliteEngineTest, WindowsPathAndQuotedDataSourceWithSemicolon) {
  fs::create_directories(dir.path() / "a;b'c");
  const auto path = MakeDb("a;b'c/ETC_MST.mdb", kMaster);
  std::string windowsPath = path;  // the posix platform maps backslashes to slashes
  for (char& c : windowsPath)
    if (c == '/') c = '\\';
  auto cn = engine->NewConnection();
  cn->Open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"" + windowsPath +
               "\";Jet OLEDB:Database Password=;",
           "", "", -1);
  EXPECT_EQ(CountRows(*cn, "ITC_MASTER"), 4);
}

TEST_F(SqliteEngineTest, ConnectionStringRefusals) {
  const auto path = MakeDb("ETC_MST.mdb", kMaster);
  struct Case {
    std::string text;
    int number;
  } cases[] = {
      {"Provider=SQLOLEDB;Data Source=" + path + ";", 3706},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path + ";Persist Security Info=False;",
       -2147217887},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"" + path + ";", -2147217805},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source", -2147217805},
  };
  for (const auto& c : cases) {
    auto cn = engine->NewConnection();
    EXPECT_EQ(ErrorOf([&] { cn->Open(c.text, "", "", -1); }).number, c.number) << c.text;
    EXPECT_FALSE(cn->IsOpen());
  }
}

TEST_F(SqliteEngineTest, MissingFileIsAnErrorAndNothingIsCreated) {
  auto cn = engine->NewConnection();
  const std::string path = (dir.path() / "ETC_MST.mdb").string();
  const VbError e = ErrorOf([&] { cn->Open(ConnectionString(path), "", "", -1); });
  EXPECT_EQ(e.number, kGeneral);
  EXPECT_NE(e.description.find(path), std::string::npos) << e.description;
  EXPECT_TRUE(FilesIn(dir.path()).empty());
  EXPECT_FALSE(cn->IsOpen());
}

TEST_F(SqliteEngineTest, FilesThatAreNoSoundDatabaseAreLeftAsTheyWere) {
  // A sound database to cut short.
  const auto full = MakeDb("full.db",
                           "CREATE TABLE T(A TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 2000) INSERT INTO T SELECT printf('%0100d', i) FROM n;");
  const std::string whole = test::ReadFile(full);
  fs::remove(full);
  std::string random(8192, '\0');
  unsigned x = 12345;
  for (char& c : random) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  std::string header = whole.substr(0, 100);  // a header alone, page size but no pages

  const std::pair<const char*, std::string> files[] = {
      {"empty.mdb", ""},
      {"random.mdb", random},
      {"text.mdb", "Provider=Microsoft.Jet.OLEDB.4.0\r\nこれはデータベースではありません。\r\n"},
      {"truncated.mdb", whole.substr(0, whole.size() / 2)},
      {"header.mdb", header},
      {"oddsize.mdb", whole.substr(0, whole.size() - 100)},
      {"garbled.mdb", whole.substr(0, 100) + random.substr(0, 4096 - 100) + whole.substr(4096)},
      {"datapage.mdb", whole.substr(0, 5 * 4096) + random.substr(0, 4096) + whole.substr(6 * 4096)},
  };
  for (const auto& [name, content] : files) {
    const auto path = dir.Write(name, content);
    const auto before = FilesIn(dir.path());
    auto cn = engine->NewConnection();
    const VbError e = ErrorOf([&] { cn->Open(ConnectionString(path.string()), "", "", -1); });
    EXPECT_EQ(e.number, kGeneral) << name << ": " << e.description;
    EXPECT_NE(e.description.find(name), std::string::npos) << e.description;
    EXPECT_FALSE(cn->IsOpen()) << name;
    EXPECT_EQ(test::ReadFile(path), content) << name;
    EXPECT_EQ(FilesIn(dir.path()), before) << name;
  }
}

// --- password --------------------------------------------------------------------------------

TEST_F(SqliteEngineTest, PasswordProtectedDatabase) {
  // Rollback-journal and WAL files alike (the fixture tool makes WAL files).
  const std::pair<const char*, const char*> kinds[] = {
      {"ETC_MST.mdb", "PRAGMA journal_mode=DELETE;"}, {"vETC_MST.mdb", "PRAGMA journal_mode=WAL;"}};
  for (const auto& [name, mode] : kinds) {
    const auto path = MakeDb(name, std::string(mode) + kMaster, "marigolds");
    EXPECT_EQ(test::ReadFile(path).find("marigolds"), std::string::npos);  // never in the clear

    EXPECT_EQ(CountRows(*OpenDb(path, "marigolds"), "ITC_MASTER"), 4);
    for (const char* wrong : {"Marigolds", "", "marigold", "marigoldss"}) {
      const std::string before = test::ReadFile(path);
      const auto files = FilesIn(dir.path());
      auto cn = engine->NewConnection();
      const VbError e = ErrorOf([&] { cn->Open(ConnectionString(path, wrong), "", "", -1); });
      EXPECT_EQ(e.number, -2147217843) << wrong;
      EXPECT_EQ(e.description, "パスワードが無効です。");
      EXPECT_FALSE(cn->IsOpen());
      EXPECT_EQ(test::ReadFile(path), before) << mode;
      EXPECT_EQ(FilesIn(dir.path()), files) << mode;
    }
  }
}

TEST_F(SqliteEngineTest, DatabaseWithoutPasswordOpensWithAny) {
  const auto path = MakeDb("ETC_MST.mdb", kMaster);
  for (const char* pw : {"", "marigolds"}) EXPECT_EQ(CountRows(*OpenDb(path, pw), "ITC_MASTER"), 4);
}

TEST_F(SqliteEngineTest, ThePasswordTableIsNoTableOfTheDatabase) {
  const auto path = MakeDb("ETC_MST.mdb", kMaster, "marigolds");
  auto cn = OpenDb(path, "marigolds");
  EXPECT_EQ(ErrorOf([&] { OpenRs(*cn, "tmu_password", adOpenDynamic, adLockOptimistic); }).number,
            -2147217865);
}

TEST_F(SqliteEngineTest, NoErrorTextCarriesThePasswordOrTheConnectionString) {
  const std::string pw = "secretpass";
  const auto path = MakeDb("ETC_MST.mdb", kMaster, pw);
  std::vector<VbError> errors;
  auto cn = engine->NewConnection();
  errors.push_back(ErrorOf([&] { cn->Open(ConnectionString(path, pw + "x"), "", "", -1); }));
  errors.push_back(ErrorOf([&] { cn->Open(ConnectionString(path, pw) + "Bogus=1;", "", "", -1); }));
  errors.push_back(ErrorOf([&] { cn->Open(ConnectionString(path + ".missing", pw), "", "", -1); }));
  cn->Open(ConnectionString(path, pw), "", "", -1);
  errors.push_back(ErrorOf([&] { cn->Open(ConnectionString(path, pw), "", "", -1); }));
  errors.push_back(ErrorOf([&] { OpenRs(*cn, "NOPE", adOpenDynamic, adLockReadOnly); }));
  errors.push_back(ErrorOf([&] { OpenRs(*cn, "SELECT * FROM", adOpenDynamic, adLockReadOnly); }));
  for (const VbError& e : errors) {
    EXPECT_NE(e.number, 0);
    EXPECT_EQ(e.description.find(pw), std::string::npos) << e.description;
    EXPECT_EQ(e.description.find("Provider="), std::string::npos) << e.description;
  }
}

// --- sources ---------------------------------------------------------------------------------

TEST_F(SqliteEngineTest, DeleteAllRowsGivesNoRecordset) {
  const auto path = MakeDb("ETC_MST.mdb", kMaster);
  auto cn = OpenDb(path);
  auto rs = OpenRs(*cn, "DELETE * FROM ITC_MASTER;", adOpenDynamic, adLockOptimistic);
  EXPECT_FALSE(rs->IsOpen());
  EXPECT_EQ(ErrorOf([&] { rs->Close(); }).number, ado::kObjectClosed);
  EXPECT_EQ(CountRows(*cn, "ITC_MASTER"), 0);
  // On a table without rows it succeeds and changes nothing.
  OpenRs(*cn, "DELETE * FROM ITC_MASTER;", adOpenDynamic, adLockOptimistic);
  EXPECT_EQ(CountRows(*cn, "ITC_MASTER"), 0);
  EXPECT_EQ(ErrorOf([&] { OpenRs(*cn, "DELETE * FROM NOPE;", adOpenDynamic, 3); }).number,
            -2147217865);
}

TEST_F(SqliteEngineTest, SelectWhereIsNumeric) {
  const auto path = MakeDb("ETC_DAT.mdb",
                           "CREATE TABLE ETC_DATA(ID INTEGER PRIMARY KEY, ITC_IN_ROAD, ITC_IN_GATE,"
                           " ITC_OUT_ROAD, ITC_OUT_GATE);"
                           "INSERT INTO ETC_DATA VALUES (1, '東名', '東京', '東名', '横浜'),"
                           "(2, ' 101 ', '東京', '東名', '横浜'), (3, NULL, NULL, NULL, '1,000'),"
                           "(4, NULL, NULL, NULL, NULL), (5, 'a', 'b', 'c', 102),"
                           "(6, '1-', '1 2', 'x', 'y'), (7, '&HFF', NULL, NULL, NULL);");
  auto cn = OpenDb(path);
  auto rs = OpenRs(*cn,
                   "SELECT * FROM ETC_DATA WHERE IsNumeric(ITC_IN_ROAD) = True OR "
                   "IsNumeric(ITC_IN_GATE) = True OR IsNumeric(ITC_OUT_ROAD) = True OR "
                   "IsNumeric(ITC_OUT_GATE) = True",
                   adOpenStatic, adLockOptimistic);
  EXPECT_EQ(rs->RecordCount(), 5);
  std::vector<std::int64_t> ids;
  for (; !rs->Eof(); rs->MoveNext()) ids.push_back(rs->GetValue("ID").AsInteger());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 3, 5, 6, 7}));
}

TEST_F(SqliteEngineTest, TheSqlIsNumericAgreesWithThePerFieldTest) {
  const char* texts[] = {"",    " ",    "1",    " 12 ", "-1",     "1-",   "(1)",           "1,000",
                         ".5",  "5.",   "1E5",  "1E",   "&HFF",   "&O17", "01-101",        "abc",
                         "1 2", "１２", "¥100", "--1",  ",1,000", "1,",   "\u00A012\u00A0"};
  std::string sql = "CREATE TABLE T(ID INTEGER PRIMARY KEY, F TEXT);";
  for (size_t i = 0; i < std::size(texts); ++i)
    sql += "INSERT INTO T VALUES (" + std::to_string(i) + ", '" + texts[i] + "');";
  auto cn = OpenDb(MakeDb("t.db", sql));
  auto rs = OpenRs(*cn, "SELECT * FROM T WHERE IsNumeric(F) = True", adOpenStatic, 1);
  std::set<std::int64_t> selected;
  for (; !rs->Eof(); rs->MoveNext()) selected.insert(rs->GetValue("ID").AsInteger());
  for (size_t i = 0; i < std::size(texts); ++i)
    EXPECT_EQ(selected.count(static_cast<std::int64_t>(i)) == 1, IsNumericText(texts[i]))
        << texts[i];
  EXPECT_FALSE(selected.empty());
}

// The updater's lookup: a code bound to "= ?" on a dynamic, read-only cursor.
TEST_F(SqliteEngineTest, SelectWhereEqualsParameterOnADynamicCursor) {
  constexpr const char* kByCode = "SELECT * FROM ITC_MASTER WHERE IC_CODE = ?";
  auto cn = OpenDb(MakeDb("vETC_MST.mdb", kMaster));
  auto rs = OpenRs(*cn, kByCode, {Value("102")}, adOpenDynamic, adLockReadOnly);
  ASSERT_FALSE(rs->Eof());
  EXPECT_EQ(rs->GetValue("IC_NAME"), Value("横浜町田"));
  rs->MoveNext();
  EXPECT_TRUE(rs->Eof());
  rs->Close();
  rs = OpenRs(*cn, kByCode, {Value("it's")}, adOpenDynamic, adLockReadOnly);
  ASSERT_FALSE(rs->Eof());
  EXPECT_EQ(rs->GetValue("IC_NAME"), Value("y"));
  rs->Close();
  rs = OpenRs(*cn, "SELECT * FROM ITC_MASTER WHERE IC_CODE = ? OR IC_CODE = ?",
              {Value("999"), Value("101")}, adOpenDynamic, adLockReadOnly);
  ASSERT_FALSE(rs->Eof());
  EXPECT_EQ(rs->GetValue("IC_NAME"), Value("東京"));
  rs->Close();
  // A value that looks like SQL stays a value.
  rs = OpenRs(*cn, kByCode, {Value("' OR 1=1 --")}, adOpenDynamic, adLockReadOnly);
  EXPECT_TRUE(rs->Eof());
}

TEST_F(SqliteEngineTest, SelectWithParameters) {
  auto cn = OpenDb(MakeDb("vETC_MST.mdb", kMaster));
  auto rs = engine->NewRecordset();
  rs->OpenWithParameters("SELECT * FROM ITC_MASTER WHERE IC_CODE = ? OR IC_CODE = ?",
                         {Value("103"), Value("zzz")}, *cn, adOpenStatic, adLockReadOnly, -1);
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_TRUE(rs->GetValue("ROAD_NAME").IsNull());
  rs->Close();
  EXPECT_EQ(ErrorOf([&] {
              rs->OpenWithParameters("SELECT * FROM ITC_MASTER WHERE IC_CODE = ?", {}, *cn, 3, 1,
                                     -1);
            }).number,
            -2147217904);
  EXPECT_EQ(ErrorOf([&] {
              rs->Open("SELECT * FROM ITC_MASTER WHERE IC_CODE = ?", *cn, 3, 1, -1);
            }).number,
            -2147217904);
  EXPECT_FALSE(rs->IsOpen());
}

TEST_F(SqliteEngineTest, UnknownSourcesTablesAndFields) {
  auto cn = OpenDb(MakeDb("vETC_MST.mdb", kMaster));
  for (const char* source : {"SELECT IC_CODE FROM ITC_MASTER", "UPDATE ITC_MASTER SET IC_CODE = 1",
                             "ITC_MASTER; DROP TABLE VERSION", "DROP TABLE VERSION"}) {
    const VbError e = ErrorOf([&] { OpenRs(*cn, source, adOpenDynamic, adLockOptimistic); });
    EXPECT_EQ(e.number, -2147217900) << source;
  }
  VbError e = ErrorOf([&] { OpenRs(*cn, "ITC_MAST", adOpenDynamic, adLockOptimistic); });
  EXPECT_EQ(e.number, -2147217865);
  EXPECT_NE(e.description.find("'ITC_MAST'"), std::string::npos);
  e = ErrorOf(
      [&] { OpenRs(*cn, "SELECT * FROM JID_MASTER WHERE IC_CODE = ?", {Value("1")}, 2, 1); });
  EXPECT_EQ(e.number, -2147217865);
  EXPECT_NE(e.description.find("'JID_MASTER'"), std::string::npos);
  e = ErrorOf(
      [&] { OpenRs(*cn, "SELECT * FROM ITC_MASTER WHERE IC_COD = ?", {Value("1")}, 2, 1); });
  EXPECT_EQ(e.number, -2147217904);
  EXPECT_NE(e.description.find("'IC_COD'"), std::string::npos);

  auto rs = OpenRs(*cn, "itc_master", adOpenDynamic, adLockOptimistic);  // table names ignore case
  e = ErrorOf([&] { rs->GetValue("IC_NAM"); });
  EXPECT_EQ(e.number, ado::kItemNotFound);
  EXPECT_NE(e.description.find("'IC_NAM'"), std::string::npos);
  e = ErrorOf([&] { rs->SetValue("ROAD", Value("x")); });
  EXPECT_EQ(e.number, ado::kItemNotFound);
  EXPECT_NE(e.description.find("'ROAD'"), std::string::npos);
}

// --- cursors ---------------------------------------------------------------------------------

TEST_F(SqliteEngineTest, StaticCursorIsASnapshotWhileRowsAreUpdated) {
  std::string sql = "CREATE TABLE ETC_DATA(ID INTEGER PRIMARY KEY, ROAD TEXT, GATE TEXT);";
  for (int i = 1; i <= 50; ++i)
    sql += "INSERT INTO ETC_DATA VALUES (" + std::to_string(i) + ", '" +
           (i % 2 ? std::to_string(100 + i) : std::string("名前")) + "', 'g');";
  auto cn = OpenDb(MakeDb("ETC_MDB.mdb", sql));
  auto rs = OpenRs(*cn, "SELECT * FROM ETC_DATA WHERE IsNumeric(ROAD) = True", adOpenStatic,
                   adLockOptimistic);
  ASSERT_EQ(rs->RecordCount(), 25);
  rs->MoveFirst();
  long seen = 0;
  while (!rs->Eof()) {
    ++seen;
    // The row no longer matches once stored; the snapshot keeps it and the count.
    rs->SetValue("ROAD", Value("道路" + std::to_string(seen)));
    rs->Update();
    EXPECT_EQ(rs->GetValue("ROAD"), Value("道路" + std::to_string(seen)));
    EXPECT_EQ(rs->RecordCount(), 25);
    rs->MoveNext();
  }
  EXPECT_EQ(seen, 25);
  rs->Close();
  auto again = OpenRs(*cn, "SELECT * FROM ETC_DATA WHERE IsNumeric(ROAD) = True", 3, 3);
  EXPECT_EQ(again->RecordCount(), 0);
  EXPECT_TRUE(again->Eof());
}

TEST_F(SqliteEngineTest, DynamicCursorReadsAsItGoes) {
  auto cn =
      OpenDb(MakeDb("ETC_MST.mdb", "CREATE TABLE T(N INTEGER); INSERT INTO T VALUES (1), (2);"));
  auto reader = OpenRs(*cn, "T", adOpenDynamic, adLockReadOnly);
  EXPECT_EQ(reader->RecordCount(), -1);
  auto writer = OpenRs(*cn, "T", adOpenDynamic, adLockOptimistic);
  writer->AddNew();
  writer->SetValue("N", Value(3));
  writer->Update();
  std::vector<std::int64_t> seen;
  for (; !reader->Eof(); reader->MoveNext()) seen.push_back(reader->GetValue("N").AsInteger());
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
  reader->MoveFirst();
  EXPECT_EQ(reader->GetValue("N"), Value(1));
}

TEST_F(SqliteEngineTest, ReadOnlyRecordsetRefusesChanges) {
  auto cn = OpenDb(MakeDb("ETC_MST.mdb", kMaster));
  for (int cursor : {adOpenDynamic, adOpenStatic}) {
    auto rs = OpenRs(*cn, "ITC_MASTER", cursor, adLockReadOnly);
    EXPECT_EQ(ErrorOf([&] { rs->AddNew(); }).number, ado::kNotSupported);
    EXPECT_EQ(ErrorOf([&] { rs->SetValue("IC_NAME", Value("x")); }).number, ado::kNotSupported);
    EXPECT_EQ(ErrorOf([&] { rs->Update(); }).number, ado::kNotSupported);
    EXPECT_EQ(rs->GetValue("IC_NAME"), Value("東京"));
  }
}

TEST_F(SqliteEngineTest, AddNewUpdateAndCancelUpdate) {
  auto cn = OpenDb(
      MakeDb("ETC_MST.mdb",
             "CREATE TABLE ITC_MAST(IC_COD TEXT, ROAD_NAM TEXT DEFAULT '未設定', IC_NAM TEXT);"));
  auto rs = OpenRs(*cn, "ITC_MAST", adOpenDynamic, adLockOptimistic);
  EXPECT_TRUE(rs->Eof());
  rs->AddNew();
  rs->SetValue("IC_COD", Value("101"));
  rs->SetValue("IC_NAM", Value("東京"));
  EXPECT_EQ(rs->GetValue("IC_COD"), Value("101"));  // the pending value
  rs->Update();
  EXPECT_FALSE(rs->Eof());
  EXPECT_EQ(rs->GetValue("ROAD_NAM"), Value("未設定"));  // unassigned: the column default

  rs->AddNew();
  rs->SetValue("IC_COD", Value("102"));
  rs->CancelUpdate();
  EXPECT_EQ(rs->GetValue("IC_COD"), Value("101"));  // back on the row it was on

  rs->SetValue("IC_NAM", Value("変更"));
  rs->CancelUpdate();
  EXPECT_EQ(rs->GetValue("IC_NAM"), Value("東京"));
  rs->Close();
  cn->Close();

  cn = OpenDb((dir.path() / "ETC_MST.mdb").string());
  rs = OpenRs(*cn, "ITC_MAST", adOpenStatic, adLockReadOnly);
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(rs->GetValue("IC_COD"), Value("101"));
  EXPECT_EQ(rs->GetValue("IC_NAM"), Value("東京"));
}

TEST_F(SqliteEngineTest, ValuesKeepTheirKindBothWays) {
  const auto path =
      MakeDb("t.db", "CREATE TABLE T(A, B, C, D); INSERT INTO T VALUES (1, 2, 3, 4);");
  const Value values[] = {Value::Null(), Value(std::int64_t{-9007199254740993}), Value(2.5),
                          Value("テキスト 'x'")};
  {
    auto cn = OpenDb(path);
    auto rs = OpenRs(*cn, "T", adOpenDynamic, adLockOptimistic);
    const char* names[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i) rs->SetValue(names[i], values[i]);
    rs->Update();
    rs->AddNew();
    for (int i = 0; i < 4; ++i) rs->SetValue(names[i], values[3 - i]);
    rs->Update();
  }
  auto cn = OpenDb(path);
  auto rs = OpenRs(*cn, "T", adOpenStatic, adLockReadOnly);
  ASSERT_EQ(rs->RecordCount(), 2);
  EXPECT_EQ(rs->GetValue("A"), values[0]);
  EXPECT_EQ(rs->GetValue("B"), values[1]);
  EXPECT_EQ(rs->GetValue("C"), values[2]);
  EXPECT_EQ(rs->GetValue("D"), values[3]);
  rs->MoveNext();
  EXPECT_EQ(rs->GetValue("A"), values[3]);
  EXPECT_EQ(rs->GetValue("D"), values[0]);
}

TEST_F(SqliteEngineTest, ConstraintViolationOnUpdateIsAnErrorAndNothingIsStored) {
  auto cn = OpenDb(MakeDb("ETC_MST.mdb",
                          "CREATE TABLE M(CODE TEXT NOT NULL UNIQUE, NAME TEXT);"
                          "INSERT INTO M VALUES ('1', 'a'), ('2', 'b');"));
  auto rs = OpenRs(*cn, "M", adOpenStatic, adLockOptimistic);
  rs->SetValue("CODE", Value::Null());
  VbError e = ErrorOf([&] { rs->Update(); });
  EXPECT_EQ(e.number, -2147217873);
  EXPECT_NE(e.description.find("'M'"), std::string::npos);
  rs->CancelUpdate();
  rs->AddNew();
  rs->SetValue("CODE", Value("2"));
  rs->SetValue("NAME", Value("dup"));
  EXPECT_EQ(ErrorOf([&] { rs->Update(); }).number, -2147217873);
  rs->CancelUpdate();
  rs->Close();
  auto check = OpenRs(*cn, "M", adOpenStatic, adLockReadOnly);
  ASSERT_EQ(check->RecordCount(), 2);
  EXPECT_EQ(check->GetValue("CODE"), Value("1"));
}

TEST_F(SqliteEngineTest, MisuseErrors) {
  const auto path = MakeDb("ETC_MST.mdb", kMaster);
  auto cn = engine->NewConnection();
  EXPECT_EQ(ErrorOf([&] { cn->Close(); }).number, ado::kObjectClosed);
  EXPECT_EQ(ErrorOf([&] { cn->BeginTrans(); }).number, ado::kObjectClosed);
  auto rs = engine->NewRecordset();
  EXPECT_EQ(ErrorOf([&] { rs->Open("ITC_MASTER", *cn, 2, 1, -1); }).number, ado::kObjectClosed);
  cn->Open(ConnectionString(path), "", "", -1);
  EXPECT_EQ(ErrorOf([&] { cn->Open(ConnectionString(path), "", "", -1); }).number,
            ado::kObjectOpen);
  EXPECT_TRUE(cn->IsOpen());

  EXPECT_EQ(ErrorOf([&] { rs->Close(); }).number, ado::kObjectClosed);
  EXPECT_EQ(ErrorOf([&] { rs->Eof(); }).number, ado::kObjectClosed);
  EXPECT_EQ(ErrorOf([&] { rs->MoveNext(); }).number, ado::kObjectClosed);
  EXPECT_EQ(ErrorOf([&] { rs->GetValue("IC_CODE"); }).number, ado::kObjectClosed);
  rs->Open("VERSION", *cn, adOpenDynamic, adLockOptimistic, -1);
  EXPECT_EQ(ErrorOf([&] { rs->Open("VERSION", *cn, 2, 3, -1); }).number, ado::kObjectOpen);
  EXPECT_TRUE(rs->Eof());
  EXPECT_EQ(ErrorOf([&] { rs->MoveNext(); }).number, ado::kNoCurrentRecord);
  EXPECT_EQ(ErrorOf([&] { rs->GetValue("MST_VER"); }).number, ado::kNoCurrentRecord);
  EXPECT_EQ(ErrorOf([&] { rs->SetValue("MST_VER", Value("1")); }).number, ado::kNoCurrentRecord);
  rs->MoveFirst();  // on an empty result it stays at EOF without error
  EXPECT_TRUE(rs->Eof());

  // Closing the connection closes its recordsets; they then fail cleanly.
  auto other = OpenRs(*cn, "ITC_MASTER", adOpenStatic, adLockOptimistic);
  cn->Close();
  EXPECT_FALSE(rs->IsOpen());
  EXPECT_FALSE(other->IsOpen());
  EXPECT_EQ(ErrorOf([&] { other->GetValue("IC_CODE"); }).number, ado::kObjectClosed);
  // Opened again, in the same object.
  cn->Open(ConnectionString(path), "", "", -1);
  EXPECT_EQ(CountRows(*cn, "ITC_MASTER"), 4);
}

TEST_F(SqliteEngineTest, RecordsetOutlivingItsConnectionObject) {
  auto cn = OpenDb(MakeDb("ETC_MST.mdb", kMaster));
  auto rs = OpenRs(*cn, "ITC_MASTER", adOpenStatic, adLockOptimistic);
  rs->SetValue("IC_NAME", Value("pending"));
  cn.reset();
  EXPECT_FALSE(rs->IsOpen());
}

TEST_F(SqliteEngineTest, Transactions) {
  const auto path = MakeDb("ETC_MST.mdb", "CREATE TABLE T(N INTEGER);");
  auto cn = OpenDb(path);
  auto rs = OpenRs(*cn, "T", adOpenDynamic, adLockOptimistic);
  auto add = [&](int n) {
    rs->AddNew();
    rs->SetValue("N", Value(n));
    rs->Update();
  };
  cn->BeginTrans();
  EXPECT_NE(ErrorOf([&] { cn->BeginTrans(); }).number, 0);  // no nesting
  add(1);
  cn->RollbackTrans();
  EXPECT_EQ(CountRows(*cn, "T"), 0);
  EXPECT_NE(ErrorOf([&] { cn->CommitTrans(); }).number, 0);
  cn->BeginTrans();
  add(2);
  cn->CommitTrans();
  add(3);  // stands on its own
  cn->BeginTrans();
  add(4);
  rs->Close();
  cn->Close();  // an open transaction is discarded
  cn = OpenDb(path);
  EXPECT_EQ(CountRows(*cn, "T"), 2);
}

TEST_F(SqliteEngineTest, AnotherProgramsLockEndsTheCallInBoundedTime) {
  struct Held {
    std::string path;
    std::unique_ptr<Connection> cn;
    std::unique_ptr<Recordset> rs;
  };
  const struct {
    const char* what;
    const char* holderSql;              // the other program's lock
    std::function<void(Held&)> before;  // what the engine has open when the lock is taken
    std::function<void(Held&)> call;    // meets the lock
    std::function<void(Held&)> after;
  } cases[] = {
      {"opening a database held exclusively", "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;",
       [&](Held& h) { h.cn = engine->NewConnection(); },
       [&](Held& h) { h.cn->Open(ConnectionString(h.path), "", "", -1); },
       [&](Held& h) { EXPECT_FALSE(h.cn->IsOpen()); }},
      {"an update while another holds the write lock", "BEGIN IMMEDIATE; DELETE FROM VERSION;",
       [&](Held& h) {
         h.cn = OpenDb(h.path);  // now in WAL mode
         h.rs = OpenRs(*h.cn, "ITC_MASTER", adOpenStatic, adLockOptimistic);
         h.rs->SetValue("IC_NAME", Value("changed"));
       },
       [&](Held& h) { h.rs->Update(); },
       [&](Held& h) {
         h.rs->CancelUpdate();
         EXPECT_EQ(h.rs->GetValue("IC_NAME"), Value("東京"));
       }},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    Held h;
    h.path = MakeDb("ETC_MST" + std::to_string(i) + ".mdb", kMaster);
    c.before(h);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2(h.path.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, c.holderSql, nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    const VbError e = ErrorOf([&] { c.call(h); });
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(e.number, kGeneral);
    EXPECT_NE(e.description.find("使用中"), std::string::npos) << e.description;
    EXPECT_LT(seconds.count(), 30.0);
    c.after(h);
  }
}

TEST_F(SqliteEngineTest, FilesOfAProcessKilledAmidWritesOpenWithEveryCommittedRow) {
  // The files as a killed writer leaves them: the database and its WAL, never checkpointed and
  // never closed (their bytes copied while the writer's connection is still open).
  const auto live = MakeDb("live.db", "CREATE TABLE T(N INTEGER);");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open_v2(live.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                         "PRAGMA wal_autocheckpoint=0;"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                         "WHERE i < 5000) INSERT INTO T SELECT i FROM n;"
                         "INSERT INTO T VALUES (5001);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_GT(fs::file_size(live + "-wal"), 0u);
  fs::copy_file(live, dir.path() / "ETC_DAT.mdb");
  fs::copy_file(live + "-wal", dir.path() / "ETC_DAT.mdb-wal");
  sqlite3_close(writer);

  auto cn = OpenDb((dir.path() / "ETC_DAT.mdb").string());
  EXPECT_EQ(CountRows(*cn, "T"), 5001);
}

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

// --- stores outside an explicit transaction ------------------------------------------------------

constexpr const char* kNumbers =
    "CREATE TABLE T(N INTEGER);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
    " INSERT INTO T SELECT i FROM n;";

// The values of column N in rowid order, read by SQLite itself as another program would.
std::vector<long> NumbersOnDisk(const std::string& path) {
  std::vector<long> out;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT N FROM T ORDER BY rowid", -1, &s, nullptr), SQLITE_OK);
  while (sqlite3_step(s) == SQLITE_ROW)
    out.push_back(static_cast<long>(sqlite3_column_int64(s, 0)));
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

// How many leading rows hold their stored value (N negated); every later row must be untouched.
long StoredPrefix(const std::vector<long>& numbers) {
  long prefix = 0;
  while (prefix < static_cast<long>(numbers.size()) && numbers[prefix] == -(prefix + 1)) ++prefix;
  for (size_t i = static_cast<size_t>(prefix); i < numbers.size(); ++i)
    EXPECT_EQ(numbers[i], static_cast<long>(i + 1)) << "row " << i + 1 << " after the prefix";
  return prefix;
}

// Negates N in the first `rows` rows, one Update each, as the history reflection stores.
void NegateRows(Engine& engine, Connection& cn, int rows) {
  auto rs = engine.NewRecordset();
  rs->Open("T", cn, adOpenStatic, adLockOptimistic, adCmdUnspecified);
  for (int i = 0; i < rows; ++i, rs->MoveNext()) {
    rs->SetValue("N", Value(-rs->GetValue("N").AsInteger()));
    rs->Update();
  }
  rs.release();  // still open when the program ends
}

TEST_F(SqliteEngineTest, StoresAreReadBackAtOnceAndReachTheFileWhenTheRecordsetCloses) {
  const auto path = MakeDb("ETC_DAT.mdb", kNumbers);
  auto cn = OpenDb(path);
  auto rs = OpenRs(*cn, "T", adOpenStatic, adLockOptimistic);
  for (int i = 0; i < 3; ++i, rs->MoveNext()) {
    rs->SetValue("N", Value(-rs->GetValue("N").AsInteger()));
    rs->Update();
  }
  // Later reads of the run see every store.
  auto negative =
      OpenRs(*cn, "SELECT * FROM T WHERE N = ?", {Value("-2")}, adOpenStatic, adLockReadOnly);
  EXPECT_EQ(negative->RecordCount(), 1);
  negative->Close();
  rs->Close();
  EXPECT_EQ(StoredPrefix(NumbersOnDisk(path)), 3);

  // An explicit transaction that is rolled back takes none of the stores made before it.
  rs = OpenRs(*cn, "T", adOpenStatic, adLockOptimistic);
  rs->MoveNext();
  rs->MoveNext();
  rs->MoveNext();
  rs->SetValue("N", Value(-4));
  rs->Update();
  cn->BeginTrans();
  rs->MoveNext();
  rs->SetValue("N", Value(-5));
  rs->Update();
  cn->RollbackTrans();
  EXPECT_EQ(StoredPrefix(NumbersOnDisk(path)), 4);
  rs->MoveNext();
  rs->SetValue("N", Value(-99));  // outside the transaction again, never closed but by its owner
  rs->Update();
  rs.reset();
  EXPECT_EQ(NumbersOnDisk(path)[5], -99);
  cn.reset();
  platform.RunHaltHooks();  // the closed connection left no hook behind
}

TEST_F(SqliteEngineTest, TheProgramsEndKeepsEveryStoreAndAKillKeepsAPrefixOfThem) {
  struct Case {
    const char* name;
    int rows;
    std::function<void(Platform&)> end;
    bool all;  // every store reaches the file; otherwise a prefix, the full groups at least
  };
  const std::vector<Case> cases = {
      {"error exit", 1500,
       [](Platform& p) {
         ErrorExit(p, "basAccess_HistoryUpdateV3", VbError(3021, "レコードがありません。"));
       },
       true},
      {"box left open, then killed", 1500,
       [](Platform& p) {
         p.MessageBox("途中です", kMessageTitle, mb::kIconInformation);
         std::abort();
       },
       true},
      {"killed amid the stores", 2500, [](Platform&) { std::abort(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = MakeDb(std::string(c.name) + ".mdb", kNumbers);
    EXPECT_DEATH(
        {
          // The real platform of the machine: its EndProgram leaves at once.
          auto system = CreateSystemPlatform();
          auto systemEngine = CreateSqliteEngine(*system);
          auto cn = systemEngine->NewConnection();
          cn->Open(ConnectionString(path), "", "", adConnectUnspecified);
          NegateRows(*systemEngine, *cn, c.rows);
          c.end(*system);
        },
        "");
    const long stored = StoredPrefix(NumbersOnDisk(path));
    if (c.all) {
      EXPECT_EQ(stored, c.rows);
    } else {
      EXPECT_GE(stored, 2000);  // whole groups of a thousand rows
      EXPECT_LE(stored, c.rows);
    }
  }
}

// --- transactions under faults, journal modes and side files ---------------------------------

TEST_F(SqliteEngineTest, ALostTransactionTakesNoStoreUntilTheCallerEndsIt) {
  const auto path = MakeDb("ETC_MST.mdb",
                           "CREATE TABLE T(N INTEGER, S TEXT);"
                           "INSERT INTO T VALUES (0, 'old');");
  test::FaultVfs vfs;  // the default VFS from here on, so the engine's connection uses it
  auto cn = OpenDb(path);
  auto rs = OpenRs(*cn, "T", adOpenDynamic, adLockOptimistic);
  const std::string text(1000, 'x');
  auto add = [&](int n) {
    rs->AddNew();
    rs->SetValue("N", Value(n));
    rs->SetValue("S", Value(text));
    rs->Update();
  };
  cn->BeginTrans();
  // One write fails, as a full disk does until the rollback frees its space: the first one
  // that the transaction makes when its pages no longer fit in the cache.
  vfs.Arm(test::FaultVfs::Kind::kWrite, 1, SQLITE_FULL, 1);
  VbError lost(0, "");
  int n = 1;
  for (; n < 20000 && lost.number == 0; ++n) lost = ErrorOf([&] { add(n); });
  ASSERT_EQ(vfs.failures(), 1) << "the transaction never spilled the cache";
  EXPECT_EQ(lost.number, kGeneral);
  EXPECT_NE(lost.description.find("ディスクがいっぱい"), std::string::npos) << lost.description;
  rs->CancelUpdate();

  // The disk works again, yet nothing lands outside the transaction SQLite dropped.
  const VbError later = ErrorOf([&] { add(n); });
  EXPECT_EQ(later.number, lost.number);
  EXPECT_EQ(later.description, lost.description);
  rs->CancelUpdate();
  auto del = engine->NewRecordset();
  EXPECT_EQ(ErrorOf([&] {
              del->Open("DELETE * FROM T;", *cn, adOpenDynamic, adLockOptimistic, -1);
            }).description,
            lost.description);
  EXPECT_EQ(ErrorOf([&] { cn->CommitTrans(); }).description, lost.description);
  EXPECT_NE(ErrorOf([&] { cn->BeginTrans(); }).number, 0);  // still begun
  EXPECT_EQ(CountRows(*cn, "T"), 1);
  cn->RollbackTrans();  // ends it

  // The connection is sound again: a new transaction commits, a store stands on its own.
  cn->BeginTrans();
  add(-1);
  cn->CommitTrans();
  add(-2);
  rs->Close();
  cn->Close();
  cn = OpenDb(path);
  auto check =
      OpenRs(*cn, "SELECT * FROM T WHERE N = ?", {Value("0")}, adOpenStatic, adLockReadOnly);
  EXPECT_EQ(check->GetValue("S"), Value("old"));
  check->Close();
  EXPECT_EQ(CountRows(*cn, "T"), 3);
}

TEST_F(SqliteEngineTest, BeginTransWaitsForAnotherWriter) {
  const auto path = MakeDb("ETC_MST.mdb", "PRAGMA journal_mode=WAL; CREATE TABLE T(N INTEGER);");
  auto cn = OpenDb(path);
  auto rs = OpenRs(*cn, "T", adOpenDynamic, adLockOptimistic);  // reads: a snapshot of the file
  rs->Close();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(holder, "BEGIN IMMEDIATE; INSERT INTO T VALUES (1);", nullptr, nullptr, nullptr),
      SQLITE_OK);
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  });
  const VbError begun = ErrorOf([&] { cn->BeginTrans(); });
  release.join();
  sqlite3_close(holder);
  ASSERT_EQ(begun.number, 0) << begun.description;
  rs = OpenRs(*cn, "T", adOpenDynamic, adLockOptimistic);
  EXPECT_EQ(ErrorOf([&] {
              rs->AddNew();
              rs->SetValue("N", Value(2));
              rs->Update();
            }).number,
            0);
  rs->Close();
  cn->CommitTrans();
  EXPECT_EQ(CountRows(*cn, "T"), 2);
}

// Byte 18 of the header: 1 for the rollback journal, 2 for WAL.
int HeaderJournalByte(const std::string& path) {
  return static_cast<unsigned char>(test::ReadFile(path).at(18));
}

TEST_F(SqliteEngineTest, AFileKeepsItsJournalModeAndAFileOnlyReadKeepsEveryByte) {
  enum class Write { kNone, kGroup, kTransaction };
  for (const char* own : {"DELETE", "WAL"}) {
    for (const Write write : {Write::kNone, Write::kGroup, Write::kTransaction}) {
      SCOPED_TRACE(std::string(own) + " " + std::to_string(static_cast<int>(write)));
      const std::string name = std::string(own) + std::to_string(static_cast<int>(write)) + ".mdb";
      const auto path = MakeDb(name, std::string("PRAGMA journal_mode=") + own +
                                         "; CREATE TABLE T(N INTEGER); INSERT INTO T VALUES (1);");
      const int ownByte = std::string(own) == "WAL" ? 2 : 1;
      const std::string bytes = test::ReadFile(path);
      auto cn = OpenDb(path);
      auto rs = OpenRs(*cn, "T", adOpenDynamic, adLockOptimistic);
      EXPECT_EQ(rs->GetValue("N"), Value(1));
      if (write == Write::kTransaction) cn->BeginTrans();
      if (write != Write::kNone) {
        rs->AddNew();
        rs->SetValue("N", Value(2));
        rs->Update();
        EXPECT_EQ(HeaderJournalByte(path), 2) << "written in WAL";
      } else {
        EXPECT_EQ(test::ReadFile(path), bytes);
      }
      if (write == Write::kTransaction) cn->CommitTrans();
      rs->Close();
      cn->Close();
      EXPECT_EQ(HeaderJournalByte(path), ownByte);
      if (write == Write::kNone) {
        EXPECT_EQ(test::ReadFile(path), bytes);
      }
      std::set<std::string> files = FilesIn(dir.path());
      EXPECT_EQ(
          files.count(name + "-wal") + files.count(name + "-shm") + files.count(name + "-journal"),
          0u);
      cn = OpenDb(path);
      EXPECT_EQ(CountRows(*cn, "T"), write == Write::kNone ? 1 : 2);
    }
  }
}

TEST_F(SqliteEngineTest, TheProgramsEndClosesEveryConnectionAndLeavesNoSideFile) {
  const auto wal = MakeDb("vETC_MST.mdb", "PRAGMA journal_mode=WAL; CREATE TABLE T(N INTEGER);");
  const auto rollback = MakeDb("ETC_MST.mdb", "CREATE TABLE T(N INTEGER);");
  const std::string walBytes = test::ReadFile(wal);
  auto reader = OpenDb(wal);
  auto readRs = OpenRs(*reader, "T", adOpenDynamic, adLockReadOnly);
  auto writer = OpenDb(rollback);
  auto rs = OpenRs(*writer, "T", adOpenDynamic, adLockOptimistic);
  writer->BeginTrans();
  rs->AddNew();
  rs->SetValue("N", Value(1));
  rs->Update();
  EXPECT_NE(FilesIn(dir.path()), (std::set<std::string>{"vETC_MST.mdb", "ETC_MST.mdb"}));
  EXPECT_THROW(platform.EndProgram(kExitError), ProgramEnded);
  EXPECT_FALSE(reader->IsOpen());
  EXPECT_FALSE(writer->IsOpen());
  EXPECT_FALSE(readRs->IsOpen());
  EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"vETC_MST.mdb", "ETC_MST.mdb"}));
  EXPECT_EQ(test::ReadFile(wal), walBytes);
  EXPECT_EQ(HeaderJournalByte(rollback), 1);
  auto cn = OpenDb(rollback);
  EXPECT_EQ(CountRows(*cn, "T"), 0);  // the open transaction was rolled back
}

TEST_F(SqliteEngineTest, ASideFileThatIsNoRegularFileMakesTheDatabaseUnusable) {
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    const auto path = MakeDb(std::string("at open") + suffix + ".mdb", "CREATE TABLE T(N);");
    ASSERT_EQ(::mkfifo((path + suffix).c_str(), 0600), 0);
    auto cn = engine->NewConnection();
    const VbError e = ErrorOf([&] { cn->Open(ConnectionString(path), "", "", -1); });
    EXPECT_EQ(e.number, kGeneral);
    EXPECT_NE(e.description.find("修復する必要がある"), std::string::npos) << e.description;
    EXPECT_FALSE(cn->IsOpen());
  }
  // One that appears after the open is found before the first write goes near it.
  const auto path = MakeDb("later.mdb", "CREATE TABLE T(N);");
  auto cn = OpenDb(path);
  ASSERT_EQ(::mkfifo((path + "-journal").c_str(), 0600), 0);
  EXPECT_NE(ErrorOf([&] { cn->BeginTrans(); }).description.find("修復する必要がある"),
            std::string::npos);
}

}  // namespace
}  // namespace tmu
