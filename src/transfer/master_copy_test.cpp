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
  // The program's end closed every connection; the slots are dropped for the next case.
  void DropSlots() {
    for (Slot* slot : {&run.access.gCnEtcMdb, &run.access.gCnEtcDat, &run.access.gCnEtcMst,
                       &run.access.gCnNewMst})
      slot->reset();
    platform.boxes.clear();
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

TEST_F(MasterCopyTest, AnEmptyOfficeTableLeavesTheWindowAsTheBoothsLeftIt) {
  Ship({{"9", "道", "所"}}, 0);
  Install(3);
  Slot& slot = OpenMaster(3);
  LoadWindow();
  EXPECT_EQ(MSTCopyV3(run.access, window, slot).notStored, 0);
  EXPECT_EQ(test::StatusTexts(window),
            (std::vector<std::string>{"料金所テーブル更新中 ... 1/1件"}));
  EXPECT_EQ(window.current().statusText, "料金所テーブル更新中 ... 1/1件");
  MDBClose(run.access, "ETC_MST.mdb");
  EXPECT_EQ(Query(Path("inst/ETC_MST.mdb"), "SELECT count(*) FROM JID_MASTER"), (Rows{{"0"}}));
}

// The start checked the shipped booths, but another program may empty the table while a
// question is up: copying nothing would leave the installation without booths.
TEST_F(MasterCopyTest, AShippedMasterWithoutBoothsFailsAtTheCopyWithoutOpeningTheDestination) {
  for (const int v : {1, 3}) {
    SCOPED_TRACE(v);
    Ship({}, 2);
    if (v == 1) {
      // No ITC_MAST at all: opening the destination would fail with another error.
      test::Exec(Path("inst/ETC_MDB.mdb"), "CREATE TABLE OTHER(X);");
      MDBOpen(run.access, FolderOf("inst"), "ETC_MDB.mdb");
    } else {
      Install(3);
      OpenMaster(3);
    }
    Slot& slot = v == 1 ? run.access.gCnEtcMdb : run.access.gCnEtcMst;
    LoadWindow();
    EXPECT_THROW(
        v == 1 ? MSTCopyV1V2(run.access, window, slot) : MSTCopyV3(run.access, window, slot),
        ProgramEnded);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].prompt, std::string(db::kNoCurrentRecord.description) +
                                            " (3021: basAccess_MSTCopy" + (v == 1 ? "V1V2" : "V3") +
                                            ")");
    // Neither pass touched the window, and the offices were not copied.
    EXPECT_TRUE(test::StatusTexts(window).empty());
    DropSlots();
    if (v == 3) {
      EXPECT_EQ(Query(Path("inst/ETC_MST.mdb"), "SELECT count(*) FROM JID_MASTER"), (Rows{{"0"}}));
    }
    std::filesystem::remove_all(Path("inst"));
    std::filesystem::remove_all(Path("own"));
  }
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

// A field that the installation's table lacks is left out and the row stored; a row that cannot
// be stored is counted; a table that takes none of its rows ends the copy at its own location.
TEST_F(MasterCopyTest, WhatAnInstallationRefusesIsCountedOrEndsTheCopy) {
  const struct {
    const char* name;
    const char* breakInstallation;  // SQL on the installation's ETC_MST.mdb
    std::int32_t notStored;         // -1: the copy ends in the error box
    std::string error;              // the box's number and location
    Rows booths;                    // IC_CODE of ITC_MASTER afterwards
    const char* officeFields;
    Rows offices;  // those fields of JID_MASTER afterwards
  } cases[] = {
      {"every booth refused",
       "CREATE TRIGGER refuse BEFORE INSERT ON ITC_MASTER BEGIN SELECT RAISE(ABORT, 'no'); END;",
       -1,
       "(-2147217873: basAccess_MSTCopyV3)",
       {},
       "JID_NAME",
       {}},
      {"every office refused",
       "CREATE TRIGGER refuse BEFORE INSERT ON JID_MASTER BEGIN SELECT RAISE(ABORT, 'no'); END;",
       -1,
       "(-2147217873: basAccess_MSTCopyV3)",
       {{"1"}, {"2"}},
       "JID_NAME",
       {}},
      {"some booths refused",
       "CREATE TRIGGER refuse BEFORE INSERT ON ITC_MASTER WHEN NEW.IC_CODE = '2' BEGIN "
       "SELECT RAISE(ABORT, 'no'); END;",
       1,
       "",
       {{"1"}},
       "JID_CODE_FROM, JID_NAME, CAR_NAME255",
       {{"F1", "事業所1", "z"}, {"F2", "事業所2", "z"}}},
      {"an office field missing",
       "ALTER TABLE JID_MASTER DROP COLUMN CAR_NAME255",
       0,
       "",
       {{"1"}, {"2"}},
       "JID_CODE_FROM, JID_NAME, CAR_NAME6",
       {{"F1", "事業所1", "f"}, {"F2", "事業所2", "f"}}},
      {"every office field missing but one",
       "CREATE TABLE J2(JID_NAME TEXT); DROP TABLE JID_MASTER; ALTER TABLE J2 RENAME TO "
       "JID_MASTER;",
       0,
       "",
       {{"1"}, {"2"}},
       "JID_NAME",
       {{"事業所1"}, {"事業所2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ship({{"1", "道", "一"}, {"2", "道", "二"}}, 2);
    Install(3);
    test::Exec(Path("inst/ETC_MST.mdb"), c.breakInstallation);
    Slot& slot = OpenMaster(3);
    LoadWindow();
    if (c.notStored < 0) {
      EXPECT_THROW(MSTCopyV3(run.access, window, slot), ProgramEnded);
      ASSERT_EQ(platform.boxes.size(), 1u);
      EXPECT_TRUE(platform.boxes[0].prompt.ends_with(c.error)) << platform.boxes[0].prompt;
      DropSlots();
    } else {
      EXPECT_EQ(MSTCopyV3(run.access, window, slot).notStored, c.notStored);
      EXPECT_TRUE(platform.boxes.empty());
      MDBClose(run.access, "ETC_MST.mdb");
      MDBClose(run.access, "vETC_MST.mdb");
    }
    EXPECT_EQ(Query(Path("inst/ETC_MST.mdb"), "SELECT IC_CODE FROM ITC_MASTER ORDER BY rowid"),
              c.booths);
    EXPECT_EQ(Query(Path("inst/ETC_MST.mdb"),
                    std::string("SELECT ") + c.officeFields + " FROM JID_MASTER ORDER BY rowid"),
              c.offices);
    std::filesystem::remove_all(Path("inst"));
    std::filesystem::remove_all(Path("own"));
  }
}

// The real engine, with its recordsets counting how often a field is looked up by its name.
class NameCountingEngine final : public Engine {
 public:
  explicit NameCountingEngine(Engine& real) : real_(real) {}
  std::unique_ptr<Connection> NewConnection() override { return real_.NewConnection(); }
  std::unique_ptr<Recordset> NewRecordset() override {
    return std::make_unique<Counting>(real_.NewRecordset(), byName);
  }
  void ShowPathAs(const std::string& opened, const std::string& shown) override {
    real_.ShowPathAs(opened, shown);
  }
  long byName = 0;

 private:
  class Counting final : public Recordset {
   public:
    Counting(std::unique_ptr<Recordset> r, long& n) : r_(std::move(r)), n_(n) {}
    void Open(const std::string& s, Connection& c, int t, int l, int o) override {
      r_->Open(s, c, t, l, o);
    }
    void OpenWithParameters(const std::string& s, const std::vector<Value>& p, Connection& c, int t,
                            int l, int o) override {
      r_->OpenWithParameters(s, p, c, t, l, o);
    }
    bool IsOpen() const override { return r_->IsOpen(); }
    bool Eof() const override { return r_->Eof(); }
    long RecordCount() const override { return r_->RecordCount(); }
    void MoveFirst() override { r_->MoveFirst(); }
    void MoveNext() override { r_->MoveNext(); }
    Value GetValue(const std::string& f) const override { return ++n_, r_->GetValue(f); }
    void SetValue(const std::string& f, const Value& v) override { ++n_, r_->SetValue(f, v); }
    int FieldPosition(const std::string& f) override { return ++n_, r_->FieldPosition(f); }
    const Value& GetValueAt(int p) const override { return r_->GetValueAt(p); }
    void SetValueAt(int p, const Value& v) override { r_->SetValueAt(p, v); }
    void AddNew() override { r_->AddNew(); }
    void Update() override { r_->Update(); }
    void CancelUpdate() override { r_->CancelUpdate(); }
    void Close() override { r_->Close(); }

   private:
    std::unique_ptr<Recordset> r_;
    long& n_;
  };
  Engine& real_;
};

TEST_F(MasterCopyTest, EachFieldIsLookedUpByNameOncePerPass) {
  Ship({{"1", "道", "一"}, {"2", "道", "二"}, {"3", "道", "三"}, {"4", "道", "四"}}, 5);
  Install(3);
  Slot& slot = OpenMaster(3);
  LoadWindow();
  NameCountingEngine counting(*engine);
  AccessState access(platform, counting, "");
  access.gCnNewMst = std::move(run.access.gCnNewMst);
  EXPECT_EQ(MSTCopyV3(access, window, slot).notStored, 0);
  // Both sides of each pair, once per pass: 2 × 3 booth fields and 2 × 11 office fields.
  EXPECT_EQ(counting.byName, 2 * 3 + 2 * 11);
  run.access.gCnNewMst = std::move(access.gCnNewMst);
  MDBClose(run.access, "ETC_MST.mdb");
  EXPECT_EQ(Query(Path("inst/ETC_MST.mdb"), "SELECT count(*) FROM ITC_MASTER"), (Rows{{"4"}}));
  EXPECT_EQ(Query(Path("inst/ETC_MST.mdb"), "SELECT count(*) FROM JID_MASTER"), (Rows{{"5"}}));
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
