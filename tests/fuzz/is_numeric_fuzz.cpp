// IsNumericText on any bytes: never fails, and agrees with IsNumeric of the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "database/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool numeric = tmu::IsNumericText(text);
  if (numeric != tmu::IsNumeric(tmu::Value(text))) std::abort();
  // Blanks around a number do not change the answer.
  if (numeric && !tmu::IsNumericText(" " + text + " ")) std::abort();
  return 0;
}
