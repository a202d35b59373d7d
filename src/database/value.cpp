#include "database/value.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "base/text.h"

namespace tmu {
namespace {

// The Japanese edition of Windows maps full-width forms to their half-width twins before it
// parses a number, so "１２" and "￥１００" convert like "12" and "¥100". The text is folded once
// into ASCII plus the yen sign (as the marker '$') and parsed below, one code point at a time,
// so that a name stops the test at its first character.
bool FoldForParsing(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size();) {
    char32_t c = DecodeUtf8(text, i);
    if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;  // full width
    if (c == 0x3000 || c == 0x00A0) c = u' ';               // ideographic, no-break
    if (c == 0xFFE5) c = 0x00A5;                            // full-width yen
    if (c == 0x00A5) {
      out.push_back('$');  // "$" itself is not a currency sign here; it is mapped to '!' below
      continue;
    }
    if (c == u'$') {
      out.push_back('!');
      continue;
    }
    if (c >= 0x80) return false;  // no other character takes part in a number
    out.push_back(static_cast<char>(c));
  }
  return true;
}

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool IsCurrency(char c) {
  return c == '\\' || c == '$';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A sign or currency sign among the symbols before or after the digits: each at most once in
// the whole number, and no sign inside parentheses (they already make it negative). True when
// c is one and is now taken.
bool TakeSignOrCurrency(char c, bool parens, bool& sign, bool& currency) {
  if ((c == '+' || c == '-') && !sign && !parens) {
    sign = true;
    return true;
  }
  if (IsCurrency(c) && !currency) {
    currency = true;
    return true;
  }
  return false;
}

}  // namespace

bool IsNumericText(std::string_view text) {
  // Nearly every code is a few plain ASCII digits, numeric whatever the rules below say and
  // never beyond a Double: answered without folding the text.
  if (!text.empty() && text.size() <= 308 &&
      std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c); }))
    return true;
  return IsNumericTextByRules(text);
}

bool IsNumericTextByRules(std::string_view text) {
  std::string s;
  if (!FoldForParsing(text, s)) return false;
  size_t i = 0;
  const size_t n = s.size();

  bool sign = false, parens = false, currency = false;
  auto skipWhite = [&] {
    while (i < n && IsWhite(s[i])) ++i;
  };

  // Leading symbols in any order, each at most once, white space between them.
  for (;;) {
    skipWhite();
    if (i >= n) break;
    if (TakeSignOrCurrency(s[i], parens, sign, currency)) {
      ++i;
    } else if (s[i] == '(' && !parens && !sign) {
      parens = true;
      ++i;
    } else {
      break;
    }
  }
  if (i >= n) return false;

  // Hexadecimal &H and octal &O: only white space may surround them.
  if (s[i] == '&') {
    if (sign || parens || currency || i + 1 >= n) return false;
    const char kind = s[i + 1];
    i += 2;
    const size_t start = i;
    if (kind == 'H' || kind == 'h') {
      while (i < n && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
    } else if (kind == 'O' || kind == 'o') {
      while (i < n && s[i] >= '0' && s[i] <= '7') ++i;
    } else {
      return false;
    }
    if (i == start) return false;
    skipWhite();
    return i == n;
  }

  // Mantissa: digits with thousands separators, then an optional decimal part. A separator
  // may follow a digit anywhere, repeated too, but never lead the number.
  if (s[i] == ',') return false;
  std::string number;  // what strtod sees, to catch overflow
  int digits = 0;
  while (i < n && (IsDigit(s[i]) || s[i] == ',')) {
    if (s[i] != ',') {
      number.push_back(s[i]);
      ++digits;
    }
    ++i;
  }
  if (i < n && s[i] == '.') {
    number.push_back('.');
    ++i;
    while (i < n && IsDigit(s[i])) {
      number.push_back(s[i]);
      ++digits;
      ++i;
    }
  }
  if (digits == 0) return false;

  // Exponent: E or D, an optional sign, at least one digit.
  if (i < n && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    number.push_back('e');
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) number.push_back(s[i++]);
    const size_t start = i;
    while (i < n && IsDigit(s[i])) number.push_back(s[i++]);
    if (i == start) return false;
  }

  // Trailing symbols: white space, a sign unless one led, the closing parenthesis, the
  // currency sign unless one led.
  bool closed = false;
  for (;;) {
    skipWhite();
    if (i >= n) break;
    if (TakeSignOrCurrency(s[i], parens, sign, currency)) {
      ++i;
    } else if (s[i] == ')' && parens && !closed) {
      closed = true;
      ++i;
    } else {
      return false;
    }
  }
  if (parens != closed) return false;

  // A number beyond the range of a Double does not convert. At most 308 digits without an
  // exponent always stay below its largest value.
  if (number.find('e') == std::string::npos && number.size() <= 308) return true;
  return std::isfinite(std::strtod(number.c_str(), nullptr));
}

bool IsNumeric(const Value& value) {
  if (value.IsNull()) return false;
  if (value.IsInteger() || value.IsDouble()) return true;
  return IsNumericText(value.AsText());
}

std::string NumberToText(double d) {
  if (d == 0.0) return "0";  // also -0
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d < 0 ? "-Inf" : "Inf");
  // Fifteen significant digits, as Windows renders a Double.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14E", d);  // "-d.ddddddddddddddE+xx"
  const std::string text = buf;
  const bool negative = text[0] == '-';
  const size_t ePos = text.find('E');
  std::string digits = text.substr(negative ? 1 : 0, ePos - (negative ? 1 : 0));
  digits.erase(1, 1);  // the decimal point
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::atoi(text.c_str() + ePos + 1);
  const int k = static_cast<int>(digits.size());
  std::string out = negative ? "-" : "";
  // Fixed form below 1E+15 while it needs at most 15 digits after the decimal point.
  if (exponent < 15 && k - 1 - exponent <= 15) {
    if (exponent < 0) {
      out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else if (k <= exponent + 1) {
      out += digits + std::string(static_cast<size_t>(exponent + 1 - k), '0');
    } else {
      out += digits.substr(0, static_cast<size_t>(exponent + 1)) + "." +
             digits.substr(static_cast<size_t>(exponent + 1));
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (k > 1) out += "." + digits.substr(1);
  char exp[16];
  std::snprintf(exp, sizeof exp, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return out + exp;
}

std::string ValueToText(const Value& value) {
  if (value.IsNull()) rt::Raise(rt::kInvalidUseOfNull);
  if (value.IsInteger()) return Decimal(value.AsInteger());
  if (value.IsDouble()) return NumberToText(value.AsDouble());
  return value.AsText();
}

}  // namespace tmu
