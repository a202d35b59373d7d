#include "base/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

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

TEST(TextTest, JetFoldingFoldsCaseAndTheWidthOfLatinLettersAndDigitsOnly) {
  const struct {
    const char* in;
    const char* folded;
  } cases[] = {
      {"01021", "01021"},
      {"０１０２１", "01021"},               // U+FF10.. full-width digits
      {"０1２", "012"},                      // widths mixed
      {"ＡＺａｚAZaz", "azazazaz"},          // U+FF21, U+FF3A, U+FF41, U+FF5A
      {"\xEF\xBC\x8F\xEF\xBC\x9A", "／："},  // U+FF0F and U+FF1A, beside the digits
      {"\xEF\xBC\xA0\xEF\xBC\xBB", "＠［"},  // U+FF20 and U+FF3B, beside the capitals
      {"\xEF\xBD\x80\xEF\xBD\x9B", "｀｛"},  // U+FF40 and U+FF5B, beside the small letters
      {"＋－．，", "＋－．，"},              // only digits and letters are folded
      {"ｱア あ", "ｱア あ"},                  // kana are never part of a code
      {"ÀÉ", "ÀÉ"},                          // only ASCII letters change case
      {"\xEF\xBC", "\xEF\xBC"},              // a full-width form cut short stays as it is
      {"\xEF\xBC\x90\xEF", "0\xEF"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out = "old";
    FoldForJet(c.in, out);
    EXPECT_EQ(out, c.folded);
    EXPECT_EQ(ChangedByJetFolding(c.in), out != c.in);
    EXPECT_EQ(CompareFoldedForJet(c.in, c.folded), 0);
  }
  EXPECT_LT(CompareFoldedForJet("０１", "02"), 0);
  EXPECT_GT(CompareFoldedForJet("Ｂ", "a"), 0);
  EXPECT_LT(CompareFoldedForJet("１", "1０"), 0);  // a beginning is the smaller
  EXPECT_GT(CompareFoldedForJet("1０", "１"), 0);
  EXPECT_NE(CompareFoldedForJet("\xEF\xBC", "\xEF\xBD"), 0);
}

// The spellings that a lookup asks for are exactly the texts that fold alike: checked for every
// pair of characters near the folded ranges, and for texts of them with malformed bytes between.
TEST(TextTest, TheSpellingsEqualForJetAreExactlyTheTextsThatFoldAlike) {
  std::vector<std::string> characters;
  for (char32_t c = 0x20; c < 0x7F; ++c) AppendUtf8(c, characters.emplace_back());
  for (char32_t c = 0xFF00; c <= 0xFF66; ++c) AppendUtf8(c, characters.emplace_back());
  for (const char* odd : {"\xEF", "\xBC", "\x90", "\xEF\xBC", "\xC3\x80", "あ"})
    characters.emplace_back(odd);
  std::vector<std::string> spellings;
  for (const std::string& a : characters) {
    ASSERT_TRUE(SpellingsEqualForJet(a, 4, spellings)) << a;
    for (const std::string& b : characters) {
      const bool listed = std::find(spellings.begin(), spellings.end(), b) != spellings.end();
      EXPECT_EQ(CompareFoldedForJet(a, b) == 0, listed) << a << " " << b;
    }
  }
  // Texts of those characters: every spelling listed folds alike, and a text folds alike only
  // when it is listed.
  std::mt19937 rng(5);
  for (int round = 0; round < 2000; ++round) {
    std::string a, b;
    const size_t length = rng() % 5;
    for (size_t k = 0; k < length; ++k) {
      a += characters[rng() % characters.size()];
      // b: often a spelling of the same character, sometimes another one
      std::vector<std::string> same;
      SpellingsEqualForJet(characters[rng() % characters.size()], 4, same);
      b += rng() % 3 ? same[rng() % same.size()] : characters[rng() % characters.size()];
    }
    if (rng() % 2) b = a;
    ASSERT_TRUE(SpellingsEqualForJet(a, 1024, spellings));
    for (const std::string& s : spellings) EXPECT_EQ(CompareFoldedForJet(a, s), 0) << a << " " << s;
    const bool listed = std::find(spellings.begin(), spellings.end(), b) != spellings.end();
    EXPECT_EQ(CompareFoldedForJet(a, b) == 0, listed) << a << " " << b;
  }
  EXPECT_TRUE(SpellingsEqualForJet("01021", 32, spellings));
  EXPECT_EQ(spellings.size(), 32u);
  EXPECT_FALSE(SpellingsEqualForJet("010211", 32, spellings));  // 64
  EXPECT_TRUE(SpellingsEqualForJet("1e5", 16, spellings));      // 2 x 4 x 2
  EXPECT_TRUE(SpellingsEqualForJet("-", 1, spellings));
  EXPECT_EQ(spellings, std::vector<std::string>{"-"});
}

}  // namespace
}  // namespace tmu
