#include "platform/platform_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"

namespace tmu {

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string ExecutablePath() {
  char buf[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string Dirname(const std::string& p) {
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string Basename(const std::string& p) {
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// FNV-1a: a stable short name for the lock file of one program path.
std::string HashHex(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// Blanks, and a carriage return wherever it stands at either end (a CR LF line end, or a stray
// CR before blanks).
constexpr std::string_view kBlanks = " \t\r";

const char* IconName(int style) {
  switch (style & 0x70) {
    case mb::kIconCritical:
      return "critical";
    case mb::kIconExclamation:
      return "exclamation";
    case mb::kIconInformation:
      return "information";
    default:
      return "none";
  }
}

// The prompt's lines, one per CR LF, each led by "| " so that no text can make a line of the
// box's own; every other control character is shown escaped.
std::string PromptLines(std::string_view prompt) {
  std::string out;
  for (;;) {
    const size_t end = prompt.find(kCrLf);
    out += "| " + EscapeControls(prompt.substr(0, end)) + "\n";
    if (end == std::string_view::npos) return out;
    prompt.remove_prefix(end + 2);
  }
}

// An answer is a word; a longer line is not read into memory (a parent feeding /dev/zero, or
// megabytes without a line end, must not grow the process).
constexpr size_t kAnswerLineLimit = 4096;
// A settings value is a folder path; the registry's standard format holds at most 1 MB in a
// value, and a settings file is read no further than a few of those.
constexpr size_t kSettingsLineLimit = 1 << 20;
constexpr size_t kSettingsFileLimit = 16 << 20;

enum class LineRead { kLine, kTooLong, kEnd };

// One line without its line end, at most `limit` bytes of it kept: the rest of a longer line is
// read past and the line counts as too long. kEnd at the end of input (or of `budget`, the
// bytes left to read, when given) before any byte of a line.
LineRead ReadLine(std::FILE* in, std::string& line, size_t limit, size_t* budget = nullptr) {
  line.clear();
  bool any = false;
  bool tooLong = false;
  int c;
  while ((!budget || *budget > 0) && (c = std::getc(in)) != EOF) {
    if (budget) --*budget;
    any = true;
    if (c == '\n') break;
    if (line.size() < limit) {
      line.push_back(static_cast<char>(c));
    } else {
      tooLong = true;
    }
  }
  if (!any) return LineRead::kEnd;
  return tooLong ? LineRead::kTooLong : LineRead::kLine;
}

constexpr int kNonAnswersTakenAsEnd = 100;

// A part of an answer line: the line without its end, or its next `limit` bytes when it is
// longer (kTooLong, the rest of the line left for the next part), so that a line that never ends
// is read in bounded parts. kEnd at the end of input before any byte.
LineRead ReadAnswerPart(std::FILE* in, std::string& line, size_t limit) {
  line.clear();
  int c = 0;
  while (line.size() < limit && (c = std::getc(in)) != EOF) {
    if (c == '\n') return LineRead::kLine;
    line.push_back(static_cast<char>(c));
  }
  if (line.size() >= limit) {
    // A line of exactly `limit` bytes is whole.
    c = std::getc(in);
    if (c == '\n' || c == EOF) return LineRead::kLine;
    std::ungetc(c, in);
    return LineRead::kTooLong;
  }
  return line.empty() ? LineRead::kEnd : LineRead::kLine;
}

// A file opened for reading only when it is a regular file: a FIFO, a device or a folder in its
// place counts as absent. The open itself never waits (a FIFO without a writer would block it).
// The runtime error of a failed file operation, by what the system said.
[[noreturn]] void RaiseFileError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      rt::Raise(rt::kPathNotFound);
    case EEXIST:
      rt::Raise(rt::kFileAlreadyExists);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      rt::Raise(rt::kDiskFull);
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ETXTBSY:
      rt::Raise(rt::kPermissionDenied);
    case EMFILE:
    case ENFILE:
      rt::Raise(rt::kTooManyFiles);
    case EIO:
      rt::Raise(rt::kDeviceIO);
    case ENOMEM:
      rt::Raise(rt::kOutOfMemory);
    default:
      rt::Raise(rt::kPathFileAccess);
  }
}

// Whether a failed open for reading says only that no readable file is there: absent, a path
// that leads nowhere or is malformed, no permission, a lock, a medium or network path not
// reachable. Anything else (an I/O error of the device, no memory, no free handle) is an error:
// taken for "not installed", it would delete the shipped master of an installation that is there.
bool OpenFailureMeansNoFile(int error) {
  switch (error) {
    case ENOENT:        // absent, or a dangling link
    case ENOTDIR:       // a file where a folder of the path should be
    case ENAMETOOLONG:  // a name too long
    case ELOOP:         // a loop of links
    case EINVAL:        // a name the file system does not take
    case EILSEQ:
    case EACCES:  // no permission
    case EPERM:
    case EAGAIN:  // a lock (mandatory locking, a lease)
    case EBUSY:
    case ETXTBSY:
    case ENXIO:  // a device or socket that cannot be opened so
    case ENODEV:
    case EOPNOTSUPP:
    case ENOMEDIUM:  // no medium in the drive
    case EHOSTDOWN:  // a network path not reachable
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case ETIMEDOUT:
    case ESTALE:
    case ENOLINK:
    case ECONNREFUSED:
      return true;
    default:
      return false;
  }
}

// Syncs a folder, so that an entry made or renamed in it survives a power loss.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) RaiseFileError(errno);
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (rc != 0 && error != EINVAL) RaiseFileError(error);
}

// Writes the whole buffer, through short writes and interruptions.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::FILE* OpenRegularFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}

// The runtime error of a failed read or write of an open file: a full disk (or a quota or size
// limit reached) is 61, anything else a fault of the device (57).
[[noreturn]] void RaiseTransferError(int error) {
  rt::Raise(error == ENOSPC || error == EDQUOT || error == EFBIG ? rt::kDiskFull : rt::kDeviceIO);
}

class PosixTemporaryFile final : public TemporaryFile {
 public:
  explicit PosixTemporaryFile(int fd) : fd_(fd) {}
  ~PosixTemporaryFile() override { ::close(fd_); }
  PosixTemporaryFile(const PosixTemporaryFile&) = delete;
  PosixTemporaryFile& operator=(const PosixTemporaryFile&) = delete;

  void Write(const char* data, size_t size) override {
    if (!WriteAll(fd_, data, size)) RaiseTransferError(errno);
  }

  void ReadAt(std::uint64_t offset, char* data, size_t size) override {
    while (size > 0) {
      const ssize_t n = ::pread(fd_, data, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) RaiseTransferError(errno);
      // Shorter than what was written to it: the file is not what this process made.
      if (n == 0) rt::Raise(rt::kDeviceIO);
      data += n;
      size -= static_cast<size_t>(n);
      offset += static_cast<std::uint64_t>(n);
    }
  }

 private:
  int fd_;
};

// $TMPDIR when it names a folder, as the C library's and the shell's tools take it; else /tmp.
std::string TemporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  struct stat st {};
  if (dir && *dir && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  return "/tmp";
}

// A file without a name (O_TMPFILE, never to be linked: O_EXCL), which the kernel frees as the
// last descriptor closes, however the process ends. Where the file system has no such files, a
// named one whose name is removed at once.
int OpenUnnamedFile(const std::string& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name;
  do {
    name = folder + "/TollMasterUpdate-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fd;
  if (::unlink(name.c_str()) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() : exe_(ExecutablePath()) {}

  std::string OwnFolder() override { return Dirname(exe_); }

  std::string ProgramBaseName() override {
    std::string name = Basename(exe_);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
  }

  bool AnotherInstanceRunning() override {
    if (!guardChecked_) {
      guardChecked_ = true;
      another_ = AnotherInstanceHoldsTheGuard(exe_);
    }
    return another_;
  }

  bool FileOpensForReading(const std::string& path) override {
    if (path.empty()) return false;
    const int fd = ::open(MapWindowsPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (OpenFailureMeansNoFile(errno)) return false;
      RaiseFileError(errno);
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
  }

  void DeleteFile(const std::string& path) override {
    if (::unlink(MapWindowsPath(path).c_str()) == 0) return;
    switch (errno) {
      case ENOENT:
        rt::Raise(rt::kFileNotFound);
      case EACCES:
      case EPERM:
      case EROFS:
      case EBUSY:
        rt::Raise(rt::kPermissionDenied);
      default:
        rt::Raise(rt::kPathFileAccess);
    }
  }

  std::string GetSetting(const std::string& appName, const std::string& section,
                         const std::string& key) override {
    return ReadIniEntry(SettingsFilePath(appName), section, key);
  }

  int MessageBox(const std::string& prompt, const std::string& title, int style) override {
    return TerminalMessageBox(prompt, title, style, stdout, stdin,
                              isatty(STDIN_FILENO) && isatty(STDOUT_FILENO), &answers_);
  }

  void DoEvents() override {}

  std::string NativePath(const std::string& path) override { return MapWindowsPath(path); }

  // The machine stood in for is a 64-bit Windows, where 32-bit installers use this folder.
  std::string ProgramFilesX86Folder() override { return "C:\\Program Files (x86)"; }

  // Nothing here virtualizes the main application: it works on the files themselves.
  VirtualStore VirtualStoreOf(const std::string& path) override {
    (void)path;
    return {};
  }

  std::optional<FileIdentity> IdentityOf(const std::string& path) override {
    struct stat st {};
    if (::stat(MapWindowsPath(path).c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
  }

  bool FileExists(const std::string& path) override {
    struct stat st {};
    return ::stat(MapWindowsPath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  WriteAccess ProbeWriteAccess(const std::string& path) override {
    // Never waits: a FIFO without a reader fails at once instead of blocking the open.
    const int fd =
        ::open(MapWindowsPath(path).c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      return errno == EACCES || errno == EPERM || errno == EROFS ? WriteAccess::kDenied
                                                                 : WriteAccess::kOther;
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? WriteAccess::kWritable : WriteAccess::kOther;
  }

  void CreateFolders(const std::string& folder) override {
    std::string path = MapWindowsPath(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    for (size_t at = 1; at <= path.size(); ++at) {
      if (at < path.size() && path[at] != '/') continue;
      const std::string part = path.substr(0, at);
      if (::mkdir(part.c_str(), 0777) == 0) continue;
      struct stat st {};
      if (errno == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      RaiseFileError(errno == EEXIST ? ENOTDIR : errno);
    }
  }

  void CopyFileDurably(const std::string& from, const std::string& to) override {
    const std::string target = MapWindowsPath(to);
    const int in =
        ::open(MapWindowsPath(from).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0) RaiseFileError(errno);
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(in);
      rt::Raise(rt::kPathFileAccess);
    }
    const int out =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (out < 0) {
      const int error = errno;
      ::close(in);
      RaiseFileError(error);
    }
    int error = 0;
    std::vector<char> buf(1 << 20);
    for (;;) {
      const ssize_t n = ::read(in, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n <= 0) break;
      if (!WriteAll(out, buf.data(), static_cast<size_t>(n))) {
        error = errno;
        break;
      }
    }
    if (!error && ::fsync(out) != 0) error = errno;
    if (::close(out) != 0 && !error) error = errno;
    ::close(in);
    if (error) {
      ::unlink(target.c_str());
      RaiseFileError(error);
    }
  }

  void RenameFileDurably(const std::string& from, const std::string& to) override {
    const std::string source = MapWindowsPath(from);
    const std::string target = MapWindowsPath(to);
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      // A file system without the flag: a hard link fails just as well on an existing name.
      if (errno != EINVAL && errno != ENOSYS) RaiseFileError(errno);
      if (::link(source.c_str(), target.c_str()) != 0) RaiseFileError(errno);
      ::unlink(source.c_str());
    }
    SyncFolder(Dirname(target));
  }

  std::unique_ptr<TemporaryFile> OpenTemporaryFile() override {
    const int fd = OpenUnnamedFile(TemporaryFolder());
    if (fd < 0) RaiseFileError(errno);
    return std::make_unique<PosixTemporaryFile>(fd);
  }

 private:
  std::string exe_;
  TerminalAnswers answers_;
  bool guardChecked_ = false;
  bool another_ = false;
};

}  // namespace

std::string MapWindowsPath(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == ':') {
    if (p[0] != 'C' && p[0] != 'c') return "/nonexistent-drive/" + p.substr(2);
    const char* root = std::getenv("ETC_DRIVE_C");
    if (!root || !*root) return "/nonexistent-drive/" + p.substr(2);
    // "." and ".." are resolved by text, as Windows resolves them (a folder named before ".."
    // need not exist), and never above the drive's root: the path stays on the drive's folder.
    std::vector<std::string_view> parts;
    const std::string_view all(p.c_str() + 2, p.size() - 2);
    for (size_t at = 0; at <= all.size();) {
      const size_t end = std::min(all.find('/', at), all.size());
      const std::string_view part = all.substr(at, end - at);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      at = end + 1;
    }
    std::string rest;
    for (const std::string_view part : parts) (rest += '/') += part;
    if (!parts.empty() && p.back() == '/') rest += '/';
    if (rest.empty()) rest = "/";
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + rest;
  }
  return p;
}

std::string SettingsFilePath(const std::string& appName) {
  const std::string home = EnvOr("HOME", "/root");
  return EnvOr("XDG_CONFIG_HOME", home + "/.config") + "/vb-program-settings/" + appName + ".ini";
}

std::string ReadIniEntry(const std::string& file, const std::string& section,
                         const std::string& key) {
  // Read by hand rather than with an INI library: a value is a folder of any length up to the
  // line limit, and nothing in it (";", "#", quotes, a leading blank on the next line) may cut
  // or extend it.
  // Lines: "[section]", "name=value" (blanks around both trimmed), ";" or "#" comments;
  // anything else is passed over. The first matching entry counts.
  std::FILE* in = OpenRegularFile(file);
  if (!in) return {};
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{in};
  std::string current;
  std::string line;
  bool first = true;
  size_t budget = kSettingsFileLimit;
  for (LineRead r; (r = ReadLine(in, line, kSettingsLineLimit, &budget)) != LineRead::kEnd;) {
    if (r == LineRead::kTooLong) {  // no folder: passed over as junk
      first = false;
      continue;
    }
    std::string_view l(line);
    if (first && l.starts_with("\xEF\xBB\xBF")) l.remove_prefix(3);
    first = false;
    l = TrimBlanks(l, kBlanks);
    if (l.empty() || l.front() == ';' || l.front() == '#') continue;
    if (l.front() == '[') {
      const size_t close = l.find(']');
      if (close != std::string_view::npos) current = TrimBlanks(l.substr(1, close - 1), kBlanks);
      continue;
    }
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    // Registry names are case-insensitive; the INI stand-in matches them the same way.
    if (EqualsIgnoringAsciiCase(current, section) &&
        EqualsIgnoringAsciiCase(TrimBlanks(l.substr(0, eq), kBlanks), key))
      return std::string(TrimBlanks(l.substr(eq + 1), kBlanks));
  }
  return {};
}

std::string InstanceLockPath(const std::string& exePath) {
  char real[PATH_MAX];
  const std::string key = ::realpath(exePath.c_str(), real) ? std::string(real) : exePath;
  const std::string dir = EnvOr("XDG_RUNTIME_DIR", EnvOr("TMPDIR", "/tmp"));
  return dir + "/TollMasterUpdate-" + HashHex(key) + ".lock";
}

GuardLock LockGuardFile(const std::string& path, bool create) {
  // The folder may be shared with other users (/tmp): a link planted at the lock's name is not
  // followed, and a file that is not our own regular file is no guard of ours, so neither can
  // make the program create a file elsewhere or keep it from running.
  const int flags = create ? O_RDWR | O_CREAT | O_NOFOLLOW : O_RDONLY;
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return GuardLock::kUnusable;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (create && st.st_uid != ::geteuid())) {
    ::close(fd);
    return GuardLock::kUnusable;
  }
  // A signal amid the call says nothing of the lock: it is asked again.
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? GuardLock::kHeldElsewhere : GuardLock::kUnusable;
  }
  return GuardLock::kTaken;  // the descriptor stays open: the kernel drops the lock at the end
}

bool AnotherInstanceHoldsTheGuard(const std::string& exePath) {
  // The lock file is the guard the user's session shares, as the named mutex is on Windows;
  // the program file itself is locked too, so that an instance whose runtime folder is missing
  // or planted (or differs from the first one's) still finds the first. A guard that cannot be
  // taken in either place is not skipped: the program then stops as if another held it.
  const GuardLock session = LockGuardFile(InstanceLockPath(exePath), true);
  if (session == GuardLock::kHeldElsewhere) return true;
  const GuardLock program = LockGuardFile(exePath, false);
  if (program == GuardLock::kHeldElsewhere) return true;
  return session == GuardLock::kUnusable && program == GuardLock::kUnusable;
}

int TerminalMessageBox(const std::string& prompt, const std::string& title, int style,
                       std::FILE* out, std::FILE* in, bool interactive, TerminalAnswers* answers,
                       std::FILE* errors) {
  const bool question = (style & 0x0F) == mb::kYesNo;
  const std::string block = "=== MessageBox ===\nTitle: " + EscapeControls(title) +
                            "\nIcon: " + IconName(style) +
                            "\nButtons: " + (question ? "YesNo" : "OK") + "\nPrompt:\n" +
                            PromptLines(prompt) + "=== End ===\n";
  errno = 0;
  const bool shown =
      std::fwrite(block.data(), 1, block.size(), out) == block.size() && std::fflush(out) == 0;
  const int writeError = shown ? 0 : errno;
  std::string line;
  if (!question) {
    if (interactive) {
      std::fputs("[Enter] で閉じます: ", out);
      std::fflush(out);
      ReadLine(in, line, kAnswerLineLimit);
    }
    return mb::kIdOk;
  }
  TerminalAnswers local;
  TerminalAnswers& state = answers ? *answers : local;
  const auto endOfInput = [&] {
    state.ended = true;
    std::fputs("\nAnswer: no (end of input)\n", out);
    std::fflush(out);
    return mb::kIdNo;
  };
  if (state.ended) return endOfInput();
  // Nothing is changed on an answer to a question the user never saw.
  if (!shown && writeError != EPIPE) return endOfInput();
  int nonAnswers = 0;
  bool rest = false;  // reading on in a line that was already too long
  for (;;) {
    std::fputs("Answer [Y/n] (はい: y / いいえ: n): ", out);
    std::fflush(out);
    const LineRead r = ReadAnswerPart(in, line, kAnswerLineLimit);
    if (r == LineRead::kEnd) return endOfInput();
    // The whole line counts, a NUL byte included: "y\0x" is no Yes.
    const std::string_view a = TrimBlanks(line, kBlanks);
    const bool whole = r == LineRead::kLine && !rest;
    rest = r == LineRead::kTooLong;
    if (!whole) {
      // Not an answer, whatever it begins with.
    } else if (a.empty() || EqualsIgnoringAsciiCase(a, "y") || EqualsIgnoringAsciiCase(a, "yes") ||
               a == "はい") {
      if (!interactive) std::fputs("\n", out);
      return mb::kIdYes;
    } else if (EqualsIgnoringAsciiCase(a, "n") || EqualsIgnoringAsciiCase(a, "no") ||
               a == "いいえ") {
      if (!interactive) std::fputs("\n", out);
      return mb::kIdNo;
    }
    if (++nonAnswers >= kNonAnswersTakenAsEnd) {
      std::fputs("回答として読めない入力が 100 回続いたため、入力の終わりとみなします。\n", errors);
      std::fflush(errors);
      return endOfInput();
    }
    std::fputs("\n「y」(はい) か「n」(いいえ) で答えてください。\n", out);
  }
}

std::unique_ptr<Platform> CreateSystemPlatform() {
  return std::make_unique<PosixPlatform>();
}

}  // namespace tmu
