#include "base/text.h"

#include <gtest/gtest.h>

#include <limits>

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
  // Each length of sequence, both ways, with the units it must give.
  const struct {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"A", u"A"},
      {"\xC2\xA5", u"\u00A5"},
      {"\xE6\x96\x99", u"\u6599"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"a\xE6\x96\x99"
       "b\xF0\x9F\x98\x80"
       "c",
       u"a\u6599b\xD83D\xDE00"
       u"c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
  // What is not well formed becomes U+FFFD: a cut sequence, a lone surrogate either way round.
  EXPECT_EQ(Utf8ToUtf16("a\xE6\x96"), u"a\xFFFD\xFFFD");
  EXPECT_EQ(Utf16ToUtf8(u"\xD83D"
                        u"x\xDE00"),
            "\xEF\xBF\xBD"
            "x\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD83D')), "\xEF\xBF\xBD");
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

TEST(TextTest, AppendDecimalWritesEveryRangeOfCounts) {
  const struct {
    long long n;
    const char* text;
  } cases[] = {{0, "0"},
               {7, "7"},
               {60000, "60000"},
               {4294967295LL, "4294967295"},  // the largest that takes the 32-bit way
               {4294967296LL, "4294967296"},
               {-1, "-1"},
               {std::numeric_limits<long long>::max(), "9223372036854775807"},
               {std::numeric_limits<long long>::min(), "-9223372036854775808"}};
  for (const auto& c : cases) {
    std::string out = "n=";
    AppendDecimal(out, c.n);
    EXPECT_EQ(out, std::string("n=") + c.text) << c.n;
  }
}

}  // namespace
}  // namespace tmu
