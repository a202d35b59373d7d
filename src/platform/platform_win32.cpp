#include "platform/platform_win32.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <vector>

#include "base/error.h"
#include "base/interval_gate.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/win32_api.h"
// The security descriptor language needs the types of windows.h first.
#include <sddl.h>
// The shell's known folders need the types of windows.h first.
#include <shlobj.h>

namespace tmu {

namespace {

// The full path of this process's program file; the buffer grows for long paths.
std::wstring ModulePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return std::wstring(buf.data(), n);
    if (buf.size() >= 32768 * 2) return std::wstring(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

std::wstring Folder(const std::wstring& path) {
  const auto sep = path.find_last_of(L"\\/");
  return sep == std::wstring::npos ? std::wstring() : path.substr(0, sep);
}

std::wstring FileName(const std::wstring& path) {
  const auto sep = path.find_last_of(L"\\/");
  return sep == std::wstring::npos ? path : path.substr(sep + 1);
}

[[noreturn]] void RaiseLastError() {
  const DWORD code = ::GetLastError();
  throw VbError(static_cast<std::int32_t>(HRESULT_FROM_WIN32(code)), SystemMessage(code));
}

[[noreturn]] void RaiseFileError(DWORD code) {
  rt::Raise(FileErrorNumber(code));
}

// A kernel handle closed however the caller leaves; INVALID_HANDLE_VALUE counts as none.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  explicit operator bool() const { return h_ != nullptr; }
  // CloseHandle's own result: a handle written through can still fail to close.
  bool Close() {
    const bool ok = h_ == nullptr || ::CloseHandle(h_) != FALSE;
    h_ = nullptr;
    return ok;
  }

 private:
  HANDLE h_;
};

// The full path of a path text (relative parts and "." and ".." resolved); "" when there is none.
std::wstring FullPath(const std::wstring& path) {
  if (path.empty()) return {};
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  for (int tries = 0; n > 0 && tries < 3; ++tries) {
    std::vector<wchar_t> buf(n);
    const DWORD m = ::GetFullPathNameW(path.c_str(), n, buf.data(), nullptr);
    if (m == 0) return {};
    if (m < n) return std::wstring(buf.data(), m);
    n = m;  // the current folder changed meanwhile
  }
  return {};
}

// A known folder of the token's user (nullptr: this process's user); "" when it cannot be had.
std::wstring KnownFolder(REFKNOWNFOLDERID id, HANDLE token) {
  PWSTR p = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, 0, token, &p);
  std::wstring s = SUCCEEDED(hr) && p ? std::wstring(p) : std::wstring();
  ::CoTaskMemFree(p);  // whether the call succeeded or not
  return s;
}

// One value of UAC's policy key (nullopt: missing, or not a DWORD). The key is read in the
// 64-bit view, where Windows keeps it; 32-bit Windows ignores the flag.
std::optional<unsigned long> UacPolicyValue(const wchar_t* name) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0, value = 0, size = sizeof value;
  const LONG r =
      ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  ::RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return std::nullopt;
  return value;
}

// The folders that UAC virtualizes: %ProgramFiles% (both of a 64-bit Windows), %ProgramData%
// and %SystemRoot% with System32 in it (M. Russinovich, "Inside Windows Vista User Account
// Control", TechNet Magazine, June 2007, https://technet.microsoft.com/library/2007.06.uac.aspx;
// the policy's own description names %ProgramFiles%, %Windir% and %Windir%\system32:
// https://learn.microsoft.com/windows/security/application-security/application-control/user-account-control/settings-and-configuration).
std::vector<std::wstring> VirtualizedFolders() {
  std::vector<std::wstring> folders;
  for (const KNOWNFOLDERID* id : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86,
                                  &FOLDERID_ProgramData, &FOLDERID_Windows}) {
    std::wstring f = KnownFolder(*id, nullptr);
    if (!f.empty()) folders.push_back(std::move(f));
  }
  // A 32-bit process on a 64-bit Windows is told the x86 folder for FOLDERID_ProgramFiles; WOW64
  // gives it the other one as ProgramW6432 ("WOW64 Implementation Details").
  wchar_t native[MAX_PATH + 1];
  const DWORD n = ::GetEnvironmentVariableW(L"ProgramW6432", native, MAX_PATH + 1);
  if (n > 0 && n <= MAX_PATH) folders.emplace_back(native, n);
  return folders;
}

// The user of a token as its TOKEN_USER block; empty when it cannot be read.
std::vector<BYTE> TokenUserOf(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<BYTE> buf(size);
  if (!::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return {};
  return buf;
}

bool SameUser(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  return ::EqualSid(reinterpret_cast<const TOKEN_USER*>(a.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(b.data())->User.Sid) != FALSE;
}

// Whether the token is a full administrator's; a token that cannot tell counts as one, so that
// an unknown case refuses rather than guesses.
bool Elevated(HANDLE token) {
  TOKEN_ELEVATION e{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenElevation, &e, sizeof e, &size)) return true;
  return e.TokenIsElevated != 0;
}

// The local application data folder of the desktop's user, who starts the main application
// from the shell: the account of the shell's process, which differs from this process's when a
// standard user elevated the updater with an administrator's password. "" when it cannot be
// told: the copy is never guessed to be the original or this account's.
std::wstring DesktopLocalAppData() {
  Handle own;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, own.out())) return {};
  DWORD pid = 0;
  if (const HWND shell = ::GetShellWindow()) ::GetWindowThreadProcessId(shell, &pid);
  Handle shellToken;
  bool sameUser = false;
  if (pid != 0) {
    const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    // SHGetKnownFolderPath needs TOKEN_QUERY and TOKEN_IMPERSONATE, and in some cases
    // TOKEN_DUPLICATE, of another user's token.
    if (!process ||
        !::OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE,
                            shellToken.out()))
      return {};
    const std::vector<BYTE> mine = TokenUserOf(own.get());
    const std::vector<BYTE> theirs = TokenUserOf(shellToken.get());
    if (mine.empty() || theirs.empty()) return {};
    sameUser = SameUser(mine, theirs);
  }
  switch (DesktopStoreOwner(pid != 0, sameUser, Elevated(own.get()))) {
    case StoreOwner::kThisProcess:
      return KnownFolder(FOLDERID_LocalAppData, nullptr);
    case StoreOwner::kShellUser:
      return KnownFolder(FOLDERID_LocalAppData, shellToken.get());
    case StoreOwner::kUnknown:
      break;
  }
  return {};
}

// Whether the desktop's own programs run with a full administrator's token (the built-in
// Administrator outside Admin Approval Mode): Windows virtualizes no program that runs so, the
// main application included.
bool DesktopRunsElevated() {
  DWORD pid = 0;
  if (const HWND shell = ::GetShellWindow()) ::GetWindowThreadProcessId(shell, &pid);
  if (pid == 0) return false;
  const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  Handle token;
  if (!process || !::OpenProcessToken(process.get(), TOKEN_QUERY, token.out())) return false;
  return Elevated(token.get());
}

// A temporary file on a handle that the system deletes as it closes, however the process ends.
// Every read and write names its offset, so that a read leaves the end where the next write
// goes.
class Win32TemporaryFile final : public TemporaryFile {
 public:
  explicit Win32TemporaryFile(HANDLE h) : h_(h) {}

  void Write(const char* data, size_t size) override {
    while (size > 0) {
      const DWORD part = static_cast<DWORD>(std::min<size_t>(size, kLargestTransfer));
      OVERLAPPED at = At(end_);
      DWORD put = 0;
      if (!::WriteFile(h_.get(), data, part, &put, &at))
        rt::Raise(TransferErrorNumber(::GetLastError()));
      // A write to a file on disk that takes less than it was given: no room for the rest.
      if (put != part) rt::Raise(rt::kDiskFull);
      end_ += put;
      data += put;
      size -= put;
    }
  }

  void ReadAt(std::uint64_t offset, char* data, size_t size) override {
    while (size > 0) {
      const DWORD part = static_cast<DWORD>(std::min<size_t>(size, kLargestTransfer));
      OVERLAPPED at = At(offset);
      DWORD got = 0;
      if (!::ReadFile(h_.get(), data, part, &got, &at))
        rt::Raise(TransferErrorNumber(::GetLastError()));
      // Shorter than what was written to it: the file is not what this process made.
      if (got == 0) rt::Raise(rt::kDeviceIO);
      offset += got;
      data += got;
      size -= got;
    }
  }

 private:
  static constexpr size_t kLargestTransfer = 1 << 30;

  static OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
  }

  Handle h_;
  std::uint64_t end_ = 0;
};

// The user's folder for temporary files, ending in a backslash: GetTempPathW takes %TMP%, then
// %TEMP%, then the profile's folder.
std::wstring TemporaryFolder() {
  std::vector<wchar_t> buf(MAX_PATH + 2);
  for (;;) {
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) rt::Raise(FileErrorNumber(::GetLastError()));
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(n + 1);
  }
}

// Who may open the instance guard: every account may wait on it (synchronize, query its
// state), so that a second instance of another user sees it; system, administrators and its
// creator have it whole.
constexpr const wchar_t* kGuardSecurity =
    L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)(A;;0x00100001;;;WD)";

class Win32Platform final : public Platform {
 public:
  Win32Platform() : exe_(ModulePath()) {}

  std::string OwnFolder() override { return Narrow(Folder(exe_)); }

  std::string ProgramBaseName() override {
    std::wstring name = FileName(exe_);
    const auto dot = name.rfind(L'.');
    if (dot != std::wstring::npos && dot > 0) name.resize(dot);
    return Narrow(name);
  }

  bool AnotherInstanceRunning() override {
    if (!guardChecked_) {
      guardChecked_ = true;
      // The handle stays open for the life of the process; the system closes it at the end.
      PSECURITY_DESCRIPTOR sd = nullptr;
      ::ConvertStringSecurityDescriptorToSecurityDescriptorW(kGuardSecurity, SDDL_REVISION_1, &sd,
                                                             nullptr);
      SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
      guard_ = ::CreateMutexW(sd ? &sa : nullptr, FALSE, InstanceMutexName(exe_).c_str());
      const DWORD error = ::GetLastError();
      if (sd) ::LocalFree(sd);
      // One that exists but may not be opened (another user's, from before its security was
      // set) is another instance all the same, never none.
      another_ = guard_ != nullptr ? error == ERROR_ALREADY_EXISTS : error == ERROR_ACCESS_DENIED;
    }
    return another_;
  }

  bool FileOpensForReading(const std::string& path) override {
    if (path.empty()) return false;
    // Any sharing mode, so that a database the main application holds open still passes; a
    // folder does not open without backup semantics, so it fails as it should.
    const HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (OpenFailureMeansNoFile(error)) return false;
      rt::Raise(FileErrorNumber(error));
    }
    ::CloseHandle(h);
    return true;
  }

  std::optional<FileIdentity> IdentityOf(const std::string& path) override {
    // No access to the data, every sharing mode: a file another program holds still has one.
    const Handle h(::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h || !::GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  }

  void DeleteFile(const std::string& path) override {
    if (::DeleteFileW(Wide(path).c_str())) return;
    rt::Raise(DeleteErrorNumber(::GetLastError()));
  }

  std::string GetSetting(const std::string& appName, const std::string& section,
                         const std::string& key) override {
    HKEY hkey = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, SettingsKeyPath(appName, section).c_str(), 0,
                        KEY_QUERY_VALUE, &hkey) != ERROR_SUCCESS)
      return {};
    const std::wstring name = Wide(key);
    std::wstring value;
    for (DWORD bytes = 256;;) {
      std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1);
      DWORD type = 0;
      DWORD size = bytes;
      const LONG r = ::RegQueryValueExW(hkey, name.c_str(), nullptr, &type,
                                        reinterpret_cast<BYTE*>(buf.data()), &size);
      if (r == ERROR_MORE_DATA) {
        bytes = size;
        continue;
      }
      if (r == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        value.assign(buf.data(), size / sizeof(wchar_t));
        // A stored string usually carries its terminating zero; the text ends before it.
        const auto nul = value.find(L'\0');
        if (nul != std::wstring::npos) value.resize(nul);
      }
      break;
    }
    ::RegCloseKey(hkey);
    return Narrow(value);
  }

  int MessageBox(const std::string& prompt, const std::string& title, int style) override {
    PumpMessages();
    const int r =
        ::MessageBoxW(owner_, Wide(prompt).c_str(), Wide(title).c_str(), static_cast<UINT>(style));
    if (r == 0) RaiseLastError();
    if ((style & 0x0F) == mb::kYesNo) return r == IDYES ? mb::kIdYes : mb::kIdNo;
    return mb::kIdOk;
  }

  // Called once per row: each PeekMessage is a round trip to the window system (under Wine to
  // its server and the X connection, a quarter of a millisecond even with nothing queued), so
  // the queue is drained at most every kPumpInterval, or less often where a drain costs more
  // than a hundredth of that. That is still often enough for the window to be moved and
  // repainted on demand without lag.
  void DoEvents() override {
    if (!pump_.Due(clock_.Now())) return;
    const auto began = clock_.Exact();
    PumpMessages();
    const auto end = clock_.Exact();
    pump_.Spent(began, end);
    pump_.Opened(end);
  }

  std::string NativePath(const std::string& path) override { return path; }

  std::string ProgramFilesX86Folder() override {
    return Narrow(KnownFolder(FOLDERID_ProgramFilesX86, nullptr));
  }

  // The copy that UAC file virtualization gives the main application (an old 32-bit program
  // without a manifest, started from the desktop) when it names the path. The updater itself
  // has a manifest and is never virtualized, so it finds the copy by the same rules.
  VirtualStore VirtualStoreOf(const std::string& path) override {
    if (!VirtualizationPolicyOn(UacPolicyValue(L"EnableLUA"),
                                UacPolicyValue(L"EnableVirtualization")))
      return {};
    const std::wstring full = FullPath(Wide(path));
    if (full.size() < 3 || full[1] != L':' || full[2] != L'\\' || ExcludedFromVirtualization(full))
      return {};
    // Only a local disk: files reached over the network are not virtualized.
    const wchar_t root[] = {full[0], L':', L'\\', L'\0'};
    if (::GetDriveTypeW(root) != DRIVE_FIXED) return {};
    bool virtualized = false;
    for (const std::wstring& folder : VirtualizedFolders())
      virtualized = virtualized || PathIsUnder(full, folder);
    if (!virtualized || DesktopRunsElevated()) return {};
    const std::wstring store = DesktopLocalAppData();
    if (store.empty()) return {VirtualStore::Kind::kUserUnknown, {}};
    return {VirtualStore::Kind::kAt, Narrow(VirtualStorePath(store, full))};
  }

  bool FileExists(const std::string& path) override {
    if (path.empty()) return false;
    const DWORD a = ::GetFileAttributesW(Wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
  }

  WriteAccess ProbeWriteAccess(const std::string& path) override {
    // A folder is no file to write (CreateFile refuses it as access denied).
    const std::wstring wide = Wide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return WriteAccess::kOther;
    // Every sharing mode, so that only a refusal of access itself, not another program's open
    // handle, reads as denied.
    Handle h(::CreateFileW(wide.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) return WriteAccess::kWritable;
    switch (::GetLastError()) {
      case ERROR_ACCESS_DENIED:
      case ERROR_WRITE_PROTECT:
        return WriteAccess::kDenied;
      default:
        return WriteAccess::kOther;
    }
  }

  void CreateFolders(const std::string& folder) override {
    std::wstring path = FullPath(Wide(folder));
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    if (path.empty()) rt::Raise(rt::kPathNotFound);
    // Each component below the root ("C:\" or "\\server\share\"), from the top.
    size_t from = 0;
    if (path.rfind(L"\\\\", 0) == 0) {
      from = path.find(L'\\', 2);
      from = from == std::wstring::npos ? path.size() : path.find(L'\\', from + 1);
    } else {
      from = path.find(L'\\');
    }
    while (from != std::wstring::npos && from < path.size()) {
      const size_t end = path.find(L'\\', from + 1);
      const std::wstring prefix = path.substr(0, end);
      from = end;
      const DWORD a = ::GetFileAttributesW(prefix.c_str());
      if (a != INVALID_FILE_ATTRIBUTES) {
        // A file in the way: VB's MkDir fails with 75 there too.
        if (!(a & FILE_ATTRIBUTE_DIRECTORY)) rt::Raise(rt::kPathFileAccess);
        continue;
      }
      if (!::CreateDirectoryW(prefix.c_str(), nullptr) &&
          ::GetLastError() != ERROR_ALREADY_EXISTS)  // made meanwhile by another program
        RaiseFileError(::GetLastError());
    }
  }

  // Read and written by hand rather than by CopyFileEx: the new file is known to be ours from
  // CREATE_NEW on, so a failure can remove it, and its data is flushed on the handle that wrote
  // it. The source may be open in other programs (Windows' own copy-on-write does not wait for
  // them either).
  void CopyFileDurably(const std::string& from, const std::string& to) override {
    const Handle in(::CreateFileW(Wide(from).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in) RaiseFileError(::GetLastError());
    const std::wstring target = Wide(to);
    Handle out(::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) RaiseFileError(::GetLastError());
    DWORD error = ERROR_SUCCESS;
    std::vector<char> buf(1 << 20);
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(in.get(), buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
        error = ::GetLastError();
        break;
      }
      if (got == 0) break;
      DWORD put = 0;
      if (!::WriteFile(out.get(), buf.data(), got, &put, nullptr)) {
        error = ::GetLastError();
        break;
      }
      if (put != got) {  // a short write to a file on disk: no room for the rest
        error = ERROR_DISK_FULL;
        break;
      }
    }
    if (error == ERROR_SUCCESS && !::FlushFileBuffers(out.get())) error = ::GetLastError();
    if (!out.Close() && error == ERROR_SUCCESS) error = ::GetLastError();
    if (error == ERROR_SUCCESS) return;
    ::DeleteFileW(target.c_str());
    RaiseFileError(error);
  }

  void RenameFileDurably(const std::string& from, const std::string& to) override {
    // Without MOVEFILE_REPLACE_EXISTING an existing name fails the call; MOVEFILE_WRITE_THROUGH
    // returns only once the rename is on disk.
    if (!::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
      RaiseFileError(::GetLastError());
  }

  // A name of its own made up (GetTempFileNameW would make the file first, and a crash before
  // the handle below is open would leave that file behind), opened only as new, shared with no
  // one, and deleted by the system as its handle closes.
  std::unique_ptr<TemporaryFile> OpenTemporaryFile() override {
    const std::wstring folder = TemporaryFolder();
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    for (unsigned attempt = 0;; ++attempt) {
      wchar_t name[64];
      std::swprintf(name, std::size(name), L"TollMasterUpdate-%08lx-%08lx.tmp",
                    static_cast<unsigned long>(::GetCurrentProcessId()),
                    static_cast<unsigned long>(now.LowPart + attempt));
      const HANDLE h =
          ::CreateFileW((folder + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
      if (h != INVALID_HANDLE_VALUE) return std::make_unique<Win32TemporaryFile>(h);
      const DWORD error = ::GetLastError();
      if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt >= 100)
        RaiseFileError(error);
    }
  }

  static constexpr std::chrono::milliseconds kPumpInterval{10};
  static constexpr std::chrono::milliseconds kLongestPumpInterval{30};
  static constexpr int kPumpCostShare = 100;

  void SetMessageBoxOwner(void* nativeWindow) override { owner_ = static_cast<HWND>(nativeWindow); }

  bool SetWindowPos(void* nativeWindow, long insertAfter, int x, int y, int cx, int cy,
                    unsigned flags) override {
    return ::SetWindowPos(static_cast<HWND>(nativeWindow),
                          reinterpret_cast<HWND>(static_cast<LONG_PTR>(insertAfter)), x, y, cx, cy,
                          flags) != FALSE;
  }

 private:
  std::wstring exe_;
  bool guardChecked_ = false;
  bool another_ = false;
  HANDLE guard_ = nullptr;
  HWND owner_ = nullptr;
  IntervalGate pump_{kPumpInterval, kLongestPumpInterval, kPumpCostShare};
  SampledClock clock_;

  void PumpMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // The updater has no message loop of its own that a quit request could end.
      if (msg.message == WM_QUIT) continue;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
};

}  // namespace

std::wstring Wide(const std::string& text) {
  return Utf8ToUtf16As<std::wstring>(text);
}

std::string Narrow(const std::wstring& text) {
  return Utf16ToUtf8(text.data(), text.size());
}

std::string SystemMessage(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring s = n && text ? std::wstring(text, n) : std::wstring();
  if (text) ::LocalFree(text);
  while (!s.empty() && (s.back() == L'\r' || s.back() == L'\n' || s.back() == L' ')) s.pop_back();
  return Narrow(s);
}

std::wstring InstanceMutexName(const std::wstring& exePath) {
  // The long form of the path, so that a short (8.3) spelling names the same program.
  std::wstring path = exePath;
  const DWORD n = ::GetLongPathNameW(exePath.c_str(), nullptr, 0);
  if (n > 0) {
    std::vector<wchar_t> buf(n);
    const DWORD m = ::GetLongPathNameW(exePath.c_str(), buf.data(), n);
    if (m > 0 && m < n) path.assign(buf.data(), m);
  }
  if (!path.empty()) ::CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  // FNV-1a over the UTF-16 code units.
  std::uint64_t h = 1469598103934665603ull;
  for (wchar_t c : path) {
    h = (h ^ static_cast<std::uint16_t>(c & 0xFF)) * 1099511628211ull;
    h = (h ^ static_cast<std::uint16_t>((c >> 8) & 0xFF)) * 1099511628211ull;
  }
  wchar_t hex[17];
  for (int i = 15; i >= 0; --i, h >>= 4) hex[i] = L"0123456789abcdef"[h & 0xF];
  hex[16] = L'\0';
  // The global namespace: one guard for the whole machine, across sessions and users.
  return std::wstring(L"Global\\TollMasterUpdate-") + hex;
}

bool OpenFailureMeansNoFile(unsigned long win32Error) {
  switch (win32Error) {
    case ERROR_FILE_NOT_FOUND:  // absent
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:  // a malformed or overlong path, a folder, a loop of links
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_PARAMETER:
    case ERROR_ACCESS_DENIED:  // no permission, a sharing or lock violation
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NOT_READY:  // a drive not ready, a network path not reachable
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NETNAME_DELETED:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_REM_NOT_LIST:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_LOGON_FAILURE:
      return true;
    default:
      return false;
  }
}

std::int32_t DeleteErrorNumber(unsigned long win32Error) {
  switch (win32Error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return rt::kFileNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return rt::kPermissionDenied;
    default:
      return rt::kPathFileAccess;
  }
}

std::wstring SettingsKeyPath(const std::string& appName, const std::string& section) {
  return L"Software\\VB and VBA Program Settings\\" + Wide(appName) + L"\\" + Wide(section);
}

std::int32_t FileErrorNumber(unsigned long win32Error) {
  switch (win32Error) {
    case ERROR_FILE_NOT_FOUND:
      return rt::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return rt::kPathNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return rt::kFileAlreadyExists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return rt::kDiskFull;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return rt::kPermissionDenied;
    case ERROR_TOO_MANY_OPEN_FILES:
      return rt::kTooManyFiles;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return rt::kOutOfMemory;
    case ERROR_IO_DEVICE:
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
      return rt::kDeviceIO;
    default:
      return rt::kPathFileAccess;
  }
}

std::int32_t TransferErrorNumber(unsigned long win32Error) {
  return win32Error == ERROR_DISK_FULL || win32Error == ERROR_HANDLE_DISK_FULL ? rt::kDiskFull
                                                                               : rt::kDeviceIO;
}

// A missing value reads as its default, and both default to Enabled (1): "Run all
// administrators in Admin Approval Mode" (EnableLUA) and "Virtualize file and registry write
// failures to per-user locations" (EnableVirtualization), in the registry table of
// https://learn.microsoft.com/windows/security/application-security/application-control/user-account-control/settings-and-configuration.
bool VirtualizationPolicyOn(std::optional<unsigned long> enableLua,
                            std::optional<unsigned long> enableVirtualization) {
  return enableLua.value_or(1) != 0 && enableVirtualization.value_or(1) != 0;
}

bool PathIsUnder(const std::wstring& path, const std::wstring& folder) {
  size_t n = folder.size();
  while (n > 0 && (folder[n - 1] == L'\\' || folder[n - 1] == L'/')) --n;
  if (n == 0 || path.size() < n) return false;
  // Ordinal, letter case folded by the system's upper-case table, as file names compare.
  if (::CompareStringOrdinal(path.data(), static_cast<int>(n), folder.data(), static_cast<int>(n),
                             TRUE) != CSTR_EQUAL)
    return false;
  return path.size() == n || path[n] == L'\\' || path[n] == L'/';
}

// "Any file with an executable extension, including .exe, .bat, .scr, .vbs, and others, is
// excluded from virtualization" (Russinovich, TechNet Magazine, June 2007). The article does not
// list the others; the updater asks only about its databases (.mdb).
bool ExcludedFromVirtualization(const std::wstring& path) {
  const size_t name = path.find_last_of(L"\\/");
  const size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || (name != std::wstring::npos && dot < name)) return false;
  const std::wstring ext = path.substr(dot + 1);
  for (const wchar_t* excluded : {L"exe", L"bat", L"scr", L"vbs"})
    if (::CompareStringOrdinal(ext.c_str(), -1, excluded, -1, TRUE) == CSTR_EQUAL) return true;
  return false;
}

std::wstring VirtualStorePath(const std::wstring& localAppData, const std::wstring& fullPath) {
  const bool drive = fullPath.size() >= 3 && fullPath[1] == L':' && fullPath[2] == L'\\' &&
                     ((fullPath[0] >= L'A' && fullPath[0] <= L'Z') ||
                      (fullPath[0] >= L'a' && fullPath[0] <= L'z'));
  if (!drive || localAppData.empty()) return {};
  std::wstring store = localAppData;
  while (!store.empty() && store.back() == L'\\') store.pop_back();
  return store + L"\\VirtualStore" + fullPath.substr(2);
}

StoreOwner DesktopStoreOwner(bool shellFound, bool sameUser, bool elevated) {
  if (shellFound) return sameUser ? StoreOwner::kThisProcess : StoreOwner::kShellUser;
  // No shell to ask (a session without Explorer): this account is the desktop's unless it runs
  // elevated, which a standard user may have done with another account's password.
  return elevated ? StoreOwner::kUnknown : StoreOwner::kThisProcess;
}

std::unique_ptr<Platform> CreateSystemPlatform() {
  return std::make_unique<Win32Platform>();
}

}  // namespace tmu
