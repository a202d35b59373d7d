#include "support/recording_window.h"

#include <charconv>

namespace tmu::test {

std::string FormatSingle(float v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::ostream& operator<<(std::ostream& os, const WindowState& s) {
  return os << "{loaded=" << s.loaded << " shown=" << s.shown << " caption=\"" << s.caption
            << "\" bar=" << FormatSingle(s.value) << " of " << FormatSingle(s.min) << ".."
            << FormatSingle(s.max) << " status=\"" << s.statusText << "\"}";
}

void RecordingWindow::Load() {
  if (!model_.Load()) return;
  ++loads_;
  timeline_.push_back("load");
  if (platform_) Form_Load(*platform_, this);
}

void RecordingWindow::EnsureLoaded() {
  if (!model_.loaded()) Load();
}

void RecordingWindow::Show() {
  EnsureLoaded();
  timeline_.push_back("show");
  model_.Show();
}

void RecordingWindow::SetCaption(const std::string& caption) {
  EnsureLoaded();
  timeline_.push_back("caption:" + caption);
  model_.SetCaption(caption);
}

void RecordingWindow::SetMin(float min) {
  EnsureLoaded();
  timeline_.push_back("min:" + FormatSingle(min));
  model_.SetMin(min);
}

void RecordingWindow::SetMax(float max) {
  EnsureLoaded();
  timeline_.push_back("max:" + FormatSingle(max));
  model_.SetMax(max);
}

void RecordingWindow::SetValue(float value) {
  EnsureLoaded();
  timeline_.push_back("value:" + FormatSingle(value));
  model_.SetValue(value);
}

void RecordingWindow::SetStatusText(const std::string& text) {
  EnsureLoaded();
  timeline_.push_back("status:" + text);
  model_.SetStatusText(text);
}

void RecordingWindow::ProcessEvents() {
  timeline_.push_back("events");
  states_.push_back(current());
}

void RecordingWindow::Unload() {
  if (!model_.loaded()) return;
  ++unloads_;
  timeline_.push_back("unload");
  model_.Unload();
}

std::vector<std::string> RecordingWindow::ops() const {
  std::vector<std::string> out;
  out.reserve(timeline_.size());
  for (const auto& op : timeline_)
    if (op != "events") out.push_back(op);
  return out;
}

WindowState RecordingWindow::current() const {
  return {model_.loaded(), model_.shown(), model_.caption(),   model_.min(),
          model_.max(),    model_.value(), model_.statusText()};
}

std::vector<std::string> RecordingWindow::shownCaptions() const {
  std::vector<std::string> out;
  for (const auto& s : states_)
    if (s.shown && (out.empty() || out.back() != s.caption)) out.push_back(s.caption);
  return out;
}

void RecordingWindow::Clear() {
  timeline_.clear();
  states_.clear();
  loads_ = unloads_ = 0;
}

}  // namespace tmu::test
