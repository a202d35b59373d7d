#include "base/interval_gate.h"

#include <gtest/gtest.h>

namespace tmu {
namespace {

using namespace std::chrono_literals;
using TimePoint = IntervalGate::TimePoint;

TEST(IntervalGateTest, OpensOncePerIntervalFromWhenItLastOpened) {
  const TimePoint t0 = TimePoint{} + 1h;
  IntervalGate gate(10ms);
  EXPECT_TRUE(gate.Due(t0 - 1h));  // never opened: due whatever the time
  EXPECT_TRUE(gate.TryOpen(t0));
  EXPECT_FALSE(gate.TryOpen(t0));
  EXPECT_FALSE(gate.TryOpen(t0 + 9999us));
  EXPECT_TRUE(gate.TryOpen(t0 + 10ms));
  // Measured from the last opening, not from a fixed grid: a late opening moves the next one.
  EXPECT_FALSE(gate.Due(t0 + 19ms));
  EXPECT_TRUE(gate.Due(t0 + 20ms));
  gate.Opened(t0 + 25ms);  // done for another reason: the interval starts again there
  EXPECT_FALSE(gate.Due(t0 + 34ms));
  EXPECT_TRUE(gate.Due(t0 + 35ms));
  gate.Reset();
  EXPECT_TRUE(gate.Due(t0 + 25ms));
}

TEST(IntervalGateTest, TheIntervalFollowsWhatTheWorkCosts) {
  const TimePoint t0 = TimePoint{} + 1h;
  IntervalGate gate(10ms, 100ms, 50);
  EXPECT_EQ(gate.interval(), 10ms);
  gate.Spent(t0, t0 + 100us);  // a fiftieth of 10 ms or less: the shortest interval
  EXPECT_EQ(gate.interval(), 10ms);
  gate.Spent(t0, t0 + 1ms);  // slower: counted at once
  EXPECT_EQ(gate.interval(), 50ms);
  gate.Opened(t0);
  EXPECT_FALSE(gate.Due(t0 + 49ms));
  EXPECT_TRUE(gate.Due(t0 + 50ms));
  gate.Spent(t0, t0 + 10ms);  // never beyond the longest
  EXPECT_EQ(gate.interval(), 100ms);
  // Faster again: the pace comes back over a few openings, not at the first quick one.
  gate.Spent(t0, t0);
  EXPECT_GT(gate.interval(), 50ms);
  for (int i = 0; i < 20; ++i) gate.Spent(t0, t0);
  EXPECT_EQ(gate.interval(), 10ms);
  gate.Spent(t0 + 1ms, t0);  // a clock that went back costs nothing
  EXPECT_EQ(gate.interval(), 10ms);
  IntervalGate fixed(10ms);  // without a share the cost is not looked at
  fixed.Spent(t0, t0 + 1s);
  EXPECT_EQ(fixed.interval(), 10ms);
}

TEST(SampledClockTest, ReadsTheClockEveryFewCallsOfAFastLoopAndEveryCallOfASlowOne) {
  TimePoint now = TimePoint{} + 1h;
  int reads = 0;
  SampledClock clock([&] {
    ++reads;
    return now;
  });
  // Calls 10 µs apart: the stride grows until a reading spans about the resolution.
  for (int i = 0; i < 1000; ++i) {
    const TimePoint seen = clock.Now();
    EXPECT_LE(now - seen, SampledClock::kResolution) << i;
    now += 10us;
  }
  EXPECT_EQ(clock.stride(), SampledClock::kLongestStride);
  EXPECT_LT(reads, 100);
  // Calls 1 ms apart: back to a reading per call within a few readings.
  for (int i = 0; i < 40; ++i) {
    clock.Now();
    now += 1ms;
  }
  EXPECT_EQ(clock.stride(), 1);
  reads = 0;
  clock.Now();
  clock.Now();
  EXPECT_EQ(reads, 2);
  // Exact always reads.
  for (int i = 0; i < 100; ++i) clock.Now();
  reads = 0;
  now += 1us;
  EXPECT_EQ(clock.Exact(), now);
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace tmu
