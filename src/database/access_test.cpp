/*
 * Checks the connection string builder and the slot operations of AccessState, the latter against
 * real files in a temporary folder through the SQLite engine. The string tests need no engine. A
 * slot test usually prepares a file with test::Exec, opens it through MDBOpen, runs the operation
 * and then compares what it returned or what test::Query finds in the file. Failures arrive as
 * ProgramEnded, with the error text left in the boxes that the test platform records.
 */
#include "database/access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>

#include "database/source_parser.h"
#include "database/sqlite/engine_sqlite.h"
#include "support/db.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tmu {
namespace {

// The order of the members is a rule: the engine is made from platform_, and s_ keeps references
// to both. Destruction runs backwards, so connections still in the slots of s_ go before the
// engine that made them, and dir_ goes last.
class AccessTest : public ::testing::Test {
 protected:
  AccessTest() : engine_(CreateSqliteEngine(platform_)), s_(platform_, *engine_, "") {}

  tmu::Folder Dir() { return CheckPath(platform_, dir_.str()); }
  // Joined with "/" for the helpers that touch the file directly; MDBOpen gets the same place as a
  // Folder and translates it through NativePath.
  std::string File(const char* name) const { return dir_.str() + "/" + name; }

  // Expects the body to end the program through the error box of one location.
  template <class F>
  void ExpectErrorAt(const std::string& location, F&& body) {
    // Only the last box counts, since earlier calls may have left others. The prompt must end in
    // the location and ")": for "basAccess_MDBOpen", 17 characters, the last 18 are compared. A
    // failed ASSERT leaves this helper, not the test that called it.
    EXPECT_THROW(body(), ProgramEnded);
    ASSERT_FALSE(platform_.boxes.empty());
    const std::string& prompt = platform_.boxes.back().prompt;
    EXPECT_EQ(platform_.boxes.back().style, mb::kIconCritical);
    EXPECT_EQ(prompt.substr(prompt.size() - location.size() - 1), location + ")") << prompt;
  }

  test::TempDir dir_;
  test::TestPlatform platform_;
  std::unique_ptr<Engine> engine_;
  AccessState s_;
};

// The first two strings hold nothing that needs quoting and pass through ConnectionValue
// unchanged. In the third, the ";" and the quote make it wrap folder and file name together as one
// value, with the inner quote doubled.
TEST(ConnectionStringTest, ComposedFromItsPartsInOrder) {
  EXPECT_EQ(BuildConnectionString("C:\\Data\\", "ETC_MST.mdb", "marigolds"),
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\Data\\ETC_MST.mdb;"
            "Jet OLEDB:Database Password=marigolds;");
  EXPECT_EQ(BuildConnectionString("C:\\Data\\", "ETC_MST.mdb", ""),
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\Data\\ETC_MST.mdb;"
            "Jet OLEDB:Database Password=;");
  // A folder from the settings store cannot add properties to the string.
  EXPECT_EQ(BuildConnectionString("C:\\a;Jet OLEDB:x=\"1\\", "ETC_MST.mdb", "p"),
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"C:\\a;Jet OLEDB:x=\"\"1\\ETC_MST.mdb\";"
            "Jet OLEDB:Database Password=p;");
}

// Each text serves as folder and as password, 169 pairs in all, and must survive the parser. The
// two places test different things: the file name follows the folder, so only a password can end
// in a blank. A password "=x" is written with quotes around it because of its leading "=".
TEST(ConnectionStringTest, HostileFoldersAndPasswordsReadBackExactly) {
  const std::vector<std::string> texts = {
      "C:\\Data\\",
      "C:\\a;Jet OLEDB:Database Password=x;\\",
      ";Jet OLEDB:System database=C:\\evil.mdw;",
      "\";Provider=Other;\"",
      "'C:\\quoted'\\",
      "\"\"\\",
      " C:\\leading and trailing blanks\\ ",
      "\tC:\\tab\\",
      "C:\\日本語 の フォルダ\\",
      "==;==\\",
      "=x",
      "==",
      "",
  };
  for (const std::string& folder : texts) {
    for (const std::string& password : texts) {
      const std::string cs = BuildConnectionString(folder, "ETC_MST.mdb", password);
      const db::ConnectionSettings parsed = db::ParseConnectionString(cs);
      EXPECT_EQ(parsed.dataSource, folder + "ETC_MST.mdb") << cs;
      EXPECT_EQ(parsed.password, password) << cs;
    }
  }
}

TEST_F(AccessTest, SlotsAreChosenByExactFileName) {
  EXPECT_EQ(SlotForFile(s_, "ETC_MDB.mdb"), &s_.gCnEtcMdb);
  EXPECT_EQ(SlotForFile(s_, "ETC_DAT.mdb"), &s_.gCnEtcDat);
  EXPECT_EQ(SlotForFile(s_, "ETC_MST.mdb"), &s_.gCnEtcMst);
  EXPECT_EQ(SlotForFile(s_, "vETC_MST.mdb"), &s_.gCnNewMst);
  EXPECT_EQ(SlotForFile(s_, "etc_mst.mdb"), nullptr);
  // The file exists under the lower-case name, so only the name comparison can keep the slot
  // empty. Both calls return before touching the engine, which is why no box appears.
  test::Exec(File("etc_mst.mdb"), "CREATE TABLE VERSION(MST_VER TEXT);");
  MDBOpen(s_, Dir(), "etc_mst.mdb");
  MDBClose(s_, "etc_mst.mdb");
  EXPECT_FALSE(s_.gCnEtcMst);
  EXPECT_TRUE(platform_.boxes.empty());
}

TEST_F(AccessTest, OpenCloseAndReopenWithOrWithoutTrailingBackslash) {
  test::Exec(File("ETC_MST.mdb"),
             "CREATE TABLE VERSION(MST_VER TEXT); INSERT INTO VERSION VALUES('2.03');");
  MDBOpen(s_, Dir(), "ETC_MST.mdb");
  ASSERT_TRUE(s_.gCnEtcMst && s_.gCnEtcMst->IsOpen());
  MDBClose(s_, "ETC_MST.mdb");
  EXPECT_FALSE(s_.gCnEtcMst);
  // MDBClose emptied the slot, so this open makes a new connection. Reading 2.03 back shows that
  // the extra backslash still leads to the same file.
  MDBOpen(s_, CheckPath(platform_, dir_.str() + "\\"), "ETC_MST.mdb");
  EXPECT_EQ(GetMSTVersion(s_, "VERSION", s_.gCnEtcMst), "2.03");
  MDBClose(s_, "ETC_MST.mdb");
}

TEST_F(AccessTest, GetMSTVersionReadsTheFirstRowOrTheNoRowText) {
  test::Exec(File("ETC_MST.mdb"),
             "CREATE TABLE VERSION(MST_VER TEXT); CREATE TABLE ITC_VERSION(IC_VER TEXT);"
             "INSERT INTO ITC_VERSION VALUES('2.03'),('9.99'); CREATE TABLE OTHER(MST_VER TEXT);"
             "INSERT INTO OTHER VALUES('1');");
  MDBOpen(s_, Dir(), "ETC_MST.mdb");
  EXPECT_EQ(GetMSTVersion(s_, "VERSION", s_.gCnEtcMst), "?.??");
  EXPECT_EQ(GetMSTVersion(s_, "ITC_VERSION", s_.gCnEtcMst), "2.03");
  EXPECT_EQ(GetMSTVersion(s_, "OTHER", s_.gCnEtcMst), "");
  // Added while the slot stays open: GetMSTVersion opens a new recordset on each call and so sees
  // the row.
  test::Exec(File("ETC_MST.mdb"), "INSERT INTO VERSION VALUES(3.5);");
  EXPECT_EQ(GetMSTVersion(s_, "VERSION", s_.gCnEtcMst), "3.5");
}

TEST_F(AccessTest, MisuseAndBadFilesAreErrorsOfTheProcedureThatMeetsThem) {
  test::Exec(File("ETC_MST.mdb"),
             "CREATE TABLE VERSION(MST_VER TEXT); INSERT INTO VERSION VALUES(NULL);");
  dir_.Write("ETC_DAT.mdb", "this is not a database");
  // The order matters for ETC_DAT.mdb. Its slot is still empty in the first case, so ConnectionOf
  // raises. The damaged-file case then leaves a connection in it, because MDBOpen fills the slot
  // before opening; the last case therefore meets a connection that is not open.
  const struct {
    const char* what;
    const char* location;  // the end of the box's text, before the closing ")"
    std::function<void()> call;
  } cases[] = {
      {"closing a slot that is not open", "basAccess_MDBClose",
       [&] { MDBClose(s_, "ETC_DAT.mdb"); }},
      {"opening a missing file", "basAccess_MDBOpen", [&] { MDBOpen(s_, Dir(), "ETC_MDB.mdb"); }},
      {"opening a damaged file", "basAccess_MDBOpen", [&] { MDBOpen(s_, Dir(), "ETC_DAT.mdb"); }},
      {"opening an open slot", "basAccess_MDBOpen", [&] { MDBOpen(s_, Dir(), "ETC_MST.mdb"); }},
      {"a Null version", "(94: basAccess_GetMSTVersion",
       [&] { GetMSTVersion(s_, "VERSION", s_.gCnEtcMst); }},
      {"a missing version table", "basAccess_GetMSTVersion",
       [&] { GetMSTVersion(s_, "ITC_VERSION", s_.gCnEtcMst); }},
      {"a version from a closed slot", "basAccess_GetMSTVersion",
       [&] { GetMSTVersion(s_, "VERSION", s_.gCnEtcDat); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The error exit of the case before closed every connection, as the program's end does.
    s_.gCnEtcMst.reset();
    // Reopened for each case, since the open-slot and Null cases need a live connection here.
    MDBOpen(s_, Dir(), "ETC_MST.mdb");
    ExpectErrorAt(c.location, c.call);
  }
  // One box per case also proves that none of the reopenings failed.
  EXPECT_EQ(platform_.boxes.size(), std::size(cases));
  EXPECT_EQ(test::ReadFile(File("ETC_DAT.mdb")), "this is not a database");
}

// The update goes to the first row, so 2.04 stays. ITC_VERSION is empty, and the Eof check must
// leave it so instead of adding a row.
TEST_F(AccessTest, MSTVersionUpdateWritesOnlyTheFirstRow) {
  test::Exec(File("ETC_MST.mdb"),
             "CREATE TABLE VERSION(MST_VER TEXT, NOTE TEXT); CREATE TABLE ITC_VERSION(IC_VER TEXT);"
             "INSERT INTO VERSION VALUES('2.03','a'),('2.04','b');");
  MDBOpen(s_, Dir(), "ETC_MST.mdb");
  s_.gNewMstVersion = "?.??";
  MSTVersionUpdate(s_, "VERSION", s_.gCnEtcMst);
  MSTVersionUpdate(s_, "ITC_VERSION", s_.gCnEtcMst);
  MDBClose(s_, "ETC_MST.mdb");
  EXPECT_EQ(test::Query(File("ETC_MST.mdb"), "SELECT MST_VER, NOTE FROM VERSION ORDER BY rowid"),
            (test::Rows{{"?.??", "a"}, {"2.04", "b"}}));
  EXPECT_TRUE(test::Query(File("ETC_MST.mdb"), "SELECT * FROM ITC_VERSION").empty());
}

TEST_F(AccessTest, TBLDeleteEmptiesATableAndAcceptsAnEmptyOne) {
  test::Exec(File("ETC_MDB.mdb"),
             "CREATE TABLE ITC_MAST(IC_COD TEXT); INSERT INTO ITC_MAST VALUES('1'),('2');"
             "CREATE TABLE ETC_DATA(X TEXT); INSERT INTO ETC_DATA VALUES('kept');");
  MDBOpen(s_, Dir(), "ETC_MDB.mdb");
  TBLDelete(s_, "ITC_MAST", s_.gCnEtcMdb);
  // The second call finds no rows left, which must not count as an error.
  TBLDelete(s_, "ITC_MAST", s_.gCnEtcMdb);
  MDBClose(s_, "ETC_MDB.mdb");
  EXPECT_TRUE(test::Query(File("ETC_MDB.mdb"), "SELECT * FROM ITC_MAST").empty());
  EXPECT_EQ(test::Query(File("ETC_MDB.mdb"), "SELECT * FROM ETC_DATA").size(), 1u);
  // The slot is empty after MDBClose; ConnectionOf raises inside the Trap of TBLDelete, so the box
  // names that procedure.
  ExpectErrorAt("basAccess_TBLDelete", [&] { TBLDelete(s_, "ITC_MAST", s_.gCnEtcMdb); });
}

// An installation's database that is the shipped master itself (a link to it, another spelling
// of its path) would be left without its master when the shipped master is deleted: it is
// refused as damaged. A copy of the shipped master is another file and opens.
TEST_F(AccessTest, AnInstallationDatabaseThatIsTheShippedMasterIsRefusedAsDamaged) {
  namespace fs = std::filesystem;
  const fs::path root = dir_.path();
  fs::create_directories(root / "own");
  test::Exec((root / "own/vETC_MST.mdb").string(),
             "CREATE TABLE VERSION(MST_VER TEXT); INSERT INTO VERSION VALUES('2.10');");
  const struct {
    const char* what;
    std::function<void(const fs::path& folder)> make;  // makes folder/ETC_MST.mdb
    bool refused;
  } cases[] = {
      {"a symbolic link",
       [&](const fs::path& f) { fs::create_symlink(root / "own/vETC_MST.mdb", f / "ETC_MST.mdb"); },
       true},
      {"a hard link",
       [&](const fs::path& f) {
         fs::create_hard_link(root / "own/vETC_MST.mdb", f / "ETC_MST.mdb");
       },
       true},
      {"a copy",
       [&](const fs::path& f) { fs::copy_file(root / "own/vETC_MST.mdb", f / "ETC_MST.mdb"); },
       false},
  };
  // The shipped master has to be open first: MDBOpen records shippedFile only then, and compares
  // files only while gCnNewMst is open.
  MDBOpen(s_, CheckPath(platform_, (root / "own").string()), "vETC_MST.mdb");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder per case (inst0, inst1, inst2), so that each can make its own ETC_MST.mdb.
    const fs::path folder = root / ("inst" + std::to_string(n++));
    fs::create_directories(folder);
    c.make(folder);
    const Folder inst = CheckPath(platform_, folder.string());
    if (c.refused) {
      ExpectErrorAt("basAccess_MDBOpen", [&] { MDBOpen(s_, inst, "ETC_MST.mdb"); });
      // The text tells the refusal as damaged from other failures to open, which would end in the
      // same location.
      EXPECT_NE(platform_.boxes.back().prompt.find("修復する必要がある"), std::string::npos);
      EXPECT_FALSE(s_.gCnEtcMst && s_.gCnEtcMst->IsOpen());
      // The error exit closed every connection, as the program's end does.
      s_.gCnNewMst.reset();
      // Without this reopening the comparison would be skipped in the next case, and the hard link
      // would open.
      MDBOpen(s_, CheckPath(platform_, (root / "own").string()), "vETC_MST.mdb");
    } else {
      // The copy has the same content but is a separate file, so fs::equivalent reports a
      // difference and the open goes through.
      MDBOpen(s_, inst, "ETC_MST.mdb");
      EXPECT_EQ(GetMSTVersion(s_, "VERSION", s_.gCnEtcMst), "2.10");
      MDBClose(s_, "ETC_MST.mdb");
    }
  }
}

}  // namespace
}  // namespace tmu
