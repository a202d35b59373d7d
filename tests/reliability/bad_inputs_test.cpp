// Broken set-ups, each run through the real updater: every one ends with its one error box at
// the right location, with a stop message, or with a complete update, and a checksum of every
// file before and after shows that nothing changed where nothing may change.
#include <grp.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "support/e2e_setup.h"
#include "support/temp_dir.h"

namespace tmu::reliability {
namespace {

namespace fs = std::filesystem;
using e2e::RunResult;
using e2e::Tree;

std::string Sha256(const fs::path& file) {
  const std::string data = test::ReadFile(file);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  std::string hex;
  char buf[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    hex += buf;
  }
  return hex;
}

// The bytes of every file of the tree but the updater, the lock and the engine's passing
// journal files (-wal, -shm), by path relative to the tree.
std::map<std::string, std::string> FileSums(const Tree& t) {
  std::map<std::string, std::string> sums;
  const fs::path root = t.Path("");
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), root).string();
    const std::string name = e.path().filename().string();
    if (rel.rfind("run/", 0) == 0 || name == "TollMasterUpdate") continue;
    if (name.ends_with("-wal") || name.ends_with("-shm")) continue;
    sums[rel] = Sha256(e.path());
  }
  return sums;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The first page of a Jet 4 database: another provider's file with a real header.
std::string JetFile() {
  std::string s(4096, '\0');
  const char head[] = "\x00\x01\x00\x00Standard Jet DB\x00\x01\x00\x00\x00";
  s.replace(0, sizeof head - 1, head, sizeof head - 1);
  for (size_t i = 0x18; i < 0x7e; ++i) s[i] = static_cast<char>(0x5a ^ i);
  return s;
}

void Truncate(const std::string& path, std::uintmax_t size) {
  fs::resize_file(path, size);
}

const std::vector<fixture::Booth>& ShippedList() {
  static const std::vector<fixture::Booth> list(e2e::NewList().begin(),
                                                e2e::NewList().begin() + 80);
  return list;
}

fixture::InstallOptions V3(const std::string& version = "2.03") {
  fixture::InstallOptions o;
  o.product_version = 3;
  o.versions = {version};
  o.booths.assign(e2e::OldList().begin(), e2e::OldList().begin() + 60);
  o.offices = 4;
  o.history = 60;
  o.numeric_share = 0.6;
  return o;
}

// How a run must end.
struct Outcome {
  enum class Kind { kErrorBox, kStop, kCompleted, kDeclined } kind;
  std::string text;                 // kErrorBox: the location; kStop: the message's first line
  std::set<std::string> mayChange;  // relative paths that may change (or go)
  int questions = 1;
  std::string says = "";  // kErrorBox: a piece of the description
};

Outcome ErrorAt(const std::string& location, std::set<std::string> mayChange = {},
                int questions = 1, std::string says = "") {
  return {Outcome::Kind::kErrorBox, location, std::move(mayChange), questions, std::move(says)};
}
// Every question answered No: nothing but the shipped master, deleted at the end, may change.
Outcome Declined() {
  return {Outcome::Kind::kDeclined, "", {"own/vETC_MST.mdb"}, 1};
}
Outcome Stop(const std::string& firstLine, std::set<std::string> mayChange = {}) {
  return {Outcome::Kind::kStop, firstLine, std::move(mayChange), 0};
}
Outcome Completed(std::set<std::string> mayChange, int questions = 1) {
  return {Outcome::Kind::kCompleted, "", std::move(mayChange), questions};
}

const char* const kMissingMaster = "料金所マスターの更新に必要なファイルが見つかりません。";
const char* const kNotInstalled = "ZEPHYXが一度も起動されていないかインストールされていません。";
const char* const kShipped = "own/vETC_MST.mdb";
const char* const kMst = "own/ETC_MST.mdb";
const char* const kDat = "own/ETC_DAT.mdb";

struct Case {
  std::string name;
  std::function<void(Tree&)> breakIt;  // on the standard set-up: shipped master + ZEPHYX3 in own
  Outcome outcome;
  std::function<void(Tree&)> check = nullptr;  // more checks after the run
  bool othersHoldFiles = false;  // another program keeps a database open (and its side files)
  std::string answers = "y\ny\ny\n";
  // The updater runs as an ordinary user (nobody, when the tests run as root, which ignores
  // file modes), owning the tree; what breakIt makes as root is another user's.
  bool asOrdinaryUser = false;
};

constexpr uid_t kNobody = 65534;

// In the child, before the updater starts: root gives up its rights for good.
void BecomeNobody() {
  if (::geteuid() != 0) return;
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(126);
}

void GiveTreeToNobody(const Tree& t) {
  if (::geteuid() != 0) return;
  const fs::path root = t.Path("");
  ASSERT_EQ(::chown(root.c_str(), kNobody, kNobody), 0) << std::strerror(errno);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
  }
}

bool IsSideFile(const std::string& name) {
  return name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal");
}

// The side files (WAL, shared memory, rollback journal) of every database in the tree.
std::set<std::string> SideFiles(const Tree& t) {
  std::set<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(t.Path("")))
    if (IsSideFile(e.path().filename().string()))
      found.insert(fs::relative(e.path(), t.Path("")).string());
  return found;
}

// The files as a program that keeps the rollback journal (SQLite's own default) leaves them:
// the header says so, and no WAL is beside them.
void ToRollbackJournal(Tree& t) {
  for (const auto& e : fs::recursive_directory_iterator(t.Path("")))
    if (e.is_regular_file() && e.path().extension() == ".mdb") {
      EXPECT_EQ(fixture::Exec(e.path(), "PRAGMA journal_mode=DELETE"), "delete\n") << e.path();
    }
}

// Byte 18 of the header: 1 for the rollback journal, 2 for WAL.
int HeaderJournalByte(const std::string& path) {
  return static_cast<unsigned char>(test::ReadFile(path).at(18));
}

std::string FirstLine(const std::string& s) {
  return s.substr(0, s.find('\n'));
}

// Runs one case and checks its outcome.
void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  Tree t;
  t.Ship("2.10", ShippedList());
  t.Install("own", V3());
  if (c.asOrdinaryUser) GiveTreeToNobody(t);
  c.breakIt(t);
  const auto before = FileSums(t);
  const auto sideFilesBefore = SideFiles(t);

  const auto start = std::chrono::steady_clock::now();
  e2e::Process p(t.exe(), t.env(), c.answers, false,
                 c.asOrdinaryUser ? std::function<void()>(BecomeNobody) : nullptr);
  const int exitCode = p.Wait(std::chrono::seconds(60));
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const RunResult r{exitCode, p.out(), p.err(), e2e::ParseBoxes(p.out())};
  EXPECT_FALSE(p.timedOut());
  EXPECT_LT(seconds, 30.0);

  const Outcome& o = c.outcome;
  switch (o.kind) {
    case Outcome::Kind::kErrorBox: {
      EXPECT_EQ(r.exitCode, 1) << r.out;
      ASSERT_EQ(r.boxes.size(), static_cast<size_t>(o.questions) + 1) << r.out;
      const auto& box = r.boxes.back();
      EXPECT_EQ(box.icon, "critical");
      EXPECT_TRUE(box.prompt.ends_with(": " + o.text + ")")) << box.prompt;
      EXPECT_NE(box.prompt.find(o.says), std::string::npos) << box.prompt;
      EXPECT_TRUE(fs::exists(t.Path(kShipped))) << "the shipped master stays for another run";
      break;
    }
    case Outcome::Kind::kDeclined:
      EXPECT_EQ(r.exitCode, 0) << r.out;
      EXPECT_EQ(r.boxes.size(), static_cast<size_t>(o.questions)) << r.out;
      EXPECT_FALSE(fs::exists(t.Path(kShipped)));
      break;
    case Outcome::Kind::kStop:
      EXPECT_EQ(r.exitCode, 0) << r.out;
      ASSERT_EQ(r.boxes.size(), 1u) << r.out;
      EXPECT_EQ(r.boxes[0].icon, "exclamation");
      EXPECT_EQ(FirstLine(r.boxes[0].prompt), o.text);
      break;
    case Outcome::Kind::kCompleted:
      EXPECT_EQ(r.exitCode, 0) << r.out;
      ASSERT_EQ(r.boxes.size(), static_cast<size_t>(o.questions) + 1) << r.out;
      EXPECT_EQ(FirstLine(r.boxes.back().prompt), "料金所マスターの更新が終了しました。");
      EXPECT_FALSE(fs::exists(t.Path(kShipped)));
      break;
  }

  const auto after = FileSums(t);
  for (const auto& [file, sum] : before) {
    if (o.mayChange.count(file)) continue;
    auto it = after.find(file);
    if (it == after.end()) {
      ADD_FAILURE() << file << " is gone";
    } else {
      EXPECT_EQ(it->second, sum) << file << " changed";
    }
  }
  for (const auto& [file, sum] : after)
    EXPECT_TRUE(before.count(file)) << file << " was made by the run";
  // Neither the normal end nor the error box leaves a side file of a database behind.
  if (!c.othersHoldFiles) {
    EXPECT_EQ(SideFiles(t), sideFilesBefore);
  }
  // Whatever is left is a sound database or exactly what was there before.
  for (const auto& [file, sum] : after) {
    if (file.ends_with(".mdb") && o.mayChange.count(file)) {
      EXPECT_EQ(fixture::Exec(t.Path(file), "PRAGMA integrity_check"), "ok\n") << file;
    }
  }
  if (c.check) c.check(t);

  // However the run ended, the password shows nowhere: not in the output, not in any file.
  EXPECT_EQ(r.out.find(e2e::kPassword), std::string::npos);
  EXPECT_EQ(r.err.find(e2e::kPassword), std::string::npos);
  for (const auto& e : fs::recursive_directory_iterator(t.Path(""))) {
    if (e.is_regular_file() && e.path().filename() != "TollMasterUpdate") {
      EXPECT_EQ(test::ReadFile(e.path()).find(e2e::kPassword), std::string::npos) << e.path();
    }
  }
}

// The same broken files, for the shipped master, the installation's master (its marker) and
// its history database.
std::vector<Case> BrokenFileCases() {
  struct Breakage {
    std::string name;
    std::function<void(const std::string&)> apply;  // nullptr: the file is removed
  };
  const std::vector<Breakage> breakages = {
      {"missing", nullptr},
      {"empty", [](const std::string& f) { WriteBytes(f, ""); }},
      {"random bytes", [](const std::string& f) { WriteBytes(f, RandomBytes(8192, 7)); }},
      {"truncated to a page",
       [](const std::string& f) { Truncate(f, fs::file_size(f) / 4096 / 2 * 4096); }},
      {"truncated mid-page", [](const std::string& f) { Truncate(f, fs::file_size(f) - 100); }},
      {"a text file",
       [](const std::string& f) { WriteBytes(f, "IC_CODE,ROAD_NAME,IC_NAME\r\n01101,道,所\r\n"); }},
      {"wrong password", [](const std::string& f) { fixture::SetPassword(f, "not-it", 1000); }},
      {"a Jet database", [](const std::string& f) { WriteBytes(f, JetFile()); }},
      {"an SQLite header on random pages",
       [](const std::string& f) {
         std::string s = RandomBytes(8192, 9);
         const std::string real = test::ReadFile(f);
         s.replace(0, 100, real.substr(0, 100));
         s.resize(fs::file_size(f));
         WriteBytes(f, s);
       }},
  };
  std::vector<Case> cases;
  for (const auto& b : breakages) {
    const auto breakFile = [b](const std::string& rel) {
      return [b, rel](Tree& t) {
        if (b.apply) {
          b.apply(t.Path(rel));
        } else {
          fs::remove(t.Path(rel));
        }
      };
    };
    // The shipped master is opened after discovery; missing, it stops the run at once.
    cases.push_back({"shipped master " + b.name, breakFile(kShipped),
                     b.apply ? ErrorAt("basAccess_MDBOpen", {}, 0) : Stop(kMissingMaster)});
    // The installation's master is its marker: missing, there is no installation at all, and
    // the shipped master is deleted.
    cases.push_back(
        {"installation master " + b.name, breakFile(kMst),
         b.apply ? ErrorAt("basAccess_MDBOpen", {}, 0) : Stop(kNotInstalled, {kShipped})});
    // The history database is opened first after the Yes, before anything is changed.
    cases.push_back({"history database " + b.name, breakFile(kDat), ErrorAt("basAccess_MDBOpen")});
  }
  return cases;
}

TEST(BadInputs, BrokenDatabaseFiles) {
  for (const Case& c : BrokenFileCases()) RunCase(c);
}

std::string Sql(const Tree& t, const std::string& rel, const std::string& sql) {
  return fixture::Exec(t.Path(rel), sql);
}

TEST(BadInputs, MissingTablesAndFieldsAndOddValues) {
  const std::vector<Case> cases = {
      {"shipped master without VERSION", [](Tree& t) { Sql(t, kShipped, "DROP TABLE VERSION"); },
       ErrorAt("basAccess_GetMSTVersion", {}, 0)},
      // The start looks for the shipped toll booths before any question.
      {"shipped master without ITC_MASTER",
       [](Tree& t) { Sql(t, kShipped, "DROP TABLE ITC_MASTER"); },
       ErrorAt("basMain_UpdateStart", {}, 0)},
      {"shipped master without JID_MASTER: the booths copied are rolled back",
       [](Tree& t) { Sql(t, kShipped, "DROP TABLE JID_MASTER"); }, ErrorAt("basAccess_MSTCopyV3")},
      {"shipped version Null",
       [](Tree& t) { Sql(t, kShipped, "UPDATE VERSION SET MST_VER = NULL"); },
       ErrorAt("basAccess_GetMSTVersion", {}, 0)},
      {"installation without VERSION", [](Tree& t) { Sql(t, kMst, "DROP TABLE VERSION"); },
       ErrorAt("basAccess_GetMSTVersion", {}, 0)},
      {"installation VERSION without MST_VER",
       [](Tree& t) { Sql(t, kMst, "ALTER TABLE VERSION DROP COLUMN MST_VER"); },
       ErrorAt("basAccess_GetMSTVersion", {}, 0)},
      {"installation version Null",
       [](Tree& t) { Sql(t, kMst, "UPDATE VERSION SET MST_VER = NULL"); },
       ErrorAt("basAccess_GetMSTVersion", {}, 0)},
      {"installation without ITC_MASTER", [](Tree& t) { Sql(t, kMst, "DROP TABLE ITC_MASTER"); },
       ErrorAt("basAccess_TBLDelete")},
      // The master is committed before the history pass, which then fails on its first step.
      {"history without ETC_DATA", [](Tree& t) { Sql(t, kDat, "DROP TABLE ETC_DATA"); },
       ErrorAt("basAccess_HistoryUpdateV3", {kMst}),
       [](Tree& t) { EXPECT_EQ(Sql(t, kMst, "SELECT MST_VER FROM VERSION"), "2.10\n"); }},
      {"history without ITC_OUT_GATE",
       [](Tree& t) { Sql(t, kDat, "ALTER TABLE ETC_DATA DROP COLUMN ITC_OUT_GATE"); },
       ErrorAt("basAccess_HistoryUpdateV3", {kMst})},
      // A version stored as a number (a Double field) reads as its text.
      {"installation version of type REAL",
       [](Tree& t) {
         Sql(t, kMst,
             "ALTER TABLE VERSION RENAME COLUMN MST_VER TO OLD; ALTER TABLE VERSION ADD COLUMN "
             "MST_VER REAL; UPDATE VERSION SET MST_VER = 2.1");
       },
       Completed({kMst, kDat, kShipped}),
       [](Tree& t) { EXPECT_EQ(Sql(t, kMst, "SELECT typeof(MST_VER) FROM VERSION"), "real\n"); }},
      // Codes the master keeps as numbers are text in the history fields and are looked up so.
      {"shipped codes of type INTEGER",
       [](Tree& t) {
         Sql(t, kShipped,
             "ALTER TABLE ITC_MASTER RENAME COLUMN IC_CODE TO OLD_CODE;"
             "ALTER TABLE ITC_MASTER ADD COLUMN IC_CODE INTEGER;"
             "UPDATE ITC_MASTER SET IC_CODE = CAST(OLD_CODE AS INTEGER);");
       },
       Completed({kMst, kDat, kShipped})},
      // Jet holds a Text field to its size: names longer than the installation's fields are
      // refused row by row, and a copy that stores no booth is rolled back.
      // Names longer than the shipped master's own fields: no row of it can be read, as no row
      // of a damaged file can; the copy stores nothing and the old master stays.
      {"names longer than their fields",
       [](Tree& t) {
         Sql(t, kShipped,
             "UPDATE ITC_MASTER SET IC_NAME = IC_NAME || printf('%.*c', 65536, 'x'), "
             "ROAD_NAME = printf('%.*c', 65536, 'r') || ROAD_NAME");
       },
       ErrorAt("basAccess_MSTCopyV3", {}, 1, "(-2147467259: basAccess_MSTCopyV3)")},
      // Road and booth names that fit their fields, joined into a text longer than the history's
      // field: the master is in place, the history stops at the first such row.
      {"a joined road and booth name longer than the history field",
       [](Tree& t) {
         Sql(t, kShipped,
             "UPDATE ITC_MASTER SET ROAD_NAME = printf('%.*c', 50, 'r'), "
             "IC_NAME = printf('%.*c', 50, 'x')");
       },
       ErrorAt("basAccess_HistoryUpdateV3", {kMst, kDat}, 1,
               "(-2147217833: basAccess_HistoryUpdateV3)"),
       [](Tree& t) { EXPECT_EQ(Sql(t, kMst, "SELECT MST_VER FROM VERSION"), "2.10\n"); }},
      // Nothing is lost with a field the installation's table has no place for.
      {"installation JID_MASTER without CAR_NAME255",
       [](Tree& t) { Sql(t, kMst, "ALTER TABLE JID_MASTER DROP COLUMN CAR_NAME255"); },
       Completed({kMst, kDat, kShipped}),
       [](Tree& t) {
         // Every one of the set-up's five shipped offices, with the fields that remain.
         EXPECT_EQ(Sql(t, kMst, "SELECT count(*), count(CAR_NAME6) FROM JID_MASTER"), "5\t5\n");
       }},
  };
  for (const Case& c : cases) RunCase(c);
}

// Moves the installation to another folder and records it there, as the main application does.
void MoveInstallation(Tree& t, const std::string& folder) {
  fs::create_directories(t.Path(folder));
  for (const char* f : {"ETC_MST.mdb", "ETC_DAT.mdb", "ZEPHYX3.exe"})
    fs::rename(t.Path(std::string("own/") + f), t.Path(folder + "/" + f));
  t.Record("ZEPHYX3", t.Path(folder));
}

TEST(BadInputs, HostileFolderNamesUpdateNormally) {
  std::string longFolder = "long";
  while (longFolder.size() < 300) longFolder += "/" + std::string(60, 'd');
  const std::vector<std::string> folders = {
      "with spaces/My Documents",
      "日本語/料金所 マスター",
      "semi;colon;Jet OLEDB:Database Password=x",
      "quotes/'single' \"double\"",
      longFolder,
  };
  for (const std::string& folder : folders) {
    const std::string mst = folder + "/ETC_MST.mdb", dat = folder + "/ETC_DAT.mdb";
    RunCase({"installation in " + folder.substr(0, 60),
             [folder](Tree& t) { MoveInstallation(t, folder); }, Completed({mst, dat, kShipped}),
             [mst](Tree& t) {
               EXPECT_EQ(Sql(t, mst, "SELECT MST_VER FROM VERSION"), "2.10\n");
               EXPECT_EQ(Sql(t, mst, "SELECT count(*) FROM ITC_MASTER"), "80\n");
             }});
  }
}

TEST(BadInputs, HostileOwnFolderNamesUpdateNormally) {
  // The updater and the shipped master in a folder whose name is hostile to the connection
  // string; the installation then lies in the default folder of drive C:.
  for (const std::string own :
       {"own;Jet OLEDB:Database Password=x", "own \"quoted\" 'and' 日本語"}) {
    Tree t;
    t.Ship("2.10", ShippedList());
    t.Install("c/Program Files/ZEPHYX3", V3());
    fs::create_directories(t.Path(own));
    fs::copy_file(t.exe(), t.Path(own + "/TollMasterUpdate"));
    fs::rename(t.Path(kShipped), t.Path(own + "/vETC_MST.mdb"));
    const RunResult r = e2e::Run(t.Path(own + "/TollMasterUpdate"), t.env(), "y\n");
    EXPECT_EQ(r.exitCode, 0) << own << r.out;
    ASSERT_EQ(r.boxes.size(), 2u) << own << r.out;
    EXPECT_FALSE(fs::exists(t.Path(own + "/vETC_MST.mdb")));
    EXPECT_EQ(Sql(t, "c/Program Files/ZEPHYX3/ETC_MST.mdb", "SELECT MST_VER FROM VERSION"),
              "2.10\n");
  }
}

TEST(BadInputs, SettingsStoreOddities) {
  const auto ini = [](Tree& t) { return t.Path("config/vb-program-settings/ZEPHYX3.ini"); };
  const std::vector<Case> cases = {
      {"a folder name of 64 KB",
       [](Tree& t) {
         fs::remove(t.Path("own/ZEPHYX3.exe"));
         t.Record("ZEPHYX3", std::string(65536, 'f'));
       },
       Stop(kNotInstalled, {kShipped})},
      {"random bytes",
       [ini](Tree& t) {
         MoveInstallation(t, "rec");
         WriteBytes(ini(t), RandomBytes(4096, 3));
       },
       Stop(kNotInstalled, {kShipped})},
      {"a broken section line before the entry",
       [ini](Tree& t) {
         MoveInstallation(t, "rec");
         WriteBytes(ini(t), "[PATH\nvUP=" + t.Path("rec") + "\n");
       },
       Stop(kNotInstalled, {kShipped})},
      {"a malformed line after the entry",
       [ini](Tree& t) {
         MoveInstallation(t, "rec");
         WriteBytes(ini(t), "[path]\r\nVUP = " + t.Path("rec") + "\r\n\x01\x02 no equals sign\n");
       },
       Completed({"rec/ETC_MST.mdb", "rec/ETC_DAT.mdb", kShipped})},
      {"a folder, not a file",
       [ini](Tree& t) {
         MoveInstallation(t, "rec");
         fs::remove(ini(t));
         fs::create_directories(ini(t));
       },
       Stop(kNotInstalled, {kShipped})},
      // No program writes to it: opened for reading as a file, it would wait for ever.
      {"a FIFO, not a file",
       [ini](Tree& t) {
         MoveInstallation(t, "rec");
         fs::remove(ini(t));
         ASSERT_EQ(mkfifo(ini(t).c_str(), 0600), 0);
       },
       Stop(kNotInstalled, {kShipped})},
      {"a FIFO in the place of the version-2 entry before the version-3 one",
       [](Tree& t) {
         MoveInstallation(t, "rec");
         ASSERT_EQ(mkfifo(t.Path("config/vb-program-settings/Kavinet2.ini").c_str(), 0600), 0);
       },
       Completed({"rec/ETC_MST.mdb", "rec/ETC_DAT.mdb", kShipped})},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(BadInputs, ADatabaseLockedByAnotherProgramEndsWithTheErrorBoxInBoundedTime) {
  // In WAL mode an exclusive transaction still lets others read, and in the rollback journal an
  // immediate one does, so the run gets as far as its first write; in exclusive locking mode,
  // or an exclusive transaction in the rollback journal, not even reading is possible.
  const char* const kImmediate = "BEGIN IMMEDIATE;\n";
  const char* const kTransaction = "BEGIN EXCLUSIVE;\n";
  const char* const kLockingMode = "PRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\n";
  const struct {
    const char* file;
    bool rollback;  // the files keep the rollback journal
    const char* lock;
    Outcome outcome;
  } cases[] = {
      // The replacement's transaction takes the write lock at its first store, emptying the
      // master, and waits for it as long as the busy timeout allows.
      {kMst, false, kTransaction, ErrorAt("basAccess_TBLDelete")},
      {kMst, true, kImmediate, ErrorAt("basAccess_TBLDelete")},
      {kMst, true, kTransaction, ErrorAt("basAccess_MDBOpen", {}, 0)},
      {kMst, false, kLockingMode, ErrorAt("basAccess_MDBOpen", {}, 0)},
      // The master is replaced and committed; the history stays untouched.
      {kDat, false, kTransaction, ErrorAt("basAccess_HistoryUpdateV3", {kMst})},
      {kDat, true, kImmediate, ErrorAt("basAccess_HistoryUpdateV3", {kMst})},
      {kDat, false, kLockingMode, ErrorAt("basAccess_MDBOpen")},
  };
  // Each case waits out the busy timeout the program has for a lock: they run side by side,
  // each on a tree of its own, so that the wait is paid once.
  std::vector<std::thread> runs;
  for (const auto& c : cases) {
    runs.emplace_back([&c] {
      std::unique_ptr<e2e::Process> holder;
      RunCase({.name = std::string(c.file) + (c.rollback ? " (rollback journal)" : " (WAL)") +
                       " held with " + c.lock,
               .breakIt =
                   [&](Tree& t) {
                     if (c.rollback) ToRollbackJournal(t);
                     holder = std::make_unique<e2e::Process>(
                         "/usr/bin/sqlite3", t.env(),
                         ".bail on\n.open '" + t.Path(c.file) + "'\n" + c.lock + "SELECT 'held';\n",
                         true);
                     ASSERT_TRUE(holder->WaitFor("held", std::chrono::seconds(10)));
                   },
               .outcome = c.outcome,
               .othersHoldFiles = true});
      holder.reset();
    });
  }
  for (auto& r : runs) r.join();
}

// Another program keeps the shipped master open (in WAL, with its WAL and shared memory) while
// the run updates and deletes it: its side files go with it, not left in the download folder.
TEST(BadInputs, TheShippedMastersSideFilesGoWithIt) {
  std::unique_ptr<e2e::Process> holder;
  RunCase({.name = "the shipped master held open by another program",
           .breakIt =
               [&](Tree& t) {
                 holder = std::make_unique<e2e::Process>(
                     "/usr/bin/sqlite3", t.env(),
                     ".bail on\n.open '" + t.Path(kShipped) +
                         "'\nSELECT count(*) > 0 FROM ITC_MASTER;\nSELECT 'held';\n",
                     true);
                 ASSERT_TRUE(holder->WaitFor("held", std::chrono::seconds(10)));
                 ASSERT_TRUE(fs::exists(t.Path(std::string(kShipped) + "-wal")));
               },
           .outcome = Completed({kMst, kDat, kShipped}),
           .check =
               [](Tree& t) {
                 for (const char* suffix : {"-wal", "-shm", "-journal"})
                   EXPECT_FALSE(fs::exists(t.Path(std::string(kShipped) + suffix))) << suffix;
               },
           .othersHoldFiles = true});
  holder.reset();
}

// Another program deletes the shipped master while the question is up: the run goes on from the
// file it has open, and the WAL and shared memory that SQLite leaves beside a deleted file go
// at the end all the same.
TEST(BadInputs, AShippedMasterDeletedDuringTheQuestionLeavesNoSideFile) {
  Tree t;
  t.Ship("2.10", ShippedList());
  t.Install("own", V3());
  e2e::Process updater(t.exe(), t.env(), "", true);
  ASSERT_TRUE(updater.WaitFor("=== End ===", std::chrono::seconds(10))) << updater.out();
  ASSERT_TRUE(fs::exists(t.Path(std::string(kShipped) + "-wal")));
  fs::remove(t.Path(kShipped));
  updater.Send("y\n");
  updater.CloseInput();
  EXPECT_EQ(updater.Wait(std::chrono::seconds(60)), 0) << updater.out();
  const auto boxes = e2e::ParseBoxes(updater.out());
  ASSERT_EQ(boxes.size(), 2u) << updater.out();
  EXPECT_EQ(FirstLine(boxes.back().prompt), "料金所マスターの更新が終了しました。");
  EXPECT_EQ(Sql(t, kMst, "SELECT MST_VER FROM VERSION"), "2.10\n");
  EXPECT_EQ(SideFiles(t), std::set<std::string>{});
}

// A newer download renamed over the shipped master while a question is up: the run applies the
// file it opened, and deletes only that one; the new file stays for the next run.
TEST(BadInputs, ANewerDownloadPutInPlaceDuringTheRunIsKept) {
  Tree t;
  t.Ship("2.10", ShippedList());
  t.Install("own", V3());
  const char* const kBooths = "SELECT IC_CODE, IC_NAME FROM ITC_MASTER ORDER BY rowid";
  const std::string booths = Sql(t, kShipped, kBooths);
  e2e::Process updater(t.exe(), t.env(), "", true);
  ASSERT_TRUE(updater.WaitFor("=== End ===", std::chrono::seconds(10))) << updater.out();
  fs::copy_file(t.Path(kShipped), t.Path("own/new.mdb"));
  Sql(t, "own/new.mdb",
      "UPDATE VERSION SET MST_VER = '2.11'; DELETE FROM ITC_MASTER WHERE rowid > 1");
  fs::rename(t.Path("own/new.mdb"), t.Path(kShipped));
  updater.Send("y\n");
  updater.CloseInput();
  EXPECT_EQ(updater.Wait(std::chrono::seconds(60)), 0) << updater.out();
  const auto boxes = e2e::ParseBoxes(updater.out());
  ASSERT_EQ(boxes.size(), 2u) << updater.out();
  EXPECT_EQ(FirstLine(boxes.back().prompt), "料金所マスターの更新が終了しました。");
  EXPECT_EQ(Sql(t, kMst, kBooths), booths);
  EXPECT_EQ(Sql(t, kMst, "SELECT MST_VER FROM VERSION"), "2.10\n");
  ASSERT_TRUE(fs::exists(t.Path(kShipped)));
  EXPECT_EQ(Sql(t, kShipped, "SELECT MST_VER FROM VERSION"), "2.11\n");
}

// An installation whose master cannot be written (a file system mounted read-only) is refused as
// its databases are opened for the update, as Jet refuses a read-only file opened for writing.
// Nothing changes; the next run may succeed once the files can be written.
TEST(BadInputs, AReadOnlyInstallationIsRefusedAtItsOpening) {
  Tree t;
  t.Ship("2.10", ShippedList());
  const std::string folder = t.Path("c/Program Files/ZEPHYX3");
  fs::create_directories(folder);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{folder};
  t.Install("c/Program Files/ZEPHYX3", V3());
  // A WAL file cannot even be read where its shared-memory file cannot be made.
  for (const char* f : {"ETC_MST.mdb", "ETC_DAT.mdb"})
    EXPECT_EQ(fixture::Exec(folder + "/" + f, "PRAGMA journal_mode=DELETE"), "delete\n");
  const std::string mst = folder + "/ETC_MST.mdb", dat = folder + "/ETC_DAT.mdb";
  const std::string mstBefore = Sha256(mst), datBefore = Sha256(dat);
  ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                    "size=4m,mode=0755"),
            0)
      << std::strerror(errno);

  const RunResult r = t.Run("y\n");
  EXPECT_EQ(r.exitCode, 1) << r.out;
  ASSERT_EQ(r.boxes.size(), 2u) << r.out;
  EXPECT_EQ(r.boxes.back().icon, "critical");
  EXPECT_TRUE(r.boxes.back().prompt.ends_with(": basAccess_MDBOpen)")) << r.boxes.back().prompt;
  EXPECT_NE(r.boxes.back().prompt.find("'" + dat + "' を開けません。"), std::string::npos) << r.out;
  EXPECT_EQ(Sha256(mst), mstBefore);
  EXPECT_EQ(Sha256(dat), datBefore);
  EXPECT_TRUE(fs::exists(t.Path(kShipped)));
}

// Every file of an installation is proven writable as it is opened for the update: one that
// only opens for reading ends the run there, before the master is emptied, with every byte kept.
// Otherwise the master would be replaced and only the history pass fail, and every later run ask
// the same-or-newer question and fail the same way.
TEST(BadInputs, AnInstallationFileThatCannotBeWrittenChangesNothing) {
  const char* const kCannotOpen = "を開けません。";
  // Byte 18 above 2: a file format newer than SQLite writes, which it opens for reading only.
  const auto forbidWriting = [](const char* file) {
    return [file](Tree& t) {
      std::string bytes = test::ReadFile(t.Path(file));
      bytes[18] = 3;
      WriteBytes(t.Path(file), bytes);
    };
  };
  const std::vector<Case> cases = {
      {"history header forbids writing", forbidWriting(kDat),
       ErrorAt("basAccess_MDBOpen", {}, 1, kCannotOpen)},
      {"master header forbids writing", forbidWriting(kMst),
       ErrorAt("basAccess_MDBOpen", {}, 1, kCannotOpen)},
      {"history without write permission",
       [](Tree& t) { ASSERT_EQ(::chmod(t.Path(kDat).c_str(), 0444), 0); },
       ErrorAt("basAccess_MDBOpen", {}, 1, kCannotOpen), nullptr, false, "y\n", true},
      {"master without write permission",
       [](Tree& t) { ASSERT_EQ(::chmod(t.Path(kMst).c_str(), 0444), 0); },
       ErrorAt("basAccess_MDBOpen", {}, 1, kCannotOpen), nullptr, false, "y\n", true},
      // A WAL that another user left (and this one may not write) makes the file read-only to
      // SQLite, though the file itself could be written. The shared memory that SQLite makes
      // beside it may stay, as the WAL does.
      {"history WAL of another user",
       [](Tree& t) {
         const std::string wal = t.Path(std::string(kDat) + "-wal");
         WriteBytes(wal, "");
         ASSERT_EQ(::chown(wal.c_str(), 0, 0), 0);
         ASSERT_EQ(::chmod(wal.c_str(), 0644), 0);
       },
       ErrorAt("basAccess_MDBOpen", {}, 1, kCannotOpen), nullptr, true, "y\n", true},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(BadInputs, ACopyThatStoresNothingChangesNothing) {
  const std::vector<Case> cases = {
      // A broken download: the same warning as for a missing one, before any question, and the
      // file stays to be looked at.
      {"shipped ITC_MASTER without rows",
       [](Tree& t) { Sql(t, kShipped, "DELETE FROM ITC_MASTER"); }, Stop(kMissingMaster)},
      {"every booth refused by the installation",
       [](Tree& t) {
         Sql(t, kMst,
             "CREATE TRIGGER refuse BEFORE INSERT ON ITC_MASTER BEGIN SELECT RAISE(ABORT, "
             "'refused'); END");
       },
       ErrorAt("basAccess_MSTCopyV3", {}, 1, "制約に違反")},
      // The same in the rollback journal: no byte of any file changes, the header included.
      {"every booth refused by the installation (rollback journal)",
       [](Tree& t) {
         ToRollbackJournal(t);
         Sql(t, kMst,
             "CREATE TRIGGER refuse BEFORE INSERT ON ITC_MASTER BEGIN SELECT RAISE(ABORT, "
             "'refused'); END");
       },
       ErrorAt("basAccess_MSTCopyV3", {}, 1, "制約に違反")},
      // A trigger that ignores the emptying would leave the old booths beside the new ones.
      {"the emptying of the installation's master ignored",
       [](Tree& t) {
         Sql(t, kMst,
             "CREATE TRIGGER keep BEFORE DELETE ON ITC_MASTER BEGIN SELECT RAISE(IGNORE); END");
       },
       ErrorAt("basAccess_TBLDelete", {}, 1, "指定されたテーブルから削除できませんでした。")},
      // The booths are copied, the offices are not: both are rolled back.
      {"every office refused by the installation",
       [](Tree& t) {
         Sql(t, kMst,
             "CREATE TRIGGER refuse BEFORE INSERT ON JID_MASTER BEGIN SELECT RAISE(ABORT, "
             "'refused'); END");
       },
       ErrorAt("basAccess_MSTCopyV3", {}, 1, "制約に違反")},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(BadInputs, AHostileVerifierMakesTheFileDamagedAtOnce) {
  const auto iterations = [](const char* file) {
    return [file](Tree& t) { Sql(t, file, "UPDATE tmu_password SET iterations = 100000000"); };
  };
  const char* const kDamaged = "は修復する必要があるか、データベース ファイルではありません。";
  const std::vector<Case> cases = {
      {"shipped master", iterations(kShipped), ErrorAt("basAccess_MDBOpen", {}, 0, kDamaged)},
      {"installation master", iterations(kMst), ErrorAt("basAccess_MDBOpen", {}, 0, kDamaged)},
      {"history database", iterations(kDat), ErrorAt("basAccess_MDBOpen", {}, 1, kDamaged)},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(BadInputs, ASideFileThatIsNoRegularFileMakesTheDatabaseUnusable) {
  const auto fifo = [](std::string side) {
    return [side](Tree& t) { ASSERT_EQ(::mkfifo(t.Path(side).c_str(), 0600), 0) << side; };
  };
  const char* const kDamaged = "は修復する必要があるか、データベース ファイルではありません。";
  const std::vector<Case> cases = {
      // Discovery opens the installation's master to read its version.
      {"a FIFO as the master's journal", fifo(std::string(kMst) + "-journal"),
       ErrorAt("basAccess_MDBOpen", {}, 0, kDamaged)},
      // After the Yes, with the window's first caption on the screen.
      {"a FIFO as the history's journal", fifo(std::string(kDat) + "-journal"),
       ErrorAt("basAccess_MDBOpen", {}, 1, kDamaged)},
      {"a FIFO as the history's WAL", fifo(std::string(kDat) + "-wal"),
       ErrorAt("basAccess_MDBOpen", {}, 1, kDamaged)},
      {"a FIFO as the shipped master's shared memory", fifo(std::string(kShipped) + "-shm"),
       ErrorAt("basAccess_MDBOpen", {}, 0, kDamaged)},
      {"a folder as the master's WAL",
       [](Tree& t) { fs::create_directories(t.Path(std::string(kMst) + "-wal")); },
       ErrorAt("basAccess_MDBOpen", {}, 0, kDamaged)},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(BadInputs, FilesOnlyReadStayByteForByteAndWrittenOnesKeepTheirJournalMode) {
  for (const bool rollback : {false, true}) {
    const int own = rollback ? 1 : 2;
    const std::string mode = rollback ? " (rollback journal)" : " (WAL)";
    const auto setUp = [rollback](std::function<void(Tree&)> more) {
      return [rollback, more](Tree& t) {
        if (rollback) ToRollbackJournal(t);
        if (more) more(t);
      };
    };
    const auto ownMode = [own](std::vector<std::string> files) {
      return [own, files](Tree& t) {
        for (const auto& f : files) EXPECT_EQ(HeaderJournalByte(t.Path(f)), own) << f;
      };
    };
    const std::vector<Case> cases = {
        // Discovery's version read and the shipped master's reads change no byte.
        {.name = "declined" + mode,
         .breakIt = setUp(nullptr),
         .outcome = Declined(),
         .answers = "n\n"},
        {.name = "error box before any write" + mode,
         .breakIt = setUp([](Tree& t) { WriteBytes(t.Path(kDat), RandomBytes(8192, 5)); }),
         .outcome = ErrorAt("basAccess_MDBOpen")},
        {.name = "error box after the master's replacement" + mode,
         .breakIt = setUp([](Tree& t) { Sql(t, kDat, "DROP TABLE ETC_DATA"); }),
         .outcome = ErrorAt("basAccess_HistoryUpdateV3", {kMst}),
         .check = ownMode({kMst})},
        {.name = "completed" + mode,
         .breakIt = setUp(nullptr),
         .outcome = Completed({kMst, kDat, kShipped}),
         .check = ownMode({kMst, kDat})},
    };
    for (const Case& c : cases) RunCase(c);
  }
}

// The installation on a small file system that the new master does not fit in: SQLite rolls
// the replacement back by itself when the disk is full, and no store after that may land.
TEST(BadInputs, AFullDiskAmidTheReplacementKeepsTheOldMasterAndVersionWhole) {
  Tree t;
  t.Ship("2.10", e2e::NewList(), 20000);
  const std::string folder = t.Path("c/Program Files/ZEPHYX3");
  fs::create_directories(folder);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=600k,mode=0755") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{folder};
  fixture::InstallOptions o = V3();
  o.booths = e2e::OldList();
  t.Install("c/Program Files/ZEPHYX3", o);
  const std::string mst = folder + "/ETC_MST.mdb", dat = folder + "/ETC_DAT.mdb";
  const std::vector<std::string> master = {"ITC_MASTER", "JID_MASTER", "VERSION"};
  const std::string masterBefore = fixture::Checksum(mst, master);
  const std::string historyBefore = fixture::Checksum(dat);
  const std::string shippedBefore = Sha256(t.Path(kShipped));

  const RunResult r = t.Run("y\n");
  EXPECT_EQ(r.exitCode, 1) << r.out;
  ASSERT_FALSE(r.boxes.empty());
  EXPECT_EQ(r.boxes.back().icon, "critical") << r.out;
  EXPECT_NE(r.boxes.back().prompt.find("ディスクがいっぱい"), std::string::npos) << r.out;
  EXPECT_EQ(fixture::Exec(mst, "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(fixture::Checksum(mst, master), masterBefore) << "old master and version whole";
  EXPECT_EQ(fixture::Count(mst, "ITC_MASTER"), static_cast<std::int64_t>(e2e::OldList().size()));
  EXPECT_EQ(fixture::Exec(mst, "SELECT MST_VER FROM VERSION"), "2.03\n");
  EXPECT_EQ(fixture::Checksum(dat), historyBefore);
  EXPECT_EQ(Sha256(t.Path(kShipped)), shippedBefore);
  EXPECT_EQ(SideFiles(t), std::set<std::string>{});
}

// Another program holds the write lock of the master, or of the history, for about a second,
// from before the Yes until the updater waits for it: the first store waits it out and the
// update completes, whatever the files' journal mode.
TEST(BadInputs, AWriteLockHeldForASecondIsWaitedOut) {
  for (const bool rollback : {false, true}) {
    for (const char* file : {kMst, kDat}) {
      SCOPED_TRACE(std::string(file) + (rollback ? " (rollback journal)" : " (WAL)"));
      Tree t;
      t.Ship("2.10", ShippedList());
      t.Install("own", V3());
      if (rollback) ToRollbackJournal(t);
      const char* const kCodedEntrances =
          "SELECT count(*) FROM ETC_DATA WHERE ITC_IN_ROAD GLOB '[0-9]*'";
      const int codedBefore = std::stoi(Sql(t, kDat, kCodedEntrances));
      e2e::Process holder(
          "/usr/bin/sqlite3", t.env(),
          ".bail on\n.open '" + t.Path(file) + "'\nBEGIN IMMEDIATE;\nSELECT 'held';\n", true);
      ASSERT_TRUE(holder.WaitFor("held", std::chrono::seconds(10)));
      e2e::Process updater(t.exe(), t.env(), "", true);
      ASSERT_TRUE(updater.WaitFor("=== End ===", std::chrono::seconds(10))) << updater.out();
      updater.Send("y\n");
      updater.CloseInput();
      if (std::string(file) == kMst) {
        // Still waiting for the lock, before the first caption: nothing has been emptied.
        EXPECT_TRUE(updater.WaitFor("準備中...", std::chrono::seconds(10))) << updater.err();
        EXPECT_FALSE(updater.WaitFor("料金所マスターを更新しています", std::chrono::seconds(1)))
            << updater.out();
      } else {
        EXPECT_TRUE(updater.WaitFor("履歴に反映しています", std::chrono::seconds(10)))
            << updater.err();
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      holder.Send("ROLLBACK;\nSELECT 'free';\n");
      ASSERT_TRUE(holder.WaitFor("free", std::chrono::seconds(10)));
      const int exitCode = updater.Wait(std::chrono::seconds(60));
      EXPECT_EQ(exitCode, 0) << updater.out();
      const auto boxes = e2e::ParseBoxes(updater.out());
      ASSERT_EQ(boxes.size(), 2u) << updater.out();
      EXPECT_EQ(FirstLine(boxes.back().prompt), "料金所マスターの更新が終了しました。");
      EXPECT_EQ(Sql(t, kMst, "SELECT MST_VER FROM VERSION"), "2.10\n");
      EXPECT_EQ(Sql(t, kMst, "SELECT count(*) FROM ITC_MASTER"), "80\n");
      EXPECT_LT(std::stoi(Sql(t, kDat, kCodedEntrances)), codedBefore) << "history rewritten";
      for (const char* f : {kMst, kDat}) EXPECT_EQ(HeaderJournalByte(t.Path(f)), rollback ? 1 : 2);
    }
  }
}

// Another program empties the shipped toll booths while the question is up (the start had found
// them): the copy refuses to leave the installation without booths, and its replacement rolls
// back.
// An open that fails for a reason other than "no readable file there" (an I/O error of the
// device, a full disk) is no missing installation: taken for one, the others would be updated
// and the shipped master deleted, and the user could not run the update again. The failure is
// made real by strace's fault injection on the one file's open.
TEST(BadInputs, AnIoErrorInDiscoveryIsAnErrorAndNoMissingInstallation) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  const struct {
    const char* file;
    const char* error;
    const char* ending;
  } cases[] = {
      {"own/ZEPHYX3.exe", "EIO", "(57: basCommon_CheckFileExistence)"},
      {kMst, "EIO", "(57: basCommon_CheckFileExistence)"},
      {kMst, "ENOSPC", "(61: basCommon_CheckFileExistence)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.error);
    Tree t;
    t.Ship("2.10", ShippedList());
    t.Install("own", V3());
    const auto before = FileSums(t);
    const std::string wrapper = t.Path("run-injected.sh");
    std::ofstream(wrapper) << "#!/bin/sh\nexec /usr/bin/strace -f -o /dev/null -P '"
                           << t.Path(c.file)
                           << "' -e trace=openat -e inject=openat:error=" << c.error << " '"
                           << t.exe() << "'\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    const RunResult r = e2e::Run(wrapper, t.env(), "y\n");
    if (r.err.find("ptrace") != std::string::npos) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    ASSERT_EQ(r.boxes.size(), 1u) << r.out;
    EXPECT_EQ(r.boxes[0].icon, "critical");
    EXPECT_TRUE(r.boxes[0].prompt.ends_with(c.ending)) << r.boxes[0].prompt;
    auto after = FileSums(t);
    after.erase("run-injected.sh");
    EXPECT_EQ(after, before);
  }
}

// Under a file-size limit (ulimit -f) the write that crosses it comes back short and every later
// one fails with EFBIG: the run ends in the error box, as on a full disk, with every file sound,
// and is not killed by SIGXFSZ. The limits put the crossing in the first write of a WAL's shared
// memory (as discovery reads) and amid the history pass.
TEST(BadInputs, AFileSizeLimitEndsInTheErrorBoxAsAFullDisk) {
  for (const rlim_t limit : {rlim_t{20}, rlim_t{33000}}) {
    SCOPED_TRACE(limit);
    Tree t;
    t.Ship("2.10", ShippedList());
    fixture::InstallOptions o = V3();
    o.history = 3000;  // a history pass whose writes cross the larger limit
    t.Install("own", o);
    const std::string booths = Sql(t, kMst, "SELECT IC_CODE FROM ITC_MASTER ORDER BY rowid");
    e2e::Process p(t.exe(), t.env(), "y\n", false, [limit] {
      const rlimit rl{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &rl);
    });
    const int exitCode = p.Wait(std::chrono::seconds(60));
    EXPECT_EQ(exitCode, 1) << p.out() << p.err();
    // The shared memory of a WAL is written as discovery reads: a small enough limit ends the
    // run before the question.
    const auto boxes = e2e::ParseBoxes(p.out());
    ASSERT_FALSE(boxes.empty()) << p.out();
    EXPECT_EQ(boxes.back().icon, "critical");
    EXPECT_EQ(boxes.size(), limit < 32768 ? 1u : 2u) << p.out();
    // Before the question nothing has changed; amid the history pass the new master is whole.
    if (boxes.size() == 1) {
      EXPECT_EQ(Sql(t, kMst, "SELECT IC_CODE FROM ITC_MASTER ORDER BY rowid"), booths);
      EXPECT_EQ(Sql(t, kMst, "SELECT MST_VER FROM VERSION"), "2.03\n");
    } else {
      EXPECT_TRUE(boxes.back().prompt.ends_with(": basAccess_HistoryUpdateV3)"))
          << boxes.back().prompt;
      EXPECT_EQ(Sql(t, kMst, "SELECT MST_VER FROM VERSION"), "2.10\n");
    }
    EXPECT_EQ(fixture::Exec(t.Path(kDat), "PRAGMA integrity_check"), "ok\n");
    EXPECT_TRUE(fs::exists(t.Path(kShipped)));
  }
}

// Too few file handles to open the databases (ulimit -n): the error box, and no WAL or shared
// memory that SQLite made for a file it could not open is left beside any database.
TEST(BadInputs, TooFewFileHandlesLeaveNoSideFile) {
  for (const rlim_t handles : {rlim_t{10}, rlim_t{12}}) {
    SCOPED_TRACE(handles);
    Tree t;
    t.Ship("2.10", ShippedList());
    t.Install("own", V3());
    e2e::Process p(t.exe(), t.env(), "y\n", false, [handles] {
      const rlimit rl{handles, handles};
      ::setrlimit(RLIMIT_NOFILE, &rl);
    });
    EXPECT_EQ(p.Wait(std::chrono::seconds(60)), 1) << p.out();
    const auto boxes = e2e::ParseBoxes(p.out());
    ASSERT_FALSE(boxes.empty()) << p.out();
    EXPECT_TRUE(boxes.back().prompt.ends_with(": basAccess_MDBOpen)")) << boxes.back().prompt;
    EXPECT_EQ(SideFiles(t), std::set<std::string>{});
  }
}

// The shipped master is held still from its opening to its deletion: another program that
// rewrites it while a question is up (booths, offices and version in one transaction) changes
// nothing the run reads, so the installation gets the booths, offices and version of one state,
// the one read at the start. In WAL the other program's write lands unseen; in the rollback
// journal it cannot land at all while the updater holds the file.
TEST(BadInputs, TheShippedMasterRewrittenDuringTheQuestionIsReadAsItWasOpened) {
  for (const bool wal : {true, false}) {
    SCOPED_TRACE(wal ? "WAL" : "rollback journal");
    Tree t;
    t.Ship("2.10", ShippedList());
    t.Install("own", V3());
    if (!wal) ToRollbackJournal(t);
    const char* const kBooths = "SELECT IC_CODE, ROAD_NAME, IC_NAME FROM ITC_MASTER ORDER BY rowid";
    const char* const kOffices = "SELECT JID_CODE_FROM, JID_NAME FROM JID_MASTER ORDER BY rowid";
    const std::string booths = Sql(t, kShipped, kBooths), offices = Sql(t, kShipped, kOffices);
    ASSERT_NE(offices, "");
    e2e::Process updater(t.exe(), t.env(), "", true);
    ASSERT_TRUE(updater.WaitFor("=== End ===", std::chrono::seconds(10))) << updater.out();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(t.Path(kShipped).c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    const int rc = sqlite3_exec(other,
                                "BEGIN IMMEDIATE; DELETE FROM ITC_MASTER;"
                                "INSERT INTO ITC_MASTER (IC_CODE, ROAD_NAME, IC_NAME) "
                                "VALUES ('99999', '別の道', '別の所');"
                                "DELETE FROM JID_MASTER; UPDATE VERSION SET MST_VER = '9.99';"
                                "COMMIT;",
                                nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, wal ? SQLITE_OK : SQLITE_BUSY) << sqlite3_errmsg(other);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    updater.Send("y\n");
    updater.CloseInput();
    EXPECT_EQ(updater.Wait(std::chrono::seconds(60)), 0) << updater.out();
    EXPECT_EQ(Sql(t, kMst, kBooths), booths);
    EXPECT_EQ(Sql(t, kMst, kOffices), offices);
    EXPECT_EQ(Sql(t, kMst, "SELECT MST_VER FROM VERSION"), "2.10\n");
  }
}

}  // namespace
}  // namespace tmu::reliability
