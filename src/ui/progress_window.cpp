#include "ui/progress_window.h"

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

}  // namespace tmu
