// A second process for the platform tests. "lock <path> <seconds>": takes the lock file of the
// instance guard, prints "locked", "busy" or "unusable", and holds it for the given time.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform_posix.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "lock") {
    const tmu::GuardLock lock = tmu::LockGuardFile(argv[2], true);
    const bool got = lock == tmu::GuardLock::kTaken;
    std::printf("%s\n", got                                      ? "locked"
                        : lock == tmu::GuardLock::kHeldElsewhere ? "busy"
                                                                 : "unusable");
    std::fflush(stdout);
    if (got) sleep(static_cast<unsigned>(std::atoi(argv[3])));
    return 0;
  }
  std::fprintf(stderr, "usage: tmu_test_helper lock <path> <seconds>\n");
  return 2;
}
