// When a form shows its model again while the row loops run. Both forms (the terminal form and
// the Win32 window) follow this one rule: row progress is shown at most every kInterval, so
// that painting never sets the pace of a table; what a person must not miss is shown at the
// next event point at once: a new caption, the first row of a pass (its range set again, or a
// value that went back), and the row that fills the bar. Whatever is held back is shown at the
// latest before a message box and before the window is unloaded (each form flushes there).
// Where a paint itself is slow (under Wine a paint with the bar takes a millisecond), row
// progress waits longer, so that its paints take about 1/kCostShare of the time; the paints
// shown at once are never delayed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/interval_gate.h"
#include "ui/window_model.h"

namespace tmu {

class RepaintPacer {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kInterval{30};
  static constexpr int kCostShare = 100;
  static constexpr std::chrono::milliseconds kMaxInterval{1000};

  explicit RepaintPacer(Clock now = &std::chrono::steady_clock::now);

  // At an event point: whether the form should show the model now. Reads the clock only when
  // the model changed since it was last shown and nothing calls for a paint at once, and then
  // only every few rows of a fast loop.
  bool Due(const WindowModel& model);
  // Whether the model holds anything not shown yet (for the flushes before a box and unload).
  bool Pending(const WindowModel& model) const { return model.revision() != shownRevision_; }
  // The form begins to show the model (what the paint costs is measured from here).
  void Painting() {
    paintBegan_ = clock_.Exact();
    painting_ = true;
  }
  // The form has shown the model as it is now.
  void Shown(const WindowModel& model);
  // The shortest time between two paints of row progress, from what paints have cost.
  std::chrono::steady_clock::duration interval() const { return gate_.interval(); }
  // Nothing has been shown (a window loaded afresh).
  void Forget();

 private:
  SampledClock clock_;
  IntervalGate gate_{kInterval, kMaxInterval, kCostShare};
  std::chrono::steady_clock::time_point paintBegan_{};
  bool painting_ = false;
  std::uint64_t shownRevision_ = 0;
  std::string shownCaption_;
  std::uint64_t shownRangeSettings_ = 0;
  float shownValue_ = 0;
};

}  // namespace tmu
