// A run's state for tests: a recording platform and window, and the real SQLite engine on files
// in a temporary folder.
#pragma once

#include <memory>
#include <string>

#include "common/common.h"
#include "database/sqlite/engine_sqlite.h"
#include "driver/run_state.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tmu::test {

struct RunFixture {
  RunFixture()
      : engine(CreateSqliteEngine(platform)),
        window(&platform),
        run(platform, *engine, window, "") {
    platform.ownFolder = dir.str() + "/own";
  }

  std::string Path(const std::string& relative) const { return dir.str() + "/" + relative; }
  // The folder as discovery would hand it on.
  Folder FolderOf(const std::string& relative) { return CheckPath(platform, Path(relative)); }

  TempDir dir;
  TestPlatform platform;
  std::unique_ptr<Engine> engine;
  RecordingWindow window;
  RunState run;
};

// Runs Main to its end and returns the exit status, as the process entry does.
int RunMain(RunState& run);

// The status texts a window was given, in order.
std::vector<std::string> StatusTexts(const RecordingWindow& w);

}  // namespace tmu::test
