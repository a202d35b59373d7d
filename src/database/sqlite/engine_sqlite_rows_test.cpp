// The row path of the SQLite engine's recordset: fields by position, what a store writes, and
// the moment a row is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "database/sqlite/engine_sqlite.h"
#include "support/db.h"
#include "support/error_of.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tmu {
namespace {

class SqliteRowsTest : public ::testing::Test {
 protected:
  SqliteRowsTest() {
    path_ = (dir.path() / "ETC_MDB.mdb").string();
    Exec(
        "CREATE TABLE ETC_DATA(ID INTEGER PRIMARY KEY, A TEXT, B TEXT, C);"
        "INSERT INTO ETC_DATA VALUES (1, 'a1', 'b1', 1), (2, 'a2', 'b2', 2), (3, 'a3', 'b3', 3);"
        // Which fields each store names, in order.
        "CREATE TABLE WRITES(ID INTEGER, FIELD TEXT);"
        "CREATE TRIGGER wa AFTER UPDATE OF A ON ETC_DATA BEGIN "
        "INSERT INTO WRITES VALUES (new.ID, 'A'); END;"
        "CREATE TRIGGER wb AFTER UPDATE OF B ON ETC_DATA BEGIN "
        "INSERT INTO WRITES VALUES (new.ID, 'B'); END;"
        "CREATE TRIGGER wc AFTER UPDATE OF C ON ETC_DATA BEGIN "
        "INSERT INTO WRITES VALUES (new.ID, 'C'); END;");
    cn = engine->NewConnection();
    cn->Open(
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path_ + ";Jet OLEDB:Database Password=;",
        "", "", adConnectUnspecified);
  }

  void Exec(const std::string& sql) { test::Exec(path_, sql, test::Journal::kAsMade); }

  std::unique_ptr<Recordset> OpenRs(const std::string& source, int cursor, int lock) {
    auto rs = engine->NewRecordset();
    rs->Open(source, *cn, cursor, lock, adCmdUnspecified);
    return rs;
  }

  // The fields each store named, as "ID:FIELD", in order.
  std::vector<std::string> Writes() {
    std::vector<std::string> out;
    auto rs = OpenRs("WRITES", adOpenStatic, adLockReadOnly);
    for (; !rs->Eof(); rs->MoveNext())
      out.push_back(ValueToText(rs->GetValue("ID")) + ":" + ValueToText(rs->GetValue("FIELD")));
    return out;
  }

  test::TempDir dir;
  test::TestPlatform platform;
  std::unique_ptr<Engine> engine = CreateSqliteEngine(platform);
  std::string path_;
  std::unique_ptr<Connection> cn;
};

TEST_F(SqliteRowsTest, FieldsByPositionAreTheFieldsByName) {
  auto rs = OpenRs("ETC_DATA", adOpenStatic, adLockOptimistic);
  const int a = rs->FieldPosition("a");  // names match as Jet matches them
  const int c = rs->FieldPosition("C");
  EXPECT_EQ(rs->GetValueAt(a), rs->GetValue("A"));
  EXPECT_EQ(rs->GetValueAt(c), Value(1));
  rs->SetValueAt(a, Value("新"));
  EXPECT_EQ(rs->GetValueAt(a), Value("新"));  // the pending value
  EXPECT_EQ(rs->GetValue("A"), Value("新"));
  rs->Update();
  rs->MoveNext();
  EXPECT_EQ(rs->GetValueAt(a), Value("a2"));
  rs->MoveFirst();
  EXPECT_EQ(rs->GetValueAt(a), Value("新"));  // as stored

  EXPECT_EQ(test::ErrorOf([&] { rs->FieldPosition("NO_SUCH"); }).number, ado::kItemNotFound);
  for (int bad : {-1, 4, 1000}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(test::ErrorOf([&] { rs->GetValueAt(bad); }).number, ado::kItemNotFound);
    EXPECT_EQ(test::ErrorOf([&] { rs->SetValueAt(bad, Value("x")); }).number, ado::kItemNotFound);
  }
  rs->Close();
  EXPECT_EQ(test::ErrorOf([&] { rs->GetValueAt(a); }).number, ado::kObjectClosed);
  EXPECT_EQ(test::ErrorOf([&] { rs->FieldPosition("A"); }).number, ado::kObjectClosed);

  auto ro = OpenRs("ETC_DATA", adOpenStatic, adLockReadOnly);
  EXPECT_EQ(test::ErrorOf([&] { ro->SetValueAt(ro->FieldPosition("A"), Value("x")); }).number,
            ado::kNotSupported);
}

TEST_F(SqliteRowsTest, AStoreWritesOnlyTheFieldsThatChange) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, Value>> sets;
    std::vector<std::string> writes;
  };
  const std::vector<Case> cases = {
      {"one field changes", {{"A", Value("x")}, {"B", Value("b1")}}, {"1:A"}},
      {"nothing changes: no store at all", {{"A", Value("a1")}, {"C", Value(1)}}, {}},
      {"a value of another kind is a change", {{"C", Value("1")}}, {"1:C"}},
      {"Null is a change", {{"B", Value()}}, {"1:B"}},
      {"changed back to what was read is no change",
       {{"A", Value("y")}, {"A", Value("a1")}, {"B", Value("z")}},
       {"1:B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec("UPDATE ETC_DATA SET A = 'a1', B = 'b1', C = 1 WHERE ID = 1; DELETE FROM WRITES;");
    auto rs = OpenRs("ETC_DATA", adOpenStatic, adLockOptimistic);
    EXPECT_EQ(rs->GetValue("A"), Value("a1"));  // the row is read before it is changed
    for (const auto& [field, value] : c.sets) rs->SetValue(field, value);
    rs->Update();
    // The row as stored: the last value given to each field.
    for (size_t i = 0; i < c.sets.size(); ++i) {
      bool last = true;
      for (size_t j = i + 1; j < c.sets.size(); ++j)
        if (std::string(c.sets[j].first) == c.sets[i].first) last = false;
      if (last) {
        EXPECT_EQ(rs->GetValue(c.sets[i].first), c.sets[i].second);
      }
    }
    rs->Close();
    EXPECT_EQ(Writes(), c.writes);
  }

  // A row that was never read is written with every assigned field.
  Exec("DELETE FROM WRITES;");
  auto rs = OpenRs("ETC_DATA", adOpenStatic, adLockOptimistic);
  rs->SetValue("A", Value("a1"));
  rs->Update();
  rs->Close();
  EXPECT_EQ(Writes(), (std::vector<std::string>{"1:A"}));
}

TEST_F(SqliteRowsTest, ARowReadsAsItWasWhenItsFirstFieldWasRead) {
  auto rs = OpenRs("ETC_DATA", adOpenStatic, adLockOptimistic);
  auto other = OpenRs("ETC_DATA", adOpenDynamic, adLockOptimistic);
  EXPECT_EQ(rs->GetValue("A"), Value("a1"));

  // Another recordset of the connection changes the row, outside and inside transactions.
  other->SetValue("B", Value("b-stored"));
  other->Update();
  cn->BeginTrans();
  other->SetValue("C", Value("c-committed"));
  other->Update();
  cn->CommitTrans();
  cn->BeginTrans();
  other->SetValue("A", Value("a-rolled-back"));
  other->Update();
  cn->RollbackTrans();

  EXPECT_EQ(rs->GetValue("B"), Value("b1"));
  EXPECT_EQ(rs->GetValue("C"), Value(1));
  EXPECT_EQ(rs->GetValue("A"), Value("a1"));
  // A store of the row itself reads it anew.
  rs->SetValue("A", Value("a-new"));
  rs->Update();
  EXPECT_EQ(rs->GetValue("B"), Value("b-stored"));
  EXPECT_EQ(rs->GetValue("C"), Value("c-committed"));
  // So does a move.
  other->MoveNext();
  other->SetValue("A", Value("a2-new"));
  other->Update();
  rs->MoveNext();
  EXPECT_EQ(rs->GetValue("A"), Value("a2-new"));
  other->Close();
  rs->Close();
  cn->Close();
}

TEST_F(SqliteRowsTest, AStaticCursorWalksRowidsOfAnySpacingAndItsAppendedRows) {
  Exec(
      "CREATE TABLE T(ID INTEGER PRIMARY KEY, V TEXT);"
      "INSERT INTO T VALUES (-9223372036854775808, 'min'), (-5, 'a'), (0, 'b'), (1, 'c'), "
      "(2, 'd'), (300, 'e'), (70000, 'f'), (9223372036854775806, 'g');");
  auto rs = OpenRs("T", adOpenStatic, adLockOptimistic);
  ASSERT_EQ(rs->RecordCount(), 8);
  const std::vector<std::string> expected = {"min", "a", "b", "c", "d", "e", "f", "g"};
  for (int pass = 0; pass < 2; ++pass) {
    rs->MoveFirst();
    std::vector<std::string> seen;
    for (; !rs->Eof(); rs->MoveNext()) seen.push_back(ValueToText(rs->GetValue("V")));
    EXPECT_EQ(seen, expected);
  }
  // The largest rowid is taken next, then SQLite picks one at random: both become current.
  for (const char* v : {"new1", "new2"}) {
    rs->AddNew();
    rs->SetValue("V", Value(v));
    rs->Update();
    EXPECT_EQ(rs->GetValue("V"), Value(v));
  }
  EXPECT_EQ(rs->RecordCount(), 10);
  rs->MoveNext();
  EXPECT_TRUE(rs->Eof());
  rs->MoveFirst();
  std::vector<std::string> seen;
  for (; !rs->Eof(); rs->MoveNext()) seen.push_back(ValueToText(rs->GetValue("V")));
  std::vector<std::string> all = expected;
  all.insert(all.end(), {"new1", "new2"});
  EXPECT_EQ(seen, all);
}

TEST_F(SqliteRowsTest, ALoopThatReadsAFewFieldsStillGetsEveryFieldAsItWas) {
  Exec("INSERT INTO ETC_DATA VALUES (4, 'a4', 'b4', 4), (5, 'a5', 'b5', 5), (6, 'a6', 'b6', 6);");
  auto rs = OpenRs("ETC_DATA", adOpenStatic, adLockOptimistic);
  auto other = OpenRs("ETC_DATA", adOpenStatic, adLockOptimistic);
  const int a = rs->FieldPosition("A"), b = rs->FieldPosition("B"), c = rs->FieldPosition("C");
  for (int id = 1; !rs->Eof(); ++id, rs->MoveNext()) {
    SCOPED_TRACE(id);
    const std::string n = std::to_string(id);
    EXPECT_EQ(rs->GetValueAt(a), Value("a" + n));
    if (id == 3) {
      // Another recordset stores into the row between two fields read of it, across a
      // transaction: the row reads as it was when its first field was read.
      cn->BeginTrans();
      other->MoveNext(), other->MoveNext();
      other->SetValue("B", Value("other"));
      other->Update();
      cn->CommitTrans();
      EXPECT_EQ(rs->GetValueAt(b), Value("b3"));
    }
    if (id == 4) {
      EXPECT_EQ(rs->GetValueAt(c), Value(4));  // a field not read before
      EXPECT_EQ(rs->GetValueAt(b), Value("b4"));
      rs->SetValueAt(b, Value("new"));
      rs->Update();
      EXPECT_EQ(rs->GetValueAt(b), Value("new"));
      EXPECT_EQ(rs->GetValueAt(c), Value(4));
    }
    if (id >= 5) {
      EXPECT_EQ(rs->GetValueAt(c), Value(id));
      EXPECT_EQ(rs->GetValue("ID"), Value(id));
    }
  }
  rs->MoveFirst();
  std::vector<std::string> bs;
  for (; !rs->Eof(); rs->MoveNext()) bs.push_back(ValueToText(rs->GetValueAt(b)));
  EXPECT_EQ(bs, (std::vector<std::string>{"b1", "b2", "other", "new", "b5", "b6"}));
}

// A loop reads a few fields of each row from one statement that walks the table; what the
// connection changes ahead of it, stores and deletions, is read as it is.
TEST_F(SqliteRowsTest, ALoopSeesWhatTheConnectionChangedAheadOfIt) {
  Exec(
      "DROP TRIGGER wa; DROP TRIGGER wb; DROP TRIGGER wc;"  // a store changes its row only
      "INSERT INTO ETC_DATA VALUES (4, 'a4', 'b4', 4), (5, 'a5', 'b5', 5), (7, 'a7', 'b7', 7),"
      "(8, 'a8', 'b8', 8);");
  auto rs = OpenRs("ETC_DATA", adOpenStatic, adLockOptimistic);
  auto other = OpenRs("ETC_DATA", adOpenDynamic, adLockOptimistic);
  const int a = rs->FieldPosition("A"), b = rs->FieldPosition("B");
  std::vector<std::string> seen;
  for (int row = 1; row <= 3; ++row, rs->MoveNext()) {
    seen.push_back(ValueToText(rs->GetValueAt(a)));
    rs->SetValueAt(b, Value("x" + std::to_string(row)));  // the loop's own store of its row
    rs->Update();
    if (row == 2) {
      // Rows 4 and 5 change ahead of the loop, outside any transaction.
      other->MoveNext(), other->MoveNext(), other->MoveNext();
      other->SetValue("A", Value("a4-new"));
      other->Update();
      other->MoveNext();
      other->SetValue("A", Value("a5-new"));
      other->Update();
    }
  }
  for (int row = 4; row <= 5; ++row, rs->MoveNext()) seen.push_back(ValueToText(rs->GetValueAt(a)));
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "a2", "a3", "a4-new", "a5-new"}));
  // Every row goes, the loop's next row included.
  other->Close();
  OpenRs("DELETE * FROM ETC_DATA;", adOpenDynamic, adLockOptimistic);
  EXPECT_EQ(test::ErrorOf([&] { rs->GetValueAt(a); }).number, ado::kNoCurrentRecord);
  rs->MoveNext();
  EXPECT_EQ(test::ErrorOf([&] { rs->GetValueAt(a); }).number, ado::kNoCurrentRecord);
  rs->Close();
  cn->Close();
}

}  // namespace
}  // namespace tmu
