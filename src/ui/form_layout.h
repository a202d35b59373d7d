// The stored description of frmMain: frame, client area and controls, in twips as stored. Every
// form of the window (terminal, Win32) draws itself from this one description.
#pragma once

namespace tmu::form {

constexpr int kTwipsPerInch = 1440;
constexpr int kDefaultDpi = 96;

// Twips to pixels at a screen resolution, to the nearest pixel (15 twips a pixel at 96 DPI).
constexpr int TwipsToPixels(int twips, int dpi = kDefaultDpi) {
  const long long scaled = static_cast<long long>(twips) * dpi;
  const long long half = kTwipsPerInch / 2;
  return static_cast<int>(scaled >= 0 ? (scaled + half) / kTwipsPerInch
                                      : -((-scaled + half) / kTwipsPerInch));
}

struct TwipsRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  constexpr int right() const { return left + width; }
  constexpr int bottom() const { return top + height; }
};

enum class ControlKind {
  kLabel,        // plain: no border, text aligned left, one line of text
  kProgressBar,  // the Common Controls progress bar (Min, Max, Value)
};

struct Control {
  const char* name;
  ControlKind kind;
  TwipsRect rect;
  const char* text;  // a label's initial caption; unused for the bar
};

struct BarRange {
  float min;
  float max;
  float value;
};

struct FormDescription {
  const char* name;
  const char* caption;
  int clientWidth;  // twips
  int clientHeight;
  // Frame: a fixed dialog border; without the control box there is no system menu and no
  // close, minimise or maximise button, so the title bar carries the title text only.
  bool fixedDialogBorder;
  bool controlBox;
  bool minButton;
  bool maxButton;
  bool showInTaskbar;
  bool centredOnScreen;
  bool topmost;  // made so by Form_Load, not by the frame's style
  // The window's own icon, in these image sizes (square, 16 colours).
  int iconSizes[2];
  Control lblText;
  Control progressBar;
  Control lblStart;
  Control lblEnd;
  BarRange barRange;  // ProgressBar's stored Min, Max and Value
};

inline constexpr FormDescription kFrmMain = {
    .name = "frmMain",
    .caption = "準備中...",
    .clientWidth = 6375,
    .clientHeight = 1230,
    .fixedDialogBorder = true,
    .controlBox = false,
    .minButton = false,
    .maxButton = false,
    .showInTaskbar = false,
    .centredOnScreen = true,
    .topmost = true,
    .iconSizes = {32, 16},
    .lblText = {"lblText", ControlKind::kLabel, {120, 240, 6015, 255}, ""},
    .progressBar = {"ProgressBar", ControlKind::kProgressBar, {120, 600, 6135, 255}, ""},
    .lblStart = {"lblStart", ControlKind::kLabel, {120, 960, 375, 255}, "0%"},
    .lblEnd = {"lblEnd", ControlKind::kLabel, {5880, 960, 375, 255}, "100%"},
    .barRange = {0.0f, 100.0f, 0.0f},
};

// The scale marks sit under the ends of the bar.
static_assert(kFrmMain.lblEnd.rect.right() == kFrmMain.progressBar.rect.right());
static_assert(kFrmMain.lblStart.rect.left == kFrmMain.progressBar.rect.left);

// The stored layout in pixels at one screen resolution.
struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  constexpr int width() const { return right - left; }
  constexpr int height() const { return bottom - top; }
  constexpr bool operator==(const PixelRect&) const = default;
};

// Each edge is rounded on its own, not the origin and the size: rounding is monotonic, so edges
// that meet or stay apart in twips do so in pixels as well (the scale marks end exactly under
// the bar's ends, nothing grows out of the client area at any resolution).
constexpr PixelRect ToPixels(const TwipsRect& r, int dpi) {
  return {TwipsToPixels(r.left, dpi), TwipsToPixels(r.top, dpi), TwipsToPixels(r.right(), dpi),
          TwipsToPixels(r.bottom(), dpi)};
}

struct PixelLayout {
  int dpi = kDefaultDpi;
  int clientWidth = 0;
  int clientHeight = 0;
  PixelRect lblText;
  PixelRect progressBar;
  PixelRect lblStart;
  PixelRect lblEnd;
};

// The form's client area and controls at a resolution (dots per inch), computed afresh from the
// stored twips each time, so that a window moved between screens never accumulates rounding.
constexpr PixelLayout LayoutAt(const FormDescription& f, int dpi) {
  return {dpi,
          TwipsToPixels(f.clientWidth, dpi),
          TwipsToPixels(f.clientHeight, dpi),
          ToPixels(f.lblText.rect, dpi),
          ToPixels(f.progressBar.rect, dpi),
          ToPixels(f.lblStart.rect, dpi),
          ToPixels(f.lblEnd.rect, dpi)};
}

// Form_Load's SetWindowPos arguments: topmost, and only the stacking changes.
constexpr long kHwndTopmost = -1;
constexpr unsigned kSwpNoSize = 1;
constexpr unsigned kSwpNoMove = 2;

}  // namespace tmu::form
