#include "database/ado/ado_dispatch_win32.h"

#include <cstdint>
#include <limits>

#include "base/error.h"
#include "database/ado/ado_value_win32.h"
#include "platform/platform_win32.h"

namespace tmu::adoclient {

namespace {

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

std::wstring FromBstr(BSTR b) {
  return b ? std::wstring(b, ::SysStringLen(b)) : std::wstring();
}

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

}  // namespace

[[noreturn]] void RaiseHr(HRESULT hr) {
  throw VbError(ErrorNumber(hr), SystemText(hr));
}

Var Var::Text(const std::string& s) {
  Var r;
  r.v_.bstrVal = BstrFromUtf8(s);
  if (!r.v_.bstrVal) RaiseHr(E_OUTOFMEMORY);
  r.v_.vt = VT_BSTR;
  return r;
}

Var Var::From(const Value& value) {
  if (value.IsNull()) return Null();
  if (value.IsText()) return Text(value.AsText());
  if (value.IsDouble()) return Double(value.AsDouble());
  const std::int64_t n = value.AsInteger();
  if (n >= std::numeric_limits<std::int32_t>::min() &&
      n <= std::numeric_limits<std::int32_t>::max())
    return Long(static_cast<long>(n));
  return Double(static_cast<double>(n));
}

IDispatch* Var::TakeObject() {
  if (v_.vt != VT_DISPATCH || !v_.pdispVal) RaiseHr(DISP_E_TYPEMISMATCH);
  IDispatch* d = v_.pdispVal;
  v_.pdispVal = nullptr;
  v_.vt = VT_EMPTY;
  return d;
}

bool Var::AsBool() const {
  if (v_.vt == VT_BOOL) return v_.boolVal != VARIANT_FALSE;
  return AsLong() != 0;
}

long Var::AsLong() const {
  Var t;
  const HRESULT hr = ChangeType(t.get(), v_, VT_I4);
  if (FAILED(hr)) RaiseHr(hr);
  return t.v_.lVal;
}

Value Var::ToValue() const {
  return ValueFromVariant(v_);
}

std::string Session::Shown(const std::string& description) const {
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

Dispatch Dispatch::Create(const wchar_t* progId, Kind kind, Session* session) {
  CLSID clsid;
  HRESULT hr = ::CLSIDFromProgID(progId, &clsid);
  if (FAILED(hr)) RaiseHr(hr);
  IDispatch* d = nullptr;
  hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&d));
  if (FAILED(hr) || !d) RaiseHr(FAILED(hr) ? hr : E_NOINTERFACE);
  return Dispatch(d, kind, session);
}

DISPID Dispatch::Id(const wchar_t* name) const {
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

Var Dispatch::Invoke(const wchar_t* name, WORD flags, Var* args, size_t count) const {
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

}  // namespace tmu::adoclient
