#include "support/scratch_mount.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace tmu::test {

EnvGuard::EnvGuard(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old, had_ = true;
  value ? ::setenv(name, value, 1) : ::unsetenv(name);
}

EnvGuard::~EnvGuard() {
  had_ ? ::setenv(name_, old_.c_str(), 1) : ::unsetenv(name_);
}

TmpfsMount::TmpfsMount(const std::string& folder, std::uint64_t size, bool readOnly)
    : folder_(folder) {
  std::filesystem::create_directories(folder);
  const std::string options = "size=" + std::to_string(size) + ",mode=0755";
  const unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
  mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) == 0;
  if (!mounted_) error_ = "no tmpfs can be mounted here: " + std::string(std::strerror(errno));
}

TmpfsMount::~TmpfsMount() {
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

std::uint64_t TmpfsMount::UsedBytes() const {
  struct statvfs st {};
  if (::statvfs(folder_.c_str(), &st) != 0) throw std::runtime_error("statvfs " + folder_);
  return static_cast<std::uint64_t>(st.f_blocks - st.f_bfree) * st.f_frsize;
}

}  // namespace tmu::test
