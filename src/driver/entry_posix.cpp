// The updater's program entry on Linux.
#include <sys/prctl.h>
#include <sys/resource.h>

#include "database/password_setting.h"
#include "database/system_engine.h"
#include "driver/basmain.h"
#include "platform/platform.h"
#include "ui/progress_window.h"

namespace {

// The process holds the database password in its memory: a core dump would write it to disk.
// Neither the size limit (which a pipe in core_pattern ignores) nor the dumpable flag alone
// stops every kind of dump, so both are switched off, before the password is taken.
void SwitchOffCoreDumps() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace

int main() {
  SwitchOffCoreDumps();
  auto platform = tmu::CreateSystemPlatform();
  auto engine = tmu::CreateSystemEngine(*platform);
  auto window = tmu::CreateSystemProgressWindow(*platform);
  tmu::RunState run(*platform, *engine, *window, tmu::DatabasePasswordSetting());
  tmu::Main(run);
}
