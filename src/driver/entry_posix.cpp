// The updater's program entry on Linux.
#include "database/password_setting.h"
#include "database/system_engine.h"
#include "driver/basmain.h"
#include "platform/platform.h"
#include "ui/progress_window.h"

int main() {
  auto platform = tmu::CreateSystemPlatform();
  auto engine = tmu::CreateSystemEngine(*platform);
  auto window = tmu::CreateSystemProgressWindow(*platform);
  tmu::RunState run(*platform, *engine, *window, tmu::DatabasePasswordSetting());
  tmu::Main(run);
}
