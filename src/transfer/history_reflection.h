// Replacing the numeric toll-booth codes of the usage history by the shipped master's names.
#pragma once

#include <string>

#include "database/access.h"

namespace tmu {

class ProgressWindow;

void HistoryUpdateV1V2(AccessState& s, ProgressWindow& frmMain, std::string tableName,
                       Slot& connection);
void HistoryUpdateV3(AccessState& s, ProgressWindow& frmMain, std::string tableName,
                     Slot& connection);

// The selection of the history rows in which any of the four fields is numeric.
std::string HistorySelection(const std::string& tableName, const std::string (&fields)[4]);

}  // namespace tmu
