// Refilling an installation's master tables from the shipped master, row by row.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "database/access.h"

namespace tmu {

class ProgressWindow;

// What a copy did.
struct CopyResult {
  std::int32_t notStored = 0;  // source rows that could not be stored
};

// Each copies from the shipped master (s.gCnNewMst) into the tables behind `connection`. A row
// is stored with every field the installation's table has, or not at all; a refused row does
// not stop the pass. Under the procedure's own location, the copy fails when the shipped
// ITC_MASTER has no rows and when a table of the installation takes none of the rows shipped
// for it (with the error of its last refused row): the caller's transaction then rolls back,
// so that no installation is left without its master.
CopyResult MSTCopyV1V2(AccessState& s, ProgressWindow& frmMain, Slot& connection);
CopyResult MSTCopyV3(AccessState& s, ProgressWindow& frmMain, Slot& connection);

}  // namespace tmu
