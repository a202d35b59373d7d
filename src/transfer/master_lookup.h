// The history pass's look-ups of field values in the shipped ITC_MASTER: a table of the whole
// master read once (in memory, or on a temporary file where it is too large), or the engine
// asked code by code with a bounded memo of its answers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/access.h"
#include "platform/platform.h"

namespace tmu {

struct LookupLimits;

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

// The codes of a master table with their names, in one block of text: a code, its road name and
// its booth name side by side, found through a table of positions. A toll booth takes its texts
// and about 40 bytes more.
class CodeTable {
 public:
  struct Entry {
    std::uint32_t at;  // the code's first byte; the names follow it
    std::uint32_t codeLength;
    std::uint32_t roadLength;
    std::uint32_t boothLength;
    bool hasRoad;
    bool hasBooth;
  };
  // Adds a code not held yet; false (nothing added) when it is held.
  bool Add(std::string_view code, const std::string* road, const std::string* booth);
  const Entry* Find(std::string_view code) const;
  std::string_view Code(const Entry& e) const { return {texts_.data() + e.at, e.codeLength}; }
  std::string_view Road(const Entry& e) const {
    return {texts_.data() + e.at + e.codeLength, e.roadLength};
  }
  std::string_view Booth(const Entry& e) const {
    return {texts_.data() + e.at + e.codeLength + e.roadLength, e.boothLength};
  }
  size_t size() const { return entries_.size(); }
  // In the order they were added.
  const std::vector<Entry>& entries() const { return entries_; }
  // What the table holds in memory, reserved storage included; beyond any budget once it holds
  // as many codes as its positions can name.
  size_t bytes() const {
    if (entries_.size() >= kMostEntries) return static_cast<size_t>(-1);
    return texts_.capacity() + entries_.capacity() * sizeof(Entry) +
           slots_.capacity() * sizeof(std::uint32_t);
  }
  // What its codes take of that storage: their texts, entries and share of the positions.
  size_t usedBytes() const {
    return texts_.size() + entries_.size() * (sizeof(Entry) + 2 * sizeof(std::uint32_t));
  }
  // Whether a code with names of textBytes in all is added without the storage growing.
  bool Fits(size_t textBytes) const {
    return entries_.size() < entries_.capacity() && entries_.size() < kMostEntries &&
           texts_.capacity() - texts_.size() >= textBytes &&
           (entries_.size() + 1) * 2 <= slots_.size();
  }
  void Clear();
  // Empties the table and keeps its storage, to be filled again.
  void Reset();

 private:
  // A position holds an entry's index + 1 in its low 24 bits (0: none) and 8 bits of the code's
  // hash above them, so that a probe passes over most other codes without reading their entry
  // and text: a table of a million codes is far larger than the processor's caches.
  static constexpr unsigned kIndexBits = 24;
  static constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr size_t kMostEntries = kIndexMask;
  // Eight bytes at a time, each step a multiplication: a code takes one or two steps.
  static std::uint64_t HashOf(std::string_view code) {
    std::uint64_t h = 0x9E3779B97F4A7C15u ^ code.size();
    for (size_t i = 0; i < code.size(); i += 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, code.data() + i, std::min<size_t>(8, code.size() - i));
      h = (h ^ w) * 0xFF51AFD7ED558CCDu;
      h ^= h >> 32;
    }
    h *= 0xC4CEB9FE1A85EC53u;
    return h ^ (h >> 29);
  }
  static std::uint32_t TagOf(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash >> 56) << kIndexBits;
  }
  // The position of code, or of the free one where it would go.
  size_t Slot(std::string_view code, std::uint64_t hash) const;
  void Grow();

  std::string texts_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // at most half used
};

// The codes of a master too large for one CodeTable, on a temporary file: one run per full
// table, its codes sorted, each run from later rows of the master than the run before it. In
// memory only the first code of each block of a run and the block's place: a lookup reads one
// block of each run that may hold the code, the earliest first. A block is at most 64 codes or
// about 4 KB; the index takes about a sixtieth of the codes, and a Jet database (2 GB at most)
// cannot hold enough booths to make it large.
class CodeRuns {
 public:
  explicit CodeRuns(std::unique_ptr<TemporaryFile> file) : file_(std::move(file)) {}

  // Writes the table's codes as the next run. Throws VbError where the file cannot be written.
  void Add(const CodeTable& table);

  // The names of a code from the earliest run that holds it; the texts stay valid until the
  // next call. Throws VbError where the file cannot be read.
  struct Names {
    bool hasRoad = false;
    bool hasBooth = false;
    std::string_view road;
    std::string_view booth;
  };
  bool Find(std::string_view code, Names& out);

  size_t runs() const { return runs_.size(); }

 private:
  static constexpr size_t kBlockCodes = 64;
  static constexpr size_t kBlockBytes = 4096;
  static constexpr size_t kWriteBytes = 1 << 20;

  struct Block {
    std::uint64_t at;  // in the file
    size_t keyAt;      // its first code in keys_
    size_t keyLength;
  };
  struct Run {
    size_t firstBlock;
    size_t endBlock;
    std::uint64_t end;  // in the file
  };
  std::string_view Key(const Block& b) const { return {keys_.data() + b.keyAt, b.keyLength}; }
  void Flush();

  std::unique_ptr<TemporaryFile> file_;
  std::vector<Run> runs_;
  std::vector<Block> blocks_;
  std::string keys_;
  std::uint64_t written_ = 0;
  std::string buffer_;  // what is written next, or the block read last
};

// Looks field values up in the shipped ITC_MASTER. The shipped master is only read during a
// run, so the answers stay valid for the whole pass. ReadWholeMaster reads the table once, in
// its order, and answers every lookup from it: a code's first row, codes compared as Jet and the
// engine's "IC_CODE = ?" compare them, without regard to case and to the width of Latin letters
// and digits (base/text.h). A table beyond its memory budget is written to a temporary file in
// runs of that budget (CodeRuns) and each code looked up there once while it is remembered, with
// the same answers: the run of the earliest rows wins. Where the table cannot be read (a code
// stored as a number, whose comparison depends on the column's type), each code is asked of the
// engine once while it is remembered. Only numeric texts are
// remembered (any other is answered by the numeric test alone), at most about memoCapacity of
// them in about memoBytes bytes of texts and names (LookupLimits), whatever the history and the
// master hold:
// when a row begins with the memo full, it starts again empty (a history's known codes are a
// few thousand and come back at once; unknown ones may be endless, and a hostile text may be
// long).
class MasterLookup {
 public:
  static constexpr size_t kCapacity = 32768;
  static constexpr size_t kByteCapacity = 4 << 20;
  // The whole table's budget: about 1,400,000 toll booths of the real master's sizes (a booth
  // takes its texts, about 40 bytes, and about 40 bytes more; storage grows by doubling).
  static constexpr size_t kTableBytes = 128 << 20;
  static constexpr size_t kQueriesBeforeWholeRead = 16;

  // The memo and the whole table within the limits; the master is read whole at the first row
  // that begins once limits.queriesBeforeWholeRead codes were asked of the engine: a short
  // history asks a few codes, and a read of a master of many booths would cost far more than
  // they do.
  MasterLookup(AccessState& s, const LookupLimits& limits);

  // Reads the shipped ITC_MASTER whole, in memory within byteLimit bytes or else onto a
  // temporary file; false (nothing kept) where the lookups must go to the engine instead. An
  // error of the engine is not raised here: the lookups meet it where they would have. An error
  // of the temporary file is (61 for a full disk): nothing else would meet it.
  bool ReadWholeMaster(size_t byteLimit = kTableBytes);
  // Called before the fields of a row are looked up; what Find returns stays valid until then,
  // for the four fields of a row.
  void BeginRow() {
    next_ = 0;
    if (wholePending_ && queries_ >= wholeAfter_) {
      wholePending_ = false;
      ReadWholeMaster(wholeLimit_);
    }
    if (whole_) return;
    if (size() >= capacity_ || bytes_ >= byteCapacity_) {
      memo_.clear();
      numbers_.clear();
      bytes_ = 0;
    }
  }
  // A field value that is not Null.
  const FieldLookup& Find(const Value& value);
  // Whether a text that IsNumericText accepts finds a name that can replace a field (of a road or
  // a booth): what the history's selection asks of a code field to mark the rows that may change.
  // From the whole table it neither tests the text again nor copies a name. Valid as Find is,
  // after BeginRow.
  bool FindsName(std::string_view text);
  // How many field values are remembered, or codes held of the whole table.
  size_t size() const { return whole_ ? table_.size() : memo_.size() + numbers_.size(); }
  // The bytes of the remembered texts and names, or of the whole table.
  size_t bytes() const { return whole_ ? table_.bytes() : bytes_; }
  bool HoldsWholeMaster() const { return whole_; }
  // The runs of the master on a temporary file; 0 where it is not there.
  size_t RunsOnDisk() const { return runs_ ? runs_->runs() : 0; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Memo = std::unordered_map<std::string, FieldLookup, Hash, std::equal_to<>>;
  const FieldLookup& Insert(Memo& memo, std::string text);
  const FieldLookup& FromWholeMaster(std::string_view code);
  void FromRuns(std::string_view code, FieldLookup& found);
  bool ReadTable(Recordset& rs, size_t byteLimit, std::optional<VbError>& fileError);
  bool Spill(std::optional<VbError>& fileError, bool last);

  AccessState& s_;
  size_t capacity_;
  size_t byteCapacity_;
  size_t bytes_ = 0;
  bool whole_ = false;  // table_ holds the whole master, by code folded as Jet compares it
  bool wholePending_ = false;
  size_t wholeAfter_ = 0;
  size_t wholeLimit_ = 0;
  size_t queries_ = 0;  // codes asked of the engine
  CodeTable table_;
  std::unique_ptr<CodeRuns> runs_;  // the whole master on disk, by folded code
  FieldLookup found_[4];            // the answers of a row's fields from table_
  size_t next_ = 0;
  Memo memo_;               // text values
  Memo numbers_;            // number values by their text, numeric whatever the text ("Inf")
  std::string folded_;      // a code that folding changes, folded for the whole table
  std::string numberText_;  // a number's code
  Value text_;              // FindsName's text for Find
  const FieldLookup notNumeric_;
  const FieldLookup unknown_{true, false, false, Value(), Value()};
};

// How a history pass looks codes up; the defaults are the program's, the others serve the tests
// that compare the ways. Only named members can be given ({.tableBytes = 0}): the first member
// cannot be written, so that no list of values in order can shift into the wrong members when one
// is added.
struct LookupLimits {
 private:
  struct NamedOnly {
    explicit NamedOnly() = default;
  };

 public:
  NamedOnly namedMembersOnly{};
  // The whole table's memory, beyond which it goes to a temporary file in runs of this size;
  // 0: never read the master whole.
  size_t tableBytes = MasterLookup::kTableBytes;
  // The codes asked of the engine before the master is read whole (0: at once). A query costs
  // about as much as reading some hundred booths in a row (through ADO: a Command and a
  // Recordset against five calls per booth), and the master may hold 60,000 booths or more.
  size_t queriesBeforeWholeRead = MasterLookup::kQueriesBeforeWholeRead;
  size_t memoCapacity = MasterLookup::kCapacity;
  size_t memoBytes = MasterLookup::kByteCapacity;
};

}  // namespace tmu
