#include "transfer/history_reflection.h"

#include <algorithm>
#include <cstdint>
#include <limits>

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
  rs->Open(HistorySelection(tableName, layout.fields), ConnectionOf(connection), adOpenStatic,
           adLockOptimistic, adCmdUnspecified);
  if (!rs->Eof()) {
    frmMain.SetMin(0);
    frmMain.SetMax(static_cast<float>(rs->RecordCount()));
    rs->MoveFirst();
    MasterLookup lookup(s, limits.memoCapacity, limits.memoBytes);
    lookup.ReadWholeMasterAfter(limits.queriesBeforeWholeRead, limits.tableBytes);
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
      lookup.BeginRow();
      ResolveSide(*rs, lookup, at, layout.entrance, entrance, scratch);
      ResolveSide(*rs, lookup, at, layout.exit, exit, scratch);
      rs->Update();
      rs->MoveNext();
    }
  }
  rs->Close();
}

}  // namespace

namespace {

// A name that can replace a field, as text; Null and the empty text cannot.
bool UsableName(const Value& name, Value& out) {
  if (name.IsNull()) return false;
  out.AssignText(ValueToText(name));
  return !out.AsText().empty();
}

}  // namespace

bool CodeTable::Add(std::string_view code, const std::string* road, const std::string* booth) {
  if (Find(code)) return false;
  if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
  Entry e{static_cast<std::uint32_t>(texts_.size()),
          static_cast<std::uint32_t>(code.size()),
          static_cast<std::uint32_t>(road ? road->size() : 0),
          static_cast<std::uint32_t>(booth ? booth->size() : 0),
          road != nullptr,
          booth != nullptr};
  texts_.append(code);
  if (road) texts_.append(*road);
  if (booth) texts_.append(*booth);
  entries_.push_back(e);
  slots_[Slot(code)] = static_cast<std::uint32_t>(entries_.size());
  return true;
}

size_t CodeTable::Slot(std::string_view code) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = std::hash<std::string_view>{}(code)&mask;; i = (i + 1) & mask) {
    const std::uint32_t k = slots_[i];
    if (k == 0 || Code(entries_[k - 1]) == code) return i;
  }
}

const CodeTable::Entry* CodeTable::Find(std::string_view code) const {
  if (slots_.empty()) return nullptr;
  const std::uint32_t k = slots_[Slot(code)];
  return k == 0 ? nullptr : &entries_[k - 1];
}

void CodeTable::Grow() {
  std::vector<std::uint32_t>(slots_.empty() ? 1024 : slots_.size() * 2).swap(slots_);
  for (size_t k = 0; k < entries_.size(); ++k)
    slots_[Slot(Code(entries_[k]))] = static_cast<std::uint32_t>(k + 1);
}

void CodeTable::Clear() {
  std::string().swap(texts_);
  std::vector<Entry>().swap(entries_);
  std::vector<std::uint32_t>().swap(slots_);
}

bool MasterLookup::ReadWholeMaster(size_t byteLimit) {
  if (byteLimit == 0) return false;
  auto rs = s_.engine.NewRecordset();
  bool read = false;
  try {
    rs->Open("ITC_MASTER", ConnectionOf(s_.gCnNewMst), adOpenDynamic, adLockReadOnly,
             adCmdUnspecified);
    read = ReadTable(*rs, byteLimit);
    rs->Close();
  } catch (const VbError&) {
    read = false;
    try {
      if (rs->IsOpen()) rs->Close();
    } catch (const VbError&) {
      // The lookups meet the same fault and report it.
    }
  }
  if (!read) {
    table_.Clear();
    return false;
  }
  memo_.clear();
  numbers_.clear();
  bytes_ = 0;
  whole_ = true;
  return true;
}

bool MasterLookup::ReadTable(Recordset& rs, size_t byteLimit) {
  table_.Clear();
  const int code = rs.FieldPosition("IC_CODE");
  const int road = rs.FieldPosition("ROAD_NAME");
  const int booth = rs.FieldPosition("IC_NAME");
  std::string key;
  Value roadName, boothName;
  for (; !rs.Eof(); rs.MoveNext()) {
    const Value& c = rs.GetValueAt(code);
    if (c.IsNull()) continue;  // equal to nothing
    // A number compares with the bound text as the column's type converts them: only the
    // engine can tell.
    if (!c.IsText()) return false;
    key.assign(c.AsText());
    for (char& ch : key) ch = AsciiLower(ch);
    if (table_.Find(key)) continue;  // the first row wins
    const bool hasRoad = UsableName(rs.GetValueAt(road), roadName);
    const bool hasBooth = UsableName(rs.GetValueAt(booth), boothName);
    table_.Add(key, hasRoad ? &roadName.AsText() : nullptr,
               hasBooth ? &boothName.AsText() : nullptr);
    if (table_.bytes() > byteLimit) return false;
  }
  return true;
}

const FieldLookup& MasterLookup::FromWholeMaster(std::string_view code) {
  const bool upper =
      std::any_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (upper) {
    folded_.assign(code);
    for (char& c : folded_) c = AsciiLower(c);
    code = folded_;
  }
  const CodeTable::Entry* e = table_.Find(code);
  if (!e) return unknown_;
  FieldLookup& found = found_[next_];
  next_ = (next_ + 1) % std::size(found_);
  found.numeric = true;
  found.hasRoad = e->hasRoad;
  found.hasBooth = e->hasBooth;
  if (e->hasRoad) found.roadName.AssignText(table_.Road(*e));
  if (e->hasBooth) found.boothName.AssignText(table_.Booth(*e));
  return found;
}

const FieldLookup& MasterLookup::Find(const Value& value) {
  if (whole_) {
    if (value.IsText()) {
      const std::string& text = value.AsText();
      return IsNumericText(text) ? FromWholeMaster(text) : notNumeric_;
    }
    numberText_ = ValueToText(value);  // numeric whatever its text ("Inf", "1E+15")
    return FromWholeMaster(numberText_);
  }
  if (value.IsText()) {
    const std::string& text = value.AsText();
    if (auto it = memo_.find(std::string_view(text)); it != memo_.end()) return it->second;
    if (!IsNumericText(text)) return notNumeric_;
    return Insert(memo_, text);
  }
  std::string text = ValueToText(value);
  if (auto it = numbers_.find(std::string_view(text)); it != numbers_.end()) return it->second;
  return Insert(numbers_, std::move(text));
}

const FieldLookup& MasterLookup::Insert(Memo& memo, std::string text) {
  FieldLookup found;
  found.numeric = true;
  ++queries_;
  auto rs = s_.engine.NewRecordset();
  // The code is bound as a text parameter: it is compared as the quoted literal would be, but
  // can never change the statement.
  rs->OpenWithParameters("SELECT * FROM ITC_MASTER WHERE IC_CODE = ?", {Value(text)},
                         ConnectionOf(s_.gCnNewMst), adOpenDynamic, adLockReadOnly,
                         adCmdUnspecified);
  if (!rs->Eof()) {
    found.hasRoad = UsableName(rs->GetValue("ROAD_NAME"), found.roadName);
    found.hasBooth = UsableName(rs->GetValue("IC_NAME"), found.boothName);
  }
  rs->Close();
  bytes_ += text.size() + (found.hasRoad ? found.roadName.AsText().size() : 0) +
            (found.hasBooth ? found.boothName.AsText().size() : 0);
  return memo.emplace(std::move(text), std::move(found)).first->second;
}

std::string HistorySelection(const std::string& tableName, const std::string (&fields)[4]) {
  std::string sql = "SELECT * FROM " + tableName + " WHERE ";
  for (int i = 0; i < 4; ++i) {
    if (i > 0) sql += " OR ";
    sql += "IsNumeric(" + fields[i] + ") = True";
  }
  return sql;
}

void HistoryUpdateV1V2(AccessState& s, ProgressWindow& frmMain, std::string tableName,
                       Slot& connection, const LookupLimits& limits) {
  Trap(s.platform, "basAccess_HistoryUpdateV1V2",
       [&] { HistoryUpdate(s, frmMain, tableName, connection, kLayoutV1V2, limits); });
}

void HistoryUpdateV3(AccessState& s, ProgressWindow& frmMain, std::string tableName,
                     Slot& connection, const LookupLimits& limits) {
  Trap(s.platform, "basAccess_HistoryUpdateV3",
       [&] { HistoryUpdate(s, frmMain, tableName, connection, kLayoutV3, limits); });
}

}  // namespace tmu
