// The ADO objects of the stand-in server that the updater creates by ProgID.
#pragma once

#include "automation_win32.h"

namespace adostub {

// New objects with one reference, for the class factory.
IDispatch* NewConnection();
IDispatch* NewRecordset();
IDispatch* NewCommand();

}  // namespace adostub
