// The settings file reader on any file content: never fails, and a value it gives is one line
// without blanks at either end.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform_posix.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file = "/tmp/tmu-settings-fuzz-" + std::to_string(getpid()) + ".ini";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  for (const char* key : {"vUP", "vup", ""}) {
    const std::string v = tmu::ReadIniEntry(file, "PATH", key);
    if (v.find('\n') != std::string::npos) std::abort();
    if (!v.empty() && (v.front() == ' ' || v.back() == ' ' || v.back() == '\r')) std::abort();
  }
  return 0;
}
