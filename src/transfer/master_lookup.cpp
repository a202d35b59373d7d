#include "transfer/master_lookup.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"

namespace tmu {

namespace {

// A name that can replace a field, as text; Null and the empty text cannot.
bool UsableName(const Value& name, Value& out) {
  if (name.IsNull()) return false;
  out.AssignText(ValueToText(name));
  return !out.AsText().empty();
}

// A run's record: the code's length and bytes, a byte of flags (1: a road name, 2: a booth
// name), then each name present by its length and bytes; lengths in 7-bit groups, low first.
constexpr char kHasRoad = 1;
constexpr char kHasBooth = 2;

void PutLength(std::string& out, size_t n) {
  for (; n >= 0x80; n >>= 7) out.push_back(static_cast<char>(0x80 | (n & 0x7F)));
  out.push_back(static_cast<char>(n));
}

// Reads a record's length at p within [p, end), advancing p; false for what no record holds.
bool GetLength(const char*& p, const char* end, size_t& n) {
  n = 0;
  for (int shift = 0; p < end && shift < 35; shift += 7) {
    const auto b = static_cast<unsigned char>(*p++);
    n |= static_cast<size_t>(b & 0x7F) << shift;
    if (b < 0x80) return static_cast<size_t>(end - p) >= n;
  }
  return false;
}

bool GetText(const char*& p, const char* end, std::string_view& text) {
  size_t n;
  if (!GetLength(p, end, n)) return false;
  text = {p, n};
  p += n;
  return true;
}

// The first eight bytes of a code, the first as the highest, zeros past its end: codes of
// different prefixes compare as these numbers do, so that most comparisons of the sort read
// no text.
std::uint64_t PrefixOf(std::string_view code) {
  std::uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i)
    v = (v << 8) | (i < code.size() ? static_cast<unsigned char>(code[i]) : 0u);
  return v;
}

}  // namespace

bool CodeTable::Add(std::string_view code, const std::string* road, const std::string* booth) {
  if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
  const std::uint64_t hash = HashOf(code);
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

size_t CodeTable::Slot(std::string_view code, std::uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const std::uint32_t tag = TagOf(hash);
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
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
    const std::uint64_t hash = HashOf(code);
    slots_[Slot(code, hash)] = TagOf(hash) | static_cast<std::uint32_t>(k + 1);
  }
}

void CodeTable::Clear() {
  std::string().swap(texts_);
  std::vector<Entry>().swap(entries_);
  std::vector<std::uint32_t>().swap(slots_);
}

void CodeTable::Reset() {
  texts_.clear();
  entries_.clear();
  std::fill(slots_.begin(), slots_.end(), 0);
}

void CodeRuns::Add(const CodeTable& table) {
  struct Sorted {
    std::uint64_t prefix;
    const CodeTable::Entry* entry;
  };
  std::vector<Sorted> order;
  order.reserve(table.size());
  for (const CodeTable::Entry& e : table.entries()) order.push_back({PrefixOf(table.Code(e)), &e});
  // The codes of a table are distinct: no two compare equal.
  std::sort(order.begin(), order.end(), [&](const Sorted& a, const Sorted& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : table.Code(*a.entry) < table.Code(*b.entry);
  });
  Run run{blocks_.size(), blocks_.size(), 0};
  size_t inBlock = kBlockCodes;
  std::uint64_t blockAt = 0;
  for (const Sorted& s : order) {
    const CodeTable::Entry& e = *s.entry;
    const std::uint64_t at = written_ + buffer_.size();
    if (inBlock >= kBlockCodes || at - blockAt >= kBlockBytes) {
      const std::string_view code = table.Code(e);
      blocks_.push_back({at, keys_.size(), code.size()});
      keys_.append(code);
      blockAt = at;
      inBlock = 0;
    }
    ++inBlock;
    PutLength(buffer_, e.codeLength);
    buffer_.append(table.Code(e));
    buffer_.push_back(static_cast<char>((e.hasRoad ? kHasRoad : 0) | (e.hasBooth ? kHasBooth : 0)));
    if (e.hasRoad) {
      PutLength(buffer_, e.roadLength);
      buffer_.append(table.Road(e));
    }
    if (e.hasBooth) {
      PutLength(buffer_, e.boothLength);
      buffer_.append(table.Booth(e));
    }
    if (buffer_.size() >= kWriteBytes) Flush();
  }
  Flush();
  run.endBlock = blocks_.size();
  run.end = written_;
  runs_.push_back(run);
}

void CodeRuns::Flush() {
  file_->Write(buffer_.data(), buffer_.size());
  written_ += buffer_.size();
  buffer_.clear();
}

bool CodeRuns::Find(std::string_view code, Names& out) {
  for (const Run& run : runs_) {
    const auto first = blocks_.begin() + static_cast<std::ptrdiff_t>(run.firstBlock);
    const auto last = blocks_.begin() + static_cast<std::ptrdiff_t>(run.endBlock);
    // The last block whose first code is not above the code: the only one that may hold it.
    auto block = std::upper_bound(first, last, code,
                                  [&](std::string_view c, const Block& b) { return c < Key(b); });
    if (block == first) continue;
    --block;
    const std::uint64_t end = block + 1 == last ? run.end : (block + 1)->at;
    buffer_.resize(static_cast<size_t>(end - block->at));
    file_->ReadAt(block->at, buffer_.data(), buffer_.size());
    const char* p = buffer_.data();
    const char* const stop = p + buffer_.size();
    while (p < stop) {
      std::string_view c;
      // What this process wrote cannot fail to read back: the device gave other bytes.
      if (!GetText(p, stop, c) || p == stop) rt::Raise(rt::kDeviceIO);
      const char flags = *p++;
      Names names;
      names.hasRoad = flags & kHasRoad;
      names.hasBooth = flags & kHasBooth;
      if ((names.hasRoad && !GetText(p, stop, names.road)) ||
          (names.hasBooth && !GetText(p, stop, names.booth)))
        rt::Raise(rt::kDeviceIO);
      if (c == code) {
        out = names;
        return true;
      }
      if (c > code) break;  // sorted: not in this run
    }
  }
  return false;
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
  std::optional<VbError> fileError;
  try {
    rs->Open("ITC_MASTER", ConnectionOf(s_.gCnNewMst), adOpenDynamic, adLockReadOnly,
             adCmdUnspecified);
    read = ReadTable(*rs, byteLimit, fileError);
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
    runs_.reset();
    if (fileError) throw *fileError;
    return false;
  }
  memo_.clear();
  numbers_.clear();
  bytes_ = 0;
  // On disk the codes are looked up once each while the memo remembers them, as the engine's.
  whole_ = !runs_;
  return true;
}

bool MasterLookup::ReadTable(Recordset& rs, size_t byteLimit, std::optional<VbError>& fileError) {
  table_.Clear();
  runs_.reset();
  const int code = rs.FieldPosition("IC_CODE");
  const int road = rs.FieldPosition("ROAD_NAME");
  const int booth = rs.FieldPosition("IC_NAME");
  std::string key;
  Value roadName, boothName;
  size_t runBytes = 0;  // what the first run took of the table's storage
  for (; !rs.Eof(); rs.MoveNext()) {
    const Value& c = rs.GetValueAt(code);
    if (c.IsNull()) continue;  // equal to nothing
    // A number compares with the bound text as the column's type converts them: only the
    // engine can tell.
    if (!c.IsText()) return false;
    FoldForJet(c.AsText(), key);
    // The first row wins: in the table, or in the run of earlier rows where the table was
    // written out.
    if (table_.Find(key)) continue;
    const bool hasRoad = UsableName(rs.GetValueAt(road), roadName);
    const bool hasBooth = UsableName(rs.GetValueAt(booth), boothName);
    // Each later run fills the first one's storage again as far as the first did, never
    // growing it: a table grown anew for every run would leave the heap larger each time.
    const size_t bytes = key.size() + (hasRoad ? roadName.AsText().size() : 0) +
                         (hasBooth ? boothName.AsText().size() : 0);
    if (runs_ && table_.size() > 0 &&
        (!table_.Fits(bytes) || table_.usedBytes() + bytes > runBytes) && !Spill(fileError, false))
      return false;
    table_.Add(key, hasRoad ? &roadName.AsText() : nullptr,
               hasBooth ? &boothName.AsText() : nullptr);
    if (!runs_ && table_.bytes() > byteLimit) {
      runBytes = table_.usedBytes();
      if (!Spill(fileError, false)) return false;
    }
  }
  return !runs_ || Spill(fileError, true);
}

// Writes the table out as the next run, the temporary file opened with the first; the table's
// storage is kept for the next run, or given back after the last.
bool MasterLookup::Spill(std::optional<VbError>& fileError, bool last) {
  try {
    if (!runs_) runs_ = std::make_unique<CodeRuns>(s_.platform.OpenTemporaryFile());
    if (table_.size() > 0) runs_->Add(table_);
  } catch (const VbError& e) {
    fileError = e;
    return false;
  }
  if (last) {
    table_.Clear();
  } else {
    table_.Reset();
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

void MasterLookup::FromRuns(std::string_view code, FieldLookup& found) {
  if (ChangedByJetFolding(code)) {
    FoldForJet(code, folded_);
    code = folded_;
  }
  CodeRuns::Names names;
  if (!runs_->Find(code, names)) return;
  found.hasRoad = names.hasRoad;
  found.hasBooth = names.hasBooth;
  if (names.hasRoad) found.roadName.AssignText(names.road);
  if (names.hasBooth) found.boothName.AssignText(names.booth);
}

bool MasterLookup::FindsName(std::string_view text) {
  if (whole_) {
    // Numeric, as the caller has found: the table holds only what a numeric text can find.
    if (ChangedByJetFolding(text)) {
      FoldForJet(text, folded_);
      text = folded_;
    }
    const CodeTable::Entry* e = table_.Find(text);
    return e && (e->hasRoad || e->hasBooth);
  }
  text_.AssignText(text);
  const FieldLookup& found = Find(text_);
  return found.numeric && (found.hasRoad || found.hasBooth);
}

const FieldLookup& MasterLookup::Insert(Memo& memo, std::string text) {
  FieldLookup found;
  found.numeric = true;
  if (runs_) {
    FromRuns(text, found);
  } else {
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
  }
  bytes_ += text.size() + (found.hasRoad ? found.roadName.AsText().size() : 0) +
            (found.hasBooth ? found.boothName.AsText().size() : 0);
  return memo.emplace(std::move(text), std::move(found)).first->second;
}

}  // namespace tmu
