// Compiled with the include roots of the platform layer: the database layer above it must not be
// visible, so this file must fail to compile.
#include "database/engine.h"
