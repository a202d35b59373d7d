// The texts the stand-in engine understands: the OLE DB connection string of the Jet provider and
// the recordset sources the updater passes. Both are parsed into plain values; nothing here
// touches a database.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tmu::db {

// Error numbers in the style of the provider's HRESULTs.
constexpr int kErrGeneral = -2147467259;              // E_FAIL
constexpr int kErrBadConnectionString = -2147217805;  // DB_E_BADCONNECTIONSTRING
constexpr int kErrProperty = -2147217887;             // DB_E_ERRORSOCCURRED
constexpr int kErrProviderNotFound = 3706;            // adErrProviderNotFound
constexpr int kErrPassword = -2147217843;             // DB_SEC_E_AUTH_FAILED
constexpr int kErrNoSuchTable = -2147217865;          // DB_E_NOTABLE
constexpr int kErrSyntax = -2147217900;               // DB_E_ERRORSINCOMMAND
constexpr int kErrTooFewParameters = -2147217904;     // DB_E_PARAMNOTOPTIONAL
constexpr int kErrIntegrity = -2147217873;            // DB_E_INTEGRITYVIOLATION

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
  enum class Kind { kIsNumeric, kEqualsText, kEqualsParameter };
  Kind kind = Kind::kIsNumeric;
  std::string field;
  std::string text;  // kEqualsText: the literal, quotes undone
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
// "IsNumeric(<field>) = True", "<field> = '<text>'" and "<field> = ?". Identifiers may be
// bracketed. Throws VbError (syntax error) for anything else.
Source ParseSource(std::string_view text);

}  // namespace tmu::db
