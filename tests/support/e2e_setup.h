// A temporary folder tree for one end-to-end run: the updater copied into its own folder, a
// drive C:, a settings store and a runtime folder, all private to the test.
#pragma once

#include <map>
#include <string>

#include "fixture_lib.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tmu::e2e {

// The databases of the tests carry a password, as the deployed ones do.
constexpr const char* kPassword = "quasarmoth";

class Tree {
 public:
  Tree();

  std::string Path(const std::string& relative) const { return dir_.str() + "/" + relative; }
  const std::string& own() const { return own_; }
  const std::string& exe() const { return exe_; }
  std::map<std::string, std::string>& env() { return env_; }

  // The shipped master beside the updater.
  void Ship(const std::string& version, const std::vector<fixture::Booth>& booths, int offices = 5,
            bool typedOffices = false);
  // An installation in a folder of the tree (relative), e.g. "own" or "c/Program Files/ZEPHYX3".
  void Install(const std::string& folder, fixture::InstallOptions options);
  // Records a folder in the settings store, as the main application does.
  void Record(const std::string& appName, const std::string& folder);

  RunResult Run(const std::string& answers = "");

 private:
  test::TempDir dir_;
  std::string own_;
  std::string exe_;
  std::map<std::string, std::string> env_;
};

// The real toll-booth lists.
const std::vector<fixture::Booth>& OldList();
const std::vector<fixture::Booth>& NewList();

}  // namespace tmu::e2e
