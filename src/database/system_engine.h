// The engine the updater runs on, chosen by the build (the TMU_ENGINE setting).
#pragma once

#include <memory>

#include "database/engine.h"

namespace tmu {

std::unique_ptr<Engine> CreateSystemEngine();

}  // namespace tmu
