#include "database/ado/ado_value_win32.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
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

// Digits of a decimal text, leading zeros and the trailing zeros of a fraction aside.
int SignificantDigits(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  if (text.find('.') != std::string_view::npos) {
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
  }
  const size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? 0 : static_cast<int>(digits.size() - first);
}

// "-" for a negative value, the digits of `magnitude` (in decimal, most significant first) with a
// point before the last `scale` of them.
std::string WithScale(bool negative, std::string digits, int scale) {
  if (digits.size() <= static_cast<size_t>(scale))
    digits.insert(0, static_cast<size_t>(scale) - digits.size() + 1, '0');
  if (scale > 0) {
    digits.insert(digits.size() - static_cast<size_t>(scale), 1, '.');
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  if (negative && digits != "0") digits.insert(0, 1, '-');
  return digits;
}

}  // namespace

std::string DecimalText(const DECIMAL& d) {
  // The 96-bit magnitude in three 32-bit limbs, divided by ten until nothing is left; 32-bit
  // targets have no wider integer than 64 bits.
  std::uint32_t limb[3] = {d.Hi32, static_cast<std::uint32_t>(d.Lo64 >> 32),
                           static_cast<std::uint32_t>(d.Lo64)};
  std::string digits;
  do {
    std::uint64_t rest = 0;
    for (std::uint32_t& l : limb) {
      const std::uint64_t cur = (rest << 32) | l;
      l = static_cast<std::uint32_t>(cur / 10);
      rest = cur % 10;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + rest));
  } while (limb[0] || limb[1] || limb[2]);
  return WithScale((d.sign & DECIMAL_NEG) != 0, digits, d.scale);
}

std::string CurrencyText(const CY& c) {
  const bool negative = c.int64 < 0;
  // The magnitude of the most negative value does not fit a signed 64-bit number.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(c.int64) : static_cast<std::uint64_t>(c.int64);
  return WithScale(negative, std::to_string(magnitude), 4);
}

BSTR BstrFromUtf8(std::string_view s) {
  // A field's text fits on the stack, so the BSTR is its one allocation.
  wchar_t small[256];
  std::wstring large;
  wchar_t* units = small;
  if (s.size() > std::size(small)) {
    large.resize(s.size());
    units = large.data();
  }
  const size_t n = Utf8ToUtf16Into(s, units);
  return ::SysAllocStringLen(units, static_cast<UINT>(n));
}

std::string Utf8FromBstr(BSTR b) {
  return b ? Utf16ToUtf8(b, ::SysStringLen(b)) : std::string();
}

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
    case VT_R4: {
      // A Single means its seven significant digits, as Visual Basic writes it: 2.1 stays 2.1
      // and does not become 2.09999990463257.
      char digits[32];
      std::snprintf(digits, sizeof digits, "%.7g", static_cast<double>(v.fltVal));
      return Value(std::strtod(digits, nullptr));
    }
    case VT_R8:
      return Value(v.dblVal);
    case VT_CY:
    case VT_DECIMAL: {
      // Exactly, as long as a number of ours can hold it.
      const std::string exact = v.vt == VT_CY ? CurrencyText(v.cyVal) : DecimalText(v.decVal);
      std::int64_t whole = 0;
      const char* end = exact.data() + exact.size();
      const auto [at, ec] = std::from_chars(exact.data(), end, whole);
      if (ec == std::errc() && at == end) return Value(whole);
      if (SignificantDigits(exact) > 15) return Value(exact);
      Temp t;
      ChangeType(t, v, VT_R8);
      return Value(t.v.dblVal);
    }
    case VT_DATE:
      return Value(DateText(v.date));
    case VT_BSTR:
      return Value(Utf8FromBstr(v.bstrVal));
    default: {
      Temp t;
      ChangeType(t, v, VT_BSTR);
      return Value(Utf8FromBstr(t.v.bstrVal));
    }
  }
}

}  // namespace tmu
