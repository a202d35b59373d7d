// The updater's program entry on Windows: a GUI program without a console, Unicode throughout.
#include "platform/win32_api.h"

#include "database/password_setting.h"
#include "database/system_engine.h"
#include "driver/basmain.h"
#include "platform/platform.h"
#include "ui/progress_window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  auto platform = tmu::CreateSystemPlatform();
  auto engine = tmu::CreateSystemEngine(*platform);
  auto window = tmu::CreateSystemProgressWindow(*platform);
  tmu::RunState run(*platform, *engine, *window, tmu::DatabasePasswordSetting());
  // The one way out: Main returns when the program ends, and the run, the window, the engine
  // (COM last of all) and the platform go in that order as this scope ends; the runtime then
  // ends the process with the status returned.
  return tmu::Main(run);
}
