#include "base/text.h"

#include <gtest/gtest.h>

namespace tmu {
namespace {

TEST(TextTest, VersionTextsCompareByUtf16CodeUnits) {
  const struct {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"1.10", "1.9", -1},
      {"1.2", "1.20", -1},
      {"?.??", "9.99", 1},
      {"?.??", "1.xx", 1},
      {"2.10", "2.10", 0},
      {"", "0", -1},
      {"a", "A", 1},
      // U+FF21 sorts below U+1F600 by code point but above its surrogates in UTF-16.
      {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareCodeUnits(c.a, c.b), c.sign) << c.a << " " << c.b;
}

TEST(TextTest, Utf16RoundTripKeepsEveryCodePoint) {
  const std::string s = "料金所 ABC \xF0\x9F\x98\x80 ¥＼";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  EXPECT_EQ(Utf8ToUtf16("\xFF").size(), 1u);
}

}  // namespace
}  // namespace tmu

namespace tmu {
namespace {

TEST(TextTest, AsciiCaseFoldingLeavesEveryOtherByte) {
  EXPECT_EQ(AsciiLower("IC_Code Ａ料金所 Z@[`"), "ic_code Ａ料金所 z@[`");
  const struct {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {"Data Source", "data source", true},
      {"PATH", "path", true},
      {"vUP", "VUP", true},
      {"Ａ", "ａ", false},
      {"ab", "abc", false},
      {"[", "{", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a;
}

TEST(TextTest, TrimBlanksTakesOnlyTheGivenBlanksAtEitherEnd) {
  const struct {
    const char *in, *blanks, *out;
  } cases[] = {
      {"  a b \t", " \t", "a b"},
      {"\r\na\r", " \t\r", "\na"},
      {"   ", " ", ""},
      {"", " ", ""},
      {"a", " ", "a"},
      {"\u3000a", " ", "\u3000a"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimBlanks(c.in, c.blanks), c.out) << c.in;
}

}  // namespace
}  // namespace tmu
