#include "database/sqlite/field_rules.h"

#include <sqlite3.h>

#include <cctype>
#include <charconv>

#include "base/text.h"

namespace tmu::db {

namespace {

constexpr int kTextMax = 255;

// Characters as Jet counts them: UTF-16 code units, without building the UTF-16 text.
size_t Utf16Units(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    const char32_t c = DecodeUtf8(s, i);
    units += c > 0xFFFF ? 2 : 1;
  }
  return units;
}

}  // namespace

JetField JetFieldOf(std::string_view declared) {
  size_t b = 0;
  while (b < declared.size() && std::isspace(static_cast<unsigned char>(declared[b]))) ++b;
  size_t e = b;
  while (e < declared.size() &&
         (std::isalnum(static_cast<unsigned char>(declared[e])) || declared[e] == '_'))
    ++e;
  const std::string word = AsciiLower(std::string(declared.substr(b, e - b)));
  // The size in parentheses after the word, if any.
  int size = -1;  // none given; 0: given, but not a size
  size_t p = e;
  while (p < declared.size() && declared[p] == ' ') ++p;
  if (p < declared.size() && declared[p] == '(') {
    size = 0;
    ++p;
    while (p < declared.size() && declared[p] == ' ') ++p;
    int n = 0;
    const auto r = std::from_chars(declared.data() + p, declared.data() + declared.size(), n);
    if (r.ec == std::errc() && n > 0) size = n;
  }

  const auto is = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (word == n) return true;
    return false;
  };
  if (is({"text", "char", "varchar", "character", "nchar", "nvarchar", "string"})) {
    // Jet SQL's TEXT without a size is a Memo; CHAR and VARCHAR without one hold 255.
    if (size < 0 && word == "text") return {JetType::kMemo, 0};
    return {JetType::kText, size <= 0 || size > kTextMax ? kTextMax : size};
  }
  if (is({"memo", "longtext", "longchar", "note", "ntext"})) return {JetType::kMemo, 0};
  if (is({"byte", "tinyint", "integer1"})) return {JetType::kByte, 0};
  if (is({"short", "smallint", "integer2"})) return {JetType::kShort, 0};
  if (is({"long", "integer", "int", "integer4", "counter", "autoincrement"}))
    return {JetType::kLong, 0};
  if (is({"real", "single", "float4", "ieeesingle"})) return {JetType::kSingle, 0};
  if (is({"float", "double", "float8", "ieeedouble", "number"})) return {JetType::kDouble, 0};
  if (is({"currency", "money"})) return {JetType::kCurrency, 0};
  if (is({"datetime", "date", "time", "timestamp"})) return {JetType::kDateTime, 0};
  if (is({"bit", "yesno", "logical", "logical1", "boolean"})) return {JetType::kBoolean, 0};
  if (is({"decimal", "numeric", "dec"})) return {JetType::kDecimal, 0};
  return {};
}

bool Fits(const JetField& field, const Value& value) {
  if (field.type != JetType::kText || !value.IsText()) return true;
  const std::string& s = value.AsText();
  // Each code unit takes one to three bytes (a pair of units four): most texts are decided by
  // their byte length alone.
  if (s.size() <= static_cast<size_t>(field.size)) return true;
  if (s.size() > static_cast<size_t>(field.size) * 3) return false;
  return Utf16Units(s) <= static_cast<size_t>(field.size);
}

FieldRules::FieldRules(const std::vector<std::string>& declaredTypes) : declared_(declaredTypes) {
  fields_.reserve(declared_.size());
  for (const std::string& d : declared_) fields_.push_back(JetFieldOf(d));
}

FieldRules FieldRules::Of(sqlite3_stmt* statement) {
  std::vector<std::string> declared;
  const int count = sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) {
    const char* d = sqlite3_column_decltype(statement, i);
    declared.emplace_back(d ? d : "");
  }
  return FieldRules(declared);
}

void FieldRules::CheckStore(const std::vector<char>& assigned,
                            const std::vector<Value>& values) const {
  for (size_t i = 0; i < fields_.size() && i < assigned.size(); ++i)
    if (assigned[i] && !Fits(fields_[i], values[i])) throw kFieldTooSmall.Error();
}

}  // namespace tmu::db
