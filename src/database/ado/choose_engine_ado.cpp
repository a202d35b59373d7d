#include "database/ado/engine_ado.h"
#include "database/system_engine.h"

namespace tmu {

// ADO opens the Data Source of the connection string itself; of the platform the engine needs
// only the end of the program, to close what is still open.
std::unique_ptr<Engine> CreateSystemEngine(Platform& platform) {
  return CreateAdoEngine(platform);
}

}  // namespace tmu
