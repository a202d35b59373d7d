#include "database/sqlite/engine_sqlite.h"
#include "database/system_engine.h"

namespace tmu {

std::unique_ptr<Engine> CreateSystemEngine(Platform& platform) {
  return CreateSqliteEngine(platform);
}

}  // namespace tmu
