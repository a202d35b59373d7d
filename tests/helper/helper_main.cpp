// A second process for the platform tests. "lock <path> <seconds>": takes the instance guard,
// prints "locked" or "busy", and holds it for the given time.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform_posix.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "lock") {
    const bool got = tmu::AcquireInstanceLock(argv[2]);
    std::printf("%s\n", got ? "locked" : "busy");
    std::fflush(stdout);
    if (got) sleep(static_cast<unsigned>(std::atoi(argv[3])));
    return 0;
  }
  std::fprintf(stderr, "usage: tmu_test_helper lock <path> <seconds>\n");
  return 2;
}
