#include "driver/basmain.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "common/common.h"
#include "platform/platform.h"
#include "platform/virtual_store.h"

namespace tmu {

namespace {

struct EditionNames {
  const char* productName;
  const char* programBaseName;
  const char* settingsTitle;
};

EditionNames NamesOf(std::int16_t edition) {
  if (edition == EDITION_BRANDED) return {"DoranicZEPHYX", "dZEPHYX", "DoranicKavinet"};
  return {"ZEPHYX", "ZEPHYX", "Kavinet"};
}

// Version 1 uses a name unchanged; versions 2 and 3 append their digit.
std::string WithVersionDigit(const std::string& name, int version) {
  return version == 1 ? name : name + std::to_string(version);
}

bool HasRows(AccessState& a, const std::string& table, Slot& slot) {
  auto rs = a.engine.NewRecordset();
  rs->Open(table, ConnectionOf(slot), adOpenDynamic, adLockReadOnly, adCmdUnspecified);
  const bool rows = !rs->Eof();
  rs->Close();
  return rows;
}

}  // namespace

std::string MissingMasterMessage() {
  return std::string("料金所マスターの更新に必要なファイルが見つかりません。") + kCrLf +
         "再度ホームページより料金所マスター更新用プログラムをダウンロードして実行してください。";
}

std::string NotInstalledMessage() {
  return std::string("ZEPHYXが一度も起動されていないかインストールされていません。") + kCrLf +
         "インストール後、ZEPHYXを起動してから再度このプログラムを実行してください。";
}

std::string CompletionMessage(const std::string& programBaseName) {
  return std::string("料金所マスターの更新が終了しました。") + kCrLf + kCrLf +
         "ダウンロードしたプログラムと同じフォルダに" + programBaseName + ".exeが作成されました。" +
         kCrLf + "このファイルは、自動では削除されませんので手動で削除してください。" + kCrLf +
         "※削除しなくても問題ありません。";
}

int Main(RunState& run) {
  int exitCode = kExitNormal;
  try {
    Trap(run.platform, "basMain_Main", [&] {
      UpdateStart(run);
      UpdateMain(run);
      UpdateEnd(run);
    });
  } catch (const ProgramEnded& ended) {
    // The error box, a stop case or the normal end: the way here has already rolled back any
    // transaction left open (Transaction) and closed every recordset.
    exitCode = ended.exitCode;
  }
  // Every connection still open goes, as the end of a program releases its objects: the
  // engine commits what it has grouped and closes the file, so no side file outlives the run.
  for (Slot* slot :
       {&run.access.gCnEtcMdb, &run.access.gCnEtcDat, &run.access.gCnEtcMst, &run.access.gCnNewMst})
    slot->reset();
  return exitCode;
}

void UpdateStart(RunState& run) {
  Trap(run.platform, "basMain_UpdateStart", [&] {
    Platform& p = run.platform;
    if (p.AnotherInstanceRunning()) EndProgram(kExitNormal);

    const Folder own = CheckPath(p, p.OwnFolder());
    const std::string shipped = own + "vETC_MST.mdb";
    if (!CheckFileExistence(p, shipped)) {
      ShowWarning(p, MissingMasterMessage());
      EndProgram(kExitNormal);
    }

    const int count = MSTSearch(run, EDITION_STANDARD) + MSTSearch(run, EDITION_BRANDED);
    if (count == 0) {
      ShowWarning(p, NotInstalledMessage());
      if (CheckFileExistence(p, shipped)) p.DeleteFile(shipped);
      ForgetDeletedDatabase(run.access, shipped);
      EndProgram(kExitNormal);
    }

    MDBOpen(run.access, own, "vETC_MST.mdb");
    // A shipped master without toll booths is a broken download: as when it is missing,
    // nothing is asked or changed, and the file stays to be looked at.
    if (!HasRows(run.access, "ITC_MASTER", run.access.gCnNewMst)) {
      MDBClose(run.access, "vETC_MST.mdb");
      ShowWarning(p, MissingMasterMessage());
      EndProgram(kExitNormal);
    }
    run.access.gNewMstVersion = GetMSTVersion(run.access, "VERSION", run.access.gCnNewMst);
  });
}

int MSTSearch(RunState& run, std::int16_t edition) {
  return Trap(run.platform, "basMain_MSTSearch", [&] {
    Platform& p = run.platform;
    const EditionNames names = NamesOf(edition);
    InstallTable& table = run.Table(edition);
    int count = 0;
    for (int v = 1; v <= 3; ++v) {
      const std::string programFile = WithVersionDigit(names.programBaseName, v) + ".exe";
      const std::string marker = v == 1 ? "ETC_MDB.mdb" : "ETC_MST.mdb";
      const std::string appName = WithVersionDigit(names.productName, v);
      std::string recorded;
      if (v == 2) recorded = p.GetSetting(std::string(names.settingsTitle) + "2", "PATH", "vUP");
      if (v == 3) recorded = p.GetSetting(std::string(names.productName) + "3", "PATH", "vUP");
      std::vector<std::string> candidates = {p.OwnFolder(), "C:\\Program Files\\" + appName,
                                             recorded};
      // On 64-bit Windows a 32-bit installer puts the application under Program Files (x86),
      // and version 1 records no folder: that folder comes last, unless it is one already tried.
      const std::string x86 = p.ProgramFilesX86Folder();
      if (!x86.empty()) {
        const std::string folder = CheckPath(p, x86) + appName;
        const auto same = [&](const std::string& c) {
          return !c.empty() && EqualsIgnoringAsciiCase(CheckPath(p, c).Text(), folder + "\\");
        };
        if (std::none_of(candidates.begin(), candidates.end(), same)) candidates.push_back(folder);
      }

      for (const std::string& candidate : candidates) {
        if (candidate.empty()) continue;
        const Folder folder = CheckPath(p, candidate);
        if (!CheckFileExistence(p, folder + programFile)) continue;
        // The marker as the main application sees it: its per-user copy, where one exists.
        if (!CheckFileExistence(p, DatabaseFileForReading(p, folder + marker))) continue;
        if (table[v].Found) continue;

        ++count;
        std::string version = "1.xx";
        if (v != 1) {
          MDBOpen(run.access, folder, "ETC_MST.mdb");
          version =
              GetMSTVersion(run.access, v == 2 ? "ITC_VERSION" : "VERSION", run.access.gCnEtcMst);
          MDBClose(run.access, "ETC_MST.mdb");
        }
        table[v].Found = true;
        table[v].AppName = appName;
        table[v].AppPath = folder;
        table[v].MstVersion = version;
      }
    }
    return count;
  });
}

void UpdateEnd(RunState& run) {
  Trap(run.platform, "basMain_UpdateEnd", [&] {
    Platform& p = run.platform;
    MDBClose(run.access, "vETC_MST.mdb");
    const std::string shipped = CheckPath(p, p.OwnFolder()) + "vETC_MST.mdb";
    // Only the file that was applied goes: a newer download put in its place during the run
    // (renamed over it) is kept for the next run.
    if (CheckFileExistence(p, shipped) && IsTheShippedMasterOpened(run.access, shipped))
      p.DeleteFile(shipped);
    ForgetDeletedDatabase(run.access, shipped);
    if (run.gUpdateCount > 0) ShowInformation(p, CompletionMessage(p.ProgramBaseName()));
  });
}

}  // namespace tmu
