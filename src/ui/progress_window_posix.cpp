#include <iostream>
#include <memory>

#include "platform/terminal_posix.h"
#include "ui/progress_window.h"
#include "ui/terminal_window.h"

namespace tmu {

// On Linux the window is drawn on standard error, so that standard output keeps only the
// message boxes that scripts read and answer.
std::unique_ptr<ProgressWindow> CreateSystemProgressWindow(Platform& platform) {
  return std::make_unique<TerminalWindow>(platform, std::cerr, StderrIsTerminal(),
                                          [] { return StderrColumns(80); });
}

}  // namespace tmu
