// The engine of the Windows release: ADO with the Jet 4.0 OLE DB provider, driven through COM
// automation. Jet exists for 32-bit processes only; elsewhere opening a connection fails with the
// system's error, which reaches the caller as a VbError like any other engine failure. Errors
// carry the numbers Visual Basic's Err.Number shows: ADO's own by their ADO number (3265), the
// provider's by their HRESULT (negative).
#pragma once

#include <memory>

#include "database/engine.h"
#include "platform/platform.h"

namespace tmu {

// A connection or recordset dropped while open (the program's end drops every one) rolls back
// what is pending and closes itself; the engine, dropped after them, ends COM. The platform must
// outlive the engine.
std::unique_ptr<Engine> CreateAdoEngine(Platform& platform);

}  // namespace tmu
