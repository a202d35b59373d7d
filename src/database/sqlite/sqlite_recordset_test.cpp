#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "database/jet_errors.h"
#include "support/error_of.h"
#include "support/sqlite_engine_fixture.h"

namespace tmu {
namespace {

using test::ErrorOf;

// --- sources ---------------------------------------------------------------------------------

TEST_F(SqliteEngineTest, DeleteAllRowsGivesNoRecordset) {
  const auto path = MakeDb("ETC_MST.mdb", kMaster);
  auto cn = OpenDb(path);
  auto rs = OpenRs(*cn, "DELETE * FROM ITC_MASTER;", adOpenDynamic, adLockOptimistic);
  // The DELETE runs within Open and leaves no rows to walk, so the recordset stays closed and
  // Close fails as it does on one that was never opened.
  EXPECT_FALSE(rs->IsOpen());
  EXPECT_EQ(ErrorOf([&] { rs->Close(); }).number, ado::kObjectClosed);
  EXPECT_EQ(CountRows(*cn, "ITC_MASTER"), 0);
  // On a table without rows it succeeds and changes nothing.
  OpenRs(*cn, "DELETE * FROM ITC_MASTER;", adOpenDynamic, adLockOptimistic);
  EXPECT_EQ(CountRows(*cn, "ITC_MASTER"), 0);
  // A missing table is an error, unlike an empty one; the number is the one a SELECT or a bare
  // table name gives for an unknown table.
  EXPECT_EQ(ErrorOf([&] { OpenRs(*cn, "DELETE * FROM NOPE;", adOpenDynamic, 3); }).number,
            -2147217865);
}

TEST_F(SqliteEngineTest, SelectWhereIsNumeric) {
  const auto path = MakeDb("ETC_DAT.mdb",
                           "CREATE TABLE ETC_DATA(ID INTEGER PRIMARY KEY, ITC_IN_ROAD, ITC_IN_GATE,"
                           " ITC_OUT_ROAD, ITC_OUT_GATE);"
                           "INSERT INTO ETC_DATA VALUES (1, '東名', '東京', '東名', '横浜'),"
                           "(2, ' 101 ', '東京', '東名', '横浜'), (3, NULL, NULL, NULL, '1,000'),"
                           "(4, NULL, NULL, NULL, NULL), (5, 'a', 'b', 'c', 102),"
                           "(6, '1-', '1 2', 'x', 'y'), (7, '&HFF', NULL, NULL, NULL);");
  auto cn = OpenDb(path);
  auto rs = OpenRs(*cn,
                   "SELECT * FROM ETC_DATA WHERE IsNumeric(ITC_IN_ROAD) = True OR "
                   "IsNumeric(ITC_IN_GATE) = True OR IsNumeric(ITC_OUT_ROAD) = True OR "
                   "IsNumeric(ITC_OUT_GATE) = True",
                   adOpenStatic, adLockOptimistic);
  // One numeric field of the four is enough: row 2 has ' 101 ', row 3 only '1,000' in the last
  // field, row 5 the stored integer 102, row 6 '1-' and row 7 '&HFF'. Row 1 holds names only and
  // row 4 only NULLs, so both stay out.
  EXPECT_EQ(rs->RecordCount(), 5);
  std::vector<std::int64_t> ids;
  // ID is the INTEGER PRIMARY KEY and so the rowid itself; a snapshot's rows come in rowid order,
  // which is why the IDs can be compared as an ordered list.
  for (; !rs->Eof(); rs->MoveNext()) ids.push_back(rs->GetValue("ID").AsInteger());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 3, 5, 6, 7}));
}

TEST_F(SqliteEngineTest, TheSqlIsNumericAgreesWithThePerFieldTest) {
  // Borderline texts: blanks, signs on either side, brackets, grouping commas, exponents, hex and
  // octal prefixes, full-width digits and no-break spaces. They are spliced into quoted SQL
  // literals below, so a text added here must not contain an apostrophe.
  const char* texts[] = {"",    " ",    "1",    " 12 ", "-1",     "1-",   "(1)",           "1,000",
                         ".5",  "5.",   "1E5",  "1E",   "&HFF",   "&O17", "01-101",        "abc",
                         "1 2", "１２", "¥100", "--1",  ",1,000", "1,",   "\u00A012\u00A0"};
  // The position of a text in the array becomes its ID, which leads from a selected row back to
  // the text. The TEXT column keeps '1' or '1E5' as text instead of turning it into a number.
  std::string sql = "CREATE TABLE T(ID INTEGER PRIMARY KEY, F TEXT);";
  for (size_t i = 0; i < std::size(texts); ++i)
    sql += "INSERT INTO T VALUES (" + std::to_string(i) + ", '" + texts[i] + "');";
  auto cn = OpenDb(MakeDb("t.db", sql));
  auto rs = OpenRs(*cn, "SELECT * FROM T WHERE IsNumeric(F) = True", adOpenStatic, 1);
  std::set<std::int64_t> selected;
  for (; !rs->Eof(); rs->MoveNext()) selected.insert(rs->GetValue("ID").AsInteger());
  // The expected answer is whatever IsNumericText says, so this shows that the two tests agree,
  // not that either is right about a given text. A rule changed in one of them has to change in
  // the other.
  for (size_t i = 0; i < std::size(texts); ++i)
    EXPECT_EQ(selected.count(static_cast<std::int64_t>(i)) == 1, IsNumericText(texts[i]))
        << texts[i];
  // Without this, a condition that selects nothing would pass together with an IsNumericText that
  // always says no.
  EXPECT_FALSE(selected.empty());
}

// The SQL IsNumeric counts every number SQLite keeps, whole or not, and a text as the per-field
// test does; Null and a text that is no number are not numeric.
TEST_F(SqliteEngineTest, TheSqlIsNumericCountsEveryStoredNumber) {
  auto cn = OpenDb(MakeDb("t.db",
                          "CREATE TABLE T(ID INTEGER PRIMARY KEY, F);"
                          "INSERT INTO T VALUES (1, 2.5), (2, 7), (3, -1e300), (4, '2.5'), "
                          "(5, 'x'), (6, NULL), (7, 0.0);"));
  auto rs = OpenRs(*cn, "SELECT * FROM T WHERE IsNumeric(F) = True", adOpenStatic, 1);
  std::vector<std::int64_t> ids;
  for (; !rs->Eof(); rs->MoveNext()) ids.push_back(rs->GetValue("ID").AsInteger());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 4, 7}));
  rs->MoveFirst();
  EXPECT_TRUE(rs->GetValue("F").IsDouble());  // stored as REAL, as the others are as stored
}

// A static cursor over IsNumeric conditions marks each row by its change test: a row may change
// where a condition field holds a text the test accepts or a number. The marks change nothing
// else: the count, the rows and their values are those of the cursor without a test.
TEST_F(SqliteEngineTest, AStaticCursorMarksTheRowsItsChangeTestAccepts) {
  const auto path =
      MakeDb("ETC_DAT.mdb",
             "CREATE TABLE ETC_DATA(ID INTEGER PRIMARY KEY, A TEXT(10), B, MEMO TEXT(20));"
             "INSERT INTO ETC_DATA VALUES (1, '101', 'x', 'm1'), (2, '999', 'x', 'm2'),"
             "(3, '東名', '101', 'm3'), (4, NULL, 102, 'm4'), (5, 'abc', 'def', 'm5'),"
             "(6, '999', '998', 'm6'), (7, '1.5', NULL, 'm7');");
  const std::string sql = "SELECT * FROM ETC_DATA WHERE IsNumeric(A) = True OR IsNumeric(B) = True";
  auto cn = OpenDb(path);
  std::vector<std::string> asked;
  const auto test = [&](std::string_view text) {
    asked.emplace_back(text);
    return text == "101";
  };
  struct Row {
    std::int64_t id;
    bool mayChange;
    std::string memo;
  };
  const auto walk = [&](Recordset& rs) {
    std::vector<Row> rows;
    for (; !rs.Eof(); rs.MoveNext())
      rows.push_back(
          {rs.GetValue("ID").AsInteger(), rs.RowMayChange(), rs.GetValue("MEMO").AsText()});
    return rows;
  };
  const auto same = [](const std::vector<Row>& a, const std::vector<Row>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto& x, auto& y) {
             return x.id == y.id && x.mayChange == y.mayChange && x.memo == y.memo;
           });
  };
  auto rs = engine->NewRecordset();
  rs->SetChangeTest(test);
  rs->Open(sql, *cn, adOpenStatic, adLockOptimistic, adCmdUnspecified);
  EXPECT_EQ(rs->RecordCount(), 6);
  // Row 4 holds a number, which may change whatever the test would say; the test is asked of the
  // numeric texts of the condition fields of the selected rows, in order, until it accepts one.
  EXPECT_TRUE(same(walk(*rs), {{1, true, "m1"},
                               {2, false, "m2"},
                               {3, true, "m3"},
                               {4, true, "m4"},
                               {6, false, "m6"},
                               {7, false, "m7"}}));
  EXPECT_EQ(asked, (std::vector<std::string>{"101", "999", "101", "999", "998", "1.5"}));
  rs->Close();

  // The test served that opening only; other cursors and a test that fails.
  rs->Open(sql, *cn, adOpenStatic, adLockOptimistic, adCmdUnspecified);
  EXPECT_TRUE(same(walk(*rs), {{1, true, "m1"},
                               {2, true, "m2"},
                               {3, true, "m3"},
                               {4, true, "m4"},
                               {6, true, "m6"},
                               {7, true, "m7"}}));
  rs->Close();
  rs->SetChangeTest(test);
  rs->Open(sql, *cn, adOpenDynamic, adLockOptimistic, adCmdUnspecified);
  EXPECT_TRUE(rs->RowMayChange());
  rs->Close();
  rs->SetChangeTest([](std::string_view) -> bool { throw VbError(3021, "no"); });
  EXPECT_EQ(ErrorOf([&] { rs->Open(sql, *cn, adOpenStatic, 3, adCmdUnspecified); }).number, 3021);
  EXPECT_FALSE(rs->IsOpen());
}

// A code field's text beyond its Text field is refused as the file's damage when the marks are
// taken, before the loop has changed any row: the rows are no longer all read again.
TEST_F(SqliteEngineTest, MarkingRowsRefusesACodeBeyondItsField) {
  const auto path = MakeDb("ETC_DAT.mdb",
                           "CREATE TABLE ETC_DATA(ID INTEGER PRIMARY KEY, A TEXT(3));"
                           "INSERT INTO ETC_DATA VALUES (1, '101'), (2, '1234');");
  auto cn = OpenDb(path);
  auto rs = engine->NewRecordset();
  rs->SetChangeTest([](std::string_view) { return false; });
  const VbError e = ErrorOf([&] {
    rs->Open("SELECT * FROM ETC_DATA WHERE IsNumeric(A) = True", *cn, adOpenStatic, 3,
             adCmdUnspecified);
  });
  EXPECT_EQ(e.description, db::DamagedDatabase(path).description);
}

// The updater's lookup: a code bound to "= ?" on a dynamic, read-only cursor.
TEST_F(SqliteEngineTest, SelectWhereEqualsParameterOnADynamicCursor) {
  constexpr const char* kByCode = "SELECT * FROM ITC_MASTER WHERE IC_CODE = ?";
  auto cn = OpenDb(MakeDb("vETC_MST.mdb", kMaster));
  auto rs = OpenRs(*cn, kByCode, {Value("102")}, adOpenDynamic, adLockReadOnly);
  ASSERT_FALSE(rs->Eof());
  EXPECT_EQ(rs->GetValue("IC_NAME"), Value("横浜町田"));
  rs->MoveNext();
  EXPECT_TRUE(rs->Eof());
  rs->Close();
  // The apostrophe needs no doubling, because the value is bound and never becomes part of the SQL
  // text.
  rs = OpenRs(*cn, kByCode, {Value("it's")}, adOpenDynamic, adLockReadOnly);
  ASSERT_FALSE(rs->Eof());
  EXPECT_EQ(rs->GetValue("IC_NAME"), Value("y"));
  rs->Close();
  // The first value matches no row, so the row found must come from the second: both placeholders
  // have to be bound, and the OR kept.
  rs = OpenRs(*cn, "SELECT * FROM ITC_MASTER WHERE IC_CODE = ? OR IC_CODE = ?",
              {Value("999"), Value("101")}, adOpenDynamic, adLockReadOnly);
  ASSERT_FALSE(rs->Eof());
  EXPECT_EQ(rs->GetValue("IC_NAME"), Value("東京"));
  rs->Close();
  // A value that looks like SQL stays a value.
  rs = OpenRs(*cn, kByCode, {Value("' OR 1=1 --")}, adOpenDynamic, adLockReadOnly);
  EXPECT_TRUE(rs->Eof());
}

// Jet compares text without regard to the case of letters and to the width of Latin letters and
// digits (its Japanese sort order), on either side of the comparison; with an index on the field
// and without, on either cursor.
TEST_F(SqliteEngineTest, EqualsParameterIgnoresCaseAndTheWidthOfLettersAndDigits) {
  for (const char* index : {"", "CREATE INDEX I ON ITC_MASTER(IC_CODE);"}) {
    auto cn = OpenDb(MakeDb(std::string(*index ? "indexed" : "plain") + ".mdb",
                            std::string("CREATE TABLE ITC_MASTER(IC_CODE TEXT, IC_NAME TEXT);"
                                        "INSERT INTO ITC_MASTER VALUES ('1E5', 'a'), ('&hFf', "
                                        "'b'), ('Ab1', 'c'), ('aB1', 'd'), ('Ｅ１', 'e'), "
                                        "('101', 'f'), ('1e5', 'g'), ('01021', 'h'), "
                                        "('０２０３１', 'i'), ('1234567890', 'j'), "
                                        "('-', 'k'), ('東京', 'l'), ('０１０２１ ', 'm');") +
                                index));
    struct Case {
      const char* code;
      std::vector<std::string> names;  // in the table's order
    };
    const Case cases[] = {
        {"1e5", {"a", "g"}},
        {"&HFF", {"b"}},
        {"AB1", {"c", "d"}},
        {"ｅ１", {"e"}},  // U+FF45 U+FF11
        {"e1", {"e"}},
        {"101", {"f"}},
        {"10", {}},
        {"1E5 ", {}},
        {"０１０２１", {"h"}},  // the history's full-width code finds the master's
        {"０1０21", {"h"}},
        {"02031", {"i"}},  // and the master's full-width code is found by ASCII digits
        {"１２３４５６７８９０", {"j"}},  // more spellings than are asked for one by one
        {"123456789０", {"j"}},
        {"12345678901", {}},
        {"-", {"k"}},
        {"－", {}},  // a full-width sign is no digit
        {"東京", {"l"}},
        {"01021 ", {"m"}},
    };
    const auto namesOf = [&](const char* table, const char* code, int cursor) {
      auto rs = OpenRs(*cn, std::string("SELECT * FROM ") + table + " WHERE IC_CODE = ?",
                       {Value(code)}, cursor, adLockReadOnly);
      std::vector<std::string> names;
      for (; !rs->Eof(); rs->MoveNext()) names.push_back(rs->GetValue("IC_NAME").AsText());
      return names;
    };
    for (const Case& c : cases) {
      for (int cursor : {adOpenDynamic, adOpenStatic}) {
        SCOPED_TRACE(std::string(c.code) + (*index ? ", indexed" : "") + ", cursor " +
                     std::to_string(cursor));
        EXPECT_EQ(namesOf("ITC_MASTER", c.code, cursor), c.names);
      }
    }
    // A numeric field keeps its codes as numbers (SQLite's affinity): a text of digits in either
    // width finds the number they spell, however many digits it has.
    test::Exec((dir.path() / (std::string(*index ? "indexed" : "plain") + ".mdb")).string(),
               std::string("CREATE TABLE NUMBERED(IC_CODE NUMERIC, IC_NAME TEXT);"
                           "INSERT INTO NUMBERED VALUES ('01021', 'h'), (1234567890, 'j');") +
                   (*index ? "CREATE INDEX J ON NUMBERED(IC_CODE);" : ""),
               test::Journal::kAsMade);
    const Case numbers[] = {
        {"01021", {"h"}},      {"０１０２１", {"h"}},           {"1021", {"h"}},
        {"1234567890", {"j"}}, {"１２３４５６７８９０", {"j"}}, {"12345678901", {}},
    };
    for (const Case& c : numbers) {
      for (int cursor : {adOpenDynamic, adOpenStatic}) {
        SCOPED_TRACE(std::string(c.code) + " as a number" + (*index ? ", indexed" : "") +
                     ", cursor " + std::to_string(cursor));
        EXPECT_EQ(namesOf("NUMBERED", c.code, cursor), c.names);
      }
    }
  }
}

TEST_F(SqliteEngineTest, SelectWithParameters) {
  auto cn = OpenDb(MakeDb("vETC_MST.mdb", kMaster));
  auto rs = engine->NewRecordset();
  rs->OpenWithParameters("SELECT * FROM ITC_MASTER WHERE IC_CODE = ? OR IC_CODE = ?",
                         {Value("103"), Value("zzz")}, *cn, adOpenStatic, adLockReadOnly, -1);
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_TRUE(rs->GetValue("ROAD_NAME").IsNull());
  rs->Close();
  // One placeholder and no value is an error at opening. Open passes an empty list on to
  // OpenWithParameters, so the plain call below has to fail with the same number.
  EXPECT_EQ(ErrorOf([&] {
              rs->OpenWithParameters("SELECT * FROM ITC_MASTER WHERE IC_CODE = ?", {}, *cn, 3, 1,
                                     -1);
            }).number,
            -2147217904);
  EXPECT_EQ(ErrorOf([&] {
              rs->Open("SELECT * FROM ITC_MASTER WHERE IC_CODE = ?", *cn, 3, 1, -1);
            }).number,
            -2147217904);
  // A failed opening leaves the recordset closed; that is also why the second attempt above, on
  // the same object, did not fail with kObjectOpen.
  EXPECT_FALSE(rs->IsOpen());
}

TEST_F(SqliteEngineTest, UnknownSourcesTablesAndFields) {
  auto cn = OpenDb(MakeDb("vETC_MST.mdb", kMaster));
  // A column list, an UPDATE, a statement appended to a table name and a DROP are all refused as
  // sources with one and the same number.
  for (const char* source : {"SELECT IC_CODE FROM ITC_MASTER", "UPDATE ITC_MASTER SET IC_CODE = 1",
                             "ITC_MASTER; DROP TABLE VERSION", "DROP TABLE VERSION"}) {
    const VbError e = ErrorOf([&] { OpenRs(*cn, source, adOpenDynamic, adLockOptimistic); });
    EXPECT_EQ(e.number, -2147217900) << source;
  }
  VbError e = ErrorOf([&] { OpenRs(*cn, "ITC_MAST", adOpenDynamic, adLockOptimistic); });
  EXPECT_EQ(e.number, -2147217865);
  EXPECT_NE(e.description.find("'ITC_MAST'"), std::string::npos);
  e = ErrorOf(
      [&] { OpenRs(*cn, "SELECT * FROM JID_MASTER WHERE IC_CODE = ?", {Value("1")}, 2, 1); });
  EXPECT_EQ(e.number, -2147217865);
  EXPECT_NE(e.description.find("'JID_MASTER'"), std::string::npos);
  e = ErrorOf(
      [&] { OpenRs(*cn, "SELECT * FROM ITC_MASTER WHERE IC_COD = ?", {Value("1")}, 2, 1); });
  // An unknown field in the condition fails while opening, with the number used for a missing
  // parameter value; an unknown field asked of an open recordset gives kItemNotFound instead, as
  // below.
  EXPECT_EQ(e.number, -2147217904);
  EXPECT_NE(e.description.find("'IC_COD'"), std::string::npos);

  auto rs = OpenRs(*cn, "itc_master", adOpenDynamic, adLockOptimistic);  // table names ignore case
  e = ErrorOf([&] { rs->GetValue("IC_NAM"); });
  EXPECT_EQ(e.number, ado::kItemNotFound);
  EXPECT_NE(e.description.find("'IC_NAM'"), std::string::npos);
  // 'ROAD' is only the beginning of ROAD_NAME: field names have to match in full, for writing as
  // for reading.
  e = ErrorOf([&] { rs->SetValue("ROAD", Value("x")); });
  EXPECT_EQ(e.number, ado::kItemNotFound);
  EXPECT_NE(e.description.find("'ROAD'"), std::string::npos);
}

// --- texts beyond their fields ---------------------------------------------------------------

// Jet holds a Text field to its size, at most 255 characters (UTF-16 code units): a longer text
// in a stand-in file is no value Jet could have stored. The file counts as damaged where such a
// value is handed over, on either cursor and in a lookup; the row's other fields read as ever.
TEST_F(SqliteEngineTest, ATextLongerThanItsFieldMakesTheFileDamagedWhereItIsRead) {
  const std::string five = "東京横浜町";        // five characters of three bytes
  const std::string pair = "\xF0\x9F\x98\x80";  // two UTF-16 units
  const struct {
    const char* what;
    const char* type;
    std::string value;
    bool damaged;
  } cases[] = {
      {"as long as the field", "TEXT(5)", "12345", false},
      {"one character more", "TEXT(5)", "123456", true},
      {"characters, not bytes", "TEXT(5)", five, false},
      {"six characters", "TEXT(5)", five + "田", true},
      {"a pair of units counts two", "TEXT(5)", "123" + pair, false},
      {"a pair beyond the size", "TEXT(5)", "1234" + pair, true},
      {"a declared size beyond 255 holds 255", "TEXT(300)", std::string(255, '9'), false},
      {"256 in it", "TEXT(300)", std::string(256, '9'), true},
      {"CHAR without a size holds 255", "CHAR", std::string(256, 'x'), true},
      {"a Memo holds any", "TEXT", std::string(100000, 'x'), false},
      {"a Memo by its own name", "MEMO", std::string(100000, 'x'), false},
      {"a field without a type", "", std::string(100000, 'x'), false},
      {"a blob read as text", "TEXT(5)", "", true},  // stored below as a blob of 6 bytes
  };
  int file = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string value = c.value.empty() ? "x'313233343536'" : "'" + c.value + "'";
    const auto path = MakeDb("t" + std::to_string(file++) + ".mdb",
                             std::string("CREATE TABLE ITC_MASTER(IC_CODE TEXT(5), IC_NAME ") +
                                 c.type + ", NOTE TEXT(3));" +
                                 "INSERT INTO ITC_MASTER VALUES ('101', " + value + ", 'ok');");
    auto cn = OpenDb(path);
    const auto check = [&](Recordset& rs) {
      EXPECT_EQ(rs.GetValue("NOTE"), Value("ok"));
      const VbError e = ErrorOf([&] { rs.GetValue("IC_NAME"); });
      if (c.damaged) {
        EXPECT_EQ(e.number, kGeneral);
        EXPECT_EQ(e.description, db::DamagedDatabase(path).description);
        // Asked again, the same.
        EXPECT_EQ(ErrorOf([&] { rs.GetValueAt(rs.FieldPosition("IC_NAME")); }).description,
                  e.description);
      } else {
        EXPECT_EQ(e.number, 0) << e.description;
        EXPECT_EQ(rs.GetValue("IC_NAME"), Value(c.value));
      }
    };
    for (int cursor : {adOpenDynamic, adOpenStatic}) {
      check(*OpenRs(*cn, "ITC_MASTER", cursor, adLockReadOnly));
      check(*OpenRs(*cn, "SELECT * FROM ITC_MASTER WHERE IC_CODE = ?", {Value("101")}, cursor,
                    adLockReadOnly));
    }
  }
}

// A row is read whole before a transaction begins or ends; a text beyond its field that the
// caller never asks for fails nothing there, and the stores around it are kept.
TEST_F(SqliteEngineTest, ATextBeyondItsFieldThatIsNeverReadFailsNothing) {
  const auto path = MakeDb("ETC_DAT.mdb",
                           "CREATE TABLE ETC_DATA(ID INTEGER PRIMARY KEY, ROAD TEXT(10), "
                           "MEMO TEXT(3));"
                           "INSERT INTO ETC_DATA VALUES (1, '101', 'far too long'), (2, '102', "
                           "'ok');");
  auto cn = OpenDb(path);
  auto rs = OpenRs(*cn, "ETC_DATA", adOpenStatic, adLockOptimistic);
  EXPECT_EQ(rs->GetValue("ROAD"), Value("101"));
  cn->BeginTrans();  // the current row is read whole here
  rs->SetValue("ROAD", Value("東名"));
  rs->Update();
  cn->CommitTrans();
  rs->MoveNext();
  rs->SetValue("ROAD", Value("中央"));
  rs->Update();
  platform.RunHaltHooks();  // a box: the group is committed
  EXPECT_EQ(ErrorOf([&] { rs->MoveFirst(), rs->GetValue("MEMO"); }).number, kGeneral);
  rs->Close();
  cn->Close();
  EXPECT_EQ(test::Query(path, "SELECT ROAD FROM ETC_DATA ORDER BY ID"),
            (test::Rows{{"東名"}, {"中央"}}));
}

// --- cursors ---------------------------------------------------------------------------------

TEST_F(SqliteEngineTest, StaticCursorIsASnapshotWhileRowsAreUpdated) {
  std::string sql = "CREATE TABLE ETC_DATA(ID INTEGER PRIMARY KEY, ROAD TEXT, GATE TEXT);";
  // Odd IDs get the numeric texts '101' to '149' and even ones a name, so 25 of the 50 rows match
  // when the cursor opens.
  for (int i = 1; i <= 50; ++i)
    sql += "INSERT INTO ETC_DATA VALUES (" + std::to_string(i) + ", '" +
           (i % 2 ? std::to_string(100 + i) : std::string("名前")) + "', 'g');";
  auto cn = OpenDb(MakeDb("ETC_MDB.mdb", sql));
  auto rs = OpenRs(*cn, "SELECT * FROM ETC_DATA WHERE IsNumeric(ROAD) = True", adOpenStatic,
                   adLockOptimistic);
  ASSERT_EQ(rs->RecordCount(), 25);
  rs->MoveFirst();
  long seen = 0;
  while (!rs->Eof()) {
    ++seen;
    // The row no longer matches once stored; the snapshot keeps it and the count.
    rs->SetValue("ROAD", Value("道路" + std::to_string(seen)));
    rs->Update();
    // The row stays current after Update and shows the stored text, although it no longer meets
    // the condition it was selected by.
    EXPECT_EQ(rs->GetValue("ROAD"), Value("道路" + std::to_string(seen)));
    EXPECT_EQ(rs->RecordCount(), 25);
    rs->MoveNext();
  }
  EXPECT_EQ(seen, 25);
  rs->Close();
  // A new opening evaluates the condition again; all 25 numeric texts have been replaced by now,
  // so nothing matches.
  auto again = OpenRs(*cn, "SELECT * FROM ETC_DATA WHERE IsNumeric(ROAD) = True", 3, 3);
  EXPECT_EQ(again->RecordCount(), 0);
  EXPECT_TRUE(again->Eof());
}

TEST_F(SqliteEngineTest, DynamicCursorReadsAsItGoes) {
  auto cn =
      OpenDb(MakeDb("ETC_MST.mdb", "CREATE TABLE T(N INTEGER); INSERT INTO T VALUES (1), (2);"));
  auto reader = OpenRs(*cn, "T", adOpenDynamic, adLockReadOnly);
  // A dynamic cursor holds no list of rowids to count, so the count is -1 even though the table
  // has two rows.
  EXPECT_EQ(reader->RecordCount(), -1);
  auto writer = OpenRs(*cn, "T", adOpenDynamic, adLockOptimistic);
  writer->AddNew();
  writer->SetValue("N", Value(3));
  writer->Update();
  std::vector<std::int64_t> seen;
  for (; !reader->Eof(); reader->MoveNext()) seen.push_back(reader->GetValue("N").AsInteger());
  // The row with 3 was added after the reader had opened and is still met, because the reader
  // looks for each following row as it moves.
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
  reader->MoveFirst();
  EXPECT_EQ(reader->GetValue("N"), Value(1));
  // While it reads, rows ahead of it change and a row is added: it reads them as they are then.
  reader->MoveNext();
  EXPECT_EQ(reader->GetValue("N"), Value(2));
  writer->SetValue("N", Value(30));  // the writer's current row is the one it added
  writer->Update();
  writer->AddNew();
  writer->SetValue("N", Value(4));
  writer->Update();
  seen.clear();
  // The loop starts with a move to leave row 2, which was read above. The third row now holds 30
  // and the new one 4; a reader that kept on with rows looked up before the writer's changes could
  // still give 3 or miss the 4.
  for (reader->MoveNext(); !reader->Eof(); reader->MoveNext())
    seen.push_back(reader->GetValue("N").AsInteger());
  EXPECT_EQ(seen, (std::vector<std::int64_t>{30, 4}));
}

// ADO stores an edit that is pending when AddNew begins a new row, then adds the row.
TEST_F(SqliteEngineTest, AddNewStoresThePendingEditFirst) {
  for (int cursor : {adOpenDynamic, adOpenStatic}) {
    SCOPED_TRACE(cursor);
    const auto path = MakeDb("ETC_MST" + std::to_string(cursor) + ".mdb",
                             "CREATE TABLE ITC_MAST(IC_COD TEXT, IC_NAM TEXT);"
                             "INSERT INTO ITC_MAST VALUES ('101', '東京'), ('102', '横浜');");
    auto cn = OpenDb(path);
    auto rs = OpenRs(*cn, "ITC_MAST", cursor, adLockOptimistic);
    rs->MoveNext();
    rs->SetValue("IC_NAM", Value("横浜町田"));
    rs->AddNew();
    EXPECT_TRUE(rs->GetValue("IC_NAM").IsNull());  // the new row, nothing assigned yet
    rs->SetValue("IC_COD", Value("103"));
    rs->SetValue("IC_NAM", Value("厚木"));
    rs->Update();
    rs->Close();
    cn->Close();
    EXPECT_EQ(test::Query(path, "SELECT IC_COD, IC_NAM FROM ITC_MAST ORDER BY rowid"),
              (test::Rows{{"101", "東京"}, {"102", "横浜町田"}, {"103", "厚木"}}));
  }
}

// The row under the cursor is deleted by another program while a box is up: storing it fails
// as ADO fails it (3021, no current record), and no row is stored in its place.
TEST_F(SqliteEngineTest, UpdateOfARowAnotherProgramDeletedFailsWithNoCurrentRecord) {
  for (const char* mode : {"DELETE", "WAL"}) {
    for (int cursor : {adOpenDynamic, adOpenStatic}) {
      SCOPED_TRACE(std::string(mode) + ", cursor " + std::to_string(cursor));
      const auto path =
          MakeDb(std::string(mode) + std::to_string(cursor) + ".mdb",
                 std::string("PRAGMA journal_mode=") + mode +
                     ";CREATE TABLE ETC_DATA(ID INTEGER PRIMARY KEY, ROAD TEXT);"
                     "INSERT INTO ETC_DATA VALUES (1, '101'), (2, '102'), (3, '103');");
      auto cn = OpenDb(path);
      auto rs = OpenRs(*cn, "ETC_DATA", cursor, adLockOptimistic);
      rs->MoveNext();
      EXPECT_EQ(rs->GetValue("ROAD"), Value("102"));
      platform.RunHaltHooks();  // a box: no lock is held
      test::Exec(path, "DELETE FROM ETC_DATA WHERE ID = 2", test::Journal::kAsMade);
      rs->SetValue("ROAD", Value("東名高速"));
      EXPECT_EQ(ErrorOf([&] { rs->Update(); }).number, ado::kNoCurrentRecord);
      rs->CancelUpdate();
      rs->Close();
      cn->Close();
      EXPECT_EQ(test::Query(path, "SELECT ID, ROAD FROM ETC_DATA ORDER BY ID"),
                (test::Rows{{"1", "101"}, {"3", "103"}}));
    }
  }
}

// Between two groups of stores the pass reads on in one read transaction: what it reads after a
// group's commit comes from one snapshot until its next store, whatever another program commits
// meanwhile (in WAL another program may write while the pass reads).
TEST_F(SqliteEngineTest, ReadsBetweenTwoGroupsOfStoresComeFromOneSnapshot) {
  const auto path = MakeDb("ETC_DAT.mdb",
                           "PRAGMA journal_mode=WAL; CREATE TABLE T(N INTEGER);"
                           "INSERT INTO T VALUES (1), (2), (3);"
                           "CREATE TABLE U(X TEXT); INSERT INTO U VALUES ('old');");
  auto cn = OpenDb(path);
  const auto readU = [&] {
    auto u = OpenRs(*cn, "U", adOpenStatic, adLockReadOnly);
    const Value x = u->GetValue("X");
    u->Close();  // commits the group, if one is open
    return x;
  };
  auto rs = OpenRs(*cn, "T", adOpenStatic, adLockOptimistic);
  rs->SetValue("N", Value(-1));
  rs->Update();                      // a group of stores begins
  EXPECT_EQ(readU(), Value("old"));  // and is committed as that recordset closes
  rs->MoveNext();
  EXPECT_EQ(rs->GetValue("N"), Value(2));  // the first read after the commit
  test::Exec(path, "UPDATE U SET X = 'new'", test::Journal::kAsMade);
  EXPECT_EQ(readU(), Value("old"));
  rs->MoveNext();
  EXPECT_EQ(rs->GetValue("N"), Value(3));
  EXPECT_EQ(readU(), Value("old"));
  // The next store ends the read: from then on the other program's commit is seen.
  rs->SetValue("N", Value(-3));
  rs->Update();
  EXPECT_EQ(readU(), Value("new"));
  rs->Close();
  cn->Close();
  EXPECT_EQ(test::Query(path, "SELECT N FROM T ORDER BY rowid"),
            (test::Rows{{"-1"}, {"2"}, {"-3"}}));
}

// --- the row's key ---------------------------------------------------------------------------

// SQLite names a row's key rowid, oid and _rowid_; a declared column of one of these names
// (matched without regard to case) hides that name, and the engine addresses the rows by another
// one. A table that declares all three is refused as damaged.
TEST_F(SqliteEngineTest, RowsAreAddressedByAKeyNameTheTableDoesNotDeclare) {
  const struct {
    const char* columns;
    const char* key;  // a name of the key that the table leaves free, for the check below
  } declared[] = {
      {"", "rowid"},
      {", rowid INTEGER DEFAULT 1", "oid"},
      {", ROWID INTEGER DEFAULT 1, oid", "_rowid_"},
      {", RowId TEXT DEFAULT 'x', OID INTEGER DEFAULT 1", "_rowid_"},
      {", _rowid_ INTEGER DEFAULT 1, Oid INTEGER DEFAULT 1", "rowid"},
  };
  int file = 0;
  for (const auto& [columns, key] : declared) {
    for (int cursor : {adOpenDynamic, adOpenStatic}) {
      SCOPED_TRACE(std::string(columns) + ", cursor " + std::to_string(cursor));
      const auto path =
          MakeDb("t" + std::to_string(file++) + ".mdb",
                 std::string("CREATE TABLE T(CODE TEXT") + columns + ");" +
                     "INSERT INTO T(CODE) VALUES ('101'), ('102'), ('103');" +
                     "DELETE FROM T WHERE CODE = '102'; INSERT INTO T(CODE) VALUES ('104');");
      auto cn = OpenDb(path);
      auto rs = OpenRs(*cn, "T", cursor, adLockOptimistic);
      std::vector<std::string> codes;
      for (; !rs->Eof(); rs->MoveNext()) codes.push_back(rs->GetValue("CODE").AsText());
      EXPECT_EQ(codes, (std::vector<std::string>{"101", "103", "104"}));
      // A store changes its own row only; an added row is read back.
      rs->MoveFirst();
      rs->MoveNext();
      rs->SetValue("CODE", Value("厚木"));
      rs->Update();
      EXPECT_EQ(rs->GetValue("CODE"), Value("厚木"));
      rs->AddNew();
      rs->SetValue("CODE", Value("105"));
      rs->Update();
      EXPECT_EQ(rs->GetValue("CODE"), Value("105"));
      rs->Close();
      // The lookup of a code finds its own row.
      rs = OpenRs(*cn, "SELECT * FROM T WHERE CODE = ?", {Value("104")}, cursor, adLockReadOnly);
      ASSERT_FALSE(rs->Eof());
      EXPECT_EQ(rs->GetValue("CODE"), Value("104"));
      rs->MoveNext();
      EXPECT_TRUE(rs->Eof());
      rs->Close();
      cn->Close();
      EXPECT_EQ(test::Query(path, std::string("SELECT CODE FROM T ORDER BY ") + key),
                (test::Rows{{"101"}, {"厚木"}, {"104"}, {"105"}}));
    }
  }
  const auto path = MakeDb("all.mdb",
                           "CREATE TABLE T(CODE TEXT, rowid INTEGER, OID INTEGER, _ROWID_ INTEGER);"
                           "INSERT INTO T VALUES ('101', 1, 1, 1);");
  auto cn = OpenDb(path);
  for (int cursor : {adOpenDynamic, adOpenStatic}) {
    const VbError e = ErrorOf([&] { OpenRs(*cn, "T", cursor, adLockReadOnly); });
    EXPECT_EQ(e.number, kGeneral);
    EXPECT_EQ(e.description, db::DamagedDatabase(path).description);
  }
}

TEST_F(SqliteEngineTest, ReadOnlyRecordsetRefusesChanges) {
  auto cn = OpenDb(MakeDb("ETC_MST.mdb", kMaster));
  for (int cursor : {adOpenDynamic, adOpenStatic}) {
    auto rs = OpenRs(*cn, "ITC_MASTER", cursor, adLockReadOnly);
    EXPECT_EQ(ErrorOf([&] { rs->AddNew(); }).number, ado::kNotSupported);
    EXPECT_EQ(ErrorOf([&] { rs->SetValue("IC_NAME", Value("x")); }).number, ado::kNotSupported);
    // Update is refused even though nothing is pending: the lock type decides, not whether there
    // is something to store.
    EXPECT_EQ(ErrorOf([&] { rs->Update(); }).number, ado::kNotSupported);
    // After three refusals the recordset is still on its first row and can be read.
    EXPECT_EQ(rs->GetValue("IC_NAME"), Value("東京"));
  }
}

TEST_F(SqliteEngineTest, AddNewUpdateAndCancelUpdate) {
  auto cn = OpenDb(
      MakeDb("ETC_MST.mdb",
             "CREATE TABLE ITC_MAST(IC_COD TEXT, ROAD_NAM TEXT DEFAULT '未設定', IC_NAM TEXT);"));
  auto rs = OpenRs(*cn, "ITC_MAST", adOpenDynamic, adLockOptimistic);
  EXPECT_TRUE(rs->Eof());
  // AddNew needs no current row, so it works at EOF on an empty table; the Update that follows
  // makes the stored row the current one, which ends EOF.
  rs->AddNew();
  rs->SetValue("IC_COD", Value("101"));
  rs->SetValue("IC_NAM", Value("東京"));
  EXPECT_EQ(rs->GetValue("IC_COD"), Value("101"));  // the pending value
  rs->Update();
  EXPECT_FALSE(rs->Eof());
  EXPECT_EQ(rs->GetValue("ROAD_NAM"), Value("未設定"));  // unassigned: the column default

  rs->AddNew();
  rs->SetValue("IC_COD", Value("102"));
  rs->CancelUpdate();
  EXPECT_EQ(rs->GetValue("IC_COD"), Value("101"));  // back on the row it was on

  rs->SetValue("IC_NAM", Value("変更"));
  rs->CancelUpdate();
  EXPECT_EQ(rs->GetValue("IC_NAM"), Value("東京"));
  rs->Close();
  cn->Close();

  cn = OpenDb((dir.path() / "ETC_MST.mdb").string());
  rs = OpenRs(*cn, "ITC_MAST", adOpenStatic, adLockReadOnly);
  // Reading through a new connection shows what reached the file: one row, since neither the
  // cancelled '102' nor the cancelled name was stored.
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(rs->GetValue("IC_COD"), Value("101"));
  EXPECT_EQ(rs->GetValue("IC_NAM"), Value("東京"));
}

TEST_F(SqliteEngineTest, ValuesKeepTheirKindBothWays) {
  // The columns have no declared type, so SQLite keeps each value in the kind it was bound with; a
  // declared type could convert it, such as a number to text in a TEXT column.
  const auto path =
      MakeDb("t.db", "CREATE TABLE T(A, B, C, D); INSERT INTO T VALUES (1, 2, 3, 4);");
  // The integer is -(2^53 + 1), which a double cannot hold: a detour through floating point would
  // change its last digit and fail the comparison.
  const Value values[] = {Value::Null(), Value(std::int64_t{-9007199254740993}), Value(2.5),
                          Value("テキスト 'x'")};
  {
    // The inner scope destroys the recordset, then the connection, before the file is opened
    // again. Neither is closed by hand, so this also relies on the recordset's destructor
    // committing the connection's open group.
    auto cn = OpenDb(path);
    auto rs = OpenRs(*cn, "T", adOpenDynamic, adLockOptimistic);
    const char* names[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i) rs->SetValue(names[i], values[i]);
    rs->Update();
    rs->AddNew();
    // The second row takes the values in reverse, so each column holds two different kinds: A has
    // Null in the first row and the text in the second.
    for (int i = 0; i < 4; ++i) rs->SetValue(names[i], values[3 - i]);
    rs->Update();
  }
  auto cn = OpenDb(path);
  auto rs = OpenRs(*cn, "T", adOpenStatic, adLockReadOnly);
  ASSERT_EQ(rs->RecordCount(), 2);
  EXPECT_EQ(rs->GetValue("A"), values[0]);
  EXPECT_EQ(rs->GetValue("B"), values[1]);
  EXPECT_EQ(rs->GetValue("C"), values[2]);
  EXPECT_EQ(rs->GetValue("D"), values[3]);
  rs->MoveNext();
  EXPECT_EQ(rs->GetValue("A"), values[3]);
  EXPECT_EQ(rs->GetValue("D"), values[0]);
}

TEST_F(SqliteEngineTest, ConstraintViolationOnUpdateIsAnErrorAndNothingIsStored) {
  auto cn = OpenDb(MakeDb("ETC_MST.mdb",
                          "CREATE TABLE M(CODE TEXT NOT NULL UNIQUE, NAME TEXT);"
                          "INSERT INTO M VALUES ('1', 'a'), ('2', 'b');"));
  auto rs = OpenRs(*cn, "M", adOpenStatic, adLockOptimistic);
  rs->SetValue("CODE", Value::Null());
  VbError e = ErrorOf([&] { rs->Update(); });
  EXPECT_EQ(e.number, -2147217873);
  EXPECT_NE(e.description.find("'M'"), std::string::npos);
  // CancelUpdate resets the edit mode and the assigned flags, so that the refused Null does not
  // carry over into the insert tried next.
  rs->CancelUpdate();
  rs->AddNew();
  rs->SetValue("CODE", Value("2"));
  rs->SetValue("NAME", Value("dup"));
  EXPECT_EQ(ErrorOf([&] { rs->Update(); }).number, -2147217873);
  rs->CancelUpdate();
  rs->Close();
  auto check = OpenRs(*cn, "M", adOpenStatic, adLockReadOnly);
  // Both original rows are there and the first still has its CODE, so neither the refused edit nor
  // the refused insert left a trace.
  ASSERT_EQ(check->RecordCount(), 2);
  EXPECT_EQ(check->GetValue("CODE"), Value("1"));
}

TEST_F(SqliteEngineTest, MisuseErrors) {
  const auto path = MakeDb("ETC_MST.mdb", kMaster);
  auto cn = engine->NewConnection();
  EXPECT_EQ(ErrorOf([&] { cn->Close(); }).number, ado::kObjectClosed);
  EXPECT_EQ(ErrorOf([&] { cn->BeginTrans(); }).number, ado::kObjectClosed);
  auto rs = engine->NewRecordset();
  EXPECT_EQ(ErrorOf([&] { rs->Open("ITC_MASTER", *cn, 2, 1, -1); }).number, ado::kObjectClosed);
  cn->Open(ConnectionString(path), "", "", -1);
  // Opening an open connection is refused, and the refusal must not close it.
  EXPECT_EQ(ErrorOf([&] { cn->Open(ConnectionString(path), "", "", -1); }).number,
            ado::kObjectOpen);
  EXPECT_TRUE(cn->IsOpen());

  EXPECT_EQ(ErrorOf([&] { rs->Close(); }).number, ado::kObjectClosed);
  EXPECT_EQ(ErrorOf([&] { rs->Eof(); }).number, ado::kObjectClosed);
  EXPECT_EQ(ErrorOf([&] { rs->MoveNext(); }).number, ado::kObjectClosed);
  EXPECT_EQ(ErrorOf([&] { rs->GetValue("IC_CODE"); }).number, ado::kObjectClosed);
  rs->Open("VERSION", *cn, adOpenDynamic, adLockOptimistic, -1);
  EXPECT_EQ(ErrorOf([&] { rs->Open("VERSION", *cn, 2, 3, -1); }).number, ado::kObjectOpen);
  // VERSION has no rows, so the recordset is open but at EOF. The calls below therefore fail with
  // kNoCurrentRecord, not with the kObjectClosed seen before it was opened.
  EXPECT_TRUE(rs->Eof());
  EXPECT_EQ(ErrorOf([&] { rs->MoveNext(); }).number, ado::kNoCurrentRecord);
  EXPECT_EQ(ErrorOf([&] { rs->GetValue("MST_VER"); }).number, ado::kNoCurrentRecord);
  EXPECT_EQ(ErrorOf([&] { rs->SetValue("MST_VER", Value("1")); }).number, ado::kNoCurrentRecord);
  rs->MoveFirst();  // on an empty result it stays at EOF without error
  EXPECT_TRUE(rs->Eof());

  // Closing the connection closes its recordsets; they then fail cleanly.
  auto other = OpenRs(*cn, "ITC_MASTER", adOpenStatic, adLockOptimistic);
  cn->Close();
  // Closing the connection releases each recordset's opening, which clears its connection pointer;
  // IsOpen looks at nothing else.
  EXPECT_FALSE(rs->IsOpen());
  EXPECT_FALSE(other->IsOpen());
  EXPECT_EQ(ErrorOf([&] { other->GetValue("IC_CODE"); }).number, ado::kObjectClosed);
  // Opened again, in the same object.
  cn->Open(ConnectionString(path), "", "", -1);
  EXPECT_EQ(CountRows(*cn, "ITC_MASTER"), 4);
}

TEST_F(SqliteEngineTest, RecordsetOutlivingItsConnectionObject) {
  auto cn = OpenDb(MakeDb("ETC_MST.mdb", kMaster));
  auto rs = OpenRs(*cn, "ITC_MASTER", adOpenStatic, adLockOptimistic);
  // The edit is left pending on purpose: losing the connection must not need the edit to be stored
  // or cancelled first.
  rs->SetValue("IC_NAME", Value("pending"));
  // The recordset holds a plain pointer to its connection, so the connection has to make its
  // recordsets let go as it is destroyed. Otherwise the recordset's destructor would call
  // CommitGroupQuietly on an object that no longer exists.
  cn.reset();
  EXPECT_FALSE(rs->IsOpen());
}

}  // namespace
}  // namespace tmu
