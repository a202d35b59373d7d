#include "transfer/master_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "common/common.h"
#include "support/db.h"
#include "support/layouts.h"
#include "support/run_fixture.h"
#include "support/scratch_mount.h"
#include "transfer/history_reflection.h"

namespace tmu {
namespace {

using test::Query;
using test::Rows;

// The limits are given by name only: a list of values in order, which a member added in between
// would shift, does not compile.
template <class... Values>
concept LimitsFrom = requires(Values... v) {
  LookupLimits{v...};
};
static_assert(LimitsFrom<>);
static_assert(!LimitsFrom<size_t>);
static_assert(!LimitsFrom<size_t, size_t, size_t, size_t>);
static_assert(!std::is_constructible_v<LookupLimits, size_t, size_t>);

class MasterLookupTest : public ::testing::Test, protected test::RunFixture {
 protected:
  MasterLookupTest() {
    test::MakeShippedMaster(Path("own"), test::LookupBooths(), 0, "2.10");
    MDBOpen(run.access, FolderOf("own"), "vETC_MST.mdb");
  }
};

TEST_F(MasterLookupTest, TheLookupMemoStaysBoundedWhateverTheHistoryHolds) {
  struct Case {
    const char* what;
    size_t capacity;
    size_t byteCapacity;
    size_t codeLength;
  };
  const Case cases[] = {
      {"many distinct short codes", 64, 1 << 20, 6},
      {"long codes", 1 << 20, 8192, 300},  // numeric: within the range of a Double
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MasterLookup lookup(run.access,
                        {.tableBytes = 0, .memoCapacity = c.capacity, .memoBytes = c.byteCapacity});
    size_t most = 0, mostBytes = 0;
    for (int i = 0; i < 400; ++i) {
      lookup.BeginRow();
      // A row of four distinct unknown codes, then a known code.
      for (int k = 0; k < 4; ++k) {
        std::string code = std::to_string(500000 + 4 * i + k);
        code.insert(0, c.codeLength - code.size(), '9');
        const FieldLookup& unknown = lookup.Find(Value(code));
        EXPECT_TRUE(unknown.numeric);
        EXPECT_FALSE(unknown.hasRoad || unknown.hasBooth);
      }
      const FieldLookup& known = lookup.Find(Value("01101"));
      ASSERT_TRUE(known.hasRoad && known.hasBooth);
      EXPECT_EQ(known.roadName, Value("東名高速道路"));
      EXPECT_EQ(known.boothName, Value("東京"));
      most = std::max(most, lookup.size());
      mostBytes = std::max(mostBytes, lookup.bytes());
    }
    // A row may add its fields beyond a full memo; the next row starts again.
    const size_t row = 4 * c.codeLength + 5 + sizeof "東名高速道路東京";
    EXPECT_LE(most, c.capacity + 5);
    EXPECT_LE(mostBytes, c.byteCapacity + row);
    EXPECT_TRUE(most >= c.capacity || mostBytes >= c.byteCapacity);
  }
}

TEST_F(MasterLookupTest, TheLookupMemoKeepsOnlyCodesAndTellsNumbersFromTexts) {
  MasterLookup lookup(run.access, {.tableBytes = 0});
  struct Case {
    Value value;
    bool numeric;
    const char* road;   // nullptr: no usable name
    const char* booth;  // nullptr: no usable name
  };
  const Case cases[] = {
      {Value("東名高速道路"), false, nullptr, nullptr},
      {Value("Inf"), false, nullptr, nullptr},
      {Value("01101"), true, "東名高速道路", "東京"},
      {Value(std::int64_t{1101}), true, "数字道路", "数字料金所"},  // by its text form
      {Value("1101"), true, "数字道路", "数字料金所"},
      {Value(" 1101"), true, nullptr, nullptr},          // numeric, but no such code
      {Value("02201"), true, "中央自動車道", "八王子"},  // the first of two rows
      {Value("03301"), true, nullptr, "名前だけ"},       // ROAD_NAME is Null
      {Value("03302"), true, "道だけ", nullptr},         // IC_NAME is empty
  };
  size_t remembered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(ValueToText(c.value));
    for (int twice = 0; twice < 2; ++twice) {
      const FieldLookup& f = lookup.Find(c.value);
      EXPECT_EQ(f.numeric, c.numeric);
      EXPECT_EQ(f.hasRoad, c.road != nullptr);
      EXPECT_EQ(f.hasBooth, c.booth != nullptr);
      if (c.road && f.hasRoad) {
        EXPECT_EQ(f.roadName, Value(c.road));
      }
      if (c.booth && f.hasBooth) {
        EXPECT_EQ(f.boothName, Value(c.booth));
      }
    }
    if (c.numeric) ++remembered;
    EXPECT_EQ(lookup.size(), remembered);
  }
}

// Codes compare as Jet compares them, without regard to case and to the width of Latin letters
// and digits, on either side: the whole table as the engine's query.
TEST_F(MasterLookupTest, TheWholeTableComparesCodesAsTheQueryDoes) {
  MDBClose(run.access, "vETC_MST.mdb");
  test::MakeShippedMaster(Path("wide"),
                          {{"01021", "首都高速", "霞が関"},
                           {"０２０３１", "全角の道路", "全角の料金所"},
                           {"1E6", "大文字", "指数"},
                           {"&hFF", "十六進", "料金所"},
                           {"44", "最初", "料金所"},
                           {"４４", "二番目", "料金所"}},
                          0, "2.10");
  MDBOpen(run.access, FolderOf("wide"), "vETC_MST.mdb");
  struct Case {
    const char* code;
    const char* road;  // nullptr: unknown
  };
  const Case cases[] = {
      {"01021", "首都高速"},
      {"０１０２１", "首都高速"},
      {"０1０21", "首都高速"},
      {"02031", "全角の道路"},
      {"０２０３１", "全角の道路"},
      {"1e6", "大文字"},
      {"１ｅ６", "大文字"},
      {"&ＨＦＦ", "十六進"},
      {"&hff", "十六進"},
      {"４４", "最初"},
      {"0102", nullptr},
      {"010211", nullptr},
  };
  const struct {
    const char* what;
    size_t tableBytes;
  } ways[] = {{"queries", 0},
              {"whole table", MasterLookup::kTableBytes},
              {"runs on disk", 1}};  // a run for each code
  for (const auto& way : ways) {
    MasterLookup lookup(run.access, {.tableBytes = way.tableBytes, .queriesBeforeWholeRead = 0});
    lookup.BeginRow();
    EXPECT_EQ(lookup.HoldsWholeMaster(), way.tableBytes == MasterLookup::kTableBytes);
    // "44" and "４４" are one code, the first of them in its run.
    EXPECT_EQ(lookup.RunsOnDisk(), way.tableBytes == 1 ? 5u : 0u);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.code) + ", " + way.what);
      const FieldLookup& f = lookup.Find(Value(c.code));
      EXPECT_TRUE(f.numeric);
      ASSERT_EQ(f.hasRoad, c.road != nullptr);
      if (c.road) {
        EXPECT_EQ(f.roadName, Value(c.road));
      }
    }
  }
}

TEST(CodeTableTest, FindsEveryCodeItHoldsWithItsNamesAndNoOther) {
  CodeTable table;
  const std::string road = "東名高速道路", booth = "東京", empty;
  const size_t n = 5000;  // several times the first table of positions
  for (size_t i = 0; i < n; ++i) {
    const std::string code = std::to_string(i);
    // Names present or absent in turn, an empty name kept as given.
    EXPECT_TRUE(table.Add(code, i % 3 == 0 ? nullptr : &road,
                          i % 5 == 0 ? nullptr : (i % 7 == 0 ? &empty : &booth)));
  }
  EXPECT_FALSE(table.Add("17", nullptr, nullptr));  // the first stays
  EXPECT_TRUE(table.Add("", &road, &booth));        // an empty code is a code
  EXPECT_EQ(table.size(), n + 1);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const CodeTable::Entry* e = table.Find(std::to_string(i));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(table.Code(*e), std::to_string(i));
    EXPECT_EQ(e->hasRoad, i % 3 != 0);
    EXPECT_EQ(e->hasBooth, i % 5 != 0);
    if (e->hasRoad) {
      EXPECT_EQ(table.Road(*e), road);
    }
    if (e->hasBooth) {
      EXPECT_EQ(table.Booth(*e), i % 7 == 0 ? empty : booth);
    }
  }
  for (const char* absent : {"5000", "-1", "01", "1 ", "東京"})
    EXPECT_EQ(table.Find(absent), nullptr);
  ASSERT_NE(table.Find(""), nullptr);
  EXPECT_EQ(table.Road(*table.Find("")), road);
  EXPECT_GT(table.bytes(), n * (sizeof(CodeTable::Entry) + 4));
  table.Clear();
  EXPECT_EQ(table.Find("1"), nullptr);
  EXPECT_LT(table.bytes(), 64u);  // the storage is given back
}

// The whole-master table and the per-code queries with their memo must leave the same history,
// whatever the master and the history hold.
class LookupWaysTest : public ::testing::Test, protected test::RunFixture {
 protected:
  // The shipped ITC_MASTER in the given column declaration, its rows as SQL literals.
  void MakeMaster(const std::string& codeColumn, bool index, const std::string& rows) {
    std::filesystem::create_directories(Path("own"));
    test::Exec(Path("own/vETC_MST.mdb"),
               "CREATE TABLE ITC_MASTER(ID INTEGER PRIMARY KEY, " + codeColumn +
                   ", ROAD_NAME TEXT, IC_NAME TEXT);" +
                   (index ? "CREATE INDEX I ON ITC_MASTER(IC_CODE);" : "") +
                   "INSERT INTO ITC_MASTER(IC_CODE, ROAD_NAME, IC_NAME) VALUES " + rows + ";");
  }

  // A master of many booths in the order given; rows (SQL literals) are placed before the
  // generated booth of their position. The generated codes are 10000, 10007, 10014, ...
  static std::string ManyBooths(int booths,
                                const std::vector<std::pair<int, std::string>>& placed) {
    std::string rows;
    for (int i = 0; i < booths; ++i) {
      for (const auto& [at, row] : placed)
        if (at == i) rows += row + ", ";
      const std::string n = std::to_string(i);
      rows += "('" + std::to_string(10000 + 7 * i) + "', '道路" + n + "', '料金所" + n + "')";
      if (i + 1 < booths) rows += ", ";
    }
    return rows;
  }

  // The history table of version 3 in a fresh file, its rows as SQL literals.
  void MakeHistory(const std::string& name, const std::string& history) {
    std::filesystem::create_directories(Path(name));
    test::Exec(Path(name + "/ETC_DAT.mdb"),
               "CREATE TABLE ETC_DATA(ID INTEGER PRIMARY KEY, ITC_IN_ROAD, ITC_IN_GATE, "
               "ITC_OUT_ROAD, ITC_OUT_GATE, 入口料金所, 出口料金所);"
               "INSERT INTO ETC_DATA(ITC_IN_ROAD, ITC_IN_GATE, ITC_OUT_ROAD, ITC_OUT_GATE, "
               "入口料金所, 出口料金所) VALUES " +
                   history + ";");
  }

  // Runs the version-3 reflection over a fresh copy of the history and returns it, every value
  // with its type.
  Rows Reflect(const std::string& name, const std::string& history, const LookupLimits& limits) {
    MakeHistory(name, history);
    window.Load();
    MDBOpen(run.access, FolderOf(name), "ETC_DAT.mdb");
    ReflectHistory(run.access, window, "ETC_DATA", run.access.gCnEtcDat, HistoryFields::kV3,
                   limits);
    MDBClose(run.access, "ETC_DAT.mdb");
    EXPECT_TRUE(platform.boxes.empty());
    return Query(Path(name + "/ETC_DAT.mdb"),
                 "SELECT ID, quote(ITC_IN_ROAD), quote(ITC_IN_GATE), quote(ITC_OUT_ROAD), "
                 "quote(ITC_OUT_GATE), quote(入口料金所), quote(出口料金所) FROM ETC_DATA "
                 "ORDER BY ID");
  }
};

TEST_F(LookupWaysTest, TheWholeMasterAndTheQueriesLeaveTheSameHistory) {
  // Text codes: a code twice (the first row wins), codes that differ in ASCII case only, one
  // in full-width digits (found by its ASCII twin too), names that are Null or empty, a code
  // without names, a long name.
  const std::string textCodes =
      "('01101', '東名高速道路', '東京'), ('1101', '数字道路', '数字料金所'), "
      "('02201', '中央自動車道', '八王子'), ('02201', '別の道路', '別の料金所'), "
      "('1E5', '大文字', 'E'), ('1e5', '小文字', 'e'), ('&h44d', '十六進', '料金所'), "
      "('1e+15', '指数', '料金所'), ('１２', '全角', '数字'), (' 7 ', '空白', '七'), "
      "('03301', NULL, '名前だけ'), ('03302', '道だけ', ''), (NULL, 'コードなし', 'x'), "
      "('04401', '" +
      std::string(600, 'r') + "', 'long'), ('Abc', '文字', 'だけ')";
  // The same codes where a number is stored as a number: the column's type decides.
  const std::string numberCodes = textCodes + ", (1101, '数値の道路', '数値'), (7.5, '小数', 'x')";
  // History fields: text and number codes, codes in other case and width, odd numeric texts,
  // Null, names, unknown codes; then more distinct codes than the small memo holds.
  std::string history =
      "('01101', '01101', 1101, 1101.0, 'a', 'b'), ('1E5', '1e5', 100000, 1e15, 'a', 'b'), "
      "('&H44D', '&h44D', '１２', ' 7 ', 'a', 'b'), ('7', '+7', '7-', '(7)', 'a', 'b'), "
      "('1,101', '1101.', '01,101', '0x44d', 'a', 'b'), (NULL, '02201', '02201', NULL, 'a', 'b'), "
      "('03301', '03301', '03302', '03302', 'a', 'b'), ('東名', '01101', 'Abc', 'abc', 'a', 'b'), "
      "('04401', '04401', 7.5, '7.5', 'a', 'b'), ('99999', '', '1101', 'inf', NULL, NULL), "
      "('12', '０１１０１', '1e５', '１Ｅ５', 'a', 'b')";
  for (int i = 0; i < 40; ++i)
    history += ", ('" + std::to_string(70000 + i) + "', '01101', '" + std::to_string(80000 + i) +
               "', '1101', 'a', 'b')";

  // Where the lookups are answered once the table was read.
  enum class Held { kEngine, kMemory, kDisk };
  struct Case {
    const char* what;
    const std::string& rows;
    const char* codeColumn;
    bool index;
    size_t tableBytes;
    Held held;
  };
  const Case cases[] = {
      {"text codes, indexed", textCodes, "IC_CODE TEXT", true, MasterLookup::kTableBytes,
       Held::kMemory},
      {"text codes, no index", textCodes, "IC_CODE TEXT", false, MasterLookup::kTableBytes,
       Held::kMemory},
      {"text codes beyond the budget", textCodes, "IC_CODE TEXT", false, 1000, Held::kDisk},
      {"numbers in a column of no type", numberCodes, "IC_CODE", false, MasterLookup::kTableBytes,
       Held::kEngine},
      {"numbers in a numeric column", numberCodes, "IC_CODE NUMERIC", true,
       MasterLookup::kTableBytes, Held::kEngine},
      {"numbers beyond the budget", numberCodes, "IC_CODE", false, 1000, Held::kEngine},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeMaster(c.codeColumn, c.index, c.rows);
    MDBOpen(run.access, FolderOf("own"), "vETC_MST.mdb");
    {
      MasterLookup lookup(run.access, {.tableBytes = 0});
      EXPECT_EQ(lookup.ReadWholeMaster(c.tableBytes), c.held != Held::kEngine);
      EXPECT_EQ(lookup.HoldsWholeMaster(), c.held == Held::kMemory);
      EXPECT_EQ(lookup.RunsOnDisk() > 0, c.held == Held::kDisk);
    }
    {
      // Read whole only once two codes were asked, at the next row's start.
      MasterLookup lookup(run.access, {.tableBytes = c.tableBytes, .queriesBeforeWholeRead = 2});
      lookup.BeginRow();
      lookup.Find(Value(std::string("01101")));
      lookup.Find(Value(std::string("01101")));
      lookup.BeginRow();
      EXPECT_FALSE(lookup.HoldsWholeMaster());
      lookup.Find(Value(std::string("02201")));
      EXPECT_FALSE(lookup.HoldsWholeMaster());
      lookup.BeginRow();
      EXPECT_EQ(lookup.HoldsWholeMaster(), c.held == Held::kMemory);
      EXPECT_EQ(lookup.RunsOnDisk() > 0, c.held == Held::kDisk);
    }
    const std::string n = std::to_string(round++);
    // Every code asked of the engine, each once.
    const Rows plain =
        Reflect("plain" + n, history, {.tableBytes = 0, .memoCapacity = MasterLookup::kCapacity});
    // Every code asked of the engine, the memo starting again every few rows.
    const Rows small = Reflect("small" + n, history, {.tableBytes = 0, .memoCapacity = 8});
    // The whole table from the first row on, where it can be read.
    const Rows fast =
        Reflect("fast" + n, history, {.tableBytes = c.tableBytes, .queriesBeforeWholeRead = 0});
    // Queries for the first rows, then the whole table from a row in the middle on.
    const Rows later =
        Reflect("later" + n, history,
                {.tableBytes = c.tableBytes, .queriesBeforeWholeRead = 12, .memoCapacity = 8});
    EXPECT_EQ(small, plain);
    EXPECT_EQ(fast, plain);
    EXPECT_EQ(later, plain);
    // What the comparisons must agree on, so that both ways cannot be wrong alike.
    ASSERT_GE(plain.size(), 10u);
    EXPECT_EQ(plain[0][1], "'東名高速道路'");
    EXPECT_EQ(plain[1][1], "'大文字'");  // "1e5" of the master comes second
    EXPECT_EQ(plain[1][2], "'E'");
    EXPECT_EQ(plain[1][4], "'料金所'");  // the number 1E15 is the code "1E+15"
    EXPECT_EQ(plain[2][1], "'十六進'");
    EXPECT_EQ(plain[2][5], "'十六進 料金所'");
    EXPECT_EQ(plain[5][2], "'八王子'");  // the first of two rows
    EXPECT_EQ(plain[7][3], "'Abc'");     // not numeric: never looked up
    EXPECT_EQ(plain[8][1], "'" + std::string(600, 'r') + "'");
    // Codes in other widths: Jet's comparison ignores the width of letters and digits.
    EXPECT_EQ(plain[10][1], "'全角'");
    EXPECT_EQ(plain[10][2], "'東京'");
    EXPECT_EQ(plain[10][3], "'大文字'");
    EXPECT_EQ(plain[10][4], "'E'");
    EXPECT_EQ(plain[11][1], "'70000'");
    MDBClose(run.access, "vETC_MST.mdb");
    std::filesystem::remove(Path("own/vETC_MST.mdb"));
  }
}

// What a lookup answered, kept beyond the lookup's next row.
struct Answer {
  bool numeric, hasRoad, hasBooth;
  std::string road, booth;
  bool operator==(const Answer&) const = default;
};

Answer AnswerOf(MasterLookup& lookup, const std::string& code) {
  lookup.BeginRow();
  const FieldLookup& f = lookup.Find(Value(code));
  return {f.numeric, f.hasRoad, f.hasBooth, f.hasRoad ? f.roadName.AsText() : "",
          f.hasBooth ? f.boothName.AsText() : ""};
}

// Beyond its budget the master goes to disk in runs of the budget's size; a code's first row wins
// across runs as within one, whatever the folding and the names, and the engine agrees.
TEST_F(LookupWaysTest, TheRunsOnDiskAnswerAsTheTableInMemoryAndTheEngine) {
  const std::string longName(600, 'r');
  const int booths = 3000;
  // Rows that the cases look up, far apart in the master, so that runs lie between them.
  MakeMaster("IC_CODE TEXT", false,
             ManyBooths(booths, {{5, "('02201', '最初の道路', '最初の料金所')"},
                                 {2900, "('02201', '後の道路', '後の料金所')"},
                                 {40, "('1E5', '大文字', 'E')"},
                                 {2500, "('1e5', '小文字', 'e')"},
                                 {60, "('１２', '全角', '数字')"},
                                 {2950, "('12', '半角', '数字')"},
                                 {700, "('03301', NULL, '名前だけ')"},
                                 {2000, "('03301', '後の道路', '後の名前')"},
                                 {800, "('03302', '道だけ', '')"},
                                 {900, "(NULL, 'コードなし', 'x')"},
                                 {1000, "('04401', '" + longName + "', 'long')"},
                                 {1500, "('10007', '二番目の道路', '二番目')"},
                                 {2999, "('99999', '最後の前', '料金所')"}}));
  MDBOpen(run.access, FolderOf("own"), "vETC_MST.mdb");
  MasterLookup queries(run.access, {.tableBytes = 0});
  MasterLookup memory(run.access, {.queriesBeforeWholeRead = 0});
  MasterLookup disk(run.access, {.tableBytes = 16 << 10, .queriesBeforeWholeRead = 0});
  disk.BeginRow();
  memory.BeginRow();
  ASSERT_TRUE(memory.HoldsWholeMaster());
  EXPECT_GE(disk.RunsOnDisk(), 10u);

  struct Case {
    const char* code;
    const char* road;  // nullptr: no usable name (or no such code)
    const char* booth;
  };
  const Case cases[] = {
      {"02201", "最初の道路", "最初の料金所"},  // the first of two rows, many runs apart
      {"1e5", "大文字", "E"},                   // "1E5" and "1e5" are one code: the first
      {"1E5", "大文字", "E"},
      {"１Ｅ５", "大文字", "E"},
      {"12", "全角", "数字"},  // "１２" comes first
      {"１２", "全角", "数字"},
      {"03301", nullptr, "名前だけ"},  // the first row, Null road and all
      {"03302", "道だけ", nullptr},    // an empty name is no name
      {"04401", longName.c_str(), "long"},
      {"10000", "道路0", "料金所0"},  // the first code of all
      {"10007", "道路1", "料金所1"},
      {"30993", "道路2999", "料金所2999"},  // the last booth
      {"99999", "最後の前", "料金所"},
      {"-1", nullptr, nullptr},  // below every code
      {"10001", nullptr, nullptr},
      {"1000", nullptr, nullptr},
      {"999999", nullptr, nullptr},  // above every code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const Answer expected{true, c.road != nullptr, c.booth != nullptr, c.road ? c.road : "",
                          c.booth ? c.booth : ""};
    EXPECT_EQ(AnswerOf(queries, c.code), expected);
    EXPECT_EQ(AnswerOf(memory, c.code), expected);
    EXPECT_EQ(AnswerOf(disk, c.code), expected);
    // The selection's question of the same code, which copies no name from the whole table.
    for (MasterLookup* way : {&queries, &memory, &disk}) {
      way->BeginRow();
      EXPECT_EQ(way->FindsName(c.code), c.road || c.booth);
    }
  }

  // Every code of the master, wherever it lies in its block and run.
  for (int i = 0; i < booths; ++i) {
    const std::string code = std::to_string(10000 + 7 * i);
    SCOPED_TRACE(code);
    const Answer answer = AnswerOf(queries, code);
    EXPECT_EQ(AnswerOf(memory, code), answer);
    EXPECT_EQ(AnswerOf(disk, code), answer);
  }
}

// The history pass meets a full disk under the temporary file as it meets any other error: the
// run ends with 61 at the pass's location, the history unchanged, and the file gone with its
// space.
TEST_F(LookupWaysTest, AFullDiskUnderTheRunsEndsThePassWithError61AtItsLocation) {
  const test::TmpfsMount temp(Path("temp"), 16 << 10);
  if (!temp.mounted()) GTEST_SKIP() << temp.error();
  const test::EnvGuard tmpdir("TMPDIR", Path("temp").c_str());
  MakeMaster("IC_CODE TEXT", false, ManyBooths(3000, {}));
  MDBOpen(run.access, FolderOf("own"), "vETC_MST.mdb");
  MakeHistory("inst", "('10007', '10007', '10014', '10014', 'a', 'b')");
  MDBOpen(run.access, FolderOf("inst"), "ETC_DAT.mdb");
  window.Load();
  // HistoryUpdateV3 is this trap around the pass, with the program's budget, which no master of
  // a test's size exceeds.
  EXPECT_THROW(Trap(run.access.platform, "basAccess_HistoryUpdateV3",
                    [&] {
                      ReflectHistory(run.access, window, "ETC_DATA", run.access.gCnEtcDat,
                                     HistoryFields::kV3,
                                     {.tableBytes = 4 << 10, .queriesBeforeWholeRead = 0});
                    }),
               ProgramEnded);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].prompt,
            std::string(rt::Description(rt::kDiskFull)) + " (61: basAccess_HistoryUpdateV3)");
  EXPECT_EQ(temp.UsedBytes(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(Path("temp")));
  MDBClose(run.access, "ETC_DAT.mdb");
  EXPECT_EQ(Query(Path("inst/ETC_DAT.mdb"), "SELECT ITC_IN_ROAD, 入口料金所 FROM ETC_DATA"),
            (Rows{{"10007", "a"}}));
}

}  // namespace
}  // namespace tmu
