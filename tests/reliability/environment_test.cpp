// The real updater started by a hostile or careless parent: standard files closed or pipes
// whose reader has gone, the guard's folder missing or planted. Each run must end as it would
// in a plain terminal, with the databases to show for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "support/e2e_setup.h"

namespace tmu::reliability {
namespace {

namespace fs = std::filesystem;
using e2e::Tree;

constexpr const char* kShipped = "own/vETC_MST.mdb";
constexpr const char* kMst = "own/ETC_MST.mdb";
constexpr const char* kDat = "own/ETC_DAT.mdb";
constexpr const char* kCompletion = "料金所マスターの更新が終了しました。";

// A version-3 installation beside the updater whose history the new master changes.
void ShipAndInstall(Tree& t) {
  t.Ship("2.10", {e2e::NewList().begin(), e2e::NewList().begin() + 40});
  fixture::InstallOptions o;
  o.product_version = 3;
  o.versions = {"2.03"};
  o.booths.assign(e2e::OldList().begin(), e2e::OldList().begin() + 30);
  o.offices = 3;
  o.history = 40;
  o.numeric_share = 0.8;
  t.Install("own", o);
}

std::string MasterVersion(const Tree& t) {
  return fixture::Exec(t.Path(kMst), "SELECT MST_VER FROM VERSION");
}

// Each regular file of the runtime folder (the guard's lock file) with its size.
std::map<std::string, std::uintmax_t> RuntimeFiles(const Tree& t) {
  std::map<std::string, std::uintmax_t> files;
  for (const auto& e : fs::directory_iterator(t.Path("run")))
    if (e.is_regular_file()) files[e.path().filename().string()] = e.file_size();
  return files;
}

// In the child before the program starts: SIGPIPE as a shell leaves it (the test process
// ignores it, and an ignored signal stays ignored across exec).
void DefaultSigpipe() {
  signal(SIGPIPE, SIG_DFL);
}

// A pipe whose reader has gone, on fd.
void ClosedPipeOn(int fd) {
  int p[2];
  if (pipe(p) != 0) _exit(126);
  dup2(p[1], fd);
  close(p[0]);
  close(p[1]);
}

// Whatever standard file is closed at the start, the program's own files never take its
// place: no box or progress text lands in the guard's lock file or a database, and the run
// ends as it would otherwise.
TEST(HostileEnvironment, ClosedStandardFilesTakeNoneOfTheProgramsOwnFiles) {
  const struct {
    const char* name;
    std::vector<int> closed;
    bool updated;  // the answer "y" reaches the question
  } cases[] = {
      {"standard input closed: end of input, every question No", {0}, false},
      {"standard output closed", {1}, true},
      {"standard error closed", {2}, true},
      {"all three closed", {0, 1, 2}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    ShipAndInstall(t);
    const std::string historyBefore = fixture::Checksum(t.Path(kDat));
    e2e::Process p(t.exe(), t.env(), "y\n", false, [&] {
      DefaultSigpipe();
      for (int fd : c.closed) close(fd);
    });
    EXPECT_EQ(p.Wait(std::chrono::seconds(60)), 0) << p.out() << p.err();
    EXPECT_FALSE(p.timedOut());
    const auto runtime = RuntimeFiles(t);
    ASSERT_EQ(runtime.size(), 1u);
    EXPECT_EQ(runtime.begin()->second, 0u) << "the lock file took output";
    EXPECT_EQ(MasterVersion(t), c.updated ? "2.10\n" : "2.03\n");
    EXPECT_EQ(fixture::Checksum(t.Path(kDat)) != historyBefore, c.updated);
    EXPECT_FALSE(fs::exists(t.Path(kShipped)));
    if (c.updated && c.closed != std::vector<int>{1}) {
      const auto boxes = e2e::ParseBoxes(p.out());
      ASSERT_FALSE(boxes.empty());
      EXPECT_EQ(boxes.back().prompt.substr(0, boxes.back().prompt.find('\n')), kCompletion);
    }
  }
}

// A reader that has gone stops that output and nothing else: the run goes on to its end.
TEST(HostileEnvironment, APipeWhoseReaderHasGoneStopsOnlyThatOutput) {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    SCOPED_TRACE(fd == STDERR_FILENO ? "standard error (the progress)" : "standard output (boxes)");
    Tree t;
    ShipAndInstall(t);
    const std::string historyBefore = fixture::Checksum(t.Path(kDat));
    e2e::Process p(t.exe(), t.env(), "y\n", false, [&] {
      DefaultSigpipe();
      ClosedPipeOn(fd);
    });
    EXPECT_EQ(p.Wait(std::chrono::seconds(60)), 0) << p.out();
    EXPECT_EQ(MasterVersion(t), "2.10\n");
    EXPECT_NE(fixture::Checksum(t.Path(kDat)), historyBefore) << "the history was not reflected";
    EXPECT_FALSE(fs::exists(t.Path(kShipped)));
    if (fd == STDERR_FILENO) {
      const auto boxes = e2e::ParseBoxes(p.out());
      ASSERT_EQ(boxes.size(), 2u) << p.out();
      EXPECT_EQ(boxes[1].prompt.substr(0, boxes[1].prompt.find('\n')), kCompletion);
    }
  }
}

// A second start while the first waits at its question stays silent and changes nothing,
// wherever the guard's lock file had to go.
TEST(HostileEnvironment, ASecondStartStaysSilentWhereverTheLockFileCannotBe) {
  const struct {
    const char* name;
    std::function<void(Tree&, const std::string& lockName)> plant;
    std::string firstRuntime = "run";
    std::string secondRuntime = "run";
  } cases[] = {
      {"the runtime folder does not exist", [](Tree&, const std::string&) {}, "gone", "gone"},
      {"a link planted at the lock's name",
       [](Tree& t, const std::string& lock) {
         ASSERT_EQ(symlink(t.Path("elsewhere").c_str(), t.Path("run/" + lock).c_str()), 0);
       }},
      {"a FIFO planted at the lock's name",
       [](Tree& t, const std::string& lock) {
         ASSERT_EQ(mkfifo(t.Path("run/" + lock).c_str(), 0600), 0);
       }},
      {"the second names another runtime folder", [](Tree&, const std::string&) {}, "run", "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    // The lock file's name, as a run that stops at once (no shipped master yet) leaves it.
    ASSERT_EQ(t.Run().exitCode, 0);
    ASSERT_EQ(RuntimeFiles(t).size(), 1u);
    const std::string lockName = RuntimeFiles(t).begin()->first;
    fs::remove(t.Path("run/" + lockName));
    ShipAndInstall(t);
    fs::create_directories(t.Path("other"));
    c.plant(t, lockName);

    auto firstEnv = t.env();
    firstEnv["XDG_RUNTIME_DIR"] = t.Path(c.firstRuntime);
    e2e::Process first(t.exe(), firstEnv, "", /*keepInputOpen=*/true);
    ASSERT_TRUE(first.WaitFor("=== End ===", std::chrono::seconds(20))) << first.out();
    const std::string mstBefore = fixture::Checksum(t.Path(kMst));

    auto secondEnv = t.env();
    secondEnv["XDG_RUNTIME_DIR"] = t.Path(c.secondRuntime);
    const auto second = e2e::Run(t.exe(), secondEnv, "y\n");
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    EXPECT_TRUE(fs::exists(t.Path(kShipped))) << "the second deleted the shipped master";
    EXPECT_EQ(fixture::Checksum(t.Path(kMst)), mstBefore);
    EXPECT_FALSE(fs::exists(t.Path("elsewhere")));

    // The first goes on as if alone.
    first.Send("y\n");
    first.CloseInput();
    EXPECT_EQ(first.Wait(std::chrono::seconds(60)), 0) << first.out();
    EXPECT_EQ(MasterVersion(t), "2.10\n");
  }
}

}  // namespace
}  // namespace tmu::reliability
