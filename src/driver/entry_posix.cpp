// The updater's program entry on Linux.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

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

// A parent may start the program with a standard file closed: the next file the program opens
// (the guard's lock file, a database) would then take its number and receive the boxes or the
// progress. Each closed one is opened on /dev/null first, before anything else is opened.
void OpenClosedStandardFiles() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) ::_exit(tmu::kExitError);  // lower ones are open: it cannot be another
  }
}

}  // namespace

int main() {
  OpenClosedStandardFiles();
  // A reader that has gone (a closed pipe on standard output or error) must not end the run
  // half-way: the write fails with EPIPE instead, and that output alone is given up.
  ::signal(SIGPIPE, SIG_IGN);
  // Under a file-size limit, a write across it would end the process unseen with its files half
  // written: ignored, the first such write comes back short and later ones fail with EFBIG, and
  // the run ends in the error box as on a full disk.
  ::signal(SIGXFSZ, SIG_IGN);
  SwitchOffCoreDumps();
  auto platform = tmu::CreateSystemPlatform();
  auto engine = tmu::CreateSystemEngine(*platform);
  auto window = tmu::CreateSystemProgressWindow(*platform);
  tmu::RunState run(*platform, *engine, *window, tmu::DatabasePasswordSetting());
  // The one way out: Main returns when the program ends, and the run, the window, the engine
  // and the platform go in that order as this scope ends.
  return tmu::Main(run);
}
