// Kills the real updater with SIGKILL at random moments of a realistic update and checks what it
// leaves: sound database files, each installation's master and version either wholly old or
// wholly new, each history row either untouched or completely reflected, the shipped master
// intact, and a second run that ends where an uninterrupted run ends.
//
//   tmu_crash_test [--runs N] [--seed S] [--history ROWS] [--rollback-journal]
//
// Run i uses the seed S + i for its kill moment, so a failing run is repeated with
// --runs 1 --seed <its seed>.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_setup.h"

namespace tmu::reliability {
namespace {

namespace fs = std::filesystem;
using e2e::Tree;

struct Installation {
  const char* name;
  const char* folder;  // relative to the tree
  int version;
  const char* masterFile;
  std::vector<std::string> masterTables;  // replaced in one transaction, version included
  const char* historyFile;
};

const std::vector<Installation> kInstallations = {
    {"ZEPHYX", "c/Program Files/ZEPHYX", 1, "ETC_MDB.mdb", {"ITC_MAST"}, "ETC_MDB.mdb"},
    {"ZEPHYX2", "own", 2, "ETC_MST.mdb", {"ITC_MAST", "ITC_VERSION"}, "ETC_MDB.mdb"},
    {"ZEPHYX3", "rec3", 3, "ETC_MST.mdb", {"ITC_MASTER", "JID_MASTER", "VERSION"}, "ETC_DAT.mdb"},
};
const char* const kAnswers = "y\ny\ny\n";
// The window titles of the run, in order.
const std::vector<std::string> kStages = {
    "[ZEPHYX 料金所マスターを更新しています...]",
    "[ZEPHYX 料金所マスターの内容を履歴に反映しています...]",
    "[ZEPHYX2 料金所マスターを更新しています...]",
    "[ZEPHYX2 料金所マスターの内容を履歴に反映しています...]",
    "[ZEPHYX3 料金所マスターを更新しています...]",
    "[ZEPHYX3 料金所マスターの内容を履歴に反映しています...]",
};
const char* const kShipped = "own/vETC_MST.mdb";

// Every table of a file as dumped lines (header first), values with their storage class.
using TableLines = std::map<std::string, std::vector<std::string>>;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

bool IsMasterTable(const std::string& table) {
  return table == "ITC_MAST" || table == "ITC_MASTER" || table == "JID_MASTER";
}

// withIds false: the master tables without their AutoNumber, which any new copy advances.
TableLines Capture(const std::string& file, bool withIds = true) {
  TableLines t;
  for (const std::string& table : fixture::TableNames(file)) {
    fixture::DumpOptions o;
    o.typed = true;
    if (!withIds && IsMasterTable(table))
      for (const std::string& c : fixture::ColumnNames(file, table))
        if (c != "ID") o.columns.push_back(c);
    t[table] = Lines(fixture::Dump(file, table, o));
  }
  return t;
}

// The database files of the set-up, relative to the tree.
std::vector<std::string> DatabaseFiles() {
  std::vector<std::string> files = {kShipped};
  for (const auto& i : kInstallations) {
    const std::string master = std::string(i.folder) + "/" + i.masterFile;
    const std::string history = std::string(i.folder) + "/" + i.historyFile;
    files.push_back(master);
    if (history != master) files.push_back(history);
  }
  return files;
}

using TreeState = std::map<std::string, TableLines>;

TreeState CaptureTree(const Tree& t, bool withIds = true) {
  TreeState s;
  for (const std::string& f : DatabaseFiles())
    if (fs::exists(t.Path(f))) s[f] = Capture(t.Path(f), withIds);
  return s;
}

// The set-up is made once and copied into each run's tree, so that every run starts from the
// very same files (the password rows carry random salts).
class Template {
 public:
  Template(int historyRows, bool rollbackJournal) {
    t_.Ship("2.10", e2e::NewList(), 300);
    for (const auto& i : kInstallations) {
      fixture::InstallOptions o;
      o.product_version = i.version;
      o.versions = {"2.03"};
      o.booths = e2e::OldList();
      o.offices = 200;
      o.history = historyRows;
      o.seed = 100 + static_cast<std::uint64_t>(i.version);
      o.untyped_code_fields = i.version == 2;  // some codes stored as numbers
      t_.Install(i.folder, o);
    }
    // Files that keep the rollback journal, as SQLite makes them by default: the run switches
    // each to WAL for its writes and back at the end, and a kill may come between.
    if (rollbackJournal)
      for (const auto& e : fs::recursive_directory_iterator(t_.Path("")))
        if (e.is_regular_file() && e.path().extension() == ".mdb")
          fixture::Exec(e.path(), "PRAGMA journal_mode=DELETE");
  }

  // A fresh tree holding a copy of the set-up.
  std::unique_ptr<Tree> Copy() const {
    auto t = std::make_unique<Tree>();
    for (const auto& i : kInstallations) {
      const fs::path from = t_.Path(i.folder);
      fs::create_directories(t->Path(i.folder));
      for (const auto& e : fs::directory_iterator(from)) {
        if (e.path().filename() == "TollMasterUpdate") continue;
        fs::copy_file(e.path(), t->Path(i.folder) / e.path().filename(),
                      fs::copy_options::overwrite_existing);
      }
    }
    t->Record("ZEPHYX3", t->Path("rec3"));
    return t;
  }

 private:
  Tree t_;
};

struct Figures {
  int runs = 0;
  int killed = 0;                     // kill points tried (the process died of the signal)
  int endedBeforeKill = 0;            // the run was over before the chosen moment
  int damaged = 0;                    // a file failing integrity_check, or a shipped master changed
  int halfFilled = 0;                 // a master or version neither old nor new
  int historyMixed = 0;               // a history row neither old nor reflected, or reflected early
  int secondRunDiffers = 0;           // the second run did not end where a single run ends
  int partlyReflected = 0;            // kills that left a history partly reflected (allowed)
  std::map<std::string, int> phases;  // the window title last shown before the kill
};

std::string LastTitle(const std::string& err) {
  std::string last = "(before the window)";
  for (const std::string& line : Lines(err))
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') last = line;
  return last;
}

std::string FileOf(const Installation& i, const char* file) {
  return std::string(i.folder) + "/" + file;
}

TableLines Only(const TableLines& all, const std::vector<std::string>& tables) {
  TableLines out;
  for (const std::string& t : tables) out[t] = all.at(t);
  return out;
}

class CrashTest {
 public:
  CrashTest(int historyRows, bool rollbackJournal) : template_(historyRows, rollbackJournal) {
    auto ref = template_.Copy();
    before_ = CaptureTree(*ref);
    // The uninterrupted run, timed stage by stage.
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&] {
      return std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start);
    };
    e2e::Process p(ref->exe(), ref->env(), kAnswers);
    std::chrono::microseconds last{0};
    for (const std::string& title : kStages) {
      if (!p.WaitFor(title, std::chrono::seconds(60)))
        throw std::runtime_error("the uninterrupted run never showed " + title);
      stageLength_.push_back(since() - last);
      last = since();
    }
    const int status = p.Wait();
    stageLength_.push_back(since() - last);
    runTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(since());
    if (status != 0 || e2e::ParseBoxes(p.out()).size() != 4)
      throw std::runtime_error("the uninterrupted run failed:\n" + p.out());
    after_ = CaptureTree(*ref);
    afterContent_ = CaptureTree(*ref, false);
    if (after_.count(kShipped)) throw std::runtime_error("the shipped master was not deleted");
  }

  std::chrono::milliseconds runTime() const { return runTime_; }
  const std::vector<std::chrono::microseconds>& stageLengths() const { return stageLength_; }

  void RunOnce(std::uint64_t seed, Figures& f) {
    ++f.runs;
    // The moment: a stage of the run (its start or one of the window titles), then a random
    // time into it, so that short stages are hit as often as long ones.
    std::mt19937_64 rng(seed);
    const size_t stage = std::uniform_int_distribution<size_t>(0, kStages.size())(rng);
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(0, stageLength_[stage].count())(rng));
    auto t = template_.Copy();
    std::string phase;
    {
      e2e::Process p(t->exe(), t->env(), kAnswers);
      if (stage > 0) p.WaitFor(kStages[stage - 1], std::chrono::seconds(60));
      const auto until = std::chrono::steady_clock::now() + delay;
      while (std::chrono::steady_clock::now() < until &&
             !p.WaitFor("\x01 never printed", std::chrono::milliseconds(1))) {
      }
      p.Kill(SIGKILL);
      const int status = p.Wait();
      if (status != 128 + SIGKILL) {
        ++f.endedBeforeKill;
        if (status != 0) Report(seed, "the run ended with status " + std::to_string(status));
      } else {
        ++f.killed;
      }
      phase = LastTitle(p.err());
    }
    ++f.phases[phase];
    const std::string where = "seed " + std::to_string(seed) + ", " + phase;

    // Every file is a sound database.
    for (const std::string& file : DatabaseFiles()) {
      if (!fs::exists(t->Path(file))) continue;
      const std::string check = fixture::Exec(t->Path(file), "PRAGMA integrity_check");
      if (check != "ok\n") {
        ++f.damaged;
        Report(seed, where + ": " + file + " fails the integrity check: " + check);
      }
    }
    const TreeState now = CaptureTree(*t);

    // The shipped master is untouched, or gone after the whole job.
    const bool shippedLeft = now.count(kShipped) > 0;
    if (shippedLeft && now.at(kShipped) != before_.at(kShipped)) {
      ++f.damaged;
      Report(seed, where + ": the shipped master changed");
    }
    if (!shippedLeft && now != after_) {
      ++f.damaged;
      Report(seed, where + ": the shipped master is gone before the job was done");
    }

    bool partly = false;
    for (const auto& i : kInstallations) {
      const std::string master = FileOf(i, i.masterFile);
      const std::string history = FileOf(i, i.historyFile);
      const TableLines m = Only(now.at(master), i.masterTables);
      const bool oldMaster = m == Only(before_.at(master), i.masterTables);
      const bool newMaster = m == Only(after_.at(master), i.masterTables);
      if (!oldMaster && !newMaster) {
        ++f.halfFilled;
        Report(seed, where + ": " + i.name + " has a master that is neither old nor new");
      }
      const auto& rows = now.at(history).at("ETC_DATA");
      const auto& oldRows = before_.at(history).at("ETC_DATA");
      const auto& newRows = after_.at(history).at("ETC_DATA");
      if (rows.size() != oldRows.size()) {
        ++f.historyMixed;
        Report(seed, where + ": " + i.name + " history has another row count");
        continue;
      }
      size_t reflected = 0, mixed = 0;
      for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r] == oldRows[r]) continue;
        if (rows[r] == newRows[r]) {
          ++reflected;
        } else {
          ++mixed;
        }
      }
      // No history row changes before the new master is in place.
      if (mixed > 0 || (oldMaster && !newMaster && reflected > 0)) {
        ++f.historyMixed;
        Report(seed, where + ": " + i.name + " history: " + std::to_string(mixed) +
                         " rows half reflected, " + std::to_string(reflected) + " reflected");
      }
      if (reflected > 0 && rows != newRows) partly = true;
    }
    // Everything but the master groups and the histories stays as it was.
    for (const auto& [file, tables] : now) {
      for (const auto& [table, lines] : tables) {
        bool replaced = table == "ETC_DATA";
        for (const auto& i : kInstallations)
          if (file == FileOf(i, i.masterFile))
            for (const std::string& m : i.masterTables) replaced = replaced || m == table;
        if (!replaced && lines != before_.at(file).at(table)) {
          ++f.damaged;
          Report(seed, where + ": " + file + " table " + table + " changed");
        }
      }
    }
    if (partly) ++f.partlyReflected;

    // A second, uninterrupted run ends where a single run ends.
    if (shippedLeft) {
      const e2e::RunResult second = t->Run(kAnswers);
      if (second.exitCode != 0) {
        ++f.secondRunDiffers;
        Report(seed, where + ": the second run ended with " + std::to_string(second.exitCode) +
                         "\n" + second.out);
        return;
      }
    }
    if (CaptureTree(*t, false) != afterContent_) {
      ++f.secondRunDiffers;
      Report(seed, where + ": after the second run the files differ from a single run's");
    }
  }

 private:
  static void Report(std::uint64_t seed, const std::string& what) {
    std::cerr << "FAIL (seed " << seed << "): " << what << "\n";
  }

  Template template_;
  TreeState before_, after_, afterContent_;
  std::chrono::milliseconds runTime_{};
  std::vector<std::chrono::microseconds> stageLength_;  // from launch, then after each title
};

int Main(int argc, char** argv) {
  int runs = 20, history = 3000;
  bool rollbackJournal = false;
  std::uint64_t seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--runs") {
      runs = std::stoi(next());
    } else if (a == "--seed") {
      seed = std::stoull(next());
    } else if (a == "--history") {
      history = std::stoi(next());
    } else if (a == "--rollback-journal") {
      rollbackJournal = true;
    } else {
      std::cerr << "usage: tmu_crash_test [--runs N] [--seed S] [--history ROWS] "
                   "[--rollback-journal]\n";
      return 2;
    }
  }
  CrashTest test(history, rollbackJournal);
  std::cout << "uninterrupted run: " << test.runTime().count() << " ms; " << runs
            << " runs from seed " << seed << "\nstage lengths (ms):";
  for (const auto& l : test.stageLengths()) std::cout << " " << l.count() / 1000;
  std::cout << "\n";
  Figures f;
  for (int i = 0; i < runs; ++i) test.RunOnce(seed + static_cast<std::uint64_t>(i), f);

  std::cout << "kill points tried: " << f.killed
            << " (runs over before the kill: " << f.endedBeforeKill << ")\n"
            << "databases damaged: " << f.damaged << "\n"
            << "masters half-filled: " << f.halfFilled << "\n"
            << "history rows half reflected or early: " << f.historyMixed << "\n"
            << "second runs differing from a single run: " << f.secondRunDiffers << "\n"
            << "kills leaving a history partly reflected: " << f.partlyReflected << "\n"
            << "last window title before the kill:\n";
  for (const auto& [phase, n] : f.phases) std::cout << "  " << n << "  " << phase << "\n";
  const bool ok = f.damaged == 0 && f.halfFilled == 0 && f.historyMixed == 0 &&
                  f.secondRunDiffers == 0 && f.killed > 0;
  std::cout << (ok ? "PASS" : "FAIL") << "\n";
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace tmu::reliability

int main(int argc, char** argv) {
  try {
    return tmu::reliability::Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "tmu_crash_test: " << e.what() << "\n";
    return 2;
  }
}
