// Pacing of work that is asked for far more often than it is worth doing (repainting, pumping
// window messages once per row).
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

namespace tmu {

// A gate that opens at most once per interval. Given a cost share, the interval also follows
// what the work done at each opening costs (Spent), so that the work takes about 1/costShare of
// the time: where a paint or a pump is slow (under Wine a paint of the progress window takes
// a millisecond or more), it is done less often, never more often than the shortest interval
// and never less often than the longest.
class IntervalGate {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  explicit IntervalGate(Duration interval) : IntervalGate(interval, interval, 0) {}
  IntervalGate(Duration shortest, Duration longest, int costShare)
      : shortest_(shortest), longest_(longest), costShare_(costShare), interval_(shortest) {}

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
  // The work of an opening took from began to end. A slower work counts at once, a faster one
  // over a few openings: one quick paint does not bring back a pace that was too fast, and one
  // slow one (a window being moved) is soon forgotten.
  void Spent(TimePoint began, TimePoint end) {
    if (costShare_ <= 0) return;
    const Duration cost = std::max(end - began, Duration::zero());
    cost_ = std::max(cost, (cost_ * 3 + cost) / 4);
    interval_ = std::clamp<Duration>(cost_ * costShare_, shortest_, longest_);
  }
  void Reset() { opened_ = false; }

  Duration interval() const { return interval_; }

 private:
  Duration shortest_;
  Duration longest_;
  int costShare_;
  Duration interval_;
  Duration cost_{};  // the running estimate of an opening's work
  TimePoint last_{};
  bool opened_ = false;
};

// A clock for a check made once per row: it reads the real clock only every few calls, as many
// as take about kResolution, and answers the last reading in between. A fast row loop then
// does not pay a clock read per row (under Wine one is a call into its emulated kernel); a
// reading is at most about kResolution late.
class SampledClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Source = std::function<TimePoint()>;
  static constexpr std::chrono::microseconds kResolution{500};
  static constexpr int kLongestStride = 16;

  explicit SampledClock(Source now = &std::chrono::steady_clock::now) : now_(std::move(now)) {}

  TimePoint Now() {
    if (skip_ > 0) {
      --skip_;
      return last_;
    }
    const TimePoint now = now_();
    if (read_) {
      const auto elapsed = now - last_;  // over the last stride_ calls
      if (elapsed < kResolution / 2 && stride_ < kLongestStride) {
        stride_ *= 2;
      } else if (elapsed > kResolution && stride_ > 1) {
        stride_ /= 2;
      }
    }
    read_ = true;
    last_ = now;
    skip_ = stride_ - 1;
    return now;
  }
  // The real clock, read now; the next call reads it too, and the stride goes on from there.
  TimePoint Exact() {
    skip_ = 0;
    read_ = false;
    last_ = now_();
    return last_;
  }

  int stride() const { return stride_; }

 private:
  Source now_;
  TimePoint last_{};
  int stride_ = 1;
  int skip_ = 0;
  bool read_ = false;
};

}  // namespace tmu
