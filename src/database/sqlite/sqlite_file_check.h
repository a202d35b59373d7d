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

// Runs a journal_mode pragma and gives the mode it reports.
std::string JournalMode(sqlite3* db, const char* pragma, const std::string& file);

// The database password of the connection string against the one the file keeps; a verifier
// that cannot be read makes the file no database.
void CheckPassword(sqlite3* db, const std::string& password, const std::string& file);

// A damaged page anywhere, not only in the schema, refuses the file before anything is written
// (a few tenths of a second for a history of hundreds of thousands of rows).
void CheckEveryPage(sqlite3* db, const std::string& file);

// Looks at the file before SQLite does, so that a missing file is never created and a file that
// is not a database, or one cut short, is never touched.
void CheckDatabaseFile(const std::string& utf8Path, const std::string& file);

}  // namespace tmu::sqlite
