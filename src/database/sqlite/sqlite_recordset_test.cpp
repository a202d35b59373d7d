/*
 * Drives the SQLite engine through its connection and recordset interfaces: which sources open,
 * which rows each cursor type sees while rows change, and how edits are stored, cancelled or
 * refused. The tests build a database with MakeDb, mostly connect through OpenDb and OpenRs, and
 * read rows back to check what was stored. Expected failures go through ErrorOf, whose result is
 * compared by number and in places by the name its description quotes. Where it matters that data
 * reached the file, the connection is closed or destroyed and the database opened again before
 * reading.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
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

// Jet compares text without regard to case: ASCII letters only, as the lookups need it.
TEST_F(SqliteEngineTest, EqualsParameterIgnoresAsciiCaseOnly) {
  // Each case runs without and with an index on IC_CODE. The index is built with SQLite's default
  // case-sensitive collation, so a lookup that relied on it alone would miss 'aB1' when asked for
  // "AB1"; rows and their order must be the same either way.
  for (const char* index : {"", "CREATE INDEX I ON ITC_MASTER(IC_CODE);"}) {
    // The two passes use different file names, so the second does not meet the table the first one
    // created.
    auto cn = OpenDb(MakeDb(std::string(*index ? "indexed" : "plain") + ".mdb",
                            std::string("CREATE TABLE ITC_MASTER(IC_CODE TEXT, IC_NAME TEXT);"
                                        "INSERT INTO ITC_MASTER VALUES ('1E5', 'a'), ('&hFf', "
                                        "'b'), ('Ab1', 'c'), ('aB1', 'd'), ('Ｅ１', 'e'), "
                                        "('101', 'f'), ('1e5', 'g');") +
                                index));
    struct Case {
      const char* code;
      std::vector<std::string> names;  // in the table's order
    };
    // "1e5" finds both '1E5' and '1e5', the first and the last row inserted. "10" does not match
    // '101' and "1E5 " does not match '1E5': the whole text counts, trailing space included.
    const Case cases[] = {
        {"1e5", {"a", "g"}}, {"&HFF", {"b"}}, {"AB1", {"c", "d"}},
        {"ｅ１", {}},  // a full-width letter is not ASCII
        {"101", {"f"}},      {"10", {}},      {"1E5 ", {}},
    };
    for (const Case& c : cases) {
      for (int cursor : {adOpenDynamic, adOpenStatic}) {
        SCOPED_TRACE(std::string(c.code) + (*index ? ", indexed" : "") + ", cursor " +
                     std::to_string(cursor));
        auto rs = OpenRs(*cn, "SELECT * FROM ITC_MASTER WHERE IC_CODE = ?", {Value(c.code)}, cursor,
                         adLockReadOnly);
        std::vector<std::string> names;
        for (; !rs->Eof(); rs->MoveNext()) names.push_back(rs->GetValue("IC_NAME").AsText());
        EXPECT_EQ(names, c.names);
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
