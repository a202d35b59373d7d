// Cost per appended row (AddNew + Update) and per updated row (Update of the current row of a
// static cursor) through the SQLite engine, each with and without an enclosing transaction, on a
// fresh file; the open of that file with a password; the history reflection's lookup of a code;
// and, for comparison, the cost of a commit per row in plain SQLite under the journal settings the
// engine does not use.
//
//   tmu_engine_bench [rows]      (default 20000)

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/error.h"
#include "database/sqlite/engine_sqlite.h"
#include "database/sqlite/password_verifier.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kSchema =
    "CREATE TABLE ETC_DATA(ID INTEGER PRIMARY KEY, ITC_IN_ROAD TEXT, ITC_IN_GATE TEXT, "
    "ITC_OUT_ROAD TEXT, ITC_OUT_GATE TEXT, 入口料金所 TEXT, 出口料金所 TEXT)";

double Seconds(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Report(const char* what, double seconds, long rows) {
  std::printf("%-58s %9.2f us/row  (%ld rows, %.3f s)\n", what, seconds * 1e6 / rows, rows,
              seconds);
}

std::string PeakMemory() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  return " unknown";
}

void MakeFile(const fs::path& path) {
  fs::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    std::exit(1);
  }
  sqlite3_close(db);
}

std::string ConnectionString(const fs::path& path) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path.string() +
         ";Jet OLEDB:Database Password=;";
}

void Append(tmu::Engine& engine, tmu::Connection& cn, long rows, bool transaction) {
  auto rs = engine.NewRecordset();
  rs->Open("ETC_DATA", cn, tmu::adOpenDynamic, tmu::adLockOptimistic, tmu::adCmdUnspecified);
  if (transaction) cn.BeginTrans();
  for (long i = 0; i < rows; ++i) {
    rs->AddNew();
    rs->SetValue("ITC_IN_ROAD", tmu::Value(std::to_string(1000 + i % 900)));
    rs->SetValue("ITC_IN_GATE", tmu::Value(std::to_string(2000 + i % 700)));
    rs->SetValue("ITC_OUT_ROAD", tmu::Value("東名高速"));
    rs->SetValue("ITC_OUT_GATE", tmu::Value("東京"));
    rs->SetValue("入口料金所", tmu::Value("1000 2000"));
    rs->SetValue("出口料金所", tmu::Value("東名高速 東京"));
    rs->Update();
  }
  if (transaction) cn.CommitTrans();
  rs->Close();
}

long UpdateAll(tmu::Engine& engine, tmu::Connection& cn, bool transaction) {
  auto rs = engine.NewRecordset();
  rs->Open(
      "SELECT * FROM ETC_DATA WHERE IsNumeric(ITC_IN_ROAD) = True OR IsNumeric(ITC_IN_GATE) = "
      "True OR IsNumeric(ITC_OUT_ROAD) = True OR IsNumeric(ITC_OUT_GATE) = True",
      cn, tmu::adOpenStatic, tmu::adLockOptimistic, tmu::adCmdUnspecified);
  const long count = rs->RecordCount();
  if (transaction) cn.BeginTrans();
  for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
    const std::string road = tmu::ValueToText(rs->GetValue("ITC_IN_ROAD"));
    rs->SetValue("ITC_IN_ROAD", tmu::Value("道路" + road));
    rs->SetValue("ITC_IN_GATE", tmu::Value("料金所"));
    rs->SetValue("入口料金所", tmu::Value("道路" + road + " 料金所"));
    rs->Update();
  }
  if (transaction) cn.CommitTrans();
  rs->Close();
  return count;
}

// The history reflection's lookup of one code: a recordset opened on the statement with the code
// bound as a text parameter, its names read, closed. The reflection remembers each answer, so the
// engine is asked once per distinct code: here the 2,500 codes of a history, 2,000 of them in the
// master.
constexpr long kDistinctCodes = 2500;

double Lookups(tmu::Engine& engine, const fs::path& path) {
  fs::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE ITC_MASTER(IC_CODE TEXT, ROAD_NAME TEXT, IC_NAME TEXT);"
               "CREATE INDEX ITC_MASTER_IC_CODE ON ITC_MASTER(IC_CODE);"
               "WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
               "INSERT INTO ITC_MASTER SELECT i, '道路' || i, '料金所' || i FROM n;",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  auto cn = engine.NewConnection();
  cn->Open(ConnectionString(path), "", "", tmu::adConnectUnspecified);
  long found = 0;
  const double t = Seconds([&] {
    for (long i = 0; i < kDistinctCodes; ++i) {
      auto rs = engine.NewRecordset();
      rs->OpenWithParameters("SELECT * FROM ITC_MASTER WHERE IC_CODE = ?",
                             {tmu::Value(std::to_string(1000 + i))}, *cn, tmu::adOpenDynamic,
                             tmu::adLockReadOnly, tmu::adCmdUnspecified);
      if (!rs->Eof())
        found += !rs->GetValue("ROAD_NAME").IsNull() && !rs->GetValue("IC_NAME").IsNull();
      rs->Close();
    }
  });
  cn->Close();
  if (found != 2000) std::fprintf(stderr, "%ld lookups found a row, not 2000\n", found);
  return t;
}

// A commit per row in plain SQLite under given journal settings.
double RawInsert(const fs::path& path, const char* pragmas, long rows) {
  MakeFile(path);
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO ETC_DATA(ITC_IN_ROAD, ITC_IN_GATE) VALUES (?1, ?2)", -1, &s,
                     nullptr);
  const double t = Seconds([&] {
    for (long i = 0; i < rows; ++i) {
      sqlite3_bind_text(s, 1, "1000", -1, SQLITE_STATIC);
      sqlite3_bind_text(s, 2, "2000", -1, SQLITE_STATIC);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
  });
  sqlite3_finalize(s);
  sqlite3_close(db);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 20000;
  if (rows <= 0) {
    std::fprintf(stderr, "usage: tmu_engine_bench [rows]\n");
    return 2;
  }
  const fs::path folder =
      fs::temp_directory_path() /
      ("tmu-engine-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  fs::create_directories(folder);
  const fs::path file = folder / "ETC_DAT.mdb";
  auto platform = tmu::CreateSystemPlatform();
  auto engine = tmu::CreateSqliteEngine(*platform);
  std::printf("SQLite %s, %ld rows, files in %s\n", sqlite3_libversion(), rows, folder.c_str());

  try {
    for (bool transaction : {false, true}) {
      MakeFile(file);
      auto cn = engine->NewConnection();
      cn->Open(ConnectionString(file), "", "", tmu::adConnectUnspecified);
      const double append = Seconds([&] { Append(*engine, *cn, rows, transaction); });
      Report(transaction ? "append (AddNew+Update), one transaction"
                         : "append (AddNew+Update), each on its own",
             append, rows);
      long updated = 0;
      const double update = Seconds([&] { updated = UpdateAll(*engine, *cn, transaction); });
      Report(transaction ? "update (static cursor, Update), one transaction"
                         : "update (static cursor, Update), each on its own",
             update, updated);
      cn->Close();
    }
    {
      // Opening the history just written: schema read, quick_check, password check.
      sqlite3* db = nullptr;
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
      tmu::db::SetDatabasePassword(db, "benchmark");
      sqlite3_close(db);
      auto cn = engine->NewConnection();
      const double open = Seconds([&] {
        cn->Open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file.string() +
                     ";Jet OLEDB:Database Password=benchmark;",
                 "", "", tmu::adConnectUnspecified);
      });
      std::printf("%-58s %9.1f ms  (%ju bytes)\n", "open of that history (password set)",
                  open * 1e3, static_cast<std::uintmax_t>(fs::file_size(file)));
      cn->Close();
    }
    Report("lookup (open SELECT on a bound code, read, close)",
           Lookups(*engine, folder / "vETC_MST.mdb"), kDistinctCodes);
    std::printf("peak resident memory:%s\n", PeakMemory().c_str());
  } catch (const tmu::VbError& e) {
    std::fprintf(stderr, "error %d: %s\n", e.number, e.description.c_str());
    fs::remove_all(folder);
    return 1;
  }

  const long rawRows = std::min(rows, 2000L);  // a flush per row is slow: fewer rows
  std::printf("\nplain SQLite, one commit per row (for comparison):\n");
  Report("journal_mode=WAL, synchronous=NORMAL (the engine's)",
         RawInsert(folder / "raw.db", "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", rows),
         rows);
  Report("journal_mode=WAL, synchronous=FULL",
         RawInsert(folder / "raw.db", "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", rawRows),
         rawRows);
  Report(
      "journal_mode=DELETE, synchronous=FULL (SQLite's default)",
      RawInsert(folder / "raw.db", "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", rawRows),
      rawRows);
  fs::remove_all(folder);
  return 0;
}
