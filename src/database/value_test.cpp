#include "database/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"

namespace tmu {
namespace {

struct NumericCase {
  const char* text;
  bool numeric;
};

// The Windows conversion rules of text to a number, Japanese locale.
const NumericCase kNumericCases[] = {
    {"", false},
    {" ", false},
    {"1", true},
    {" 12 ", true},
    {"\t12\r\n", true},
    {"-1", true},
    {"1-", true},
    {"+1", true},
    {"1+", true},
    {"- 1", true},
    {"--1", false},
    {"+-1", false},
    {"-1-", false},
    {"(1)", true},
    {"( 1 )", true},
    {"(1", false},
    {"1)", false},
    {"(-1)", false},
    {"1,000", true},
    {"1,2,3", true},
    {"1,,000", true},
    {"1,", true},
    {",1,000", false},  // a separator cannot lead
    {",", false},
    {"1.5", true},
    {".5", true},
    {"5.", true},
    {".", false},
    {"1.2.3", false},
    {"1.000,5", false},
    {"1E5", true},
    {"1e-5", true},
    {"1E+05", true},
    {"1D3", true},
    {"1E", false},
    {"1E+", false},
    {"E5", false},
    {"1E400", false},
    {"&HFF", true},
    {"&hff", true},
    {" &H1A ", true},
    {"&H", false},
    {"&HG", false},
    {"&O17", true},
    {"&O8", false},
    {"-&H1", false},
    {"01101", true},
    {"01-101", false},
    {"abc", false},
    {"12a", false},
    {"1 2", false},
    {"１２", true},        // full-width digits convert on Japanese Windows
    {"－１２．５", true},  // full-width sign and point as well
    {"\xC2\xA5"
     "100",
     true},                 // ¥100
    {"100\xC2\xA5", true},  // 100¥
    {"\\100", true},        // the yen sign as the backslash code point
    {"\xEF\xBF\xA5"
     "100",
     true},  // full-width yen
    {"\xC2\xA5\xC2\xA5"
     "100",
     false},
    {"$100", false},  // the dollar is no currency sign in the Japanese locale
    {"一", false},
    {"\xE3\x80\x80"
     "5",
     true},  // ideographic space before the digit
    {"\xC2\xA0"
     "12\xC2\xA0",
     true},  // no-break spaces around the number
    {"-\xC2\xA0"
     "1",
     true},  // ... and between the sign and the digits
    {"\xC2\xA0", false},
    {"1\xC2\xA0"
     "2",
     false},
    {"12\xFF", false},  // a malformed byte after digits
    {"\xF0\x9F\x98\x80"
     "1",
     false},                  // a character beyond the BMP
    {"1\xEF\xBC\x92", true},  // half- and full-width digits mixed
    {"首都高速道路 1号線", false},
};

TEST(IsNumericText, FollowsTheWindowsConversionRules) {
  for (const auto& c : kNumericCases)
    EXPECT_EQ(IsNumericText(c.text), c.numeric) << "text: \"" << c.text << "\"";
}

TEST(IsNumeric, NullNeverNumbersAlwaysTextByTheRules) {
  EXPECT_FALSE(IsNumeric(Value::Null()));
  EXPECT_TRUE(IsNumeric(Value(0)));
  EXPECT_TRUE(IsNumeric(Value(std::int64_t{-5})));
  EXPECT_TRUE(IsNumeric(Value(2.5)));
  EXPECT_TRUE(IsNumeric(Value("123")));
  EXPECT_FALSE(IsNumeric(Value("東京")));
}

struct NumberCase {
  double d;
  const char* text;
};

const NumberCase kNumberCases[] = {
    {0.0, "0"},
    {-0.0, "0"},
    {1.0, "1"},
    {-1.0, "-1"},
    {3.5, "3.5"},
    {-0.5, "-0.5"},
    {0.1, "0.1"},
    {0.0001, "0.0001"},
    {0.00001, "0.00001"},
    {1.5e-7, "0.00000015"},
    {1e-15, "0.000000000000001"},
    {1.5e-15, "1.5E-15"},
    {1.0 / 3000000.0, "3.33333333333333E-07"},
    {1e-16, "1E-16"},
    {-12345.678, "-12345.678"},
    {99999999999999.9, "99999999999999.9"},
    {123.456, "123.456"},
    {1.0 / 3.0, "0.333333333333333"},
    {2.0 / 3.0, "0.666666666666667"},
    {100000.0, "100000"},
    {999999999999999.0, "999999999999999"},
    {1e15, "1E+15"},
    {123456789012345680.0, "1.23456789012346E+17"},
    {1e100, "1E+100"},
    {-2.5e-300, "-2.5E-300"},
    {0.1 + 0.2, "0.3"},
};

TEST(NumberToText, RendersDoublesAsWindows) {
  for (const auto& c : kNumberCases) EXPECT_EQ(NumberToText(c.d), c.text) << "number: " << c.d;
}

TEST(NumberToText, TheLargestDoublesGiveATextBeyondTheRange) {
  // Rounded to fifteen digits the largest Double exceeds the range, so its text does not
  // convert back, as on Windows; one step below, it does.
  EXPECT_EQ(NumberToText(1.7976931348623157e308), "1.79769313486232E+308");
  EXPECT_FALSE(IsNumericText(NumberToText(1.7976931348623157e308)));
  EXPECT_EQ(NumberToText(1.79769313486231e308), "1.79769313486231E+308");
  EXPECT_TRUE(IsNumericText(NumberToText(-1.79769313486231e308)));
}

TEST(ValueToText, ConvertsEachKind) {
  EXPECT_EQ(ValueToText(Value(123)), "123");
  EXPECT_EQ(ValueToText(Value(std::int64_t{-9007199254740993})), "-9007199254740993");
  EXPECT_EQ(ValueToText(Value(1.5)), "1.5");
  EXPECT_EQ(ValueToText(Value(4.0)), "4");
  EXPECT_EQ(ValueToText(Value(" 12 ")), " 12 ");
  EXPECT_EQ(ValueToText(Value("")), "");
}

TEST(ValueToText, NullRaisesInvalidUseOfNull) {
  try {
    ValueToText(Value::Null());
    FAIL() << "no error";
  } catch (const VbError& e) {
    EXPECT_EQ(e.number, 94);
    EXPECT_EQ(e.description, "Null の使い方が不正です。");
  }
}

TEST(IsNumericText, LongDigitStringsAreNumericWhileADoubleHoldsThem) {
  const std::string zeros308(308, '0');
  struct Case {
    std::string text;
    bool numeric;
  };
  const Case cases[] = {
      {std::string(308, '9'), true},
      {"1" + zeros308, true},                      // 1E+308
      {"1" + zeros308 + ".5", true},               // the decimal part adds nothing to the range
      {"2" + zeros308, false},                     // 2E+308
      {"17" + zeros308, false},                    // 1.7E+309
      {"0." + std::string(400, '0') + "1", true},  // tiny, not out of range
      {std::string(300, '9') + "E8", true},
      {std::string(300, '9') + "E9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsNumericText(c.text), c.numeric) << c.text.size();
}

TEST(IsNumericText, TheShortcutForPlainDigitsAgreesWithTheRules) {
  std::vector<std::string> texts;
  for (const auto& c : kNumericCases) texts.emplace_back(c.text);
  for (size_t n : {1, 5, 307, 308, 309, 310, 400}) {
    texts.push_back(std::string(n, '9'));
    texts.push_back(std::string(n, '0'));
    texts.push_back("1" + std::string(n - 1, '0'));
    texts.push_back(std::string(n, '9') + " ");
    texts.push_back(std::string(n, '9') + ":");  // the byte after '9'
    texts.push_back("/" + std::string(n, '0'));  // the byte before '0'
  }
  for (const std::string& t : texts)
    EXPECT_EQ(IsNumericText(t), IsNumericTextByRules(t)) << t.size() << ": " << t.substr(0, 20);
}

}  // namespace
}  // namespace tmu
