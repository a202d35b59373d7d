// The Linux stand-ins for the Windows services the updater uses. Exposed for tests.
#pragma once

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace tmu {

// Windows-style path text to a file-system path: every "\" becomes "/", and a path on drive C:
// is placed under the folder that ETC_DRIVE_C names (unset: such paths lead nowhere).
std::string MapWindowsPath(const std::string& path);

// The INI file that stands in for the per-user settings store of one application name.
std::string SettingsFilePath(const std::string& appName);
// Reads one entry of an INI file; a missing file, section or key gives the empty text.
std::string ReadIniEntry(const std::string& file, const std::string& section,
                         const std::string& key);

// The lock file that guards against a second instance of the program at exePath.
std::string InstanceLockPath(const std::string& exePath);
// One place of the guard: an exclusive lock on a file, kept until the process ends.
enum class GuardLock { kTaken, kHeldElsewhere, kUnusable };
// create: the lock file is made when missing (0600), never through a link, and counts only when
// it is this user's own regular file; otherwise the file must exist (the program file).
GuardLock LockGuardFile(const std::string& path, bool create);
// Takes the guard of the program at exePath for this process: its lock file and the program
// file itself. True when another instance holds either, or when neither can be taken.
bool AnotherInstanceHoldsTheGuard(const std::string& exePath);

// What the terminal's questions keep from one to the next: once the input has ended (or is
// taken as ended), every later question is No without reading.
struct TerminalAnswers {
  bool ended = false;
};

// Message boxes in the terminal: the box block on out, the answer of a question from in.
// interactive: an OK box waits for Enter. A question that cannot be shown (its block not
// written, other than to a pipe whose reader has gone) is No, as at the end of input; so is
// every question after 100 answers in a row that are neither Yes nor No (each 4,096 bytes of
// a line without its end counting as one), which an endless stream of them would otherwise ask
// for ever. errors: where that is said.
int TerminalMessageBox(const std::string& prompt, const std::string& title, int style,
                       std::FILE* out, std::FILE* in, bool interactive,
                       TerminalAnswers* answers = nullptr, std::FILE* errors = stderr);

}  // namespace tmu
