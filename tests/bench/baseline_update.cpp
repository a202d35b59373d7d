// The benchmarks' baseline: the updater's whole change to one installation, written by hand
// against SQLite's C interface, as fast as we can make it, leaving the same data.
//
//   tmu_bench_baseline VERSION SHIPPED_MASTER INSTALLATION_FOLDER
//
// Per database file one transaction, each file in its own journal mode with the engine's
// durability (synchronous=NORMAL in WAL, EXTRA in the rollback journal, the WAL synced before
// the close): the master tables are emptied and refilled from the shipped master by INSERT ...
// SELECT, the version written into the first row of the version table; then the shipped
// ITC_MASTER is read once, in rowid order, into a hash table keyed by the code folded as Jet
// compares it, case and the width of letters and digits (the first row of a code wins; a Null or
// empty name cannot replace a field), and ETC_DATA is walked once in rowid order: each field that
// the updater's IsNumeric takes as numeric is looked up, a road field takes the road name found, a
// booth field the booth name, and a side whose road and booth were both named gets its text rebuilt
// as road + " " + booth. Only the columns that change are written, through one prepared UPDATE. The
// files are trusted as they are: no integrity check and no password check at the open. The page
// cache is 8 MiB.
//
// Prints "selected S written W": the history rows with a numeric field, and those stored.

#include <sqlite3.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "database/value.h"

namespace {

[[noreturn]] void Fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "tmu_bench_baseline: %s: %s\n", what, db ? sqlite3_errmsg(db) : "?");
  std::exit(1);
}

void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "tmu_bench_baseline: %s: %s\n", sql.c_str(), message ? message : "?");
    std::exit(1);
  }
}

sqlite3_stmt* Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) Fail(db, sql.c_str());
  return s;
}

std::string Quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

struct File {
  sqlite3* db;
  bool wal;
};

// The file in its own journal mode, with the engine's durability, the shipped master attached,
// a write transaction begun.
File Open(const std::string& path, const std::string& shipped) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK)
    Fail(db, path.c_str());
  sqlite3_stmt* s = Prepare(db, "PRAGMA journal_mode");
  if (sqlite3_step(s) != SQLITE_ROW) Fail(db, "PRAGMA journal_mode");
  const bool wal =
      sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal") == 0;
  sqlite3_finalize(s);
  Exec(db, wal ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=EXTRA");
  // A page cache of 8 MiB instead of SQLite's 2: about 5 % less at 400,000 trips (larger
  // caches were no faster).
  Exec(db, "PRAGMA cache_size=-8192");
  Exec(db, "ATTACH " + Quoted(shipped) + " AS new");
  Exec(db, "BEGIN IMMEDIATE");
  return {db, wal};
}

// Commits; in WAL the WAL is synced before the close (which checkpoints), as the engine does.
void CommitAndClose(const File& f) {
  Exec(f.db, "COMMIT");
  Exec(f.db, "DETACH new");
  sqlite3_file* wal = nullptr;
  if (f.wal &&
      sqlite3_file_control(f.db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) == SQLITE_OK && wal &&
      wal->pMethods && wal->pMethods->xSync(wal, SQLITE_SYNC_FULL) != SQLITE_OK)
    Fail(f.db, "WAL sync");
  if (sqlite3_close(f.db) != SQLITE_OK) Fail(f.db, "close");
}

// A value as the updater's ValueToText renders it (text as it is, numbers as Windows writes
// them), into out.
void ColumnText(sqlite3_stmt* s, int i, std::string& out) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER: {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_column_int64(s, i));
      out.assign(buf, r.ptr);
      return;
    }
    case SQLITE_FLOAT:
      out = tmu::NumberToText(sqlite3_column_double(s, i));
      return;
    default:
      out.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                 static_cast<size_t>(sqlite3_column_bytes(s, i)));
  }
}

// ---- the master copy ---------------------------------------------------------------------------

void CopyMaster(sqlite3* db, int version) {
  std::string versionTable, versionField;
  if (version == 3) {
    static const char* const kOffices =
        "JID_CODE_FROM, JID_CODE_TO, IC_CODE, JID_NAME, CAR_NAME1, CAR_NAME2, CAR_NAME3, "
        "CAR_NAME4, CAR_NAME5, CAR_NAME6, CAR_NAME255";
    Exec(db, "DELETE FROM main.ITC_MASTER");
    Exec(db, "DELETE FROM main.JID_MASTER");
    Exec(db,
         "INSERT INTO main.ITC_MASTER (IC_CODE, ROAD_NAME, IC_NAME) "
         "SELECT IC_CODE, ROAD_NAME, IC_NAME FROM new.ITC_MASTER ORDER BY rowid");
    Exec(db, std::string("INSERT INTO main.JID_MASTER (") + kOffices + ") SELECT " + kOffices +
                 " FROM new.JID_MASTER ORDER BY rowid");
    versionTable = "VERSION";
    versionField = "MST_VER";
  } else {
    Exec(db, "DELETE FROM main.ITC_MAST");
    Exec(db,
         "INSERT INTO main.ITC_MAST (IC_COD, ROAD_NAM, IC_NAM) "
         "SELECT IC_CODE, ROAD_NAME, IC_NAME FROM new.ITC_MASTER ORDER BY rowid");
    if (version == 1) return;
    versionTable = "ITC_VERSION";
    versionField = "IC_VER";
  }
  // The shipped version as the updater reads it: the first row's text.
  std::string shippedVersion;
  sqlite3_stmt* s = Prepare(db, "SELECT MST_VER FROM new.VERSION ORDER BY rowid LIMIT 1");
  if (sqlite3_step(s) != SQLITE_ROW || sqlite3_column_type(s, 0) == SQLITE_NULL)
    Fail(db, "the shipped master has no version");
  ColumnText(s, 0, shippedVersion);
  sqlite3_finalize(s);
  s = Prepare(db, "UPDATE main." + versionTable + " SET " + versionField +
                      " = ?1 WHERE rowid = (SELECT rowid FROM main." + versionTable +
                      " ORDER BY rowid LIMIT 1)");
  sqlite3_bind_text(s, 1, shippedVersion.data(), static_cast<int>(shippedVersion.size()),
                    SQLITE_STATIC);
  if (sqlite3_step(s) != SQLITE_DONE) Fail(db, "version");
  sqlite3_finalize(s);
}

// ---- the toll booths by code
// ---------------------------------------------------------------------

struct Booth {
  std::uint32_t at;  // the code's first byte in the texts; the road and booth names follow it
  std::uint32_t codeLength;
  std::uint32_t roadLength;
  std::uint32_t boothLength;
  bool hasRoad;
  bool hasBooth;
};

// Open addressing, at most half full; the texts of every booth in one block.
class Booths {
 public:
  std::string_view Code(const Booth& b) const { return {texts_.data() + b.at, b.codeLength}; }
  std::string_view Road(const Booth& b) const {
    return {texts_.data() + b.at + b.codeLength, b.roadLength};
  }
  std::string_view Name(const Booth& b) const {
    return {texts_.data() + b.at + b.codeLength + b.roadLength, b.boothLength};
  }

  const Booth* Find(std::string_view code) const {
    if (slots_.empty()) return nullptr;
    const std::uint32_t k = slots_[Slot(code, Hash(code))];
    return k ? &booths_[k - 1] : nullptr;
  }

  // The first row of a code wins.
  void Add(std::string_view code, const std::string* road, const std::string* name) {
    if ((booths_.size() + 1) * 2 > slots_.size()) Grow();
    const size_t slot = Slot(code, Hash(code));
    if (slots_[slot]) return;
    Booth b{static_cast<std::uint32_t>(texts_.size()),
            static_cast<std::uint32_t>(code.size()),
            static_cast<std::uint32_t>(road ? road->size() : 0),
            static_cast<std::uint32_t>(name ? name->size() : 0),
            road != nullptr,
            name != nullptr};
    texts_.append(code);
    if (road) texts_.append(*road);
    if (name) texts_.append(*name);
    booths_.push_back(b);
    slots_[slot] = static_cast<std::uint32_t>(booths_.size());
  }

  void Reserve(size_t n) {
    booths_.reserve(n);
    size_t size = 1024;
    while (size < 2 * n + 2) size *= 2;
    if (size > slots_.size()) Rehash(size);
  }

 private:
  static std::uint64_t Hash(std::string_view s) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h ^ (h >> 29);
  }
  size_t Slot(std::string_view code, std::uint64_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t k = slots_[i];
      if (k == 0 || Code(booths_[k - 1]) == code) return i;
    }
  }
  void Grow() { Rehash(slots_.empty() ? 1024 : slots_.size() * 2); }
  void Rehash(size_t size) {
    std::vector<std::uint32_t>(size).swap(slots_);
    for (size_t k = 0; k < booths_.size(); ++k)
      slots_[Slot(Code(booths_[k]), Hash(Code(booths_[k])))] = static_cast<std::uint32_t>(k + 1);
  }

  std::string texts_;
  std::vector<Booth> booths_;
  std::vector<std::uint32_t> slots_;  // a booth's index + 1, 0 for none
};

// The code as Jet compares it, case and the width of letters and digits folded (base/text.h);
// most codes are digits and stay as they are.
std::string_view Folded(std::string_view code, std::string& buffer) {
  if (!tmu::ChangedByJetFolding(code)) return code;
  tmu::FoldForJet(code, buffer);
  return buffer;
}

void ReadBooths(sqlite3* db, Booths& booths) {
  sqlite3_stmt* s = Prepare(db, "SELECT count(*) FROM new.ITC_MASTER");
  if (sqlite3_step(s) == SQLITE_ROW)
    booths.Reserve(static_cast<size_t>(sqlite3_column_int64(s, 0)));
  sqlite3_finalize(s);
  s = Prepare(db, "SELECT IC_CODE, ROAD_NAME, IC_NAME FROM new.ITC_MASTER ORDER BY rowid");
  std::string code, road, name, folded;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    if (sqlite3_column_type(s, 0) == SQLITE_NULL) continue;  // equal to nothing
    ColumnText(s, 0, code);
    const bool hasRoad =
        sqlite3_column_type(s, 1) != SQLITE_NULL && (ColumnText(s, 1, road), !road.empty());
    const bool hasName =
        sqlite3_column_type(s, 2) != SQLITE_NULL && (ColumnText(s, 2, name), !name.empty());
    booths.Add(Folded(code, folded), hasRoad ? &road : nullptr, hasName ? &name : nullptr);
  }
  if (rc != SQLITE_DONE) Fail(db, "ITC_MASTER");
  sqlite3_finalize(s);
}

// ---- the history -------------------------------------------------------------------------------

struct Layout {
  const char* roadIn;
  const char* gateIn;
  const char* roadOut;
  const char* gateOut;
};

// What a road or booth field becomes: the name found, or nothing when it keeps its value.
struct Named {
  const char* text = nullptr;
  int length = 0;
};

class HistoryPass {
 public:
  HistoryPass(sqlite3* db, const Booths& booths) : db_(db), booths_(booths) {}

  // The new value of column i of the current row: the road (or booth) name of its code.
  Named Resolve(sqlite3_stmt* s, int i, bool road, bool& numeric) {
    std::string_view code;
    switch (sqlite3_column_type(s, i)) {
      case SQLITE_NULL:
        return {};  // never numeric
      case SQLITE_INTEGER:
      case SQLITE_FLOAT:
        ColumnText(s, i, number_);  // numbers are numeric whatever their text
        code = number_;
        break;
      default:
        code = {reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                static_cast<size_t>(sqlite3_column_bytes(s, i))};
        if (!tmu::IsNumericText(code)) return {};
    }
    numeric = true;
    const Booth* b = booths_.Find(Folded(code, folded_));
    if (!b || !(road ? b->hasRoad : b->hasBooth)) return {};
    const std::string_view name = road ? booths_.Road(*b) : booths_.Name(*b);
    return {name.data(), static_cast<int>(name.size())};
  }

  // Whether column i of the current row differs from the given text.
  static bool Differs(sqlite3_stmt* s, int i, const char* text, int length) {
    if (sqlite3_column_type(s, i) != SQLITE_TEXT) return true;
    return sqlite3_column_bytes(s, i) != length ||
           std::memcmp(sqlite3_column_text(s, i), text, static_cast<size_t>(length)) != 0;
  }

  void Run(const Layout& f, long long& selected, long long& written) {
    // Columns: rowid, then per side road, booth and text.
    sqlite3_stmt* walk = Prepare(db_, std::string("SELECT rowid, ") + f.roadIn + ", " + f.gateIn +
                                          ", \"入口料金所\", " + f.roadOut + ", " + f.gateOut +
                                          ", \"出口料金所\" FROM main.ETC_DATA ORDER BY rowid");
    // One statement for every row: a column bound Null keeps its value (a name is never Null).
    sqlite3_stmt* store = Prepare(
        db_, std::string("UPDATE main.ETC_DATA SET ") + f.roadIn + " = coalesce(?1, " + f.roadIn +
                 "), " + f.gateIn + " = coalesce(?2, " + f.gateIn +
                 "), \"入口料金所\" = coalesce(?3, \"入口料金所\"), " + f.roadOut +
                 " = coalesce(?4, " + f.roadOut + "), " + f.gateOut + " = coalesce(?5, " +
                 f.gateOut + "), \"出口料金所\" = coalesce(?6, \"出口料金所\") WHERE rowid = ?7");
    std::string joined[2];
    int rc;
    while ((rc = sqlite3_step(walk)) == SQLITE_ROW) {
      bool numeric = false, any = false;
      for (int side = 0; side < 2; ++side) {
        const int c = 1 + 3 * side;  // road, booth, text columns of the side
        const Named road = Resolve(walk, c, true, numeric);
        const Named booth = Resolve(walk, c + 1, false, numeric);
        if (road.text && Differs(walk, c, road.text, road.length)) {
          sqlite3_bind_text(store, c, road.text, road.length, SQLITE_STATIC);
          any = true;
        }
        if (booth.text && Differs(walk, c + 1, booth.text, booth.length)) {
          sqlite3_bind_text(store, c + 1, booth.text, booth.length, SQLITE_STATIC);
          any = true;
        }
        if (road.text && booth.text) {
          std::string& t = joined[side];
          t.assign(road.text, static_cast<size_t>(road.length));
          t += ' ';
          t.append(booth.text, static_cast<size_t>(booth.length));
          if (Differs(walk, c + 2, t.data(), static_cast<int>(t.size()))) {
            sqlite3_bind_text(store, c + 2, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
            any = true;
          }
        }
      }
      if (numeric) ++selected;
      if (!any) continue;
      sqlite3_bind_int64(store, 7, sqlite3_column_int64(walk, 0));
      if (sqlite3_step(store) != SQLITE_DONE) Fail(db_, "UPDATE ETC_DATA");
      sqlite3_reset(store);
      sqlite3_clear_bindings(store);
      ++written;
    }
    if (rc != SQLITE_DONE) Fail(db_, "ETC_DATA");
    sqlite3_finalize(walk);
    sqlite3_finalize(store);
  }

 private:
  sqlite3* db_;
  const Booths& booths_;
  std::string number_;
  std::string folded_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || argv[1][0] < '1' || argv[1][0] > '3' || argv[1][1] != '\0') {
    std::fprintf(stderr, "usage: tmu_bench_baseline 1|2|3 SHIPPED_MASTER INSTALLATION_FOLDER\n");
    return 2;
  }
  const int version = argv[1][0] - '0';
  const std::string shipped = argv[2];
  const std::string folder = std::string(argv[3]) + "/";
  const std::string masterFile = folder + (version == 1 ? "ETC_MDB.mdb" : "ETC_MST.mdb");
  const std::string historyFile = folder + (version == 3 ? "ETC_DAT.mdb" : "ETC_MDB.mdb");
  static const Layout kV1V2{"ROUTE_NAM_FROM", "GATE_NAM_FROM", "ROUTE_NAM_TO", "GATE_NAM_TO"};
  static const Layout kV3{"ITC_IN_ROAD", "ITC_IN_GATE", "ITC_OUT_ROAD", "ITC_OUT_GATE"};

  const File master = Open(masterFile, shipped);
  CopyMaster(master.db, version);
  File history = master;  // version 1: one file, one transaction
  if (historyFile != masterFile) {
    CommitAndClose(master);
    history = Open(historyFile, shipped);
  }
  long long selected = 0, written = 0;
  {
    Booths booths;
    ReadBooths(history.db, booths);
    HistoryPass(history.db, booths).Run(version == 3 ? kV3 : kV1V2, selected, written);
  }
  CommitAndClose(history);
  std::printf("selected %lld written %lld\n", selected, written);
  return 0;
}
