// The engine of the Windows release: ADO with the Jet 4.0 OLE DB provider, driven through COM
// automation. Jet exists for 32-bit processes only; elsewhere opening a connection fails with the
// system's error, which reaches the caller as a VbError like any other engine failure.
#pragma once

#include <memory>

#include "database/engine.h"

namespace tmu {

std::unique_ptr<Engine> CreateAdoEngine();

}  // namespace tmu
