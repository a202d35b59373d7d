// The error a call raises, for tests that check its number or description.
#pragma once

#include <functional>

#include "base/error.h"

namespace tmu::test {

// The VbError the call throws; number 0 when it throws none.
VbError ErrorOf(const std::function<void()>& call);

}  // namespace tmu::test
