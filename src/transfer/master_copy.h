// Refilling an installation's master tables from the shipped master, row by row.
#pragma once

#include <cstdint>

#include "database/access.h"

namespace tmu {

class ProgressWindow;

// Each copies from the shipped master (s.gCnNewMst) into the tables behind `connection` and
// returns the number of source rows that could not be stored. A row is stored whole or not at
// all; a rejected row does not stop the pass.
std::int32_t MSTCopyV1V2(AccessState& s, ProgressWindow& frmMain, Slot& connection);
std::int32_t MSTCopyV3(AccessState& s, ProgressWindow& frmMain, Slot& connection);

}  // namespace tmu
