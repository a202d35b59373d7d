// DatabasePassword: a setting, never a literal in the source. The build's cache variable
// ETC_DATABASE_PASSWORD gives the default; the environment variable of that name overrides it.
#pragma once

#include <string>

namespace tmu {

std::string DatabasePasswordSetting();

}  // namespace tmu
