#include "transfer/history_reflection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "database/source_parser.h"
#include "support/db.h"
#include "support/layouts.h"
#include "support/run_fixture.h"

namespace tmu {
namespace {

using test::Query;
using test::Rows;

class HistoryTest : public ::testing::Test, protected test::RunFixture {
 protected:
  HistoryTest() {
    test::MakeShippedMaster(Path("own"), test::LookupBooths(), 0, "2.10");
    MDBOpen(run.access, FolderOf("own"), "vETC_MST.mdb");
  }

  // Runs the reflection of version v over the given rows and returns the table afterwards.
  Rows Reflect(int v, const std::vector<std::vector<std::string>>& rows) {
    test::MakeInstallation(Path("inst"), v, "", {}, "2.03");
    const std::string file = Path(v == 3 ? "inst/ETC_DAT.mdb" : "inst/ETC_MDB.mdb");
    test::AddHistory(file, v, rows);
    // Counts the stores, to show there is exactly one per selected row.
    test::Exec(file,
               "CREATE TABLE STORES(ID INTEGER); CREATE TRIGGER count_stores AFTER UPDATE ON "
               "ETC_DATA BEGIN INSERT INTO STORES VALUES(new.ID); END;");
    window.Load();
    window.Show();
    if (v == 3) {
      MDBOpen(run.access, FolderOf("inst"), "ETC_DAT.mdb");
      HistoryUpdateV3(run.access, window, "ETC_DATA", run.access.gCnEtcDat);
      MDBClose(run.access, "ETC_DAT.mdb");
    } else {
      MDBOpen(run.access, FolderOf("inst"), "ETC_MDB.mdb");
      HistoryUpdateV1V2(run.access, window, "ETC_DATA", run.access.gCnEtcMdb);
      MDBClose(run.access, "ETC_MDB.mdb");
    }
    stores = Query(file, "SELECT ID FROM STORES ORDER BY rowid");
    return Query(file, "SELECT * FROM ETC_DATA ORDER BY ID");
  }

  Rows stores;
};

TEST(HistorySelectionTest, SelectsRowsWithANumericValueInAnyOfTheFourFields) {
  const std::string f[4] = {"ITC_IN_ROAD", "ITC_IN_GATE", "ITC_OUT_ROAD", "ITC_OUT_GATE"};
  const db::Source source = db::ParseSource(HistorySelection("ETC_DATA", f));
  EXPECT_EQ(source.kind, db::Source::Kind::kSelect);
  EXPECT_EQ(source.table, "ETC_DATA");
  EXPECT_EQ(source.parameterCount, 0);
  ASSERT_EQ(source.conditions.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(source.conditions[i].kind, db::Condition::Kind::kIsNumeric) << i;
    EXPECT_EQ(source.conditions[i].field, f[i]) << i;
  }
}

TEST_F(HistoryTest, NoNumericFieldMeansNothingIsWrittenAndTheWindowIsUntouched) {
  const Rows after = Reflect(2, {{"'東名高速道路'", "'東京'", "NULL", "'八王子'", "'a'", "'b'"}});
  EXPECT_EQ(after, (Rows{{"1", "東名高速道路", "東京", "NULL", "八王子", "a", "b", "1200"}}));
  EXPECT_TRUE(stores.empty());
  EXPECT_TRUE(test::StatusTexts(window).empty());
}

TEST_F(HistoryTest, EachCaseOfOneSide) {
  const Rows after =
      Reflect(1, {
                     // both found: names and the rebuilt text
                     {"'01101'", "'01101'", "'中央'", "'八王子'", "'旧入口'", "'旧出口'"},
                     // unknown code stays; booth found but road is a name: text kept
                     {"'99999'", "'01101'", "'東名高速道路'", "'01101'", "'旧入口'", "'旧出口'"},
                     // a number is looked up by its text form; "01101" and 1101 are different codes
                     {"1101", "1101", "'01101'", "1101", "'x'", "'y'"},
                     // Null is not looked up; a code matching several rows takes the first
                     {"NULL", "'02201'", "'02201'", "'02201'", "'x'", "'y'"},
                     // found rows without a usable name leave the code and the text
                     {"'03301'", "'03301'", "'03302'", "'03302'", "'x'", "'y'"},
                 });
  EXPECT_EQ(
      after,
      (Rows{
          {"1", "東名高速道路", "東京", "中央", "八王子", "東名高速道路 東京", "旧出口", "1200"},
          {"2", "99999", "東京", "東名高速道路", "東京", "旧入口", "旧出口", "1200"},
          {"3", "数字道路", "数字料金所", "東名高速道路", "数字料金所", "数字道路 数字料金所",
           "東名高速道路 数字料金所", "1200"},
          {"4", "NULL", "八王子", "中央自動車道", "八王子", "x", "中央自動車道 八王子", "1200"},
          {"5", "03301", "名前だけ", "道だけ", "03302", "x", "y", "1200"},
      }));
  EXPECT_EQ(stores, (Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}));
  EXPECT_EQ(test::StatusTexts(window).back(), "反映中 ... 5/5件");
}

// A code typed in full-width digits is numeric and names the booth of its ASCII twin, as Jet's
// comparison under a Japanese sort order finds it; widths may be mixed.
TEST_F(HistoryTest, ACodeInFullWidthDigitsNamesTheBoothOfItsAsciiTwin) {
  const Rows after =
      Reflect(1, {{"'０１１０１'", "'０1101'", "'０２２０１'", "'1１０1'", "'a'", "'b'"},
                  {"'東名'", "'０１０'", "'ｘ'", "'１'", "'a'", "'b'"}});
  EXPECT_EQ(after, (Rows{{"1", "東名高速道路", "東京", "中央自動車道", "数字料金所",
                          "東名高速道路 東京", "中央自動車道 数字料金所", "1200"},
                         {"2", "東名", "０１０", "ｘ", "１", "a", "b", "1200"}}));
  // Both rows are selected; the second one's codes are known to no booth.
  EXPECT_EQ(test::StatusTexts(window).back(), "反映中 ... 2/2件");
  EXPECT_EQ(stores, (Rows{{"1"}}));
}

TEST_F(HistoryTest, V3UsesItsOwnFieldsAndStoresOnlyTheRowItChanges) {
  const Rows after = Reflect(3, {{"'01101'", "'01101'", "'5'", "'6'", "'a'", "'b'"},
                                 {"'東名'", "'東京'", "'x'", "'y'", "'a'", "'b'"},
                                 {"'77'", "'88'", "NULL", "NULL", "'a'", "'b'"}});
  EXPECT_EQ(after, (Rows{{"1", "東名高速道路", "東京", "5", "6", "東名高速道路 東京", "b", "1200"},
                         {"2", "東名", "東京", "x", "y", "a", "b", "1200"},
                         {"3", "77", "88", "NULL", "NULL", "a", "b", "1200"}}));
  // Rows 1 and 3 are selected (two in the status), row 2 is not. The unknown codes of row 3 set no
  // field, and an Update with nothing set writes nothing: only row 1 is stored.
  EXPECT_EQ(stores, (Rows{{"1"}}));
  EXPECT_EQ(test::StatusTexts(window),
            (std::vector<std::string>{"反映中 ... 1/2件", "反映中 ... 2/2件"}));
}

TEST_F(HistoryTest, MoreThan32767SelectedRowsRunToTheEnd) {
  test::MakeInstallation(Path("inst"), 2, "", {}, "2.03");
  test::Exec(Path("inst/ETC_MDB.mdb"),
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 33000) "
             "INSERT INTO ETC_DATA(ROUTE_NAM_FROM, GATE_NAM_FROM) SELECT '01101', '01101' FROM n;");
  window.Load();
  MDBOpen(run.access, FolderOf("inst"), "ETC_MDB.mdb");
  HistoryUpdateV1V2(run.access, window, "ETC_DATA", run.access.gCnEtcMdb);
  MDBClose(run.access, "ETC_MDB.mdb");
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_EQ(window.current().statusText, "反映中 ... 33000/33000件");
  EXPECT_EQ(window.current().value, 33000);
  EXPECT_EQ(Query(Path("inst/ETC_MDB.mdb"),
                  "SELECT count(*) FROM ETC_DATA WHERE 入口料金所 = '東名高速道路 東京'"),
            (Rows{{"33000"}}));
}

TEST_F(HistoryTest, AnErrorEndsTheRunWithTheProcedureLocation) {
  test::Exec(Path("inst/ETC_DAT.mdb"), "CREATE TABLE ETC_DATA(ITC_IN_ROAD TEXT);");
  MDBOpen(run.access, FolderOf("inst"), "ETC_DAT.mdb");
  EXPECT_THROW(HistoryUpdateV3(run.access, window, "ETC_DATA", run.access.gCnEtcDat), ProgramEnded);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_NE(platform.boxes[0].prompt.find(": basAccess_HistoryUpdateV3)"), std::string::npos);
}

}  // namespace
}  // namespace tmu
