#include "database/sqlite/pbkdf2.h"

#include <gtest/gtest.h>

#include "support/pbkdf2_vectors.h"

namespace tmu {
namespace {

TEST(Pbkdf2, GivesThePublishedKeys) {
  for (const auto& v : test::kPbkdf2Vectors) {
    const auto key = Pbkdf2HmacSha256(v.password, v.salt, v.iterations, v.keyHex.size() / 2);
    EXPECT_EQ(test::ToHex(key.data(), key.size()), v.keyHex)
        << "password of " << v.password.size() << " bytes, " << v.iterations << " iterations";
  }
}

TEST(Pbkdf2, EmptyPasswordAndSaltStillDerive) {
  const auto a = Pbkdf2HmacSha256("", "", 1, 32);
  const auto b = Pbkdf2HmacSha256("", "x", 1, 32);
  ASSERT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  // A shorter key is the beginning of the longer one (the first block is the same).
  const auto c = Pbkdf2HmacSha256("", "", 1, 16);
  EXPECT_TRUE(std::equal(c.begin(), c.end(), a.begin()));
}

}  // namespace
}  // namespace tmu
