#include "database/password_setting.h"

#include <cstdlib>

#include "build_settings.h"

namespace tmu {

std::string DatabasePasswordSetting() {
  if (const char* env = std::getenv("ETC_DATABASE_PASSWORD")) return env;
  return TMU_BUILD_DATABASE_PASSWORD;
}

}  // namespace tmu
