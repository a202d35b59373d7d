// The texts the stand-in engine understands: the OLE DB connection string of the Jet provider and
// the recordset sources the updater passes. Both are parsed into plain values; nothing here
// touches a database.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database/jet_errors.h"

namespace tmu::db {

struct ConnectionSettings {
  std::string dataSource;  // as written, in Windows form
  std::string password;
};

// Parses "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=...;Jet OLEDB:Database Password=...;".
// Property names match case-insensitively; a value may be quoted with " or ', a doubled quote
// inside standing for one. Throws VbError for another provider, an unknown property or a
// malformed string; the description never repeats a value.
ConnectionSettings ParseConnectionString(std::string_view text);

struct Condition {
  enum class Kind { kIsNumeric, kEqualsParameter };
  Kind kind = Kind::kIsNumeric;
  std::string field;
};

struct Source {
  enum class Kind { kTable, kDeleteAll, kSelect };
  Kind kind = Kind::kTable;
  std::string table;
  std::vector<Condition> conditions;  // joined by OR; empty: every row
  int parameterCount = 0;
};

// Parses a recordset source: a table name, "DELETE * FROM <table>;" or
// "SELECT * FROM <table> [WHERE <cond> [OR <cond>]...]" with the conditions
// "IsNumeric(<field>) = True" and "<field> = ?". Identifiers may be
// bracketed. Throws VbError (syntax error) for anything else.
Source ParseSource(std::string_view text);

}  // namespace tmu::db
