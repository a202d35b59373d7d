#include "ui/progress_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_window.h"
#include "support/test_platform.h"

namespace tmu {
namespace {

using test::RecordingWindow;
using test::WindowState;

// Notes the order in which DoEvents reaches the platform and the window.
struct OrderPlatform : test::TestPlatform {
  std::vector<std::string>* order = nullptr;
  int stackingCalls = 0;
  long insertAfter = 0;
  unsigned flags = 0;
  void DoEvents() override {
    TestPlatform::DoEvents();
    order->push_back("platform");
  }
  bool SetWindowPos(void*, long after, int, int, int, int, unsigned f) override {
    ++stackingCalls, insertAfter = after, flags = f;
    return false;
  }
};

struct OrderWindow : RecordingWindow {
  std::vector<std::string>* order = nullptr;
  void ProcessEvents() override {
    RecordingWindow::ProcessEvents();
    order->push_back("window");
  }
};

TEST(ProgressWindowTest, DoEventsLetsThePlatformRunFirstThenTheWindow) {
  std::vector<std::string> order;
  OrderPlatform platform;
  platform.order = &order;
  OrderWindow window;
  window.order = &order;
  DoEvents(platform, window);
  DoEvents(platform, window);
  EXPECT_EQ(order, (std::vector<std::string>{"platform", "window", "platform", "window"}));
  EXPECT_EQ(platform.doEventsCalls, 2);
}

TEST(ProgressWindowTest, FormLoadMakesTheWindowTopmostWithoutMovingIt) {
  OrderPlatform platform;
  RecordingWindow window(&platform);
  window.Load();
  EXPECT_EQ(platform.stackingCalls, 1);
  EXPECT_EQ(platform.insertAfter, -1);
  EXPECT_EQ(platform.flags, 3u);
  window.Load();  // still the same window
  EXPECT_EQ(platform.stackingCalls, 1);
  window.Unload();
  window.Load();
  EXPECT_EQ(platform.stackingCalls, 2);
}

// One installation as the update stage drives the window: a copy of 3 rows and a reflection
// of 2, then the next installation's window.
void RunInstallation(Platform& platform, ProgressWindow& w, const std::string& name) {
  w.Load();
  w.Show();
  DoEvents(platform, w);
  w.SetCaption(name + " コピー中");
  w.SetMin(0);
  w.SetMax(3);
  for (int i = 1; i <= 3; ++i) {
    w.SetValue(static_cast<float>(i));
    w.SetStatusText(std::to_string(i) + "/3件");
    DoEvents(platform, w);
  }
  w.SetCaption(name + " 反映中");
  w.SetMin(0);
  w.SetMax(2);
  for (int i = 1; i <= 2; ++i) {
    w.SetValue(static_cast<float>(i) / 2);
    w.SetStatusText(std::to_string(i) + "/2件");
    DoEvents(platform, w);
  }
  w.Unload();
}

TEST(RecordingWindowTest, KeepsEveryOperationAndEveryShownState) {
  test::TestPlatform platform;
  RecordingWindow w;
  RunInstallation(platform, w, "V3");

  EXPECT_EQ(w.ops(),
            (std::vector<std::string>{
                "load", "show", "caption:V3 コピー中", "min:0", "max:3", "value:1", "status:1/3件",
                "value:2", "status:2/3件", "value:3", "status:3/3件", "caption:V3 反映中", "min:0",
                "max:2", "value:0.5", "status:1/2件", "value:1", "status:2/2件", "unload"}));
  ASSERT_EQ(w.states().size(), 6u);
  EXPECT_EQ(w.states()[0], (WindowState{true, true, "準備中...", 0, 100, 0, ""}));
  EXPECT_EQ(w.states()[1], (WindowState{true, true, "V3 コピー中", 0, 3, 1, "1/3件"}));
  EXPECT_EQ(w.states()[3], (WindowState{true, true, "V3 コピー中", 0, 3, 3, "3/3件"}));
  // Nothing resets between the copy and the reflection: the new range is taken while the
  // value 3 is still set, and the status line keeps its text until it is written again.
  EXPECT_EQ(w.states()[4], (WindowState{true, true, "V3 反映中", 0, 2, 0.5f, "1/2件"}));
  EXPECT_EQ(w.shownCaptions(), (std::vector<std::string>{"準備中...", "V3 コピー中", "V3 反映中"}));
  EXPECT_EQ(w.current(), (WindowState{false, false, "準備中...", 0, 100, 0, ""}));
  EXPECT_EQ(w.loads(), 1);
  EXPECT_EQ(w.unloads(), 1);
  EXPECT_EQ(w.timeline()[2], "events");
}

TEST(RecordingWindowTest, TheNextInstallationStartsFromTheStoredWindow) {
  test::TestPlatform platform;
  RecordingWindow w;
  RunInstallation(platform, w, "V2");
  w.Clear();
  w.Load();
  EXPECT_EQ(w.current(), (WindowState{true, false, "準備中...", 0, 100, 0, ""}));
  w.Show();
  DoEvents(platform, w);
  ASSERT_EQ(w.states().size(), 1u);
  EXPECT_EQ(w.states()[0], (WindowState{true, true, "準備中...", 0, 100, 0, ""}));
}

TEST(RecordingWindowTest, AStaleValueOutsideANewRangeIsKept) {
  RecordingWindow w;
  w.Load();
  w.SetMin(0);
  w.SetMax(5000);
  w.SetValue(5000);
  w.SetMin(0);
  w.SetMax(120);
  w.ProcessEvents();
  EXPECT_EQ(w.states().back(), (WindowState{true, false, "準備中...", 0, 120, 5000, ""}));
  w.SetValue(1);
  EXPECT_EQ(w.current().value, 1.0f);
}

TEST(RecordingWindowTest, APropertyOnAnUnloadedWindowLoadsItFirst) {
  RecordingWindow w;
  w.SetCaption("x");
  w.Unload();
  w.Unload();
  EXPECT_EQ(w.ops(), (std::vector<std::string>{"load", "caption:x", "unload"}));
  EXPECT_EQ(test::FormatSingle(1234567.0f), "1234567");
  EXPECT_EQ(test::FormatSingle(0.1f), "0.1");
}

}  // namespace
}  // namespace tmu
