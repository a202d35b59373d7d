// The portable stand-in for ADO with the Jet 4.0 provider, over SQLite files. It behaves the way
// the updater relies on, so that the updater cannot tell it from ADO/Jet: the Jet connection
// string, Jet's database password, the recordset sources the updater passes, static and dynamic
// cursors, and errors with Japanese descriptions in the provider's numbering.
#pragma once

#include <memory>

#include "database/engine.h"
#include "platform/platform.h"

namespace tmu {

// The engine opens each Data Source through platform.NativePath(); the platform must outlive
// the engine and everything it makes.
std::unique_ptr<Engine> CreateSqliteEngine(Platform& platform);

}  // namespace tmu
