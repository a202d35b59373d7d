#include "database/ado/engine_ado.h"

#include "database/ado/ado_value_win32.h"
#include "database/jet_errors.h"

#include "platform/win32_api.h"
// The COM and automation declarations need the types of windows.h first.
#include <oleauto.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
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
// by default); the transaction that replaces a whole master must stay one. Only the connection
// that carries it sets the property, so that a provider refusing it stops nothing else.
constexpr const wchar_t* kMaxLocksProperty = L"Jet OLEDB:Max Locks Per File";
constexpr long kMaxLocks = 1000000;

// The error number as Visual Basic's Err.Number shows a failed automation call, which is what
// the updater reports: an error of the automation facility (0x800Axxxx, ADO's own errors such as
// 0x800A0CC1) by its low word (3265), the dispatch failures that VB has runtime errors for by
// those numbers, and every other failure (the provider's) by its HRESULT, negative.
std::int32_t ErrorNumber(HRESULT hr) {
  if (FAILED(hr) && HRESULT_FACILITY(hr) == FACILITY_CONTROL) return HRESULT_CODE(hr);
  switch (hr) {
    case DISP_E_UNKNOWNNAME:
    case DISP_E_MEMBERNOTFOUND:
      return 438;
    case DISP_E_PARAMNOTOPTIONAL:
      return 449;
    case DISP_E_BADPARAMCOUNT:
      return 450;
    case DISP_E_TYPEMISMATCH:
      return rt::kTypeMismatch;
    case DISP_E_OVERFLOW:
      return rt::kOverflow;
    case E_OUTOFMEMORY:
      return rt::kOutOfMemory;
    default:
      return static_cast<std::int32_t>(hr);
  }
}

// VB's texts for the runtime errors above; the system's text for an HRESULT.
std::string SystemText(HRESULT hr) {
  switch (ErrorNumber(hr)) {
    case 438:
      return "オブジェクトは、このプロパティまたはメソッドをサポートしていません。";
    case 449:
      return "引数は省略できません。";
    case 450:
      return "引数の数が一致していません。または不正なプロパティを指定しています。";
    case rt::kTypeMismatch:
    case rt::kOverflow:
    case rt::kOutOfMemory:
      return rt::Description(ErrorNumber(hr));
    default:
      break;
  }
  if (FAILED(hr) && HRESULT_FACILITY(hr) == FACILITY_CONTROL)
    return "アプリケーション定義またはオブジェクト定義のエラーです。";
  const std::string s = SystemMessage(static_cast<DWORD>(hr));
  return s.empty() ? std::string("オートメーション エラーです。") : s;
}

[[noreturn]] void RaiseHr(HRESULT hr) {
  throw VbError(ErrorNumber(hr), SystemText(hr));
}

std::wstring FromBstr(BSTR b) {
  return b ? std::wstring(b, ::SysStringLen(b)) : std::wstring();
}

// A BSTR that frees itself, so that no conversion that throws leaks one.
class Bstr {
 public:
  Bstr() = default;
  ~Bstr() { ::SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR* out() { return &b_; }
  std::wstring text() const { return FromBstr(b_); }

 private:
  BSTR b_ = nullptr;
};

// EXCEPINFO with its strings freed however the caller leaves.
struct ExcepInfo : EXCEPINFO {
  ExcepInfo() : EXCEPINFO{} {}
  ~ExcepInfo() {
    ::SysFreeString(bstrSource);
    ::SysFreeString(bstrDescription);
    ::SysFreeString(bstrHelpFile);
  }
  ExcepInfo(const ExcepInfo&) = delete;
  ExcepInfo& operator=(const ExcepInfo&) = delete;
};

// Conversions that must not depend on the user's Control Panel settings (date order, decimal
// separator): the invariant locale, without user overrides.
HRESULT ChangeType(VARIANT* out, const VARIANT& in, VARTYPE vt) {
  return ::VariantChangeTypeEx(out, const_cast<VARIANT*>(&in), LOCALE_INVARIANT,
                               VARIANT_NOUSEROVERRIDE, vt);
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
    r.v_.bstrVal = BstrFromUtf8(s);
    if (!r.v_.bstrVal) RaiseHr(E_OUTOFMEMORY);
    r.v_.vt = VT_BSTR;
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
    Var t;
    const HRESULT hr = ChangeType(t.get(), v_, VT_I4);
    if (FAILED(hr)) RaiseHr(hr);
    return t.v_.lVal;
  }

  Value ToValue() const { return ValueFromVariant(v_); }

 private:
  VARIANT v_;
};

// The kinds of ADO object the engine calls; member names are looked up once per kind and name,
// since every object of one kind has the same dispatch identifiers (ADO's dual interfaces).
enum class Kind {
  kConnection,
  kRecordset,
  kCommand,
  kParameters,
  kProperties,
  kProperty,
  kFields,
  kField
};

class AdoConnection;
class AdoRecordset;

// What the engine and everything it makes share: the dispatch identifiers found so far, and the
// connections and recordsets alive, which the end of the program closes.
struct Session {
  // Keyed by the name's address: the engine names members by literals only, and a text met at
  // two addresses is merely looked up twice. No text is built on this per-call path.
  std::map<std::pair<Kind, const wchar_t*>, DISPID> ids;
  std::set<AdoConnection*> connections;
  std::set<AdoRecordset*> recordsets;
  // Each file opened under another path than the one the user knows, with that path
  // (Engine::ShowPathAs); the provider's texts name a file by its Data Source.
  std::map<std::string, std::string> shownPaths;

  // The description with every opened path named as it is shown; the longest path is tried
  // first at each place, so that a path that begins another is not taken for it.
  std::string Shown(const std::string& description) const {
    if (shownPaths.empty()) return description;
    std::string out;
    for (size_t i = 0; i < description.size();) {
      const std::pair<const std::string, std::string>* best = nullptr;
      for (const auto& entry : shownPaths)
        if ((!best || entry.first.size() > best->first.size()) &&
            description.compare(i, entry.first.size(), entry.first) == 0)
          best = &entry;
      if (best) {
        out += best->second;
        i += best->first.size();
      } else {
        out += description[i++];
      }
    }
    return out;
  }
};

// An automation object, called by member name.
class Dispatch {
 public:
  Dispatch() = default;
  Dispatch(IDispatch* owned, Kind kind, Session* session)
      : p_(owned), kind_(kind), session_(session) {}
  ~Dispatch() { Reset(); }
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;
  Dispatch(Dispatch&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), kind_(o.kind_), session_(o.session_) {}
  Dispatch& operator=(Dispatch&& o) noexcept {
    if (this != &o) {
      Reset();
      p_ = std::exchange(o.p_, nullptr);
      kind_ = o.kind_;
      session_ = o.session_;
    }
    return *this;
  }

  // A new object of the class that the ProgID names.
  static Dispatch Create(const wchar_t* progId, Kind kind, Session* session) {
    CLSID clsid;
    HRESULT hr = ::CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr)) RaiseHr(hr);
    IDispatch* d = nullptr;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                            IID_IDispatch, reinterpret_cast<void**>(&d));
    if (FAILED(hr) || !d) RaiseHr(FAILED(hr) ? hr : E_NOINTERFACE);
    return Dispatch(d, kind, session);
  }

  explicit operator bool() const { return p_ != nullptr; }
  IDispatch* get() const { return p_; }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

  Var Call(const wchar_t* name, std::vector<Var> args = {}) const {
    return Invoke(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args.data(), args.size());
  }
  Var Get(const wchar_t* name, std::vector<Var> args = {}) const {
    return Invoke(name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args.data(), args.size());
  }
  // A member that returns an object of the given kind.
  Dispatch GetObject(const wchar_t* name, Kind kind, std::vector<Var> args = {}) const {
    return Dispatch(Get(name, std::move(args)).TakeObject(), kind, session_);
  }
  // A field's value is put once per field and row: no container around the one argument.
  void Put(const wchar_t* name, Var value) const { Invoke(name, DISPATCH_PROPERTYPUT, &value, 1); }
  void PutRef(const wchar_t* name, Var value) const {
    Invoke(name, DISPATCH_PROPERTYPUTREF, &value, 1);
  }

 private:
  DISPID Id(const wchar_t* name) const {
    const auto key = std::make_pair(kind_, name);
    auto it = session_->ids.find(key);
    if (it != session_->ids.end()) return it->second;
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    const HRESULT hr = p_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) RaiseHr(hr);
    session_->ids.emplace(key, id);
    return id;
  }

  // args in the order of the member's declaration; automation takes them last first.
  Var Invoke(const wchar_t* name, WORD flags, Var* args, size_t count) const {
    if (!p_) rt::Raise(rt::kObjectNotSet);
    const DISPID id = Id(name);
    // The calls of the row loops have at most one argument; more go to the heap.
    VARIANT few[4];
    std::vector<VARIANT> many;
    VARIANT* reversed = few;
    if (count > std::size(few)) {
      many.resize(count);
      reversed = many.data();
    }
    for (size_t i = 0; i < count; ++i) reversed[i] = args[count - 1 - i].ref();
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    params.rgvarg = count == 0 ? nullptr : reversed;
    params.cArgs = static_cast<UINT>(count);
    const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    if (put) {
      params.rgdispidNamedArgs = &named;
      params.cNamedArgs = 1;
    }
    Var result;
    ExcepInfo info;
    UINT argError = 0;
    const HRESULT hr = p_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                  put ? nullptr : result.get(), &info, &argError);
    if (hr == DISP_E_EXCEPTION) {
      if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
      // VB takes wCode as the number itself when it is set, and scode otherwise.
      const HRESULT code = info.wCode   ? MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, info.wCode)
                           : info.scode ? info.scode
                                        : E_FAIL;
      std::string description = Narrow(FromBstr(info.bstrDescription));
      throw VbError(ErrorNumber(code),
                    session_->Shown(description.empty() ? SystemText(code) : description));
    }
    if (FAILED(hr)) RaiseHr(hr);
    return result;
  }

  IDispatch* p_ = nullptr;
  Kind kind_ = Kind::kConnection;
  Session* session_ = nullptr;
};

class AdoConnection final : public Connection {
 public:
  explicit AdoConnection(Session& session)
      : session_(session), cn_(Dispatch::Create(L"ADODB.Connection", Kind::kConnection, &session)) {
    session_.connections.insert(this);
  }
  ~AdoConnection() override {
    Abandon();
    session_.connections.erase(this);
  }
  AdoConnection(const AdoConnection&) = delete;
  AdoConnection& operator=(const AdoConnection&) = delete;

  void Open(const std::string& connectionString, const std::string& userId,
            const std::string& password, int options) override {
    // Mode holds on the object from one opening to the next; it is put only when it changes,
    // so that a connection left at ADO's default makes no call for it.
    if (mode_ != objectMode_) {
      cn_.Put(L"Mode", Var::Long(mode_));
      objectMode_ = mode_;
    }
    std::vector<Var> args;
    args.push_back(Var::Text(connectionString));
    args.push_back(Var::Text(userId));
    args.push_back(Var::Text(password));
    args.push_back(Var::Long(options));
    cn_.Call(L"Open", std::move(args));
    maxLocksSet_ = false;
  }
  void Close() override { cn_.Call(L"Close"); }
  bool IsOpen() const override { return (cn_.Get(L"State").AsLong() & adStateOpen) != 0; }
  // ADO accepts Mode only while the connection is closed, which is when it is put (at Open).
  void SetMode(int mode) override { mode_ = mode; }
  void BeginTrans() override {
    if (!maxLocksSet_) {
      // Properties(name) is Properties.Item(name): the collection's default member.
      Dispatch properties = cn_.GetObject(L"Properties", Kind::kProperties);
      std::vector<Var> name;
      name.push_back(Var::Text(Narrow(kMaxLocksProperty)));
      Dispatch property = properties.GetObject(L"Item", Kind::kProperty, std::move(name));
      property.Put(L"Value", Var::Long(kMaxLocks));
      maxLocksSet_ = true;
    }
    cn_.Call(L"BeginTrans");
    ++transactions_;
  }
  void CommitTrans() override {
    cn_.Call(L"CommitTrans");
    if (transactions_ > 0) --transactions_;
  }
  void RollbackTrans() override {
    cn_.Call(L"RollbackTrans");
    if (transactions_ > 0) --transactions_;
  }

  // The connection is dropped (the program's end closes every one) or COM is about to go: what
  // is pending is rolled back and the connection closed, as releasing the connection would do;
  // otherwise Jet keeps the file's .ldb lock file behind.
  void Abandon() noexcept {
    if (!cn_.get()) return;
    try {
      while (transactions_ > 0) RollbackTrans();
    } catch (...) {
      transactions_ = 0;
    }
    try {
      if (IsOpen()) Close();
    } catch (...) {
    }
    cn_.Reset();
  }

  IDispatch* object() const { return cn_.get(); }

 private:
  Session& session_;
  Dispatch cn_;
  int transactions_ = 0;
  bool maxLocksSet_ = false;        // for this opening
  int mode_ = adModeUnknown;        // asked for the next Open
  int objectMode_ = adModeUnknown;  // put on the ADO object (ADO's default until then)
};

IDispatch* ConnectionObject(Connection& connection) {
  auto* ado = dynamic_cast<AdoConnection*>(&connection);
  if (!ado) throw db::kArgumentsWrong.Error();
  return ado->object();
}

class AdoRecordset final : public Recordset {
 public:
  explicit AdoRecordset(Session& session)
      : session_(session), rs_(Dispatch::Create(L"ADODB.Recordset", Kind::kRecordset, &session)) {
    session_.recordsets.insert(this);
  }
  ~AdoRecordset() override {
    Abandon();
    session_.recordsets.erase(this);
  }
  AdoRecordset(const AdoRecordset&) = delete;
  AdoRecordset& operator=(const AdoRecordset&) = delete;

  void Open(const std::string& source, Connection& connection, int cursorType, int lockType,
            int options) override {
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

  void OpenWithParameters(const std::string& source, const std::vector<Value>& parameters,
                          Connection& connection, int cursorType, int lockType,
                          int options) override {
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
      const bool whole = p.IsInteger() &&
                         p.AsInteger() >= std::numeric_limits<std::int32_t>::min() &&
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

  bool IsOpen() const override { return (rs_.Get(L"State").AsLong() & adStateOpen) != 0; }
  bool Eof() const override { return rs_.Get(L"EOF").AsBool(); }
  // The row loops read the count once per row for their status line. A static cursor is a
  // snapshot: its count changes only through rows it adds itself, so it is asked once per
  // opening and again after an AddNew.
  long RecordCount() const override {
    if (static_ && count_ >= 0) return count_;
    const long n = rs_.Get(L"RecordCount").AsLong();
    if (static_) count_ = n;
    return n;
  }
  void MoveFirst() override { rs_.Call(L"MoveFirst"); }
  void MoveNext() override { rs_.Call(L"MoveNext"); }

  Value GetValue(const std::string& field) const override {
    return Field(field).Get(L"Value").ToValue();
  }
  void SetValue(const std::string& field, const Value& value) override {
    Field(field).Put(L"Value", Var::From(value));
  }
  // By position: the Field object is found by its name once per opening, on first use (so an
  // unknown name fails there, as by name), and no name is hashed per row.
  int FieldPosition(const std::string& field) override {
    positions_.push_back({field, nullptr, {}});
    return static_cast<int>(positions_.size() - 1);
  }
  const Value& GetValueAt(int position) const override {
    Position& p = At(position);
    p.value = FieldAt(p).Get(L"Value").ToValue();
    return p.value;
  }
  void SetValueAt(int position, const Value& value) override {
    FieldAt(At(position)).Put(L"Value", Var::From(value));
  }

  void AddNew() override {
    count_ = -1;
    adding_ = true;
    rs_.Call(L"AddNew");
  }
  void Update() override {
    Added();
    rs_.Call(L"Update");
  }
  void CancelUpdate() override {
    Added();
    rs_.Call(L"CancelUpdate");
  }
  void Close() override {
    Forget();
    rs_.Call(L"Close");
  }

  // The program ends: an open recordset is closed and every object of it released.
  void Abandon() noexcept {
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

 private:
  // A Field object follows the current row, so one per name serves the whole opening; the
  // Fields collection is asked once per opening.
  const Dispatch& Field(const std::string& name) const {
    auto it = fieldByName_.find(name);
    if (it != fieldByName_.end()) return it->second;
    if (!fields_) fields_ = rs_.GetObject(L"Fields", Kind::kFields);
    std::vector<Var> args;
    args.push_back(Var::Text(name));
    return fieldByName_.emplace(name, fields_.GetObject(L"Item", Kind::kField, std::move(args)))
        .first->second;
  }
  struct Position {
    std::string name;
    const Dispatch* field;  // in fieldByName_, while this opening lasts
    Value value;            // the last value read through it
  };
  Position& At(int position) const {
    if (position < 0 || static_cast<size_t>(position) >= positions_.size())
      rt::Raise(rt::kInvalidCall);  // not a position this recordset handed out
    return positions_[static_cast<size_t>(position)];
  }
  const Dispatch& FieldAt(Position& p) const {
    if (!p.field) p.field = &Field(p.name);
    return *p.field;
  }
  // An added row is stored or cancelled: the count is asked again.
  void Added() {
    if (adding_) count_ = -1;
    adding_ = false;
  }
  void Forget() noexcept {
    for (Position& p : positions_) p.field = nullptr;
    fieldByName_.clear();
    fields_.Reset();
    static_ = false;
    adding_ = false;
    count_ = -1;
  }

  Session& session_;
  Dispatch rs_;
  mutable Dispatch fields_;
  mutable std::unordered_map<std::string, Dispatch> fieldByName_;
  mutable std::vector<Position> positions_;
  bool static_ = false;      // opened with a static cursor
  bool adding_ = false;      // an AddNew not yet stored or cancelled
  mutable long count_ = -1;  // its RecordCount once asked, -1 when not
};

class AdoEngine final : public Engine {
 public:
  AdoEngine() {
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    initialized_ = SUCCEEDED(hr);  // also when this thread had initialised COM already
  }
  // The program's end drops the run's connections and recordsets before the engine (each rolls
  // back and closes itself); any still alive are abandoned here, before COM goes.
  ~AdoEngine() override { End(); }
  AdoEngine(const AdoEngine&) = delete;
  AdoEngine& operator=(const AdoEngine&) = delete;

  std::unique_ptr<Connection> NewConnection() override {
    return std::make_unique<AdoConnection>(session_);
  }
  std::unique_ptr<Recordset> NewRecordset() override {
    return std::make_unique<AdoRecordset>(session_);
  }
  // A Jet database is its .mdb alone (the .ldb holds only locks): the default plain file copy
  // (CopyDatabase) is the whole of it.
  void ShowPathAs(const std::string& opened, const std::string& shown) override {
    if (!opened.empty()) session_.shownPaths[opened] = shown;
  }

 private:
  // Recordsets first, then their connections; COM goes last.
  void End() noexcept {
    for (AdoRecordset* rs : session_.recordsets) rs->Abandon();
    for (AdoConnection* cn : session_.connections) cn->Abandon();
    if (initialized_) ::CoUninitialize();
    initialized_ = false;
  }

  Session session_;
  bool initialized_ = false;
};

}  // namespace

std::unique_ptr<Engine> CreateAdoEngine(Platform&) {
  return std::make_unique<AdoEngine>();
}

}  // namespace tmu
