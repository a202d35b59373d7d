// Text measured in terminal columns: Japanese (and other East Asian wide) characters take two
// columns, so the terminal form must measure and cut texts in columns, not bytes.
#pragma once

#include <string>
#include <string_view>

namespace tmu {

// Columns a code point takes: 2 for East Asian Wide and Fullwidth characters, 0 for combining
// marks and other zero-width characters, 1 for the rest (ambiguous ones included).
int CodePointWidth(char32_t c);

// Columns of a UTF-8 text as FitToColumns shows it.
int DisplayWidth(std::string_view utf8);

struct FittedText {
  std::string text;  // valid UTF-8, one line
  int columns = 0;   // its display width, never more than asked
};

// The text made safe for one terminal line (control characters become spaces, invalid bytes
// U+FFFD) and cut at a column boundary so that it takes at most maxColumns. A wide character
// that would not fit whole is left out, never split.
FittedText FitToColumns(std::string_view utf8, int maxColumns);

}  // namespace tmu
