#include "database/engine_ado.h"

#include "platform/win32_api.h"
// The COM and automation declarations need the types of windows.h first.
#include <oleauto.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/platform_win32.h"

namespace tmu {

namespace {

// ADO values that only this engine passes.
constexpr int adStateOpen = 1;
constexpr int adParamInput = 1;
constexpr int adInteger = 3;
constexpr int adDouble = 5;
constexpr int adVarWChar = 202;
// Jet commits a transaction in parts once it needs more locks than this property allows (9,500
// by default); a transaction over a whole master must stay one.
constexpr const wchar_t* kMaxLocksProperty = L"Jet OLEDB:Max Locks Per File";
constexpr long kMaxLocks = 1000000;

// The error number as the updater reports it: an ADO error of the automation facility
// (0x800Axxxx) by its own number, as Visual Basic does; every other failure by its HRESULT.
std::int32_t ErrorNumber(HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_CONTROL && FAILED(hr)) return HRESULT_CODE(hr);
  return static_cast<std::int32_t>(hr);
}

std::string SystemText(HRESULT hr) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring s = n && text ? std::wstring(text, n) : std::wstring();
  if (text) ::LocalFree(text);
  while (!s.empty() && (s.back() == L'\r' || s.back() == L'\n' || s.back() == L' ')) s.pop_back();
  return s.empty() ? std::string("オートメーション エラーです。") : Narrow(s);
}

[[noreturn]] void RaiseHr(HRESULT hr) {
  throw VbError(ErrorNumber(hr), SystemText(hr));
}

std::wstring FromBstr(BSTR b) {
  return b ? std::wstring(b, ::SysStringLen(b)) : std::wstring();
}

// A VARIANT that clears itself.
class Var {
 public:
  Var() { ::VariantInit(&v_); }
  ~Var() { ::VariantClear(&v_); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
  Var(Var&& o) noexcept : v_(o.v_) { ::VariantInit(&o.v_); }

  static Var Text(const std::string& s) {
    Var r;
    r.v_.vt = VT_BSTR;
    const std::wstring w = Wide(s);
    r.v_.bstrVal = ::SysAllocStringLen(w.c_str(), static_cast<UINT>(w.size()));
    if (!r.v_.bstrVal) RaiseHr(E_OUTOFMEMORY);
    return r;
  }
  static Var Long(long n) {
    Var r;
    r.v_.vt = VT_I4;
    r.v_.lVal = n;
    return r;
  }
  static Var Double(double d) {
    Var r;
    r.v_.vt = VT_R8;
    r.v_.dblVal = d;
    return r;
  }
  static Var Null() {
    Var r;
    r.v_.vt = VT_NULL;
    return r;
  }
  // An optional argument left out.
  static Var Missing() {
    Var r;
    r.v_.vt = VT_ERROR;
    r.v_.scode = DISP_E_PARAMNOTFOUND;
    return r;
  }
  static Var Object(IDispatch* d) {
    Var r;
    r.v_.vt = VT_DISPATCH;
    r.v_.pdispVal = d;
    if (d) d->AddRef();
    return r;
  }
  static Var From(const Value& value) {
    if (value.IsNull()) return Null();
    if (value.IsText()) return Text(value.AsText());
    if (value.IsDouble()) return Double(value.AsDouble());
    const std::int64_t n = value.AsInteger();
    if (n >= std::numeric_limits<std::int32_t>::min() &&
        n <= std::numeric_limits<std::int32_t>::max())
      return Long(static_cast<long>(n));
    return Double(static_cast<double>(n));
  }

  VARIANT* get() { return &v_; }
  const VARIANT& ref() const { return v_; }

  // The object a result holds (AddRef'd for the caller); throws when it holds none.
  IDispatch* TakeObject() {
    if (v_.vt != VT_DISPATCH || !v_.pdispVal) RaiseHr(DISP_E_TYPEMISMATCH);
    IDispatch* d = v_.pdispVal;
    v_.pdispVal = nullptr;
    v_.vt = VT_EMPTY;
    return d;
  }

  bool AsBool() const {
    if (v_.vt == VT_BOOL) return v_.boolVal != VARIANT_FALSE;
    return AsLong() != 0;
  }
  long AsLong() const {
    VARIANT t;
    ::VariantInit(&t);
    const HRESULT hr = ::VariantChangeType(&t, const_cast<VARIANT*>(&v_), 0, VT_I4);
    if (FAILED(hr)) RaiseHr(hr);
    return t.lVal;
  }

  // A field value: Null, a whole number, a floating-point number or text.
  Value ToValue() const {
    switch (v_.vt) {
      case VT_EMPTY:
      case VT_NULL:
        return Value::Null();
      case VT_I1:
        return Value(static_cast<std::int64_t>(v_.cVal));
      case VT_UI1:
        return Value(static_cast<std::int64_t>(v_.bVal));
      case VT_I2:
        return Value(static_cast<std::int64_t>(v_.iVal));
      case VT_UI2:
        return Value(static_cast<std::int64_t>(v_.uiVal));
      case VT_I4:
        return Value(static_cast<std::int64_t>(v_.lVal));
      case VT_UI4:
        return Value(static_cast<std::int64_t>(v_.ulVal));
      case VT_INT:
        return Value(static_cast<std::int64_t>(v_.intVal));
      case VT_I8:
        return Value(static_cast<std::int64_t>(v_.llVal));
      case VT_BOOL:
        return Value(static_cast<std::int64_t>(v_.boolVal == VARIANT_FALSE ? 0 : -1));
      case VT_R4:
        return Value(static_cast<double>(v_.fltVal));
      case VT_R8:
        return Value(v_.dblVal);
      case VT_CY:
      case VT_DECIMAL: {
        VARIANT t;
        ::VariantInit(&t);
        const HRESULT hr = ::VariantChangeType(&t, const_cast<VARIANT*>(&v_), 0, VT_R8);
        if (FAILED(hr)) RaiseHr(hr);
        return Value(t.dblVal);
      }
      case VT_BSTR:
        return Value(Narrow(FromBstr(v_.bstrVal)));
      default: {
        // Dates and anything else: as the system renders them as text.
        VARIANT t;
        ::VariantInit(&t);
        const HRESULT hr = ::VariantChangeType(&t, const_cast<VARIANT*>(&v_), 0, VT_BSTR);
        if (FAILED(hr)) RaiseHr(hr);
        Value r(Narrow(FromBstr(t.bstrVal)));
        ::VariantClear(&t);
        return r;
      }
    }
  }

 private:
  VARIANT v_;
};

// An automation object, called by member name.
class Dispatch {
 public:
  Dispatch() = default;
  explicit Dispatch(IDispatch* owned) : p_(owned) {}
  ~Dispatch() { Reset(); }
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;
  Dispatch(Dispatch&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Dispatch& operator=(Dispatch&& o) noexcept {
    if (this != &o) {
      Reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }

  // A new object of the class that the ProgID names.
  static Dispatch Create(const wchar_t* progId) {
    CLSID clsid;
    HRESULT hr = ::CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr)) RaiseHr(hr);
    IDispatch* d = nullptr;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                            IID_IDispatch, reinterpret_cast<void**>(&d));
    if (FAILED(hr) || !d) RaiseHr(FAILED(hr) ? hr : E_NOINTERFACE);
    return Dispatch(d);
  }

  explicit operator bool() const { return p_ != nullptr; }
  IDispatch* get() const { return p_; }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

  Var Call(const wchar_t* name, std::vector<Var> args = {}) const {
    return Invoke(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
  }
  Var Get(const wchar_t* name, std::vector<Var> args = {}) const {
    return Invoke(name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
  }
  void Put(const wchar_t* name, Var value) const {
    std::vector<Var> args;
    args.push_back(std::move(value));
    Invoke(name, DISPATCH_PROPERTYPUT, args);
  }
  void PutRef(const wchar_t* name, Var value) const {
    std::vector<Var> args;
    args.push_back(std::move(value));
    Invoke(name, DISPATCH_PROPERTYPUTREF, args);
  }

 private:
  // args in the order of the member's declaration; automation takes them last first.
  Var Invoke(const wchar_t* name, WORD flags, std::vector<Var>& args) const {
    if (!p_) rt::Raise(rt::kObjectNotSet);
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = p_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) RaiseHr(hr);
    std::vector<VARIANT> reversed;
    reversed.reserve(args.size());
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->ref());
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    params.rgvarg = reversed.empty() ? nullptr : reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      params.rgdispidNamedArgs = &named;
      params.cNamedArgs = 1;
    }
    Var result;
    EXCEPINFO info{};
    UINT argError = 0;
    hr = p_->Invoke(
        id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
        (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) ? nullptr : result.get(), &info,
        &argError);
    if (hr == DISP_E_EXCEPTION) {
      if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
      const HRESULT code = info.scode   ? info.scode
                           : info.wCode ? MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, info.wCode)
                                        : E_FAIL;
      std::string description = Narrow(FromBstr(info.bstrDescription));
      ::SysFreeString(info.bstrDescription);
      ::SysFreeString(info.bstrSource);
      ::SysFreeString(info.bstrHelpFile);
      throw VbError(ErrorNumber(code), description.empty() ? SystemText(code) : description);
    }
    if (FAILED(hr)) RaiseHr(hr);
    return result;
  }

  IDispatch* p_ = nullptr;
};

class AdoConnection final : public Connection {
 public:
  AdoConnection() : cn_(Dispatch::Create(L"ADODB.Connection")) {}

  void Open(const std::string& connectionString, const std::string& userId,
            const std::string& password, int options) override {
    std::vector<Var> args;
    args.push_back(Var::Text(connectionString));
    args.push_back(Var::Text(userId));
    args.push_back(Var::Text(password));
    args.push_back(Var::Long(options));
    cn_.Call(L"Open", std::move(args));
    // Properties(name) is Properties.Item(name): the collection's default member.
    Dispatch properties(cn_.Get(L"Properties").TakeObject());
    std::vector<Var> name;
    name.push_back(Var::Text(Narrow(kMaxLocksProperty)));
    Dispatch property(properties.Get(L"Item", std::move(name)).TakeObject());
    property.Put(L"Value", Var::Long(kMaxLocks));
  }
  void Close() override { cn_.Call(L"Close"); }
  bool IsOpen() const override { return (cn_.Get(L"State").AsLong() & adStateOpen) != 0; }
  void BeginTrans() override { cn_.Call(L"BeginTrans"); }
  void CommitTrans() override { cn_.Call(L"CommitTrans"); }
  void RollbackTrans() override { cn_.Call(L"RollbackTrans"); }

  IDispatch* object() const { return cn_.get(); }

 private:
  Dispatch cn_;
};

IDispatch* ConnectionObject(Connection& connection) {
  auto* ado = dynamic_cast<AdoConnection*>(&connection);
  if (!ado)
    throw VbError(ado::kArgumentsWrong, "引数が間違った型、許容範囲外、または競合しています。");
  return ado->object();
}

class AdoRecordset final : public Recordset {
 public:
  AdoRecordset() : rs_(Dispatch::Create(L"ADODB.Recordset")) {}

  void Open(const std::string& source, Connection& connection, int cursorType, int lockType,
            int options) override {
    std::vector<Var> args;
    args.push_back(Var::Text(source));
    args.push_back(Var::Object(ConnectionObject(connection)));
    args.push_back(Var::Long(cursorType));
    args.push_back(Var::Long(lockType));
    args.push_back(Var::Long(options));
    rs_.Call(L"Open", std::move(args));
  }

  void OpenWithParameters(const std::string& source, const std::vector<Value>& parameters,
                          Connection& connection, int cursorType, int lockType,
                          int options) override {
    (void)options;  // the command's text is given; Open takes the command without options
    Dispatch cmd = Dispatch::Create(L"ADODB.Command");
    cmd.PutRef(L"ActiveConnection", Var::Object(ConnectionObject(connection)));
    cmd.Put(L"CommandText", Var::Text(source));
    Dispatch list(cmd.Get(L"Parameters").TakeObject());
    for (const Value& p : parameters) {
      std::vector<Var> args;
      args.push_back(Var::Text(""));
      const bool text = p.IsText() || p.IsNull();
      const bool whole = p.IsInteger() &&
                         p.AsInteger() >= std::numeric_limits<std::int32_t>::min() &&
                         p.AsInteger() <= std::numeric_limits<std::int32_t>::max();
      args.push_back(Var::Long(text ? adVarWChar : whole ? adInteger : adDouble));
      args.push_back(Var::Long(adParamInput));
      const long size = p.IsText() ? static_cast<long>(Wide(p.AsText()).size()) : 0;
      args.push_back(Var::Long(text ? (size > 0 ? size : 1) : 0));
      args.push_back(Var::From(p));
      Dispatch param(cmd.Call(L"CreateParameter", std::move(args)).TakeObject());
      std::vector<Var> append;
      append.push_back(Var::Object(param.get()));
      list.Call(L"Append", std::move(append));
    }
    std::vector<Var> args;
    args.push_back(Var::Object(cmd.get()));
    args.push_back(Var::Missing());
    args.push_back(Var::Long(cursorType));
    args.push_back(Var::Long(lockType));
    rs_.Call(L"Open", std::move(args));
  }

  bool IsOpen() const override { return (rs_.Get(L"State").AsLong() & adStateOpen) != 0; }
  bool Eof() const override { return rs_.Get(L"EOF").AsBool(); }
  long RecordCount() const override { return rs_.Get(L"RecordCount").AsLong(); }
  void MoveFirst() override { rs_.Call(L"MoveFirst"); }
  void MoveNext() override { rs_.Call(L"MoveNext"); }

  Value GetValue(const std::string& field) const override {
    return Field(field).Get(L"Value").ToValue();
  }
  void SetValue(const std::string& field, const Value& value) override {
    Field(field).Put(L"Value", Var::From(value));
  }

  void AddNew() override { rs_.Call(L"AddNew"); }
  void Update() override { rs_.Call(L"Update"); }
  void CancelUpdate() override { rs_.Call(L"CancelUpdate"); }
  void Close() override { rs_.Call(L"Close"); }

 private:
  // Fields.Item(name)
  Dispatch Field(const std::string& name) const {
    Dispatch fields(rs_.Get(L"Fields").TakeObject());
    std::vector<Var> args;
    args.push_back(Var::Text(name));
    return Dispatch(fields.Get(L"Item", std::move(args)).TakeObject());
  }

  Dispatch rs_;
};

class AdoEngine final : public Engine {
 public:
  AdoEngine() {
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    initialized_ = SUCCEEDED(hr);  // also when this thread had initialised COM already
  }
  ~AdoEngine() override {
    if (initialized_) ::CoUninitialize();
  }
  AdoEngine(const AdoEngine&) = delete;
  AdoEngine& operator=(const AdoEngine&) = delete;

  std::unique_ptr<Connection> NewConnection() override { return std::make_unique<AdoConnection>(); }
  std::unique_ptr<Recordset> NewRecordset() override { return std::make_unique<AdoRecordset>(); }

 private:
  bool initialized_ = false;
};

}  // namespace

std::unique_ptr<Engine> CreateAdoEngine() {
  return std::make_unique<AdoEngine>();
}

}  // namespace tmu
