#include "transfer/history_reflection.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>

#include "base/text.h"
#include "common/common.h"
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

// The names of the first master row that a code's lookup returns.
struct MasterNames {
  Value roadName;
  Value boothName;
};

// Looks codes up in the shipped ITC_MASTER. The shipped master is only read during a run, so
// the answer for one code text stays valid and is asked of the engine once.
class MasterLookup {
 public:
  explicit MasterLookup(AccessState& s) : s_(s) {}

  const std::optional<MasterNames>& Find(const std::string& code) {
    auto it = memo_.find(code);
    if (it != memo_.end()) return it->second;
    std::optional<MasterNames> found;
    auto rs = s_.engine.NewRecordset();
    // The code is bound as a text parameter: it is compared as the quoted literal would be,
    // but can never change the statement.
    rs->OpenWithParameters("SELECT * FROM ITC_MASTER WHERE IC_CODE = ?", {Value(code)},
                           Open(s_.gCnNewMst), adOpenDynamic, adLockReadOnly, adCmdUnspecified);
    if (!rs->Eof()) found = MasterNames{rs->GetValue("ROAD_NAME"), rs->GetValue("IC_NAME")};
    rs->Close();
    return memo_.emplace(code, std::move(found)).first->second;
  }

 private:
  AccessState& s_;
  std::unordered_map<std::string, std::optional<MasterNames>> memo_;
};

// The name that replaces one numeric field, or "" when the field keeps its value: not numeric,
// unknown to the master, or a master row without a usable name (which must not wipe the code).
std::string ResolveField(Recordset& rs, MasterLookup& lookup, const char* field, bool road) {
  const Value value = rs.GetValue(field);
  if (!IsNumeric(value)) return {};
  const auto& found = lookup.Find(ValueToText(value));
  if (!found) return {};
  const Value& name = road ? found->roadName : found->boothName;
  if (name.IsNull()) return {};
  std::string text = ValueToText(name);
  if (text.empty()) return {};
  rs.SetValue(field, Value(text));
  return text;
}

void ResolveSide(Recordset& rs, MasterLookup& lookup, const Side& side) {
  const std::string roadName = ResolveField(rs, lookup, side.roadField, true);
  const std::string boothName = ResolveField(rs, lookup, side.gateField, false);
  if (!boothName.empty() && !roadName.empty())
    rs.SetValue(side.textField, Value(roadName + " " + boothName));
}

void HistoryUpdate(AccessState& s, ProgressWindow& frmMain, const std::string& tableName,
                   Slot& connection, const HistoryLayout& layout) {
  auto rs = s.engine.NewRecordset();
  rs->Open(HistorySelection(tableName, layout.fields), Open(connection), adOpenStatic,
           adLockOptimistic, adCmdUnspecified);
  if (!rs->Eof()) {
    frmMain.SetMin(0);
    frmMain.SetMax(static_cast<float>(rs->RecordCount()));
    rs->MoveFirst();
    MasterLookup lookup(s);
    std::int32_t counter = 0;
    while (!rs->Eof()) {
      if (counter == std::numeric_limits<std::int32_t>::max()) rt::Raise(rt::kOverflow);
      ++counter;
      frmMain.SetValue(static_cast<float>(counter));
      frmMain.SetStatusText("反映中 ... " + Decimal(counter) + "/" + Decimal(rs->RecordCount()) +
                            "件");
      DoEvents(s.platform, frmMain);
      ResolveSide(*rs, lookup, layout.entrance);
      ResolveSide(*rs, lookup, layout.exit);
      rs->Update();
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

void HistoryUpdateV1V2(AccessState& s, ProgressWindow& frmMain, std::string tableName,
                       Slot& connection) {
  Trap(s.platform, "basAccess_HistoryUpdateV1V2",
       [&] { HistoryUpdate(s, frmMain, tableName, connection, kLayoutV1V2); });
}

void HistoryUpdateV3(AccessState& s, ProgressWindow& frmMain, std::string tableName,
                     Slot& connection) {
  Trap(s.platform, "basAccess_HistoryUpdateV3",
       [&] { HistoryUpdate(s, frmMain, tableName, connection, kLayoutV3); });
}

}  // namespace tmu
