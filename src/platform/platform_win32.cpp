#include "platform/platform_win32.h"

#include <chrono>
#include <vector>

#include "base/error.h"
#include "base/interval_gate.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/win32_api.h"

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
      guard_ = ::CreateMutexW(nullptr, FALSE, InstanceMutexName(exe_).c_str());
      another_ = guard_ != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS;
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
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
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
    RunHaltHooks();  // the progress window shows what it held back among them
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
  return std::wstring(L"Local\\TollMasterUpdate-") + hex;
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

std::unique_ptr<Platform> CreateSystemPlatform() {
  return std::make_unique<Win32Platform>();
}

}  // namespace tmu
