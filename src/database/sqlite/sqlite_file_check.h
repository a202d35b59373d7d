// The checks of a database file: its file and side files before SQLite touches them, its password
// and its pages once opened; and the journal mode pragmas.
#pragma once

#include <sqlite3.h>

#include <string>

namespace tmu::sqlite {

// SQLite opens a database's side files without asking what they are: opening a FIFO named
// like a rollback journal waits for a writer forever, and reading one named like a WAL waits
// for data. A side file that is not a regular file (a FIFO, a folder, a link elsewhere) makes
// the database unusable before SQLite goes near it.
void CheckSideFiles(const std::string& utf8Path, const std::string& file);

// The side files of a database that was deleted: SQLite leaves a WAL and its shared memory
// beside a file that was deleted while open (it no longer checkpoints a file that has moved), and
// another program that had the file open leaves them when it closes it. The database they belong
// to is gone, so they are removed (a program that still has them open keeps its own handles);
// nothing is removed while a file of that name exists again, nor anything but a regular file.
void RemoveSideFilesOfDeleted(const std::string& utf8Path) noexcept;

// Which side files of a WAL were there before a connection opened the database.
struct WalFilesBefore {
  bool wal = false;
  bool shm = false;
};
WalFilesBefore NoteWalFiles(const std::string& utf8Path) noexcept;

// After a connection closed: SQLite leaves the WAL and shared memory it made for a file it could
// only read (and after a failed open), though the WAL holds nothing. A WAL of length zero and
// its shared memory, both made since `before`, go when no other connection uses the file (none
// holds the shared memory's lock); a WAL that holds anything and every journal stay.
void RemoveEmptyWalMadeSince(const std::string& utf8Path, WalFilesBefore before) noexcept;

// Runs a journal_mode pragma and gives the mode it reports.
std::string JournalMode(sqlite3* db, const char* pragma, const std::string& file);

// The database password of the connection string against the one the file keeps; a verifier
// that cannot be read makes the file no database.
void CheckPassword(sqlite3* db, const std::string& password, const std::string& file);

// A damaged page anywhere, not only in the schema, refuses the file before anything is written
// (a few tenths of a second for a history of hundreds of thousands of rows).
void CheckEveryPage(sqlite3* db, const std::string& utf8Path, const std::string& file);

// Looks at the file before SQLite does, so that a missing file is never created and a file that
// is not a database, or one cut short, is never touched.
void CheckDatabaseFile(const std::string& utf8Path, const std::string& file);

// Writes a whole copy of the database at `from` into the new file `to` with SQLite's backup, so
// that what a WAL beside the file holds is in the copy; the copy keeps the file's journal mode
// and is on disk when this returns. On failure no part of `to` is left. `file` names the source
// in error texts.
void CopyDatabaseFile(const std::string& from, const std::string& to, const std::string& file);

}  // namespace tmu::sqlite
