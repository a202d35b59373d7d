#include "database/source_parser.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/error.h"

namespace tmu::db {
namespace {

int ErrorNumberOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const VbError& e) {
    return e.number;
  }
  return 0;
}

TEST(ParseConnectionString, TheUpdatersString) {
  const auto cs = ParseConnectionString(
      "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\Data\\ETC_MST.mdb;Jet OLEDB:Database "
      "Password=marigolds;");
  EXPECT_EQ(cs.dataSource, "C:\\Data\\ETC_MST.mdb");
  EXPECT_EQ(cs.password, "marigolds");
}

TEST(ParseConnectionString, NamesIgnoreCaseAndSpacesAroundThem) {
  const auto cs = ParseConnectionString(
      " provider = microsoft.jet.oledb.4.0 ; DATA SOURCE= C:\\a.mdb ;jet oledb:database "
      "password=;");
  EXPECT_EQ(cs.dataSource, "C:\\a.mdb");
  EXPECT_EQ(cs.password, "");
}

TEST(ParseConnectionString, QuotedValues) {
  struct Case {
    const char* text;
    const char* dataSource;
  } cases[] = {
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"C:\\a;b\\x.mdb\";", "C:\\a;b\\x.mdb"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source='C:\\a;b\\x.mdb';", "C:\\a;b\\x.mdb"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"C:\\a\"\"b\\x.mdb\";", "C:\\a\"b\\x.mdb"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source='C:\\it''s\\x.mdb'", "C:\\it's\\x.mdb"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"C:\\it's\\x.mdb\" ;", "C:\\it's\\x.mdb"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseConnectionString(c.text).dataSource, c.dataSource);
}

TEST(ParseConnectionString, PasswordInQuotes) {
  EXPECT_EQ(ParseConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb;"
                                  "Jet OLEDB:Database Password=\"p;w\"\"d\";")
                .password,
            "p;w\"d");
}

TEST(ParseConnectionString, Refusals) {
  struct Case {
    const char* text;
    int number;
  } cases[] = {
      {"Provider=SQLOLEDB;Data Source=a.mdb;", kErrProviderNotFound},
      {"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=a.mdb;", kErrProviderNotFound},
      {"Data Source=a.mdb;", kErrProviderNotFound},
      {"Provider=Microsoft.Jet.OLEDB.4.0;", kErrGeneral},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb;User ID=Admin;", kErrProperty},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb;Mode=Share Deny None;", kErrProperty},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"a.mdb;", kErrBadConnectionString},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"a\".mdb;", kErrBadConnectionString},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source;", kErrBadConnectionString},
      {"Provider=Microsoft.Jet.OLEDB.4.0;=a.mdb;", kErrBadConnectionString},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb;garbage", kErrBadConnectionString},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorNumberOf([&] { ParseConnectionString(c.text); }), c.number) << c.text;
}

TEST(ParseConnectionString, ErrorsNeverRepeatTheString) {
  // An unquoted ";" in the password makes its second half look like a property.
  try {
    ParseConnectionString(
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb;Jet OLEDB:Database "
        "Password=abc;defgh=ij;");
    FAIL();
  } catch (const VbError& e) {
    EXPECT_EQ(e.number, kErrProperty);
    EXPECT_EQ(e.description.find("defgh"), std::string::npos);
    EXPECT_EQ(e.description.find("ij"), std::string::npos);
  }
  try {
    ParseConnectionString(
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb;Jet OLEDB:Database "
        "Password=secretpw;Bogus=secretpw");
    FAIL();
  } catch (const VbError& e) {
    EXPECT_EQ(e.description.find("secretpw"), std::string::npos);
  }
}

TEST(ParseSource, TableName) {
  const Source s = ParseSource("ETC_DATA");
  EXPECT_EQ(s.kind, Source::Kind::kTable);
  EXPECT_EQ(s.table, "ETC_DATA");
  EXPECT_EQ(ParseSource("[My Table]").table, "My Table");
}

TEST(ParseSource, DeleteAll) {
  for (const char* text :
       {"DELETE * FROM ITC_MAST;", "delete * from ITC_MAST", "DELETE FROM ITC_MAST ;"}) {
    const Source s = ParseSource(text);
    EXPECT_EQ(s.kind, Source::Kind::kDeleteAll) << text;
    EXPECT_EQ(s.table, "ITC_MAST") << text;
  }
}

TEST(ParseSource, SelectWithConditions) {
  const Source s = ParseSource(
      "SELECT * FROM ETC_DATA WHERE IsNumeric(ITC_IN_ROAD) = True OR IsNumeric(ITC_IN_GATE) = True "
      "OR IC_CODE = 'it''s' OR [入口料金所] = ?");
  EXPECT_EQ(s.kind, Source::Kind::kSelect);
  EXPECT_EQ(s.table, "ETC_DATA");
  ASSERT_EQ(s.conditions.size(), 4u);
  EXPECT_EQ(s.conditions[0].kind, Condition::Kind::kIsNumeric);
  EXPECT_EQ(s.conditions[0].field, "ITC_IN_ROAD");
  EXPECT_EQ(s.conditions[1].field, "ITC_IN_GATE");
  EXPECT_EQ(s.conditions[2].kind, Condition::Kind::kEqualsText);
  EXPECT_EQ(s.conditions[2].field, "IC_CODE");
  EXPECT_EQ(s.conditions[2].text, "it's");
  EXPECT_EQ(s.conditions[3].kind, Condition::Kind::kEqualsParameter);
  EXPECT_EQ(s.conditions[3].field, "入口料金所");
  EXPECT_EQ(s.parameterCount, 1);
}

TEST(ParseSource, AnythingElseIsASyntaxError) {
  for (const char* text : {
           "",
           "ETC DATA",
           "SELECT IC_CODE FROM ITC_MASTER",
           "SELECT * FROM ITC_MASTER WHERE IC_CODE = 123",
           "SELECT * FROM ITC_MASTER WHERE IC_CODE = 'unterminated",
           "SELECT * FROM ITC_MASTER WHERE IC_CODE <> '1'",
           "SELECT * FROM ITC_MASTER WHERE IC_CODE = '1' AND IC_NAME = '2'",
           "SELECT * FROM ITC_MASTER WHERE IsNumeric(IC_CODE) = False",
           "SELECT * FROM ITC_MASTER WHERE",
           "SELECT * FROM ITC_MASTER ORDER BY IC_CODE",
           "SELECT * FROM ITC_MASTER; DROP TABLE ITC_MASTER",
           "DELETE * FROM",
           "DELETE * FROM ITC_MAST WHERE IC_COD = '1'",
           "UPDATE ITC_MAST SET IC_NAM = 'x'",
           "DROP TABLE ITC_MAST",
       })
    EXPECT_EQ(ErrorNumberOf([&] { ParseSource(text); }), kErrSyntax) << text;
}

}  // namespace
}  // namespace tmu::db
