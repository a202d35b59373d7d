// The database password stays secret: whatever way a run ends, it appears neither in the
// program's output and error texts nor in any file; hostile texts in the settings store or in
// the history cannot change what the program opens or looks up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/e2e_setup.h"
#include "support/temp_dir.h"

namespace tmu::reliability {
namespace {

namespace fs = std::filesystem;
using e2e::Tree;

// Distinctive, and holding the characters that the connection string must quote.
const std::string kSecret = "Ptarmigan-7Qx;\"vesper'42";
// A part of it that any partial leak (cut at the ";" or a quote) still shows.
const std::string kCore = "Ptarmigan-7Qx";

std::string Utf16Le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Every place of the tree's files where a form of the password appears.
std::vector<std::string> Leaks(const Tree& t, const std::string& out, const std::string& err) {
  std::vector<std::string> found;
  const std::string forms[] = {kCore, Utf16Le(kCore)};
  for (const std::string& f : forms) {
    if (out.find(f) != std::string::npos) found.push_back("standard output");
    if (err.find(f) != std::string::npos) found.push_back("standard error");
  }
  for (const auto& e : fs::recursive_directory_iterator(t.Path(""))) {
    if (!e.is_regular_file()) continue;
    const std::string data = test::ReadFile(e.path());
    for (const std::string& f : forms)
      if (data.find(f) != std::string::npos) found.push_back(e.path().string());
  }
  return found;
}

// A tree whose databases all carry the secret password, which the run is given.
struct SecretTree {
  SecretTree() {
    t.env()["ETC_DATABASE_PASSWORD"] = kSecret;
    fixture::ShippedOptions s;
    s.common.password = kSecret;
    s.common.kdf_iterations = 1000;
    s.booths.assign(e2e::NewList().begin(), e2e::NewList().begin() + 100);
    s.versions = {"2.10"};
    s.offices = 5;
    fixture::MakeShipped(t.own(), s);
  }
  void Install(const std::string& folder, int version) {
    fixture::InstallOptions o;
    o.common.password = kSecret;
    o.product_version = version;
    o.versions = {"2.03"};
    o.booths.assign(e2e::OldList().begin(), e2e::OldList().begin() + 50);
    o.offices = 3;
    o.history = 100;
    t.Install(folder, o);
  }
  Tree t;
};

struct Scenario {
  const char* name;
  std::function<void(SecretTree&)> setUp;
  int exitCode;
  bool kill = false;  // killed once the window shows the history pass
};

TEST(Secrets, ThePasswordNeverLeavesTheProgram) {
  const Scenario scenarios[] = {
      {"a complete update of all three versions",
       [](SecretTree& s) {
         s.Install("c/Program Files/ZEPHYX", 1);
         s.Install("own", 2);
         s.Install("rec3", 3);
         s.t.Record("ZEPHYX3", s.t.Path("rec3"));
       },
       0},
      {"an installation with another password",
       [](SecretTree& s) {
         s.Install("own", 3);
         fixture::SetPassword(s.t.Path("own/ETC_MST.mdb"), "other", 1000);
       },
       1},
      {"a shipped master with another password",
       [](SecretTree& s) {
         s.Install("own", 3);
         fixture::SetPassword(s.t.Path("own/vETC_MST.mdb"), "other", 1000);
       },
       1},
      {"a history database that is not a database",
       [](SecretTree& s) {
         s.Install("own", 3);
         std::ofstream(s.t.Path("own/ETC_DAT.mdb"), std::ios::trunc) << "not a database";
       },
       1},
      {"a history without its table",
       [](SecretTree& s) {
         s.Install("own", 3);
         fixture::Exec(s.t.Path("own/ETC_DAT.mdb"), "DROP TABLE ETC_DATA");
       },
       1},
      {"no shipped master",
       [](SecretTree& s) {
         s.Install("own", 3);
         fs::remove(s.t.Path("own/vETC_MST.mdb"));
       },
       0},
      {"nothing installed", [](SecretTree&) {}, 0},
      {"killed during the history pass", [](SecretTree& s) { s.Install("own", 3); }, 128 + SIGKILL,
       true},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    SecretTree s;
    sc.setUp(s);
    e2e::Process p(s.t.exe(), s.t.env(), "y\ny\ny\n");
    if (sc.kill) {
      ASSERT_TRUE(p.WaitFor("履歴に反映しています", std::chrono::seconds(30)));
      p.Kill(SIGKILL);
    }
    EXPECT_EQ(p.Wait(), sc.exitCode) << p.out();
    EXPECT_FALSE(p.out().empty() && !sc.kill);  // each ends with a box
    EXPECT_EQ(Leaks(s.t, p.out(), p.err()), std::vector<std::string>{});
  }
}

// The soft and hard core-size limits of a running process, as its /proc entry shows them.
std::string CoreLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Max core file size", 0) != 0) continue;
    std::istringstream fields(line.substr(18));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return "(not found)";
}

TEST(Secrets, NoCoreDumpHoldsThePassword) {
  // Core dumps enabled as far as the machine allows, the updater waiting at its question (the
  // password read and used), then SIGQUIT, whose default action is a dump.
  SecretTree s;
  s.Install("own", 3);
  test::TempDir cwd;  // where a core file named by a plain core_pattern lands
  const std::string cwdPath = cwd.str();
  e2e::Process p(s.t.exe(), s.t.env(), "", /*keepInputOpen=*/true, [&cwdPath] {
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = core.rlim_max;
    setrlimit(RLIMIT_CORE, &core);
    if (chdir(cwdPath.c_str()) != 0) _exit(126);
  });
  ASSERT_TRUE(p.WaitFor("=== End ===", std::chrono::seconds(30))) << p.out();
  EXPECT_EQ(CoreLimits(p.pid()), "0 0");
  p.Kill(SIGQUIT);
  EXPECT_EQ(p.Wait(), 128 + SIGQUIT);
  EXPECT_FALSE(p.coreDumped());
  for (const std::string& folder : {cwdPath, s.t.own()})
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_EQ(e.path().filename().string().rfind("core", 0), std::string::npos) << e.path();
  EXPECT_EQ(Leaks(s.t, p.out(), p.err()), std::vector<std::string>{});
}

TEST(Secrets, AHostileFolderInTheSettingsStoreCannotChangeTheConnection) {
  // Were the folder able to add a property, the password or the data source would change and
  // the databases (which carry the real password) would not open, or another file would.
  for (const std::string folder :
       {"rec;Jet OLEDB:Database Password=wrong;", "rec\";Jet OLEDB:Database Password=\"wrong",
        "rec';Provider=Other;'"}) {
    SCOPED_TRACE(folder);
    SecretTree s;
    s.Install(folder, 3);
    s.t.Record("ZEPHYX3", s.t.Path(folder));
    const e2e::RunResult r = s.t.Run("y\n");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    ASSERT_EQ(r.boxes.size(), 2u) << r.out;
    EXPECT_EQ(fixture::Exec(s.t.Path(folder + "/ETC_MST.mdb"), "SELECT MST_VER FROM VERSION"),
              "2.10\n");
    EXPECT_EQ(Leaks(s.t, r.out, r.err), std::vector<std::string>{});
  }
}

TEST(Secrets, AHostileCodeCannotChangeTheLookup) {
  SecretTree s;
  fixture::Exec(s.t.Path("own/vETC_MST.mdb"),
                "INSERT INTO ITC_MASTER (IC_CODE, ROAD_NAME, IC_NAME) VALUES "
                "('77001', 'R77', 'B77'), ('1', 'R1', 'B1'), ('1000', 'R1000', 'B1000');");
  s.Install("own", 3);
  const std::string dat = s.t.Path("own/ETC_DAT.mdb");
  fixture::Exec(dat, "DELETE FROM ETC_DATA");
  // Each code fills all four fields of its row; only the exact code of a master row is named.
  const struct {
    const char* code;
    bool named;
  } codes[] = {
      {"77001", true},
      {"1' OR '1'='1", false},
      {"77001' --", false},
      {"77001 OR 1=1", false},
      {"77001;DELETE FROM ITC_MASTER", false},
      {"%", false},
      {"1e3", false},     // numeric, but not the text of a code
      {"0001", false},    // numeric, equal in value to code 1 only
      {" 77001", false},  // numeric with a blank
      {"&H1", false},     // a hexadecimal number
      {"1000", true},
  };
  std::string insert =
      "INSERT INTO ETC_DATA (ITC_IN_ROAD, ITC_IN_GATE, ITC_OUT_ROAD, ITC_OUT_GATE, "
      "入口料金所, 出口料金所) VALUES ";
  for (size_t i = 0; i < std::size(codes); ++i) {
    std::string q;
    for (const char* c = codes[i].code; *c; ++c)
      q += *c == '\'' ? std::string("''") : std::string(1, *c);
    insert += std::string(i ? ", " : "") + "('" + q + "', '" + q + "', '" + q + "', '" + q +
              "', 'in', 'out')";
  }
  fixture::Exec(dat, insert);
  const e2e::RunResult r = s.t.Run("y\n");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string rows =
      fixture::Exec(dat,
                    "SELECT ITC_IN_ROAD, ITC_IN_GATE, ITC_OUT_ROAD, ITC_OUT_GATE, 入口料金所, "
                    "出口料金所 FROM ETC_DATA ORDER BY ID");
  std::string expected;
  for (const auto& c : codes) {
    if (c.code == std::string("77001")) {
      expected += "R77\tB77\tR77\tB77\tR77 B77\tR77 B77\n";
    } else if (c.named) {
      expected += "R1000\tB1000\tR1000\tB1000\tR1000 B1000\tR1000 B1000\n";
    } else {
      expected +=
          std::string(c.code) + "\t" + c.code + "\t" + c.code + "\t" + c.code + "\tin\tout\n";
    }
  }
  EXPECT_EQ(rows, expected);
  // The installation's new master is whole.
  EXPECT_EQ(fixture::Exec(s.t.Path("own/ETC_MST.mdb"), "SELECT count(*) FROM ITC_MASTER"), "103\n");
}

}  // namespace
}  // namespace tmu::reliability
