#include "database/ado/ado_value_win32.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "base/error.h"
#include "platform/platform_win32.h"

namespace tmu {

namespace {

[[noreturn]] void Fail(HRESULT hr) {
  if (hr == DISP_E_OVERFLOW) rt::Raise(rt::kOverflow);
  if (hr == E_OUTOFMEMORY) rt::Raise(rt::kOutOfMemory);
  rt::Raise(rt::kTypeMismatch);
}

// A VARIANT that clears itself.
struct Temp {
  VARIANT v;
  Temp() { ::VariantInit(&v); }
  ~Temp() { ::VariantClear(&v); }
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;
};

void ChangeType(Temp& out, const VARIANT& in, VARTYPE vt) {
  const HRESULT hr = ::VariantChangeTypeEx(&out.v, const_cast<VARIANT*>(&in), LOCALE_INVARIANT,
                                           VARIANT_NOUSEROVERRIDE, vt);
  if (FAILED(hr)) Fail(hr);
}

std::string FromBstr(BSTR b) {
  return Narrow(b ? std::wstring(b, ::SysStringLen(b)) : std::wstring());
}

}  // namespace

std::string DateText(DATE d) {
  SYSTEMTIME t{};
  if (!::VariantTimeToSystemTime(d, &t)) rt::Raise(rt::kOverflow);
  char buf[32];
  const bool date = std::trunc(d) != 0.0;
  const bool time = d != std::trunc(d);
  if (date && time)
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
  else if (time)
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
  else
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", t.wYear, t.wMonth, t.wDay);
  return buf;
}

Value ValueFromVariant(const VARIANT& v) {
  if (v.vt & VT_BYREF) {
    Temp plain;
    const HRESULT hr = ::VariantCopyInd(&plain.v, const_cast<VARIANT*>(&v));
    if (FAILED(hr)) Fail(hr);
    return ValueFromVariant(plain.v);
  }
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return Value::Null();
    case VT_I1:
      return Value(static_cast<std::int64_t>(v.cVal));
    case VT_UI1:
      return Value(static_cast<std::int64_t>(v.bVal));
    case VT_I2:
      return Value(static_cast<std::int64_t>(v.iVal));
    case VT_UI2:
      return Value(static_cast<std::int64_t>(v.uiVal));
    case VT_I4:
      return Value(static_cast<std::int64_t>(v.lVal));
    case VT_UI4:
      return Value(static_cast<std::int64_t>(v.ulVal));
    case VT_INT:
      return Value(static_cast<std::int64_t>(v.intVal));
    case VT_UINT:
      return Value(static_cast<std::int64_t>(v.uintVal));
    case VT_I8:
      return Value(static_cast<std::int64_t>(v.llVal));
    case VT_BOOL:
      return Value(static_cast<std::int64_t>(v.boolVal == VARIANT_FALSE ? 0 : -1));
    case VT_R4:
      return Value(static_cast<double>(v.fltVal));
    case VT_R8:
      return Value(v.dblVal);
    case VT_CY:
    case VT_DECIMAL: {
      Temp t;
      ChangeType(t, v, VT_R8);
      const double d = t.v.dblVal;
      if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0)
        return Value(static_cast<std::int64_t>(d));
      return Value(d);
    }
    case VT_DATE:
      return Value(DateText(v.date));
    case VT_BSTR:
      return Value(FromBstr(v.bstrVal));
    default: {
      Temp t;
      ChangeType(t, v, VT_BSTR);
      return Value(FromBstr(t.v.bstrVal));
    }
  }
}

}  // namespace tmu
