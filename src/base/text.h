// Texts are UTF-8 inside; comparisons follow the UTF-16 code units the main application uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tmu {

constexpr const char* kCrLf = "\r\n";

// Decodes one code point at s[i] and advances i; a malformed sequence gives U+FFFD and
// consumes one byte.
char32_t DecodeUtf8(std::string_view s, size_t& i);
void AppendUtf8(char32_t c, std::string& out);

// Writes the one to four bytes of a code point at out and returns the end.
inline char* EncodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// UTF-8 to UTF-16 and back. Invalid UTF-8 bytes become U+FFFD, lone surrogates too.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

// The same for a string of any 16-bit code unit (wchar_t on Windows), so that the texts that
// cross the ADO boundary, several per row, are converted without a copy on the way. Each sizes
// its result once and writes into it.

// Writes the UTF-16 form of s to out, which has room for s.size() units (a byte never makes
// more than one), and returns how many units it wrote.
template <class Unit>
size_t Utf8ToUtf16Into(std::string_view s, Unit* out) {
  static_assert(sizeof(Unit) == 2, "UTF-16 code units");
  Unit* o = out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      *o++ = static_cast<Unit>(b);
      ++i;
      continue;
    }
    char32_t cp = DecodeUtf8(s, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *o++ = static_cast<Unit>(0xD800 + (cp >> 10));
      *o++ = static_cast<Unit>(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = static_cast<Unit>(cp);
    }
  }
  return static_cast<size_t>(o - out);
}

template <class Units>
Units Utf8ToUtf16As(std::string_view s) {
  Units out(s.size(), typename Units::value_type{});
  out.resize(Utf8ToUtf16Into(s, out.data()));
  return out;
}

template <class Unit>
std::string Utf16ToUtf8(const Unit* s, size_t n) {
  static_assert(sizeof(Unit) == 2, "UTF-16 code units");
  std::string out(n * 3, '\0');  // a unit never makes more than three bytes
  char* o = out.data();
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = static_cast<char16_t>(s[i]);
    if (cp < 0x80) {
      *o++ = static_cast<char>(cp);
      continue;
    }
    const auto next = [&] { return static_cast<char32_t>(static_cast<char16_t>(s[i + 1])); };
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && next() >= 0xDC00 && next() <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (next() - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    o = EncodeUtf8(cp, o);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

// Exact comparison code unit by code unit, as the updater compares every text: negative, zero
// or positive. A text that is a proper beginning of another is the smaller.
int CompareCodeUnits(std::string_view a, std::string_view b);

// The text as a terminal can show it without obeying any of it: control characters (C0, DEL,
// C1), the line and paragraph separators and the bidirectional controls are written as escapes
// ("\t", "\n", "\r", "\xHH" below U+0080, "\uHHHH" above), a byte that is not UTF-8 as
// "\xHH" (80 to FF), and the backslash itself as "\\", so that the shown text reads back exactly.
std::string EscapeControls(std::string_view utf8);

// Names that Jet, ADO and the registry match without regard to case fold ASCII letters only.
char AsciiLower(char c);
std::string AsciiLower(std::string s);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Text as Jet compares it under a Japanese sort order: without regard to the case of letters and
// to the width of Latin letters and digits ("Ａ１" equals "a1"), as VBA's Option Compare Text
// does on Japanese Windows. The codes of the history and of the master are compared so, by the
// stand-in engine's "FIELD = ?" and by the history pass's own table alike. Folded: the
// full-width digits U+FF10-FF19 to "0"-"9", the full-width letters U+FF21-FF3A and U+FF41-FF5A
// to the ASCII letters, and every ASCII letter to lower case. Nothing else is folded (the kana
// that Jet folds as well never take part in a code), and bytes that are not UTF-8 stay as they
// are, so that two different malformed texts never fold alike.

// The folded byte of the character at s[i], advancing i past it (one byte, or the three of a
// full-width form).
inline char FoldedForJetAt(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == 0xEF && i + 2 < s.size()) {
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    char folded = 0;
    if (b1 == 0xBC && b2 >= 0x90 && b2 <= 0x99) folded = static_cast<char>('0' + (b2 - 0x90));
    if (b1 == 0xBC && b2 >= 0xA1 && b2 <= 0xBA) folded = static_cast<char>('a' + (b2 - 0xA1));
    if (b1 == 0xBD && b2 >= 0x81 && b2 <= 0x9A) folded = static_cast<char>('a' + (b2 - 0x81));
    if (folded) {
      i += 3;
      return folded;
    }
  }
  ++i;
  return b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b);
}
// Whether folding changes the text: most codes are plain digits and need no folded copy, which
// this tells without a call.
bool ChangedByJetFoldingFrom(std::string_view s, size_t i);
inline bool ChangedByJetFolding(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 'A' && b <= 'Z') return true;
    if (b >= 0x80) return ChangedByJetFoldingFrom(s, i);
  }
  return false;
}
void FoldForJet(std::string_view s, std::string& out);
// Negative, zero or positive as the folded texts compare byte by byte; zero when Jet takes them
// as equal.
int CompareFoldedForJet(std::string_view a, std::string_view b);
// Every spelling that Jet takes as equal to s (each digit in either width, each letter in either
// case and width), in out, when there are at most `limit`; false otherwise.
bool SpellingsEqualForJet(std::string_view s, size_t limit, std::vector<std::string>& out);

// The text without any of the given blank characters at either end.
std::string_view TrimBlanks(std::string_view s, std::string_view blanks);

// Decimal digits of a whole number: no grouping, no leading zeros, a minus sign when negative.
std::string Decimal(long long n);
// The same digits appended to out (a row loop's status text, built without allocating).
void AppendDecimal(std::string& out, long long n);

}  // namespace tmu
