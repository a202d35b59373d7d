#include "database/sqlite/password_verifier.h"

#include <gtest/gtest.h>

#include <memory>

namespace tmu::db {
namespace {

std::string Hex(const std::vector<unsigned char>& v) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : v) s += {digits[c >> 4], digits[c & 15]};
  return s;
}

TEST(ComputePasswordVerifier, IsPbkdf2HmacSha256) {
  const std::vector<unsigned char> salt{'s', 'a', 'l', 't'};
  // Published PBKDF2-HMAC-SHA256 test vectors.
  EXPECT_EQ(Hex(ComputePasswordVerifier("password", salt, 1)),
            "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  EXPECT_EQ(Hex(ComputePasswordVerifier("password", salt, 2)),
            "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

std::unique_ptr<sqlite3, DbCloser> MemoryDb() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  return std::unique_ptr<sqlite3, DbCloser>(db);
}

TEST(DatabasePassword, SetAndCheck) {
  auto db = MemoryDb();
  EXPECT_EQ(CheckDatabasePassword(db.get(), "anything"), PasswordCheck::kNoPassword);
  SetDatabasePassword(db.get(), "marigolds", 1000);
  EXPECT_EQ(CheckDatabasePassword(db.get(), "marigolds"), PasswordCheck::kMatch);
  EXPECT_EQ(CheckDatabasePassword(db.get(), "Marigolds"), PasswordCheck::kMismatch);
  EXPECT_EQ(CheckDatabasePassword(db.get(), ""), PasswordCheck::kMismatch);
  SetDatabasePassword(db.get(), "tulips", 1000);  // replaces the row
  EXPECT_EQ(CheckDatabasePassword(db.get(), "tulips"), PasswordCheck::kMatch);
  EXPECT_EQ(CheckDatabasePassword(db.get(), "marigolds"), PasswordCheck::kMismatch);
  SetDatabasePassword(db.get(), "");  // no password any more
  EXPECT_EQ(CheckDatabasePassword(db.get(), "whatever"), PasswordCheck::kNoPassword);
}

TEST(DatabasePassword, TheRowFollowsTheDocumentedFormat) {
  auto db = MemoryDb();
  SetDatabasePassword(db.get(), "marigolds", 1234);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT salt, iterations, verifier FROM tmu_password", -1,
                               &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  const auto* saltData = static_cast<const unsigned char*>(sqlite3_column_blob(s, 0));
  const std::vector<unsigned char> salt(saltData, saltData + sqlite3_column_bytes(s, 0));
  EXPECT_EQ(salt.size(), 16u);
  EXPECT_EQ(sqlite3_column_int(s, 1), 1234);
  const auto* v = static_cast<const unsigned char*>(sqlite3_column_blob(s, 2));
  EXPECT_EQ(std::vector<unsigned char>(v, v + sqlite3_column_bytes(s, 2)),
            ComputePasswordVerifier("marigolds", salt, 1234));
  EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
  sqlite3_finalize(s);
}

TEST(DatabasePassword, MalformedTableIsDamaged) {
  for (const char* sql : {
           "CREATE TABLE tmu_password(salt BLOB, iterations INTEGER, verifier BLOB)",
           "CREATE TABLE tmu_password(salt BLOB, iterations INTEGER, verifier BLOB);"
           "INSERT INTO tmu_password VALUES (x'00', 10, x'0102')",
           "CREATE TABLE tmu_password(salt BLOB, iterations INTEGER, verifier BLOB);"
           "INSERT INTO tmu_password VALUES (x'00', 'ten', zeroblob(32))",
           // A well-formed row whose iteration count lies beyond ten times what the engine writes
           // would keep the updater computing for half a minute or more.
           "CREATE TABLE tmu_password(salt BLOB, iterations INTEGER, verifier BLOB);"
           "INSERT INTO tmu_password VALUES (x'00', 1000001, zeroblob(32))",
           "CREATE TABLE tmu_password(salt BLOB, iterations INTEGER, verifier BLOB);"
           "INSERT INTO tmu_password VALUES (x'00', 100000000, zeroblob(32))",
       }) {
    auto db = MemoryDb();
    ASSERT_EQ(sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(CheckDatabasePassword(db.get(), "x"), PasswordCheck::kDamaged) << sql;
  }
}

TEST(DatabasePassword, TheBoundIsTenTimesWhatTheEngineWrites) {
  EXPECT_EQ(kMaxPasswordIterations, 10 * kDefaultPasswordIterations);
  auto db = MemoryDb();
  SetDatabasePassword(db.get(), "marigolds", 1000);
  ASSERT_EQ(sqlite3_exec(db.get(), "UPDATE tmu_password SET iterations = 1000000", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  EXPECT_EQ(CheckDatabasePassword(db.get(), "marigolds"), PasswordCheck::kMismatch);  // computed
}

}  // namespace
}  // namespace tmu::db
