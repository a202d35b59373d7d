// What the ADO engine's objects share: ADO's objects called by member name through automation,
// VARIANTs that clear themselves, failures numbered as Visual Basic's Err.Number shows them, and
// the session that the engine and everything it makes hold in common.
#pragma once

#include "platform/win32_api.h"
// The COM and automation declarations need the types of windows.h first.
#include <oleauto.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database/value.h"

namespace tmu::adoclient {

// ADO values that only this engine passes.
constexpr int adStateOpen = 1;

// A failed call as the updater reports it: VbError with the number Visual Basic's Err.Number
// shows and VB's text or the system's.
[[noreturn]] void RaiseHr(HRESULT hr);

// A VARIANT that clears itself.
class Var {
 public:
  Var() { ::VariantInit(&v_); }
  ~Var() { ::VariantClear(&v_); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
  Var(Var&& o) noexcept : v_(o.v_) { ::VariantInit(&o.v_); }

  static Var Text(const std::string& s);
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
  static Var From(const Value& value);

  VARIANT* get() { return &v_; }
  const VARIANT& ref() const { return v_; }

  // The object a result holds (AddRef'd for the caller); throws when it holds none.
  IDispatch* TakeObject();

  bool AsBool() const;
  long AsLong() const;

  Value ToValue() const;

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
  std::string Shown(const std::string& description) const;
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
  static Dispatch Create(const wchar_t* progId, Kind kind, Session* session);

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
  DISPID Id(const wchar_t* name) const;
  // args in the order of the member's declaration; automation takes them last first.
  Var Invoke(const wchar_t* name, WORD flags, Var* args, size_t count) const;

  IDispatch* p_ = nullptr;
  Kind kind_ = Kind::kConnection;
  Session* session_ = nullptr;
};

}  // namespace tmu::adoclient
