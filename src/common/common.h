// basCommon: the path and file helpers, the notice boxes and the error exit.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "platform/platform.h"

namespace tmu {

// The title of every notice and of the error box.
constexpr const char* kMessageTitle = "料金所マスター更新";

// A folder path that ends in a backslash, so that a file name is appended directly. Only
// CheckPath makes one, so a folder is normalised once, where it enters the run; a default one is
// no folder at all (the empty text).
class Folder {
 public:
  Folder() = default;
  const std::string& Text() const { return path_; }
  friend std::string operator+(const Folder& folder, std::string_view fileName) {
    return folder.path_ + std::string(fileName);
  }
  friend bool operator==(const Folder& folder, std::string_view text) {
    return folder.path_ == text;
  }

 private:
  friend Folder CheckPath(Platform& platform, std::string path);
  explicit Folder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The path with a backslash appended unless it already ends in one (only U+005C counts).
Folder CheckPath(Platform& platform, std::string path);

// True when the file opens for reading now; never raises for a file that cannot be opened.
bool CheckFileExistence(Platform& platform, std::string path);

// What must be done before the program waits on the user, as one step that every box takes
// first: the engine commits the stores it has grouped, a replacement that failed is rolled back
// (so that no lock is held while the error box waits), and the progress window shows what its
// repaint limit held back. Whatever registered itself with the platform's hooks runs; a hook
// never throws.
void BeforeWaitingOnUser(Platform& platform) noexcept;

// A Yes/No question (mb::kYesNoInformation or mb::kYesNoExclamation): mb::kIdYes or mb::kIdNo.
int AskUser(Platform& platform, const std::string& prompt, const std::string& title, int style);

void ShowInformation(Platform& platform, std::string prompt);
void ShowWarning(Platform& platform, std::string prompt);

// The error box prompt: "<description> (<number>: <location>)".
std::string ErrorPrompt(const VbError& error, const std::string& location);

// Ends the program with the exit status: ProgramEnded unwinds to Main, which hands the status to
// the process entry, so that every guard on the way (a transaction, a recordset, a connection)
// does its cleanup. Nothing may catch it but Main.
[[noreturn]] void EndProgram(int exitCode);

// Shows the error box for the current error, then ends the program (exit status 1).
[[noreturn]] void ErrorExit(Platform& platform, const std::string& location, const VbError& error);

// Runs a procedure's body under its error trap: whatever the body raises goes to ErrorExit with
// the procedure's location. An inner trap has already ended the program by then, so its
// ProgramEnded passes through untouched.
template <class Body>
auto Trap(Platform& platform, const char* location, Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const ProgramEnded&) {
    throw;
  } catch (...) {
    ErrorExit(platform, location, CurrentError(std::current_exception()));
  }
}

// Runs one step of a stretch that ignores errors: an error is dropped and false returned; when
// `dropped` is given, the error is left there for a caller that says why a step failed.
template <class Step>
bool IgnoreErrors(Step&& step, VbError* dropped = nullptr) {
  try {
    step();
    return true;
  } catch (const ProgramEnded&) {
    throw;
  } catch (...) {
    if (dropped) *dropped = CurrentError(std::current_exception());
    return false;
  }
}

}  // namespace tmu
