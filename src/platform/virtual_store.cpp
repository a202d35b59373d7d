#include "platform/virtual_store.h"

namespace tmu {

DatabaseFileChoice ChooseDatabaseFile(Platform& platform, const std::string& path,
                                      bool forWriting) {
  using Use = DatabaseFileChoice::Use;
  using Kind = Platform::VirtualStore::Kind;
  const Platform::VirtualStore store = platform.VirtualStoreOf(path);
  switch (store.kind) {
    case Kind::kNone:
      return {Use::kOriginal, path};
    case Kind::kUserUnknown:
      return {Use::kRefuse, {}};
    case Kind::kAt:
      break;
  }
  if (platform.FileExists(store.path)) return {Use::kCopy, store.path};
  if (!forWriting) return {Use::kOriginal, path, true};
  // Windows copies the file only when the open for writing is refused for want of access; a
  // sharing violation or a lock reaches the program as it is, and so does a missing file.
  if (platform.ProbeWriteAccess(path) == Platform::WriteAccess::kDenied)
    return {Use::kMakeCopy, store.path};
  return {Use::kOriginal, path, true};
}

std::string DatabaseFileForReading(Platform& platform, const std::string& path) {
  const DatabaseFileChoice choice = ChooseDatabaseFile(platform, path, false);
  return choice.use == DatabaseFileChoice::Use::kRefuse ? path : choice.file;
}

}  // namespace tmu
