// frmMain drawn as text on a terminal: a framed block of lines (title, status line, bar, scale
// marks) that is repainted in place and removed on unload. On a stream that is not a terminal
// only the titles are written, one line each, so that logs stay short.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "ui/progress_window.h"
#include "ui/window_model.h"

namespace tmu {

// The lines of the frame for what the model shows, each exactly frameWidth columns wide.
std::vector<std::string> RenderFrame(const WindowModel& model, int frameWidth);

// The frame width used on a terminal of that many columns: one short of the width, so that a
// full line never makes the terminal wrap.
int FrameWidthFor(int terminalColumns);

class TerminalWindow final : public ProgressWindow {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Repaints for row progress come at most this often, so that drawing never slows a table;
  // a title change, and the row that fills the bar, are drawn at once.
  static constexpr std::chrono::milliseconds kMinRepaintInterval{33};

  // out: where the window is drawn; isTerminal: whether out understands cursor movement;
  // columns: the terminal's width, asked each time the window is shown; now: the clock of the
  // repaint limit.
  TerminalWindow(Platform& platform, std::ostream& out, bool isTerminal,
                 std::function<int()> columns, Clock now = &std::chrono::steady_clock::now);
  ~TerminalWindow() override;
  TerminalWindow(const TerminalWindow&) = delete;
  TerminalWindow& operator=(const TerminalWindow&) = delete;

  void Load() override;
  void Show() override;
  void SetCaption(const std::string& caption) override;
  void SetMin(float min) override;
  void SetMax(float max) override;
  void SetValue(float value) override;
  void SetStatusText(const std::string& text) override;
  void ProcessEvents() override;
  void Unload() override;
  bool IsLoaded() const override { return model_.loaded(); }

  const WindowModel& model() const { return model_; }

 private:
  // A property set on a window that is not loaded loads it first, as a form's default
  // instance does.
  void EnsureLoaded();
  void Paint(std::chrono::steady_clock::time_point now);
  void Write(const std::string& text);

  Platform& platform_;
  std::ostream& out_;
  bool isTerminal_;
  std::function<int()> columns_;
  Clock now_;
  WindowModel model_;
  int frameWidth_ = 0;
  int linesDrawn_ = 0;  // the cursor is at the start of the line below them
  std::uint64_t drawnRevision_ = 0;
  std::chrono::steady_clock::time_point lastPaint_{};
  std::string printedCaption_;  // the last title written when out is not a terminal
};

}  // namespace tmu
