// Drives the updater's windows from outside, as a user would, for the end-to-end checks under
// Wine. Every wait polls with a hard time-out. Texts are printed as UTF-8, one "key=value" per
// line (a CR LF inside a text is printed as "\r\n").
//
//   tmu_automation box TITLE TIMEOUT_MS
//       waits for a message box with exactly this title; prints its text, buttons and owner
//   tmu_automation press TITLE BUTTON_ID TIMEOUT_MS
//       waits for that box and presses the button (IDOK 1, IDYES 6, IDNO 7)
//   tmu_automation watch TIMEOUT_MS HOLD_FILE [HOLD_POS]
//       waits for the progress window, prints every distinct state it shows until it is gone;
//       once the bar control's position reaches HOLD_POS (default 1, of 10000), it pauses the
//       updater (its thread suspended), prints "held" and waits until HOLD_FILE exists, so that
//       a screenshot shows a steady window
//   tmu_automation gone TITLE TIMEOUT_MS
//       waits until no window with that title exists
//   tmu_automation timed QUESTION_TITLE DONE_TITLE TIMEOUT_MS
//       for benchmarks: waits for the question, presses Yes and prints the milliseconds until a
//       box titled DONE_TITLE appears (polled every 10 ms), then its text, and presses its OK
//   tmu_automation run TIMEOUT_MS PROGRAM
//       starts the program, prints its process id, waits for its end and prints whether it
//       started and its exit code (a program that cannot start, e.g. a 32-bit one under a
//       64-bit-only Wine, would otherwise look like one that ended at once)
//   tmu_automation run-limited TIMEOUT_MS PROGRAM
//       the same with the filtered token linked to this process's elevated one, as an
//       administrator in Admin Approval Mode starts a program that asks for no elevation
//       (Wine gives every process an elevated token); fails when there is no such token
//
// With TMU_AUTOMATION_PID set (the id that "run" printed), box, press, watch and gone see only
// the windows of that process: a box of Wine's own (a failed ShellExecuteEx, a crash dialog) or
// of another program is never taken for the updater's, and is named on standard error.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/platform_win32.h"
#include "platform/win32_api.h"
#include "ui/progress_window_win32.h"
// commctrl.h needs the types of windows.h first.
#include <commctrl.h>

namespace {

constexpr UINT kSendTimeoutMs = 2000;
constexpr UINT kBarTimeoutMs = 200;
constexpr DWORD kPollMs = 50;

std::string Escaped(const std::wstring& w) {
  std::string s = tmu::Narrow(w), out;
  for (char c : s) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::wstring ClassOf(HWND h) {
  wchar_t buf[256] = {};
  ::GetClassNameW(h, buf, 256);
  return buf;
}

// The text of a window of another process: asked with a time-out, or the system's copy.
std::wstring TextOf(HWND h) {
  std::vector<wchar_t> buf(4096);
  DWORD_PTR got = 0;
  if (::SendMessageTimeoutW(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()),
                            SMTO_ABORTIFHUNG, kSendTimeoutMs, &got))
    return std::wstring(buf.data(), got);
  const int n = ::InternalGetWindowText(h, buf.data(), static_cast<int>(buf.size()));
  return std::wstring(buf.data(), n > 0 ? n : 0);
}

// The process whose windows are read: TMU_AUTOMATION_PID, or 0 for any.
DWORD WatchedProcess() {
  static const DWORD pid = [] {
    const wchar_t* v = _wgetenv(L"TMU_AUTOMATION_PID");
    return v ? static_cast<DWORD>(std::wcstoul(v, nullptr, 10)) : 0ul;
  }();
  return pid;
}

std::wstring ImageOf(DWORD pid) {
  const HANDLE p = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!p) return L"?";
  wchar_t buf[MAX_PATH] = {};
  DWORD n = MAX_PATH;
  const bool ok = ::QueryFullProcessImageNameW(p, 0, buf, &n) != FALSE;
  ::CloseHandle(p);
  return ok ? std::wstring(buf, n) : L"?";
}

// A window that matched but belongs to another process is named once, on standard error.
void NameForeign(HWND h, DWORD pid) {
  static std::set<HWND> named;
  if (!named.insert(h).second) return;
  std::wstring text;
  if (const HWND t = ::GetDlgItem(h, 0xFFFF)) text = TextOf(t);
  std::fprintf(stderr, "ignored: a window of another process (pid %lu, %s): %s\n", pid,
               Escaped(ImageOf(pid)).c_str(), Escaped(text).c_str());
}

struct Search {
  std::wstring title;
  std::wstring className;  // empty: any
  HWND found = nullptr;
};

BOOL CALLBACK Visit(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  if (!::IsWindowVisible(h)) return TRUE;
  if (!s->className.empty() && ClassOf(h) != s->className) return TRUE;
  if (!s->title.empty()) {
    wchar_t buf[1024] = {};
    ::InternalGetWindowText(h, buf, 1024);
    if (s->title != buf) return TRUE;
  }
  DWORD pid = 0;
  ::GetWindowThreadProcessId(h, &pid);
  if (WatchedProcess() != 0 && pid != WatchedProcess()) {
    NameForeign(h, pid);
    return TRUE;
  }
  s->found = h;
  return FALSE;
}

HWND Find(const std::wstring& title, const std::wstring& className) {
  Search s{title, className, nullptr};
  ::EnumWindows(Visit, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND WaitFor(const std::wstring& title, const std::wstring& className, DWORD timeoutMs) {
  const ULONGLONG end = ::GetTickCount64() + timeoutMs;
  for (;;) {
    if (HWND h = Find(title, className)) return h;
    if (::GetTickCount64() >= end) return nullptr;
    ::Sleep(kPollMs);
  }
}

int Box(const std::wstring& title, DWORD timeoutMs) {
  const HWND box = WaitFor(title, L"#32770", timeoutMs);
  if (!box) {
    std::printf("error=no message box titled %s\n", Escaped(title).c_str());
    return 1;
  }
  const HWND text = ::GetDlgItem(box, 0xFFFF);
  std::printf("title=%s\n", Escaped(title).c_str());
  std::printf("text=%s\n", text ? Escaped(TextOf(text)).c_str() : "");
  std::string buttons;
  for (auto [id, name] :
       {std::pair{IDOK, "OK"}, {IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}})
    if (::GetDlgItem(box, id)) buttons += buttons.empty() ? name : std::string(",") + name;
  std::printf("buttons=%s\n", buttons.c_str());
  const HWND owner = ::GetWindow(box, GW_OWNER);
  std::printf("owner_class=%s\n", owner ? Escaped(ClassOf(owner)).c_str() : "");
  std::printf("owner_title=%s\n", owner ? Escaped(TextOf(owner)).c_str() : "");
  std::printf("owner_visible=%d\n", owner && ::IsWindowVisible(owner) ? 1 : 0);
  const LONG ex = ::GetWindowLongW(box, GWL_EXSTYLE);
  std::printf("box_topmost=%d\n", (ex & WS_EX_TOPMOST) ? 1 : 0);
  std::fflush(stdout);
  return 0;
}

int Press(const std::wstring& title, int id, DWORD timeoutMs) {
  const HWND box = WaitFor(title, L"#32770", timeoutMs);
  const HWND button = box ? ::GetDlgItem(box, id) : nullptr;
  if (!button) {
    std::printf("error=no button %d in a box titled %s\n", id, Escaped(title).c_str());
    return 1;
  }
  DWORD_PTR r = 0;
  ::SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &r);
  std::printf("pressed=%d\n", id);
  return 0;
}

struct State {
  std::wstring caption, status, start, end;
  long pos = -1, low = 0, high = 0;
  bool operator<(const State& o) const {
    return std::tie(caption, status, pos, low, high, start, end) <
           std::tie(o.caption, o.status, o.pos, o.low, o.high, o.start, o.end);
  }
};

// The text a window holds, read from the window system without a message to its thread: the
// updater answers messages only when it drains its queue (at most every 10 ms during a pass, not
// at all while it opens or closes databases), so a short pass could be over before a state read
// through messages is complete.
std::wstring HeldText(HWND h) {
  wchar_t buf[1024] = {};
  const int n = h ? ::InternalGetWindowText(h, buf, 1024) : 0;
  return std::wstring(buf, n > 0 ? n : 0);
}

// The texts always; the bar (which only answers messages) when its thread answers in time, else
// pos -1. Each message waits for the updater's next drain of its queue, so the range, which
// only a new pass could change, is asked again only when the caption changed or it was not
// answered; the position is asked every time.
bool Read(HWND w, State& s, State& last) {
  namespace f = tmu::win32form;
  s.caption = HeldText(w);
  s.status = HeldText(::GetDlgItem(w, f::kLblText));
  s.start = HeldText(::GetDlgItem(w, f::kLblStart));
  s.end = HeldText(::GetDlgItem(w, f::kLblEnd));
  DWORD_PTR pos = 0;
  const HWND bar = ::GetDlgItem(w, f::kProgressBar);
  if (!bar) return false;
  if (!::SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, kBarTimeoutMs, &pos)) {
    s.pos = -1;
    return true;
  }
  s.pos = static_cast<long>(pos);
  if (last.pos >= 0 && last.caption == s.caption) {
    s.low = last.low;
    s.high = last.high;
  } else {
    // The range comes back through memory of this process only for the low word; ask for both
    // ends by value (wParam TRUE: low end, FALSE: high end).
    DWORD_PTR low = 0, high = 0;
    if (!::SendMessageTimeoutW(bar, PBM_GETRANGE, TRUE, 0, SMTO_ABORTIFHUNG, kBarTimeoutMs, &low) ||
        !::SendMessageTimeoutW(bar, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, kBarTimeoutMs,
                               &high)) {
      s.pos = -1;  // not a whole reading of the bar
      return true;
    }
    s.low = static_cast<long>(low);
    s.high = static_cast<long>(high);
  }
  last = s;
  return true;
}

void PrintStyles(HWND w) {
  const LONG style = ::GetWindowLongW(w, GWL_STYLE);
  const LONG ex = ::GetWindowLongW(w, GWL_EXSTYLE);
  RECT client{}, frame{};
  ::GetClientRect(w, &client);
  ::GetWindowRect(w, &frame);
  const int cx = ::GetSystemMetrics(SM_CXSCREEN), cy = ::GetSystemMetrics(SM_CYSCREEN);
  const int midX = (frame.left + frame.right) / 2, midY = (frame.top + frame.bottom) / 2;
  std::printf("topmost=%d\n", (ex & WS_EX_TOPMOST) ? 1 : 0);
  std::printf("caption_bar=%d\n", (style & WS_CAPTION) == WS_CAPTION ? 1 : 0);
  std::printf("system_menu=%d\n", (style & WS_SYSMENU) ? 1 : 0);
  std::printf("sizable=%d\n", (style & WS_THICKFRAME) ? 1 : 0);
  std::printf("minimize_box=%d\nmaximize_box=%d\n", (style & WS_MINIMIZEBOX) ? 1 : 0,
              (style & WS_MAXIMIZEBOX) ? 1 : 0);
  // A top-level window gets a task-bar button unless it is a tool window or owned, or unless
  // it asks for one with WS_EX_APPWINDOW.
  const bool owned = ::GetWindow(w, GW_OWNER) != nullptr;
  const bool taskbar = (ex & WS_EX_APPWINDOW) || (!(ex & WS_EX_TOOLWINDOW) && !owned);
  std::printf("taskbar_button=%d\nowned=%d\n", taskbar ? 1 : 0, owned ? 1 : 0);
  std::printf("client=%ldx%ld\n", client.right - client.left, client.bottom - client.top);
  std::printf("centred=%d\n",
              (std::abs(midX - cx / 2) <= 1 && std::abs(midY - cy / 2) <= 1) ? 1 : 0);
  // The icon is checked inside the process (window_check_win32.cpp): Wine answers WM_GETICON
  // from another process with nothing.
}

void PrintState(const State& s) {
  std::printf("state caption=%s|status=%s|pos=%ld|range=%ld..%ld|start=%s|end=%s\n",
              Escaped(s.caption).c_str(), Escaped(s.status).c_str(), s.pos, s.low, s.high,
              Escaped(s.start).c_str(), Escaped(s.end).c_str());
  std::fflush(stdout);
}

int Watch(DWORD timeoutMs, const std::wstring& holdFile, long holdPos) {
  const HWND w = WaitFor(L"", tmu::win32form::kClassName, timeoutMs);
  if (!w) {
    std::printf("error=no progress window\n");
    return 1;
  }
  const ULONGLONG end = ::GetTickCount64() + timeoutMs;
  std::set<State> seen;
  State bar;  // the last whole reading of the bar
  std::wstring lastCaption;
  bool held = false;
  int printed = 0;
  while (::IsWindow(w) && ::GetTickCount64() < end) {
    State s;
    if (Read(w, s, bar) && !seen.count(s)) {
      // The window was found visible: loaded, placed and shown, so its styles are final.
      if (seen.empty()) PrintStyles(w);
      seen.insert(s);
      // Every caption change, and a sample of the rest.
      if (s.caption != lastCaption || printed < 40) {
        PrintState(s);
        ++printed;
      }
      lastCaption = s.caption;
      if (!held && s.pos >= holdPos && !holdFile.empty()) {
        held = true;
        DWORD pid = 0;
        const DWORD tid = ::GetWindowThreadProcessId(w, &pid);
        const HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, tid);
        if (thread && ::SuspendThread(thread) != static_cast<DWORD>(-1)) {
          std::printf("held\n");
          std::fflush(stdout);
          const ULONGLONG holdEnd = ::GetTickCount64() + 30000;
          while (::GetFileAttributesW(holdFile.c_str()) == INVALID_FILE_ATTRIBUTES &&
                 ::GetTickCount64() < holdEnd)
            ::Sleep(kPollMs);
          ::ResumeThread(thread);
          std::printf("resumed\n");
        } else {
          std::printf("hold_failed=%lu\n", ::GetLastError());
        }
        if (thread) ::CloseHandle(thread);
      }
    }
    ::Sleep(5);
  }
  std::printf("states_seen=%zu\n", seen.size());
  std::printf("window_gone=%d\n", ::IsWindow(w) ? 0 : 1);
  return ::IsWindow(w) ? 1 : 0;
}

int Gone(const std::wstring& title, DWORD timeoutMs) {
  const ULONGLONG end = ::GetTickCount64() + timeoutMs;
  while (Find(title, L"")) {
    if (::GetTickCount64() >= end) {
      std::printf("error=still there\n");
      return 1;
    }
    ::Sleep(kPollMs);
  }
  return 0;
}

int Timed(const std::wstring& question, const std::wstring& done, DWORD timeoutMs) {
  const HWND box = WaitFor(question, L"#32770", timeoutMs);
  const HWND yes = box ? ::GetDlgItem(box, IDYES) : nullptr;
  if (!yes) {
    std::printf("error=no question titled %s\n", Escaped(question).c_str());
    return 1;
  }
  LARGE_INTEGER freq, t0, t1, working{};
  ::QueryPerformanceFrequency(&freq);
  ::QueryPerformanceCounter(&t0);
  DWORD_PTR r = 0;
  ::SendMessageTimeoutW(yes, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &r);
  const ULONGLONG end = ::GetTickCount64() + timeoutMs;
  HWND finished = nullptr;
  // Every millisecond: whether the window shows the copy's first row (its status line "…更新中
  // ... 1/n件", painted together with the copy's caption), read from the window system without
  // a message to the busy program; and the completion box.
  HWND status = nullptr;
  while (!(finished = Find(done, L"#32770")) && ::GetTickCount64() < end) {
    if (!working.QuadPart) {
      if (!status) {
        if (const HWND progress = Find(L"", tmu::win32form::kClassName))
          status = ::GetDlgItem(progress, tmu::win32form::kLblText);
      }
      wchar_t text[256] = {};
      if (status && ::InternalGetWindowText(status, text, 256) > 0 &&
          std::wcsstr(text, L"更新中 ... 1/"))
        ::QueryPerformanceCounter(&working);
    }
    ::Sleep(1);
  }
  ::QueryPerformanceCounter(&t1);
  if (!finished) {
    std::printf("error=no box titled %s\n", Escaped(done).c_str());
    return 1;
  }
  std::printf("update_ms=%lld\n", (t1.QuadPart - t0.QuadPart) * 1000 / freq.QuadPart);
  // From the copy's first row shown; -1 where it was never seen.
  std::printf("work_ms=%lld\n",
              working.QuadPart ? (t1.QuadPart - working.QuadPart) * 1000 / freq.QuadPart : -1LL);
  const HWND text = ::GetDlgItem(finished, 0xFFFF);
  std::printf("text=%s\n", text ? Escaped(TextOf(text)).c_str() : "");
  std::fflush(stdout);
  if (const HWND ok = ::GetDlgItem(finished, IDOK))
    ::SendMessageTimeoutW(ok, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &r);
  return 0;
}

// The filtered token linked to this process's full one; nullptr when this process has none.
HANDLE LimitedToken() {
  HANDLE own = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &own)) return nullptr;
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  const bool full = ::GetTokenInformation(own, TokenElevationType, &type, sizeof type, &size) &&
                    type == TokenElevationTypeFull &&
                    ::GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size);
  ::CloseHandle(own);
  return full ? linked.LinkedToken : nullptr;
}

int Run(DWORD timeoutMs, const std::wstring& program, bool limited) {
  std::wstring cmd = L"\"" + program + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const HANDLE token = limited ? LimitedToken() : nullptr;
  if (limited && !token) {
    std::printf("started=0\nstart_error=no limited token\n");
    return 1;
  }
  const BOOL started = token ? ::CreateProcessAsUserW(token, nullptr, cmd.data(), nullptr, nullptr,
                                                      FALSE, 0, nullptr, nullptr, &si, &pi)
                             : ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0,
                                                nullptr, nullptr, &si, &pi);
  const DWORD error = ::GetLastError();
  if (token) ::CloseHandle(token);
  if (!started) {
    std::printf("started=0\nstart_error=%lu\n", error);
    return 1;
  }
  std::printf("started=1\npid=%lu\n", pi.dwProcessId);
  if (limited) std::printf("limited=1\n");
  std::fflush(stdout);
  const ULONGLONG begin = ::GetTickCount64();
  const DWORD waited = ::WaitForSingleObject(pi.hProcess, timeoutMs);
  DWORD code = 259;
  ::GetExitCodeProcess(pi.hProcess, &code);
  if (waited == WAIT_TIMEOUT) {
    std::printf("timed_out=1\n");
    ::TerminateProcess(pi.hProcess, 255);
  }
  std::printf("exit=%lu\nran_ms=%llu\n", code, ::GetTickCount64() - begin);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return waited == WAIT_TIMEOUT ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring cmd = argc > 1 ? argv[1] : L"";
  auto num = [](const wchar_t* s) { return static_cast<DWORD>(std::wcstoul(s, nullptr, 10)); };
  if (cmd == L"box" && argc == 4) return Box(argv[2], num(argv[3]));
  if (cmd == L"press" && argc == 5)
    return Press(argv[2], static_cast<int>(num(argv[3])), num(argv[4]));
  if (cmd == L"watch" && (argc == 4 || argc == 5))
    return Watch(num(argv[2]), argv[3], argc == 5 ? static_cast<long>(num(argv[4])) : 1);
  if (cmd == L"gone" && argc == 4) return Gone(argv[2], num(argv[3]));
  if (cmd == L"run" && argc == 4) return Run(num(argv[2]), argv[3], false);
  if (cmd == L"run-limited" && argc == 4) return Run(num(argv[2]), argv[3], true);
  if (cmd == L"timed" && argc == 5) return Timed(argv[2], argv[3], num(argv[4]));
  std::fprintf(stderr, "usage: see the head of automation_win32.cpp\n");
  return 2;
}
