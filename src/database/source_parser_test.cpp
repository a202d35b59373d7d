#include "database/source_parser.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/error.h"
#include "support/error_of.h"

namespace tmu::db {
namespace {

TEST(ParseConnectionString, AcceptedStrings) {
  struct Case {
    const char* text;
    const char* dataSource;
    const char* password;
  } cases[] = {
      // the updater's own string
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\Data\\ETC_MST.mdb;Jet OLEDB:Database "
       "Password=marigolds;",
       "C:\\Data\\ETC_MST.mdb", "marigolds"},
      // names ignore case and the blanks around them
      {" provider = microsoft.jet.oledb.4.0 ; DATA SOURCE= C:\\a.mdb ;jet oledb:database "
       "password=;",
       "C:\\a.mdb", ""},
      // quoted values
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"C:\\a;b\\x.mdb\";", "C:\\a;b\\x.mdb", ""},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source='C:\\a;b\\x.mdb';", "C:\\a;b\\x.mdb", ""},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"C:\\a\"\"b\\x.mdb\";", "C:\\a\"b\\x.mdb",
       ""},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source='C:\\it''s\\x.mdb'", "C:\\it's\\x.mdb", ""},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"C:\\it's\\x.mdb\" ;", "C:\\it's\\x.mdb", ""},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb;"
       "Jet OLEDB:Database Password=\"p;w\"\"d\";",
       "a.mdb", "p;w\"d"},
  };
  for (const auto& c : cases) {
    const auto cs = ParseConnectionString(c.text);
    EXPECT_EQ(cs.dataSource, c.dataSource) << c.text;
    EXPECT_EQ(cs.password, c.password) << c.text;
  }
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
    EXPECT_EQ(test::ErrorOf([&] { ParseConnectionString(c.text); }).number, c.number) << c.text;
}

TEST(ParseConnectionString, ErrorsNeverRepeatTheString) {
  const struct {
    const char* text;
    std::vector<const char*> secrets;  // parts of the string the description must not hold
  } cases[] = {
      // An unquoted ";" in the password makes its second half look like a property.
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb;Jet OLEDB:Database "
       "Password=abc;defgh=ij;",
       {"defgh", "ij"}},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb;Jet OLEDB:Database "
       "Password=secretpw;Bogus=secretpw",
       {"secretpw"}},
  };
  for (const auto& c : cases) {
    const VbError e = test::ErrorOf([&] { ParseConnectionString(c.text); });
    EXPECT_EQ(e.number, kErrProperty) << c.text;
    for (const char* secret : c.secrets)
      EXPECT_EQ(e.description.find(secret), std::string::npos) << secret;
  }
}

TEST(ParseSource, TablesAndDeleteAll) {
  const struct {
    const char* text;
    Source::Kind kind;
    const char* table;
  } cases[] = {
      {"ETC_DATA", Source::Kind::kTable, "ETC_DATA"},
      {"[My Table]", Source::Kind::kTable, "My Table"},
      {"DELETE * FROM ITC_MAST;", Source::Kind::kDeleteAll, "ITC_MAST"},
      {"delete * from ITC_MAST", Source::Kind::kDeleteAll, "ITC_MAST"},
      {"DELETE FROM ITC_MAST ;", Source::Kind::kDeleteAll, "ITC_MAST"},
  };
  for (const auto& c : cases) {
    const Source s = ParseSource(c.text);
    EXPECT_EQ(s.kind, c.kind) << c.text;
    EXPECT_EQ(s.table, c.table) << c.text;
    EXPECT_TRUE(s.conditions.empty()) << c.text;
  }
}

TEST(ParseSource, SelectWithConditions) {
  const Source s = ParseSource(
      "SELECT * FROM ETC_DATA WHERE IsNumeric(ITC_IN_ROAD) = True OR IsNumeric(ITC_IN_GATE) = True "
      "OR [入口料金所] = ?");
  EXPECT_EQ(s.kind, Source::Kind::kSelect);
  EXPECT_EQ(s.table, "ETC_DATA");
  ASSERT_EQ(s.conditions.size(), 3u);
  EXPECT_EQ(s.conditions[0].kind, Condition::Kind::kIsNumeric);
  EXPECT_EQ(s.conditions[0].field, "ITC_IN_ROAD");
  EXPECT_EQ(s.conditions[1].field, "ITC_IN_GATE");
  EXPECT_EQ(s.conditions[2].kind, Condition::Kind::kEqualsParameter);
  EXPECT_EQ(s.conditions[2].field, "入口料金所");
  EXPECT_EQ(s.parameterCount, 1);
}

TEST(ParseSource, AnythingElseIsASyntaxError) {
  for (const char* text : {
           "",
           "ETC DATA",
           "SELECT IC_CODE FROM ITC_MASTER",
           "SELECT * FROM ITC_MASTER WHERE IC_CODE = 123",
           "SELECT * FROM ITC_MASTER WHERE IC_CODE = '102'",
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
    EXPECT_EQ(test::ErrorOf([&] { ParseSource(text); }).number, kErrSyntax) << text;
}

}  // namespace
}  // namespace tmu::db
