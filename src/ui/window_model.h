// What frmMain shows, kept apart from how a window system draws it: the title, the status line
// and the bar's range and value, with the load/show/unload lifecycle. The terminal form, the
// Win32 window and the recording double keep their state in one of these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tmu {

class WindowModel {
 public:
  WindowModel() { Reset(); }

  // Starts the window from the stored description. False, with nothing changed, when it is
  // already loaded: there is only ever one window.
  bool Load();
  // False when it was not loaded.
  bool Unload();
  void Show();

  bool loaded() const { return loaded_; }
  bool shown() const { return shown_; }

  // The setters count a change only when the value differs, so a repaint is due only then.
  void SetCaption(const std::string& caption);
  void SetStatusText(const std::string& text);
  // The status line of a row loop, "<prefix>n/m件" as RowStatus writes it. A loop sets it once
  // per row and a form reads it only when it paints, so it is written out only when read. A
  // new row, prefix or count counts as a change.
  void SetRowStatus(std::string_view prefix, long long row, long long rows);
  // The range is taken as given, even when the current Value lies outside it.
  void SetMin(float min);
  void SetMax(float max);
  void SetValue(float value);

  const std::string& caption() const { return caption_; }
  const std::string& statusText() const {
    if (rowPending_) WriteRowStatus();
    return statusText_;
  }
  float min() const { return min_; }
  float max() const { return max_; }
  float value() const { return value_; }

  // The filled part of the bar, 0 to 1: Value's place in Min to Max, held inside the bar (a
  // stale Value outside a new range draws as empty or full; an empty range as empty).
  double FilledFraction() const;

  // Changes whenever what the window shows changes; a form repaints when it differs from the
  // revision it last drew.
  std::uint64_t revision() const { return revision_; }
  // Counts every setting of Min or Max, also to the value it had: a pass begins with them, so a
  // form can tell a pass's first row even when the range is the one of the pass before.
  std::uint64_t rangeSettings() const { return rangeSettings_; }

 private:
  void Reset();
  void WriteRowStatus() const;

  bool loaded_ = false;
  bool shown_ = false;
  std::string caption_;
  mutable std::string statusText_;
  // The row status last set, while it stands (rowSet_): written to statusText_ when asked for.
  std::string rowPrefix_;
  long long row_ = 0;
  long long rows_ = 0;
  bool rowSet_ = false;
  mutable bool rowPending_ = false;
  float min_ = 0;
  float max_ = 0;
  float value_ = 0;
  std::uint64_t revision_ = 0;
  std::uint64_t rangeSettings_ = 0;
};

}  // namespace tmu
