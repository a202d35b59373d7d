// Texts are UTF-8 inside; comparisons follow the UTF-16 code units the main application uses.
#pragma once

#include <string>
#include <string_view>

namespace tmu {

constexpr const char* kCrLf = "\r\n";

// Decodes one code point at s[i] and advances i; a malformed sequence gives U+FFFD and
// consumes one byte.
char32_t DecodeUtf8(std::string_view s, size_t& i);
void AppendUtf8(char32_t c, std::string& out);

// UTF-8 to UTF-16 and back. Invalid UTF-8 bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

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

// The text without any of the given blank characters at either end.
std::string_view TrimBlanks(std::string_view s, std::string_view blanks);

// Decimal digits of a whole number: no grouping, no leading zeros, a minus sign when negative.
std::string Decimal(long long n);
// The same digits appended to out (a row loop's status text, built without allocating).
void AppendDecimal(std::string& out, long long n);

}  // namespace tmu
