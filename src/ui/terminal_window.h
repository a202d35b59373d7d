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
#include "ui/repaint_pacer.h"
#include "ui/window_model.h"

namespace tmu {

// The lines of the frame for what the model shows, each exactly frameWidth columns wide.
std::vector<std::string> RenderFrame(const WindowModel& model, int frameWidth);

// The frame width used on a terminal of that many columns: one short of the width, so that a
// full line never makes the terminal wrap.
int FrameWidthFor(int terminalColumns);

class TerminalWindow final : public ProgressWindow {
 public:
  using Clock = RepaintPacer::Clock;
  // Repaints follow the shared rule of RepaintPacer; a title change is drawn at once, since
  // it marks a new stage.
  static constexpr std::chrono::milliseconds kMinRepaintInterval = RepaintPacer::kInterval;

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
  void SetRowStatus(std::string_view prefix, long long row, long long rows) override;
  void ProcessEvents() override;
  void Unload() override;
  bool IsLoaded() const override { return model_.loaded(); }

  const WindowModel& model() const { return model_; }

 private:
  // A property set on a window that is not loaded loads it first, as a form's default
  // instance does.
  void EnsureLoaded();
  void Paint();
  // Draws what the repaint limit held back (before a message box, before the unload).
  void Flush() noexcept;
  void Write(const std::string& text);

  Platform& platform_;
  std::ostream& out_;
  bool isTerminal_;
  std::function<int()> columns_;
  RepaintPacer pacer_;
  WindowModel model_;
  int terminalColumns_ = 0;  // as the window was shown
  int frameWidth_ = 0;
  int linesDrawn_ = 0;          // the cursor is at the start of the line below them
  int haltHook_ = 0;            // Flush before a message box, while loaded
  std::string printedCaption_;  // the last title written when out is not a terminal
};

}  // namespace tmu
