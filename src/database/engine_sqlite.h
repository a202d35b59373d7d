// The SQLite stand-in for ADO with the Jet provider, used on every platform but the Windows
// release build.
#pragma once

#include <memory>

#include "database/engine.h"

namespace tmu {

class Platform;

std::unique_ptr<Engine> CreateSqliteEngine(Platform& platform);

}  // namespace tmu
