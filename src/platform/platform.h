// Everything the updater takes from the operating system. The core never calls the OS directly;
// Linux and Windows implement this interface, and tests substitute any piece of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tmu {

// Windows message-box style values and results, as the updater passes and reads them.
namespace mb {
constexpr int kIconCritical = 16;               // MB_ICONERROR, OK only
constexpr int kIconExclamation = 48;            // MB_ICONEXCLAMATION, OK only
constexpr int kIconInformation = 64;            // MB_ICONINFORMATION, OK only
constexpr int kYesNo = 4;                       // MB_YESNO (Yes is the default button)
constexpr int kYesNoInformation = kYesNo | 64;  // 68
constexpr int kYesNoExclamation = kYesNo | 48;  // 52
constexpr int kIdOk = 1;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;
}  // namespace mb

// A scratch file of the program's own for data too large to keep in memory: written in order,
// read back at any offset. No other program can open it, and it never outlives the process: it
// is deleted as the object is destroyed, and by the system when the process ends in any way.
class TemporaryFile {
 public:
  virtual ~TemporaryFile() = default;
  // Appends the bytes; throws VbError: 61 when the disk is full, 57 for any other failure.
  virtual void Write(const char* data, size_t size) = 0;
  // Reads size bytes written before, from offset on; throws VbError (57) when it cannot.
  virtual void ReadAt(std::uint64_t offset, char* data, size_t size) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The folder that holds the updater's program file (a path text in Windows form, not
  // necessarily ending in a backslash) and the program file's name without extension.
  virtual std::string OwnFolder() = 0;
  virtual std::string ProgramBaseName() = 0;

  // True when another instance of this updater already holds the system-wide guard. The first
  // call takes the guard for this process; it lasts until the process ends in any way.
  virtual bool AnotherInstanceRunning() = 0;

  // True when the file at the path opens for reading now; leaves nothing open. Throws VbError
  // (67, too many files) only when no file handle is free for the test.
  virtual bool FileOpensForReading(const std::string& path) = 0;
  // Deletes a file; throws VbError when it cannot.
  virtual void DeleteFile(const std::string& path) = 0;

  // The per-user settings store; a missing entry reads as the empty text.
  virtual std::string GetSetting(const std::string& appName, const std::string& section,
                                 const std::string& key) = 0;

  // A modal message box; returns the button pressed (mb::kIdOk, kIdYes, kIdNo).
  virtual int MessageBox(const std::string& prompt, const std::string& title, int style) = 0;

  // Processes what window events are pending, then returns.
  virtual void DoEvents() = 0;

  // The file-system path that a Windows-style path text names on this machine; the database
  // engine opens files through it.
  virtual std::string NativePath(const std::string& path) = 0;

  // The folder where a 32-bit installer puts programs (FOLDERID_ProgramFilesX86), as a path text
  // in Windows form; the empty text where the system has none.
  virtual std::string ProgramFilesX86Folder() = 0;

  // Where Windows keeps the per-user copy of a file for a program that it virtualizes (an old
  // 32-bit program without a manifest, run by the desktop's user without elevation).
  struct VirtualStore {
    enum class Kind {
      kNone,         // that program works on the file itself
      kAt,           // `path` is the per-user copy's path, whether the copy exists or not
      kUserUnknown,  // virtualized, but the desktop user's own folder cannot be found
    };
    Kind kind = Kind::kNone;
    std::string path;
  };
  virtual VirtualStore VirtualStoreOf(const std::string& path) = 0;

  // What tells one file from every other while it exists: the device and inode, or the volume's
  // serial number and the file's index. Two paths name one file (a hard or symbolic link,
  // another spelling) when their identities are equal. nullopt where the path names no file.
  struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  virtual std::optional<FileIdentity> IdentityOf(const std::string& path) = 0;

  // True when a file (not a folder) exists at the path, whether or not it can be opened.
  virtual bool FileExists(const std::string& path) = 0;
  // Whether this process may open the file for writing now; the file is opened and closed again,
  // nothing is written. kDenied only for a refusal of access itself (permissions, a read-only
  // file or file system), never for a sharing violation, a lock or a missing file.
  enum class WriteAccess { kWritable, kDenied, kOther };
  virtual WriteAccess ProbeWriteAccess(const std::string& path) = 0;
  // Makes the folder and the folders above it that are missing; throws VbError when it cannot.
  virtual void CreateFolders(const std::string& folder) = 0;
  // Copies a file onto a name that does not exist yet: the copy is written through to disk and
  // carries no read-only attribute. Throws VbError when it cannot.
  virtual void CopyFileDurably(const std::string& from, const std::string& to) = 0;
  // Renames a file onto a name that does not exist yet (never replacing one); the rename is on
  // disk when it returns. Throws VbError when it cannot.
  virtual void RenameFileDurably(const std::string& from, const std::string& to) = 0;
  // A new, empty temporary file in the user's folder for them: on Linux $TMPDIR when it names a
  // folder, else /tmp; on Windows the folder GetTempPathW gives (%TMP%, %TEMP%, the profile's
  // folder). Throws VbError when none can be made there.
  virtual std::unique_ptr<TemporaryFile> OpenTemporaryFile() = 0;

  // The native window that owns message boxes while it is shown (nullptr: none).
  virtual void SetMessageBoxOwner(void* nativeWindow) { (void)nativeWindow; }
  // user32's SetWindowPos where a window system exists; the result is not examined by callers.
  virtual bool SetWindowPos(void* nativeWindow, long insertAfter, int x, int y, int cx, int cy,
                            unsigned flags) {
    (void)nativeWindow, (void)insertAfter, (void)x, (void)y, (void)cx, (void)cy, (void)flags;
    return false;
  }

  // Work that must be finished before the program waits on the user: the database engine
  // commits the stores it has grouped, so that a box left open (and whatever ends the process
  // while it is open) loses none of them; a failed replacement is rolled back; the window
  // paints what it held back. The platform only keeps them: the boxes of the common services
  // run them first (BeforeWaitingOnUser), MessageBox itself only shows and waits. A hook must not
  // throw. The program's end needs no hook: it unwinds to the entry, and each connection commits
  // its group and closes as it is dropped on the way.
  int AddHaltHook(std::function<void()> hook) {
    haltHooks_.emplace(++lastHook_, std::move(hook));
    return lastHook_;
  }
  void RemoveHaltHook(int id) { haltHooks_.erase(id); }
  void RunHaltHooks() noexcept {
    for (auto& [id, hook] : haltHooks_) hook();
  }

 private:
  std::map<int, std::function<void()>> haltHooks_;
  int lastHook_ = 0;
};

// The platform of the machine the program runs on (posix or win32, chosen by the build).
std::unique_ptr<Platform> CreateSystemPlatform();

// Process exit statuses.
constexpr int kExitNormal = 0;
constexpr int kExitError = 1;

}  // namespace tmu
