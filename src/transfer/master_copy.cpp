#include "transfer/master_copy.h"

#include <initializer_list>
#include <utility>
#include <vector>

#include "base/text.h"
#include "common/common.h"
#include "database/jet_errors.h"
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
  // A shipped table that must have rows: without them the installation would lose its master.
  bool sourceRequired;
};

const CopyPassSpec kTollBoothsV1V2{
    "ITC_MASTER",
    "ITC_MAST",
    {{"IC_COD", "IC_CODE"}, {"ROAD_NAM", "ROAD_NAME"}, {"IC_NAM", "IC_NAME"}},
    "更新中 ... ",
    true};

const CopyPassSpec kTollBoothsV3{
    "ITC_MASTER",
    "ITC_MASTER",
    {{"IC_CODE", "IC_CODE"}, {"ROAD_NAME", "ROAD_NAME"}, {"IC_NAME", "IC_NAME"}},
    "料金所テーブル更新中 ... ",
    true};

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
                              "事業所テーブル更新中 ... ",
                              false};

// One source table into one destination table. Errors outside the row loop go to the caller's
// trap; inside it, the progress display may fail without effect, while a row that cannot be
// stored is cancelled and counted. A field that the installation's table lacks is left out of
// every row (nothing of the row is lost: there is nowhere to put it), while a value that a field
// refuses refuses its row. A failing move ends the pass through the trap, since skipping it
// would copy the same row forever.
CopyResult CopyPass(AccessState& s, ProgressWindow& frmMain, Slot& connection,
                    const CopyPassSpec& pass) {
  CopyResult result;
  auto source = s.engine.NewRecordset();
  source->Open(pass.sourceTable, ConnectionOf(s.gCnNewMst), adOpenStatic, adLockReadOnly,
               adCmdUnspecified);
  if (source->Eof()) {
    // Another program may have emptied the shipped table since the start checked it.
    source->Close();
    if (pass.sourceRequired) throw db::kNoCurrentRecord.Error();
    return result;
  }
  frmMain.SetMin(0);
  frmMain.SetMax(static_cast<float>(source->RecordCount()));
  source->MoveFirst();
  auto destination = s.engine.NewRecordset();
  destination->Open(pass.destinationTable, ConnectionOf(connection), adOpenDynamic,
                    adLockOptimistic, adCmdUnspecified);

  // Each field is looked up by name once per pass; a destination field found missing, on its
  // lookup or on its first assignment, is dropped from the pass.
  struct Pair {
    int source;
    int destination;
  };
  std::vector<Pair> pairs;
  for (const FieldPair& f : pass.fields) {
    const int from = source->FieldPosition(f.source);
    try {
      pairs.push_back({from, destination->FieldPosition(f.destination)});
    } catch (const VbError& e) {
      if (e.number != ado::kItemNotFound) throw;
    }
  }

  std::int32_t counter = 0;
  std::int32_t storedRows = 0;
  VbError refusal;  // why the last refused row was not stored
  const auto rowStep = [&](auto&& step) { return IgnoreErrors(step, &refusal); };
  while (!source->Eof()) {
    ++counter;
    IgnoreErrors([&] { frmMain.SetValue(static_cast<float>(counter)); });
    IgnoreErrors([&] { frmMain.SetRowStatus(pass.statusPrefix, counter, source->RecordCount()); });
    IgnoreErrors([&] { DoEvents(s.platform, frmMain); });

    bool stored = rowStep([&] { destination->AddNew(); });
    for (auto p = pairs.begin(); stored && p != pairs.end();) {
      const Value* value = nullptr;
      stored = rowStep([&] { value = &source->GetValueAt(p->source); });
      if (!stored) break;
      VbError failed;
      if (IgnoreErrors([&] { destination->SetValueAt(p->destination, *value); }, &failed)) {
        ++p;
      } else if (failed.number == ado::kItemNotFound) {
        p = pairs.erase(p);
      } else {
        refusal = failed;
        stored = false;
      }
    }
    if (stored) stored = rowStep([&] { destination->Update(); });
    if (stored) {
      ++storedRows;
    } else {
      IgnoreErrors([&] { destination->CancelUpdate(); });
      ++result.notStored;
    }
    source->MoveNext();
  }
  IgnoreErrors([&] { destination->Close(); });
  source->Close();
  if (storedRows == 0) throw refusal;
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
    CopyResult offices = CopyPass(s, frmMain, connection, kOfficesV3);
    offices.notStored += booths.notStored;
    return offices;
  });
}

}  // namespace tmu
