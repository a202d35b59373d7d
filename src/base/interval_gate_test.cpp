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

}  // namespace
}  // namespace tmu
