// Jet's rules for a field, read from the declared type of a stand-in column: the stand-in files
// name each column's type as Jet's SQL does (TEXT(50), SHORT, CURRENCY, ...), and a value that
// Jet would refuse is refused here with Jet's error, so that every engine fails where Jet does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database/jet_errors.h"
#include "database/value.h"

struct sqlite3_stmt;

namespace tmu::db {

// Jet's field types, by the names of Jet SQL (Microsoft Jet SQL reference, "SQL data types"):
// TEXT(n)/CHAR(n)/VARCHAR(n) a Text field of n characters; TEXT, MEMO, LONGTEXT a Memo; BYTE
// (TINYINT), SHORT (SMALLINT), LONG (INTEGER, INT, COUNTER), REAL (SINGLE), FLOAT (DOUBLE),
// CURRENCY (MONEY), DATETIME (DATE), BIT (YESNO, LOGICAL), DECIMAL (NUMERIC, DEC). The first word
// of the declared type decides; a column without one (or of another name) is kUntyped, and its
// values are handed over as they are stored.
enum class JetType {
  kUntyped,
  kText,
  kMemo,
  kByte,
  kShort,
  kLong,
  kSingle,
  kDouble,
  kCurrency,
  kDateTime,
  kBoolean,
  kDecimal,
};

struct JetField {
  JetType type = JetType::kUntyped;
  int size = 0;  // kText: the characters (UTF-16 code units) the field holds
};

JetField JetFieldOf(std::string_view declaredType);

// A Text field holds at most 255 characters, or its declared size (Jet 4.0 counts UTF-16 code
// units). Jet refuses a longer value when the row is stored: Jet error 3163 ("The field is too
// small to accept the amount of data you attempted to add. Try inserting or pasting less data.",
// Microsoft Jet Database Engine error messages), which the Jet OLE DB provider returns as
// DB_E_DATAOVERFLOW (0x80040E57, OLE DB error codes).
constexpr int kErrDataOverflow = -2147217833;  // DB_E_DATAOVERFLOW
inline constexpr JetError kFieldTooSmall{
    kErrDataOverflow,
    "フィールドが小さすぎるため、追加しようとしたデータを格納できません。挿入または貼り付ける"
    "データの量を減らしてください。"};

// Whether the value fits the field; Null and non-text values always do here (conversion to the
// field's type is the engine's business).
bool Fits(const JetField& field, const Value& value);

// The rules of every column of a table, in column order.
class FieldRules {
 public:
  FieldRules() = default;
  explicit FieldRules(const std::vector<std::string>& declaredTypes);
  // The rules of the columns of a prepared statement over one table.
  static FieldRules Of(sqlite3_stmt* statement);
  // Throws kFieldTooSmall for the first assigned value that does not fit its field.
  void CheckStore(const std::vector<char>& assigned, const std::vector<Value>& values) const;
  const std::string& DeclaredType(size_t column) const { return declared_.at(column); }
  const JetField& Field(size_t column) const { return fields_[column]; }

 private:
  std::vector<std::string> declared_;
  std::vector<JetField> fields_;
};

}  // namespace tmu::db
