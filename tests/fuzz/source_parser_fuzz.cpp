// The engine's source parser on any text: a syntax error or a source whose parts agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "database/source_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  try {
    const tmu::db::Source s = tmu::db::ParseSource(input);
    if (s.table.empty()) std::abort();
    int parameters = 0;
    for (const auto& c : s.conditions) {
      if (c.field.empty()) std::abort();
      if (c.kind == tmu::db::Condition::Kind::kEqualsParameter) ++parameters;
    }
    if (parameters != s.parameterCount) std::abort();
    if (s.kind != tmu::db::Source::Kind::kSelect && !s.conditions.empty()) std::abort();
  } catch (const tmu::VbError& e) {
    if (e.number != tmu::db::kErrSyntax) std::abort();
  }
  return 0;
}
