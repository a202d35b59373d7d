#include "driver/basmain.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "support/db.h"
#include "support/layouts.h"
#include "support/run_fixture.h"

namespace tmu {
namespace {

namespace fs = std::filesystem;
using test::Query;
using test::Rows;

class DriverTest : public ::testing::Test, protected test::RunFixture {
 protected:
  DriverTest() { setenv("ETC_DRIVE_C", Path("c").c_str(), 1); }
  ~DriverTest() override { unsetenv("ETC_DRIVE_C"); }

  void Ship(const std::string& version = "2.10") {
    test::MakeShippedMaster(Path("own"), {{"01101", "東名高速道路", "東京"}}, 2, version);
  }
  int RunMain() { return test::RunMain(run); }
  std::vector<std::string> Titles() const {
    std::vector<std::string> t;
    for (const auto& b : platform.boxes) t.push_back(b.title);
    return t;
  }
};

TEST_F(DriverTest, ASecondInstanceEndsSilently) {
  Ship();
  platform.anotherInstance = true;
  EXPECT_EQ(RunMain(), 0);
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_TRUE(platform.settingsRead.empty());
  EXPECT_TRUE(fs::exists(Path("own/vETC_MST.mdb")));
}

TEST_F(DriverTest, AMissingShippedMasterOnlyWarns) {
  test::MakeInstallation(Path("own"), 3, "ZEPHYX3.exe", {}, "2.03");
  EXPECT_EQ(RunMain(), 0);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].prompt, MissingMasterMessage());
  EXPECT_EQ(platform.boxes[0].style, mb::kIconExclamation);
  EXPECT_TRUE(platform.settingsRead.empty());  // discovery never ran
}

TEST_F(DriverTest, AShippedMasterWithoutBoothsWarnsAsAMissingOneAndStays) {
  test::MakeShippedMaster(Path("own"), {}, 2, "2.10");
  test::MakeInstallation(Path("own"), 3, "ZEPHYX3.exe", {{"01101", "旧道", "旧所"}}, "2.03");
  platform.answers = {mb::kIdYes};
  EXPECT_EQ(RunMain(), 0);
  ASSERT_EQ(platform.boxes.size(), 1u);  // no question
  EXPECT_EQ(platform.boxes[0].prompt, MissingMasterMessage());
  EXPECT_EQ(platform.boxes[0].style, 48);
  EXPECT_TRUE(fs::exists(Path("own/vETC_MST.mdb")));
  EXPECT_TRUE(platform.deleted.empty());
  EXPECT_EQ(test::Query(Path("own/ETC_MST.mdb"), "SELECT IC_NAME FROM ITC_MASTER"),
            (test::Rows{{"旧所"}}));
}

TEST_F(DriverTest, NothingInstalledWarnsAndDeletesTheShippedMaster) {
  Ship();
  EXPECT_EQ(RunMain(), 0);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].prompt,
            "ZEPHYXが一度も起動されていないかインストールされていません。\r\n"
            "インストール後、ZEPHYXを起動してから再度このプログラムを実行してください。");
  EXPECT_FALSE(fs::exists(Path("own/vETC_MST.mdb")));
  EXPECT_EQ(platform.settingsRead,
            (std::vector<std::string>{"Kavinet2/PATH/vUP", "ZEPHYX3/PATH/vUP",
                                      "DoranicKavinet2/PATH/vUP", "DoranicZEPHYX3/PATH/vUP"}));
}

TEST_F(DriverTest, OneOwnFolderYieldsAllSixInstallations) {
  Ship();
  const char* programs[2][3] = {{"ZEPHYX.exe", "ZEPHYX2.exe", "ZEPHYX3.exe"},
                                {"dZEPHYX.exe", "dZEPHYX2.exe", "dZEPHYX3.exe"}};
  for (int v = 1; v <= 3; ++v) {
    test::MakeInstallation(Path("own"), v, programs[0][v - 1], {}, v == 2 ? "2.03" : "");
    std::ofstream(Path("own/") + programs[1][v - 1]) << "MZ";
  }
  UpdateStart(run);
  const std::string own = Path("own") + "\\";
  const struct {
    const InstallInfo& info;
    const char* name;
    const char* version;
  } expected[] = {
      {run.gStdInstall[1], "ZEPHYX", "1.xx"},
      {run.gStdInstall[2], "ZEPHYX2", "2.03"},
      {run.gStdInstall[3], "ZEPHYX3", "?.??"},
      {run.gBrandInstall[1], "DoranicZEPHYX", "1.xx"},
      {run.gBrandInstall[2], "DoranicZEPHYX2", "2.03"},
      {run.gBrandInstall[3], "DoranicZEPHYX3", "?.??"},
  };
  for (const auto& e : expected) {
    EXPECT_TRUE(e.info.Found) << e.name;
    EXPECT_EQ(e.info.AppName, e.name);
    EXPECT_EQ(e.info.AppPath, own);
    EXPECT_EQ(e.info.MstVersion, e.version) << e.name;
  }
  EXPECT_FALSE(run.gStdInstall[0].Found);
  EXPECT_EQ(run.access.gNewMstVersion, "2.10");
  EXPECT_TRUE(run.access.gCnNewMst);
  EXPECT_FALSE(run.access.gCnEtcMst);  // closed again after each version read
}

TEST_F(DriverTest, TheFirstCandidateHoldingBothFilesWins) {
  Ship();
  // Version 3: own folder has only the program file; the default folder has both; the recorded
  // folder too, but comes later.
  std::ofstream(Path("own/ZEPHYX3.exe")) << "MZ";
  test::MakeInstallation(Path("c/Program Files/ZEPHYX3"), 3, "ZEPHYX3.exe", {}, "3.01");
  test::MakeInstallation(Path("rec3"), 3, "ZEPHYX3.exe", {}, "3.02");
  platform.settings[{"ZEPHYX3", "PATH", "vUP"}] = Path("rec3");
  // Version 2 of the branded edition: only the recorded folder, given with a trailing backslash.
  test::MakeInstallation(Path("rec2"), 2, "dZEPHYX2.exe", {}, "2.05");
  platform.settings[{"DoranicKavinet2", "PATH", "vUP"}] = Path("rec2") + "\\";
  UpdateStart(run);
  EXPECT_EQ(run.gStdInstall[3].AppPath, "C:\\Program Files\\ZEPHYX3\\");
  EXPECT_EQ(run.gStdInstall[3].MstVersion, "3.01");
  EXPECT_EQ(run.gBrandInstall[2].AppPath, Path("rec2") + "\\");
  EXPECT_EQ(run.gBrandInstall[2].MstVersion, "2.05");
  EXPECT_FALSE(run.gStdInstall[1].Found || run.gStdInstall[2].Found || run.gBrandInstall[3].Found);

  // The same folder recorded without the backslash gives the same AppPath.
  test::RunFixture other;
  other.platform.ownFolder = Path("own");
  other.platform.settings[{"DoranicKavinet2", "PATH", "vUP"}] = Path("rec2");
  UpdateStart(other.run);
  EXPECT_EQ(other.run.gBrandInstall[2].AppPath, Path("rec2") + "\\");
}

TEST_F(DriverTest, AFailureEndsTheRunInTheErrorBoxOfItsProcedure) {
  using Step = std::function<void(test::RunFixture&)>;
  const struct {
    const char* what;
    Step arrange;  // beside the shipped master
    std::deque<int> answers;
    const char* location;  // the end of the error box's text
    size_t boxes;          // boxes shown in all, the error box last
    Step check;
  } cases[] = {
      {"a damaged installation database ends the run before any question",
       [](test::RunFixture& f) {
         std::ofstream(f.Path("own/ZEPHYX2.exe")) << "MZ";
         std::ofstream(f.Path("own/ETC_MST.mdb")) << "garbage, not a database";
       },
       {},
       ": basAccess_MDBOpen)",
       1,
       [](test::RunFixture& f) { EXPECT_TRUE(fs::exists(f.Path("own/vETC_MST.mdb"))); }},
      {"a Null installed version ends the run in GetMSTVersion",
       [](test::RunFixture& f) {
         test::MakeInstallation(f.Path("own"), 3, "ZEPHYX3.exe", {}, "");
         test::Exec(f.Path("own/ETC_MST.mdb"), "INSERT INTO VERSION VALUES(NULL);");
       },
       {},
       "(94: basAccess_GetMSTVersion)",
       1,
       [](test::RunFixture&) {}},
      {"a missing history database ends the run after the window appeared",
       [](test::RunFixture& f) {
         test::MakeInstallation(f.Path("own"), 3, "ZEPHYX3.exe", {{"1", "旧道", "旧所"}}, "2.03");
         fs::remove(f.Path("own/ETC_DAT.mdb"));
         test::MakeInstallation(f.Path("own"), 1, "dZEPHYX.exe", {}, "");  // a later installation
       },
       // ZEPHYX3's question and the error; no later question
       {mb::kIdYes, mb::kIdYes},
       ": basAccess_MDBOpen)",
       2,
       [](test::RunFixture& f) {
         EXPECT_EQ(f.run.gUpdateCount, 1);
         EXPECT_TRUE(f.window.IsLoaded());
         EXPECT_EQ(Query(f.Path("own/ETC_MST.mdb"), "SELECT IC_CODE FROM ITC_MASTER"),
                   (Rows{{"1"}}));
         EXPECT_TRUE(fs::exists(f.Path("own/vETC_MST.mdb")));
       }},
      {"a failure during the replacement keeps the old master and version",
       [](test::RunFixture& f) {
         test::MakeInstallation(f.Path("own"), 2, "ZEPHYX2.exe", {{"1", "旧道", "旧所"}}, "2.03");
         // The version cannot be written: the copy before it must not survive either.
         test::Exec(f.Path("own/ETC_MST.mdb"),
                    "CREATE TRIGGER no_version BEFORE UPDATE ON ITC_VERSION BEGIN SELECT "
                    "RAISE(ABORT, 'locked'); END;");
       },
       {mb::kIdYes},
       ": basAccess_MSTVersionUpdate)",
       2,
       [](test::RunFixture& f) {
         EXPECT_EQ(Query(f.Path("own/ETC_MST.mdb"), "SELECT IC_COD, ROAD_NAM FROM ITC_MAST"),
                   (Rows{{"1", "旧道"}}));
         EXPECT_EQ(Query(f.Path("own/ETC_MST.mdb"), "SELECT IC_VER FROM ITC_VERSION"),
                   (Rows{{"2.03"}}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::RunFixture f;
    test::MakeShippedMaster(f.Path("own"), {{"01101", "東名高速道路", "東京"}}, 2, "2.10");
    c.arrange(f);
    f.platform.answers = c.answers;
    EXPECT_EQ(test::RunMain(f.run), kExitError);
    ASSERT_EQ(f.platform.boxes.size(), c.boxes);
    const auto& box = f.platform.boxes.back();
    EXPECT_EQ(box.style, mb::kIconCritical);
    const std::string end = c.location;
    ASSERT_GE(box.prompt.size(), end.size());
    EXPECT_EQ(box.prompt.substr(box.prompt.size() - end.size()), end) << box.prompt;
    c.check(f);
  }
}

TEST_F(DriverTest, DecliningEverythingStillDeletesTheShippedMasterWithoutCompletion) {
  Ship();
  test::MakeInstallation(Path("own"), 1, "ZEPHYX.exe", {{"1", "道", "所"}}, "");
  EXPECT_EQ(RunMain(), 0);
  ASSERT_EQ(platform.boxes.size(), 1u);  // the question only
  EXPECT_EQ(platform.boxes[0].answer, mb::kIdNo);
  EXPECT_FALSE(fs::exists(Path("own/vETC_MST.mdb")));
  EXPECT_EQ(window.loads(), 0);
  EXPECT_EQ(run.gUpdateCount, 0);
  EXPECT_EQ(Query(Path("own/ETC_MDB.mdb"), "SELECT IC_COD FROM ITC_MAST"), (Rows{{"1"}}));
}

TEST_F(DriverTest, SixQuestionsInOrderAndOnlyTheAcceptedAreUpdated) {
  Ship("2.10");
  const char* folders[2][3] = {{"s1", "s2", "s3"}, {"b1", "b2", "b3"}};
  const char* programs[2][3] = {{"ZEPHYX.exe", "ZEPHYX2.exe", "ZEPHYX3.exe"},
                                {"dZEPHYX.exe", "dZEPHYX2.exe", "dZEPHYX3.exe"}};
  const char* apps[2][2] = {{"Kavinet2", "ZEPHYX3"}, {"DoranicKavinet2", "DoranicZEPHYX3"}};
  for (int e = 0; e < 2; ++e) {
    for (int v = 1; v <= 3; ++v) {
      const std::string folder = Path(folders[e][v - 1]);
      test::MakeInstallation(folder, v, programs[e][v - 1], {{"1", "旧道", "旧所"}}, "2.03");
      if (v == 1) {
        platform.ownFolder = Path("own");
        // Version 1 has no recorded folder: put it in the default folder.
        fs::create_directories(Path("c/Program Files"));
        fs::rename(folder,
                   Path(std::string("c/Program Files/") + (e == 0 ? "ZEPHYX" : "DoranicZEPHYX")));
      } else {
        platform.settings[{apps[e][v - 2], "PATH", "vUP"}] = folder;
      }
    }
  }
  platform.answers = {mb::kIdYes, mb::kIdNo, mb::kIdYes, mb::kIdNo, mb::kIdYes, mb::kIdNo};
  EXPECT_EQ(RunMain(), 0);
  EXPECT_EQ(Titles(),
            (std::vector<std::string>{
                "ZEPHYX 料金所マスター更新 v2.10", "ZEPHYX2 料金所マスター更新 v2.10",
                "ZEPHYX3 料金所マスター更新 v2.10", "DoranicZEPHYX 料金所マスター更新 v2.10",
                "DoranicZEPHYX2 料金所マスター更新 v2.10",
                "DoranicZEPHYX3 料金所マスター更新 v2.10", "料金所マスター更新"}));
  EXPECT_EQ(platform.boxes.back().prompt, CompletionMessage("TollMasterUpdate"));
  EXPECT_EQ(run.gUpdateCount, 3);
  EXPECT_EQ(window.loads(), 3);
  EXPECT_EQ(Query(Path("c/Program Files/ZEPHYX/ETC_MDB.mdb"), "SELECT IC_COD FROM ITC_MAST"),
            (Rows{{"01101"}}));
  EXPECT_EQ(Query(Path("s2/ETC_MST.mdb"), "SELECT IC_COD FROM ITC_MAST"), (Rows{{"1"}}));
  EXPECT_EQ(Query(Path("s3/ETC_MST.mdb"), "SELECT IC_CODE FROM ITC_MASTER"), (Rows{{"01101"}}));
  EXPECT_EQ(Query(Path("s3/ETC_MST.mdb"), "SELECT MST_VER FROM VERSION"), (Rows{{"2.10"}}));
  EXPECT_EQ(Query(Path("b2/ETC_MST.mdb"), "SELECT IC_VER FROM ITC_VERSION"), (Rows{{"2.10"}}));
  EXPECT_EQ(Query(Path("b3/ETC_MST.mdb"), "SELECT MST_VER FROM VERSION"), (Rows{{"2.03"}}));
  EXPECT_FALSE(fs::exists(Path("own/vETC_MST.mdb")));
}

TEST_F(DriverTest, TheQuestionFollowsTheVersionComparison) {
  const std::string closing = "※更新前に起動しているアプリケーションをすべて終了してください。";
  const struct {
    std::string installed, shipped;
    int style;
  } cases[] = {
      {"2.03", "2.10", mb::kYesNoInformation}, {"2.10", "2.10", mb::kYesNoExclamation},
      {"1.10", "1.9", mb::kYesNoInformation},  {"1.9", "1.10", mb::kYesNoExclamation},
      {"1.2", "1.20", mb::kYesNoInformation},  {"?.??", "2.10", mb::kYesNoExclamation},
  };
  for (const auto& c : cases) {
    test::RunFixture f;
    test::MakeShippedMaster(f.Path("own"), {{"01101", "道", "所"}}, 0, c.shipped);
    test::MakeInstallation(f.Path("own"), 3, "ZEPHYX3.exe", {},
                           c.installed == "?.??" ? "" : c.installed);
    EXPECT_EQ(Main(f.run), kExitNormal);
    ASSERT_EQ(f.platform.boxes.size(), 1u);
    const auto& box = f.platform.boxes[0];
    EXPECT_EQ(box.style, c.style) << c.installed << " vs " << c.shipped;
    if (c.style == mb::kYesNoInformation) {
      EXPECT_EQ(box.prompt, "料金所マスターが見つかりました。更新を行いますか?\r\n" + closing);
    } else {
      EXPECT_EQ(box.prompt,
                "料金所マスターのバージョンが更新するファイルと同じか新しいです。\r\n\r\n"
                "更新先のバージョン：" +
                    c.installed + "\r\n更新元のバージョン：" + c.shipped +
                    "\r\n\r\nこのまま処理を続行して更新しますか?\r\n" + closing);
    }
  }
  // Version 1 never compares, and a shipped master without a version row gives "v?.??".
  test::RunFixture f;
  test::MakeShippedMaster(f.Path("own"), {{"01101", "道", "所"}}, 0, "");
  test::MakeInstallation(f.Path("own"), 1, "ZEPHYX.exe", {}, "");
  EXPECT_EQ(Main(f.run), kExitNormal);
  EXPECT_EQ(f.platform.boxes[0].title, "ZEPHYX 料金所マスター更新 v?.??");
  EXPECT_EQ(f.platform.boxes[0].style, mb::kYesNoInformation);
  EXPECT_EQ(f.platform.boxes[0].prompt,
            "古いバージョンの料金所マスターが見つかりました。更新を行いますか?\r\n" + closing);
}

TEST_F(DriverTest, TheWindowShowsTheDesignCaptionThenBothCaptions) {
  Ship();
  test::MakeInstallation(Path("own"), 3, "ZEPHYX3.exe", {}, "2.03");
  test::AddHistory(Path("own/ETC_DAT.mdb"), 3,
                   {{"'01101'", "'01101'", "NULL", "NULL", "''", "''"}});
  platform.answers = {mb::kIdYes};
  EXPECT_EQ(RunMain(), 0);
  const auto ops = window.ops();
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ(ops[0], "load");
  EXPECT_EQ(ops[1], "show");
  EXPECT_EQ(window.shownCaptions(),
            (std::vector<std::string>{"ZEPHYX3 料金所マスターを更新しています...",
                                      "ZEPHYX3 料金所マスターの内容を履歴に反映しています..."}));
  EXPECT_EQ(ops.back(), "unload");
  EXPECT_EQ(Query(Path("own/ETC_DAT.mdb"), "SELECT 入口料金所 FROM ETC_DATA"),
            (Rows{{"東名高速道路 東京"}}));
}

TEST_F(DriverTest, RowsTheCopyCouldNotStoreAreToldAfterTheWindowIsGone) {
  test::MakeShippedMaster(Path("own"), {{"1", "道", "良"}, {"2", "道", "悪"}}, 0, "2.10");
  test::MakeInstallation(Path("own"), 1, "ZEPHYX.exe", {}, "");
  test::Exec(Path("own/ETC_MDB.mdb"),
             "CREATE TRIGGER reject BEFORE INSERT ON ITC_MAST WHEN new.IC_NAM = '悪' BEGIN "
             "SELECT RAISE(ABORT, 'rejected'); END;");
  platform.answers = {mb::kIdYes};
  EXPECT_EQ(RunMain(), 0);
  ASSERT_EQ(platform.boxes.size(), 3u);
  EXPECT_EQ(platform.boxes[1].prompt,
            "ZEPHYXの料金所マスターのうち、1件のデータを登録できませんでした。");
  EXPECT_EQ(platform.boxes[1].style, mb::kIconExclamation);
  EXPECT_EQ(platform.boxes[1].title, "料金所マスター更新");
  EXPECT_EQ(platform.boxes[2].prompt, CompletionMessage("TollMasterUpdate"));
}

// A copy that stores nothing ends in the error box with the replacement already rolled back: while
// the box waits, the main application may write its master (no write lock is held), and finds
// the old booths.
TEST_F(DriverTest, TheErrorBoxOfAFailedReplacementHoldsNoLock) {
  Ship();
  test::MakeInstallation(Path("own"), 3, "ZEPHYX3.exe", {{"01101", "旧道", "旧所"}}, "2.03");
  const std::string mst = Path("own/ETC_MST.mdb");
  test::Exec(mst,
             "CREATE TRIGGER refuse BEFORE INSERT ON ITC_MASTER BEGIN SELECT RAISE(ABORT, "
             "'refused'); END;");
  platform.answers = {mb::kIdYes};
  bool writable = false;
  std::string seen;
  platform.whileShown = [&](const test::Box& box) {
    if (box.style != mb::kIconCritical) return;
    try {  // fails at once, with no busy timeout, where another holds the write lock
      test::Exec(mst, "BEGIN IMMEDIATE; ROLLBACK;", test::Journal::kAsMade);
      writable = true;
    } catch (const std::exception&) {
    }
    seen = Query(mst, "SELECT IC_NAME FROM ITC_MASTER")[0][0];
  };
  EXPECT_EQ(RunMain(), 1);
  ASSERT_EQ(platform.boxes.size(), 2u);
  EXPECT_TRUE(platform.boxes[1].prompt.ends_with(": basAccess_MSTCopyV3)"))
      << platform.boxes[1].prompt;
  EXPECT_TRUE(writable);
  EXPECT_EQ(seen, "旧所");
}

// The main application under Windows' file virtualization works on its per-user copies: the
// updater reads and updates those, makes one where Windows would, and never touches the original.
class VirtualizedTest : public DriverTest {
 protected:
  static constexpr const char* kOriginal = "C:\\Program Files\\ZEPHYX3\\";
  static constexpr const char* kStore =
      "C:\\Users\\u\\AppData\\Local\\VirtualStore\\Program Files\\ZEPHYX3\\";
  const std::string originalDir = Path("c/Program Files/ZEPHYX3");
  const std::string storeDir = Path("c/Users/u/AppData/Local/VirtualStore/Program Files/ZEPHYX3");

  VirtualizedTest() {
    Ship("2.10");
    test::MakeInstallation(originalDir, 3, "ZEPHYX3.exe", {{"01101", "旧道", "旧所"}}, "2.01");
    test::AddHistory(originalDir + "/ETC_DAT.mdb", 3,
                     {{"'01101'", "'01101'", "NULL", "NULL", "''", "''"}});
    for (const char* f : {"ETC_MST.mdb", "ETC_DAT.mdb"})
      platform.virtualStores[std::string(kOriginal) + f] = {Platform::VirtualStore::Kind::kAt,
                                                            std::string(kStore) + f};
  }
  // The installer's files, byte for byte.
  std::string Originals() const {
    return test::ReadFile(originalDir + "/ETC_MST.mdb") +
           test::ReadFile(originalDir + "/ETC_DAT.mdb");
  }
  std::string Booth(const std::string& folder) const {
    return Query(folder + "/ETC_MST.mdb", "SELECT IC_NAME FROM ITC_MASTER")[0][0];
  }
};

TEST_F(VirtualizedTest, ThePerUserCopiesAreReadAndUpdated) {
  test::MakeInstallation(storeDir, 3, "", {{"01101", "利用者の道", "利用者の所"}}, "2.10");
  test::AddHistory(storeDir + "/ETC_DAT.mdb", 3,
                   {{"'01101'", "'01101'", "NULL", "NULL", "''", "''"},
                    {"'01101'", "'01101'", "'01101'", "'01101'", "''", "''"}});
  const std::string before = Originals();
  platform.answers = {mb::kIdYes};
  EXPECT_EQ(RunMain(), 0);
  // The version the main application shows is the copy's: the same as the shipped one.
  ASSERT_EQ(platform.boxes.size(), 2u);
  EXPECT_EQ(platform.boxes[0].prompt, SameOrNewerQuestion("2.10", "2.10"));
  EXPECT_EQ(Booth(storeDir), "東京");
  EXPECT_EQ(Query(storeDir + "/ETC_DAT.mdb",
                  "SELECT count(*) FROM ETC_DATA WHERE 入口料金所 = "
                  "'東名高速道路 東京'"),
            (Rows{{"2"}}));
  EXPECT_EQ(Originals(), before);
  EXPECT_TRUE(platform.copied.empty());
}

struct CopyCase {
  const char* name;
  Platform::WriteAccess access;
  int answer;
  bool copyMade;
};

class VirtualizedCopyTest : public VirtualizedTest,
                            public ::testing::WithParamInterface<CopyCase> {};

TEST_P(VirtualizedCopyTest, ACopyIsMadeOnlyWhereWindowsWouldMakeOne) {
  const CopyCase& c = GetParam();
  for (const char* f : {"ETC_MST.mdb", "ETC_DAT.mdb"})
    platform.writeAccess[std::string(kOriginal) + f] = c.access;
  const std::string before = Originals();
  platform.answers = {c.answer};
  EXPECT_EQ(RunMain(), 0);
  EXPECT_EQ(fs::exists(storeDir), c.copyMade);
  if (c.copyMade) {
    EXPECT_EQ(Originals(), before);
    EXPECT_EQ(Booth(storeDir), "東京");
    EXPECT_EQ(Query(storeDir + "/ETC_MST.mdb", "SELECT MST_VER FROM VERSION"), (Rows{{"2.10"}}));
    EXPECT_EQ(Query(storeDir + "/ETC_DAT.mdb", "SELECT 入口料金所 FROM ETC_DATA"),
              (Rows{{"東名高速道路 東京"}}));
    // The copy carries the original's journal mode, and nothing but the databases is left.
    EXPECT_EQ(Query(storeDir + "/ETC_DAT.mdb", "PRAGMA journal_mode"),
              Query(originalDir + "/ETC_DAT.mdb", "PRAGMA journal_mode"));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(storeDir)) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"ETC_DAT.mdb", "ETC_MST.mdb"}));
  } else if (c.answer == mb::kIdYes) {
    EXPECT_EQ(Booth(originalDir), "東京");
  } else {
    EXPECT_EQ(Originals(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualizedCopyTest,
    ::testing::Values(CopyCase{"DeniedYes", Platform::WriteAccess::kDenied, mb::kIdYes, true},
                      CopyCase{"DeniedNo", Platform::WriteAccess::kDenied, mb::kIdNo, false},
                      CopyCase{"WritableYes", Platform::WriteAccess::kWritable, mb::kIdYes, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualizedTest, ACopyThatCannotBeMadeEndsAtTheOpeningWithNothingLeft) {
  for (const char* f : {"ETC_MST.mdb", "ETC_DAT.mdb"})
    platform.writeAccess[std::string(kOriginal) + f] = Platform::WriteAccess::kDenied;
  // A file where the copy's folder would be.
  fs::create_directories(fs::path(storeDir).parent_path());
  std::ofstream(storeDir) << "x";
  const std::string before = Originals();
  platform.answers = {mb::kIdYes};
  EXPECT_EQ(RunMain(), 1);
  ASSERT_EQ(platform.boxes.size(), 2u);
  EXPECT_TRUE(platform.boxes[1].prompt.ends_with(": basAccess_MDBOpen)"))
      << platform.boxes[1].prompt;
  EXPECT_EQ(Originals(), before);
  EXPECT_TRUE(fs::is_regular_file(storeDir));
  EXPECT_TRUE(fs::exists(Path("own/vETC_MST.mdb")));
}

// Elevated under another account, the updater cannot tell whose copies the main application
// uses: it refuses the installation rather than update a file nobody reads.
TEST_F(VirtualizedTest, AnUnknownOwnerOfTheCopiesRefusesTheInstallation) {
  for (const char* f : {"ETC_MST.mdb", "ETC_DAT.mdb"})
    platform.virtualStores[std::string(kOriginal) + f] = {
        Platform::VirtualStore::Kind::kUserUnknown, ""};
  const std::string before = Originals();
  platform.answers = {mb::kIdYes};
  EXPECT_EQ(RunMain(), 1);
  ASSERT_EQ(platform.boxes.size(), 1u);  // refused as discovery reads the version
  EXPECT_TRUE(platform.boxes[0].prompt.ends_with(": basAccess_MDBOpen)"));
  EXPECT_NE(platform.boxes[0].prompt.find("'" + originalDir + "/ETC_MST.mdb'"), std::string::npos)
      << platform.boxes[0].prompt;
  EXPECT_EQ(Originals(), before);
}

// The boxes name the file the user knows, also where the engine read the copy.
TEST_F(VirtualizedTest, AnErrorInACopyNamesTheInstallationsFile) {
  fs::create_directories(storeDir);
  std::ofstream(storeDir + "/ETC_MST.mdb") << std::string(4096, 'x');
  EXPECT_EQ(RunMain(), 1);
  ASSERT_EQ(platform.boxes.size(), 1u);
  const std::string& prompt = platform.boxes[0].prompt;
  EXPECT_NE(prompt.find("'" + originalDir + "/ETC_MST.mdb'"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("VirtualStore"), std::string::npos) << prompt;
}

// A 32-bit installer on 64-bit Windows puts version 1, which records no folder, under Program
// Files (x86); that folder comes after every other, so a recorded folder still wins.
TEST_F(DriverTest, ProgramFilesX86IsTheLastCandidate) {
  Ship();
  test::MakeInstallation(Path("c/Program Files (x86)/ZEPHYX"), 1, "ZEPHYX.exe", {}, "");
  test::MakeInstallation(Path("c/Program Files (x86)/ZEPHYX3"), 3, "ZEPHYX3.exe", {}, "3.01");
  test::MakeInstallation(Path("rec3"), 3, "ZEPHYX3.exe", {}, "3.02");
  platform.settings[{"ZEPHYX3", "PATH", "vUP"}] = Path("rec3");
  UpdateStart(run);
  EXPECT_EQ(run.gStdInstall[1].AppPath, "C:\\Program Files (x86)\\ZEPHYX\\");
  EXPECT_EQ(run.gStdInstall[3].AppPath, Path("rec3") + "\\");

  // Where the system has no such folder, nothing is found there.
  test::RunFixture other;
  other.platform.ownFolder = Path("own");
  other.platform.programFilesX86.clear();
  other.platform.settings[{"ZEPHYX3", "PATH", "vUP"}] = Path("rec3");
  EXPECT_EQ(test::RunMain(other.run), 0);  // its question is answered No
  EXPECT_FALSE(other.run.gStdInstall[1].Found);
  EXPECT_TRUE(other.run.gStdInstall[3].Found);
}

}  // namespace
}  // namespace tmu
