// Small real database files for tests, made and read with SQLite directly.
#pragma once

#include <string>
#include <vector>

namespace tmu::test {

// Runs SQL on a database file (created when missing, in the stand-in engine's WAL form).
void Exec(const std::string& file, const std::string& sql);

// Rows of a query, each value as text ("NULL" for Null; numbers as SQLite prints them).
using Rows = std::vector<std::vector<std::string>>;
Rows Query(const std::string& file, const std::string& sql);

// The type name SQLite reports for one value ("null", "integer", "real", "text").
std::string TypeOf(const std::string& file, const std::string& sql);

}  // namespace tmu::test
