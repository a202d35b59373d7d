#include "transfer/history_reflection.h"

#include <cstdint>
#include <limits>

#include "base/text.h"
#include "common/common.h"
#include "transfer/master_lookup.h"
#include "ui/progress_window.h"

namespace tmu {

namespace {

struct Side {
  const char* roadField;
  const char* gateField;
  const char* textField;
};

struct HistoryLayout {
  std::string fields[4];  // entrance road, entrance booth, exit road, exit booth
  Side entrance;
  Side exit;
};

const HistoryLayout kLayoutV1V2{{"ROUTE_NAM_FROM", "GATE_NAM_FROM", "ROUTE_NAM_TO", "GATE_NAM_TO"},
                                {"ROUTE_NAM_FROM", "GATE_NAM_FROM", "入口料金所"},
                                {"ROUTE_NAM_TO", "GATE_NAM_TO", "出口料金所"}};

const HistoryLayout kLayoutV3{{"ITC_IN_ROAD", "ITC_IN_GATE", "ITC_OUT_ROAD", "ITC_OUT_GATE"},
                              {"ITC_IN_ROAD", "ITC_IN_GATE", "入口料金所"},
                              {"ITC_OUT_ROAD", "ITC_OUT_GATE", "出口料金所"}};

// A field's position in the history recordset, resolved on its first use, where naming it
// would have failed for an unknown field.
class FieldPositions {
 public:
  explicit FieldPositions(Recordset& rs) : rs_(rs) {}
  int operator()(const char* field, int& position) {
    if (position < 0) position = rs_.FieldPosition(field);
    return position;
  }

 private:
  Recordset& rs_;
};

struct SidePositions {
  int road = -1;
  int gate = -1;
  int text = -1;
};

// The name that replaces one field, or nullptr when the field keeps its value: not numeric,
// unknown to the master, or a master row without a usable name.
const Value* ResolveField(Recordset& rs, MasterLookup& lookup, int position, bool road) {
  const Value& value = rs.GetValueAt(position);
  if (value.IsNull()) return nullptr;  // never numeric
  const FieldLookup& found = lookup.Find(value);
  if (!found.numeric || !(road ? found.hasRoad : found.hasBooth)) return nullptr;
  const Value& name = road ? found.roadName : found.boothName;
  rs.SetValueAt(position, name);
  return &name;
}

// The row's working texts, kept from row to row so that a row allocates nothing.
struct RowScratch {
  std::string joined;
  Value text;
};

void ResolveSide(Recordset& rs, MasterLookup& lookup, FieldPositions& at, const Side& side,
                 SidePositions& p, RowScratch& scratch) {
  const Value* roadName = ResolveField(rs, lookup, at(side.roadField, p.road), true);
  const Value* boothName = ResolveField(rs, lookup, at(side.gateField, p.gate), false);
  if (!boothName || !roadName) return;
  scratch.joined.assign(roadName->AsText());
  scratch.joined += ' ';
  scratch.joined += boothName->AsText();
  scratch.text.AssignText(scratch.joined);
  rs.SetValueAt(at(side.textField, p.text), scratch.text);
}

void HistoryUpdate(AccessState& s, ProgressWindow& frmMain, const std::string& tableName,
                   Slot& connection, const HistoryLayout& layout, const LookupLimits& limits) {
  auto rs = s.engine.NewRecordset();
  MasterLookup lookup(s, limits);
  // A row none of whose code fields finds a name is passed over, not read again: the selection
  // marks it as it reads the fields (an engine that cannot mark rows reads every row).
  rs->SetChangeTest([&](std::string_view text) {
    lookup.BeginRow();
    return lookup.FindsName(text);
  });
  rs->Open(HistorySelection(tableName, layout.fields), ConnectionOf(connection), adOpenStatic,
           adLockOptimistic, adCmdUnspecified);
  if (!rs->Eof()) {
    frmMain.SetMin(0);
    frmMain.SetMax(static_cast<float>(rs->RecordCount()));
    rs->MoveFirst();
    FieldPositions at(*rs);
    SidePositions entrance, exit;
    RowScratch scratch;
    std::int32_t counter = 0;
    while (!rs->Eof()) {
      if (counter == std::numeric_limits<std::int32_t>::max()) rt::Raise(rt::kOverflow);
      ++counter;
      frmMain.SetValue(static_cast<float>(counter));
      frmMain.SetRowStatus("反映中 ... ", counter, rs->RecordCount());
      DoEvents(s.platform, frmMain);
      if (rs->RowMayChange()) {
        lookup.BeginRow();
        ResolveSide(*rs, lookup, at, layout.entrance, entrance, scratch);
        ResolveSide(*rs, lookup, at, layout.exit, exit, scratch);
        rs->Update();
      }
      rs->MoveNext();
    }
  }
  rs->Close();
}

}  // namespace

std::string HistorySelection(const std::string& tableName, const std::string (&fields)[4]) {
  std::string sql = "SELECT * FROM " + tableName + " WHERE ";
  for (int i = 0; i < 4; ++i) {
    if (i > 0) sql += " OR ";
    sql += "IsNumeric(" + fields[i] + ") = True";
  }
  return sql;
}

void ReflectHistory(AccessState& s, ProgressWindow& frmMain, const std::string& tableName,
                    Slot& connection, HistoryFields fields, const LookupLimits& limits) {
  HistoryUpdate(s, frmMain, tableName, connection,
                fields == HistoryFields::kV3 ? kLayoutV3 : kLayoutV1V2, limits);
}

void HistoryUpdateV1V2(AccessState& s, ProgressWindow& frmMain, std::string tableName,
                       Slot& connection) {
  Trap(s.platform, "basAccess_HistoryUpdateV1V2", [&] {
    ReflectHistory(s, frmMain, tableName, connection, HistoryFields::kV1V2, LookupLimits{});
  });
}

void HistoryUpdateV3(AccessState& s, ProgressWindow& frmMain, std::string tableName,
                     Slot& connection) {
  Trap(s.platform, "basAccess_HistoryUpdateV3", [&] {
    ReflectHistory(s, frmMain, tableName, connection, HistoryFields::kV3, LookupLimits{});
  });
}

}  // namespace tmu
