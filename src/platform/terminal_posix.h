// What the terminal form of the progress window needs to know about standard error.
#pragma once

namespace tmu {

// True when standard error is a terminal that understands cursor movement (not TERM=dumb).
bool StderrIsTerminal();
// The width of the terminal on standard error, or fallback when it cannot be told.
int StderrColumns(int fallback);

}  // namespace tmu
