// Disk faults during a whole run of the updater: the n-th write or sync fails (a full disk, an
// I/O error) at every point of the run in turn. Each time the run ends with the error box or
// finishes, every file stays a sound database, each master is wholly old or wholly new, each
// history row untouched or completely reflected, and the next run completes as one run would.
//
// TMU_IO_FAULT_STRIDE=1 tries every write instead of a spread sample.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "database/sqlite/engine_sqlite.h"
#include "support/db.h"
#include "support/fault_vfs.h"
#include "support/layouts.h"
#include "support/recording_window.h"
#include "support/run_fixture.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tmu {
namespace {

namespace fs = std::filesystem;
using test::FaultVfs;

// One run of the program on a folder tree, with a recording platform and window.
struct Session {
  explicit Session(const std::string& root)
      : engine(CreateSqliteEngine(platform)),
        window(&platform),
        run(platform, *engine, window, "") {
    platform.ownFolder = root + "/own";
    platform.settings[{"ZEPHYX3", "PATH", "vUP"}] = root + "/rec3";
    platform.answers = {mb::kIdYes, mb::kIdYes, mb::kIdYes};
  }
  int RunMain() { return test::RunMain(run); }

  test::TestPlatform platform;
  std::unique_ptr<Engine> engine;
  test::RecordingWindow window;
  RunState run;
};

struct Installation {
  const char* folder;
  int version;
  const char* program;
  const char* masterFile;
  std::vector<std::string> masterTables;
  const char* historyFile;
};

const Installation kInstallations[] = {
    {"c/Program Files/ZEPHYX", 1, "ZEPHYX.exe", "ETC_MDB.mdb", {"ITC_MAST"}, "ETC_MDB.mdb"},
    {"own", 2, "ZEPHYX2.exe", "ETC_MST.mdb", {"ITC_MAST", "ITC_VERSION"}, "ETC_MDB.mdb"},
    {"rec3",
     3,
     "ZEPHYX3.exe",
     "ETC_MST.mdb",
     {"ITC_MASTER", "JID_MASTER", "VERSION"},
     "ETC_DAT.mdb"},
};

void MakeSetUp(const std::string& root) {
  std::vector<test::Booth> shipped, old;
  for (int i = 0; i < 40; ++i) {
    const std::string code = std::to_string(1000 + i);
    shipped.push_back({code, "道路" + code, "料金所" + code});
    if (i % 2 == 0) old.push_back({code, "旧道", "旧所"});
  }
  test::MakeShippedMaster(root + "/own", shipped, 12, "2.10");
  for (const auto& i : kInstallations) {
    const std::string folder = root + "/" + i.folder;
    test::MakeInstallation(folder, i.version, i.program, old, "2.03");
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < 60; ++r) {
      const std::string a = std::to_string(1000 + (r * 7) % 45), b = std::to_string(1000 + r % 40);
      std::vector<std::string> row = r % 3 == 0
                                         ? std::vector<std::string>{"名", "名", b, b, "名 名", "x"}
                                         : std::vector<std::string>{a, a, b, b, "in", "out"};
      for (std::string& v : row) v = test::Lit(v);
      rows.push_back(row);
    }
    test::AddHistory(folder + "/" + i.historyFile, i.version, rows);
  }
}

std::vector<std::string> DatabaseFiles() {
  std::vector<std::string> files = {"own/vETC_MST.mdb"};
  for (const auto& i : kInstallations) {
    files.push_back(std::string(i.folder) + "/" + i.masterFile);
    if (std::string(i.masterFile) != i.historyFile)
      files.push_back(std::string(i.folder) + "/" + i.historyFile);
  }
  return files;
}

using FileState = std::map<std::string, test::Rows>;  // table -> rows in rowid order
using TreeState = std::map<std::string, FileState>;

TreeState Capture(const std::string& root) {
  TreeState s;
  for (const std::string& f : DatabaseFiles()) {
    const std::string path = root + "/" + f;
    if (!fs::exists(path)) continue;
    for (const auto& t : test::Query(path, "SELECT name FROM sqlite_master WHERE type = 'table'"))
      s[f][t[0]] = test::Query(path, "SELECT * FROM \"" + t[0] + "\" ORDER BY rowid");
  }
  return s;
}

FileState Only(const FileState& all, const std::vector<std::string>& tables) {
  FileState out;
  for (const auto& t : tables) out[t] = all.at(t);
  return out;
}

long Stride() {
  const char* s = std::getenv("TMU_IO_FAULT_STRIDE");
  return s && *s ? std::max(1L, std::atol(s)) : 0;
}

// The stage of a run: the progress window's caption.
std::function<std::string()> StageOfRun(Session& s) {
  return [&s] {
    const std::string c = s.window.current().caption;
    return c.empty() ? std::string("(no window)") : c;
  };
}

class IoFaultTest : public ::testing::Test {
 protected:
  IoFaultTest() {
    setenv("ETC_DRIVE_C", (dir_.str() + "/ref/c").c_str(), 1);
    MakeSetUp(dir_.str() + "/ref");
    before_ = Capture(dir_.str() + "/ref");
    {
      Session s(dir_.str() + "/ref");
      vfs_.stageOf = StageOf(s);
      vfs_.Arm(FaultVfs::Kind::kWrite, 0, SQLITE_OK);
      EXPECT_EQ(s.RunMain(), 0);
    }
    vfs_.Disarm();
    vfs_.stageOf = nullptr;
    // The first and the last write of every stage are always tried.
    const auto& stages = vfs_.writeStages();
    for (size_t i = 0; i < stages.size(); ++i)
      if (i == 0 || i + 1 == stages.size() || stages[i] != stages[i - 1] ||
          stages[i] != stages[i + 1])
        stageEdges_.insert(static_cast<long>(i) + 1);
    writes_ = vfs_.writes();
    syncs_ = vfs_.syncs();
    after_ = Capture(dir_.str() + "/ref");
  }
  ~IoFaultTest() override { unsetenv("ETC_DRIVE_C"); }

  static std::function<std::string()> StageOf(Session& s) { return StageOfRun(s); }

  // The writes to try: a spread sample and the edges of every stage.
  std::set<long> WritePoints(long samples) const {
    const long stride = Stride() ? Stride() : std::max(1L, writes_ / samples);
    std::set<long> points = stageEdges_;
    for (long n = 1; n <= writes_; n += stride) points.insert(n);
    return points;
  }

  // One run with the fault, its checks and the run after it. Returns the stage of the fault.
  std::string Attempt(FaultVfs::Kind kind, long n, int resultCode) {
    const std::string root = dir_.str() + "/a" + std::to_string(++attempts_);
    setenv("ETC_DRIVE_C", (root + "/c").c_str(), 1);
    MakeSetUp(root);
    int exitCode;
    std::vector<test::Box> boxes;
    {
      Session s(root);
      vfs_.stageOf = StageOf(s);
      vfs_.Arm(kind, n, resultCode);
      exitCode = s.RunMain();
      boxes = s.platform.boxes;
      // The connections go while the disk still fails, as a program that ends at once
      // leaves its files.
    }
    vfs_.Disarm();
    vfs_.stageOf = nullptr;
    const std::string where = "fault at " +
                              std::string(kind == FaultVfs::Kind::kWrite ? "write " : "sync ") +
                              std::to_string(n) + " (" + vfs_.firstFailureStage() + ")";
    SCOPED_TRACE(where);
    if (vfs_.failures() == 0) return "";  // the point was never reached
    if (exitCode == 1) {
      ++errorBoxes_;
      EXPECT_EQ(boxes.back().style, mb::kIconCritical) << boxes.back().prompt;
    } else {
      EXPECT_EQ(exitCode, 0);
      ++finished_;
    }

    for (const std::string& f : DatabaseFiles()) {
      if (!fs::exists(root + "/" + f)) continue;
      EXPECT_EQ(test::Query(root + "/" + f, "PRAGMA integrity_check"), (test::Rows{{"ok"}})) << f;
    }
    const TreeState now = Capture(root);
    if (now.count("own/vETC_MST.mdb")) {
      EXPECT_EQ(now.at("own/vETC_MST.mdb"), before_.at("own/vETC_MST.mdb"));
    }
    for (const auto& i : kInstallations) {
      const std::string master = std::string(i.folder) + "/" + i.masterFile;
      const std::string history = std::string(i.folder) + "/" + i.historyFile;
      const FileState m = Only(now.at(master), i.masterTables);
      const bool oldMaster = m == Only(before_.at(master), i.masterTables);
      const bool newMaster = m == Only(after_.at(master), i.masterTables);
      EXPECT_TRUE(oldMaster || newMaster) << i.folder << ": master half written";
      const auto& rows = now.at(history).at("ETC_DATA");
      const auto& oldRows = before_.at(history).at("ETC_DATA");
      const auto& newRows = after_.at(history).at("ETC_DATA");
      EXPECT_EQ(rows.size(), oldRows.size());
      for (size_t r = 0; r < rows.size() && r < oldRows.size(); ++r) {
        EXPECT_TRUE(rows[r] == oldRows[r] || (newMaster && rows[r] == newRows[r]))
            << i.folder << " history row " << r;
      }
    }

    // The next run, on a sound disk, ends where one run ends.
    if (exitCode == 1) {
      Session s(root);
      EXPECT_EQ(s.RunMain(), 0);
      EXPECT_TRUE(!s.platform.boxes.empty() &&
                  s.platform.boxes.back().style == mb::kIconInformation);
    }
    EXPECT_EQ(Capture(root), after_);
    fs::remove_all(root);
    return vfs_.firstFailureStage();
  }

  void Report(const char* what, const std::map<std::string, int>& stages) {
    std::string text;
    for (const auto& [stage, n] : stages) text += "  " + std::to_string(n) + "  " + stage + "\n";
    std::cout << what << ": " << attempts_ << " fault points; " << writes_ << " writes, " << syncs_
              << " syncs in one run; " << errorBoxes_ << " ended with the error box, " << finished_
              << " finished; stages of the faults:\n"
              << text;
  }

  test::TempDir dir_;
  FaultVfs vfs_;
  TreeState before_, after_;
  long writes_ = 0, syncs_ = 0;
  std::set<long> stageEdges_;
  int attempts_ = 0, errorBoxes_ = 0, finished_ = 0;
};

TEST_F(IoFaultTest, AFullDiskAtAnyWrite) {
  ASSERT_GT(writes_, 20);
  std::map<std::string, int> stages;
  for (long n : WritePoints(30)) ++stages[Attempt(FaultVfs::Kind::kWrite, n, SQLITE_FULL)];
  Report("full disk", stages);
  EXPECT_GT(errorBoxes_, 0);
}

TEST_F(IoFaultTest, AnIoErrorAtAnyWrite) {
  std::map<std::string, int> stages;
  for (long n : WritePoints(10)) ++stages[Attempt(FaultVfs::Kind::kWrite, n, SQLITE_IOERR_WRITE)];
  Report("write error", stages);
  EXPECT_GT(errorBoxes_, 0);
}

TEST_F(IoFaultTest, AFailingSyncAtEverySync) {
  ASSERT_GT(syncs_, 0);
  std::map<std::string, int> stages;
  for (long n = 1; n <= syncs_; ++n)
    ++stages[Attempt(FaultVfs::Kind::kSync, n, SQLITE_IOERR_FSYNC)];
  Report("sync error", stages);
}

// A master large enough to spill SQLite's page cache amid the copy: a write of the replacement
// fails before its commit, and SQLite rolls the transaction back by itself. Whether the disk
// fails for good or works again at once (space freed by the rollback), no later store may land
// outside the transaction: the run ends with the error box and the old master and version
// stay whole; the next run completes.
TEST(IoFaultLargeMaster, AFaultAmidACopyThatSpillsTheCacheKeepsTheOldMasterWhole) {
  test::TempDir dir;
  const auto makeSetUp = [](const std::string& root) {
    std::vector<test::Booth> shipped, old;
    for (int i = 0; i < 3000; ++i) {
      const std::string code = std::to_string(10000 + i);
      shipped.push_back({code, "道路" + code, "料金所" + code});
      if (i % 2 == 0) old.push_back({code, "旧道", "旧所"});
    }
    test::MakeShippedMaster(root + "/own", shipped, 40000, "2.10");
    test::MakeInstallation(root + "/own", 3, "ZEPHYX3.exe", old, "2.03");
    test::AddHistory(root + "/own/ETC_DAT.mdb", 3,
                     {{"'10002'", "'10002'", "NULL", "NULL", "''", "''"}});
  };
  const std::vector<std::string> master = {"ITC_MASTER", "JID_MASTER", "VERSION"};
  const auto masterOf = [&](const std::string& root) {
    FileState s;
    for (const auto& t : master)
      s[t] = test::Query(root + "/own/ETC_MST.mdb", "SELECT * FROM " + t + " ORDER BY rowid");
    return s;
  };
  FaultVfs vfs;

  // The reference run: which writes fall into the copy.
  const std::string ref = dir.str() + "/ref";
  setenv("ETC_DRIVE_C", (ref + "/c").c_str(), 1);
  makeSetUp(ref);
  const FileState before = masterOf(ref);
  std::vector<long> copyWrites;
  {
    Session s(ref);
    vfs.stageOf = StageOfRun(s);
    vfs.Arm(FaultVfs::Kind::kWrite, 0, SQLITE_OK);
    ASSERT_EQ(s.RunMain(), 0);
    vfs.Disarm();
    vfs.stageOf = nullptr;
    const auto& stages = vfs.writeStages();
    for (size_t i = 0; i < stages.size(); ++i)
      if (stages[i].find("料金所マスターを更新しています") != std::string::npos)
        copyWrites.push_back(static_cast<long>(i) + 1);
  }
  ASSERT_GT(copyWrites.size(), 2u) << "the copy must spill the cache before its commit";
  const FileState after = masterOf(ref);

  int attempt = 0;
  for (const long times : {1L, 0L}) {
    for (const long n : {copyWrites.front(), copyWrites[copyWrites.size() / 2]}) {
      SCOPED_TRACE("write " + std::to_string(n) + (times ? " fails once" : " and every later one"));
      const std::string root = dir.str() + "/a" + std::to_string(++attempt);
      setenv("ETC_DRIVE_C", (root + "/c").c_str(), 1);
      makeSetUp(root);
      {
        Session s(root);
        vfs.Arm(FaultVfs::Kind::kWrite, n, SQLITE_FULL, times);
        EXPECT_EQ(s.RunMain(), 1);
        vfs.Disarm();
        ASSERT_FALSE(s.platform.boxes.empty());
        EXPECT_EQ(s.platform.boxes.back().style, mb::kIconCritical);
        EXPECT_NE(s.platform.boxes.back().prompt.find("ディスクがいっぱい"), std::string::npos)
            << s.platform.boxes.back().prompt;
      }
      EXPECT_EQ(test::Query(root + "/own/ETC_MST.mdb", "PRAGMA integrity_check"),
                (test::Rows{{"ok"}}));
      EXPECT_TRUE(masterOf(root) == before) << "old master and version whole";
      Session next(root);
      EXPECT_EQ(next.RunMain(), 0);
      EXPECT_TRUE(masterOf(root) == after);
    }
  }
  unsetenv("ETC_DRIVE_C");
}

}  // namespace
}  // namespace tmu
