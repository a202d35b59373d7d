#include "ui/repaint_pacer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tmu {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A form reduced to what the rule decides: the states it would have painted.
struct Painted {
  std::string caption;
  std::string status;
  float value;
  float max;
};

class RepaintPacerTest : public ::testing::Test {
 protected:
  RepaintPacerTest() : pacer([this] { return now; }) {
    model.Load();
    model.Show();
  }
  // One event point of a row loop; a paint takes paintCost.
  void EventPoint() {
    if (!pacer.Due(model)) return;
    pacer.Painting();
    now += paintCost;
    painted.push_back({model.caption(), model.statusText(), model.value(), model.max()});
    pacer.Shown(model);
  }
  // A pass as the row loops run it: range first, then per row Value, status text, yield.
  void Pass(const std::string& prefix, int rows, Clock::duration perRow) {
    model.SetMin(0);
    model.SetMax(static_cast<float>(rows));
    for (int n = 1; n <= rows; ++n) {
      model.SetValue(static_cast<float>(n));
      model.SetStatusText(prefix + std::to_string(n) + "/" + std::to_string(rows) + "件");
      EventPoint();
      now += perRow;
    }
  }

  Clock::time_point now = Clock::time_point{} + 1h;
  Clock::duration paintCost{};
  WindowModel model;
  RepaintPacer pacer;
  std::vector<Painted> painted;
};

TEST_F(RepaintPacerTest, WhatIsShownAtOnceAndWhatWaitsForTheInterval) {
  struct Case {
    const char* what;
    std::function<void(WindowModel&)> change;
    bool changes;
    bool atOnce;
  };
  const Case cases[] = {
      {"nothing changed", [](WindowModel&) {}, false, false},
      {"another row", [](WindowModel& m) { m.SetValue(41); }, true, false},
      {"another status text", [](WindowModel& m) { m.SetStatusText("41/100件"); }, true, false},
      {"a new caption", [](WindowModel& m) { m.SetCaption("履歴"); }, true, true},
      {"a new range", [](WindowModel& m) { m.SetMax(50); }, true, true},
      {"the same range set again, then a row (a pass of 100 rows after one of 100)",
       [](WindowModel& m) {
         m.SetMin(0);
         m.SetMax(100);
         m.SetValue(41);
       },
       true, true},
      {"a new minimum", [](WindowModel& m) { m.SetMin(1); }, true, true},
      {"the bar back (a pass of the same size)", [](WindowModel& m) { m.SetValue(1); }, true, true},
      {"the row that fills the bar", [](WindowModel& m) { m.SetValue(100); }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowModel m;
    m.Load();
    m.Show();
    m.SetMin(0);
    m.SetMax(100);
    m.SetValue(40);
    m.SetStatusText("40/100件");
    RepaintPacer p([this] { return now; });
    p.Shown(m);
    now += 1ms;
    c.change(m);
    EXPECT_EQ(p.Due(m), c.atOnce);
    // Whatever changed is shown once the interval has passed, and nothing when nothing did.
    now += RepaintPacer::kInterval;
    EXPECT_EQ(p.Due(m), p.Pending(m));
    EXPECT_EQ(p.Pending(m), c.changes);
  }
}

TEST_F(RepaintPacerTest, APassOfTenThousandRows) {
  // 10,000 rows at 50 µs each: half a second, so the first row, one paint per 30 ms and the
  // last row: 18 paints, not 10,000.
  Pass("料金所テーブル更新中 ... ", 10000, 50us);
  ASSERT_GE(painted.size(), 17u);
  EXPECT_LE(painted.size(), 19u);
  EXPECT_EQ(painted.front().status, "料金所テーブル更新中 ... 1/10000件");
  EXPECT_EQ(painted.back().status, "料金所テーブル更新中 ... 10000/10000件");
  EXPECT_EQ(painted.back().value, painted.back().max);
  // Each paint shows the real count of its moment: the text and the bar agree.
  for (const Painted& p : painted) {
    const std::string n = std::to_string(static_cast<int>(p.value)) + "/";
    EXPECT_NE(p.status.find(" ... " + n), std::string::npos) << p.status;
  }
  // Nothing more to show once the pass is over.
  now += 1s;
  EXPECT_FALSE(pacer.Pending(model));
  EXPECT_FALSE(pacer.Due(model));
}

TEST_F(RepaintPacerTest, SlowPaintsAreSpacedOutButWhatMustBeSeenIsNot) {
  // Paints of 5 ms (a bar under Wine takes 1 to 10): 30 ms apart they would take a
  // seventh of the pass. 100,000 rows at 40 µs each, 4 s of rows.
  paintCost = 5ms;
  const Clock::time_point start = now;
  Pass("反映中 ... ", 100000, 40us);
  const auto total = now - start;
  const auto painting = paintCost * static_cast<int>(painted.size());
  EXPECT_LT(painting * 100, total * 2) << painted.size() << " paints";
  EXPECT_GE(painted.size(), 8u);  // still about two a second
  EXPECT_GT(pacer.interval(), RepaintPacer::kCostShare * paintCost * 9 / 10);
  EXPECT_LE(pacer.interval(), RepaintPacer::kCostShare * paintCost);
  EXPECT_EQ(painted.front().status, "反映中 ... 1/100000件");
  EXPECT_EQ(painted.back().status, "反映中 ... 100000/100000件");
  // A new caption and the next pass's first row are not held back by the slow paints.
  const size_t before = painted.size();
  model.SetCaption("ZEPHYX3 料金所マスターを更新しています...");
  EventPoint();
  model.SetMax(10);
  model.SetValue(1);
  EventPoint();
  EXPECT_EQ(painted.size(), before + 2);
  // Paints that became fast again bring the interval back down within a few paints, never
  // below the shortest one.
  paintCost = 0ms;
  Pass("料金所テーブル更新中 ... ", 200000, 20us);
  EXPECT_EQ(pacer.interval(), RepaintPacer::kInterval);
  // A paint slower than the longest interval allows still leaves room for rows.
  paintCost = 200ms;
  Pass("料金所テーブル更新中 ... ", 100, 20ms);
  EXPECT_EQ(pacer.interval(), RepaintPacer::kMaxInterval);
}

TEST_F(RepaintPacerTest, ConsecutivePassesAndCaptionsAreEachShown) {
  model.SetCaption("ZEPHYX3 料金所マスターを更新しています...");
  Pass("料金所テーブル更新中 ... ", 3030, 20us);
  Pass("事業所テーブル更新中 ... ", 3030, 20us);  // the same size: the bar goes back
  model.SetCaption("ZEPHYX3 料金所マスターの内容を履歴に反映しています...");
  Pass("反映中 ... ", 5, 1us);
  std::vector<std::string> captions, firstAndLast;
  for (const Painted& p : painted) {
    if (captions.empty() || captions.back() != p.caption) captions.push_back(p.caption);
    if (p.status.find(" 1/") != std::string::npos || p.value == p.max)
      firstAndLast.push_back(p.status);
  }
  EXPECT_EQ(captions,
            (std::vector<std::string>{"ZEPHYX3 料金所マスターを更新しています...",
                                      "ZEPHYX3 料金所マスターの内容を履歴に反映しています..."}));
  EXPECT_EQ(firstAndLast,
            (std::vector<std::string>{
                "料金所テーブル更新中 ... 1/3030件", "料金所テーブル更新中 ... 3030/3030件",
                "事業所テーブル更新中 ... 1/3030件", "事業所テーブル更新中 ... 3030/3030件",
                "反映中 ... 1/5件", "反映中 ... 5/5件"}));
}

TEST_F(RepaintPacerTest, ARowLeftBehindStaysPendingUntilAFlush) {
  // A bar that does not fill (rows of a pass not all counted): its last rows wait for the
  // interval or for a flush (before a box, before the unload).
  model.SetMin(0);
  model.SetMax(100);
  model.SetValue(1);
  EventPoint();
  model.SetValue(2);
  model.SetStatusText("2/100件");
  EventPoint();
  ASSERT_EQ(painted.size(), 1u);
  EXPECT_TRUE(pacer.Pending(model));
  pacer.Forget();  // a window loaded afresh has shown nothing
  EXPECT_TRUE(pacer.Due(model));
}

}  // namespace
}  // namespace tmu
