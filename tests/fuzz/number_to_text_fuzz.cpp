// NumberToText on any Double: the text reads back as numeric, and parsing it gives the same
// number to fifteen significant digits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "database/value.h"

namespace {

std::string FifteenDigits(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", d);
  return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(double)) return 0;
  double d;
  std::memcpy(&d, data, sizeof d);
  if (!std::isfinite(d)) return 0;
  const std::string text = tmu::NumberToText(d);
  if (text.empty() || text.size() > 24) std::abort();
  char* end = nullptr;
  const double back = std::strtod(text.c_str(), &end);
  if (*end != '\0') std::abort();
  // Rounded to fifteen digits, only the very largest Doubles give a text beyond the range,
  // which (as on Windows) then does not convert back.
  if (std::isinf(back)) {
    if (std::fabs(d) < 1.79769313486231E+308 || tmu::IsNumericText(text)) std::abort();
    return 0;
  }
  if (!tmu::IsNumericText(text)) std::abort();
  if (d == 0.0) {
    if (text != "0") std::abort();
    return 0;
  }
  // Below the normal range a Double holds fewer than fifteen digits.
  if (!std::isnormal(d)) return 0;
  if (FifteenDigits(back) != FifteenDigits(d)) std::abort();
  return 0;
}
