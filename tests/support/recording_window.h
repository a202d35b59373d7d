// A progress window for tests that remembers everything it was told and everything it showed:
// the operations in order, and at every event-processing point a snapshot of the whole visible
// state, so that tests of the copy, the reflection and the update stage can check titles, bar
// and status line as the user would have seen them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "ui/progress_window.h"
#include "ui/window_model.h"

namespace tmu::test {

struct WindowState {
  bool loaded = false;
  bool shown = false;
  std::string caption;
  float min = 0;
  float max = 0;
  float value = 0;
  std::string statusText;

  bool operator==(const WindowState&) const = default;
};

std::ostream& operator<<(std::ostream& os, const WindowState& s);

class RecordingWindow : public ProgressWindow {
 public:
  // With a platform, Form_Load goes through it (SetWindowPos) as in the real window.
  explicit RecordingWindow(Platform* platform = nullptr) : platform_(platform) {}

  void Load() override;
  void Show() override;
  void SetCaption(const std::string& caption) override;
  void SetMin(float min) override;
  void SetMax(float max) override;
  void SetValue(float value) override;
  void SetStatusText(const std::string& text) override;
  void ProcessEvents() override;
  void Unload() override;
  bool IsLoaded() const override { return model_.loaded(); }

  // Every operation in order: "load", "show", "caption:<text>", "min:<n>", "max:<n>",
  // "value:<n>", "status:<text>", "unload" (numbers in shortest fixed form: "0", "120", "0.5").
  // A property set on an unloaded window logs "load" first, since it loads the window.
  std::vector<std::string> ops() const;
  // The same with "events" wherever ProcessEvents was called.
  const std::vector<std::string>& timeline() const { return timeline_; }
  // The visible state at each ProcessEvents call, in order.
  const std::vector<WindowState>& states() const { return states_; }
  // The visible state now.
  WindowState current() const;
  // The distinct captions the window showed at event points, in order, without repeats.
  std::vector<std::string> shownCaptions() const;

  int loads() const { return loads_; }
  int unloads() const { return unloads_; }
  int eventCalls() const { return static_cast<int>(states_.size()); }

  void Clear();

 private:
  void EnsureLoaded();

  Platform* platform_;
  WindowModel model_;
  std::vector<std::string> timeline_;
  std::vector<WindowState> states_;
  int loads_ = 0;
  int unloads_ = 0;
};

// A number as the recording window writes it in ops().
std::string FormatSingle(float v);

}  // namespace tmu::test
