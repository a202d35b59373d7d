// The engine the updater runs on, chosen by the build (the TMU_ENGINE setting: the SQLite
// stand-in or ADO).
#pragma once

#include <memory>

#include "database/engine.h"
#include "platform/platform.h"

namespace tmu {

// The platform must outlive the engine and everything it makes.
std::unique_ptr<Engine> CreateSystemEngine(Platform& platform);

}  // namespace tmu
