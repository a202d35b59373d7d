// The database password of the stand-in engine's files. A file keeps no password in the clear:
// table tmu_password holds one row (salt BLOB, iterations INTEGER, verifier BLOB) with
// verifier = PBKDF2-HMAC-SHA256(password as UTF-8, salt, iterations, 32 bytes). No table means
// the database has no password. The fixture tool writes files in exactly this format.
#pragma once

#include <sqlite3.h>

#include <string_view>
#include <vector>

namespace tmu::db {

constexpr const char* kPasswordTable = "tmu_password";
constexpr int kPasswordSaltBytes = 16;
constexpr int kPasswordVerifierBytes = 32;
constexpr int kDefaultPasswordIterations = 100000;
// A verifier with more iterations makes the file count as damaged.
constexpr int kMaxPasswordIterations = 10 * kDefaultPasswordIterations;

// PBKDF2-HMAC-SHA256 of the password with the salt; 32 bytes. Throws VbError when the
// iteration count is not positive or the computation fails.
std::vector<unsigned char> ComputePasswordVerifier(std::string_view password,
                                                   const std::vector<unsigned char>& salt,
                                                   int iterations);

// Sets the database password on an open database: creates tmu_password when missing and leaves
// exactly one row in it, with a fresh random salt. An empty password drops the table, so the
// database then has no password, as with Jet. Throws VbError on failure.
void SetDatabasePassword(sqlite3* db, std::string_view password,
                         int iterations = kDefaultPasswordIterations);

enum class PasswordCheck {
  kNoPassword,  // no tmu_password table: any password opens the database
  kMatch,
  kMismatch,
  kDamaged,  // the table exists but does not hold one well-formed row
};

// Checks the password against the database's verifier, comparing in constant time.
PasswordCheck CheckDatabasePassword(sqlite3* db, std::string_view password);

}  // namespace tmu::db
