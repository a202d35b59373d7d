// Compiled with the include roots of the platform layer: the base below it is visible.
#include "base/error.h"
#include "platform/platform.h"
