#include "transfer/master_lookup.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"

namespace tmu {

namespace {

// A name that can replace a field, as text; Null and the empty text cannot.
bool UsableName(const Value& name, Value& out) {
  if (name.IsNull()) return false;
  out.AssignText(ValueToText(name));
  return !out.AsText().empty();
}

}  // namespace

bool CodeTable::Add(std::string_view code, const std::string* road, const std::string* booth) {
  if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
  const size_t hash = HashOf(code);
  std::uint32_t& slot = slots_[Slot(code, hash)];
  if (slot != 0) return false;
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
  slot = TagOf(hash) | static_cast<std::uint32_t>(entries_.size());
  return true;
}

size_t CodeTable::Slot(std::string_view code, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  const std::uint32_t tag = TagOf(hash);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t k = slots_[i];
    if (k == 0) return i;
    if ((k & ~kIndexMask) == tag && Code(entries_[(k & kIndexMask) - 1]) == code) return i;
  }
}

const CodeTable::Entry* CodeTable::Find(std::string_view code) const {
  if (slots_.empty()) return nullptr;
  const std::uint32_t k = slots_[Slot(code, HashOf(code))];
  return k == 0 ? nullptr : &entries_[(k & kIndexMask) - 1];
}

void CodeTable::Grow() {
  std::vector<std::uint32_t>(slots_.empty() ? 1024 : slots_.size() * 2).swap(slots_);
  for (size_t k = 0; k < entries_.size(); ++k) {
    const std::string_view code = Code(entries_[k]);
    const size_t hash = HashOf(code);
    slots_[Slot(code, hash)] = TagOf(hash) | static_cast<std::uint32_t>(k + 1);
  }
}

void CodeTable::Clear() {
  std::string().swap(texts_);
  std::vector<Entry>().swap(entries_);
  std::vector<std::uint32_t>().swap(slots_);
}

MasterLookup::MasterLookup(AccessState& s, const LookupLimits& limits)
    : s_(s),
      capacity_(limits.memoCapacity),
      byteCapacity_(limits.memoBytes),
      wholePending_(limits.tableBytes > 0),
      wholeAfter_(limits.queriesBeforeWholeRead),
      wholeLimit_(limits.tableBytes) {}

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
    FoldForJet(c.AsText(), key);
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
  if (ChangedByJetFolding(code)) {
    FoldForJet(code, folded_);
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

}  // namespace tmu
