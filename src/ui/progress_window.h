// frmMain, the updater's one progress window, as its callers use it. The window only displays
// what it is given; it takes no input.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tmu {

class Platform;

// The row loops' status line, "<prefix>n/m件", built into a text kept from row to row so that a
// row allocates nothing; returns it.
const std::string& RowStatus(std::string& text, std::string_view prefix, long long row,
                             long long rows);

class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;

  // Creates the window hidden from the stored description and runs Form_Load (topmost).
  virtual void Load() = 0;
  // Makes it visible, modeless and without owner; returns at once.
  virtual void Show() = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  // ProgressBar.Min, .Max, .Value (single precision). A new range is accepted while an older
  // Value lies outside it.
  virtual void SetMin(float min) = 0;
  virtual void SetMax(float max) = 0;
  virtual void SetValue(float value) = 0;
  // lblText.Caption
  virtual void SetStatusText(const std::string& text) = 0;
  // lblText.Caption set by a row loop to "<prefix>n/m件" (RowStatus). A form that paints only
  // now and then writes the text out only when it paints; by default it is set as any text.
  virtual void SetRowStatus(std::string_view prefix, long long row, long long rows) {
    SetStatusText(RowStatus(rowText_, prefix, row, rows));
  }
  // The window's part of processing pending window events: repaint what changed, when due.
  virtual void ProcessEvents() = 0;
  virtual void Unload() = 0;
  virtual bool IsLoaded() const = 0;

 private:
  std::string rowText_;  // the default SetRowStatus's text, kept from row to row
};

// The window of the machine the program runs on (terminal form on Linux, Win32 on Windows).
std::unique_ptr<ProgressWindow> CreateSystemProgressWindow(Platform& platform);

// frmMain's load event, run once per load before the window is shown: puts the window above all
// windows that are not topmost themselves. A failing SetWindowPos is not detected.
void Form_Load(Platform& platform, void* windowHandle);

// What the row loops call once per row: the platform processes pending events, and the window
// repaints what changed.
void DoEvents(Platform& platform, ProgressWindow& window);

}  // namespace tmu
