// Checks of the Win32 progress window from inside its own process (its icon, font, layout and
// bar, which another process cannot read under Wine). Built with the updater's resources. Prints
// one line per check; exits 0 when all pass.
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
// commctrl.h needs the types of windows.h first.
#include <commctrl.h>

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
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
