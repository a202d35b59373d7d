#include "database/ado/ado_recordset_win32.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "base/error.h"
#include "database/ado/ado_connection_win32.h"
#include "platform/platform_win32.h"

namespace tmu::adoclient {

namespace {

// ADO values that only the parameters of a command pass.
constexpr int adParamInput = 1;
constexpr int adInteger = 3;
constexpr int adDouble = 5;
constexpr int adVarWChar = 202;

}  // namespace

AdoRecordset::AdoRecordset(Session& session)
    : session_(session), rs_(Dispatch::Create(L"ADODB.Recordset", Kind::kRecordset, &session)) {
  session_.recordsets.insert(this);
}

AdoRecordset::~AdoRecordset() {
  Abandon();
  session_.recordsets.erase(this);
}

void AdoRecordset::Open(const std::string& source, Connection& connection, int cursorType,
                        int lockType, int options) {
  Forget();
  std::vector<Var> args;
  args.push_back(Var::Text(source));
  args.push_back(Var::Object(ConnectionObject(connection)));
  args.push_back(Var::Long(cursorType));
  args.push_back(Var::Long(lockType));
  args.push_back(Var::Long(options));
  rs_.Call(L"Open", std::move(args));
  static_ = cursorType == adOpenStatic;
}

void AdoRecordset::OpenWithParameters(const std::string& source,
                                      const std::vector<Value>& parameters, Connection& connection,
                                      int cursorType, int lockType, int options) {
  (void)options;  // the command's text is given; Open takes the command without options
  Forget();
  Dispatch cmd = Dispatch::Create(L"ADODB.Command", Kind::kCommand, &session_);
  cmd.PutRef(L"ActiveConnection", Var::Object(ConnectionObject(connection)));
  cmd.Put(L"CommandText", Var::Text(source));
  Dispatch list = cmd.GetObject(L"Parameters", Kind::kParameters);
  for (const Value& p : parameters) {
    std::vector<Var> args;
    args.push_back(Var::Text(""));
    const bool text = p.IsText() || p.IsNull();
    const bool whole = p.IsInteger() && p.AsInteger() >= std::numeric_limits<std::int32_t>::min() &&
                       p.AsInteger() <= std::numeric_limits<std::int32_t>::max();
    args.push_back(Var::Long(text ? adVarWChar : whole ? adInteger : adDouble));
    args.push_back(Var::Long(adParamInput));
    const long size = p.IsText() ? static_cast<long>(Wide(p.AsText()).size()) : 0;
    args.push_back(Var::Long(text ? (size > 0 ? size : 1) : 0));
    args.push_back(Var::From(p));
    Var param = cmd.Call(L"CreateParameter", std::move(args));
    std::vector<Var> append;
    append.push_back(std::move(param));
    list.Call(L"Append", std::move(append));
  }
  std::vector<Var> args;
  args.push_back(Var::Object(cmd.get()));
  args.push_back(Var::Missing());
  args.push_back(Var::Long(cursorType));
  args.push_back(Var::Long(lockType));
  rs_.Call(L"Open", std::move(args));
  static_ = cursorType == adOpenStatic;
}

bool AdoRecordset::IsOpen() const {
  return (rs_.Get(L"State").AsLong() & adStateOpen) != 0;
}

bool AdoRecordset::Eof() const {
  return rs_.Get(L"EOF").AsBool();
}

long AdoRecordset::RecordCount() const {
  if (static_ && count_ >= 0) return count_;
  const long n = rs_.Get(L"RecordCount").AsLong();
  if (static_) count_ = n;
  return n;
}

void AdoRecordset::MoveFirst() {
  rs_.Call(L"MoveFirst");
}

void AdoRecordset::MoveNext() {
  rs_.Call(L"MoveNext");
}

Value AdoRecordset::GetValue(const std::string& field) const {
  return Field(field).Get(L"Value").ToValue();
}

void AdoRecordset::SetValue(const std::string& field, const Value& value) {
  Field(field).Put(L"Value", Var::From(value));
}

int AdoRecordset::FieldPosition(const std::string& field) {
  positions_.push_back({field, nullptr, {}});
  return static_cast<int>(positions_.size() - 1);
}

const Value& AdoRecordset::GetValueAt(int position) const {
  Position& p = At(position);
  p.value = FieldAt(p).Get(L"Value").ToValue();
  return p.value;
}

void AdoRecordset::SetValueAt(int position, const Value& value) {
  FieldAt(At(position)).Put(L"Value", Var::From(value));
}

void AdoRecordset::AddNew() {
  count_ = -1;
  adding_ = true;
  rs_.Call(L"AddNew");
}

void AdoRecordset::Update() {
  Added();
  rs_.Call(L"Update");
}

void AdoRecordset::CancelUpdate() {
  Added();
  rs_.Call(L"CancelUpdate");
}

void AdoRecordset::Close() {
  Forget();
  rs_.Call(L"Close");
}

void AdoRecordset::Abandon() noexcept {
  Forget();
  if (!rs_.get()) return;
  try {
    if (IsOpen()) {
      // ADO refuses to close a recordset with an edit pending (Close Method (ADO)).
      try {
        rs_.Call(L"CancelUpdate");
      } catch (...) {
      }
      rs_.Call(L"Close");
    }
  } catch (...) {
  }
  rs_.Reset();
}

const Dispatch& AdoRecordset::Field(const std::string& name) const {
  auto it = fieldByName_.find(name);
  if (it != fieldByName_.end()) return it->second;
  if (!fields_) fields_ = rs_.GetObject(L"Fields", Kind::kFields);
  std::vector<Var> args;
  args.push_back(Var::Text(name));
  return fieldByName_.emplace(name, fields_.GetObject(L"Item", Kind::kField, std::move(args)))
      .first->second;
}

AdoRecordset::Position& AdoRecordset::At(int position) const {
  if (position < 0 || static_cast<size_t>(position) >= positions_.size())
    rt::Raise(rt::kInvalidCall);  // not a position this recordset handed out
  return positions_[static_cast<size_t>(position)];
}

const Dispatch& AdoRecordset::FieldAt(Position& p) const {
  if (!p.field) p.field = &Field(p.name);
  return *p.field;
}

void AdoRecordset::Added() {
  if (adding_) count_ = -1;
  adding_ = false;
}

void AdoRecordset::Forget() noexcept {
  for (Position& p : positions_) p.field = nullptr;
  fieldByName_.clear();
  fields_.Reset();
  static_ = false;
  adding_ = false;
  count_ = -1;
}

}  // namespace tmu::adoclient
