#include "support/run_fixture.h"

#include "driver/basmain.h"

namespace tmu::test {

int RunMain(RunState& run) {
  return Main(run);
}

std::vector<std::string> StatusTexts(const RecordingWindow& w) {
  std::vector<std::string> out;
  for (const auto& op : w.ops())
    if (op.rfind("status:", 0) == 0) out.push_back(op.substr(7));
  return out;
}

}  // namespace tmu::test
