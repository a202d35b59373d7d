#include "ui/terminal_window.h"

#include "base/interval_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_platform.h"
#include "ui/display_width.h"

namespace tmu {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A terminal of unlimited height that understands what the window sends: text, CR, LF (as the
// terminal driver delivers it: to the start of the next line), cursor up, erase to end of line
// and of screen. Each row is a list of cells; a wide character fills two.
class Screen {
 public:
  // width: the columns after which a line wraps onto the next row (0: none).
  explicit Screen(int width = 0) : width_(width) {}
  void Feed(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      const char ch = bytes[i];
      if (ch == '\x1b') {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[') << "unexpected escape";
        size_t j = i + 2;
        int n = 0;
        bool hasN = false;
        while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') {
          n = n * 10 + (bytes[j] - '0'), hasN = true;
          ++j;
        }
        ASSERT_LT(j, bytes.size());
        switch (bytes[j]) {
          case 'A':
            row_ = std::max(0, row_ - (hasN ? std::max(n, 1) : 1));
            break;
          case 'K':
            Row().resize(std::min(Row().size(), static_cast<size_t>(col_)));
            break;
          case 'J':
            Row().resize(std::min(Row().size(), static_cast<size_t>(col_)));
            rows_.resize(row_ + 1);
            break;
          default:
            FAIL() << "unexpected sequence " << bytes[j];
        }
        i = j + 1;
      } else if (ch == '\r') {
        col_ = 0, ++i;
      } else if (ch == '\n') {
        ++row_, col_ = 0, ++i;
      } else {
        size_t len = 1;
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0xF0)
          len = 4;
        else if (b >= 0xE0)
          len = 3;
        else if (b >= 0xC0)
          len = 2;
        const std::string c = bytes.substr(i, len);
        const int w = DisplayWidth(c);
        if (width_ > 0 && col_ + w > width_) ++row_, col_ = 0;  // the line wraps
        auto& r = Row();
        if (r.size() < static_cast<size_t>(col_ + w)) r.resize(col_ + w, " ");
        r[col_] = c;
        if (w == 2) r[col_ + 1] = "";
        col_ += w;
        i += len;
      }
    }
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& r : rows_) {
      std::string s;
      for (const auto& c : r) s += c;
      while (!s.empty() && s.back() == ' ') s.pop_back();
      out.push_back(s);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }
  int row() const { return row_; }
  int col() const { return col_; }

 private:
  int width_ = 0;
  std::vector<std::string>& Row() {
    if (rows_.size() <= static_cast<size_t>(row_)) rows_.resize(row_ + 1);
    return rows_[row_];
  }
  std::vector<std::vector<std::string>> rows_;
  int row_ = 0;
  int col_ = 0;
};

struct StackingPlatform : test::TestPlatform {
  struct Call {
    void* window;
    long insertAfter;
    int x, y, cx, cy;
    unsigned flags;
  };
  std::vector<Call> calls;
  bool SetWindowPos(void* w, long after, int x, int y, int cx, int cy, unsigned flags) override {
    calls.push_back({w, after, x, y, cx, cy, flags});
    return false;  // the result must not matter
  }
};

class TerminalWindowTest : public ::testing::Test {
 protected:
  TerminalWindow MakeWindow(bool isTerminal, int columns = 80) {
    return TerminalWindow(
        platform, out, isTerminal, [columns] { return columns; }, [this] { return now; });
  }
  // What the terminal shows of everything written so far.
  Screen Shown() {
    Screen s;
    s.Feed(out.str());
    return s;
  }
  std::vector<std::string> Lines() { return Shown().Lines(); }
  std::string Written() { return out.str(); }
  void Later(Clock::duration d) { now += d; }

  StackingPlatform platform;
  std::ostringstream out;
  Clock::time_point now = Clock::time_point{} + 1h;
};

int BarCells(const std::string& barLine) {
  const auto open = barLine.find('[');
  const auto close = barLine.find(']');
  return static_cast<int>(close - open - 1);
}
int Filled(const std::string& barLine) {
  int n = 0;
  for (char c : barLine) n += c == '#';
  return n;
}

TEST_F(TerminalWindowTest, LoadRunsFormLoadOnceAndDrawsNothingUntilShown) {
  auto w = MakeWindow(true);
  w.Load();
  ASSERT_EQ(platform.calls.size(), 1u);
  const auto& c = platform.calls[0];
  EXPECT_EQ(c.window, &w);
  EXPECT_EQ(c.insertAfter, -1);
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 0);
  EXPECT_EQ(c.cx, 0);
  EXPECT_EQ(c.cy, 0);
  EXPECT_EQ(c.flags, 3u);
  EXPECT_TRUE(w.IsLoaded());
  w.ProcessEvents();
  EXPECT_EQ(Written(), "");

  w.Load();  // the one window is already there
  EXPECT_EQ(platform.calls.size(), 1u);
}

TEST_F(TerminalWindowTest, ShowDrawsTheStoredWindow) {
  auto w = MakeWindow(true, 41);
  w.Load();
  w.Show();
  // Rows as the screen holds them (trailing spaces trimmed), 40 columns each.
  const std::vector<std::string> expected = {
      "+- 準備中... --------------------------+", "|                                      |",
      "| [..................................] |", "| 0%                              100% |",
      "+--------------------------------------+",
  };
  const auto lines = Lines();
  EXPECT_EQ(lines, expected) << Written();
  for (const auto& l : lines) EXPECT_EQ(DisplayWidth(l), 40) << l;
  // The cursor waits at the start of the line below the window.
  EXPECT_EQ(Shown().row(), 5);
  EXPECT_EQ(Shown().col(), 0);
}

TEST_F(TerminalWindowTest, JapaneseTextsKeepTheFrameStraight) {
  for (int columns : {40, 41, 60, 80, 100}) {
    SCOPED_TRACE(columns);
    out.str("");
    auto w = MakeWindow(true, columns);
    w.Load();
    w.Show();
    w.SetCaption("料金所マスター更新中（コピー）");
    w.SetMin(0);
    w.SetMax(500);
    w.SetValue(12);
    w.SetStatusText("料金所テーブル更新中 ... 12/500件");
    Later(1s);
    w.ProcessEvents();
    const auto lines = RenderFrame(w.model(), FrameWidthFor(columns));
    ASSERT_EQ(lines.size(), 5u);
    for (const auto& l : lines) EXPECT_EQ(DisplayWidth(l), columns - 1) << l;
    // What reached the screen is that frame, in place of the first one.
    const auto shown = Lines();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[1].find("| 料金所テーブル更新中 ... 12/500件"), 0u);
    EXPECT_EQ(shown[0].find("+- 料金所マスター"), 0u);
    w.Unload();
  }
}

TEST_F(TerminalWindowTest, LongTextsAreCutAtACharacterBoundary) {
  auto w = MakeWindow(true, 31);  // frame 30, 26 columns for the status
  w.Load();
  w.Show();
  w.SetStatusText("abc料金所テーブル更新中です");  // 3 + 2 * 13 = 29 columns
  w.SetCaption("a料金所マスター更新中です");       // 25 columns, 24 free; drawn at once
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  // 26 columns: "abc" and 11 wide characters make 25; the 12th would straddle the edge.
  EXPECT_EQ(lines[1], "| abc料金所テーブル更新中で  |");
  EXPECT_EQ(lines[0], "+- a料金所マスター更新中で --+");
  for (const auto& l : RenderFrame(w.model(), 30)) EXPECT_EQ(DisplayWidth(l), 30) << l;
}

struct FillCase {
  int columns;  // terminal width
  float min, max, value;
  int cells, filled;
};

TEST_F(TerminalWindowTest, BarFillFollowsValueInRange) {
  const FillCase cases[] = {
      {127, 0, 120, 1, 120, 1},  // one 120th of a 120-cell bar
      {247, 0, 120, 1, 240, 2},      {127, 0, 120, 119, 120, 119}, {127, 0, 120, 120, 120, 120},
      {127, 0, 120, 5000, 120, 120},  // a stale value beyond the range: full, not more
      {67, 0, 100, 50, 60, 30},      {67, 10, 20, 15, 60, 30},     {67, 0, 3, 1, 60, 20},
      {67, 0, 100, 0, 60, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.columns << " " << c.value << " of " << c.min << ".." << c.max);
    WindowModel m;
    m.Load();
    m.SetMin(c.min);
    m.SetMax(c.max);
    m.SetValue(c.value);
    const auto bar = RenderFrame(m, FrameWidthFor(c.columns))[2];
    EXPECT_EQ(BarCells(bar), c.cells);
    EXPECT_EQ(Filled(bar), c.filled);
  }
}

TEST_F(TerminalWindowTest, NewRangeWhileOldValueIsOutsideIt) {
  auto w = MakeWindow(true, 127);
  w.Load();
  w.Show();
  w.SetMin(0);
  w.SetMax(5000);
  w.SetValue(5000);
  Later(1s);
  w.ProcessEvents();
  EXPECT_EQ(Filled(Lines()[2]), 120);
  w.SetMin(0);
  w.SetMax(120);
  w.SetValue(1);
  Later(1s);
  w.ProcessEvents();
  EXPECT_EQ(w.model().max(), 120.0f);
  EXPECT_EQ(Filled(Lines()[2]), 1);
  EXPECT_EQ(Lines()[3], "| 0%" + std::string(116, ' ') + "100% |");  // marks unchanged
}

TEST_F(TerminalWindowTest, RepaintsAreLimitedAndTheHeldBackStateIsNotLost) {
  auto w = MakeWindow(true, 60);
  w.Load();
  w.Show();
  w.SetCaption("料金所テーブル");
  w.SetMin(0);
  w.SetMax(1000);  // the bar never fills here: every row is subject to the limit

  // 100 rows within 10 ms: the first row of the new range is drawn at once, the rest not.
  size_t afterFirstRow = 0;
  for (int i = 1; i <= 100; ++i) {
    w.SetValue(static_cast<float>(i));
    w.SetStatusText(std::to_string(i) + "/100件");
    w.ProcessEvents();
    if (i == 1) afterFirstRow = Written().size();
    Later(100us);
  }
  EXPECT_EQ(Written().size(), afterFirstRow);
  EXPECT_EQ(Lines()[1], "| 1/100件" + std::string(49, ' ') + "|");
  const size_t afterCaption = afterFirstRow;

  // Once the interval has passed, the next event points draw the latest state, once. (A fast
  // loop reads the clock only every few event points, so it may take a few.)
  Later(TerminalWindow::kMinRepaintInterval);
  std::vector<size_t> sizes{Written().size()};
  for (int i = 0; i < SampledClock::kLongestStride; ++i) {
    w.ProcessEvents();
    if (sizes.back() != Written().size()) sizes.push_back(Written().size());
  }
  EXPECT_EQ(sizes.size(), 2u);  // as it was, then drawn once
  EXPECT_EQ(Lines()[1], "| 100/100件" + std::string(47, ' ') + "|");
  const size_t afterRepaint = Written().size();
  EXPECT_GT(afterRepaint, afterCaption);
  Later(1s);
  w.ProcessEvents();  // nothing changed: nothing drawn
  EXPECT_EQ(Written().size(), afterRepaint);

  // A row held back by the limit is drawn at the next title change at the latest.
  w.SetValue(500);
  w.SetStatusText("描かれた行");
  w.ProcessEvents();  // a second after the last repaint: drawn
  EXPECT_EQ(Lines()[1].find("| 描かれた行"), 0u);
  EXPECT_EQ(Filled(Lines()[2]), 26);  // 26.5 of 53 cells
  w.SetValue(510);
  w.SetStatusText("保留された行");
  w.ProcessEvents();  // held back
  EXPECT_EQ(Lines()[1].find("保留"), std::string::npos);
  w.SetCaption("履歴テーブル");
  EXPECT_EQ(Lines()[0].find("+- 履歴テーブル "), 0u);
  EXPECT_EQ(Lines()[1].find("| 保留された行"), 0u);
  EXPECT_EQ(Filled(Lines()[2]), 27);  // 27.03
  EXPECT_EQ(Lines().size(), 5u);      // always in place, never a second copy
}

TEST_F(TerminalWindowTest, TheRowThatFillsTheBarIsDrawnAtOnce) {
  auto w = MakeWindow(true, 60);
  w.Load();
  w.Show();
  w.SetMin(0);
  w.SetMax(3);
  for (int i = 1; i <= 3; ++i) {
    w.SetValue(static_cast<float>(i));
    w.SetStatusText(std::to_string(i) + "/3件");
    w.ProcessEvents();
    Later(1ms);
  }
  // Rows 1 and 2 came too soon after the show; row 3 ends the table and is not held back.
  EXPECT_EQ(Lines()[1].find("| 3/3件"), 0u);
  EXPECT_EQ(Filled(Lines()[2]), 53);
  const size_t after = Written().size();
  w.ProcessEvents();
  EXPECT_EQ(Written().size(), after);  // but only once
}

TEST_F(TerminalWindowTest, RowsPerRepaintOverALongTable) {
  auto w = MakeWindow(true, 80);
  w.Load();
  w.Show();
  w.SetMin(0);
  w.SetMax(200000);
  const size_t before = Written().size();
  // 100000 rows at 10 µs each take one second: the first row, then one repaint per interval
  // (33 of 30 ms), not 100000.
  for (int i = 1; i <= 100000; ++i) {
    w.SetValue(static_cast<float>(i));
    w.ProcessEvents();
    Later(10us);
  }
  // Every repaint starts with one carriage return.
  const std::string drawn = Written().substr(before);
  const auto repaints = std::count(drawn.begin(), drawn.end(), '\r');
  EXPECT_GE(repaints, 33);
  EXPECT_LE(repaints, 35);
}

TEST_F(TerminalWindowTest, UnloadRemovesTheWindowAndReturnsTheCursor) {
  out << "before\n";
  auto w = MakeWindow(true, 50);
  w.Load();
  w.Show();
  w.SetStatusText("料金所");
  Later(1s);
  w.ProcessEvents();
  ASSERT_EQ(Lines().size(), 6u);
  w.Unload();
  EXPECT_FALSE(w.IsLoaded());
  EXPECT_EQ(Lines(), std::vector<std::string>{"before"});
  EXPECT_EQ(Shown().row(), 1);
  EXPECT_EQ(Shown().col(), 0);
  w.Unload();  // not loaded: nothing more
  EXPECT_EQ(Lines(), std::vector<std::string>{"before"});
}

// In a terminal narrower than the narrowest frame every line wraps: a repaint and the unload
// still go back over every row the window took.
TEST_F(TerminalWindowTest, ANarrowTerminalKeepsNoRowsOfTheWindow) {
  for (const int columns : {7, 10, 15, 20, 21}) {
    SCOPED_TRACE(columns);
    std::ostringstream o;
    o << "before\n";
    TerminalWindow w(
        platform, o, true, [columns] { return columns; }, [this] { return now; });
    w.Load();
    w.Show();
    w.SetStatusText("料金所");
    Later(1s);
    w.ProcessEvents();
    w.SetStatusText("料金所マスター");
    Later(1s);
    w.ProcessEvents();
    Screen painted(columns);
    painted.Feed(o.str());
    EXPECT_GE(painted.Lines().size(), 1 + 5 * ((20 + columns - 1) / columns)) << o.str();
    w.Unload();
    Screen s(columns);
    s.Feed(o.str());
    EXPECT_EQ(s.Lines(), std::vector<std::string>{"before"});
    EXPECT_EQ(s.row(), 1);
  }
}

TEST_F(TerminalWindowTest, ReloadStartsFromTheStoredDescription) {
  auto w = MakeWindow(true, 50);
  w.Load();
  w.Show();
  w.SetCaption("料金所マスター更新中");
  w.SetMin(0);
  w.SetMax(10);
  w.SetValue(10);
  w.SetStatusText("10/10件");
  w.Unload();
  const size_t afterFirst = Written().size();

  w.Load();
  EXPECT_EQ(w.model().caption(), "準備中...");
  w.Show();
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].find("+- 準備中... "), 0u);
  EXPECT_EQ(lines[1], "|" + std::string(47, ' ') + "|");
  EXPECT_EQ(Filled(lines[2]), 0);
  EXPECT_GT(Written().size(), afterFirst);
  EXPECT_EQ(platform.calls.size(), 2u);  // Form_Load ran for each load
}

TEST_F(TerminalWindowTest, AMessageBoxWhileTheWindowIsUpAppearsBelowIt) {
  auto w = MakeWindow(true, 40);
  w.Load();
  w.Show();
  w.SetStatusText("1/2件");
  Later(1s);
  w.ProcessEvents();
  w.SetStatusText("2/2件");  // held back, never drawn: the error box ends the run
  out << "=== MessageBox ===\nTitle: 料金所マスター更新\n";
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1].find("| 1/2件"), 0u);
  EXPECT_EQ(lines[4], "+" + std::string(37, '-') + "+");
  EXPECT_EQ(lines[5], "=== MessageBox ===");
  EXPECT_EQ(lines[6], "Title: 料金所マスター更新");
}

TEST_F(TerminalWindowTest, WhatTheLimitHeldBackIsDrawnBeforeABoxAndBeforeTheUnload) {
  auto w = MakeWindow(true, 40);
  w.Load();
  w.Show();
  w.SetMin(0);
  w.SetMax(100);
  for (int i = 1; i <= 60; ++i) {  // rows of a pass cut short by an error
    w.SetValue(static_cast<float>(i));
    w.SetStatusText(std::to_string(i) + "/100件");
    w.ProcessEvents();
    Later(10us);
  }
  ASSERT_EQ(Lines()[1].find("| 1/100件"), 0u);  // the rest was held back
  // As every box does first (the common services' step before waiting on the user).
  platform.RunHaltHooks();
  platform.MessageBox("エラー", "料金所マスター更新", 16);
  EXPECT_EQ(Lines()[1].find("| 60/100件"), 0u);
  EXPECT_EQ(Filled(Lines()[2]), 19);  // 60 % of 33 cells

  w.SetValue(61);
  w.SetStatusText("61/100件");
  const size_t before = Written().size();
  w.Unload();
  EXPECT_NE(Written().find("| 61/100件", before), std::string::npos);
  EXPECT_EQ(Lines(), std::vector<std::string>{});  // and then erased
}

TEST_F(TerminalWindowTest, WithoutATerminalOnlyTitlesAreWritten) {
  auto w = MakeWindow(false);
  w.Load();
  w.Show();
  w.SetCaption("料金所マスター更新中");
  w.SetMin(0);
  w.SetMax(500);
  for (int i = 1; i <= 500; ++i) {
    w.SetValue(static_cast<float>(i));
    w.SetStatusText(std::to_string(i) + "/500件");
    w.ProcessEvents();
    Later(1s);
  }
  w.SetCaption("料金所マスター更新中");  // the same title again
  w.SetCaption("利用履歴更新中");
  w.Unload();
  EXPECT_EQ(Written(), "[準備中...]\n[料金所マスター更新中]\n[利用履歴更新中]\n");
}

TEST_F(TerminalWindowTest, TextsNeverReachTheTerminalAsControls) {
  const std::string hostile = "a\x1b[2J\x1b]0;t\x07\r\nb\u009B1m\xff";
  const std::string shown = "a\\x1B[2J\\x1B]0;t\\x07\\r\\nb\\u009B1m\\xFF";
  {
    auto w = MakeWindow(true, 100);
    w.Show();
    w.SetCaption(hostile);
    w.SetStatusText(hostile);
    Later(1s);
    w.ProcessEvents();
    // The screen model refuses any sequence but the window's own cursor movements.
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 5u) << Written();
    EXPECT_EQ(lines[0].find("+- " + shown + " -"), 0u) << lines[0];
    EXPECT_EQ(lines[1].find("| " + shown + " "), 0u) << lines[1];
    w.Unload();
  }
  out.str("");
  auto w = MakeWindow(false);
  w.Show();
  w.SetCaption(hostile);
  EXPECT_EQ(Written(), "[準備中...]\n[" + shown + "]\n");
}

TEST_F(TerminalWindowTest, PropertiesOnAnUnloadedWindowLoadItHidden) {
  auto w = MakeWindow(true);
  w.SetStatusText("x");
  EXPECT_TRUE(w.IsLoaded());
  EXPECT_FALSE(w.model().shown());
  EXPECT_EQ(platform.calls.size(), 1u);
  w.ProcessEvents();
  EXPECT_EQ(Written(), "");
}

TEST_F(TerminalWindowTest, DestroyingALoadedWindowRemovesItsLines) {
  {
    auto w = MakeWindow(true);
    w.Show();
  }
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(Shown().row(), 0);
}

}  // namespace
}  // namespace tmu
