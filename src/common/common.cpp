#include "common/common.h"

#include <cstdlib>

#include "base/text.h"

namespace tmu {

Folder CheckPath(Platform& platform, std::string path) {
  return Trap(platform, "basCommon_CheckPath", [&] {
    if (path.empty() || path.back() != '\\') path += '\\';
    return Folder(std::move(path));
  });
}

bool CheckFileExistence(Platform& platform, std::string path) {
  // An unreadable file is simply not there; what is no answer to that (an I/O error of the
  // device, no free file handle) is an error, not a missing file.
  return Trap(platform, "basCommon_CheckFileExistence",
              [&] { return platform.FileOpensForReading(path); });
}

void BeforeWaitingOnUser(Platform& platform) noexcept {
  platform.RunHaltHooks();
}

int AskUser(Platform& platform, const std::string& prompt, const std::string& title, int style) {
  BeforeWaitingOnUser(platform);
  return platform.MessageBox(prompt, title, style);
}

void ShowInformation(Platform& platform, std::string prompt) {
  BeforeWaitingOnUser(platform);
  platform.MessageBox(prompt, kMessageTitle, mb::kIconInformation);
}

void ShowWarning(Platform& platform, std::string prompt) {
  BeforeWaitingOnUser(platform);
  platform.MessageBox(prompt, kMessageTitle, mb::kIconExclamation);
}

std::string ErrorPrompt(const VbError& error, const std::string& location) {
  return error.description + " (" + Decimal(error.number) + ": " + location + ")";
}

void EndProgram(int exitCode) {
  throw ProgramEnded{exitCode};
}

void ErrorExit(Platform& platform, const std::string& location, const VbError& error) {
  // What failed is rolled back before the box, and the box shows the error that ended the run
  // whatever the rollback met. A box that fails to show must still end the program.
  BeforeWaitingOnUser(platform);
  IgnoreErrors(
      [&] { platform.MessageBox(ErrorPrompt(error, location), kMessageTitle, mb::kIconCritical); });
  EndProgram(kExitError);
}

}  // namespace tmu
