// Checks of the Windows platform layer on a real Windows API (run under Wine by
// scripts/test-wine.sh, which first writes the registry value that the settings check reads).
// The checks of file virtualization set UAC's policy values themselves and put back what was
// there. Prints one line per check; exits 0 when all pass.
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/platform.h"
#include "platform/platform_win32.h"
#include "platform/win32_api.h"

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL:", what.c_str());
  if (!ok) ++failures;
}

// The error number that deleting path raises (0: deleted).
int DeleteError(tmu::Platform& p, const std::string& path) {
  try {
    p.DeleteFile(path);
    return 0;
  } catch (const tmu::VbError& e) {
    return e.number;
  }
}

bool MakeFile(const std::wstring& path) {
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  ::WriteFile(h, "x", 1, &n, nullptr);
  ::CloseHandle(h);
  return true;
}

std::wstring ExePath() {
  wchar_t exe[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
  return std::wstring(exe, n);
}

// The path in lower case with forward slashes: another spelling of the same file.
std::wstring OtherSpelling(std::wstring path) {
  for (wchar_t& c : path) c = c == L'\\' ? L'/' : static_cast<wchar_t>(::towlower(c));
  return path;
}

// A second process of this program with one argument: its exit code (-1: it did not start). With
// a token, the process runs with it.
int RunSelf(const wchar_t* argument, HANDLE token = nullptr) {
  wchar_t exe[MAX_PATH * 4];
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
  std::wstring cmd = L"\"" + std::wstring(exe) + L"\" " + argument;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::fflush(stdout);  // the child writes to the same console
  if (!(token ? ::CreateProcessAsUserW(token, nullptr, cmd.data(), nullptr, nullptr, FALSE, 0,
                                       nullptr, nullptr, &si, &pi)
              : ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &si, &pi)))
    return -1;
  ::WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = 99;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

int dispatched = 0;

LRESULT CALLBACK CountingProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP) ++dispatched;
  return ::DefWindowProcW(h, msg, wp, lp);
}

// DoEvents is called once per row: it drains the queue at most every 10 ms, and a message
// posted meanwhile waits for the next drain.
void CheckPacedPump(tmu::Platform& p) {
  using namespace std::chrono_literals;
  WNDCLASSW wc{};
  wc.lpfnWndProc = CountingProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TmuPumpCheck";
  ::RegisterClassW(&wc);
  const HWND h = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   wc.hInstance, nullptr);
  Check(h != nullptr, "a message window for the pump checks");
  if (!h) return;
  bool heldBack = false, dispatchedLater = true;
  // A busy machine may take the thread away between two calls; a few tries find a quick pair.
  // 40 ms: longer than the pump's longest interval (30 ms, where a drain is slow).
  for (int attempt = 0; attempt < 5 && !heldBack; ++attempt) {
    ::Sleep(40);
    p.DoEvents();  // the interval has passed: drained now
    const int before = dispatched;
    const auto t0 = std::chrono::steady_clock::now();
    ::PostMessageW(h, WM_APP, 0, 0);
    p.DoEvents();
    const bool quick = std::chrono::steady_clock::now() - t0 < 5ms;
    if (quick && dispatched == before) heldBack = true;
    ::Sleep(40);
    p.DoEvents();
    dispatchedLater = dispatchedLater && dispatched == before + 1;
  }
  Check(heldBack, "DoEvents right after DoEvents leaves a new message queued");
  Check(dispatchedLater, "the next DoEvents once the interval has passed dispatches it, once");
  ::DestroyWindow(h);
}

// --- the file calls the per-user copies are made with --------------------------------------

// The error number that a call raises (0: none).
template <class F>
int ErrorOf(F&& call) {
  try {
    call();
    return 0;
  } catch (const tmu::VbError& e) {
    return e.number;
  }
}

std::string ReadAll(const std::wstring& path) {
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<unreadable>";
  std::string text;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  ::CloseHandle(h);
  return text;
}

bool WriteAll(const std::wstring& path, const std::string& text) {
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  const bool ok =
      ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size();
  ::CloseHandle(h);
  return ok;
}

bool IsFolder(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void CheckFileCalls(tmu::Platform& p, const std::wstring& dir) {
  using W = tmu::Platform::WriteAccess;
  namespace rt = tmu::rt;
  const auto u8 = [](const std::wstring& w) { return tmu::Narrow(w); };
  ::CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring a = dir + L"\\ETC_DAT.mdb", b = dir + L"\\コピー.mdb";
  // A body larger than one read of the copy, so that the loop's joins are compared too.
  std::string body;
  for (int i = 0; body.size() < (3u << 19); ++i) body += std::to_string(i) + ",";
  Check(WriteAll(a, body), "a database to copy made");

  Check(p.FileExists(u8(a)), "FileExists: a file");
  Check(!p.FileExists(u8(dir)), "FileExists: not a folder");
  Check(!p.FileExists(u8(dir + L"\\none.mdb")) && !p.FileExists(""),
        "FileExists: not a missing file");

  Check(p.ProbeWriteAccess(u8(a)) == W::kWritable, "ProbeWriteAccess: a writable file");
  Check(p.ProbeWriteAccess(u8(dir + L"\\none.mdb")) == W::kOther,
        "ProbeWriteAccess: a missing file is not denied");
  Check(ReadAll(a) == body, "ProbeWriteAccess wrote nothing");
  {
    // Held by a program that shares nothing: a sharing violation, not a refusal of access.
    const HANDLE held =
        ::CreateFileW(a.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    Check(held != INVALID_HANDLE_VALUE, "the file held without sharing");
    Check(p.ProbeWriteAccess(u8(a)) == W::kOther,
          "ProbeWriteAccess: a file held open is not denied");
    ::CloseHandle(held);
  }
  Check(p.ProbeWriteAccess(u8(dir)) == W::kOther, "ProbeWriteAccess: a folder is no file to write");

  // Copies onto a name that does not exist yet, written whole, without the read-only attribute.
  ::SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_READONLY);
  Check(ErrorOf([&] { p.CopyFileDurably(u8(a), u8(b)); }) == 0, "CopyFileDurably copies");
  ::SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_NORMAL);
  Check(ReadAll(b) == body, "the copy holds every byte");
  Check(!(::GetFileAttributesW(b.c_str()) & FILE_ATTRIBUTE_READONLY),
        "the copy of a read-only file is not read-only");
  Check(WriteAll(b, "kept"), "the copy is changed");
  const struct {
    const char* what;
    std::wstring from, to;
    int number;
  } copies[] = {
      {"onto an existing file", a, b, rt::kFileAlreadyExists},
      {"from a missing file", dir + L"\\none.mdb", dir + L"\\new.mdb", rt::kFileNotFound},
      {"into a missing folder", a, dir + L"\\none\\new.mdb", rt::kPathNotFound},
  };
  for (const auto& c : copies)
    Check(ErrorOf([&] { p.CopyFileDurably(u8(c.from), u8(c.to)); }) == c.number,
          std::string("CopyFileDurably ") + c.what + " raises " + std::to_string(c.number));
  Check(ReadAll(b) == "kept", "a refused copy leaves the existing file as it was");
  Check(!p.FileExists(u8(dir + L"\\new.mdb")), "a refused copy leaves no file behind");

  // Renames onto a name that does not exist yet, never over one.
  const std::wstring c = dir + L"\\ETC_DAT.mdb.new";
  Check(ErrorOf([&] { p.RenameFileDurably(u8(b), u8(c)); }) == 0 && ReadAll(c) == "kept" &&
            !p.FileExists(u8(b)),
        "RenameFileDurably renames");
  Check(ErrorOf([&] { p.RenameFileDurably(u8(c), u8(a)); }) == rt::kFileAlreadyExists &&
            ReadAll(a) == body && ReadAll(c) == "kept",
        "RenameFileDurably onto an existing file raises 58 and changes neither");
  Check(ErrorOf([&] { p.RenameFileDurably(u8(b), u8(dir + L"\\x.mdb")); }) == rt::kFileNotFound,
        "RenameFileDurably of a missing file raises 53");

  // Folders: every missing level, again without an error, and a file in the way.
  const std::wstring deep = dir + L"\\VirtualStore\\Program Files\\ZEPHYX3";
  Check(ErrorOf([&] { p.CreateFolders(u8(deep) + "\\"); }) == 0 && IsFolder(deep),
        "CreateFolders makes every missing level");
  Check(ErrorOf([&] { p.CreateFolders(u8(deep)); }) == 0, "CreateFolders of existing folders");
  Check(ErrorOf([&] { p.CreateFolders(u8(a + L"\\sub")); }) == rt::kPathFileAccess,
        "CreateFolders through a file raises 75");

  for (const std::wstring& f : {a, b, c}) ::DeleteFileW(f.c_str());
  for (const std::wstring& f :
       {deep, dir + L"\\VirtualStore\\Program Files", dir + L"\\VirtualStore", dir})
    ::RemoveDirectoryW(f.c_str());

  const struct {
    unsigned long win32;
    int number;
  } errors[] = {
      {ERROR_FILE_NOT_FOUND, rt::kFileNotFound},
      {ERROR_PATH_NOT_FOUND, rt::kPathNotFound},
      {ERROR_FILE_EXISTS, rt::kFileAlreadyExists},
      {ERROR_ALREADY_EXISTS, rt::kFileAlreadyExists},
      {ERROR_DISK_FULL, rt::kDiskFull},
      {ERROR_HANDLE_DISK_FULL, rt::kDiskFull},
      {ERROR_ACCESS_DENIED, rt::kPermissionDenied},
      {ERROR_WRITE_PROTECT, rt::kPermissionDenied},
      {ERROR_SHARING_VIOLATION, rt::kPermissionDenied},
      {ERROR_INVALID_NAME, rt::kPathFileAccess},
  };
  bool mapped = true;
  for (const auto& e : errors)
    if (tmu::FileErrorNumber(e.win32) != e.number) {
      mapped = false;
      std::printf("     Win32 error %lu gives %d, not %d\n", e.win32, tmu::FileErrorNumber(e.win32),
                  e.number);
    }
  Check(mapped, "file call errors map to runtime numbers");
}

// --- UAC file virtualization ---------------------------------------------------------------

// The temporary files in a folder, by the name the platform gives them.
int TemporaryFilesIn(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  const HANDLE h = ::FindFirstFileW((dir + L"\\TollMasterUpdate-*.tmp").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int n = 0;
  do {
    ++n;
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  return n;
}

// A temporary file in the folder that %TMP% names: read back at any offset, open to no other
// handle, gone as it is closed and as its process is ended.
void CheckTemporaryFile(tmu::Platform& p, const std::wstring& dir) {
  namespace rt = tmu::rt;
  ::CreateDirectoryW(dir.c_str(), nullptr);
  wchar_t oldTmp[MAX_PATH * 4];
  const DWORD had = ::GetEnvironmentVariableW(L"TMP", oldTmp, MAX_PATH * 4);
  ::SetEnvironmentVariableW(L"TMP", dir.c_str());
  {
    std::unique_ptr<tmu::TemporaryFile> temp;
    Check(ErrorOf([&] { temp = p.OpenTemporaryFile(); }) == 0 && temp != nullptr,
          "OpenTemporaryFile opens a file");
    if (temp) {
      std::string large(3 << 19, '\0');
      for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
      const std::string all = "head" + large + "tail";
      temp->Write("head", 4);
      temp->Write(large.data(), large.size());
      temp->Write("tail", 4);
      std::string got(10, '?');
      temp->ReadAt(2, got.data(), got.size());
      bool same = got == all.substr(2, 10);
      got.assign(all.size(), '?');
      temp->ReadAt(0, got.data(), got.size());
      same = same && got == all;
      temp->Write("more", 4);
      char more[4] = {};
      temp->ReadAt(all.size(), more, sizeof more);
      Check(same && std::string(more, 4) == "more",
            "the temporary file reads back what was written, a read leaving the end as it was");
      char past[8];
      Check(ErrorOf([&] { temp->ReadAt(all.size(), past, sizeof past); }) == rt::kDeviceIO,
            "a read beyond its end raises 57");
      Check(TemporaryFilesIn(dir) == 1, "the temporary file lies in %TMP%");
      WIN32_FIND_DATAW found{};
      const HANDLE h = ::FindFirstFileW((dir + L"\\TollMasterUpdate-*.tmp").c_str(), &found);
      const std::wstring name = dir + L"\\" + found.cFileName;
      if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
      const HANDLE other = ::CreateFileW(name.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
      Check(other == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION,
            "no other handle opens the temporary file");
      if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
    }
  }
  Check(TemporaryFilesIn(dir) == 0, "the temporary file is gone once closed");
  Check(RunSelf(L"temporary-file-then-end") == 7 && TemporaryFilesIn(dir) == 0,
        "a process ended with its temporary file open leaves nothing behind");
  ::SetEnvironmentVariableW(L"TMP", had ? oldTmp : nullptr);
  ::RemoveDirectoryW(dir.c_str());
  Check(tmu::TransferErrorNumber(ERROR_DISK_FULL) == rt::kDiskFull &&
            tmu::TransferErrorNumber(ERROR_HANDLE_DISK_FULL) == rt::kDiskFull &&
            tmu::TransferErrorNumber(ERROR_IO_DEVICE) == rt::kDeviceIO &&
            tmu::TransferErrorNumber(ERROR_CRC) == rt::kDeviceIO,
        "a full disk under a read or write is 61, any other failure 57");
}

void CheckVirtualizationRules() {
  using tmu::StoreOwner;
  const struct {
    std::optional<unsigned long> lua, virt;
    bool on;
  } policies[] = {
      {std::nullopt, std::nullopt, true},  // both default to Enabled
      {1, 1, true},
      {1, std::nullopt, true},
      {0, std::nullopt, false},
      {std::nullopt, 0, false},
      {1, 0, false},
      {0, 1, false},
  };
  bool policyOk = true;
  for (const auto& c : policies)
    policyOk = policyOk && tmu::VirtualizationPolicyOn(c.lua, c.virt) == c.on;
  Check(policyOk, "UAC policy: a missing value reads as Enabled, 0 disables");

  const struct {
    const wchar_t* path;
    const wchar_t* folder;
    bool under;
  } unders[] = {
      {L"C:\\Program Files\\ZEPHYX3\\ETC_DAT.mdb", L"C:\\Program Files", true},
      {L"c:\\PROGRAM FILES\\zephyx3\\etc_dat.mdb", L"C:\\Program Files", true},
      {L"C:\\Program Files", L"C:\\Program Files\\", true},
      {L"C:\\Program Files (x86)\\ZEPHYX\\ETC_MDB.mdb", L"C:\\Program Files", false},
      {L"C:\\Program FilesX\\a.mdb", L"C:\\Program Files", false},
      {L"C:\\Program", L"C:\\Program Files", false},
      {L"D:\\Program Files\\a.mdb", L"C:\\Program Files", false},
      {L"C:\\windows\\system32\\a.mdb", L"C:\\Windows", true},
      {L"C:\\a.mdb", L"", false},
  };
  bool underOk = true;
  for (const auto& c : unders)
    if (tmu::PathIsUnder(c.path, c.folder) != c.under) {
      underOk = false;
      std::printf("     PathIsUnder(%s, %s) is not %d\n", tmu::Narrow(c.path).c_str(),
                  tmu::Narrow(c.folder).c_str(), c.under);
    }
  Check(underOk, "under a virtualized folder: whole components, letter case aside");

  const struct {
    const wchar_t* path;
    bool excluded;
  } names[] = {
      {L"C:\\Program Files\\ZEPHYX3\\ZEPHYX3.exe", true},
      {L"C:\\P\\RUN.BAT", true},
      {L"C:\\P\\a.scr", true},
      {L"C:\\P\\a.vbs", true},
      {L"C:\\Program Files\\ZEPHYX3\\ETC_DAT.mdb", false},
      {L"C:\\P\\a.exe.mdb", false},
      {L"C:\\P.exe\\ETC_DAT.mdb", false},
      {L"C:\\P\\ETC_DAT", false},
  };
  bool namesOk = true;
  for (const auto& c : names)
    namesOk = namesOk && tmu::ExcludedFromVirtualization(c.path) == c.excluded;
  Check(namesOk, "program files are not virtualized, databases are");

  const std::wstring local = L"C:\\Users\\u\\AppData\\Local";
  const struct {
    std::wstring store, path, copy;
  } copies[] = {
      {local, L"C:\\Program Files (x86)\\ZEPHYX3\\ETC_DAT.mdb",
       local + L"\\VirtualStore\\Program Files (x86)\\ZEPHYX3\\ETC_DAT.mdb"},
      {local + L"\\", L"C:\\Windows\\ETC.mdb", local + L"\\VirtualStore\\Windows\\ETC.mdb"},
      {local, L"\\\\server\\share\\ETC.mdb", L""},
      {L"", L"C:\\Program Files\\ETC.mdb", L""},
  };
  bool copiesOk = true;
  for (const auto& c : copies)
    if (tmu::VirtualStorePath(c.store, c.path) != c.copy) {
      copiesOk = false;
      std::printf("     copy of %s: %s\n", tmu::Narrow(c.path).c_str(),
                  tmu::Narrow(tmu::VirtualStorePath(c.store, c.path)).c_str());
    }
  Check(copiesOk, "the copy's path: the path without its drive under VirtualStore");

  const struct {
    bool shell, same, elevated;
    StoreOwner owner;
  } owners[] = {
      {true, true, false, StoreOwner::kThisProcess},   {true, true, true, StoreOwner::kThisProcess},
      {true, false, true, StoreOwner::kShellUser},     {true, false, false, StoreOwner::kShellUser},
      {false, false, false, StoreOwner::kThisProcess}, {false, false, true, StoreOwner::kUnknown},
  };
  bool ownersOk = true;
  for (const auto& c : owners)
    ownersOk = ownersOk && tmu::DesktopStoreOwner(c.shell, c.same, c.elevated) == c.owner;
  Check(ownersOk, "whose copies: the shell's user; without a shell, this user unless elevated");
}

// One value of UAC's policy key set (or removed) while the object lives; what was there before
// is put back.
class PolicyValue {
 public:
  PolicyValue(const wchar_t* name, std::optional<DWORD> value) : name_(name) {
    ::RegCreateKeyExW(
        HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", 0,
        nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key_, nullptr);
    DWORD type = 0, old = 0, size = sizeof old;
    if (::RegQueryValueExW(key_, name_, nullptr, &type, reinterpret_cast<BYTE*>(&old), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD)
      old_ = old;
    Set(value);
  }
  ~PolicyValue() {
    Set(old_);
    ::RegCloseKey(key_);
  }
  PolicyValue(const PolicyValue&) = delete;
  PolicyValue& operator=(const PolicyValue&) = delete;
  void Set(std::optional<DWORD> value) {
    if (value)
      ::RegSetValueExW(key_, name_, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value),
                       sizeof *value);
    else
      ::RegDeleteValueW(key_, name_);
  }

 private:
  const wchar_t* name_;
  HKEY key_ = nullptr;
  std::optional<DWORD> old_;
};

std::wstring Environment(const wchar_t* name) {
  wchar_t buf[MAX_PATH * 2];
  const DWORD n = ::GetEnvironmentVariableW(name, buf, MAX_PATH * 2);
  return n > 0 && n < MAX_PATH * 2 ? std::wstring(buf, n) : std::wstring();
}

// Against this prefix's registry and folders: the user's local application data folder comes
// from the environment Windows gives the process, not from the known folder the platform asks.
// known: whether this process can tell whose copies the desktop's user gets (false: it runs
// elevated and no shell names the desktop's user, so every copy's owner is unknown).
void CheckVirtualStore(tmu::Platform& p, bool known) {
  using Kind = tmu::Platform::VirtualStore::Kind;
  const std::wstring local = Environment(L"LOCALAPPDATA");
  Check(!local.empty(), "LOCALAPPDATA: " + tmu::Narrow(local));
  const std::string store = tmu::Narrow(local) + "\\VirtualStore";
  const auto Is = [&](const std::string& path, Kind kind, std::string copy) {
    if (kind == Kind::kAt && !known) kind = Kind::kUserUnknown, copy.clear();
    const tmu::Platform::VirtualStore v = p.VirtualStoreOf(path);
    const bool ok = v.kind == kind && v.path == copy;
    if (!ok)
      std::printf("     %s: kind %d, '%s'\n", path.c_str(), static_cast<int>(v.kind),
                  v.path.c_str());
    return ok;
  };
  const std::string db = "C:\\Program Files\\ZEPHYX3\\ETC_DAT.mdb";
  {
    PolicyValue lua(L"EnableLUA", 0), virt(L"EnableVirtualization", 1);
    Check(Is(db, Kind::kNone, ""), "UAC off: no copy");
  }
  {
    PolicyValue lua(L"EnableLUA", 1), virt(L"EnableVirtualization", 0);
    Check(Is(db, Kind::kNone, ""), "virtualization off: no copy");
  }
  {
    PolicyValue lua(L"EnableLUA", std::nullopt), virt(L"EnableVirtualization", std::nullopt);
    Check(Is(db, Kind::kAt, store + "\\Program Files\\ZEPHYX3\\ETC_DAT.mdb"),
          "neither value set: both on by default");
  }
  PolicyValue lua(L"EnableLUA", 1), virt(L"EnableVirtualization", 1);
  const std::string x86 = tmu::Narrow(Environment(L"ProgramFiles(x86)"));
  const struct {
    std::string path;
    Kind kind;
    std::string copy;
  } cases[] = {
      {db, Kind::kAt, store + "\\Program Files\\ZEPHYX3\\ETC_DAT.mdb"},
      {"c:\\program files\\zephyx3\\etc_mst.mdb", Kind::kAt,
       store + "\\program files\\zephyx3\\etc_mst.mdb"},
      {"C:\\ETC\\..\\Program Files\\ZEPHYX3\\.\\ETC_MST.mdb", Kind::kAt,
       store + "\\Program Files\\ZEPHYX3\\ETC_MST.mdb"},
      {"C:\\ProgramData\\ZEPHYX3\\ETC_MST.mdb", Kind::kAt,
       store + "\\ProgramData\\ZEPHYX3\\ETC_MST.mdb"},
      {"C:\\windows\\system32\\ETC_MST.mdb", Kind::kAt, store + "\\windows\\system32\\ETC_MST.mdb"},
      {"C:\\Program Files\\ZEPHYX3\\ZEPHYX3.exe", Kind::kNone, ""},
      {"C:\\Program Files Extra\\ETC_MST.mdb", Kind::kNone, ""},
      {"C:\\ETC\\ゼフィクス3\\ETC_MST.mdb", Kind::kNone, ""},
      {"C:\\Program Files\\..\\ETC\\ETC_MST.mdb", Kind::kNone, ""},
      {"\\\\server\\share\\Program Files\\ETC_MST.mdb", Kind::kNone, ""},
      // A 64-bit Windows has a second program folder; a 32-bit one has only the first.
      {x86.empty() ? db : x86 + "\\ZEPHYX\\ETC_MDB.mdb", Kind::kAt,
       x86.empty() ? store + "\\Program Files\\ZEPHYX3\\ETC_DAT.mdb"
                   : store + x86.substr(2) + "\\ZEPHYX\\ETC_MDB.mdb"},
  };
  const std::string whose = known ? " has a copy" : " has a copy of an unknown user";
  for (const auto& c : cases)
    Check(Is(c.path, c.kind, c.copy),
          "UAC on: " + c.path + (c.kind == Kind::kAt ? whose : " has none"));
  Check(
      p.ProgramFilesX86Folder() == (x86.empty() ? tmu::Narrow(Environment(L"ProgramFiles")) : x86),
      "the 32-bit program folder: " + p.ProgramFilesX86Folder());
}

// Wine runs every process elevated and has no shell window: there the copies' owner is unknown,
// and a process with the filtered token linked to this one's (an administrator in Admin Approval
// Mode, the updater asking for no elevation) is the desktop's user. Elsewhere the shell tells.
void CheckDesktopUser(tmu::Platform& p) {
  HANDLE own = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &own);
  TOKEN_ELEVATION elevation{};
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  const bool elevated =
      own && ::GetTokenInformation(own, TokenElevation, &elevation, sizeof elevation, &size) &&
      elevation.TokenIsElevated;
  const bool hasLinked =
      own && ::GetTokenInformation(own, TokenElevationType, &type, sizeof type, &size) &&
      type == TokenElevationTypeFull &&
      ::GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size);
  if (own) ::CloseHandle(own);
  const bool shell = ::GetShellWindow() != nullptr;
  CheckVirtualStore(p, shell || !elevated);
  if (shell || !hasLinked) return;
  std::printf("     as the filtered token linked to this one:\n");
  Check(RunSelf(L"virtual-store", linked.LinkedToken) == 0,
        "with the filtered token, the copies are this user's");
  ::CloseHandle(linked.LinkedToken);
}

}  // namespace

int main(int argc, char** argv) {
  auto platform = tmu::CreateSystemPlatform();
  auto& p = *platform;
  if (argc == 2 && std::string(argv[1]) == "instance-probe")
    return p.AnotherInstanceRunning() ? 1 : 0;
  if (argc == 2 && std::string(argv[1]) == "temporary-file-then-end") {
    auto temp = p.OpenTemporaryFile();
    temp->Write("x", 1);
    ::TerminateProcess(::GetCurrentProcess(), 7);
  }
  if (argc == 2 && std::string(argv[1]) == "virtual-store") {
    CheckVirtualStore(p, true);
    return failures == 0 ? 0 : 1;
  }

  // Own folder and base name.
  const std::string folder = p.OwnFolder();
  Check(!folder.empty() && folder.back() != '\\',
        "own folder without a final backslash: " + folder);
  Check(p.ProgramBaseName() == "tmu_platform_check", "base name: " + p.ProgramBaseName());
  Check(p.FileOpensForReading(folder + "\\" + p.ProgramBaseName() + ".exe"),
        "own program file found through folder and base name");

  // Text conversion at the API boundary.
  const std::string japanese = "料金所マスター更新 ZEPHYX3";
  Check(tmu::Narrow(tmu::Wide(japanese)) == japanese, "UTF-8 and UTF-16 round trip");

  // File test.
  wchar_t tmp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, tmp);
  const std::wstring dir = std::wstring(tmp) + L"tmu-platform-check-データ";
  ::CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring file = dir + L"\\ETC_MST.mdb";
  const std::string fileU8 = tmu::Narrow(file);
  Check(MakeFile(file), "test file made");
  Check(p.FileOpensForReading(fileU8), "an existing file opens (Japanese folder name)");
  Check(!p.FileOpensForReading(tmu::Narrow(dir)), "a folder does not");
  Check(!p.FileOpensForReading(tmu::Narrow(dir + L"\\missing.mdb")), "a missing file does not");
  Check(!p.FileOpensForReading(""), "the empty text does not");
  {
    // Held open for writing by "the main application", without sharing deletion.
    const HANDLE held =
        ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    Check(held != INVALID_HANDLE_VALUE, "file held open by another handle");
    Check(p.FileOpensForReading(fileU8), "a file held open for writing still passes the test");
    Check(DeleteError(p, fileU8) == tmu::rt::kPermissionDenied,
          "deleting a file held open raises 70");
    ::CloseHandle(held);
  }
  Check(DeleteError(p, fileU8) == 0, "the tested file is not held afterwards: deleted at once");
  Check(!p.FileOpensForReading(fileU8), "gone after deletion");
  Check(DeleteError(p, fileU8) == tmu::rt::kFileNotFound, "deleting a missing file raises 53");
  Check(DeleteError(p, tmu::Narrow(dir + L"\\no-such-folder\\x.mdb")) == tmu::rt::kFileNotFound,
        "deleting in a missing folder raises 53");
  Check(DeleteError(p, tmu::Narrow(dir)) == tmu::rt::kPermissionDenied,
        "deleting a folder as a file raises 70");
  ::RemoveDirectoryW(dir.c_str());
  Check(tmu::DeleteErrorNumber(ERROR_DISK_FULL) == tmu::rt::kPathFileAccess,
        "other failures raise 75");

  // Settings store: the script wrote this value with "wine reg add".
  Check(p.GetSetting("TmuPlatformCheck3", "PATH", "vUP") == "C:\\Program Files\\ゼフィクス3\\",
        "registry value read: " + p.GetSetting("TmuPlatformCheck3", "PATH", "vUP"));
  Check(p.GetSetting("tmuplatformcheck3", "path", "VUP") == "C:\\Program Files\\ゼフィクス3\\",
        "names match in any letter case");
  Check(p.GetSetting("TmuPlatformCheck3", "PATH", "missing").empty(), "missing value: empty");
  Check(p.GetSetting("TmuPlatformCheck3", "NOSECTION", "vUP").empty(), "missing section: empty");
  Check(p.GetSetting("NoSuchApplication", "PATH", "vUP").empty(), "missing application: empty");
  Check(p.GetSetting("TmuPlatformCheck3", "PATH", "empty").empty(), "empty value: empty");

  // Single instance.
  Check(tmu::InstanceMutexName(L"C:\\Tools\\TollMasterUpdate.exe") ==
            tmu::InstanceMutexName(L"c:\\tools\\TOLLMASTERUPDATE.EXE"),
        "guard name folds letter case");
  Check(tmu::InstanceMutexName(L"C:\\A\\TollMasterUpdate.exe") !=
            tmu::InstanceMutexName(L"C:\\B\\TollMasterUpdate.exe"),
        "guard name differs per program path");
  Check(tmu::InstanceMutexName(L"C:\\A\\x.exe").rfind(L"Global\\", 0) == 0 &&
            tmu::InstanceMutexName(L"C:\\A\\x.exe").find(L'\\', 7) == std::wstring::npos,
        "guard lives in the global namespace, no backslash in its own name");
  // The file test: only what says "no readable file" is false; a device's I/O error is not.
  for (const DWORD absent : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                             ERROR_SHARING_VIOLATION, ERROR_NOT_READY, ERROR_BAD_NETPATH,
                             ERROR_FILENAME_EXCED_RANGE, ERROR_CANT_RESOLVE_FILENAME})
    Check(tmu::OpenFailureMeansNoFile(absent), "no file there: " + std::to_string(absent));
  for (const DWORD failure : {ERROR_IO_DEVICE, ERROR_CRC, ERROR_TOO_MANY_OPEN_FILES})
    Check(!tmu::OpenFailureMeansNoFile(failure), "an error: " + std::to_string(failure));
  Check(tmu::FileErrorNumber(ERROR_IO_DEVICE) == 57, "a device's I/O error is 57");
  Check(tmu::FileErrorNumber(ERROR_TOO_MANY_OPEN_FILES) == 67, "no free handle is 67");
  // The identity of a file: the same through another spelling, none for a missing file.
  {
    const auto self = p.IdentityOf(tmu::Narrow(ExePath()));
    Check(self.has_value(), "the program file has an identity");
    Check(self && p.IdentityOf(tmu::Narrow(OtherSpelling(ExePath()))) == self,
          "another spelling of the path names the same file");
    Check(!p.IdentityOf("C:\\no such folder\\x.mdb").has_value(), "a missing file has none");
  }
  Check(RunSelf(L"instance-probe") == 0,
        "a second process takes the guard while this one does not hold it");
  Check(!p.AnotherInstanceRunning(), "first instance: not another");
  Check(!p.AnotherInstanceRunning(), "asking again gives the same answer");
  Check(RunSelf(L"instance-probe") == 1, "a second process sees the guard taken");

  CheckPacedPump(p);

  CheckFileCalls(p, std::wstring(tmp) + L"tmu-platform-check-コピー");
  CheckTemporaryFile(p, std::wstring(tmp) + L"tmu-platform-check-一時");
  CheckVirtualizationRules();
  CheckDesktopUser(p);

  std::printf("%s\n", failures == 0 ? "all passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}
