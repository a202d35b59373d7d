/*
 * Turns late-bound IDispatch calls into calls on C++ objects, and exceptions back into COM errors.
 * A client resolves a name against the object's member table; Invoke then maps the DISPID back to
 * that table, lets the Module count the call or inject a fault, wraps the arguments and hands them
 * to the derived class's Call. What is thrown on the way ends in Report, so the exception does not
 * reach the COM client. The VARIANT conversions raise Fault, so they rely on running inside such a
 * call. Objects count their own references and report their creation and destruction to the
 * Module.
 */
#include "automation_win32.h"
#include "database/jet_errors.h"

#include <cmath>
#include <cwctype>
#include <limits>

#include "base/error.h"
#include "database/ado/ado_value_win32.h"
#include "module_win32.h"
#include "platform/platform_win32.h"

namespace adostub {

const IID IID_StubObject = {
    0x7c6a1f3e, 0x5b2d, 0x4e11, {0x9a, 0x70, 0x2d, 0x5b, 0x8c, 0x1e, 0x0f, 0x41}};

namespace {

constexpr const wchar_t* kJetSource = L"Microsoft JET Database Engine";

// The last comparison is true only if both names end together: "Move" against "MoveNext" leaves
// the loop with a terminator facing an N and fails.
bool SameName(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b)
    if (std::towlower(*a) != std::towlower(*b)) return false;
  return *a == *b;
}

// Walks nested VARIANT references to the innermost one. A by-reference scalar such as VT_BYREF |
// VT_I4 ends the walk and is resolved by the later conversion. The result points into the caller's
// data.
const VARIANT* Deref(const VARIANT* v) {
  while (v && v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
  return v;
}

// A by-reference scalar read as its value.
bool Plain(const VARIANT& in, VARIANT& out) {
  // If the copy fails, ToValue goes on with the by-reference type, which matches none of its cases
  // and raises 3001. After true the caller has to clear out, which may own a BSTR.
  if (!(in.vt & VT_BYREF)) return false;
  ::VariantInit(&out);
  return SUCCEEDED(::VariantCopyInd(&out, const_cast<VARIANT*>(&in)));
}

}  // namespace

// The pointer stays valid after the return, since it leads to a literal or a static string. An
// unlisted number gives an empty text, which EngineFault takes as the sign to use the engine's
// description.
const wchar_t* AdoText(int number) {
  // The Japanese texts of ADO 2.x (msado15.dll) for ErrorValueEnum; the English ones are in the
  // README's table with their source.
  switch (number) {
    case err::kInvalidArgument: {
      // The same text as the engines' (jet_errors.h).
      static const std::wstring text = tmu::Wide(tmu::db::kArgumentsWrong.description);
      return text.c_str();
    }
    case err::kNoCurrentRecord:
      return L"BOF と EOF のいずれかが True になっているか、または現在のレコードが削除されて"
             L"います。要求された操作には、現在のレコードが必要です。";
    case err::kIllegalOperation:
      return L"この操作はこのコンテキストでは許可されていません。";
    case err::kInTransaction:
      return L"トランザクション内では、接続オブジェクトを明示的に閉じることはできません。";
    case err::kFeatureNotAvailable:
      return L"現在の Recordset は更新をサポートしていません。プロバイダ、または選択された"
             L"ロックの種類の制限である可能性があります。";
    case err::kItemNotFound:
      return L"要求された名前、または序数に対応する項目がコレクションで見つかりません。";
    case err::kObjectClosed:
      return L"オブジェクトが閉じている場合は、操作は許可されません。";
    case err::kObjectOpen:
      return L"オブジェクトが開いている場合は、操作は許可されません。";
    case err::kProviderNotFound:
      return L"プロバイダが見つかりません。正しくインストールされていない可能性があります。";
    case err::kInvalidParamInfo:
      return L"パラメータ オブジェクトが正しく定義されていません。矛盾する情報または不完全な"
             L"情報が指定されました。";
    case err::kInvalidConnection:
      return L"この操作を実行するために接続を使用できません。このコンテキストで閉じられているか"
             L"無効です。";
    default:
      return L"";
  }
}

// For example 3021 is 0xBCD, so the client sees 0x800A0BCD.
void RaiseAdo(int number, const wchar_t* objectSource) {
  throw Fault{MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, number), AdoText(number),
              objectSource};
}

void RaiseProvider(HRESULT hr, const std::wstring& description) {
  throw Fault{hr, description, kJetSource};
}

// A number from 1 to 65535 is taken as ADO's: 3704 becomes 0x800A0E78 with the object as its
// source. -2147467259 goes the other way, becoming 0x80004005 with Jet as its source.
Fault EngineFault(const tmu::VbError& e, const wchar_t* objectSource) {
  // The engine numbers ADO's own errors as Err.Number shows them and the provider's by their
  // HRESULT, as ADO does; ADO's texts are the server's own.
  if (e.number > 0 && e.number <= 0xFFFF) {
    const wchar_t* text = AdoText(e.number);
    return Fault{MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, e.number),
                 *text ? std::wstring(text) : tmu::Wide(e.description), objectSource};
  }
  return Fault{static_cast<HRESULT>(e.number), tmu::Wide(e.description), kJetSource};
}

void RaiseFromEngine(const tmu::VbError& e, const wchar_t* objectSource) {
  throw EngineFault(e, objectSource);
}

// A call (a, b, c) arrives as c, b, a and is stored as a, b, c. An indexed put arrives as value,
// index with one named argument: the value goes to put_ and the index becomes argument 0. The
// pointers are borrowed from the DISPPARAMS, so an Args must not outlive the call.
Args::Args(const DISPPARAMS& p) {
  const UINT named = p.cNamedArgs;
  for (UINT i = 0; i < named; ++i)
    if (p.rgdispidNamedArgs[i] == DISPID_PROPERTYPUT) put_ = Deref(&p.rgvarg[i]);
  // Positional arguments follow the named ones in rgvarg, last first.
  for (UINT i = p.cArgs; i > named; --i) args_.push_back(Deref(&p.rgvarg[i - 1]));
}

const VARIANT* Args::at(size_t i) const {
  if (i >= args_.size()) return nullptr;
  const VARIANT* v = args_[i];
  // A skipped optional argument still takes up a position, so it has to read as absent without
  // shifting those after it.
  if (!v || (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND)) return nullptr;
  return v;
}

// The invariant locale keeps numbers and dates from changing with the user's settings.
// SysStringLen preserves embedded null characters, and a null BSTR counts as an empty string.
// VT_NULL has no text form and raises 3001.
std::wstring TextOf(const VARIANT& v, const wchar_t* source) {
  VARIANT t;
  ::VariantInit(&t);
  if (FAILED(::VariantChangeTypeEx(&t, const_cast<VARIANT*>(&v), LOCALE_INVARIANT, 0, VT_BSTR)))
    RaiseAdo(err::kInvalidArgument, source);
  std::wstring s(t.bstrVal ? t.bstrVal : L"", t.bstrVal ? ::SysStringLen(t.bstrVal) : 0);
  ::VariantClear(&t);
  return s;
}

// Text such as "12" is accepted, and a value outside 32 bits raises 3001. A VT_I4 owns no memory,
// so nothing is cleared.
long LongOf(const VARIANT& v, const wchar_t* source) {
  VARIANT t;
  ::VariantInit(&t);
  if (FAILED(::VariantChangeTypeEx(&t, const_cast<VARIANT*>(&v), LOCALE_INVARIANT, 0, VT_I4)))
    RaiseAdo(err::kInvalidArgument, source);
  return t.lVal;
}

std::wstring Args::Text(size_t i, const wchar_t* source, const wchar_t* fallback) const {
  const VARIANT* v = at(i);
  return v ? TextOf(*v, source) : std::wstring(fallback);
}

// The fallback stands in for an omitted argument only; one that is present but not convertible
// raises 3001.
long Args::Long(size_t i, const wchar_t* source, long fallback) const {
  const VARIANT* v = at(i);
  return v ? LongOf(*v, source) : fallback;
}

std::wstring Args::PutAsText(const wchar_t* source) const {
  if (!put_) RaiseAdo(err::kInvalidArgument, source);
  return TextOf(*put_, source);
}

long Args::PutAsLong(const wchar_t* source) const {
  if (!put_) RaiseAdo(err::kInvalidArgument, source);
  return LongOf(*put_, source);
}

// By-reference input is copied to a plain VARIANT first and converted by a second pass through
// this function.
tmu::Value ToValue(const VARIANT& in, const wchar_t* source) {
  VARIANT plain;
  if (Plain(in, plain)) {
    tmu::Value r = ToValue(plain, source);
    ::VariantClear(&plain);
    return r;
  }
  switch (in.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return tmu::Value::Null();
    case VT_BSTR:
      return tmu::Value(tmu::Utf8FromBstr(in.bstrVal));
    case VT_BOOL:
      // True is stored as -1, VB's value for it, so a comparison with True still holds in SQL or
      // in the client.
      return tmu::Value(static_cast<std::int64_t>(in.boolVal == VARIANT_FALSE ? 0 : -1));
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8: {
      VARIANT t;
      ::VariantInit(&t);
      if (FAILED(::VariantChangeType(&t, const_cast<VARIANT*>(&in), 0, VT_I8)))
        RaiseAdo(err::kInvalidArgument, source);
      return tmu::Value(static_cast<std::int64_t>(t.llVal));
    }
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DECIMAL:
    // A date is stored as its serial number of days: noon on 31 December 1899 becomes 1.5.
    case VT_DATE: {
      VARIANT t;
      ::VariantInit(&t);
      if (FAILED(::VariantChangeType(&t, const_cast<VARIANT*>(&in), 0, VT_R8)))
        RaiseAdo(err::kInvalidArgument, source);
      return tmu::Value(t.dblVal);
    }
    default:
      RaiseAdo(err::kInvalidArgument, source);
  }
}

// The type is set after the allocation has succeeded, so a failure leaves a valid VT_EMPTY.
// Earlier content of out is overwritten, not freed; a caller that wants no result may pass null.
HRESULT PutText(const std::wstring& s, VARIANT* out) {
  if (!out) return S_OK;
  ::VariantInit(out);
  out->bstrVal = ::SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  if (!out->bstrVal) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  return S_OK;
}

void FromValue(const tmu::Value& value, VARIANT* out) {
  if (!out) return;
  ::VariantInit(out);
  if (value.IsNull()) {
    out->vt = VT_NULL;
  } else if (value.IsText()) {
    out->bstrVal = tmu::BstrFromUtf8(value.AsText());
    if (!out->bstrVal) RaiseProvider(E_OUTOFMEMORY, L"メモリが不足しています。");
    out->vt = VT_BSTR;
  } else if (value.IsDouble()) {
    out->vt = VT_R8;
    out->dblVal = value.AsDouble();
  } else if (value.AsInteger() >= std::numeric_limits<std::int32_t>::min() &&
             value.AsInteger() <= std::numeric_limits<std::int32_t>::max()) {
    // Jet's Long Integer; it has no wider whole number.
    out->vt = VT_I4;
    out->lVal = static_cast<LONG>(value.AsInteger());
  } else {
    // 2147483647 still fits a Long, while 2147483648 is handed over as the Double 2147483648.0.
    out->vt = VT_R8;
    out->dblVal = static_cast<double>(value.AsInteger());
  }
}

// The new object starts with one reference, which belongs to its creator.
Object::Object(const wchar_t* className, const wchar_t* progId)
    : className_(className), progId_(progId) {
  Module::Get().Created(className_);
}

Object::~Object() {
  Module::Get().Released(className_);
}

// The two bases have separate vtables, so each interface needs its own cast. IID_StubObject yields
// the IDispatch pointer, and FromDispatch depends on that when it casts back.
HRESULT Object::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_StubObject) {
    *out = static_cast<IDispatch*>(this);
  } else if (riid == IID_ISupportErrorInfo) {
    *out = static_cast<ISupportErrorInfo*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG Object::AddRef() {
  return static_cast<ULONG>(::InterlockedIncrement(&refs_));
}

ULONG Object::Release() {
  // The count is kept in a local because refs_ is gone after the delete.
  const LONG n = ::InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT Object::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;  // no type library: names are resolved by GetIDsOfNames only
  return S_OK;
}

HRESULT Object::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return DISP_E_BADINDEX;
}

// The member's DISPID is filled in even when argument names follow, but the call as a whole then
// fails with DISP_E_UNKNOWNNAME.
HRESULT Object::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids || count == 0) return E_INVALIDARG;
  HRESULT hr = S_OK;
  ids[0] = DISPID_UNKNOWN;
  for (const Member& m : Members())
    if (SameName(m.name, names[0])) ids[0] = m.id;
  if (ids[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  // Named arguments are not supported by name: every call passes them by position.
  for (UINT i = 1; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

const wchar_t* Object::MemberName(DISPID id) const {
  for (const Member& m : Members())
    if (m.id == id) return m.name;
  return nullptr;
}

HRESULT Object::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* info, UINT* argError) {
  if (argError) *argError = 0;
  const wchar_t* name = MemberName(id);
  if (!name) return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS none{};
  const DISPPARAMS& p = params ? *params : none;
  // Initialised before anything can throw, because Report clears it.
  if (result) ::VariantInit(result);
  try {
    // Counting comes first: an injected fault leaves here as an exception, so Call does not run.
    Module::Get().CountCall(className_, name);
    const Args args(p);
    if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && !args.put())
      return DISP_E_PARAMNOTOPTIONAL;
    Call(id, flags, args, result);
    return S_OK;
  } catch (const Fault& f) {
    return Report(f, result, info);
  } catch (const tmu::VbError& e) {
    // Whatever the engine raised in a call that does not map it itself.
    return Report(EngineFault(e, progId_), result, info);
  } catch (...) {
    return Report(Fault{E_OUTOFMEMORY, L"メモリが不足しています。", progId_}, result, info);
  }
}

// Clearing the result keeps a half-filled value from reaching the client together with an error.
HRESULT Object::Report(const Fault& f, VARIANT* result, EXCEPINFO* info) {
  if (result) ::VariantClear(result);
  // The same error through both channels: EXCEPINFO for this call, the error object for a
  // client that asks GetErrorInfo (VB's Err.Source and Err.Description come from either).
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(::CreateErrorInfo(&create))) {
    create->SetGUID(IID_IDispatch);
    create->SetSource(const_cast<LPOLESTR>(f.source.c_str()));
    create->SetDescription(const_cast<LPOLESTR>(f.description.c_str()));
    IErrorInfo* error = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&error)))) {
      ::SetErrorInfo(0, error);
      // SetErrorInfo holds its own reference, so the local ones are released.
      error->Release();
    }
    create->Release();
  }
  // DISP_E_EXCEPTION sends the client to EXCEPINFO; without one, the HRESULT itself is the only
  // way to tell it what failed.
  if (!info) return f.hr;
  *info = EXCEPINFO{};
  info->wCode = 0;
  info->scode = f.hr;
  // The client frees both strings.
  info->bstrSource = ::SysAllocString(f.source.c_str());
  info->bstrDescription = ::SysAllocString(f.description.c_str());
  return DISP_E_EXCEPTION;
}

HRESULT Object::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IDispatch ? S_OK : S_FALSE;
}

// Objects of other servers do not know IID_StubObject and give nullptr. The pointer returned is
// borrowed and lasts as long as the caller's reference to p.
Object* FromDispatch(IUnknown* p) {
  if (!p) return nullptr;
  void* out = nullptr;
  if (FAILED(p->QueryInterface(IID_StubObject, &out)) || !out) return nullptr;
  // The void pointer has to pass through IDispatch, the type QueryInterface stored; a direct cast
  // to Object would skip the base adjustment.
  auto* o = static_cast<Object*>(static_cast<IDispatch*>(out));
  o->Release();  // the caller holds its own reference to p
  return o;
}

}  // namespace adostub
