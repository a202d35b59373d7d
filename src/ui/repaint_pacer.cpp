#include "ui/repaint_pacer.h"

#include <utility>

namespace tmu {

RepaintPacer::RepaintPacer(Clock now) : clock_(std::move(now)) {}

bool RepaintPacer::Due(const WindowModel& model) {
  if (model.revision() == shownRevision_) return false;
  if (model.caption() != shownCaption_) return true;
  // A new pass: its range was set (perhaps to the same), or its first row took the bar back.
  if (model.rangeSettings() != shownRangeSettings_ || model.value() < shownValue_) return true;
  // The last row of a table must not stay held back while the next long step (closing, writing
  // the version) runs without event points.
  if (model.value() >= model.max()) return true;
  return gate_.Due(clock_.Now());
}

void RepaintPacer::Shown(const WindowModel& model) {
  shownRevision_ = model.revision();
  if (shownCaption_ != model.caption()) shownCaption_ = model.caption();
  shownRangeSettings_ = model.rangeSettings();
  shownValue_ = model.value();
  const auto now = clock_.Exact();
  if (painting_) gate_.Spent(paintBegan_, now);
  painting_ = false;
  gate_.Opened(now);
}

void RepaintPacer::Forget() {
  shownRevision_ = 0;
  shownCaption_.clear();
  shownRangeSettings_ = 0;
  shownValue_ = 0;
  painting_ = false;
  gate_.Reset();
}

}  // namespace tmu
