// basAccess: the four connection slots and the five operations on them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/common.h"
#include "database/engine.h"
#include "platform/platform.h"

namespace tmu {

using Slot = std::unique_ptr<Connection>;

// The database state of one run: the engine, the password setting, the slots and the version
// that the shipped master carries.
struct AccessState {
  AccessState(Platform& p, Engine& e, std::string password)
      : platform(p), engine(e), databasePassword(std::move(password)) {}

  Platform& platform;
  Engine& engine;
  std::string databasePassword;  // DatabasePassword; enters only the connection string

  Slot gCnEtcMdb;  // ETC_MDB.mdb
  Slot gCnEtcDat;  // ETC_DAT.mdb
  Slot gCnEtcMst;  // ETC_MST.mdb
  Slot gCnNewMst;  // vETC_MST.mdb, the shipped master

  // The file gCnNewMst was opened on.
  std::optional<Platform::FileIdentity> shippedIdentity;

  std::string gNewMstVersion;
};

// The slot of one of the four file names, compared exactly; nullptr for any other name.
Slot* SlotForFile(AccessState& s, const std::string& fileName);

// Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<folder\file>;Jet OLEDB:Database Password=<pw>;
// A data source or password holding ";", a quote
// or blanks at either end is quoted in the connection string's own syntax, so that it reads
// back exactly and cannot add properties.
// The folder ends in a backslash.
std::string BuildConnectionString(const std::string& folder, const std::string& fileName,
                                  const std::string& password);

// What an installation's database is opened for. For an update the file is the one the main
// application uses (its per-user copy, made first where Windows would make it), and it must take
// a write before anything of the installation changes; a read (discovery's version) never makes
// a copy. The shipped master is always the file beside the updater.
enum class OpenFor { kReading, kUpdate };

void MDBOpen(AccessState& s, const Folder& folder, std::string fileName,
             OpenFor purpose = OpenFor::kReading);
void MDBClose(AccessState& s, std::string fileName);
void TBLDelete(AccessState& s, std::string tableName, Slot& slot);
std::string GetMSTVersion(AccessState& s, std::string tableName, Slot& slot);
void MSTVersionUpdate(AccessState& s, std::string tableName, Slot& slot);

// Whether the file at the path is the one the shipped master was opened on (not a newer download
// put in its place meanwhile).
bool IsTheShippedMasterOpened(AccessState& s, const std::string& path);

// After a database file was deleted, by the run or by another program: removes whatever the
// engine kept beside it (nothing while a file of that name exists).
void ForgetDeletedDatabase(AccessState& s, const std::string& path);

// The connection a slot holds, to hand to a recordset or a transaction (it opens nothing);
// raises "object not set" (91) for an empty slot.
Connection& ConnectionOf(Slot& slot);

}  // namespace tmu
