#include "support/error_of.h"

namespace tmu::test {

VbError ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const VbError& e) {
    return e;
  }
  return VbError(0, "no error");
}

}  // namespace tmu::test
