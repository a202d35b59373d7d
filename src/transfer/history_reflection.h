// Replacing the numeric toll-booth codes of the usage history by the shipped master's names.
#pragma once

#include <string>

#include "database/access.h"

namespace tmu {

class ProgressWindow;
struct LookupLimits;

// Each rewrites the history table behind `connection` from the shipped master (s.gCnNewMst):
// every row in which a road or booth field holds a code is given the names of its booth.
void HistoryUpdateV1V2(AccessState& s, ProgressWindow& frmMain, std::string tableName,
                       Slot& connection);
void HistoryUpdateV3(AccessState& s, ProgressWindow& frmMain, std::string tableName,
                     Slot& connection);

// The fields of the history of a product version.
enum class HistoryFields { kV1V2, kV3 };

// The pass itself, its codes looked up within the given limits, an error raised as it comes:
// HistoryUpdateV1V2 and HistoryUpdateV3 run it with the program's limits under their own
// location.
void ReflectHistory(AccessState& s, ProgressWindow& frmMain, const std::string& tableName,
                    Slot& connection, HistoryFields fields, const LookupLimits& limits);

// The selection of the history rows in which any of the four fields is numeric.
std::string HistorySelection(const std::string& tableName, const std::string (&fields)[4]);

}  // namespace tmu
