#include "transfer/master_copy.h"

#include <initializer_list>
#include <utility>

#include "base/text.h"
#include "common/common.h"
#include "ui/progress_window.h"

namespace tmu {

namespace {

struct FieldPair {
  const char* destination;
  const char* source;
};

struct CopyPassSpec {
  const char* sourceTable;
  const char* destinationTable;
  std::initializer_list<FieldPair> fields;
  const char* statusPrefix;
};

const CopyPassSpec kTollBoothsV1V2{
    "ITC_MASTER",
    "ITC_MAST",
    {{"IC_COD", "IC_CODE"}, {"ROAD_NAM", "ROAD_NAME"}, {"IC_NAM", "IC_NAME"}},
    "更新中 ... "};

const CopyPassSpec kTollBoothsV3{
    "ITC_MASTER",
    "ITC_MASTER",
    {{"IC_CODE", "IC_CODE"}, {"ROAD_NAME", "ROAD_NAME"}, {"IC_NAME", "IC_NAME"}},
    "料金所テーブル更新中 ... "};

const CopyPassSpec kOfficesV3{"JID_MASTER",
                              "JID_MASTER",
                              {{"JID_CODE_FROM", "JID_CODE_FROM"},
                               {"JID_CODE_TO", "JID_CODE_TO"},
                               {"IC_CODE", "IC_CODE"},
                               {"JID_NAME", "JID_NAME"},
                               {"CAR_NAME1", "CAR_NAME1"},
                               {"CAR_NAME2", "CAR_NAME2"},
                               {"CAR_NAME3", "CAR_NAME3"},
                               {"CAR_NAME4", "CAR_NAME4"},
                               {"CAR_NAME5", "CAR_NAME5"},
                               {"CAR_NAME6", "CAR_NAME6"},
                               {"CAR_NAME255", "CAR_NAME255"}},
                              "事業所テーブル更新中 ... "};

// One source table into one destination table. Errors outside the row loop go to the caller's
// trap; inside it, the progress display may fail without effect, while a row that cannot be
// stored whole is cancelled and counted. A failing move ends the pass through the trap, since
// skipping it would copy the same row forever.
CopyResult CopyPass(AccessState& s, ProgressWindow& frmMain, Slot& connection,
                    const CopyPassSpec& pass) {
  CopyResult result;
  std::int32_t& notStored = result.notStored;
  auto source = s.engine.NewRecordset();
  source->Open(pass.sourceTable, ConnectionOf(s.gCnNewMst), adOpenStatic, adLockReadOnly,
               adCmdUnspecified);
  if (!source->Eof()) {
    frmMain.SetMin(0);
    frmMain.SetMax(static_cast<float>(source->RecordCount()));
    source->MoveFirst();
    auto destination = s.engine.NewRecordset();
    destination->Open(pass.destinationTable, ConnectionOf(connection), adOpenDynamic,
                      adLockOptimistic, adCmdUnspecified);

    std::int32_t counter = 0;
    std::int32_t storedRows = 0;
    // A step of a row that fails leaves its error in the result, to say why no row was stored.
    const auto rowStep = [&](auto&& step) { return IgnoreErrors(step, &result.refusal); };
    while (!source->Eof()) {
      ++counter;
      IgnoreErrors([&] { frmMain.SetValue(static_cast<float>(counter)); });
      IgnoreErrors([&] {
        frmMain.SetStatusText(pass.statusPrefix + Decimal(counter) + "/" +
                              Decimal(source->RecordCount()) + "件");
      });
      IgnoreErrors([&] { DoEvents(s.platform, frmMain); });

      bool stored = rowStep([&] { destination->AddNew(); });
      for (const FieldPair& f : pass.fields) {
        if (!stored) break;
        stored = rowStep([&] { destination->SetValue(f.destination, source->GetValue(f.source)); });
      }
      if (stored) stored = rowStep([&] { destination->Update(); });
      if (stored) {
        ++storedRows;
      } else {
        IgnoreErrors([&] { destination->CancelUpdate(); });
        ++notStored;
      }
      source->MoveNext();
    }
    IgnoreErrors([&] { destination->Close(); });
    if (storedRows == 0) result.emptiedTable = pass.destinationTable;
  }
  source->Close();
  if (result.emptiedTable.empty()) result.refusal = VbError();
  return result;
}

}  // namespace

CopyResult MSTCopyV1V2(AccessState& s, ProgressWindow& frmMain, Slot& connection) {
  return Trap(s.platform, "basAccess_MSTCopyV1V2",
              [&] { return CopyPass(s, frmMain, connection, kTollBoothsV1V2); });
}

CopyResult MSTCopyV3(AccessState& s, ProgressWindow& frmMain, Slot& connection) {
  return Trap(s.platform, "basAccess_MSTCopyV3", [&] {
    const CopyResult booths = CopyPass(s, frmMain, connection, kTollBoothsV3);
    if (!booths.emptiedTable.empty()) return booths;
    CopyResult offices = CopyPass(s, frmMain, connection, kOfficesV3);
    offices.notStored += booths.notStored;
    return offices;
  });
}

}  // namespace tmu
