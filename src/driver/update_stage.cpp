// basMain's update stage: every installation found is offered, and updated on Yes.
#include <limits>
#include <optional>
#include <vector>

#include "base/text.h"
#include "common/common.h"
#include "database/transaction.h"
#include "driver/basmain.h"
#include "platform/platform.h"
#include "transfer/history_reflection.h"
#include "transfer/master_copy.h"
#include "ui/progress_window.h"

namespace tmu {

namespace {

const char* const kClosingLine = "※更新前に起動しているアプリケーションをすべて終了してください。";

}  // namespace

std::string OldVersionQuestion() {
  return std::string("古いバージョンの料金所マスターが見つかりました。更新を行いますか?") + kCrLf +
         kClosingLine;
}

std::string FoundQuestion() {
  return std::string("料金所マスターが見つかりました。更新を行いますか?") + kCrLf + kClosingLine;
}

std::string SameOrNewerQuestion(const std::string& installed, const std::string& shipped) {
  return std::string("料金所マスターのバージョンが更新するファイルと同じか新しいです。") + kCrLf +
         kCrLf + "更新先のバージョン：" + installed + kCrLf + "更新元のバージョン：" + shipped +
         kCrLf + kCrLf + "このまま処理を続行して更新しますか?" + kCrLf + kClosingLine;
}

std::string QuestionTitle(const std::string& appName, const std::string& shippedVersion) {
  return appName + " 料金所マスター更新 v" + shippedVersion;
}

std::string CopyCaption(const std::string& appName) {
  return appName + " 料金所マスターを更新しています...";
}

std::string ReflectionCaption(const std::string& appName) {
  return appName + " 料金所マスターの内容を履歴に反映しています...";
}

namespace {

// What differs between the three members of the family.
struct UpdatePlan {
  int version;
  const char* location;
  std::vector<const char*> filesOpened;
  Slot AccessState::*master;  // the connection whose master tables are replaced
  std::vector<const char*> tablesEmptied;
  const char* versionTable;  // nullptr: no version is written
  Slot AccessState::*history;
  std::vector<const char*> filesClosed;
};

void UpdateInstallation(RunState& run, std::int16_t edition, const UpdatePlan& plan) {
  Trap(run.platform, plan.location, [&] {
    Platform& p = run.platform;
    AccessState& a = run.access;
    const InstallInfo& info = run.Table(edition)[plan.version];
    const std::string appName = info.AppName;
    const Folder appPath = info.AppPath;

    const std::string title = QuestionTitle(appName, a.gNewMstVersion);
    int answer;
    if (plan.version == 1) {
      answer = AskUser(p, OldVersionQuestion(), title, mb::kYesNoInformation);
    } else if (CompareCodeUnits(info.MstVersion, a.gNewMstVersion) < 0) {
      answer = AskUser(p, FoundQuestion(), title, mb::kYesNoInformation);
    } else {
      answer = AskUser(p, SameOrNewerQuestion(info.MstVersion, a.gNewMstVersion), title,
                       mb::kYesNoExclamation);
    }
    if (answer != mb::kIdYes) return;
    if (run.gUpdateCount == std::numeric_limits<std::int16_t>::max()) rt::Raise(rt::kOverflow);
    ++run.gUpdateCount;

    run.frmMain.Load();
    run.frmMain.Show();
    for (const char* file : plan.filesOpened) MDBOpen(a, appPath, file, OpenFor::kUpdate);

    // The installation keeps its old master and version complete until the new ones are
    // entirely in place.
    Slot& master = a.*plan.master;
    std::int32_t notStored = 0;
    {
      Transaction replacement(p, ConnectionOf(master));
      for (const char* table : plan.tablesEmptied) TBLDelete(a, table, master);
      run.frmMain.SetCaption(CopyCaption(appName));
      // A copy that would leave the installation without a master fails in its own trap, and
      // the replacement rolls back on the way out.
      notStored = (plan.version == 3 ? MSTCopyV3(a, run.frmMain, master)
                                     : MSTCopyV1V2(a, run.frmMain, master))
                      .notStored;
      if (plan.versionTable) MSTVersionUpdate(a, plan.versionTable, master);
      replacement.Commit();
    }

    run.frmMain.SetCaption(ReflectionCaption(appName));
    if (plan.version == 3) {
      HistoryUpdateV3(a, run.frmMain, "ETC_DATA", a.*plan.history);
    } else {
      HistoryUpdateV1V2(a, run.frmMain, "ETC_DATA", a.*plan.history);
    }
    for (const char* file : plan.filesClosed) MDBClose(a, file);
    run.frmMain.Unload();

    if (notStored > 0) {
      ShowWarning(p, appName + "の料金所マスターのうち、" + Decimal(notStored) +
                         "件のデータを登録できませんでした。");
    }
  });
}

}  // namespace

void UpdateMain(RunState& run) {
  Trap(run.platform, "basMain_UpdateMain", [&] {
    for (std::int16_t edition : {EDITION_STANDARD, EDITION_BRANDED}) {
      const InstallTable& table = run.Table(edition);
      if (table[1].Found) UpdateV1(run, edition);
      if (table[2].Found) UpdateV2(run, edition);
      if (table[3].Found) UpdateV3(run, edition);
    }
  });
}

void UpdateV1(RunState& run, std::int16_t edition) {
  static const UpdatePlan plan{
      .version = 1,
      .location = "basMain_UpdateV1",
      .filesOpened = {"ETC_MDB.mdb"},
      .master = &AccessState::gCnEtcMdb,
      .tablesEmptied = {"ITC_MAST"},
      .versionTable = nullptr,
      .history = &AccessState::gCnEtcMdb,
      .filesClosed = {"ETC_MDB.mdb"},
  };
  UpdateInstallation(run, edition, plan);
}

void UpdateV2(RunState& run, std::int16_t edition) {
  static const UpdatePlan plan{
      .version = 2,
      .location = "basMain_UpdateV2",
      .filesOpened = {"ETC_MDB.mdb", "ETC_MST.mdb"},
      .master = &AccessState::gCnEtcMst,
      .tablesEmptied = {"ITC_MAST"},
      .versionTable = "ITC_VERSION",
      .history = &AccessState::gCnEtcMdb,
      .filesClosed = {"ETC_MDB.mdb", "ETC_MST.mdb"},
  };
  UpdateInstallation(run, edition, plan);
}

void UpdateV3(RunState& run, std::int16_t edition) {
  static const UpdatePlan plan{
      .version = 3,
      .location = "basMain_UpdateV3",
      .filesOpened = {"ETC_DAT.mdb", "ETC_MST.mdb"},
      .master = &AccessState::gCnEtcMst,
      .tablesEmptied = {"ITC_MASTER", "JID_MASTER"},
      .versionTable = "VERSION",
      .history = &AccessState::gCnEtcDat,
      .filesClosed = {"ETC_DAT.mdb", "ETC_MST.mdb"},
  };
  UpdateInstallation(run, edition, plan);
}

}  // namespace tmu
