#include "database/engine_ado.h"
#include "database/system_engine.h"

namespace tmu {

std::unique_ptr<Engine> CreateSystemEngine() {
  return CreateAdoEngine();
}

}  // namespace tmu
