#include "database/source_parser.h"

#include <optional>

#include "base/error.h"
#include "base/text.h"

namespace tmu::db {
namespace {

constexpr std::string_view kSpaces = " \t\r\n\v\f";
bool IsSpace(char c) {
  return kSpaces.find(c) != std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
  return TrimBlanks(s, kSpaces);
}

[[noreturn]] void Malformed() {
  throw VbError(kErrBadConnectionString, "初期化文字列の形式が OLE DB の規則に準拠していません。");
}

// --- recordset sources -------------------------------------------------------------------------

[[noreturn]] void SyntaxError() {
  throw VbError(kErrSyntax,
                "SQL ステートメントが正しくありません。'DELETE'、'INSERT'、'PROCEDURE'、"
                "'SELECT'、または 'UPDATE' を使用してください。");
}

bool IsIdentifierChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  void SkipSpace() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }
  bool AtEnd() {
    SkipSpace();
    return i_ >= s_.size();
  }
  // A keyword, matched case-insensitively and not followed by an identifier character.
  bool Keyword(std::string_view word) {
    SkipSpace();
    if (s_.size() - i_ < word.size()) return false;
    if (!EqualsIgnoringAsciiCase(s_.substr(i_, word.size()), word)) return false;
    if (i_ + word.size() < s_.size() && IsIdentifierChar(s_[i_ + word.size()])) return false;
    i_ += word.size();
    return true;
  }
  bool Symbol(char c) {
    SkipSpace();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  std::optional<std::string> Identifier() {
    SkipSpace();
    if (i_ < s_.size() && s_[i_] == '[') {
      const size_t close = s_.find(']', i_ + 1);
      if (close == std::string_view::npos || close == i_ + 1) return std::nullopt;
      std::string name(s_.substr(i_ + 1, close - i_ - 1));
      i_ = close + 1;
      return name;
    }
    const size_t start = i_;
    while (i_ < s_.size() && IsIdentifierChar(s_[i_])) ++i_;
    if (i_ == start) return std::nullopt;
    return std::string(s_.substr(start, i_ - start));
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

std::string Expect(std::optional<std::string> v) {
  if (!v) SyntaxError();
  return std::move(*v);
}

Condition ParseCondition(Scanner& sc) {
  Condition c;
  if (sc.Keyword("IsNumeric")) {
    if (!sc.Symbol('(')) SyntaxError();
    c.kind = Condition::Kind::kIsNumeric;
    c.field = Expect(sc.Identifier());
    if (!sc.Symbol(')') || !sc.Symbol('=') || !sc.Keyword("True")) SyntaxError();
    return c;
  }
  c.field = Expect(sc.Identifier());
  if (!sc.Symbol('=') || !sc.Symbol('?')) SyntaxError();
  c.kind = Condition::Kind::kEqualsParameter;
  return c;
}

}  // namespace

ConnectionSettings ParseConnectionString(std::string_view text) {
  ConnectionSettings out;
  bool providerSeen = false, sourceSeen = false;
  size_t i = 0;
  while (i < text.size()) {
    // The name runs to the first "=" that is not doubled ("==" stands for "=" in a name).
    std::string name;
    for (;;) {
      if (i >= text.size()) {
        if (!Trim(name).empty()) Malformed();
        break;
      }
      const char c = text[i];
      if (c == ';' && Trim(name).empty()) {  // an empty segment
        name.clear();
        ++i;
        continue;
      }
      if (c == ';') Malformed();
      if (c == '=') {
        if (i + 1 < text.size() && text[i + 1] == '=') {
          name.push_back('=');
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      name.push_back(c);
      ++i;
    }
    const std::string_view key = Trim(name);
    if (key.empty()) {
      if (i >= text.size()) break;
      Malformed();
    }

    // The value: quoted with " or ' (a doubled quote inside standing for one), or plain up to ";".
    std::string value;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      const char q = text[i++];
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == q) {
          if (i + 1 < text.size() && text[i + 1] == q) {
            value.push_back(q);
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value.push_back(text[i++]);
      }
      if (!closed) Malformed();
      while (i < text.size() && IsSpace(text[i])) ++i;
      if (i < text.size() && text[i] != ';') Malformed();
    } else {
      const size_t end = text.find(';', i);
      const size_t stop = end == std::string_view::npos ? text.size() : end;
      value = std::string(Trim(text.substr(i, stop - i)));
      if (value.find_first_of("\"'") == 0) Malformed();
      i = stop;
    }
    if (i < text.size()) ++i;  // the ";"

    if (EqualsIgnoringAsciiCase(key, "Provider")) {
      if (!EqualsIgnoringAsciiCase(value, "Microsoft.Jet.OLEDB.4.0"))
        throw kProviderNotFound.Error();
      providerSeen = true;
    } else if (EqualsIgnoringAsciiCase(key, "Data Source")) {
      out.dataSource = value;
      sourceSeen = true;
    } else if (EqualsIgnoringAsciiCase(key, "Jet OLEDB:Database Password")) {
      out.password = value;
    } else {
      // The property is not named: with an unquoted ";" in a password, a piece of the password
      // would stand where the name is.
      throw VbError(kErrProperty,
                    "接続文字列に、このプロバイダでサポートされていないプロパティがあります。");
    }
  }
  if (!providerSeen) throw kProviderNotFound.Error();
  if (!sourceSeen || Trim(out.dataSource).empty())
    throw VbError(kErrGeneral, "データベース ファイルが指定されていません。");
  return out;
}

Source ParseSource(std::string_view text) {
  Source src;
  Scanner sc(text);
  if (sc.Keyword("DELETE")) {
    src.kind = Source::Kind::kDeleteAll;
    sc.Symbol('*');
    if (!sc.Keyword("FROM")) SyntaxError();
    src.table = Expect(sc.Identifier());
    sc.Symbol(';');
    if (!sc.AtEnd()) SyntaxError();
    return src;
  }
  if (sc.Keyword("SELECT")) {
    src.kind = Source::Kind::kSelect;
    if (!sc.Symbol('*') || !sc.Keyword("FROM")) SyntaxError();
    src.table = Expect(sc.Identifier());
    if (sc.Keyword("WHERE")) {
      do {
        src.conditions.push_back(ParseCondition(sc));
        if (src.conditions.back().kind == Condition::Kind::kEqualsParameter) ++src.parameterCount;
      } while (sc.Keyword("OR"));
    }
    sc.Symbol(';');
    if (!sc.AtEnd()) SyntaxError();
    return src;
  }
  // A bare table name, plain or bracketed.
  src.kind = Source::Kind::kTable;
  auto name = sc.Identifier();
  if (!name || !sc.AtEnd()) SyntaxError();
  src.table = std::move(*name);
  return src;
}

}  // namespace tmu::db
