#include "ui/repaint_pacer.h"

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
  gate_.Opened(now_());
}

void RepaintPacer::Forget() {
  shownRevision_ = 0;
  shownCaption_.clear();
  shownRangeSettings_ = 0;
  shownValue_ = 0;
  gate_.Reset();
}

}  // namespace tmu
