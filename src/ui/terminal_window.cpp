#include "ui/terminal_window.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <utility>

#include "base/text.h"
#include "platform/platform.h"
#include "ui/display_width.h"
#include "ui/form_layout.h"

namespace tmu {

namespace {

constexpr int kMinFrameWidth = 20;
constexpr char kBarFilled = '#';
constexpr char kBarEmpty = '.';

std::string CursorUp(int lines) {
  return "\x1b[" + std::to_string(lines) + "A";
}
constexpr const char* kEraseLineEnd = "\x1b[K";
constexpr const char* kEraseScreenEnd = "\x1b[J";

// The rows a line without controls takes on a terminal of `columns` that wraps long lines: a
// wide character that does not fit at a row's end starts the next row.
int RowsTaken(const std::string& line, int columns) {
  if (columns <= 0) return 1;
  int rows = 1, col = 0;
  for (size_t i = 0; i < line.size();) {
    const auto b = static_cast<unsigned char>(line[i]);
    const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    const int w = DisplayWidth(line.substr(i, len));
    if (col + w > columns) ++rows, col = 0;
    col += w;
    i += len;
  }
  return rows;
}

}  // namespace

int FrameWidthFor(int terminalColumns) {
  return std::max(terminalColumns - 1, kMinFrameWidth);
}

std::vector<std::string> RenderFrame(const WindowModel& model, int frameWidth) {
  const int width = std::max(frameWidth, kMinFrameWidth);
  const int inner = width - 4;  // "| " text " |"
  std::vector<std::string> lines;
  lines.reserve(5);

  // Title bar: "+- title ----+", or all dashes without a title.
  // Texts are shown with their control characters escaped, as in a message box: nothing of
  // them reaches the terminal as a control of its own.
  const FittedText title = FitToColumns(EscapeControls(model.caption()), width - 6);
  if (title.text.empty()) {
    lines.push_back("+" + std::string(width - 2, '-') + "+");
  } else {
    lines.push_back("+- " + title.text + " " + std::string(width - 5 - title.columns, '-') + "+");
  }

  const FittedText status = FitToColumns(EscapeControls(model.statusText()), inner);
  lines.push_back("| " + status.text + std::string(inner - status.columns, ' ') + " |");

  const int cells = inner - 2;  // "[" cells "]"
  // The small allowance keeps an exact fraction (1 of 120 on 120 cells) from rounding down.
  const int filled =
      std::clamp(static_cast<int>(std::floor(model.FilledFraction() * cells + 1e-9)), 0, cells);
  lines.push_back("| [" + std::string(filled, kBarFilled) + std::string(cells - filled, kBarEmpty) +
                  "] |");

  // lblStart and lblEnd never change: the scale marks under the bar's ends.
  const std::string start = form::kFrmMain.lblStart.text;
  const std::string end = form::kFrmMain.lblEnd.text;
  const int gap = std::max(inner - DisplayWidth(start) - DisplayWidth(end), 1);
  lines.push_back("| " + start + std::string(gap, ' ') + end + " |");

  lines.push_back("+" + std::string(width - 2, '-') + "+");
  return lines;
}

TerminalWindow::TerminalWindow(Platform& platform, std::ostream& out, bool isTerminal,
                               std::function<int()> columns, Clock now)
    : platform_(platform),
      out_(out),
      isTerminal_(isTerminal),
      columns_(std::move(columns)),
      pacer_(std::move(now)) {}

TerminalWindow::~TerminalWindow() {
  try {
    Unload();
  } catch (...) {
    // A destructor must not throw; the lines then simply stay on the terminal.
  }
}

void TerminalWindow::Load() {
  if (!model_.Load()) return;  // already loaded: there is only one window
  frameWidth_ = 0;
  linesDrawn_ = 0;
  printedCaption_.clear();
  pacer_.Forget();
  haltHook_ = platform_.AddHaltHook([this] { Flush(); });
  Form_Load(platform_, this);
}

void TerminalWindow::EnsureLoaded() {
  if (!model_.loaded()) Load();
}

void TerminalWindow::Show() {
  EnsureLoaded();
  if (model_.shown()) return;
  model_.Show();
  terminalColumns_ = columns_ ? columns_() : 80;
  frameWidth_ = FrameWidthFor(terminalColumns_);
  if (isTerminal_) {
    Paint();
  } else {
    printedCaption_ = model_.caption();
    Write("[" + EscapeControls(printedCaption_) + "]\n");
  }
}

void TerminalWindow::SetCaption(const std::string& caption) {
  EnsureLoaded();
  model_.SetCaption(caption);
  if (!model_.shown()) return;
  // A new title marks a new stage: it is drawn at once, together with whatever row progress
  // the repaint limit held back.
  if (isTerminal_) {
    if (pacer_.Pending(model_)) Paint();
  } else if (model_.caption() != printedCaption_) {
    printedCaption_ = model_.caption();
    Write("[" + EscapeControls(printedCaption_) + "]\n");
  }
}

void TerminalWindow::SetMin(float min) {
  EnsureLoaded();
  model_.SetMin(min);
}

void TerminalWindow::SetMax(float max) {
  EnsureLoaded();
  model_.SetMax(max);
}

void TerminalWindow::SetValue(float value) {
  EnsureLoaded();
  model_.SetValue(value);
}

void TerminalWindow::SetStatusText(const std::string& text) {
  EnsureLoaded();
  model_.SetStatusText(text);
}

void TerminalWindow::SetRowStatus(std::string_view prefix, long long row, long long rows) {
  EnsureLoaded();
  model_.SetRowStatus(prefix, row, rows);
}

void TerminalWindow::ProcessEvents() {
  // The per-row path: nothing but comparisons and one clock read until a repaint is due.
  if (!isTerminal_ || !model_.shown() || !pacer_.Due(model_)) return;
  Paint();
}

void TerminalWindow::Flush() noexcept {
  try {
    if (isTerminal_ && model_.shown() && pacer_.Pending(model_)) Paint();
  } catch (...) {
    // A window that cannot be drawn must not keep the box or the unload from happening.
  }
}

void TerminalWindow::Unload() {
  if (!model_.loaded()) return;
  Flush();
  platform_.RemoveHaltHook(haltHook_);
  haltHook_ = 0;
  if (isTerminal_ && linesDrawn_ > 0) {
    // Back to where the window began, and everything from there down erased.
    Write(CursorUp(linesDrawn_) + "\r" + kEraseScreenEnd);
  }
  linesDrawn_ = 0;
  model_.Unload();
}

void TerminalWindow::Paint() {
  pacer_.Painting();
  std::string text;
  if (linesDrawn_ > 0) text += CursorUp(linesDrawn_);
  text += '\r';
  const auto lines = RenderFrame(model_, frameWidth_);
  for (const auto& line : lines) {
    text += line;
    text += kEraseLineEnd;
    text += '\n';
  }
  Write(text);
  // A terminal narrower than the narrowest frame wraps each of its lines over several rows,
  // and the next paint or the unload must move back up over all of them.
  linesDrawn_ = 0;
  for (const auto& line : lines) linesDrawn_ += RowsTaken(line, terminalColumns_);
  pacer_.Shown(model_);
}

void TerminalWindow::Write(const std::string& text) {
  // One write per repaint, so that the terminal never shows half a frame for long.
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
}

}  // namespace tmu
