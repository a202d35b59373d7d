// The removal of an empty WAL where SQLite's Windows file layer keeps its locks.
#include "database/sqlite/sqlite_file_check.h"
#include "platform/platform_win32.h"
#include "platform/win32_api.h"

namespace tmu::sqlite {

void RemoveEmptyWalMadeSince(const std::string& utf8Path, WalFilesBefore before) noexcept {
  if (before.wal || before.shm) return;
  const std::wstring wal = Wide(utf8Path + "-wal"), shm = Wide(utf8Path + "-shm");
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wal.c_str(), GetFileExInfoStandard, &data)) return;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return;
  if (data.nFileSizeHigh != 0 || data.nFileSizeLow != 0) return;
  const HANDLE h = ::CreateFileW(shm.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) ::DeleteFileW(wal.c_str());
    return;
  }
  // Every connection to a WAL holds a shared lock on this byte of the shared memory (SQLite's
  // os_win.c, the "dead man switch" after the eight locks at byte 120) while it is open.
  OVERLAPPED at{};
  at.Offset = 128;
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    ::UnlockFileEx(h, 0, 1, 0, &at);
    ::CloseHandle(h);
    ::DeleteFileW(wal.c_str());
    ::DeleteFileW(shm.c_str());
    return;
  }
  ::CloseHandle(h);
}

}  // namespace tmu::sqlite
