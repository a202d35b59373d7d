#include "transfer/master_copy.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "database/engine.h"
#include "database/source_parser.h"
#include "support/db.h"
#include "support/layouts.h"
#include "support/run_fixture.h"

namespace tmu {
namespace {

using test::Booth;
using test::Query;
using test::Rows;

class MasterCopyTest : public ::testing::Test, protected test::RunFixture {
 protected:
  void Ship(const std::vector<Booth>& booths, int offices) {
    test::MakeShippedMaster(Path("own"), booths, offices, "2.10");
    MDBOpen(run.access, FolderOf("own"), "vETC_MST.mdb");
  }
  void Install(int v, const std::vector<Booth>& old = {{"1", "旧道", "旧料金所"}}) {
    test::MakeInstallation(Path("inst"), v, "", old, "2.03");
  }
  Slot& OpenMaster(int v) {
    MDBOpen(run.access, FolderOf("inst"), v == 1 ? "ETC_MDB.mdb" : "ETC_MST.mdb");
    Slot& slot = v == 1 ? run.access.gCnEtcMdb : run.access.gCnEtcMst;
    TBLDelete(run.access, v == 3 ? "ITC_MASTER" : "ITC_MAST", slot);
    if (v == 3) TBLDelete(run.access, "JID_MASTER", slot);
    return slot;
  }
  void LoadWindow() {
    window.Load();
    window.Show();
  }
};

TEST_F(MasterCopyTest, V1V2RenamesTheFieldsAndWritesOnlyThePairedOnes) {
  Ship({{"01101", "東名高速道路", "東京"},
        {"01102", "東名高速道路", "東名川崎"},
        {"NULL", "NULL", "空"}},
       0);
  Install(2);
  Slot& slot = OpenMaster(2);
  LoadWindow();
  EXPECT_EQ(MSTCopyV1V2(run.access, window, slot).notStored, 0);
  MDBClose(run.access, "ETC_MST.mdb");

  EXPECT_EQ(Query(Path("inst/ETC_MST.mdb"),
                  "SELECT IC_COD, ROAD_NAM, IC_NAM, NOTE FROM ITC_MAST ORDER BY rowid"),
            (Rows{{"01101", "東名高速道路", "東京", "new"},
                  {"01102", "東名高速道路", "東名川崎", "new"},
                  {"NULL", "NULL", "空", "new"}}));
  EXPECT_EQ(test::StatusTexts(window),
            (std::vector<std::string>{"更新中 ... 1/3件", "更新中 ... 2/3件", "更新中 ... 3/3件"}));
  const auto ops = window.ops();
  const auto minAt = std::find(ops.begin(), ops.end(), "min:0");
  ASSERT_NE(minAt, ops.end());
  EXPECT_EQ(*(minAt + 1), "max:3");
  EXPECT_EQ(window.eventCalls(), 3);
  EXPECT_EQ(window.current().value, 3);
}

TEST_F(MasterCopyTest, V3CopiesBoothsThenOfficesWithTheCounterStartingAgain) {
  Ship({{"01101", "東名高速道路", "東京"}, {"01102", "東名高速道路", "東名川崎"}}, 3);
  Install(3);
  Slot& slot = OpenMaster(3);
  LoadWindow();
  EXPECT_EQ(MSTCopyV3(run.access, window, slot).notStored, 0);
  MDBClose(run.access, "ETC_MST.mdb");

  EXPECT_EQ(
      test::StatusTexts(window),
      (std::vector<std::string>{"料金所テーブル更新中 ... 1/2件", "料金所テーブル更新中 ... 2/2件",
                                "事業所テーブル更新中 ... 1/3件", "事業所テーブル更新中 ... 2/3件",
                                "事業所テーブル更新中 ... 3/3件"}));
  EXPECT_EQ(Query(Path("inst/ETC_MST.mdb"), "SELECT IC_CODE, NOTE FROM ITC_MASTER ORDER BY rowid"),
            (Rows{{"01101", "new"}, {"01102", "new"}}));
  // Every one of the eleven fields arrives; the unlisted NOTE gets the table's default.
  EXPECT_EQ(
      Query(Path("inst/ETC_MST.mdb"), "SELECT * FROM JID_MASTER ORDER BY rowid LIMIT 1"),
      (Rows{{"F1", "T1", "1", "事業所1", "a", "b", "c", "d", "e", "f", "z", "default note"}}));
  EXPECT_EQ(Query(Path("inst/ETC_MST.mdb"), "SELECT count(*) FROM JID_MASTER"), (Rows{{"3"}}));
}

TEST_F(MasterCopyTest, AnEmptySourceLeavesTheWindowAndTheDestinationAlone) {
  Ship({}, 2);
  Install(3);
  Slot& slot = OpenMaster(3);
  LoadWindow();
  EXPECT_EQ(MSTCopyV3(run.access, window, slot).notStored, 0);
  // The empty toll-booth pass does not stop the office pass, which counts from 1.
  EXPECT_EQ(test::StatusTexts(window),
            (std::vector<std::string>{"事業所テーブル更新中 ... 1/2件",
                                      "事業所テーブル更新中 ... 2/2件"}));

  window.Clear();
  test::Exec(Path("own/vETC_MST.mdb"), "DELETE FROM JID_MASTER;");
  test::Exec(Path("own/vETC_MST.mdb"), "INSERT INTO ITC_MASTER VALUES('9','道','所','');");
  EXPECT_EQ(MSTCopyV3(run.access, window, slot).notStored, 0);
  EXPECT_EQ(test::StatusTexts(window),
            (std::vector<std::string>{"料金所テーブル更新中 ... 1/1件"}));
  EXPECT_EQ(window.current().statusText, "料金所テーブル更新中 ... 1/1件");
}

TEST_F(MasterCopyTest, AnEmptySourceNeverOpensTheDestination) {
  Ship({}, 0);
  test::Exec(Path("inst/ETC_MDB.mdb"), "CREATE TABLE OTHER(X);");  // no ITC_MAST at all
  MDBOpen(run.access, FolderOf("inst"), "ETC_MDB.mdb");
  LoadWindow();
  EXPECT_EQ(MSTCopyV1V2(run.access, window, run.access.gCnEtcMdb).notStored, 0);
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_TRUE(test::StatusTexts(window).empty());
}

TEST_F(MasterCopyTest, RejectedRowsAreNotStoredInPartAndAreCounted) {
  Ship({{"1", "道", "良"}, {"2", "道", "悪"}, {"3", "道", "良"}, {"4", "道", "悪"}}, 0);
  test::Exec(
      Path("inst/ETC_MDB.mdb"),
      "CREATE TABLE ITC_MAST(IC_COD TEXT, ROAD_NAM TEXT, IC_NAM TEXT CHECK(IC_NAM <> '悪'));");
  MDBOpen(run.access, FolderOf("inst"), "ETC_MDB.mdb");
  LoadWindow();
  EXPECT_EQ(MSTCopyV1V2(run.access, window, run.access.gCnEtcMdb).notStored, 2);
  MDBClose(run.access, "ETC_MDB.mdb");
  EXPECT_EQ(Query(Path("inst/ETC_MDB.mdb"), "SELECT * FROM ITC_MAST ORDER BY rowid"),
            (Rows{{"1", "道", "良"}, {"3", "道", "良"}}));
  // The label still shows the source's full count.
  EXPECT_EQ(window.current().statusText, "更新中 ... 4/4件");
}

TEST_F(MasterCopyTest, ATableThatTakesNoneOfTheShippedRowsIsNamedWithTheRefusal) {
  const struct {
    const char* name;
    const char* breakInstallation;  // SQL on the installation's ETC_MST.mdb
    const char* emptied;
    std::int32_t refusal;
  } cases[] = {
      {"every booth refused",
       "CREATE TRIGGER refuse BEFORE INSERT ON ITC_MASTER BEGIN SELECT RAISE(ABORT, 'no'); END;",
       "ITC_MASTER", db::kErrIntegrity},
      {"an office field missing", "ALTER TABLE JID_MASTER DROP COLUMN JID_NAME", "JID_MASTER",
       ado::kItemNotFound},
      {"some booths refused",
       "CREATE TRIGGER refuse BEFORE INSERT ON ITC_MASTER WHEN NEW.IC_CODE = '2' BEGIN "
       "SELECT RAISE(ABORT, 'no'); END;",
       "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ship({{"1", "道", "一"}, {"2", "道", "二"}}, 3);
    Install(3);
    test::Exec(Path("inst/ETC_MST.mdb"), c.breakInstallation);
    Slot& slot = OpenMaster(3);
    LoadWindow();
    const CopyResult r = MSTCopyV3(run.access, window, slot);
    EXPECT_EQ(r.emptiedTable, c.emptied);
    EXPECT_EQ(r.refusal.number, c.refusal) << r.refusal.description;
    EXPECT_TRUE(platform.boxes.empty());
    MDBClose(run.access, "ETC_MST.mdb");
    MDBClose(run.access, "vETC_MST.mdb");
    std::filesystem::remove_all(Path("inst"));
    std::filesystem::remove_all(Path("own"));
  }
}

TEST_F(MasterCopyTest, MoreThan32767RowsShowTheirTrueNumbers) {
  test::MakeShippedMaster(Path("own"), {}, 0, "2.10");
  test::Exec(Path("own/vETC_MST.mdb"),
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
             "INSERT INTO ITC_MASTER SELECT printf('%05d', i), '道', '所' || i, '' FROM n;");
  MDBOpen(run.access, FolderOf("own"), "vETC_MST.mdb");
  Install(1);
  Slot& slot = OpenMaster(1);
  LoadWindow();
  EXPECT_EQ(MSTCopyV1V2(run.access, window, slot).notStored, 0);
  MDBClose(run.access, "ETC_MDB.mdb");
  EXPECT_EQ(window.current().statusText, "更新中 ... 40000/40000件");
  EXPECT_EQ(window.current().value, 40000);
  EXPECT_EQ(Query(Path("inst/ETC_MDB.mdb"), "SELECT count(*), max(IC_COD) FROM ITC_MAST"),
            (Rows{{"40000", "40000"}}));
}

TEST_F(MasterCopyTest, ASourceErrorEndsTheRunWithTheProcedureLocation) {
  test::Exec(Path("own/vETC_MST.mdb"), "CREATE TABLE VERSION(MST_VER TEXT);");  // no ITC_MASTER
  MDBOpen(run.access, FolderOf("own"), "vETC_MST.mdb");
  Install(3);
  Slot& slot = OpenMaster(3);
  EXPECT_THROW(MSTCopyV3(run.access, window, slot), ProgramEnded);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_NE(platform.boxes[0].prompt.find(": basAccess_MSTCopyV3)"), std::string::npos);
}

}  // namespace
}  // namespace tmu
