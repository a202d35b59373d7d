#include "database/engine_ado.h"
#include "database/system_engine.h"

namespace tmu {

// ADO opens the Data Source of the connection string itself, so it needs nothing of the platform.
std::unique_ptr<Engine> CreateSystemEngine(Platform&) {
  return CreateAdoEngine();
}

}  // namespace tmu
