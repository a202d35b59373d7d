// A gate that opens at most once per interval: the pacing of work that is asked for far more
// often than it is worth doing (repainting, pumping window messages once per row).
#pragma once

#include <chrono>

namespace tmu {

class IntervalGate {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit IntervalGate(std::chrono::steady_clock::duration interval) : interval_(interval) {}

  // True when the gate has never opened or the interval has passed since it last did.
  bool Due(TimePoint now) const { return !opened_ || now - last_ >= interval_; }
  // The work was done at that moment, however it was asked for.
  void Opened(TimePoint now) {
    opened_ = true;
    last_ = now;
  }
  // Due(now), and when so, opened at now.
  bool TryOpen(TimePoint now) {
    if (!Due(now)) return false;
    Opened(now);
    return true;
  }
  void Reset() { opened_ = false; }

  std::chrono::steady_clock::duration interval() const { return interval_; }
  void SetInterval(std::chrono::steady_clock::duration interval) { interval_ = interval; }

 private:
  std::chrono::steady_clock::duration interval_;
  TimePoint last_{};
  bool opened_ = false;
};

}  // namespace tmu
