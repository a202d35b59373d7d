// Refilling an installation's master tables from the shipped master, row by row.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "database/access.h"

namespace tmu {

class ProgressWindow;

// What a copy did. A source table with rows of which the destination took none (every row
// refused, a field missing in the installation's table) is named in emptiedTable, with the
// error of its last refused row; the copy ends with that pass.
struct CopyResult {
  std::int32_t notStored = 0;  // source rows that could not be stored
  std::string emptiedTable;
  VbError refusal;
};

// Each copies from the shipped master (s.gCnNewMst) into the tables behind `connection`. A row
// is stored whole or not at all; a rejected row does not stop the pass.
CopyResult MSTCopyV1V2(AccessState& s, ProgressWindow& frmMain, Slot& connection);
CopyResult MSTCopyV3(AccessState& s, ProgressWindow& frmMain, Slot& connection);

}  // namespace tmu
