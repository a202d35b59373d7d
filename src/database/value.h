// A field value as the engine hands it over: Null, a whole number, a floating-point number or text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tmu {

class Value {
 public:
  Value() = default;  // Null
  Value(std::int64_t n) : v_(n) {}
  Value(int n) : v_(static_cast<std::int64_t>(n)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}

  static Value Null() { return Value(); }

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool IsInteger() const { return std::holds_alternative<std::int64_t>(v_); }
  bool IsDouble() const { return std::holds_alternative<double>(v_); }
  bool IsText() const { return std::holds_alternative<std::string>(v_); }

  std::int64_t AsInteger() const { return std::get<std::int64_t>(v_); }
  double AsDouble() const { return std::get<double>(v_); }
  const std::string& AsText() const { return std::get<std::string>(v_); }

  bool operator==(const Value& o) const { return v_ == o.v_; }

  // Makes the value this text, reusing the storage of a text it already holds.
  void AssignText(std::string_view s) {
    if (auto* t = std::get_if<std::string>(&v_))
      t->assign(s);
    else
      v_.emplace<std::string>(s);
  }

 private:
  std::variant<std::monostate, std::int64_t, double, std::string> v_;
};

// The Windows test for text that converts to a number (VarParseNumFromStr with the standard
// flags, Japanese locale). Used by the engine's IsNumeric and by the per-field test alike.
bool IsNumericText(std::string_view text);
// The same test without the shortcut for plain ASCII digits, which must agree with it.
bool IsNumericTextByRules(std::string_view text);
// Null is never numeric; numbers always are; text as above.
bool IsNumeric(const Value& value);

// A Double as Windows renders it: 15 significant digits, no trailing zeros, fixed while below
// 1E+15 and within 15 digits after the point ("1", "3.5", "0.00000015", "1E+15", "1E-16").
std::string NumberToText(double d);

// The value converted to text; Null raises "invalid use of Null" (94).
std::string ValueToText(const Value& value);

}  // namespace tmu
