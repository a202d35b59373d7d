// Stand-in files whose tables hold what Jet's never do, each run through the real updater: a
// column named as one of SQLite's names of a row's key, and texts longer than their Text fields.
// The files are changed as `etc-fixture exec FILE SQL` changes them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/e2e_setup.h"

namespace tmu::reliability {
namespace {

using e2e::RunResult;
using e2e::Tree;

const char* const kShipped = "own/vETC_MST.mdb";
const char* const kMst = "own/ETC_MST.mdb";
const char* const kDat = "own/ETC_DAT.mdb";

// A version-3 installation beside a shipped master of the real newer list, with a version table
// of two rows, of which the update writes the first.
void MakeTree(Tree& t) {
  t.Ship("2.10", e2e::NewList());
  fixture::InstallOptions o;
  o.product_version = 3;
  o.versions = {"2.03", "0.99"};
  o.booths.assign(e2e::OldList().begin(), e2e::OldList().begin() + 200);
  o.offices = 4;
  o.history = 300;
  o.numeric_share = 0.6;
  t.Install("own", o);
}

std::string Sql(const Tree& t, const std::string& rel, const std::string& sql) {
  return fixture::Exec(t.Path(rel), sql);
}

// What the update writes: the installation's master and version, and the history's six fields.
std::string Written(const Tree& t) {
  fixture::DumpOptions master;
  master.columns = {"IC_CODE", "ROAD_NAME", "IC_NAME", "DIRECTION", "IO_TYPE", "NOTE"};
  fixture::DumpOptions version;
  version.columns = {"MST_VER"};
  fixture::DumpOptions history;
  history.columns = {"ID",           "ITC_IN_ROAD", "ITC_IN_GATE", "ITC_OUT_ROAD",
                     "ITC_OUT_GATE", "入口料金所",  "出口料金所"};
  return fixture::Dump(t.Path(kMst), "ITC_MASTER", master) +
         fixture::Dump(t.Path(kMst), "VERSION", version) +
         fixture::Dump(t.Path(kDat), "ETC_DATA", history);
}

void ExpectCompleted(const RunResult& r) {
  EXPECT_EQ(r.exitCode, 0) << r.out;
  ASSERT_EQ(r.boxes.size(), 2u) << r.out;
  EXPECT_EQ(r.boxes[1].prompt.substr(0, r.boxes[1].prompt.find('\n')),
            "料金所マスターの更新が終了しました。");
}

// SQLite names a row's key rowid, oid or _rowid_, and a declared column hides the name it
// spells: the update addresses the rows by a name the table leaves free and writes exactly what
// it writes without the column.
TEST(DeclaredFields, AColumnNamedAsTheRowsKeyChangesNothingThatTheUpdateWrites) {
  Tree reference;
  MakeTree(reference);
  ExpectCompleted(reference.Run("y\n"));
  const std::string expected = Written(reference);
  // What the update writes, so that the comparison shows it was written alike.
  EXPECT_EQ(Sql(reference, kMst, "SELECT count(*), count(DISTINCT IC_CODE) FROM ITC_MASTER"),
            "3030\t3030\n");
  EXPECT_EQ(Sql(reference, kMst, "SELECT MST_VER FROM VERSION ORDER BY ID"), "2.10\n0.99\n");
  EXPECT_GT(std::stoi(Sql(reference, kDat, "SELECT count(DISTINCT 入口料金所) FROM ETC_DATA")),
            100);

  const struct {
    const char* what;
    const char* file;
    const char* sql;
  } cases[] = {
      {"history", kDat, "ALTER TABLE ETC_DATA ADD COLUMN rowid INTEGER DEFAULT 1"},
      {"history, two names", kDat,
       "ALTER TABLE ETC_DATA ADD COLUMN ROWID INTEGER DEFAULT 1;"
       "ALTER TABLE ETC_DATA ADD COLUMN Oid TEXT DEFAULT 'x'"},
      {"shipped master", kShipped, "ALTER TABLE ITC_MASTER ADD COLUMN rowid INTEGER DEFAULT 1"},
      {"installation's master", kMst,
       "ALTER TABLE ITC_MASTER ADD COLUMN _ROWID_ INTEGER DEFAULT 1;"
       "ALTER TABLE ITC_MASTER ADD COLUMN rowid INTEGER DEFAULT 1"},
      {"installation's version", kMst, "ALTER TABLE VERSION ADD COLUMN rowid INTEGER DEFAULT 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    MakeTree(t);
    Sql(t, c.file, c.sql);
    ExpectCompleted(t.Run("y\n"));
    EXPECT_EQ(Written(t), expected);
  }
}

// How a run ends when a value does not fit its field.
struct Ending {
  const char* what;
  const char* file;
  const char* sql;
  const char* location;
  std::set<std::string> mayChange;  // files that may hold the run's work when it ends
  int questions;
  const char* damaged;  // the file refused as damaged, or nullptr for Jet's own error
};

// Checksums of the databases of the tree.
std::map<std::string, std::string> Sums(const Tree& t) {
  std::map<std::string, std::string> sums;
  for (const char* f : {kShipped, kMst, kDat}) sums[f] = fixture::Checksum(t.Path(f));
  return sums;
}

// A text longer than its Text field holds is no value Jet could have kept: the file is refused
// as damaged where the value is read, and nothing of the text reaches a box or the memory of a
// pass. A text that fits the shipped field but not the installation's is refused by Jet's
// error for it when it is stored.
TEST(DeclaredFields, ATextLongerThanItsFieldEndsTheRunWhereItIsRead) {
  const Ending cases[] = {
      {"installation's version",
       kMst,
       "UPDATE VERSION SET MST_VER = printf('%.*c', 256, '9')",
       "basAccess_GetMSTVersion",
       {},
       0,
       kMst},
      {"shipped version of a million characters",
       kShipped,
       "UPDATE VERSION SET MST_VER = printf('%.*c', 1000000, '9')",
       "basAccess_GetMSTVersion",
       {},
       0,
       kShipped},
      {"history code",
       kDat,
       "UPDATE ETC_DATA SET ITC_IN_ROAD = printf('%.*c', 51, '1') WHERE ID = 150",
       "basAccess_HistoryUpdateV3",
       {kMst, kDat},
       1,
       kDat},
      {"shipped names in wider fields than the installation's",
       kShipped,
       "ALTER TABLE ITC_MASTER RENAME COLUMN IC_NAME TO SHORT_NAME;"
       "ALTER TABLE ITC_MASTER ADD COLUMN IC_NAME TEXT(255);"
       "UPDATE ITC_MASTER SET IC_NAME = SHORT_NAME || printf('%.*c', 200, 'x')",
       "basAccess_MSTCopyV3",
       {},
       1,
       nullptr},
  };
  for (const Ending& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    MakeTree(t);
    Sql(t, c.file, c.sql);
    const auto before = Sums(t);
    const RunResult r = t.Run("y\n");
    EXPECT_EQ(r.exitCode, 1) << r.out.substr(0, 2000);
    ASSERT_EQ(r.boxes.size(), static_cast<size_t>(c.questions) + 1) << r.out.substr(0, 2000);
    const std::string number = c.damaged ? "-2147467259" : "-2147217833";
    EXPECT_EQ(r.boxes.back().icon, "critical");
    if (c.damaged) {
      EXPECT_EQ(r.boxes.back().prompt, "データベース '" + t.Path(c.damaged) +
                                           "' は修復する必要があるか、データベース ファイルでは"
                                           "ありません。 (" +
                                           number + ": " + c.location + ")");
    } else {
      EXPECT_TRUE(r.boxes.back().prompt.ends_with("(" + number + ": " + c.location + ")"))
          << r.boxes.back().prompt;
    }
    EXPECT_LT(r.out.size() + r.err.size(), 16384u);  // no long text was shown
    const auto after = Sums(t);
    for (const auto& [file, sum] : before)
      if (!c.mayChange.count(file)) {
        EXPECT_EQ(after.at(file), sum) << file;
      }
  }
}

// The copy reads every field of a shipped row; a row that cannot be read is a row not stored, as
// a row the installation refuses is, and the rest of the master is copied. The history pass then
// asks the engine code by code (the whole table cannot be read): a code whose row it never meets
// leaves the history as without the row, and one that meets it ends the run there.
TEST(DeclaredFields, AShippedRowWithATextBeyondItsFieldIsNotCopied) {
  const std::string coded =
      "SELECT ITC_IN_ROAD FROM ETC_DATA WHERE length(ITC_IN_ROAD) = 5 AND ITC_IN_ROAD NOT GLOB "
      "'*[^0-9]*' ORDER BY ID LIMIT 1";
  const std::string unused = "SELECT IC_CODE FROM ITC_MASTER ORDER BY ID DESC LIMIT 1";
  Tree reference;
  MakeTree(reference);
  ExpectCompleted(reference.Run("y\n"));
  for (const bool inHistory : {false, true}) {
    SCOPED_TRACE(inHistory ? "the history names the booth" : "no trip passes the booth");
    Tree t;
    MakeTree(t);
    std::string code = Sql(t, inHistory ? kDat : kShipped, inHistory ? coded : unused);
    code.pop_back();  // the line's end
    const std::string named = "SELECT count(*) FROM ETC_DATA WHERE '" + code +
                              "' IN (ITC_IN_ROAD, ITC_IN_GATE, ITC_OUT_ROAD, ITC_OUT_GATE)";
    ASSERT_EQ(Sql(t, kDat, named) != "0\n", inHistory) << code;
    ASSERT_EQ(Sql(t, kShipped, "SELECT count(*) FROM ITC_MASTER WHERE IC_CODE = '" + code + "'"),
              "1\n");
    Sql(t, kShipped,
        inHistory
            ? "UPDATE ITC_MASTER SET IC_NAME = printf('%.*c', 51, 'x') WHERE IC_CODE = '" + code +
                  "'"
            : "UPDATE ITC_MASTER SET IC_CODE = IC_CODE || '000000' WHERE IC_CODE = '" + code + "'");
    const RunResult r = t.Run("y\n");
    EXPECT_EQ(r.exitCode, inHistory ? 1 : 0);
    // The warning of the row not stored comes after the history pass, which may end first.
    ASSERT_EQ(r.boxes.size(), inHistory ? 2u : 3u) << r.out;
    EXPECT_EQ(Sql(t, kMst, "SELECT count(*) FROM ITC_MASTER"), "3029\n");
    EXPECT_EQ(Sql(t, kMst, "SELECT count(*) FROM ITC_MASTER WHERE IC_CODE LIKE '" + code + "%'"),
              "0\n");
    if (inHistory) {
      EXPECT_EQ(r.boxes[1].prompt, "データベース '" + t.Path(kShipped) +
                                       "' は修復する必要があるか、データベース ファイルでは"
                                       "ありません。 (-2147467259: basAccess_HistoryUpdateV3)");
    } else {
      EXPECT_EQ(r.boxes[1].prompt,
                "ZEPHYX3の料金所マスターのうち、1件のデータを登録できませんでした。");
      ExpectCompleted({r.exitCode, "", "", {r.boxes[0], r.boxes[2]}});
      EXPECT_EQ(fixture::Checksum(t.Path(kDat), {"ETC_DATA"}),
                fixture::Checksum(reference.Path(kDat), {"ETC_DATA"}));
    }
  }
}

}  // namespace
}  // namespace tmu::reliability
