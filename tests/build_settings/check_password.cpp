// Exits 0 when the built-in password equals, byte for byte, the text of the first argument.
#include <cstdio>
#include <cstring>

#include "build_settings.h"

int main(int argc, char** argv) {
  static const char builtIn[] = TMU_BUILD_DATABASE_PASSWORD;
  const std::size_t n = sizeof builtIn - 1;
  if (argc != 2 || std::strlen(argv[1]) != n || std::memcmp(builtIn, argv[1], n) != 0) {
    std::fprintf(stderr, "built in: [%s] (%zu bytes), expected: [%s]\n", builtIn, n,
                 argc == 2 ? argv[1] : "");
    return 1;
  }
  return 0;
}
