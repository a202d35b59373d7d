#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace tmu {

// Decodes one code point at s[i] and advances i; a malformed sequence gives U+FFFD and
// consumes one byte.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return c;
}

void AppendUtf8(char32_t c, std::string& out) {
  char bytes[4];
  out.append(bytes, EncodeUtf8(c, bytes));
}

namespace {

bool NeedsEscape(char32_t c) {
  // The bidirectional controls are every one that Unicode lists as such (UAX #9): the Arabic
  // letter mark, the marks, embeddings and overrides, and the isolates.
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 || c == 0x061C ||
         (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

void AppendHex(unsigned value, int digits, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(value >> shift) & 0xF]);
}

}  // namespace

std::string EscapeControls(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    const char32_t c = DecodeUtf8(utf8, i);
    if (c == 0xFFFD && i - start == 1) {  // not UTF-8: the byte itself
      out += "\\x";
      AppendHex(static_cast<unsigned char>(utf8[start]), 2, out);
    } else if (c == U'\\') {
      out += "\\\\";
    } else if (!NeedsEscape(c)) {
      out.append(utf8.substr(start, i - start));
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c < 0x80) {
      out += "\\x";
      AppendHex(static_cast<unsigned>(c), 2, out);
    } else {
      out += "\\u";
      AppendHex(static_cast<unsigned>(c), 4, out);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  return Utf8ToUtf16As<std::u16string>(s);
}

std::string Utf16ToUtf8(std::u16string_view s) {
  return Utf16ToUtf8(s.data(), s.size());
}

int CompareCodeUnits(std::string_view a, std::string_view b) {
  // Byte order of UTF-8 equals code-point order, which differs from UTF-16 order only above
  // U+FFFF against U+E000..U+FFFF; converting keeps it exact for every input.
  const std::u16string ua = Utf8ToUtf16(a), ub = Utf8ToUtf16(b);
  const int c = ua.compare(ub);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string Decimal(long long n) {
  std::string out;
  AppendDecimal(out, n);
  return out;
}

void AppendDecimal(std::string& out, long long n) {
  char digits[24];
  // The row loops write two counts per row; on a 32-bit build a 64-bit conversion divides
  // through a library call per digit, so a count that fits converts as 32 bits.
  const auto end =
      n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()
          ? std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(n)).ptr
          : std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLower(std::string s) {
  for (char& c : s) c = AsciiLower(c);
  return s;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool ChangedByJetFoldingFrom(std::string_view s, size_t i) {
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 && !(b >= 'A' && b <= 'Z')) {
      ++i;
      continue;
    }
    const size_t at = i;
    const char folded = FoldedForJetAt(s, i);
    if (i - at != 1 || folded != s[at]) return true;
  }
  return false;
}

void FoldForJet(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) out.push_back(FoldedForJetAt(s, i));
}

int CompareFoldedForJet(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto x = static_cast<unsigned char>(FoldedForJetAt(a, i));
    const auto y = static_cast<unsigned char>(FoldedForJetAt(b, j));
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  return j < b.size() ? -1 : 0;
}

bool SpellingsEqualForJet(std::string_view s, size_t limit, std::vector<std::string>& out) {
  // The spellings of each character: the folded ASCII character, its upper case and the
  // full-width form of each (U+FF10 + digit, U+FF21 + letter, U+FF41 + letter).
  std::vector<std::vector<std::string>> choices;
  size_t count = 1;
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    const char folded = FoldedForJetAt(s, i);
    std::vector<std::string> spellings;
    if (folded >= '0' && folded <= '9') {
      spellings = {std::string(1, folded), ""};
      AppendUtf8(0xFF10 + static_cast<char32_t>(folded - '0'), spellings[1]);
    } else if (folded >= 'a' && folded <= 'z') {
      const auto letter = static_cast<char32_t>(folded - 'a');
      spellings = {std::string(1, folded), std::string(1, static_cast<char>('A' + letter)), "", ""};
      AppendUtf8(0xFF41 + letter, spellings[2]);
      AppendUtf8(0xFF21 + letter, spellings[3]);
    } else {
      spellings = {std::string(s.substr(at, i - at))};
    }
    count *= spellings.size();
    if (count > limit) return false;
    choices.push_back(std::move(spellings));
  }
  out.assign(1, std::string());
  for (const auto& spellings : choices) {
    std::vector<std::string> longer;
    longer.reserve(out.size() * spellings.size());
    for (const std::string& start : out)
      for (const std::string& spelling : spellings) longer.push_back(start + spelling);
    out.swap(longer);
  }
  return true;
}

std::string_view TrimBlanks(std::string_view s, std::string_view blanks) {
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace tmu
