#include "ui/display_width.h"

#include <gtest/gtest.h>

#include <string>

namespace tmu {
namespace {

TEST(DisplayWidthTest, ColumnsOfTexts) {
  struct Case {
    const char* text;
    int columns;
  } cases[] = {
      {"", 0},
      {"abc 123", 7},
      {"料金所", 6},         // CJK ideographs
      {"ひらがな", 8},       // Hiragana
      {"カタカナー", 10},    // Katakana with prolonged sound mark
      {"ｶﾀｶﾅ", 4},           // halfwidth Katakana: narrow
      {"ＡＢＣ１２３", 12},  // fullwidth forms
      {"　", 2},             // ideographic space
      {"。、「」", 8},       // CJK punctuation
      {"한국어", 6},         // Hangul syllables
      {"準備中...", 9},
      {"料金所テーブル更新中 ... 12/500件", 33},  // 20 + 5 + 6 + 2
      {"é", 1},                                   // precomposed
      {"e\xCC\x81", 1},                           // e + combining acute
      {"か\xE3\x82\x99", 2},                      // か + combining voiced mark
      {"…", 1},                                   // ambiguous: narrow
      {"\xF0\xA0\x80\x8B", 2},                    // U+2000B, CJK extension B
      {"😀", 2},                                   // wide emoji
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DisplayWidth(c.text), c.columns);
  }
}

TEST(DisplayWidthTest, CodePointWidthAtRangeEdges) {
  EXPECT_EQ(CodePointWidth(U'A'), 1);
  EXPECT_EQ(CodePointWidth(0x10FF), 1);
  EXPECT_EQ(CodePointWidth(0x1100), 2);
  EXPECT_EQ(CodePointWidth(0x115F), 2);
  EXPECT_EQ(CodePointWidth(0x1160), 0);
  EXPECT_EQ(CodePointWidth(0x3040), 1);  // unassigned between the blocks
  EXPECT_EQ(CodePointWidth(0x3041), 2);
  EXPECT_EQ(CodePointWidth(0x9FFF), 2);
  EXPECT_EQ(CodePointWidth(0xA000), 2);
  EXPECT_EQ(CodePointWidth(0xD7A3), 2);
  EXPECT_EQ(CodePointWidth(0xD7A4), 1);
  EXPECT_EQ(CodePointWidth(0xFF60), 2);
  EXPECT_EQ(CodePointWidth(0xFF61), 1);
  EXPECT_EQ(CodePointWidth(0xFFE6), 2);
  EXPECT_EQ(CodePointWidth(0xFFE7), 1);
  EXPECT_EQ(CodePointWidth(0x3FFFD), 2);
  EXPECT_EQ(CodePointWidth(0x40000), 1);
}

TEST(DisplayWidthTest, FitCutsAtColumnBoundariesNeverInsideACharacter) {
  struct Case {
    const char* text;
    int max;
    const char* fitted;
    int columns;
  } cases[] = {
      {"abcdef", 4, "abcd", 4},
      {"abc", 10, "abc", 3},
      {"料金所", 6, "料金所", 6},
      {"料金所", 5, "料金", 4},  // the third would straddle the edge: left out
      {"料金所", 1, "", 0},
      {"a料金", 2, "a", 1},
      {"a料金", 3, "a料", 3},
      {"e\xCC\x81x", 1, "e\xCC\x81", 1},  // the mark stays with its letter
      {"abc", 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.max));
    const FittedText f = FitToColumns(c.text, c.max);
    EXPECT_EQ(f.text, c.fitted);
    EXPECT_EQ(f.columns, c.columns);
  }
}

TEST(DisplayWidthTest, ControlCharactersAndBrokenBytesCannotUpsetTheLine) {
  // A line break, a tab or an escape sequence in a text must not move the cursor.
  EXPECT_EQ(FitToColumns("a\r\nb\tc\x1b[2J", 20).text, "a  b c [2J");
  EXPECT_EQ(DisplayWidth("a\nb"), 3);
  // Invalid UTF-8 becomes U+FFFD, one column per bad byte.
  const FittedText bad = FitToColumns("x\xFF\xE6\x96y", 20);
  EXPECT_EQ(bad.text, "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy");
  EXPECT_EQ(bad.columns, 5);
  // An overlong encoding and a surrogate are rejected as well.
  EXPECT_EQ(FitToColumns("\xC0\xAF", 20).columns, 2);
  EXPECT_EQ(FitToColumns("\xED\xA0\x80", 20).columns, 3);
  // A sequence cut off at the end of the text.
  EXPECT_EQ(FitToColumns("料\xE9\x87", 20).text, "料\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tmu
