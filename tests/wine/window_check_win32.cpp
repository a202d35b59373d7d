// Checks of the Win32 progress window from inside its own process (its icon, font, layout and
// bar, which another process cannot read under Wine). Built with the updater's resources. Prints
// one line per check; exits 0 when all pass.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/platform_win32.h"
#include "platform/win32_api.h"
#include "ui/form_layout.h"
#include "ui/progress_window.h"
#include "ui/progress_window_win32.h"
#include "ui/repaint_pacer.h"
// commctrl.h needs the types of windows.h first.
#include <commctrl.h>
#include <uxtheme.h>

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL:", what.c_str());
  if (!ok) ++failures;
}

std::string Text(HWND h) {
  wchar_t buf[1024] = {};
  ::GetWindowTextW(h, buf, 1024);
  return tmu::Narrow(buf);
}

long Pos(HWND w) {
  return static_cast<long>(
      ::SendMessageW(::GetDlgItem(w, tmu::win32form::kProgressBar), PBM_GETPOS, 0, 0));
}

int IconSize(HICON icon) {
  ICONINFO info{};
  if (!icon || !::GetIconInfo(icon, &info)) return 0;
  BITMAP bm{};
  ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
  if (info.hbmColor) ::DeleteObject(info.hbmColor);
  if (info.hbmMask) ::DeleteObject(info.hbmMask);
  return bm.bmWidth;
}

// A child's place in the client area.
RECT ChildRect(HWND parent, int id) {
  RECT r{};
  const HWND c = ::GetDlgItem(parent, id);
  ::GetWindowRect(c, &r);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

bool Placed(HWND w, int id, const tmu::form::Control& c, int dpi) {
  using tmu::form::TwipsToPixels;
  const RECT r = ChildRect(w, id);
  return r.left == TwipsToPixels(c.rect.left, dpi) && r.top == TwipsToPixels(c.rect.top, dpi) &&
         r.right - r.left == TwipsToPixels(c.rect.width, dpi) &&
         r.bottom - r.top == TwipsToPixels(c.rect.height, dpi);
}

std::string Show(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

std::string Show(const tmu::form::PixelRect& r) {
  return Show(RECT{r.left, r.top, r.right, r.bottom});
}

// The children's rectangles in the client area, in the order of the layout's controls.
struct Children {
  RECT lblText, progressBar, lblStart, lblEnd;
};

Children ReadChildren(HWND w) {
  namespace f = tmu::win32form;
  return {ChildRect(w, f::kLblText), ChildRect(w, f::kProgressBar), ChildRect(w, f::kLblStart),
          ChildRect(w, f::kLblEnd)};
}

// Where the children are against where the layout at a resolution puts them; empty if they match.
std::string Misplaced(const Children& c, const tmu::form::PixelLayout& l) {
  std::string out;
  const struct {
    const char* name;
    const RECT& is;
    const tmu::form::PixelRect& want;
  } rows[] = {{"lblText", c.lblText, l.lblText},
              {"ProgressBar", c.progressBar, l.progressBar},
              {"lblStart", c.lblStart, l.lblStart},
              {"lblEnd", c.lblEnd, l.lblEnd}};
  for (const auto& r : rows) {
    if (Show(r.is) != Show(r.want))
      out += std::string(" ") + r.name + " " + Show(r.is) + " not " + Show(r.want);
  }
  return out;
}

LOGFONTW LabelFont(HWND w, HFONT* handle = nullptr) {
  LOGFONTW lf{};
  const HFONT font = reinterpret_cast<HFONT>(
      ::SendMessageW(::GetDlgItem(w, tmu::win32form::kLblText), WM_GETFONT, 0, 0));
  if (handle) *handle = font;
  if (font) ::GetObjectW(font, sizeof lf, &lf);
  return lf;
}

// The process's DPI awareness as the manifest sets it (2: per monitor); -1 where the functions
// of Windows 10 are missing.
int ThreadDpiAwareness() {
  using GetContextFn = HANDLE(WINAPI*)();
  using AwarenessFn = int(WINAPI*)(HANDLE);
  const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  const auto get = reinterpret_cast<GetContextFn>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
  const auto awareness = reinterpret_cast<AwarenessFn>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
  return get && awareness ? awareness(get()) : -1;
}

// A move to a screen of another resolution, as Windows reports it: WM_DPICHANGED with the new
// resolution and a suggested rectangle. The rectangle keeps the window's corner and frame and
// holds the client area of the layout at the new resolution (Wine draws the frame at the system
// resolution whatever the message says).
void CheckDpiChange(HWND w, int from, int to) {
  namespace f = tmu::win32form;
  const auto& form = tmu::form::kFrmMain;
  const std::string step = " (" + std::to_string(from) + " to " + std::to_string(to) + " dpi)";
  const Children before = ReadChildren(w);
  const std::string caption = Text(w);
  const std::string status = Text(::GetDlgItem(w, f::kLblText));
  const long pos = Pos(w);
  HFONT oldFont = nullptr;
  const LOGFONTW oldLf = LabelFont(w, &oldFont);
  RECT frame{}, client{};
  ::GetWindowRect(w, &frame);
  ::GetClientRect(w, &client);
  const tmu::form::PixelLayout target = tmu::form::LayoutAt(form, to);
  RECT suggested = frame;
  suggested.right = frame.right - client.right + target.clientWidth;
  suggested.bottom = frame.bottom - client.bottom + target.clientHeight;
  Check(::SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(to, to),
                       reinterpret_cast<LPARAM>(&suggested)) == 0,
        "WM_DPICHANGED handled" + step);

  RECT now{};
  ::GetWindowRect(w, &now);
  Check(Show(now) == Show(suggested),
        "window at the suggested rectangle " + Show(suggested) + ": " + Show(now) + step);
  ::GetClientRect(w, &client);
  Check(
      client.right == target.clientWidth && client.bottom == target.clientHeight,
      "client area " + std::to_string(client.right) + " x " + std::to_string(client.bottom) + step);
  const Children after = ReadChildren(w);
  const std::string misplaced = Misplaced(after, target);
  Check(misplaced.empty(), "children laid out anew from the stored twips" + step + misplaced);
  Check(Show(after.progressBar) != Show(before.progressBar), "the bar moved or grew" + step);

  HFONT newFont = nullptr;
  const LOGFONTW newLf = LabelFont(w, &newFont);
  const int want = ::MulDiv(std::abs(oldLf.lfHeight), to, from);
  Check(newFont && newFont != oldFont && std::abs(std::abs(newLf.lfHeight) - want) <= 1 &&
            std::wstring(newLf.lfFaceName) == oldLf.lfFaceName,
        "labels get the message font made for the new resolution: height " +
            std::to_string(oldLf.lfHeight) + " to " + std::to_string(newLf.lfHeight) + step);
  LOGFONTW gone{};
  Check(oldFont && ::GetObjectW(oldFont, sizeof gone, &gone) == 0,
        "the old font is released" + step);
  Check(Text(w) == caption && Text(::GetDlgItem(w, f::kLblText)) == status && Pos(w) == pos,
        "title, status line and bar kept" + step);
}

// The system's metric at a resolution: the per-dpi function where Windows has it.
int MetricAt(int index, int dpi) {
  using ForDpiFn = int(WINAPI*)(int, UINT);
  const auto forDpi = reinterpret_cast<ForDpiFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  return forDpi ? forDpi(index, static_cast<UINT>(dpi)) : ::GetSystemMetrics(index);
}

// The frame: a dialog frame with the normal caption, owned by a hidden window of the program
// that keeps it out of the task bar. The caption's height is the frame's top less its side
// (the dialog frame is as thick at the top as at the sides).
void CheckFrame(HWND w, int dpi) {
  namespace f = tmu::win32form;
  const LONG style = ::GetWindowLongW(w, GWL_STYLE);
  const LONG ex = ::GetWindowLongW(w, GWL_EXSTYLE);
  Check((ex & WS_EX_TOOLWINDOW) == 0, "not a tool window");
  Check((style & WS_CAPTION) == WS_CAPTION && (ex & WS_EX_DLGMODALFRAME) != 0 &&
            (style & (WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) == 0,
        "fixed dialog frame with a caption and nothing but the title in it");
  RECT frame{};
  ::GetWindowRect(w, &frame);
  POINT origin{0, 0};
  ::ClientToScreen(w, &origin);
  const int caption = (origin.y - frame.top) - (origin.x - frame.left);
  const int normal = MetricAt(SM_CYCAPTION, dpi);
  const int small = MetricAt(SM_CYSMCAPTION, dpi);
  Check(caption == normal && normal != small, "normal caption: " + std::to_string(caption) +
                                                  " pixels (normal " + std::to_string(normal) +
                                                  ", small " + std::to_string(small) + ")");

  const HWND owner = ::GetWindow(w, GW_OWNER);
  wchar_t ownerClass[64] = {};
  if (owner) ::GetClassNameW(owner, ownerClass, 64);
  DWORD ownerPid = 0;
  if (owner) ::GetWindowThreadProcessId(owner, &ownerPid);
  Check(owner && owner != ::GetDesktopWindow() &&
            std::wstring(ownerClass) == f::kApplicationClassName &&
            ownerPid == ::GetCurrentProcessId(),
        "owned by the program's application window (" + tmu::Narrow(ownerClass) + ")");
  Check(owner && !::IsWindowVisible(owner) &&
            ::GetAncestor(owner, GA_PARENT) == ::GetDesktopWindow() &&
            ::GetWindow(owner, GW_OWNER) == nullptr,
        "the owner is a hidden top-level window without an owner");
  // Owned and not asking for one: no task-bar button.
  Check((ex & WS_EX_APPWINDOW) == 0, "no task-bar button (owned, no WS_EX_APPWINDOW)");
}

// What the box owned by the progress window showed, read while it is up.
struct BoxSeen {
  HWND window;
  HWND box = nullptr;
  bool topmost = false;
  bool aboveWindow = false;
  bool ownerHidden = false;
  int ticks = 0;
};
BoxSeen* boxSeen = nullptr;

struct BoxSearch {
  HWND owner, found;
};

BOOL CALLBACK VisitThreadWindow(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<BoxSearch*>(lp);
  wchar_t cls[16] = {};
  ::GetClassNameW(h, cls, 16);
  if (std::wstring(cls) != L"#32770" || !::IsWindowVisible(h) ||
      (s->owner && ::GetWindow(h, GW_OWNER) != s->owner))
    return TRUE;
  s->found = h;
  return FALSE;
}

// A visible box of this thread; with an owner given, only one it owns.
HWND ThreadBox(HWND owner) {
  BoxSearch search{owner, nullptr};
  ::EnumThreadWindows(::GetCurrentThreadId(), VisitThreadWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Runs inside the box's modal loop: finds the box, reads its place in the stacking order and
// presses OK; after 10 s without a box owned by the window it closes whatever box of this
// thread is up, so that the check fails rather than hangs.
void CALLBACK InspectBox(HWND, UINT, UINT_PTR id, DWORD) {
  const HWND box = ThreadBox(boxSeen->window);
  if (!box && ++boxSeen->ticks < 200) return;
  ::KillTimer(nullptr, id);
  if (box) {
    boxSeen->box = box;
    boxSeen->topmost = (::GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    // From the top of the stacking order down: the box comes before the progress window.
    for (HWND h = ::GetTopWindow(nullptr); h; h = ::GetWindow(h, GW_HWNDNEXT)) {
      if (h == boxSeen->window) break;
      if (h == box) boxSeen->aboveWindow = true;
    }
    const HWND owner = ::GetWindow(boxSeen->window, GW_OWNER);
    boxSeen->ownerHidden = owner && !::IsWindowVisible(owner);
  }
  if (const HWND any = box ? box : ThreadBox(nullptr)) ::PostMessageW(any, WM_COMMAND, IDOK, 0);
}

// The error box as the program shows it: through the platform, owned by the shown window.
void CheckBoxAbove(tmu::Platform& platform, HWND w) {
  BoxSeen seen{w};
  boxSeen = &seen;
  ::SetTimer(nullptr, 0, 50, InspectBox);
  const int answer = platform.MessageBox("エラーの箱", "料金所マスター更新", 16);
  boxSeen = nullptr;
  Check(seen.box != nullptr && answer == 1, "the error box is owned by the progress window");
  Check(seen.topmost && seen.aboveWindow,
        "the error box is topmost and above the topmost progress window");
  Check(seen.ownerHidden && ::IsWindowVisible(w) &&
            (::GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST),
        "under the box the window stays shown and topmost, its owner hidden");
}

int labelTexts = 0;
WNDPROC labelProc = nullptr;

LRESULT CALLBACK CountingLabelProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // Wine's static control draws its new text within WM_SETTEXT, without a WM_PAINT.
  if (msg == WM_SETTEXT) ++labelTexts;
  return ::CallWindowProcW(labelProc, h, msg, wp, lp);
}

// The row loops' pattern (Value, status text, yield) through the real window and pump: the
// label gets a new text at the first row, at most once per pacing interval, and at the last row,
// whose count is what stays on the screen; what the pacing held back is painted by the hook
// that runs before a message box.
void CheckPacedPass(tmu::Platform& platform, tmu::ProgressWindow& window, HWND w) {
  namespace f = tmu::win32form;
  using Clock = std::chrono::steady_clock;
  const HWND label = ::GetDlgItem(w, f::kLblText);
  labelProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(label, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingLabelProc)));
  const auto pass = [&](int rows, int upTo) {
    window.SetMin(0);
    window.SetMax(static_cast<float>(rows));
    for (int n = 1; n <= upTo; ++n) {
      window.SetValue(static_cast<float>(n));
      window.SetStatusText("料金所テーブル更新中 ... " + std::to_string(n) + "/" +
                           std::to_string(rows) + "件");
      tmu::DoEvents(platform, window);
    }
  };

  labelTexts = 0;
  const auto t0 = Clock::now();
  pass(10000, 10000);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  const long most = static_cast<long>(ms / tmu::RepaintPacer::kInterval.count()) + 3;
  Check(labelTexts >= 2 && labelTexts <= most,
        "10000 rows in " + std::to_string(ms) + " ms: " + std::to_string(labelTexts) +
            " new texts of the status line (at most " + std::to_string(most) + ")");
  Check(Text(label) == "料金所テーブル更新中 ... 10000/10000件" && Pos(w) == f::kBarSteps,
        "the last row is on the screen: " + Text(label));

  // A pass cut short: its last rows wait for the interval, then the hook before a box shows
  // them.
  const auto t1 = Clock::now();
  pass(100, 60);
  const bool quick = Clock::now() - t1 < tmu::RepaintPacer::kInterval;
  const std::string shown = Text(label);
  Check(!quick || shown == "料金所テーブル更新中 ... 1/100件",
        "rows after a pass's first wait for the interval: " + shown);
  platform.RunHaltHooks();
  Check(Text(label) == "料金所テーブル更新中 ... 60/100件" && Pos(w) == 6000,
        "before a box the window shows the current row: " + Text(label));
  ::SetWindowLongPtrW(label, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(labelProc));
}

}  // namespace

// Argument: the screen resolution the run is set up for (dots per inch), checked first.
int main(int argc, char** argv) {
  namespace f = tmu::win32form;
  const auto& form = tmu::form::kFrmMain;
  auto platform = tmu::CreateSystemPlatform();
  auto window = tmu::CreateSystemProgressWindow(*platform);

  window->Load();
  HWND w = ::FindWindowW(f::kClassName, nullptr);
  Check(w != nullptr && window->IsLoaded(), "load creates the window");
  if (!w) return 1;
  Check(!::IsWindowVisible(w), "hidden after load");
  Check((::GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, "topmost after Form_Load");

  const HICON big = reinterpret_cast<HICON>(::SendMessageW(w, WM_GETICON, ICON_BIG, 0));
  const HICON small = reinterpret_cast<HICON>(::SendMessageW(w, WM_GETICON, ICON_SMALL, 0));
  Check(IconSize(big) == 32, "its own 32 x 32 icon");
  Check(IconSize(small) == 16, "its own 16 x 16 icon");

  window->Show();
  Check(::IsWindowVisible(w) != FALSE, "visible after show");
  Check(Text(w) == "準備中...", "stored caption: " + Text(w));
  Check(Text(::GetDlgItem(w, f::kLblText)).empty(), "empty status line");
  Check(Text(::GetDlgItem(w, f::kLblStart)) == "0%" && Text(::GetDlgItem(w, f::kLblEnd)) == "100%",
        "scale marks 0% and 100%");
  Check(Pos(w) == 0, "empty bar");
  PBRANGE range{};
  ::SendMessageW(::GetDlgItem(w, f::kProgressBar), PBM_GETRANGE, FALSE,
                 reinterpret_cast<LPARAM>(&range));
  Check(range.iLow == 0 && range.iHigh == f::kBarSteps, "bar control range 0 to 10000");
  Check(::GetWindowTheme(::GetDlgItem(w, f::kProgressBar)) == nullptr,
        "bar drawn without visual styles");

  // Layout: the stored twips at the window's resolution.
  const HDC dc = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
  ::ReleaseDC(nullptr, dc);
  if (argc > 1) Check(dpi == std::atoi(argv[1]), "screen at " + std::string(argv[1]) + " dpi");
  RECT client{};
  ::GetClientRect(w, &client);
  Check(client.right == tmu::form::TwipsToPixels(form.clientWidth, dpi) &&
            client.bottom == tmu::form::TwipsToPixels(form.clientHeight, dpi),
        "client area " + std::to_string(client.right) + " x " + std::to_string(client.bottom) +
            " at " + std::to_string(dpi) + " dpi");
  Check(Placed(w, f::kLblText, form.lblText, dpi), "lblText placed as stored");
  Check(Placed(w, f::kProgressBar, form.progressBar, dpi), "ProgressBar placed as stored");
  Check(Placed(w, f::kLblStart, form.lblStart, dpi), "lblStart placed as stored");
  Check(Placed(w, f::kLblEnd, form.lblEnd, dpi), "lblEnd placed as stored");
  RECT frame{};
  ::GetWindowRect(w, &frame);
  Check(std::abs((frame.left + frame.right) / 2 - ::GetSystemMetrics(SM_CXSCREEN) / 2) <= 1 &&
            std::abs((frame.top + frame.bottom) / 2 - ::GetSystemMetrics(SM_CYSCREEN) / 2) <= 1,
        "centred on the screen");

  // The system's message font on the labels.
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof ncm;
  ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
  LOGFONTW lf{};
  const HFONT font =
      reinterpret_cast<HFONT>(::SendMessageW(::GetDlgItem(w, f::kLblText), WM_GETFONT, 0, 0));
  Check(font && ::GetObjectW(font, sizeof lf, &lf) &&
            std::wstring(lf.lfFaceName) == ncm.lfMessageFont.lfFaceName,
        "labels use the message font " + tmu::Narrow(ncm.lfMessageFont.lfFaceName));

  CheckFrame(w, dpi);
  CheckBoxAbove(*platform, w);

  // What the callers set shows at the next event processing, not before.
  window->SetCaption("ZEPHYX3 料金所マスターを更新しています...");
  window->SetStatusText("料金所テーブル更新中 ... 1/3件");
  Check(Text(w) == "準備中...", "a new caption waits for event processing");
  tmu::DoEvents(*platform, *window);
  Check(Text(w) == "ZEPHYX3 料金所マスターを更新しています...", "caption after event processing");
  Check(Text(::GetDlgItem(w, f::kLblText)) == "料金所テーブル更新中 ... 1/3件", "status line");

  // The bar: a single-precision range mapped onto the control's steps; a new range is accepted
  // while an older value lies outside it.
  struct Step {
    float min, max, value;
    long pos;
  } steps[] = {
      {0, 5000, 5000, 10000}, {0, 120, 5000, 10000}, {0, 120, 1, 83},
      {0, 3, 2, 6667},        {10, 20, 15, 5000},    {0, 100, 0, 0},
  };
  for (const Step& s : steps) {
    window->SetMin(s.min);
    window->SetMax(s.max);
    window->SetValue(s.value);
    tmu::DoEvents(*platform, *window);
    char what[96];
    std::snprintf(what, sizeof what, "bar at %g of %g to %g: position %ld of %d", s.value, s.min,
                  s.max, Pos(w), f::kBarSteps);
    Check(Pos(w) == s.pos, what);
  }

  // The manifest makes the program per-monitor DPI aware, so the window follows a change of
  // resolution, and back again to exactly where it was.
  Check(ThreadDpiAwareness() == 2, "per-monitor DPI aware through the manifest (" +
                                       std::to_string(ThreadDpiAwareness()) + ")");
  const int other = dpi == 192 ? 120 : 192;
  SIZE scaled{};
  const LRESULT answered =
      ::SendMessageW(w, 0x02E4 /* WM_GETDPISCALEDSIZE */, static_cast<WPARAM>(other),
                     reinterpret_cast<LPARAM>(&scaled));
  const tmu::form::PixelLayout otherLayout = tmu::form::LayoutAt(form, other);
  Check(answered == TRUE && scaled.cx > otherLayout.clientWidth &&
            scaled.cy > otherLayout.clientHeight && scaled.cx - otherLayout.clientWidth < 64 &&
            scaled.cy - otherLayout.clientHeight < 128,
        "its size at " + std::to_string(other) + " dpi on request: " + std::to_string(scaled.cx) +
            " x " + std::to_string(scaled.cy));
  window->SetValue(25);
  window->SetStatusText("履歴テーブル更新中 ... 2/3件");
  tmu::DoEvents(*platform, *window);
  const Children first = ReadChildren(w);
  CheckDpiChange(w, dpi, other);
  CheckDpiChange(w, other, dpi);
  const Children back = ReadChildren(w);
  Check(Show(back.lblText) == Show(first.lblText) &&
            Show(back.progressBar) == Show(first.progressBar) &&
            Show(back.lblStart) == Show(first.lblStart) && Show(back.lblEnd) == Show(first.lblEnd),
        "back at " + std::to_string(dpi) + " dpi the children are exactly where they began");

  CheckPacedPass(*platform, *window, w);

  ::SendMessageW(w, WM_CLOSE, 0, 0);
  Check(::IsWindow(w) != FALSE, "a close request is refused");

  window->Unload();
  Check(!::IsWindow(w) && !window->IsLoaded(), "unload destroys the window");

  window->SetValue(50);
  window->Load();
  window->Show();
  w = ::FindWindowW(f::kClassName, nullptr);
  Check(w && Text(w) == "準備中..." && Text(::GetDlgItem(w, f::kLblText)).empty() && Pos(w) == 0,
        "the next load starts from the stored description");
  window->Unload();

  std::printf("%s\n", failures == 0 ? "all passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}
