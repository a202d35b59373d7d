// Minimal database files of each layout for unit tests (the fixture tool makes the full ones).
#pragma once

#include <string>
#include <vector>

namespace tmu::test {

struct Booth {
  std::string code, road, name;  // SQL literals are made from these; "NULL" stays Null
};

// SQL literal of a text, or NULL for the text "NULL".
std::string Lit(const std::string& s);

// vETC_MST.mdb: ITC_MASTER, JID_MASTER (n generated offices) and VERSION (no row when version
// is empty).
void MakeShippedMaster(const std::string& folder, const std::vector<Booth>& booths, int offices,
                       const std::string& version);

// A shipped list with what lookups meet: a code with a leading zero and the same without, a code
// twice (its first row wins), a Null road and an empty booth name (unusable names).
const std::vector<Booth>& LookupBooths();

// An installation of product version v in folder: program file (programFile, unless empty),
// its databases and their tables, the master with the given booths and the version row.
void MakeInstallation(const std::string& folder, int v, const std::string& programFile,
                      const std::vector<Booth>& booths, const std::string& version);

// History rows (road, gate, road, gate, entrance text, exit text) as SQL literals.
void AddHistory(const std::string& file, int v, const std::vector<std::vector<std::string>>& rows);

}  // namespace tmu::test
