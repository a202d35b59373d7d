#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "common/common.h"
#include "database/sqlite/sqlite_connection.h"
#include "support/bounded.h"
#include "support/error_of.h"
#include "support/fault_vfs.h"
#include "support/sqlite_engine_fixture.h"
#include "support/temp_dir.h"

namespace tmu {
namespace {

namespace fs = std::filesystem;
using test::ErrorOf;

// Byte 18 of the header: 1 for the rollback journal, 2 for WAL.
int HeaderJournalByte(const std::string& path) {
  return static_cast<unsigned char>(test::ReadFile(path).at(18));
}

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

// --- stores outside an explicit transaction ------------------------------------------------------

constexpr const char* kNumbers =
    "CREATE TABLE T(N INTEGER);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000)"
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
  using Bounds = sqlite::SqliteConnection::GroupBounds;
  struct Case {
    const char* name;
    const char* journal;  // the file's journal mode, which sets the groups' bounds
    Bounds group;
    int rows;
    std::function<void(Platform&)> end;
    bool all;  // every store reaches the file; otherwise a prefix, the full groups at least
  };
  constexpr Bounds wal = sqlite::SqliteConnection::kWalGroup;
  constexpr Bounds rollback = sqlite::SqliteConnection::kRollbackGroup;
  const auto kill = [](Platform&) { std::abort(); };
  const std::vector<Case> cases = {
      {"error exit", "DELETE", rollback, 1500,
       [](Platform& p) {
         ErrorExit(p, "basAccess_HistoryUpdateV3", VbError(3021, "レコードがありません。"));
       },
       true},
      {"box left open, then killed", "WAL", wal, 1500,
       [](Platform& p) {
         // A box never answered: the process is killed while it waits.
         ShowInformation(p, "途中です");
         std::abort();
       },
       true},
      {"killed amid the stores, WAL", "WAL", wal, wal.stores * 5 / 2, kill, false},
      {"killed amid the stores, rollback journal", "DELETE", rollback, rollback.stores * 5 / 4,
       kill, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rows =
        "CREATE TABLE T(N INTEGER);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(c.rows + 1000) + ") INSERT INTO T SELECT i FROM n;";
    const auto path = MakeDb(std::string(c.name) + ".mdb",
                             "PRAGMA journal_mode=" + std::string(c.journal) + ";" + rows);
    EXPECT_DEATH(
        {
          try {
            // The real platform of the machine; the program's end unwinds out of this block as
            // it unwinds to the process entry, which then ends the process.
            auto system = CreateSystemPlatform();
            auto systemEngine = CreateSqliteEngine(*system);
            auto cn = systemEngine->NewConnection();
            cn->Open(ConnectionString(path), "", "", adConnectUnspecified);
            NegateRows(*systemEngine, *cn, c.rows);
            c.end(*system);
          } catch (const ProgramEnded& ended) {
            std::_Exit(ended.exitCode);
          }
        },
        "");
    const long stored = StoredPrefix(NumbersOnDisk(path));
    if (c.all) {
      EXPECT_EQ(stored, c.rows);
    } else {
      // Whole groups within their bounds: only the last one is lost.
      EXPECT_GT(stored, c.rows - c.group.stores);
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

// Another program holds the write lock for half a second. The caller's transaction takes no
// lock as it begins; the first store of any transaction waits for the lock as long as the busy
// timeout allows, whatever the file's journal mode, and the file keeps that mode.
TEST_F(SqliteEngineTest, TheFirstStoreWaitsForAnotherWriterInEveryJournalMode) {
  enum class Store { kGroup, kCallersTransaction, kDeleteAll };
  for (const char* mode : {"DELETE", "WAL"}) {
    for (const Store store : {Store::kGroup, Store::kCallersTransaction, Store::kDeleteAll}) {
      const std::string name = std::string(mode) + std::to_string(static_cast<int>(store));
      SCOPED_TRACE(name);
      const auto path = MakeDb(name + ".mdb", std::string("PRAGMA journal_mode=") + mode +
                                                  "; CREATE TABLE T(N INTEGER);"
                                                  "INSERT INTO T VALUES (0);");
      auto cn = OpenDb(path);
      sqlite3* holder = nullptr;
      ASSERT_EQ(sqlite3_open_v2(path.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE; INSERT INTO T VALUES (1);", nullptr, nullptr,
                             nullptr),
                SQLITE_OK);
      if (store == Store::kCallersTransaction) cn->BeginTrans();  // at once, while it is held
      std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
      });
      const VbError stored = ErrorOf([&] {
        if (store == Store::kDeleteAll) {
          engine->NewRecordset()->Open("DELETE * FROM T;", *cn, adOpenDynamic, adLockOptimistic,
                                       -1);
          return;
        }
        auto rs = OpenRs(*cn, "T", adOpenDynamic, adLockOptimistic);
        rs->AddNew();
        rs->SetValue("N", Value(2));
        rs->Update();
        rs->Close();
      });
      release.join();
      sqlite3_close(holder);
      ASSERT_EQ(stored.number, 0) << stored.description;
      if (store == Store::kCallersTransaction) cn->CommitTrans();
      EXPECT_EQ(CountRows(*cn, "T"), store == Store::kDeleteAll ? 0 : 3);
      cn->Close();
      EXPECT_EQ(HeaderJournalByte(path), std::string(mode) == "WAL" ? 2 : 1);
    }
  }
}

// Opened for writing, a file proves at once that it takes a write: another program's write lock
// proves it (and is waited for at the first store, not at the open), a header that forbids
// writing does not. Opened for reading, that file opens as before.
TEST_F(SqliteEngineTest, AConnectionOpenedForWritingProvesTheFileWritable) {
  for (const char* mode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(mode);
    const auto path = MakeDb(std::string(mode) + ".mdb", std::string("PRAGMA journal_mode=") +
                                                             mode + "; CREATE TABLE T(N INTEGER);");
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE; INSERT INTO T VALUES (1);", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    auto cn = engine->NewConnection();
    cn->SetMode(adModeReadWrite | adModeShareDenyNone);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { cn->Open(ConnectionString(path), "", "", -1); }).number, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(ErrorOf([&] { cn->SetMode(adModeRead); }).number, ado::kObjectOpen);
    cn->Close();
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    std::string bytes = test::ReadFile(path);
    bytes[18] = 3;  // a file format newer than SQLite writes
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const VbError refused = ErrorOf([&] { cn->Open(ConnectionString(path), "", "", -1); });
    EXPECT_EQ(refused.number, kGeneral);
    EXPECT_NE(refused.description.find("'" + path + "' を開けません。"), std::string::npos)
        << refused.description;
    EXPECT_FALSE(cn->IsOpen());
    EXPECT_EQ(test::ReadFile(path), bytes);
    cn->SetMode(adModeUnknown);
    EXPECT_EQ(ErrorOf([&] { cn->Open(ConnectionString(path), "", "", -1); }).number, 0);
  }
}

// The connection's states, one row of the table beside its enum each, seen as another program
// sees them: whether it may write the file (the connection holds no write lock) and whether it
// may lock it whole (the connection holds no lock at all). Files in the rollback journal, where
// a reader's lock keeps others from locking the file whole.
TEST_F(SqliteEngineTest, TheConnectionsStatesAsAnotherProgramSeesThem) {
  struct Held {
    bool read, write;
    bool operator==(const Held&) const = default;
  };
  using Keep = std::vector<std::unique_ptr<Recordset>>;
  using Steps = std::function<void(Engine&, test::TestPlatform&, Connection&, Keep&)>;
  const auto open = [](Engine& e, Connection& cn, int lock) {
    auto rs = e.NewRecordset();
    rs->Open("T", cn, adOpenDynamic, lock, adCmdUnspecified);
    return rs;
  };
  const auto store = [open](Engine& e, test::TestPlatform&, Connection& cn, Keep& keep) {
    keep.push_back(open(e, cn, adLockOptimistic));
    keep.back()->AddNew();
    keep.back()->SetValue("N", Value(1));
    keep.back()->Update();
  };
  const struct {
    const char* name;
    int mode;
    Steps steps;
    Held held;
  } cases[] = {
      {"opened: kIdle", adModeUnknown, [](auto&, auto&, auto&, auto&) {}, {false, false}},
      {"opened held still: kHeld",
       adModeRead | adModeShareDenyWrite,
       [](auto&, auto&, auto&, auto&) {},
       {true, false}},
      {"a recordset open: kReading",
       adModeUnknown,
       [open](Engine& e, auto&, Connection& cn, Keep& keep) {
         keep.push_back(open(e, cn, adLockReadOnly));
       },
       {true, false}},
      {"the last recordset closed: kIdle",
       adModeUnknown,
       [open](Engine& e, auto&, Connection& cn, Keep&) { open(e, cn, adLockReadOnly)->Close(); },
       {false, false}},
      {"a store in a pass: kGroup", adModeUnknown, store, {true, true}},
      {"a box amid the group: kIdle",
       adModeUnknown,
       [store](Engine& e, test::TestPlatform& p, Connection& cn, Keep& keep) {
         store(e, p, cn, keep);
         p.RunHaltHooks();
       },
       {false, false}},
      {"BeginTrans: kCallerBegun, no lock yet",
       adModeUnknown,
       [](auto&, auto&, Connection& cn, auto&) { cn.BeginTrans(); },
       {false, false}},
      {"its first store: kCaller",
       adModeUnknown,
       [store](Engine& e, test::TestPlatform& p, Connection& cn, Keep& keep) {
         cn.BeginTrans();
         store(e, p, cn, keep);
       },
       {true, true}},
      {"CommitTrans: kIdle",
       adModeUnknown,
       [store](Engine& e, test::TestPlatform& p, Connection& cn, Keep& keep) {
         cn.BeginTrans();
         store(e, p, cn, keep);
         keep.clear();
         cn.CommitTrans();
       },
       {false, false}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = MakeDb("s" + std::to_string(n++) + ".mdb",
                             "PRAGMA journal_mode=DELETE; CREATE TABLE T(N INTEGER);");
    auto cn = engine->NewConnection();
    cn->SetMode(c.mode);
    cn->Open(ConnectionString(path), "", "", -1);
    Keep keep;
    c.steps(*engine, platform, *cn, keep);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const auto busy = [other](const char* begin) {
      const int rc = sqlite3_exec(other, begin, nullptr, nullptr, nullptr);
      sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
      return rc == SQLITE_BUSY;
    };
    const Held held{busy("BEGIN EXCLUSIVE"), busy("BEGIN IMMEDIATE")};
    sqlite3_close(other);
    EXPECT_TRUE(held == c.held) << "read " << held.read << ", write " << held.write;
    keep.clear();
    cn->Close();
  }
}

// A copy of a database takes in what only its WAL holds, keeps its journal mode, and is named in
// error texts as it is shown; a copy that fails leaves nothing behind.
TEST_F(SqliteEngineTest, ADatabaseCopyHoldsWhatTheWalHolds) {
  const auto path = MakeDb("a.mdb", "PRAGMA journal_mode=WAL; CREATE TABLE T(N INTEGER);");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "PRAGMA wal_autocheckpoint=0; INSERT INTO T VALUES (7);", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  ASSERT_GT(fs::file_size(path + "-wal"), 0u);
  const std::string copy = (dir.path() / "b.mdb").string();
  ASSERT_TRUE(engine->CopyDatabase(path, copy));
  sqlite3_close(writer);
  EXPECT_EQ(HeaderJournalByte(copy), 2);
  auto cn = OpenDb(copy);
  EXPECT_EQ(CountRows(*cn, "T"), 1);
  cn->Close();

  engine->ShowPathAs(path, "C:\\known\\a.mdb");
  const VbError existing = ErrorOf([&] { engine->CopyDatabase(path, copy); });
  EXPECT_EQ(existing.number, rt::kFileAlreadyExists);
  const std::string nowhere = (dir.path() / "missing" / "c.mdb").string();
  const VbError failed = ErrorOf([&] { engine->CopyDatabase(path, nowhere); });
  EXPECT_NE(failed.number, 0);
  EXPECT_NE(failed.description.find("C:\\known\\a.mdb"), std::string::npos) << failed.description;
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// The connection reads while a recordset of the engine is open (a pass); when the pass ends,
// and before any box, another program can write the file at once, with no busy timeout.
TEST_F(SqliteEngineTest, NoLockIsHeldBetweenPassesOrAcrossABox) {
  for (const char* mode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(mode);
    const auto path = MakeDb(std::string(mode) + ".mdb",
                             std::string("PRAGMA journal_mode=") + mode + ";" + kMaster);
    auto cn = OpenDb(path);
    const auto otherWrites = [&] {
      sqlite3* other = nullptr;
      EXPECT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
      const int rc =
          sqlite3_exec(other, "INSERT INTO VERSION VALUES ('x')", nullptr, nullptr, nullptr);
      sqlite3_close(other);
      return rc;
    };
    auto rs = OpenRs(*cn, "ITC_MASTER", adOpenStatic, adLockReadOnly);
    EXPECT_EQ(rs->GetValue("IC_NAME"), Value("東京"));
    platform.RunHaltHooks();  // a box
    EXPECT_EQ(otherWrites(), SQLITE_OK);
    rs->MoveNext();
    EXPECT_EQ(rs->GetValue("IC_NAME"), Value("横浜町田"));  // the recordset reads on
    rs->Close();
    auto lookup = OpenRs(*cn, "SELECT * FROM ITC_MASTER WHERE IC_CODE = ?", {Value("103")},
                         adOpenStatic, adLockReadOnly);
    EXPECT_EQ(lookup->GetValue("IC_NAME"), Value("厚木"));
    lookup->Close();  // the end of the pass
    EXPECT_EQ(otherWrites(), SQLITE_OK);
    EXPECT_EQ(CountRows(*cn, "VERSION"), 2);  // what the other program wrote is read
  }
}

// A trigger of an installation's database that never ends makes its store fail in bounded
// time; the connection works on, and a store that does much work is not cut short.
TEST_F(SqliteEngineTest, AStatementThatNeverEndsIsInterrupted) {
  const auto path = MakeDb(
      "ETC_DAT.mdb",
      "CREATE TABLE T(N INTEGER); INSERT INTO T VALUES (1);"
      "CREATE TABLE BIG(N INTEGER);"
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000)"
      "  INSERT INTO BIG SELECT x FROM c;"
      "CREATE TABLE LOG(N INTEGER);"
      "CREATE TRIGGER endless AFTER UPDATE ON T WHEN NEW.N = 99 BEGIN"
      "  INSERT INTO LOG SELECT count(*) FROM"
      "    (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c);"
      "END;"
      "CREATE TRIGGER busy AFTER DELETE ON BIG BEGIN INSERT INTO LOG VALUES (OLD.N * 2); END;");
  auto cn = OpenDb(path);
  auto rs = OpenRs(*cn, "T", adOpenDynamic, adLockOptimistic);
  rs->SetValue("N", Value(99));
  const auto start = std::chrono::steady_clock::now();
  const VbError e = ErrorOf([&] { rs->Update(); });
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(e.number, kGeneral);
  EXPECT_NE(e.description.find("中断"), std::string::npos) << e.description;
  EXPECT_LT(seconds.count(), 60.0);
  rs->CancelUpdate();
  rs->SetValue("N", Value(2));
  rs->Update();
  rs->Close();
  engine->NewRecordset()->Open("DELETE * FROM BIG;", *cn, adOpenDynamic, adLockOptimistic, -1);
  EXPECT_EQ(CountRows(*cn, "LOG"), 200000);
  cn->Close();
  cn = OpenDb(path);
  EXPECT_EQ(OpenRs(*cn, "T", adOpenStatic, adLockReadOnly)->GetValue("N"), Value(2));
}

// What a run wrote is on disk when its connection closes, also while another program keeps
// the file open (so that no checkpoint of the last connection syncs it); in the rollback journal
// that includes the deletion of the journal, which is what commits a transaction.
TEST_F(SqliteEngineTest, EveryWriteIsSyncedWhenTheConnectionCloses) {
  test::FaultVfs vfs;
  for (const char* mode : {"DELETE", "WAL"}) {
    for (const bool inTransaction : {false, true}) {
      SCOPED_TRACE(std::string(mode) + (inTransaction ? " transaction" : " group"));
      const auto path = MakeDb(
          std::string(mode) + (inTransaction ? "t" : "g") + ".mdb",
          std::string("PRAGMA journal_mode=") + mode + "; CREATE TABLE T(N INTEGER, S TEXT);");
      sqlite3* other = nullptr;
      ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(other, "SELECT count(*) FROM T", nullptr, nullptr, nullptr),
                SQLITE_OK);
      vfs.SyncedEverything();  // what the set-up made is not the run's to sync
      auto cn = OpenDb(path);
      auto rs = OpenRs(*cn, "T", adOpenDynamic, adLockOptimistic);
      if (inTransaction) cn->BeginTrans();
      for (int n = 0; n < 50; ++n) {
        rs->AddNew();
        rs->SetValue("N", Value(n));
        rs->SetValue("S", Value(std::string(500, 'x')));
        rs->Update();
      }
      if (inTransaction) cn->CommitTrans();
      rs->Close();
      cn->Close();
      EXPECT_EQ(vfs.unsynced(), std::set<std::string>{});
      sqlite3_close(other);
    }
  }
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
        EXPECT_EQ(HeaderJournalByte(path), ownByte) << "written in its own journal mode";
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
  // The program's end: the connections go (Main drops the slots) while recordsets are still
  // held, as a recordset of an outer procedure is until the way out reaches it.
  reader.reset();
  writer.reset();
  EXPECT_FALSE(readRs->IsOpen());
  EXPECT_FALSE(rs->IsOpen());
  readRs.reset();
  rs.reset();
  EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"vETC_MST.mdb", "ETC_MST.mdb"}));
  EXPECT_EQ(test::ReadFile(wal), walBytes);
  EXPECT_EQ(HeaderJournalByte(rollback), 1);
  auto cn = OpenDb(rollback);
  EXPECT_EQ(CountRows(*cn, "T"), 0);  // the open transaction was rolled back
}

TEST_F(SqliteEngineTest, ASideFileThatIsNoRegularFileMakesTheDatabaseUnusable) {
  // SQLite would wait for ever on a FIFO: each open runs under an alarm.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    const auto path = MakeDb(std::string("at open") + suffix + ".mdb", "CREATE TABLE T(N);");
    ASSERT_EQ(::mkfifo((path + suffix).c_str(), 0600), 0);
    test::RunWithAlarm(10, [&] {
      auto cn = engine->NewConnection();
      const VbError e = ErrorOf([&] { cn->Open(ConnectionString(path), "", "", -1); });
      EXPECT_EQ(e.number, kGeneral);
      EXPECT_NE(e.description.find("修復する必要がある"), std::string::npos) << e.description;
      EXPECT_FALSE(cn->IsOpen());
    });
  }
  // One that appears after the open is found before a read or a write goes near it.
  const auto path = MakeDb("later.mdb", "CREATE TABLE T(N);");
  test::RunWithAlarm(10, [&] {
    auto cn = OpenDb(path);
    ASSERT_EQ(::mkfifo((path + "-journal").c_str(), 0600), 0);
    auto rs = engine->NewRecordset();
    EXPECT_NE(ErrorOf([&] {
                rs->Open("T", *cn, adOpenDynamic, adLockOptimistic, -1);
              }).description.find("修復する必要がある"),
              std::string::npos);
  });
}

}  // namespace
}  // namespace tmu
