// What the tests of temporary files change for one test: an environment variable, and a small
// real file system of its own (tmpfs, which needs root) to fill or to watch.
#pragma once

#include <cstdint>
#include <string>

namespace tmu::test {

// Sets an environment variable (nullptr: removes it) and puts back what was there at its end.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// A tmpfs of `size` bytes (rounded up to whole pages) on a folder made for it, unmounted at the
// end. Where it cannot be mounted, mounted() is false and error() says why.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& folder, std::uint64_t size, bool readOnly = false);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // The bytes its files take now.
  std::uint64_t UsedBytes() const;

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace tmu::test
