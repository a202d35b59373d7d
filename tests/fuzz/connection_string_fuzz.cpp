// The connection string parser on any text never fails but with the engine's error, and a
// string built from any folder and password reads back exactly those, with no other property.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "database/access.h"
#include "database/source_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  try {
    const tmu::db::ConnectionSettings s = tmu::db::ParseConnectionString(input);
    if (s.dataSource.empty()) std::abort();
  } catch (const tmu::VbError& e) {
    if (e.number == 0 || e.description.empty()) std::abort();
  }

  // The first NUL byte, if any, parts the folder from the password.
  const std::size_t cut = input.find('\0');
  const std::string folder = input.substr(0, cut);
  const std::string password = cut == std::string::npos ? "" : input.substr(cut + 1);
  const std::string cs = tmu::BuildConnectionString(folder, "ETC_MST.mdb", password);
  try {
    const tmu::db::ConnectionSettings s = tmu::db::ParseConnectionString(cs);
    if (s.dataSource != folder + "ETC_MST.mdb" || s.password != password) std::abort();
  } catch (const tmu::VbError&) {
    std::abort();
  }
  return 0;
}
