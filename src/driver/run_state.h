// The state of one run, held in one object that Main makes and a test can make afresh.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/common.h"
#include "database/access.h"

namespace tmu {

class Platform;
class ProgressWindow;
class Engine;

constexpr std::int16_t EDITION_STANDARD = 0;
constexpr std::int16_t EDITION_BRANDED = 1;

struct InstallInfo {
  bool Found = false;
  std::string AppName;
  Folder AppPath;  // ends in a backslash
  std::string MstVersion;
};

// Slots 1 to 3 are the product versions; slot 0 is never used.
using InstallTable = std::array<InstallInfo, 4>;

struct RunState {
  RunState(Platform& p, Engine& e, ProgressWindow& w, std::string databasePassword)
      : platform(p), frmMain(w), access(p, e, std::move(databasePassword)) {}

  Platform& platform;
  ProgressWindow& frmMain;
  AccessState access;  // the connection slots and gNewMstVersion

  InstallTable gStdInstall;
  InstallTable gBrandInstall;
  std::int16_t gUpdateCount = 0;

  InstallTable& Table(std::int16_t edition) {
    return edition == EDITION_BRANDED ? gBrandInstall : gStdInstall;
  }
};

}  // namespace tmu
