#include "ui/progress_window.h"

#include "base/text.h"
#include "platform/platform.h"
#include "ui/form_layout.h"

namespace tmu {

void Form_Load(Platform& platform, void* windowHandle) {
  platform.SetWindowPos(windowHandle, form::kHwndTopmost, 0, 0, 0, 0,
                        form::kSwpNoSize | form::kSwpNoMove);
}

void DoEvents(Platform& platform, ProgressWindow& window) {
  platform.DoEvents();
  window.ProcessEvents();
}

const std::string& RowStatus(std::string& text, std::string_view prefix, long long row,
                             long long rows) {
  text.assign(prefix);
  AppendDecimal(text, row);
  text += '/';
  AppendDecimal(text, rows);
  text += "件";
  return text;
}

}  // namespace tmu
