// Small real database files for tests, made and read with SQLite directly.
#pragma once

#include <string>
#include <vector>

namespace tmu::test {

// The journal mode Exec leaves a file in: the stand-in engine's WAL form, or the one the file was
// made with (SQLite's rollback journal for a new file).
enum class Journal { kWal, kAsMade };

// Runs SQL on a database file, created (with its folders) when missing; throws when it fails.
void Exec(const std::string& file, const std::string& sql, Journal journal = Journal::kWal);

// Rows of a query, each value as text ("NULL" for Null; numbers as SQLite prints them).
using Rows = std::vector<std::vector<std::string>>;
Rows Query(const std::string& file, const std::string& sql);

// The type name SQLite reports for one value ("null", "integer", "real", "text").
std::string TypeOf(const std::string& file, const std::string& sql);

}  // namespace tmu::test
