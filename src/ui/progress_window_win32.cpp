#include "ui/progress_window_win32.h"

#include "platform/win32_api.h"
// commctrl.h needs the types of windows.h first.
#include <commctrl.h>
#include <uxtheme.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "platform/platform.h"
#include "platform/platform_win32.h"
#include "resource_ids.h"
#include "ui/form_layout.h"
#include "ui/progress_window.h"
#include "ui/repaint_pacer.h"
#include "ui/window_model.h"

namespace tmu {

namespace {

using form::ControlKind;
using form::kFrmMain;

// Functions of newer Windows versions, looked up at run time so that the program still starts
// where they are missing.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);

template <class Fn>
Fn User32Function(const char* name) {
  const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(user32, name)))
                : nullptr;
}

int ScreenDpi() {
  const HDC dc = ::GetDC(nullptr);
  const int dpi = dc ? ::GetDeviceCaps(dc, LOGPIXELSY) : form::kDefaultDpi;
  if (dc) ::ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : form::kDefaultDpi;
}

int WindowDpi(HWND hwnd) {
  static const auto getDpiForWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (getDpiForWindow) {
    const UINT dpi = getDpiForWindow(hwnd);
    if (dpi > 0) return static_cast<int>(dpi);
  }
  return ScreenDpi();
}

// The system's message font at the window's resolution.
HFONT MessageFont(int dpi) {
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof ncm;
  static const auto forDpi =
      User32Function<SystemParametersInfoForDpiFn>("SystemParametersInfoForDpi");
  if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, static_cast<UINT>(dpi))) {
    return ::CreateFontIndirectW(&ncm.lfMessageFont);
  }
  if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0)) return nullptr;
  // The metrics come at the system resolution; scale them to the window's.
  ncm.lfMessageFont.lfHeight = ::MulDiv(ncm.lfMessageFont.lfHeight, dpi, ScreenDpi());
  return ::CreateFontIndirectW(&ncm.lfMessageFont);
}

[[noreturn]] void RaiseLastError() {
  const DWORD code = ::GetLastError();
  throw VbError(static_cast<std::int32_t>(HRESULT_FROM_WIN32(code)),
                "ウィンドウを作成できません。");
}

// A fixed dialog frame with the normal caption, which carries the title only: no system menu,
// so no icon and no close, minimise or maximise button, and no sizing border.
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME;

// Sent before WM_DPICHANGED to a per-monitor (v2) aware window (Windows 10 1703 and later), so
// that the suggested rectangle is the window's own size at the new resolution rather than its
// old size scaled; winuser.h declares it only for Windows 10 targets.
constexpr UINT kWmGetDpiScaledSize = 0x02E4;

// The frame around the client area of the stored layout at a resolution.
SIZE FrameSize(int dpi) {
  const form::PixelLayout layout = form::LayoutAt(kFrmMain, dpi);
  RECT r{0, 0, layout.clientWidth, layout.clientHeight};
  static const auto adjustForDpi =
      User32Function<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
  if (!adjustForDpi || !adjustForDpi(&r, kStyle, FALSE, kExStyle, static_cast<UINT>(dpi)))
    ::AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
  return {r.right - r.left, r.bottom - r.top};
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// The form has no owner window of the program's own and no task-bar button. We read the two
// together as the Visual Basic 6 runtime makes them hold: a hidden top-level window of the
// application, never shown, owns every form, and an owned window gets no task-bar button. So
// the frame can be a plain dialog frame with the normal caption, where a tool window (the
// other way to stay out of the task bar) would have the small one.
HWND CreateApplicationWindow(HINSTANCE instance) {
  static const bool registered = [instance] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = win32form::kApplicationClassName;
    return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  if (!registered) return nullptr;
  // WS_POPUP without WS_VISIBLE and of no size: nothing of it ever reaches the screen.
  return ::CreateWindowExW(0, win32form::kApplicationClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                           nullptr, instance, nullptr);
}

bool RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hIcon = static_cast<HICON>(
      ::LoadImageW(instance, MAKEINTRESOURCEW(IDI_TMU_APP), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
  wc.hIconSm = static_cast<HICON>(
      ::LoadImageW(instance, MAKEINTRESOURCEW(IDI_TMU_APP), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = win32form::kClassName;
  return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

class Win32ProgressWindow final : public ProgressWindow {
 public:
  explicit Win32ProgressWindow(Platform& platform) : platform_(platform) {}
  ~Win32ProgressWindow() override {
    Destroy();
    if (application_) ::DestroyWindow(application_);
  }

  void Load() override {
    if (!model_.Load()) return;
    try {
      Create();
    } catch (...) {
      Destroy();
      model_.Unload();
      throw;
    }
    // Whatever the pacing held back is on the screen before any message box is.
    haltHook_ = platform_.AddHaltHook([this] { Flush(); });
    Form_Load(platform_, hwnd_);
  }

  void Show() override {
    if (!model_.loaded()) Load();
    model_.Show();
    Push();
    ::ShowWindow(hwnd_, SW_SHOW);
    // While the window is up, message boxes belong to it, so none ends up behind it.
    platform_.SetMessageBoxOwner(hwnd_);
    // The first paint of the whole window, bar included, is what the pacing first learns a
    // paint costs; a pass's first row often repaints only the status line, far cheaper.
    pacer_.Painting();
    ::UpdateWindow(hwnd_);
    pacer_.Shown(model_);
  }

  void SetCaption(const std::string& caption) override { model_.SetCaption(caption); }
  void SetMin(float min) override { model_.SetMin(min); }
  void SetMax(float max) override { model_.SetMax(max); }
  void SetValue(float value) override { model_.SetValue(value); }
  void SetStatusText(const std::string& text) override { model_.SetStatusText(text); }
  void SetRowStatus(std::string_view prefix, long long row, long long rows) override {
    model_.SetRowStatus(prefix, row, rows);
  }

  // The per-row path: a synchronous repaint costs far more than a row (under Wine, 99 % of a
  // pass when done for every row), so it follows the shared pacing rule.
  void ProcessEvents() override {
    if (!hwnd_ || !model_.shown() || !pacer_.Due(model_)) return;
    Repaint();
  }

  void Unload() override {
    Flush();
    Destroy();
    model_.Unload();
  }

  bool IsLoaded() const override { return model_.loaded(); }

 private:
  void Create() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    static const bool controlsReady = [] {
      INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
      return ::InitCommonControlsEx(&icc) != FALSE;
    }();
    (void)controlsReady;  // without it the bar's creation below fails and reports the error
    if (!RegisterWindowClass(instance)) RaiseLastError();
    // The application window stays for the object's life, as the runtime's does for the
    // program's: every load of the form gets the same owner.
    if (!application_) application_ = CreateApplicationWindow(instance);
    if (!application_) RaiseLastError();
    hwnd_ = ::CreateWindowExW(kExStyle, win32form::kClassName, Wide(kFrmMain.caption).c_str(),
                              kStyle, 0, 0, 1, 1, application_, nullptr, instance, this);
    if (!hwnd_) RaiseLastError();

    // The stored layout in twips, drawn at the window's resolution.
    dpi_ = WindowDpi(hwnd_);
    const form::PixelLayout layout = form::LayoutAt(kFrmMain, dpi_);
    const SIZE frame = FrameSize(dpi_);
    const int x = (::GetSystemMetrics(SM_CXSCREEN) - frame.cx) / 2;
    const int y = (::GetSystemMetrics(SM_CYSCREEN) - frame.cy) / 2;
    ::SetWindowPos(hwnd_, nullptr, x, y, frame.cx, frame.cy, SWP_NOZORDER | SWP_NOACTIVATE);

    font_ = MessageFont(dpi_);
    lblText_ = Child(kFrmMain.lblText, win32form::kLblText, layout.lblText);
    bar_ = Child(kFrmMain.progressBar, win32form::kProgressBar, layout.progressBar);
    // The bar draws in the classic blocks of the Common Controls' ProgressBar, without visual
    // styles: a themed bar is drawn from the style's bitmaps, under Wine about 5 ms per part
    // (10 ms to fill it once in the 32-bit prefix), where the blocks cost a fraction of that and
    // the pacing can show the bar moving. A failure leaves the themed bar, which works as well.
    ::SetWindowTheme(bar_, L" ", L" ");
    Child(kFrmMain.lblStart, win32form::kLblStart, layout.lblStart);
    Child(kFrmMain.lblEnd, win32form::kLblEnd, layout.lblEnd);
    ::SendMessageW(bar_, PBM_SETRANGE32, 0, win32form::kBarSteps);

    const HICON big = reinterpret_cast<HICON>(::GetClassLongPtrW(hwnd_, GCLP_HICON));
    const HICON small = reinterpret_cast<HICON>(::GetClassLongPtrW(hwnd_, GCLP_HICONSM));
    if (big) ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (small) ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    Push();
  }

  HWND Child(const form::Control& c, int id, const form::PixelRect& r) {
    const bool bar = c.kind == ControlKind::kProgressBar;
    const DWORD style = WS_CHILD | WS_VISIBLE | (bar ? 0 : SS_LEFTNOWORDWRAP | SS_NOPREFIX);
    const HWND child = ::CreateWindowExW(
        0, bar ? PROGRESS_CLASSW : L"STATIC", bar ? L"" : Wide(c.text).c_str(), style, r.left,
        r.top, r.width(), r.height(), hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
        ::GetModuleHandleW(nullptr), nullptr);
    if (!child) RaiseLastError();
    if (font_) ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return child;
  }

 public:
  // The window's size at another resolution, asked before a move to that screen.
  bool OnGetDpiScaledSize(int dpi, SIZE* size) const {
    if (!size || dpi <= 0) return false;
    *size = FrameSize(dpi);
    return true;
  }

  // Moved to a screen of another resolution, or that screen's scaling changed: the stored layout
  // at the new resolution, in the rectangle the system suggests, with the message font of that
  // resolution.
  void OnDpiChanged(int dpi, const RECT& suggested) {
    if (dpi <= 0) return;
    dpi_ = dpi;
    const HFONT old = font_;
    font_ = MessageFont(dpi_);
    ::SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                   suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    const form::PixelLayout layout = form::LayoutAt(kFrmMain, dpi_);
    const struct {
      int id;
      const form::PixelRect& r;
    } children[] = {{win32form::kLblText, layout.lblText},
                    {win32form::kProgressBar, layout.progressBar},
                    {win32form::kLblStart, layout.lblStart},
                    {win32form::kLblEnd, layout.lblEnd}};
    for (const auto& [id, r] : children) {
      const HWND child = ::GetDlgItem(hwnd_, id);
      if (!child) continue;
      ::SetWindowPos(child, nullptr, r.left, r.top, r.width(), r.height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
      if (font_) ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    }
    // The controls hold the new font now; the old one can go. Without a new one (the system
    // metrics not readable) the labels keep the old font rather than lose theirs.
    if (font_) {
      if (old) ::DeleteObject(old);
    } else {
      font_ = old;
    }
    ::InvalidateRect(hwnd_, nullptr, TRUE);
  }

 private:
  void Repaint() {
    pacer_.Painting();
    Push();
    ::RedrawWindow(hwnd_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    pacer_.Shown(model_);
  }

  // What the pacing held back, shown now (a hook: it must not throw).
  void Flush() noexcept {
    try {
      if (hwnd_ && model_.shown() && pacer_.Pending(model_)) Repaint();
    } catch (...) {
      // A text that cannot be converted leaves the window as it was; the box still comes.
    }
  }

  // Hands what the model holds to the window and its controls.
  void Push() {
    if (!hwnd_) return;
    if (model_.caption() != shownCaption_) {
      ::SetWindowTextW(hwnd_, Wide(model_.caption()).c_str());
      shownCaption_ = model_.caption();
    }
    if (model_.statusText() != shownStatus_) {
      ::SetWindowTextW(lblText_, Wide(model_.statusText()).c_str());
      shownStatus_ = model_.statusText();
    }
    const auto pos =
        static_cast<WPARAM>(std::lround(model_.FilledFraction() * win32form::kBarSteps));
    if (::SendMessageW(bar_, PBM_GETPOS, 0, 0) != static_cast<LRESULT>(pos))
      ::SendMessageW(bar_, PBM_SETPOS, pos, 0);
  }

  void Destroy() {
    if (haltHook_) {
      platform_.RemoveHaltHook(haltHook_);
      haltHook_ = 0;
    }
    pacer_.Forget();
    if (hwnd_) {
      platform_.SetMessageBoxOwner(nullptr);
      ::DestroyWindow(hwnd_);
      hwnd_ = lblText_ = bar_ = nullptr;
    }
    if (font_) {
      ::DeleteObject(font_);
      font_ = nullptr;
    }
    shownCaption_ = kFrmMain.caption;
    shownStatus_ = kFrmMain.lblText.text;
  }

  Platform& platform_;
  WindowModel model_;
  HWND application_ = nullptr;  // the hidden owner
  HWND hwnd_ = nullptr;
  HWND lblText_ = nullptr;
  HWND bar_ = nullptr;
  HFONT font_ = nullptr;
  int dpi_ = form::kDefaultDpi;
  std::string shownCaption_ = kFrmMain.caption;
  std::string shownStatus_ = kFrmMain.lblText.text;
  RepaintPacer pacer_;
  int haltHook_ = 0;
};

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32ProgressWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_CLOSE:
      return 0;  // the window has no close control; a close request from the keyboard is refused
    case kWmGetDpiScaledSize:
      if (self && self->OnGetDpiScaledSize(LOWORD(wp), reinterpret_cast<SIZE*>(lp))) return TRUE;
      return FALSE;
    case WM_DPICHANGED:
      // wParam carries the new resolution twice (x and y, always equal); lParam the rectangle.
      if (self && lp) {
        self->OnDpiChanged(HIWORD(wp), *reinterpret_cast<const RECT*>(lp));
        return 0;
      }
      return ::DefWindowProcW(hwnd, msg, wp, lp);
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      return ::DefWindowProcW(hwnd, msg, wp, lp);
    default:
      return ::DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

std::unique_ptr<ProgressWindow> CreateSystemProgressWindow(Platform& platform) {
  return std::make_unique<Win32ProgressWindow>(platform);
}

}  // namespace tmu
