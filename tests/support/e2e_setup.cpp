#include "support/e2e_setup.h"

#include <filesystem>
#include <fstream>

namespace tmu::e2e {

namespace fs = std::filesystem;

Tree::Tree() {
  own_ = Path("own");
  fs::create_directories(own_);
  fs::create_directories(Path("c/Program Files"));
  fs::create_directories(Path("config"));
  fs::create_directories(Path("run"));
  exe_ = own_ + "/TollMasterUpdate";
  fs::copy_file(TMU_UPDATER_EXE, exe_);
  env_ = {{"PATH", "/usr/bin:/bin"},
          {"HOME", dir_.str()},
          {"LANG", "C.UTF-8"},
          {"XDG_CONFIG_HOME", Path("config")},
          {"XDG_RUNTIME_DIR", Path("run")},
          {"ETC_DRIVE_C", Path("c")},
          {"ETC_DATABASE_PASSWORD", kPassword}};
}

void Tree::Ship(const std::string& version, const std::vector<fixture::Booth>& booths, int offices,
                bool typedOffices) {
  fixture::ShippedOptions o;
  o.typed_offices = typedOffices;
  o.common.password = kPassword;
  o.common.kdf_iterations = 1000;
  o.booths = booths;
  o.offices = offices;
  if (version.empty()) {
    o.version_row = fixture::VersionRow::kNone;
  } else {
    o.versions = {version};
  }
  fixture::MakeShipped(own_, o);
}

void Tree::Install(const std::string& folder, fixture::InstallOptions options) {
  if (!options.common.password) options.common.password = kPassword;
  options.common.kdf_iterations = 1000;
  fixture::MakeInstall(Path(folder), options);
}

void Tree::Record(const std::string& appName, const std::string& folder) {
  fs::create_directories(Path("config/vb-program-settings"));
  std::ofstream(Path("config/vb-program-settings/" + appName + ".ini"))
      << "[PATH]\nvUP=" << folder << "\n";
}

RunResult Tree::Run(const std::string& answers) {
  return e2e::Run(exe_, env_, answers);
}

const std::vector<fixture::Booth>& OldList() {
  static const auto list = fixture::LoadBooths(TMU_DATA_DIR "/toll_booths_2021-03-10.csv");
  return list;
}

const std::vector<fixture::Booth>& NewList() {
  static const auto list = fixture::LoadBooths(TMU_DATA_DIR "/toll_booths_2021-09-17.csv");
  return list;
}

}  // namespace tmu::e2e
