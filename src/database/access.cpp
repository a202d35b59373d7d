#include "database/access.h"

#include "base/error.h"
#include "common/common.h"
#include "database/jet_errors.h"
#include "platform/platform.h"
#include "platform/virtual_store.h"

namespace tmu {

Slot* SlotForFile(AccessState& s, const std::string& fileName) {
  if (fileName == "ETC_MDB.mdb") return &s.gCnEtcMdb;
  if (fileName == "ETC_DAT.mdb") return &s.gCnEtcDat;
  if (fileName == "ETC_MST.mdb") return &s.gCnEtcMst;
  if (fileName == "vETC_MST.mdb") return &s.gCnNewMst;
  return nullptr;
}

namespace {

// A value that the connection string's own syntax would cut or change (a ";", a quote, blanks
// at either end, a leading "=" that would read as part of the name) is written in double quotes, a
// double quote inside written twice; any other value is written as it is.
std::string ConnectionValue(const std::string& value) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const bool plain =
      value.find_first_of(";\"'") == std::string::npos &&
      (value.empty() || (!blank(value.front()) && !blank(value.back()) && value.front() != '='));
  if (plain) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Where neither the desktop's user nor so the main application's per-user files can be told
// (the updater elevated under another account), no file of the installation is safe to use.
VbError PerUserFilesUnknown(const std::string& shown) {
  return VbError(rt::kPermissionDenied,
                 "'" + shown +
                     "' を使うユーザーの個人用フォルダーが分からないため、開けません。"
                     "管理者として実行せずに、デスクトップのユーザーのままこのプログラムを"
                     "実行してください。");
}

// Makes the per-user copy as Windows makes it at the main application's first denied write, but
// so that no partial copy can ever be taken for the file: under a temporary name beside it, on
// disk, then renamed into place. A temporary file that a killed run left goes first.
void MakePerUserCopy(AccessState& s, const std::string& original, const std::string& copy) {
  Platform& p = s.platform;
  p.CreateFolders(copy.substr(0, copy.find_last_of('\\')));
  const std::string temp = copy + ".updating";
  if (p.FileExists(temp)) p.DeleteFile(temp);
  try {
    if (!s.engine.CopyDatabase(p.NativePath(original), p.NativePath(temp)))
      p.CopyFileDurably(original, temp);
    p.RenameFileDurably(temp, copy);
  } catch (...) {
    IgnoreErrors([&] {
      if (p.FileExists(temp)) p.DeleteFile(temp);
    });
    throw;
  }
}

// The file of an installation that the updater opens for the path the installation names.
DatabaseFileChoice InstallationFile(AccessState& s, const std::string& path, OpenFor purpose) {
  const DatabaseFileChoice choice =
      ChooseDatabaseFile(s.platform, path, purpose == OpenFor::kUpdate);
  switch (choice.use) {
    case DatabaseFileChoice::Use::kRefuse:
      throw PerUserFilesUnknown(s.platform.NativePath(path));
    case DatabaseFileChoice::Use::kMakeCopy:
      MakePerUserCopy(s, path, choice.file);
      break;
    case DatabaseFileChoice::Use::kOriginal:
    case DatabaseFileChoice::Use::kCopy:
      break;
  }
  return choice;
}

}  // namespace

std::string BuildConnectionString(const std::string& folder, const std::string& fileName,
                                  const std::string& password) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + ConnectionValue(folder + fileName) +
         ";Jet OLEDB:Database Password=" + ConnectionValue(password) + ";";
}

Connection& ConnectionOf(Slot& slot) {
  if (!slot) rt::Raise(rt::kObjectNotSet);
  return *slot;
}

bool IsTheShippedMasterOpened(AccessState& s, const std::string& path) {
  return s.shippedIdentity && s.platform.IdentityOf(path) == s.shippedIdentity;
}

void ForgetDeletedDatabase(AccessState& s, const std::string& path) {
  s.engine.DatabaseDeleted(s.platform.NativePath(path));
}

void MDBOpen(AccessState& s, const Folder& folder, std::string fileName, OpenFor purpose) {
  Trap(s.platform, "basAccess_MDBOpen", [&] {
    Slot* slot = SlotForFile(s, fileName);
    if (!slot) return;
    const std::string named = folder.Text() + fileName;
    const DatabaseFileChoice choice =
        slot == &s.gCnNewMst ? DatabaseFileChoice{DatabaseFileChoice::Use::kOriginal, named}
                             : InstallationFile(s, named, purpose);
    const std::string& used = choice.file;
    const std::string file = s.platform.NativePath(used);
    // The boxes keep naming the file the user knows.
    if (used != named) s.engine.ShowPathAs(file, s.platform.NativePath(named));
    const auto sep = used.find_last_of('\\') + 1;
    const std::string cs =
        BuildConnectionString(used.substr(0, sep), used.substr(sep), s.databasePassword);
    // An installation's database that is the shipped master itself would lose its master when
    // the shipped master is deleted at the end: it counts as damaged.
    if (slot != &s.gCnNewMst && s.gCnNewMst && s.gCnNewMst->IsOpen() &&
        IsTheShippedMasterOpened(s, used))
      throw db::DamagedDatabase(file);
    if (!*slot) *slot = s.engine.NewConnection();
    // An installation's file for the update: Jet's default sharing, with write access asked
    // for, so that a file that cannot be written fails here and not after the master has been
    // emptied. The shipped master: read, and held still until it is deleted, so that every
    // read of it (version, copies, lookups) sees one state; no other program should write it.
    // A virtualized original that discovery reads lies in a folder a standard user may not
    // write, where Jet's shared opening fails for want of its lock file: it is read as the
    // shipped master is, which needs none (Microsoft KB 195475).
    const bool readStill =
        slot == &s.gCnNewMst || (purpose == OpenFor::kReading && choice.virtualizedOriginal);
    (*slot)->SetMode(readStill                     ? adModeRead | adModeShareDenyWrite
                     : purpose == OpenFor::kUpdate ? adModeReadWrite | adModeShareDenyNone
                                                   : adModeUnknown);
    (*slot)->Open(cs, "", "", adConnectUnspecified);
    if (slot == &s.gCnNewMst) s.shippedIdentity = s.platform.IdentityOf(used);
  });
}

void MDBClose(AccessState& s, std::string fileName) {
  Trap(s.platform, "basAccess_MDBClose", [&] {
    Slot* slot = SlotForFile(s, fileName);
    if (!slot) return;
    ConnectionOf(*slot).Close();
    slot->reset();
  });
}

void TBLDelete(AccessState& s, std::string tableName, Slot& slot) {
  Trap(s.platform, "basAccess_TBLDelete", [&] {
    const std::string sql = "DELETE * FROM " + tableName + ";";
    auto rs = s.engine.NewRecordset();
    rs->Open(sql, ConnectionOf(slot), adOpenDynamic, adLockOptimistic, adCmdUnspecified);
  });
}

std::string GetMSTVersion(AccessState& s, std::string tableName, Slot& slot) {
  return Trap(s.platform, "basAccess_GetMSTVersion", [&] {
    std::string result;
    auto rs = s.engine.NewRecordset();
    rs->Open(tableName, ConnectionOf(slot), adOpenDynamic, adLockReadOnly, adCmdUnspecified);
    if (rs->Eof()) {
      result = "?.??";
    } else if (tableName == "ITC_VERSION") {
      result = ValueToText(rs->GetValue("IC_VER"));
    } else if (tableName == "VERSION") {
      result = ValueToText(rs->GetValue("MST_VER"));
    }
    rs->Close();
    return result;
  });
}

void MSTVersionUpdate(AccessState& s, std::string tableName, Slot& slot) {
  Trap(s.platform, "basAccess_MSTVersionUpdate", [&] {
    auto rs = s.engine.NewRecordset();
    rs->Open(tableName, ConnectionOf(slot), adOpenDynamic, adLockOptimistic, adCmdUnspecified);
    if (!rs->Eof()) {
      rs->MoveFirst();
      if (tableName == "ITC_VERSION") {
        rs->SetValue("IC_VER", Value(s.gNewMstVersion));
      } else if (tableName == "VERSION") {
        rs->SetValue("MST_VER", Value(s.gNewMstVersion));
      }
      rs->Update();
    }
    rs->Close();
  });
}

}  // namespace tmu
