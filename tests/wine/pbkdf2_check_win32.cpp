// The Windows derivation (CNG) against the published PBKDF2-HMAC-SHA256 keys that the Linux unit
// test checks OpenSSL against. Exits 0 when every key matches.
#include <cstdio>

#include "base/error.h"
#include "database/sqlite/pbkdf2.h"
#include "support/pbkdf2_vectors.h"

int main() {
  int failures = 0;
  for (const auto& v : tmu::test::kPbkdf2Vectors) {
    std::string got;
    try {
      const auto key = tmu::Pbkdf2HmacSha256(v.password, v.salt, v.iterations, v.keyHex.size() / 2);
      got = tmu::test::ToHex(key.data(), key.size());
    } catch (const tmu::VbError& e) {
      got = "error " + std::to_string(e.number);
    }
    const bool ok = got == v.keyHex;
    if (!ok) ++failures;
    std::printf("%s %u iterations, %zu-byte key: %s\n", ok ? "ok  " : "FAIL:", v.iterations,
                v.keyHex.size() / 2, ok ? "" : got.c_str());
  }
  return failures == 0 ? 0 : 1;
}
