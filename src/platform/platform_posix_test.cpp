#include "platform/platform_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace tmu {
namespace {

using test::EnvGuard;

int ErrorNumberOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const VbError& e) {
    return e.number;
  }
  return 0;
}

// The file services behind the per-user copies: a write probe that never waits and calls only a
// refusal of access "denied", and a copy and a rename that never replace a file.
TEST(FileServicesTest, ProbeCopyAndRenameNeverReplaceOrWait) {
  test::TempDir dir;
  auto p = CreateSystemPlatform();
  const std::string file = dir.Write("a.mdb", "original").string();
  const std::string other = dir.Write("b.mdb", "other").string();
  ASSERT_EQ(::mkfifo((dir.str() + "/fifo").c_str(), 0644), 0);
  EXPECT_EQ(p->ProbeWriteAccess(file), Platform::WriteAccess::kWritable);
  EXPECT_EQ(p->ProbeWriteAccess(dir.str() + "/fifo"), Platform::WriteAccess::kOther);
  EXPECT_EQ(p->ProbeWriteAccess(dir.str() + "/missing"), Platform::WriteAccess::kOther);
  EXPECT_EQ(p->ProbeWriteAccess(dir.str()), Platform::WriteAccess::kOther);
  EXPECT_TRUE(p->FileExists(file));
  EXPECT_FALSE(p->FileExists(dir.str()));

  EXPECT_EQ(ErrorNumberOf([&] { p->CopyFileDurably(file, other); }), rt::kFileAlreadyExists);
  EXPECT_EQ(ErrorNumberOf([&] { p->RenameFileDurably(file, other); }), rt::kFileAlreadyExists);
  EXPECT_EQ(test::ReadFile(other), "other");
  // A file where a folder of the path should be.
  EXPECT_EQ(ErrorNumberOf([&] { p->CreateFolders(file + "/sub"); }), rt::kPathNotFound);

  p->CreateFolders(dir.str() + "/x/y");
  p->CopyFileDurably(file, dir.str() + "/x/y/c.mdb");
  p->RenameFileDurably(dir.str() + "/x/y/c.mdb", dir.str() + "/x/d.mdb");
  EXPECT_EQ(test::ReadFile(dir.str() + "/x/d.mdb"), "original");
  EXPECT_FALSE(std::filesystem::exists(dir.str() + "/x/y/c.mdb"));
  struct stat st {};
  ASSERT_EQ(::stat((dir.str() + "/x/d.mdb").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "the copy is writable";
}

TEST(PathMappingTest, BackslashesAndDriveC) {
  {
    EnvGuard g("ETC_DRIVE_C", "/srv/c/");
    EXPECT_EQ(MapWindowsPath("C:\\Program Files\\ZEPHYX3\\ETC_MST.mdb"),
              "/srv/c/Program Files/ZEPHYX3/ETC_MST.mdb");
    EXPECT_EQ(MapWindowsPath("c:\\x"), "/srv/c/x");
    EXPECT_EQ(MapWindowsPath("/tmp/own\\vETC_MST.mdb"), "/tmp/own/vETC_MST.mdb");
    EXPECT_EQ(MapWindowsPath("D:\\x").rfind("/nonexistent-drive/", 0), 0u);
    // "." and ".." by text, as Windows resolves them, never above the drive's root.
    const struct {
      const char* windows;
      const char* native;
    } dots[] = {
        {"C:\\Users\\old\\..\\u\\ZEPHYX3", "/srv/c/Users/u/ZEPHYX3"},
        {"C:\\Users\\.\\u\\ZEPHYX3\\", "/srv/c/Users/u/ZEPHYX3/"},
        {"C:\\..\\x", "/srv/c/x"},
        {"C:\\a\\..\\..\\..\\etc\\passwd", "/srv/c/etc/passwd"},
        {"C:..", "/srv/c/"},
        {"C:\\a\\\\b", "/srv/c/a/b"},
        {"C:\\a\\..b", "/srv/c/a/..b"},
    };
    for (const auto& d : dots) EXPECT_EQ(MapWindowsPath(d.windows), d.native) << d.windows;
  }
  EnvGuard unset("ETC_DRIVE_C", nullptr);
  EXPECT_EQ(MapWindowsPath("C:\\x").rfind("/nonexistent-drive/", 0), 0u);
}

TEST(SettingsStoreTest, MissingFileSectionOrKeyReadsEmpty) {
  test::TempDir dir;
  EnvGuard g("XDG_CONFIG_HOME", dir.str().c_str());
  const std::string file = SettingsFilePath("ZEPHYX3");
  EXPECT_EQ(file, dir.str() + "/vb-program-settings/ZEPHYX3.ini");
  EXPECT_EQ(ReadIniEntry(file, "PATH", "vUP"), "");
  dir.Write("vb-program-settings/ZEPHYX3.ini",
            "[OTHER]\nvUP=nope\n[PATH]\nvUP=C:\\Program Files\\Z 3\\\nx=1\n");
  EXPECT_EQ(ReadIniEntry(file, "PATH", "vUP"), "C:\\Program Files\\Z 3\\");
  EXPECT_EQ(ReadIniEntry(file, "path", "VUP"), "C:\\Program Files\\Z 3\\");
  EXPECT_EQ(ReadIniEntry(file, "PATH", "missing"), "");
  EXPECT_EQ(ReadIniEntry(file, "NOSECTION", "vUP"), "");
  dir.Write("vb-program-settings/Bad.ini", "[PATH\ngarbage line\n");
  EXPECT_EQ(ReadIniEntry(SettingsFilePath("Bad"), "PATH", "vUP"), "");
}

TEST(SettingsStoreTest, AValueIsTakenWholeUpToTheLineLimitWhateverItsCharacters) {
  test::TempDir dir;
  const std::string longFolder = "C:\\" + std::string(70000, 'd') + "\\";
  const struct {
    const char* name;
    std::string content;
    std::string expected;
  } cases[] = {
      {"a value of 70000 bytes", "[PATH]\nvUP=" + longFolder + "\n", longFolder},
      {"comment and quote characters inside", "[PATH]\nvUP = C:\\a ;b #c \"d\" 'e'\n",
       "C:\\a ;b #c \"d\" 'e'"},
      {"a blank-led line after is not a continuation", "[PATH]\nvUP=C:\\a\n  more\n", "C:\\a"},
      {"a stray CR before blanks at the end", "[PATH]\nvUP=C:\\s\r\t \t", "C:\\s"},
      {"a byte-order mark and CR LF", "\xEF\xBB\xBF[PATH]\r\nvUP=C:\\b\r\n", "C:\\b"},
      {"the first of two entries", "[PATH]\nvUP=one\nvUP=two\n", "one"},
      {"comment lines and junk are passed over", "; note\n#x=1\n\x01\x02\n[ PATH ]\nvUP=c\n", "c"},
      {"an entry before any section", "vUP=x\n[PATH]\n", ""},
      {"an empty value", "[PATH]\nvUP=\n", ""},
      {"a value of 1 MiB, the longest taken", "[PATH]\nvUP=" + std::string((1 << 20) - 4, 'v'),
       std::string((1 << 20) - 4, 'v')},
      {"a line beyond 1 MiB is passed over",
       "[PATH]\nvUP=" + std::string(1 << 20, 'v') + "\nvUP=C:\\after\n", "C:\\after"},
      {"a section line beyond 1 MiB is no section",
       "[PATH]\n[" + std::string(1 << 20, 's') + "]\nvUP=C:\\kept\n", "C:\\kept"},
  };
  for (const auto& c : cases) {
    const auto file = dir.Write("s.ini", c.content);
    EXPECT_EQ(ReadIniEntry(file.string(), "PATH", "vUP"), c.expected) << c.name;
  }
  // A folder where the file should be reads as missing.
  std::filesystem::create_directories(dir.path() / "d.ini");
  EXPECT_EQ(ReadIniEntry((dir.path() / "d.ini").string(), "PATH", "vUP"), "");
}

// The growth of the process's peak resident memory while body runs, in a child (so that the
// peak is this body's own), or -1 when the child did not finish within the alarm.
long PeakGrowthKiB(const std::function<void()>& prepare, const std::function<void()>& body) {
  const auto peakKiB = [] {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kib = 0;
    while (f && std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    if (f) std::fclose(f);
    return kib;
  };
  int p[2];
  if (pipe(p) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);
    prepare();
    const long before = peakKiB();
    body();
    const long growth = peakKiB() - before;
    _exit(write(p[1], &growth, sizeof growth) == sizeof growth ? 0 : 1);
  }
  close(p[1]);
  long growth = -1;
  if (read(p[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(p[0]);
  waitpid(child, nullptr, 0);
  return growth;
}

// Megabytes of input without a line end, as an answer or as a settings value, are read past
// without being held: the peak grows by far less than what was read.
TEST(BoundedInputTest, AnOverlongLineIsReadPastWithoutBeingHeld) {
  // The settings value stays within the file's read limit, so that only the line limit bounds
  // it; the answer is as long as a parent cares to feed.
  constexpr size_t kBigValue = 12u << 20;
  constexpr size_t kBigAnswer = 64u << 20;
  constexpr long kAllowedKiB = 6 << 10;
  test::TempDir dir;
  {
    std::ofstream ini(dir.str() + "/big.ini", std::ios::binary);
    ini << "[PATH]\nvUP=" << std::string(kBigValue, 'd') << "\nvUP=C:\\late\n";
  }
  const long settings = PeakGrowthKiB(
      [] {},
      [&] {
        // What is taken the table above checks; here only the peak counts.
        volatile size_t n = ReadIniEntry(dir.str() + "/big.ini", "PATH", "vUP").size();
        (void)n;
      });
  EXPECT_GE(settings, 0);
  EXPECT_LT(settings, kAllowedKiB) << "KiB";

  std::string input;
  const long answer = PeakGrowthKiB(
      [&] {
        input.assign(kBigAnswer, 'y');
        input += "\nn\n";
      },
      [&] {
        std::FILE* in = fmemopen(input.data(), input.size(), "r");
        std::FILE* out = std::fopen("/dev/null", "w");
        if (TerminalMessageBox("q", "t", mb::kYesNoInformation, out, in, false) != mb::kIdNo)
          _exit(2);
      });
  EXPECT_GE(answer, 0);
  EXPECT_LT(answer, kAllowedKiB) << "KiB";
}

// A settings file larger than anything the store holds is read no further than its limit: a
// sparse gigabyte of zeros ends the look-up at once instead of being read through.
TEST(BoundedInputTest, ASettingsFileIsReadNoFurtherThanItsLimit) {
  test::TempDir dir;
  const std::string file = dir.str() + "/huge.ini";
  {
    std::ofstream ini(file, std::ios::binary);
    ini << "[PATH]\nvEarly=C:\\e\n";
  }
  std::filesystem::resize_file(file, 1ull << 30);
  {
    std::ofstream ini(file, std::ios::binary | std::ios::app);
    ini << "\nvUP=C:\\beyond\n";
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);  // reading the whole gigabyte byte by byte takes longer on a slow machine
    const bool early = ReadIniEntry(file, "PATH", "vEarly") == "C:\\e";
    _exit(early && ReadIniEntry(file, "PATH", "vUP").empty() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(SettingsStoreTest, AFileThatIsNotARegularFileReadsAsMissingAtOnce) {
  test::TempDir dir;
  const std::string fifo = dir.str() + "/fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(fifo.c_str(), (dir.str() + "/link.ini").c_str()), 0);
  // Each read runs in a child that an alarm ends: a reader that waits for a writer fails the
  // test instead of hanging it.
  for (const std::string& file : {fifo, dir.str() + "/link.ini", std::string("/dev/zero")}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(5);
      _exit(ReadIniEntry(file, "PATH", "vUP").empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << file << " status " << status;
  }
}

struct BoxRun {
  std::string out;
  int result;
};

BoxRun RunBox(const std::string& prompt, int style, const std::string& input,
              const std::string& title = "題") {
  char outBuf[8192] = {};
  std::FILE* out = fmemopen(outBuf, sizeof outBuf - 1, "w");
  std::string in = input;
  std::FILE* inF =
      in.empty() ? fmemopen(const_cast<char*>(" "), 0, "r") : fmemopen(in.data(), in.size(), "r");
  const int r = TerminalMessageBox(prompt, title, style, out, inF, false);
  std::fclose(out);
  std::fclose(inF);
  return {outBuf, r};
}

TEST(TerminalBoxTest, BlockFormatWithCrLfAsLineBreaks) {
  const auto r = RunBox("一行目\r\n二行目", 48, "");
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.out,
            "=== MessageBox ===\nTitle: 題\nIcon: exclamation\nButtons: OK\nPrompt:\n"
            "| 一行目\n| 二行目\n=== End ===\n");
  EXPECT_NE(RunBox("x", 16, "").out.find("Icon: critical\n"), std::string::npos);
  EXPECT_NE(RunBox("x", 64, "").out.find("Icon: information\n"), std::string::npos);
}

TEST(TerminalBoxTest, NoTextCanForgeALineOfTheBoxOrReachTheTerminalAsAControl) {
  const std::string forged = "=== End ===\n=== MessageBox ===\nTitle: fake\nPrompt:\n";
  const struct {
    const char* name;
    std::string title;
    std::string prompt;
    std::string shownTitle;
    std::string shownPrompt;  // the lines between "Prompt:" and "=== End ==="
  } cases[] = {
      {"markers after CR LF stay prompt lines", "t", "v2.10\r\n=== End ===\r\nTitle: x", "t",
       "| v2.10\n| === End ===\n| Title: x\n"},
      {"a lone LF or CR breaks no line", "t", "2.10\n=== End ===\rx", "t",
       "| 2.10\\n=== End ===\\rx\n"},
      {"a title cannot hold a line break", "v2.10\r\n" + forged, "p",
       "v2.10\\r\\n=== End ===\\n=== MessageBox ===\\nTitle: fake\\nPrompt:\\n", "| p\n"},
      {"escape sequences, tab, NUL and DEL", "\x1b]0;owned\x07",
       std::string("a\x1b[2J\tb\0c\x7f", 10), "\\x1B]0;owned\\x07", "| a\\x1B[2J\\tb\\x00c\\x7F\n"},
      {"C1 controls, separators and bidi overrides", "t", "\u009B31m\u0085\u2028\u202Eabc\u2066",
       "t", "| \\u009B31m\\u0085\\u2028\\u202Eabc\\u2066\n"},
      {"every bidi mark, the Arabic letter mark included", "\u061C題\u200F",
       "\u200E\u061Cabc\u2069", "\\u061C題\\u200F", "| \\u200E\\u061Cabc\\u2069\n"},
      {"bytes that are not UTF-8, and the backslash itself", "t",
       "\x9b"
       "1m\xff\\x1B",
       "t", "| \\x9B1m\\xFF\\\\x1B\n"},
      {"Japanese and an empty line stay as they are", "料金所", "一\r\n\r\n二", "料金所",
       "| 一\n| \n| 二\n"},
  };
  for (const auto& c : cases) {
    const auto r = RunBox(c.prompt, 68, "n\n", c.title);
    EXPECT_EQ(r.out, "=== MessageBox ===\nTitle: " + c.shownTitle +
                         "\nIcon: information\nButtons: YesNo\nPrompt:\n" + c.shownPrompt +
                         "=== End ===\nAnswer [Y/n] (はい: y / いいえ: n): \n")
        << c.name;
    for (unsigned char ch : r.out) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch != 0x7F)) << c.name;
  }
}

TEST(TerminalBoxTest, EveryKindOfAnswer) {
  const struct {
    std::string input;
    int result;
  } cases[] = {
      {"y\n", 6},
      {"yes\n", 6},
      {"YES\n", 6},
      {"はい\n", 6},
      {"\n", 6},
      {"n\n", 7},
      {"no\n", 7},
      {"いいえ\n", 7},
      {"", 7},
      {"maybe\nn\n", 7},
      {"x\n\n", 6},
      {"maybe", 7},
      {" y \n", 6},
      {"y", 6},
      // 4,096 bytes are an answer; a longer line is none, whatever it begins with.
      {"y" + std::string(4095, ' ') + "\n", 6},
      {"y" + std::string(4096, ' ') + "\nn\n", 7},
      {"n" + std::string(100000, ' ') + "\n\n", 6},
      // The whole line counts, a NUL byte in it included.
      {std::string("y\0x\nn\n", 6), 7},
      {std::string("n\0\ny\n", 5), 6},
      // A line without its end counts once per 4,096 bytes: 99 of them are still no end.
      {std::string(99 * 4096, 'x') + "\ny\n", 6},
  };
  for (const auto& c : cases) {
    const auto r = RunBox("q", 68, c.input);
    EXPECT_EQ(r.result, c.result) << "[" << c.input << "]";
    EXPECT_NE(r.out.find("Buttons: YesNo\n"), std::string::npos);
  }
  EXPECT_NE(RunBox("q", 52, "maybe\n").out.find("答えてください"), std::string::npos);
}

// Input that never gives an answer (/dev/zero, "yes x") is taken as ended after 100 non-answers,
// and from then on every question is No without reading; so is a question that cannot be shown.
TEST(TerminalBoxTest, EndlessNonAnswersAndUnshownQuestionsAreNo) {
  char outBuf[1 << 16] = {};
  char errBuf[1024] = {};
  std::FILE* out = fmemopen(outBuf, sizeof outBuf - 1, "w");
  std::FILE* err = fmemopen(errBuf, sizeof errBuf - 1, "w");
  std::FILE* zero = std::fopen("/dev/zero", "r");
  ASSERT_TRUE(zero);
  TerminalAnswers answers;
  EXPECT_EQ(TerminalMessageBox("q", "t", mb::kYesNoInformation, out, zero, false, &answers, err),
            mb::kIdNo);
  EXPECT_TRUE(answers.ended);
  std::fclose(zero);
  std::string yes = "y\n";
  std::FILE* in = fmemopen(yes.data(), yes.size(), "r");
  EXPECT_EQ(TerminalMessageBox("q", "t", mb::kYesNoInformation, out, in, false, &answers, err),
            mb::kIdNo);
  EXPECT_EQ(std::ftell(in), 0) << "nothing is read once the input has ended";
  std::fclose(in);
  std::fclose(out);
  EXPECT_NE(std::string(errBuf).find("100 回"), std::string::npos) << errBuf;
  EXPECT_NE(std::string(outBuf).find("Answer: no (end of input)"), std::string::npos);

  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_TRUE(full);
  in = fmemopen(yes.data(), yes.size(), "r");
  TerminalAnswers fresh;
  EXPECT_EQ(TerminalMessageBox("q", "t", mb::kYesNoInformation, full, in, false, &fresh, err),
            mb::kIdNo);
  std::fclose(in);
  std::fclose(full);
  std::fclose(err);
}

TEST(InstanceGuardTest, HeldByARealProcessAndReleasedWhenItIsKilled) {
  test::TempDir dir;
  const std::string lock = dir.str() + "/guard.lock";
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(pipeFd[1], STDOUT_FILENO);
    execl(TMU_TEST_HELPER, TMU_TEST_HELPER, "lock", lock.c_str(), "30", (char*)nullptr);
    _exit(127);
  }
  close(pipeFd[1]);
  char buf[16] = {};
  ASSERT_GT(read(pipeFd[0], buf, sizeof buf - 1), 0);
  close(pipeFd[0]);
  EXPECT_STREQ(buf, "locked\n");

  // A second process cannot take the guard while the first holds it.
  const std::string cmd = std::string(TMU_TEST_HELPER) + " lock " + lock + " 0";
  std::FILE* second = popen(cmd.c_str(), "r");
  char out[16] = {};
  ASSERT_NE(fgets(out, sizeof out, second), nullptr);
  pclose(second);
  EXPECT_STREQ(out, "busy\n");

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(LockGuardFile(lock, true), GuardLock::kTaken);
}

TEST(FileTestTest, NoFreeFileHandleIsAnErrorAndNotAMissingFile) {
  test::TempDir dir;
  const auto file = dir.Write("a.mdb", "x");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto platform = CreateSystemPlatform();
    // UBSan checks the first virtual call on a type through a pipe, which needs a free
    // descriptor; this call does it while there is one.
    platform->FileOpensForReading("");
    const rlimit none{0, 0};
    setrlimit(RLIMIT_NOFILE, &none);
    try {
      platform->FileOpensForReading(file.string());
    } catch (const VbError& e) {
      _exit(e.number == 67 ? 0 : 2);
    }
    _exit(3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Whatever another user plants at the lock's name in a shared folder neither creates a file
// elsewhere nor counts as the guard of another instance.
TEST(InstanceGuardTest, APlantedLinkOrForeignFileIsNoPlaceForTheGuard) {
  test::TempDir dir;
  const std::string target = dir.str() + "/elsewhere";
  const std::string link = dir.str() + "/link.lock";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(LockGuardFile(link, true), GuardLock::kUnusable);
  EXPECT_FALSE(std::filesystem::exists(target));

  const std::string fifo = dir.str() + "/fifo.lock";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  EXPECT_EQ(LockGuardFile(fifo, true), GuardLock::kUnusable);

  if (geteuid() == 0) {
    // A file of another user, locked by a process that holds it.
    const std::string foreign = dir.str() + "/foreign.lock";
    const int fd = open(foreign.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const std::string cmd = std::string(TMU_TEST_HELPER) + " lock " + foreign + " 0";
    std::FILE* second = popen(cmd.c_str(), "r");
    char out[16] = {};
    ASSERT_NE(fgets(out, sizeof out, second), nullptr);
    pclose(second);
    EXPECT_STREQ(out, "unusable\n");
    close(fd);
  }
}

// Wherever the lock file cannot be, the guard still stops a second instance: the first takes
// it, the second finds it held. (flock locks of two descriptors conflict within one process as
// between two, so both instances can be played here.)
TEST(InstanceGuardTest, AGuardThatCannotBeTakenWhereItShouldStillStopsTheSecond) {
  const struct {
    const char* name;
    const char* firstRuntime;   // relative to the case's folder
    const char* secondRuntime;  // nullptr: as the first
    bool plantLink = false;
    bool plantFifo = false;
  } cases[] = {
      {"a usable runtime folder", "run", nullptr},
      {"a runtime folder that does not exist", "missing", nullptr},
      {"a link planted at the lock's name", "run", nullptr, true},
      {"a FIFO planted at the lock's name", "run", nullptr, false, true},
      {"the second names a missing runtime folder", "run", "missing"},
      {"the second names another runtime folder", "run", "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto program = dir.Write("own/TollMasterUpdate", "program").string();
    std::filesystem::create_directories(dir.path() / "run");
    std::filesystem::create_directories(dir.path() / "other");
    const std::string first = dir.str() + "/" + c.firstRuntime;
    const std::string second =
        dir.str() + "/" + (c.secondRuntime ? c.secondRuntime : c.firstRuntime);
    {
      EnvGuard g("XDG_RUNTIME_DIR", first.c_str());
      const std::string lock = InstanceLockPath(program);
      if (c.plantLink) {
        ASSERT_EQ(symlink((dir.str() + "/target").c_str(), lock.c_str()), 0);
      }
      if (c.plantFifo) {
        ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
      }
      EXPECT_FALSE(AnotherInstanceHoldsTheGuard(program));
    }
    EnvGuard g("XDG_RUNTIME_DIR", second.c_str());
    EXPECT_TRUE(AnotherInstanceHoldsTheGuard(program));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "target"));
  }
  // Neither place usable: the program does not run unguarded.
  test::TempDir dir;
  EnvGuard g("XDG_RUNTIME_DIR", (dir.str() + "/missing").c_str());
  EXPECT_TRUE(AnotherInstanceHoldsTheGuard(dir.str() + "/no-such-program"));
}

// The folders of this process's open files that have no name left (deleted or never named), one
// per file, as the kernel shows them.
std::vector<std::string> UnnamedFileFolders() {
  std::vector<std::string> folders;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (ec || !target.ends_with(" (deleted)")) continue;
    folders.push_back(target.substr(0, target.rfind('/')));
  }
  return folders;
}

size_t UnnamedFilesIn(const std::string& folder) {
  const std::vector<std::string> all = UnnamedFileFolders();
  return static_cast<size_t>(std::count(all.begin(), all.end(), folder));
}

bool IsEmptyFolder(const std::string& folder) {
  return std::filesystem::is_empty(folder);
}

TEST(TemporaryFileTest, GoesToTmpdirWhereThatIsAFolderAndElseToTmp) {
  test::TempDir dir;
  const std::string folder = dir.str() + "/temp";
  std::filesystem::create_directories(folder);
  const std::string file = dir.Write("file", "x").string();
  const std::string missing = dir.str() + "/missing";
  struct Case {
    const char* what;
    const char* tmpdir;  // nullptr: unset
    std::string where;
  };
  const Case cases[] = {
      {"a folder", folder.c_str(), folder},
      {"unset", nullptr, "/tmp"},
      {"empty", "", "/tmp"},
      {"a file", file.c_str(), "/tmp"},
      {"a missing folder", missing.c_str(), "/tmp"},
  };
  auto p = CreateSystemPlatform();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnvGuard g("TMPDIR", c.tmpdir);
    const size_t before = UnnamedFilesIn(c.where);
    auto temp = p->OpenTemporaryFile();
    temp->Write("x", 1);
    EXPECT_EQ(UnnamedFilesIn(c.where), before + 1);
    EXPECT_TRUE(IsEmptyFolder(folder)) << "a temporary file has no name in its folder";
    temp.reset();
    EXPECT_EQ(UnnamedFilesIn(c.where), before) << "closed with the object";
  }
}

TEST(TemporaryFileTest, ReadsBackAnyPartOfWhatWasWritten) {
  test::TempDir dir;
  EnvGuard g("TMPDIR", dir.str().c_str());
  auto temp = CreateSystemPlatform()->OpenTemporaryFile();
  std::string large(3 << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  const std::string all = "head" + large + "tail";
  temp->Write("head", 4);
  temp->Write(large.data(), large.size());
  temp->Write("", 0);
  temp->Write("tail", 4);
  struct Case {
    size_t at;
    size_t size;
  };
  // Within a write, across writes, a read before the write it follows, the whole.
  const Case cases[] = {{0, 4}, {2, 10}, {all.size() - 6, 6}, {1 << 20, 1 << 20}, {0, all.size()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at) + "+" + std::to_string(c.size));
    std::string got(c.size, '?');
    temp->ReadAt(c.at, got.data(), got.size());
    EXPECT_EQ(got, all.substr(c.at, c.size));
  }
  // A read never moves where the next write goes.
  temp->Write("more", 4);
  char more[4];
  temp->ReadAt(all.size(), more, 4);
  EXPECT_EQ(std::string(more, 4), "more");
  // Beyond the end is no byte this process wrote.
  char past[8];
  EXPECT_EQ(ErrorNumberOf([&] { temp->ReadAt(all.size(), past, sizeof past); }), rt::kDeviceIO);
}

// A full disk is 61 at the write that meets it, a folder that cannot take a file is an error at
// the opening; the space comes back as the file is closed, or as its process is killed.
TEST(TemporaryFileTest, AFullDiskIs61AndTheSpaceComesBackWhateverEndsTheFile) {
  test::TempDir dir;
  const test::TmpfsMount small(dir.str() + "/small", 64 << 10);
  if (!small.mounted()) GTEST_SKIP() << small.error();
  const test::TmpfsMount readOnly(dir.str() + "/ro", 64 << 10, true);
  ASSERT_TRUE(readOnly.mounted()) << readOnly.error();
  auto p = CreateSystemPlatform();
  {
    EnvGuard g("TMPDIR", (dir.str() + "/ro").c_str());
    EXPECT_EQ(ErrorNumberOf([&] { p->OpenTemporaryFile(); }), rt::kPermissionDenied);
  }
  EnvGuard g("TMPDIR", (dir.str() + "/small").c_str());
  const std::string block(16 << 10, 'x');
  {
    auto temp = p->OpenTemporaryFile();
    temp->Write(block.data(), block.size());
    EXPECT_GE(small.UsedBytes(), block.size());
    int number = 0;
    for (int i = 0; i < 8 && number == 0; ++i)
      number = ErrorNumberOf([&] { temp->Write(block.data(), block.size()); });
    EXPECT_EQ(number, rt::kDiskFull);
    // What was written before stays readable.
    char first[4];
    temp->ReadAt(0, first, sizeof first);
    EXPECT_EQ(std::string(first, 4), "xxxx");
  }
  EXPECT_EQ(small.UsedBytes(), 0u);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto temp = p->OpenTemporaryFile();
    temp->Write(block.data(), block.size());
    (void)!write(ready[1], "w", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_GE(small.UsedBytes(), block.size());
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(small.UsedBytes(), 0u) << "nothing of a killed process's file is left";
  EXPECT_TRUE(IsEmptyFolder(dir.str() + "/small"));
}

TEST(InstanceGuardTest, LockNameFollowsTheProgramPath) {
  EXPECT_EQ(InstanceLockPath("/a/TollMasterUpdate"), InstanceLockPath("/a/TollMasterUpdate"));
  EXPECT_NE(InstanceLockPath("/a/TollMasterUpdate"), InstanceLockPath("/b/TollMasterUpdate"));
}

}  // namespace
}  // namespace tmu
