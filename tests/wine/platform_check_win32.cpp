// Checks of the Windows platform layer on a real Windows API (run under Wine by
// scripts/test-wine.sh, which first writes the registry value that the settings check reads).
// Prints one line per check; exits 0 when all pass.
#include <chrono>
#include <cstdio>
#include <string>

#include "base/error.h"
#include "platform/platform.h"
#include "platform/platform_win32.h"
#include "platform/win32_api.h"

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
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

// A second process of this program that reports through its exit code whether it found the
// instance guard taken (1) or took it itself (0).
int RunInstanceProbe() {
  wchar_t exe[MAX_PATH * 4];
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
  std::wstring cmd = L"\"" + std::wstring(exe) + L"\" instance-probe";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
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

}  // namespace

int main(int argc, char** argv) {
  auto platform = tmu::CreateSystemPlatform();
  auto& p = *platform;
  if (argc == 2 && std::string(argv[1]) == "instance-probe")
    return p.AnotherInstanceRunning() ? 1 : 0;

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
  Check(tmu::InstanceMutexName(L"C:\\A\\x.exe").rfind(L"Local\\", 0) == 0 &&
            tmu::InstanceMutexName(L"C:\\A\\x.exe").find(L'\\', 6) == std::wstring::npos,
        "guard lives in the session namespace, no backslash in its own name");
  Check(RunInstanceProbe() == 0,
        "a second process takes the guard while this one does not hold it");
  Check(!p.AnotherInstanceRunning(), "first instance: not another");
  Check(!p.AnotherInstanceRunning(), "asking again gives the same answer");
  Check(RunInstanceProbe() == 1, "a second process sees the guard taken");

  CheckPacedPump(p);

  std::printf("%s\n", failures == 0 ? "all passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}
