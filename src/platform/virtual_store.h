// Which file of an installation the main application really uses. It is an old 32-bit program
// without a manifest, so where Windows virtualizes it, its first denied write to a file under
// Program Files gives it a per-user copy, and from then on every use of that path reaches the
// copy. The updater is never virtualized itself, so it resolves each database path the same way.
#pragma once

#include <string>

#include "platform/platform.h"

namespace tmu {

struct DatabaseFileChoice {
  enum class Use {
    kOriginal,  // the file at the path the installation names
    kCopy,      // the per-user copy that exists
    kMakeCopy,  // no copy yet and the original is denied to writing: make the copy, then use it
    kRefuse,    // virtualized, but whose copy it would be cannot be told
  };
  Use use = Use::kOriginal;
  std::string file;  // the file to use (for kMakeCopy, the copy to make); empty for kRefuse
  // The original where Windows virtualizes it: a folder this process may not write, often, in
  // which Jet cannot make the lock file that a shared opening needs.
  bool virtualizedOriginal = false;
};

// forWriting: the file is about to be updated. Only then may a copy be made, as Windows makes it
// at the main application's first denied write; a read (discovery) takes the original until a
// copy exists.
DatabaseFileChoice ChooseDatabaseFile(Platform& platform, const std::string& path, bool forWriting);

// The file that discovery reads for a path: the per-user copy where one exists, otherwise the
// original (also where the copy's owner is unknown: opening it refuses the installation later).
std::string DatabaseFileForReading(Platform& platform, const std::string& path);

}  // namespace tmu
