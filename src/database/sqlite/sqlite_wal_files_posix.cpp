// The removal of an empty WAL where SQLite's Unix file layer keeps its locks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "database/sqlite/sqlite_file_check.h"

namespace tmu::sqlite {

void RemoveEmptyWalMadeSince(const std::string& utf8Path, WalFilesBefore before) noexcept {
  if (before.wal || before.shm) return;
  const std::string wal = utf8Path + "-wal", shm = utf8Path + "-shm";
  struct stat st {};
  if (::lstat(wal.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return;
  // SQLite gives the side files the database's permissions: a file it could only read often has
  // a shared memory this process cannot write, so the lock is asked about, not taken.
  const int fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) ::unlink(wal.c_str());
    return;
  }
  // Every connection to a WAL holds a read lock on this byte of the shared memory (SQLite's
  // os_unix.c, the "dead man switch" after the eight locks at byte 120) while it is open.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 128;
  lock.l_len = 1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fcntl(fd, F_GETLK, &lock) == 0 &&
      lock.l_type == F_UNLCK) {
    ::unlink(wal.c_str());
    ::unlink(shm.c_str());
  }
  ::close(fd);
}

}  // namespace tmu::sqlite
