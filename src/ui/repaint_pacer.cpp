#include "ui/repaint_pacer.h"

#include <algorithm>
#include <utility>

namespace tmu {

RepaintPacer::RepaintPacer(Clock now) : now_(std::move(now)) {}

bool RepaintPacer::Due(const WindowModel& model) const {
  if (model.revision() == shownRevision_) return false;
  if (model.caption() != shownCaption_) return true;
  // A new pass: its range was set (perhaps to the same), or its first row took the bar back.
  if (model.rangeSettings() != shownRangeSettings_ || model.value() < shownValue_) return true;
  // The last row of a table must not stay held back while the next long step (closing, writing
  // the version) runs without event points.
  if (model.value() >= model.max()) return true;
  return gate_.Due(now_());
}

void RepaintPacer::Shown(const WindowModel& model) {
  shownRevision_ = model.revision();
  if (shownCaption_ != model.caption()) shownCaption_ = model.caption();
  shownRangeSettings_ = model.rangeSettings();
  shownValue_ = model.value();
  const auto now = now_();
  if (paintBegan_ != std::chrono::steady_clock::time_point{}) {
    // An average over the last few paints: one slow paint (a window being moved) does not hold
    // the next ones back for long.
    const auto cost = std::max(now - paintBegan_, std::chrono::steady_clock::duration::zero());
    paintCost_ = (paintCost_ * 3 + cost) / 4;
    paintBegan_ = {};
    gate_.SetInterval(std::clamp<std::chrono::steady_clock::duration>(paintCost_ * kCostShare,
                                                                      kInterval, kMaxInterval));
  }
  gate_.Opened(now);
}

void RepaintPacer::Forget() {
  shownRevision_ = 0;
  shownCaption_.clear();
  shownRangeSettings_ = 0;
  shownValue_ = 0;
  paintBegan_ = {};
  gate_.Reset();
}

}  // namespace tmu
