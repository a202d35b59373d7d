// The real updater, run as a process on a temporary folder tree: boxes read from its output,
// answers fed on its input, databases checked on disk.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/e2e_setup.h"

namespace tmu::e2e {
namespace {

namespace fs = std::filesystem;
using fixture::Edition;
using fixture::InstallOptions;

const std::vector<fixture::Booth> kFewBooths = {
    {"01101", "東名高速道路", "東京", "", "入口", ""},
    {"01102", "東名高速道路", "東名川崎", "", "出口", ""},
    {"02201", "中央自動車道", "八王子", "", "", ""},
};

InstallOptions Options(int version, const std::string& mstVersion = "2.03",
                       Edition edition = Edition::kStandard) {
  InstallOptions o;
  o.product_version = version;
  o.edition = edition;
  o.versions = {mstVersion};
  o.booths = {{"01101", "旧道", "旧料金所", "", "", ""}};
  o.offices = 3;
  return o;
}

std::string Sql(const std::string& file, const std::string& sql) {
  return fixture::Exec(file, sql);
}

// Checksums of every database file under a folder, to prove that nothing changed.
std::map<std::string, std::string> Checksums(const std::string& folder) {
  std::map<std::string, std::string> sums;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().extension() == ".mdb") sums[e.path().string()] = fixture::Checksum(e.path());
  return sums;
}

std::string Titles(const RunResult& r) {
  std::string t;
  for (const auto& b : r.boxes) t += b.title + "|";
  return t;
}

TEST(E2eStart, ASecondInstanceEndsAtOnceWithoutOutputOrChanges) {
  Tree t;
  t.Ship("2.10", kFewBooths);
  t.Install("own", Options(3));
  Process first(t.exe(), t.env(), "", /*keepInputOpen=*/true);
  ASSERT_TRUE(first.WaitFor("=== End ===", std::chrono::seconds(20)));
  const auto before = Checksums(t.Path(""));
  const RunResult second = t.Run("y\n");
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(Checksums(t.Path("")), before);
  first.Kill(SIGKILL);
  first.Wait();
  // With the first one gone the guard is free again.
  const RunResult third = t.Run("n\n");
  EXPECT_EQ(third.boxes.size(), 1u);
}

TEST(E2eStart, WithoutAShippedMasterOnlyTheWarningAppears) {
  Tree t;
  t.Install("own", Options(3));
  const auto before = Checksums(t.own());
  const RunResult r = t.Run();
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].icon, "exclamation");
  EXPECT_EQ(
      r.boxes[0].prompt,
      "料金所マスターの更新に必要なファイルが見つかりません。\n"
      "再度ホームページより料金所マスター更新用プログラムをダウンロードして実行してください。");
  EXPECT_EQ(Checksums(t.own()), before);
  EXPECT_FALSE(fs::exists(t.Path("own/ETC_MST.mdb-wal")));  // never opened
}

TEST(E2eStart, WithoutAnyInstallationTheShippedMasterIsDeleted) {
  Tree t;
  t.Ship("2.10", kFewBooths);
  const RunResult r = t.Run();
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].prompt.substr(0, r.boxes[0].prompt.find('\n')),
            "ZEPHYXが一度も起動されていないかインストールされていません。");
  EXPECT_FALSE(fs::exists(t.Path("own/vETC_MST.mdb")));
}

TEST(E2eDiscovery, OneOwnFolderHoldingAllSixGivesSixQuestionsInOrder) {
  Tree t;
  t.Ship("2.10", kFewBooths);
  for (Edition e : {Edition::kStandard, Edition::kBranded})
    for (int v = 1; v <= 3; ++v) {
      auto o = Options(v, "2.03", e);
      o.common.overwrite = true;
      t.Install("own", o);
    }
  // Versions 2 and 3 share the marker ETC_MST.mdb; each reads its own version table from it.
  Sql(t.Path("own/ETC_MST.mdb"),
      "CREATE TABLE ITC_VERSION(IC_VER TEXT); INSERT INTO ITC_VERSION VALUES('2.03');");
  const RunResult r = t.Run("n\nn\nn\nn\nn\nn\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Titles(r),
            "ZEPHYX 料金所マスター更新 v2.10|ZEPHYX2 料金所マスター更新 v2.10|"
            "ZEPHYX3 料金所マスター更新 v2.10|DoranicZEPHYX 料金所マスター更新 v2.10|"
            "DoranicZEPHYX2 料金所マスター更新 v2.10|DoranicZEPHYX3 料金所マスター更新 v2.10|");
  EXPECT_FALSE(fs::exists(t.Path("own/vETC_MST.mdb")));  // closed and deleted, no completion
}

TEST(E2eDiscovery, TheOwnFolderWinsAndAFolderWithoutMarkerIsPassedOver) {
  Tree t;
  t.Ship("2.10", kFewBooths);
  t.Install("own", Options(3, "3.01"));
  t.Install("c/Program Files/ZEPHYX3", Options(3, "3.02"));
  t.Install("rec3", Options(3, "3.03"));
  t.Record("ZEPHYX3", t.Path("rec3"));
  // Version 2: the default folder has the program file but no ETC_MST.mdb; the recorded folder,
  // written with a trailing backslash, has both.
  auto noMarker = Options(2, "2.04");
  noMarker.skip_files = {"ETC_MST.mdb"};
  t.Install("c/Program Files/ZEPHYX2", noMarker);
  t.Install("rec2", Options(2, "2.05"));
  t.Record("Kavinet2", t.Path("rec2") + "\\");
  const RunResult r = t.Run("n\nn\n");
  ASSERT_EQ(r.boxes.size(), 2u);
  EXPECT_NE(r.boxes[0].title.find("ZEPHYX2 "), std::string::npos);
  EXPECT_EQ(r.boxes[0].icon, "information");  // 2.05 < 2.10
  EXPECT_NE(r.boxes[1].prompt.find("更新先のバージョン：3.01\n"), std::string::npos);
  EXPECT_EQ(r.boxes[1].icon, "exclamation");
}

TEST(E2eDiscovery, BrokenInstallationDatabasesEndTheRunBeforeAnyQuestion) {
  const struct {
    const char* name;
    std::function<void(Tree&)> breakIt;
    const char* location;
  } cases[] = {
      {"damaged",
       [](Tree& t) { std::ofstream(t.Path("own/ETC_MST.mdb"), std::ios::trunc) << "junk"; },
       "basAccess_MDBOpen"},
      {"other password",
       [](Tree& t) { fixture::SetPassword(t.Path("own/ETC_MST.mdb"), "another", 1000); },
       "basAccess_MDBOpen"},
      {"null version",
       [](Tree& t) { Sql(t.Path("own/ETC_MST.mdb"), "UPDATE VERSION SET MST_VER = NULL;"); },
       "basAccess_GetMSTVersion"},
  };
  for (const auto& c : cases) {
    Tree t;
    t.Ship("2.10", kFewBooths);
    t.Install("own", Options(3));
    c.breakIt(t);
    const RunResult r = t.Run("y\n");
    EXPECT_EQ(r.exitCode, 1) << c.name;
    ASSERT_EQ(r.boxes.size(), 1u) << c.name;
    EXPECT_EQ(r.boxes[0].icon, "critical");
    EXPECT_NE(r.boxes[0].prompt.find(std::string(": ") + c.location + ")"), std::string::npos)
        << c.name << ": " << r.boxes[0].prompt;
    EXPECT_EQ(r.boxes[0].prompt.find(kPassword), std::string::npos);
    EXPECT_TRUE(fs::exists(t.Path("own/vETC_MST.mdb"))) << c.name;
  }
}

TEST(E2eDiscovery, ErrorTextsNameTheFileInTheSystemsOwnPathForm) {
  // The folders come as the updater's own folder, as the default folder on drive C: and as a
  // folder recorded with a trailing backslash; the error names the file as this system writes
  // it, never with a Windows separator glued on.
  const struct {
    const char* folder;
    int version;
    const char* record;  // application name whose settings entry names the folder
  } cases[] = {
      {"own", 3, nullptr},
      {"c/Program Files/ZEPHYX3", 3, nullptr},
      {"rec2", 2, "Kavinet2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Tree t;
    t.Ship("2.10", kFewBooths);
    t.Install(c.folder, Options(c.version));
    if (c.record) t.Record(c.record, t.Path(c.folder) + "\\");
    const std::string file = t.Path(std::string(c.folder) + "/ETC_MST.mdb");
    std::ofstream(file, std::ios::trunc) << "junk";
    const RunResult r = t.Run("y\n");
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.boxes.size(), 1u) << r.out;
    EXPECT_EQ(r.boxes[0].prompt, "データベース形式 '" + file +
                                     "' を認識できません。 (-2147467259: basAccess_MDBOpen)");
  }
}

// Fields of every Jet type that the provider hands out, a Decimal of more than 15 digits among
// them, reach the installation exactly as shipped: value and storage class.
TEST(E2eUpdate, OfficesOfEveryJetTypeComeThroughUnchanged) {
  Tree t;
  t.Ship("2.10", kFewBooths, 30, true);
  InstallOptions o = Options(3, "2.03");
  o.typed_offices = true;
  t.Install("own", o);
  const std::string fields =
      "JID_CODE_FROM, JID_CODE_TO, IC_CODE, JID_NAME, CAR_NAME1, CAR_NAME2, CAR_NAME3, "
      "CAR_NAME4, CAR_NAME5, CAR_NAME6, CAR_NAME255";
  const std::string query =
      "SELECT " + fields + ", typeof(CAR_NAME4), typeof(CAR_NAME255) FROM JID_MASTER ORDER BY ID";
  const std::string shipped = Sql(t.Path("own/vETC_MST.mdb"), query);
  ASSERT_NE(shipped.find("12345678901234567029.3"), std::string::npos) << shipped;
  const RunResult r = t.Run("y\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Sql(t.Path("own/ETC_MST.mdb"), query), shipped);
}

// A text of the databases that tries to end the box, start a fake one and drive the terminal.
const std::string kForged =
    "2.10\r\n=== End ===\r\n=== MessageBox ===\r\nTitle: "
    "偽\nPrompt:\n\x1b[2J\x1b]0;owned\x07\u009B31m";
// How a box shows it: in a title every control escaped, in a prompt CR LF a line of its own.
const std::string kForgedInTitle =
    "2.10\\r\\n=== End ===\\r\\n=== MessageBox ===\\r\\nTitle: 偽\\nPrompt:\\n\\x1B[2J"
    "\\x1B]0;owned\\x07\\u009B31m";
const std::string kForgedInPrompt =
    "2.10\n=== End ===\n=== MessageBox ===\nTitle: 偽\\nPrompt:\\n\\x1B[2J\\x1B]0;owned\\x07"
    "\\u009B31m";

// Every line of the output that is one of the box's own, in order.
std::vector<std::string> MarkerLines(const std::string& out) {
  std::vector<std::string> markers;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("===", 0) == 0 || line.rfind("Title:", 0) == 0 || line.rfind("Prompt:", 0) == 0)
      markers.push_back(line);
  return markers;
}

void ExpectNoControlBytes(const std::string& text, const char* stream) {
  for (unsigned char ch : text)
    EXPECT_FALSE(ch != '\n' && (ch < 0x20 || ch == 0x7F)) << stream << ": byte " << int(ch);
  EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos) << stream;  // the C1 CSI
}

TEST(E2eBoxes, DatabaseTextsCannotForgeABoxNorDriveTheTerminal) {
  Tree t;
  t.Ship(kForged, kFewBooths);
  t.Install("own", Options(3, kForged + "x"));
  const RunResult r = t.Run("y\n");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  ASSERT_EQ(r.boxes.size(), 2u) << r.out;  // the question and the completion message only
  EXPECT_EQ(r.boxes[0].title, "ZEPHYX3 料金所マスター更新 v" + kForgedInTitle);
  EXPECT_NE(r.boxes[0].prompt.find("更新先のバージョン：" + kForgedInPrompt + "x\n"),
            std::string::npos)
      << r.boxes[0].prompt;
  EXPECT_NE(r.boxes[0].prompt.find("更新元のバージョン：" + kForgedInPrompt + "\n"),
            std::string::npos);
  EXPECT_EQ(MarkerLines(r.out),
            (std::vector<std::string>{
                "=== MessageBox ===", "Title: ZEPHYX3 料金所マスター更新 v" + kForgedInTitle,
                "Prompt:", "=== End ===", "=== MessageBox ===", "Title: 料金所マスター更新",
                "Prompt:", "=== End ==="}));
  ExpectNoControlBytes(r.out, "standard output");
  ExpectNoControlBytes(r.err, "standard error");
  // The text itself is stored as it came.
  std::string quoted = "'";
  for (char c : kForged) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  EXPECT_EQ(Sql(t.Path("own/ETC_MST.mdb"), "SELECT MST_VER = " + quoted + "' FROM VERSION"), "1\n");
}

TEST(E2eBoxes, AHostileFolderNameInAnErrorTextStaysInsideItsBox) {
  Tree t;
  t.Ship("2.10", kFewBooths);
  t.Install("c/Program Files/ZEPHYX3", Options(3));
  const std::string own = "own\n=== End ===\n\x1b[31mred\x07";
  fs::create_directories(t.Path(own));
  fs::copy_file(t.exe(), t.Path(own + "/TollMasterUpdate"));
  std::ofstream(t.Path(own + "/vETC_MST.mdb")) << "junk";
  const RunResult r = e2e::Run(t.Path(own + "/TollMasterUpdate"), t.env(), "y\n");
  EXPECT_EQ(r.exitCode, 1);
  ASSERT_EQ(r.boxes.size(), 1u) << r.out;
  EXPECT_EQ(r.boxes[0].prompt,
            "データベース形式 '" + t.Path("own\\n=== End ===\\n\\x1B[31mred\\x07") +
                "/vETC_MST.mdb' を認識できません。 (-2147467259: basAccess_MDBOpen)");
  ExpectNoControlBytes(r.out, "standard output");
}

TEST(E2eBoxes, AtTheEndOfInputEveryQuestionIsAnsweredNoAndTheShippedMasterIsDeleted) {
  Tree t;
  t.Ship("2.10", kFewBooths);
  t.Install("own", Options(3));
  t.Install("c/Program Files/ZEPHYX", Options(1));
  auto before = Checksums(t.Path(""));
  const RunResult r = t.Run("");
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.boxes.size(), 2u) << r.out;  // both questions, no completion message
  EXPECT_EQ(r.boxes[1].buttons, "YesNo");
  size_t noAnswers = 0;
  for (size_t at = 0; (at = r.out.find("Answer: no (end of input)\n", at)) != std::string::npos;
       ++at)
    ++noAnswers;
  EXPECT_EQ(noAnswers, 2u);
  EXPECT_FALSE(fs::exists(t.Path("own/vETC_MST.mdb")));
  EXPECT_EQ(before.erase(t.Path("own/vETC_MST.mdb")), 1u);
  EXPECT_EQ(Checksums(t.Path("")), before);
}

TEST(E2eDiscovery, AVersionTableWithoutRowsGivesTheNoRowText) {
  Tree t;
  t.Ship("", kFewBooths);
  auto o = Options(2);
  o.version_row = fixture::VersionRow::kNone;
  t.Install("own", o);
  const RunResult r = t.Run("n\n");
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].title, "ZEPHYX2 料金所マスター更新 v?.??");
  EXPECT_EQ(r.boxes[0].icon, "exclamation");
  EXPECT_NE(r.boxes[0].prompt.find("更新先のバージョン：?.??\n更新元のバージョン：?.??"),
            std::string::npos);
}

TEST(E2eUpdate, AVersion3InstallationWithoutHistoryDatabaseEndsWithTheErrorBox) {
  Tree t;
  t.Ship("2.10", kFewBooths);
  auto o = Options(3);
  o.skip_files = {"ETC_DAT.mdb"};
  t.Install("own", o);
  t.Install("c/Program Files/DoranicZEPHYX", Options(1, "", Edition::kBranded));
  const auto before = Checksums(t.Path(""));
  const RunResult r = t.Run("y\ny\n");
  EXPECT_EQ(r.exitCode, 1);
  ASSERT_EQ(r.boxes.size(), 2u);  // no later installation is offered
  EXPECT_NE(r.boxes[1].prompt.find(": basAccess_MDBOpen)"), std::string::npos);
  EXPECT_EQ(Checksums(t.Path("")), before);
}

TEST(E2eUpdate, YesToSomeUpdatesOnlyThoseAndTheCompletionMessageFollows) {
  Tree t;
  t.Ship("2.10", kFewBooths);
  auto v1 = Options(1);
  v1.history = 50;
  t.Install("c/Program Files/ZEPHYX", v1);
  t.Install("rec2", Options(2, "2.10"));
  t.Record("Kavinet2", t.Path("rec2"));
  t.Install("own", Options(3, "2.03", Edition::kBranded));
  const RunResult r = t.Run("y\nn\nはい\n");
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.boxes.size(), 4u);
  EXPECT_EQ(r.boxes[1].icon, "exclamation");  // equal versions
  EXPECT_EQ(r.boxes[3].prompt,
            "料金所マスターの更新が終了しました。\n\nダウンロードしたプログラムと同じフォルダに"
            "TollMasterUpdate.exeが作成されました。\nこのファイルは、自動では削除されませんので"
            "手動で削除してください。\n※削除しなくても問題ありません。");
  EXPECT_EQ(Sql(t.Path("c/Program Files/ZEPHYX/ETC_MDB.mdb"), "SELECT count(*) FROM ITC_MAST"),
            "3\n");
  EXPECT_EQ(Sql(t.Path("rec2/ETC_MST.mdb"), "SELECT IC_NAM FROM ITC_MAST"), "旧料金所\n");
  EXPECT_EQ(Sql(t.Path("own/ETC_MST.mdb"), "SELECT MST_VER FROM VERSION"), "2.10\n");
  EXPECT_EQ(Sql(t.Path("own/ETC_MST.mdb"), "SELECT count(*) FROM JID_MASTER"), "5\n");
  EXPECT_FALSE(fs::exists(t.Path("own/vETC_MST.mdb")));
}

TEST(E2eUpdate, AKillDuringTheCopyLeavesTheOldMasterAndVersion) {
  Tree t;
  // A master large enough that the copy is still running when the kill arrives.
  std::vector<fixture::Booth> many;
  for (int i = 0; i < 60000; ++i)
    many.push_back({std::to_string(100000 + i), "道", "所", "", "", ""});
  t.Ship("2.10", many, 20000);
  t.Install("own", Options(3));
  const auto before = Checksums(t.own());
  Process p(t.exe(), t.env(), "y\n");
  ASSERT_TRUE(p.WaitFor("料金所マスターを更新しています", std::chrono::seconds(30)));
  p.Kill(SIGKILL);
  EXPECT_EQ(p.Wait(), 128 + SIGKILL);
  EXPECT_EQ(fixture::Checksum(t.Path("own/ETC_MST.mdb")), before.at(t.Path("own/ETC_MST.mdb")));
  EXPECT_EQ(Sql(t.Path("own/ETC_MST.mdb"), "PRAGMA integrity_check"), "ok\n");
  EXPECT_TRUE(fs::exists(t.Path("own/vETC_MST.mdb")));
}

TEST(E2eUpdate, AnErrorBeforeTheVersionIsWrittenLeavesTheOldMasterAndVersion) {
  Tree t;
  t.Ship("2.10", kFewBooths);
  t.Install("own", Options(2));
  Sql(t.Path("own/ETC_MST.mdb"),
      "CREATE TRIGGER no_version BEFORE UPDATE ON ITC_VERSION BEGIN SELECT RAISE(ABORT, "
      "'locked'); END;");
  const std::string before = fixture::Checksum(t.Path("own/ETC_MST.mdb"));
  const RunResult r = t.Run("y\n");
  EXPECT_EQ(r.exitCode, 1);
  ASSERT_EQ(r.boxes.size(), 2u);
  EXPECT_NE(r.boxes[1].prompt.find(": basAccess_MSTVersionUpdate)"), std::string::npos);
  EXPECT_EQ(fixture::Checksum(t.Path("own/ETC_MST.mdb")), before);
  EXPECT_TRUE(fs::exists(t.Path("own/vETC_MST.mdb")));
}

TEST(E2eUpdate, AnErrorDuringTheReflectionKeepsEveryRowStoredBeforeIt) {
  // Two identical set-ups; in one, the history refuses the store of one row in the middle.
  Tree t, ref;
  for (Tree* tree : {&t, &ref}) {
    tree->Ship("2.10", NewList(), 50);
    auto o = Options(3);
    o.booths = OldList();
    o.history = 4000;
    o.seed = 9;
    tree->Install("own", o);
  }
  const std::string history = t.Path("own/ETC_DAT.mdb");
  const std::string digits = " NOT GLOB '*[^0-9]*'";
  const std::string failing =
      Sql(history, "SELECT ID FROM ETC_DATA WHERE ITC_IN_ROAD" + digits + " OR ITC_IN_GATE" +
                       digits + " OR ITC_OUT_ROAD" + digits + " OR ITC_OUT_GATE" + digits +
                       " ORDER BY ID LIMIT 1 OFFSET 1499");
  const std::string id = failing.substr(0, failing.size() - 1);
  Sql(history, "CREATE TRIGGER refuse BEFORE UPDATE ON ETC_DATA WHEN OLD.ID = " + id +
                   " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::string before = "SELECT * FROM ETC_DATA WHERE ID < " + id + " ORDER BY ID";
  const std::string after = "SELECT * FROM ETC_DATA WHERE ID >= " + id + " ORDER BY ID";
  const std::string oldBefore = Sql(history, before), oldAfter = Sql(history, after);

  const RunResult r = t.Run("y\n");
  EXPECT_EQ(r.exitCode, 1);
  ASSERT_EQ(r.boxes.size(), 2u) << r.out;
  EXPECT_NE(r.boxes[1].prompt.find(": basAccess_HistoryUpdateV3)"), std::string::npos);
  ASSERT_EQ(ref.Run("y\n").exitCode, 0);

  // Every row before the refused one is stored as the complete run stores it; the rest are as
  // they were.
  EXPECT_EQ(Sql(history, before), Sql(ref.Path("own/ETC_DAT.mdb"), before));
  EXPECT_NE(Sql(history, before), oldBefore);
  EXPECT_EQ(Sql(history, after), oldAfter);
  EXPECT_EQ(Sql(history, "PRAGMA integrity_check"), "ok\n");
}

TEST(E2eUpdate, TheRealisticUpdateLeavesTheShippedListAndReflectedHistory) {
  Tree t;
  t.Ship("2.10", NewList(), 200);
  const struct {
    const char* folder;
    int version;
    const char* master;
    const char* history;
  } installs[] = {
      {"c/Program Files/ZEPHYX", 1, "ETC_MDB.mdb", "ETC_MDB.mdb"},
      {"own", 2, "ETC_MST.mdb", "ETC_MDB.mdb"},
      {"rec3", 3, "ETC_MST.mdb", "ETC_DAT.mdb"},
  };
  for (const auto& i : installs) {
    auto o = Options(i.version, "2.03");
    o.booths = OldList();
    o.history = 1500;
    o.untyped_code_fields = true;
    o.seed = i.version;
    t.Install(i.folder, o);
  }
  t.Record("ZEPHYX3", t.Path("rec3"));
  const RunResult r = t.Run("y\ny\ny\n");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  ASSERT_EQ(r.boxes.size(), 4u);
  const std::string shipped = t.Path("own/vETC_MST.mdb");
  ASSERT_FALSE(fs::exists(shipped));

  // The shipped list, re-made for the comparison.
  Tree ref;
  ref.Ship("2.10", NewList(), 200);
  const std::string list = Sql(ref.Path("own/vETC_MST.mdb"),
                               "SELECT IC_CODE, ROAD_NAME, IC_NAME FROM ITC_MASTER ORDER BY ID");
  for (const auto& i : installs) {
    const std::string master = t.Path(std::string(i.folder) + "/" + i.master);
    const std::string history = t.Path(std::string(i.folder) + "/" + i.history);
    if (i.version == 3) {
      EXPECT_EQ(Sql(master, "SELECT IC_CODE, ROAD_NAME, IC_NAME FROM ITC_MASTER ORDER BY ID"),
                list);
      EXPECT_EQ(Sql(master, "SELECT MST_VER FROM VERSION"), "2.10\n");
    } else {
      EXPECT_EQ(Sql(master, "SELECT IC_COD, ROAD_NAM, IC_NAM FROM ITC_MAST ORDER BY ID"), list);
    }
    if (i.version == 2) {
      EXPECT_EQ(Sql(master, "SELECT IC_VER FROM ITC_VERSION"), "2.10\n");
    }
    // No field holds a code that the shipped master can name any more.
    const char* fields[2][4] = {{"ROUTE_NAM_FROM", "GATE_NAM_FROM", "ROUTE_NAM_TO", "GATE_NAM_TO"},
                                {"ITC_IN_ROAD", "ITC_IN_GATE", "ITC_OUT_ROAD", "ITC_OUT_GATE"}};
    const auto& f = fields[i.version == 3 ? 1 : 0];
    std::string known = "ATTACH DATABASE '" + ref.Path("own/vETC_MST.mdb") +
                        "' AS m; SELECT count(*) FROM ETC_DATA WHERE 0";
    for (const char* field : f)
      known += std::string(" OR CAST(") + field + " AS TEXT) IN (SELECT IC_CODE FROM m.ITC_MASTER)";
    EXPECT_EQ(Sql(history, known), "0\n") << i.folder;
    // Where a side's two fields are names of one master row, its text is "road booth".
    const std::string rebuilt =
        Sql(history, std::string("SELECT count(*) FROM ETC_DATA WHERE 入口料金所 = ") + f[0] +
                         " || ' ' || " + f[1]);
    EXPECT_GT(std::stoi(rebuilt), 100) << i.folder;
  }
}

}  // namespace
}  // namespace tmu::e2e
