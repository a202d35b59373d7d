/*
 * Holds the texts, range and value a progress window displays, and raises a revision number when a
 * setter changes one of them. A row status is kept as prefix and numbers, and its text is built
 * later, on demand. Load and Unload both return everything to the stored form's values.
 */
#include "ui/window_model.h"

#include "ui/form_layout.h"
#include "ui/progress_window.h"

namespace tmu {

void WindowModel::Reset() {
  const auto& form = form::kFrmMain;
  shown_ = false;
  caption_ = form.caption;
  statusText_ = form.lblText.text;
  rowSet_ = rowPending_ = false;
  min_ = form.barRange.min;
  max_ = form.barRange.max;
  value_ = form.barRange.value;
  // Counts on instead of restarting, so a reload does not bring back an earlier revision.
  ++revision_;
}

bool WindowModel::Load() {
  if (loaded_) return false;
  Reset();
  loaded_ = true;
  return true;
}

bool WindowModel::Unload() {
  if (!loaded_) return false;
  loaded_ = false;
  Reset();
  return true;
}

void WindowModel::Show() {
  if (shown_) return;
  shown_ = true;
  ++revision_;
}

void WindowModel::SetCaption(const std::string& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  ++revision_;
}

void WindowModel::SetStatusText(const std::string& text) {
  const bool same = text == statusText();  // a row status still to be written, written first
  // Cleared even for an equal text, so the next SetRowStatus compares texts, not its old numbers.
  rowSet_ = false;
  if (same) return;
  statusText_ = text;
  ++revision_;
}

void WindowModel::SetRowStatus(std::string_view prefix, long long row, long long rows) {
  if (rowSet_ && row == row_ && rows == rows_ && prefix == rowPrefix_) return;
  const bool afterText = !rowSet_;
  rowPrefix_.assign(prefix);
  row_ = row;
  rows_ = rows;
  rowSet_ = rowPending_ = true;
  if (afterText) {
    // After a plain text (once a pass): whether anything changed, from the text itself.
    const std::string before = statusText_;
    if (statusText() == before) return;
  }
  // From one row to the next, a different number or prefix counts as a change without building the
  // text.
  ++revision_;
}

void WindowModel::WriteRowStatus() const {
  RowStatus(statusText_, rowPrefix_, row_, rows_);
  rowPending_ = false;
}

void WindowModel::SetMin(float min) {
  // Counted before the comparison, so setting the same minimum again still registers.
  ++rangeSettings_;
  if (min == min_) return;
  min_ = min;
  ++revision_;
}

void WindowModel::SetMax(float max) {
  ++rangeSettings_;
  if (max == max_) return;
  max_ = max;
  ++revision_;
}

void WindowModel::SetValue(float value) {
  if (value == value_) return;
  value_ = value;
  ++revision_;
}

double WindowModel::FilledFraction() const {
  const double span = static_cast<double>(max_) - min_;
  // The negated test also catches NaN, besides an empty or reversed range. For 10..20 at 15, 5 /
  // 10 gives 0.5.
  if (!(span > 0)) return 0;
  const double f = (static_cast<double>(value_) - min_) / span;
  if (!(f > 0)) return 0;
  return f < 1 ? f : 1;
}

}  // namespace tmu
