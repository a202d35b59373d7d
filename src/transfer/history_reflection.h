// Replacing the numeric toll-booth codes of the usage history by the shipped master's names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "database/access.h"

namespace tmu {

class ProgressWindow;

// What the history pass knows of one field text: whether it is numeric and, for a code, the
// names of the first shipped ITC_MASTER row with that code that can replace a field (a name that
// is Null or empty cannot: it must not wipe the code).
struct FieldLookup {
  bool numeric = false;
  bool hasRoad = false;
  bool hasBooth = false;
  Value roadName;   // as text
  Value boothName;  // as text
};

// Looks field values up in the shipped ITC_MASTER. The shipped master is only read during a
// run, so the answer for one code stays valid and is asked of the engine once while it is
// remembered. Only numeric texts are remembered (any other is answered by the numeric test
// alone), at most about capacity of them in about byteCapacity bytes of texts and names,
// whatever the history and the master hold: when a row begins with the memo full, it starts
// again empty (a history's known codes are a few thousand and come back at once; unknown ones
// may be endless, and a hostile text may be long).
class MasterLookup {
 public:
  static constexpr size_t kCapacity = 32768;
  static constexpr size_t kByteCapacity = 4 << 20;

  explicit MasterLookup(AccessState& s, size_t capacity = kCapacity,
                        size_t byteCapacity = kByteCapacity)
      : s_(s), capacity_(capacity), byteCapacity_(byteCapacity) {}

  // Called before the fields of a row are looked up; what Find returns stays valid until then.
  void BeginRow() {
    if (size() >= capacity_ || bytes_ >= byteCapacity_) {
      memo_.clear();
      numbers_.clear();
      bytes_ = 0;
    }
  }
  // A field value that is not Null.
  const FieldLookup& Find(const Value& value);
  // How many field values are remembered.
  size_t size() const { return memo_.size() + numbers_.size(); }
  // The bytes of the remembered texts and names.
  size_t bytes() const { return bytes_; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Memo = std::unordered_map<std::string, FieldLookup, Hash, std::equal_to<>>;
  const FieldLookup& Insert(Memo& memo, std::string text);

  AccessState& s_;
  size_t capacity_;
  size_t byteCapacity_;
  size_t bytes_ = 0;
  Memo memo_;     // text values
  Memo numbers_;  // number values by their text, numeric whatever the text ("Inf")
  const FieldLookup notNumeric_;
};

void HistoryUpdateV1V2(AccessState& s, ProgressWindow& frmMain, std::string tableName,
                       Slot& connection);
void HistoryUpdateV3(AccessState& s, ProgressWindow& frmMain, std::string tableName,
                     Slot& connection);

// The selection of the history rows in which any of the four fields is numeric.
std::string HistorySelection(const std::string& tableName, const std::string (&fields)[4]);

}  // namespace tmu
