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
  // An unreadable file is simply not there; only the lack of a free file handle for the test
  // is an error.
  return Trap(platform, "basCommon_CheckFileExistence",
              [&] { return platform.FileOpensForReading(path); });
}

void ShowInformation(Platform& platform, std::string prompt) {
  platform.MessageBox(prompt, kMessageTitle, mb::kIconInformation);
}

void ShowWarning(Platform& platform, std::string prompt) {
  platform.MessageBox(prompt, kMessageTitle, mb::kIconExclamation);
}

std::string ErrorPrompt(const VbError& error, const std::string& location) {
  return error.description + " (" + Decimal(error.number) + ": " + location + ")";
}

void EndProgram(int exitCode) {
  throw ProgramEnded{exitCode};
}

void ErrorExit(Platform& platform, const std::string& location, const VbError& error) {
  // A box that fails to show must still end the program.
  IgnoreErrors(
      [&] { platform.MessageBox(ErrorPrompt(error, location), kMessageTitle, mb::kIconCritical); });
  EndProgram(kExitError);
}

}  // namespace tmu
