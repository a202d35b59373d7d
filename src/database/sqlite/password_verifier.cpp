#include "database/sqlite/password_verifier.h"

#include "base/error.h"
#include "database/jet_errors.h"
#include "database/sqlite/pbkdf2.h"

namespace tmu::db {
namespace {

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    throw kCannotSetPassword.Error();
}

// Equal bytes, compared in a time that does not depend on where they differ.
bool SameBytes(const unsigned char* a, const unsigned char* b, std::size_t n) {
  unsigned char diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool TableExists(sqlite3* db) {
  Statement st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!st.get()) return false;
  sqlite3_bind_text(st.get(), 1, kPasswordTable, -1, SQLITE_STATIC);
  return sqlite3_step(st.get()) == SQLITE_ROW;
}

}  // namespace

std::vector<unsigned char> ComputePasswordVerifier(std::string_view password,
                                                   const std::vector<unsigned char>& salt,
                                                   int iterations) {
  if (iterations <= 0) throw kCannotComputeVerifier.Error();
  try {
    return Pbkdf2HmacSha256(
        password, std::string_view(reinterpret_cast<const char*>(salt.data()), salt.size()),
        static_cast<unsigned>(iterations), kPasswordVerifierBytes);
  } catch (const VbError&) {
    throw kCannotComputeVerifier.Error();
  }
}

void SetDatabasePassword(sqlite3* db, std::string_view password, int iterations) {
  if (password.empty()) {
    Exec(db, "DROP TABLE IF EXISTS tmu_password");
    return;
  }
  std::vector<unsigned char> salt;
  try {
    salt = RandomBytes(kPasswordSaltBytes);
  } catch (const VbError&) {
    throw VbError(kErrGeneral, "パスワードの salt を作れません。");
  }
  const std::vector<unsigned char> verifier = ComputePasswordVerifier(password, salt, iterations);

  Exec(db, "SAVEPOINT tmu_set_password");
  try {
    Exec(db,
         "CREATE TABLE IF NOT EXISTS tmu_password(salt BLOB NOT NULL, iterations INTEGER NOT "
         "NULL, verifier BLOB NOT NULL)");
    Exec(db, "DELETE FROM tmu_password");
    Statement st(db, "INSERT INTO tmu_password(salt, iterations, verifier) VALUES (?1, ?2, ?3)");
    if (!st.get()) throw kCannotSetPassword.Error();
    sqlite3_bind_blob(st.get(), 1, salt.data(), static_cast<int>(salt.size()), SQLITE_STATIC);
    sqlite3_bind_int(st.get(), 2, iterations);
    sqlite3_bind_blob(st.get(), 3, verifier.data(), static_cast<int>(verifier.size()),
                      SQLITE_STATIC);
    if (sqlite3_step(st.get()) != SQLITE_DONE) throw kCannotSetPassword.Error();
    Exec(db, "RELEASE tmu_set_password");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK TO tmu_set_password; RELEASE tmu_set_password", nullptr, nullptr,
                 nullptr);
    throw;
  }
}

PasswordCheck CheckDatabasePassword(sqlite3* db, std::string_view password) {
  if (!TableExists(db)) return PasswordCheck::kNoPassword;
  Statement st(db, "SELECT salt, iterations, verifier FROM tmu_password LIMIT 2");
  if (!st.get() || sqlite3_step(st.get()) != SQLITE_ROW) return PasswordCheck::kDamaged;
  if (sqlite3_column_type(st.get(), 0) != SQLITE_BLOB ||
      sqlite3_column_type(st.get(), 1) != SQLITE_INTEGER ||
      sqlite3_column_type(st.get(), 2) != SQLITE_BLOB)
    return PasswordCheck::kDamaged;
  const auto* saltData = static_cast<const unsigned char*>(sqlite3_column_blob(st.get(), 0));
  const std::vector<unsigned char> salt(saltData, saltData + sqlite3_column_bytes(st.get(), 0));
  const sqlite3_int64 iterations = sqlite3_column_int64(st.get(), 1);
  const auto* stored = static_cast<const unsigned char*>(sqlite3_column_blob(st.get(), 2));
  const int storedBytes = sqlite3_column_bytes(st.get(), 2);
  // A count far beyond what the engine writes would keep the updater computing for minutes
  // before any box: such a file is damaged, not a password to try.
  if (salt.empty() || iterations <= 0 || iterations > kMaxPasswordIterations ||
      storedBytes != kPasswordVerifierBytes)
    return PasswordCheck::kDamaged;
  const std::vector<unsigned char> storedCopy(stored, stored + storedBytes);
  if (sqlite3_step(st.get()) != SQLITE_DONE) return PasswordCheck::kDamaged;  // a second row
  const std::vector<unsigned char> computed =
      ComputePasswordVerifier(password, salt, static_cast<int>(iterations));
  return SameBytes(computed.data(), storedCopy.data(), computed.size()) ? PasswordCheck::kMatch
                                                                        : PasswordCheck::kMismatch;
}

}  // namespace tmu::db
