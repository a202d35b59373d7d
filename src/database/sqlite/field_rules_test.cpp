#include "database/sqlite/field_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error_of.h"
#include "support/sqlite_engine_fixture.h"

namespace tmu {
namespace {

using db::JetField;
using db::JetType;
using test::ErrorOf;

std::string Repeat(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(FieldRules, DeclaredTypesReadAsJetNamesThem) {
  const struct {
    const char* declared;
    JetType type;
    int size;
  } cases[] = {
      {"TEXT(50)", JetType::kText, 50},
      {"text ( 7 )", JetType::kText, 7},
      {"VARCHAR(300)", JetType::kText, 255},  // Jet's Text holds 255 at most
      {"CHAR", JetType::kText, 255},
      {"TEXT", JetType::kMemo, 0},
      {"MEMO", JetType::kMemo, 0},
      {"SHORT", JetType::kShort, 0},
      {"SMALLINT", JetType::kShort, 0},
      {"BYTE", JetType::kByte, 0},
      {"INTEGER", JetType::kLong, 0},
      {"LONG", JetType::kLong, 0},
      {"REAL", JetType::kSingle, 0},
      {"FLOAT", JetType::kDouble, 0},
      {"DOUBLE", JetType::kDouble, 0},
      {"CURRENCY", JetType::kCurrency, 0},
      {"DATETIME", JetType::kDateTime, 0},
      {"BIT", JetType::kBoolean, 0},
      {"DECIMAL(28,4)", JetType::kDecimal, 0},
      {"DECIMAL TEXT(28,4)", JetType::kDecimal, 0},
      {"", JetType::kUntyped, 0},
      {"BLOB", JetType::kUntyped, 0},
      {"TEXT(0)", JetType::kText, 255},
      {"TEXT(x)", JetType::kText, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    const JetField f = db::JetFieldOf(c.declared);
    EXPECT_EQ(f.type, c.type);
    EXPECT_EQ(f.size, c.size);
  }
}

TEST(FieldRules, ATextFitsByItsUtf16CodeUnits) {
  const JetField five{JetType::kText, 5};
  const struct {
    std::string text;
    bool fits;
  } cases[] = {
      {"", true},
      {"abcde", true},
      {"abcdef", false},
      {Repeat("料", 5), true},  // 15 bytes, 5 characters
      {Repeat("料", 6), false},
      {Repeat("\xF0\x9F\x9A\x97", 2) + "a", true},  // two surrogate pairs and one: 5 units
      {Repeat("\xF0\x9F\x9A\x97", 3), false},       // 12 bytes, but 6 units
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(db::Fits(five, Value(c.text)), c.fits);
  }
  // Only Text fields have a size; Null and numbers go to the engine as they are.
  EXPECT_TRUE(db::Fits(five, Value()));
  EXPECT_TRUE(db::Fits(five, Value(1234567)));
  EXPECT_TRUE(db::Fits({JetType::kMemo, 0}, Value(Repeat("x", 70000))));
  EXPECT_TRUE(db::Fits({JetType::kUntyped, 0}, Value(Repeat("x", 70000))));
}

TEST_F(SqliteEngineTest, AValueLongerThanItsFieldIsRefusedWhenTheRowIsStored) {
  const auto path = MakeDb("ETC_MST.mdb",
                           "CREATE TABLE ITC_MASTER(IC_CODE TEXT(5), ROAD_NAME TEXT(3), NOTE TEXT);"
                           "INSERT INTO ITC_MASTER VALUES ('1', '道', 'n');");
  auto cn = OpenDb(path);
  auto rs = OpenRs(*cn, "ITC_MASTER", adOpenDynamic, adLockOptimistic);
  EXPECT_EQ(rs->DeclaredType(rs->FieldPosition("ROAD_NAME")), "TEXT(3)");

  // A new row: the assignment is taken, the store refused with Jet's error, nothing stored, and
  // the edit still pending until it is cancelled.
  rs->AddNew();
  rs->SetValue("IC_CODE", Value("01101"));
  rs->SetValue("ROAD_NAME", Value("東名高速"));
  const VbError e = ErrorOf([&] { rs->Update(); });
  EXPECT_EQ(e.number, db::kFieldTooSmall.number);
  EXPECT_EQ(e.description, db::kFieldTooSmall.description);
  rs->CancelUpdate();
  // An edit of an existing row, to the limit and one beyond it.
  rs->MoveFirst();
  rs->SetValue("ROAD_NAME", Value("東名高"));
  rs->Update();
  rs->SetValue("IC_CODE", Value("123456"));
  EXPECT_EQ(ErrorOf([&] { rs->Update(); }).number, db::kFieldTooSmall.number);
  rs->CancelUpdate();
  // A Memo takes any length.
  rs->SetValue("NOTE", Value(Repeat("長", 1000)));
  rs->Update();
  rs->Close();
  EXPECT_EQ(CountRows(*cn, "ITC_MASTER"), 1);
  auto check = OpenRs(*cn, "ITC_MASTER", adOpenStatic, adLockReadOnly);
  EXPECT_EQ(check->GetValue("IC_CODE"), Value("1"));
  EXPECT_EQ(check->GetValue("ROAD_NAME"), Value("東名高"));
  EXPECT_EQ(check->GetValue("NOTE").AsText().size(), 3000u);
}

}  // namespace
}  // namespace tmu
