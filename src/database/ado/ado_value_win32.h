// Field values as ADO hands them over (VARIANTs) turned into the engine's values, the same in
// every locale: numbers stay numbers, a date becomes text in one fixed form, and nothing passes
// through the user's Control Panel settings (date order, decimal separator).
#pragma once

#include "platform/win32_api.h"
// The automation declarations need the types of windows.h first.
#include <oleauto.h>

#include <string>
#include <string_view>

#include "database/value.h"

namespace tmu {

// Null for Empty and Null; whole numbers (Boolean True as -1) as whole numbers; Double as
// Double, Single as the Double of its seven significant digits; Currency and Decimal as a whole
// number when they hold one that fits 64 bits, else as Double, or as their exact text (DecimalText)
// beyond the 15 digits a Double keeps; a date as "yyyy-mm-dd hh:mm:ss" ("yyyy-mm-dd" at midnight,
// "hh:mm:ss" for a time of day alone, day 0 being 1899-12-30); text as text; anything else as its
// text in the invariant locale. Throws VbError when a value cannot be converted.
Value ValueFromVariant(const VARIANT& v);

// A Decimal or Currency value exactly, in plain decimal digits: "-" for a negative value, a
// point only before a fraction, no trailing zeros after it ("12345678901234567890.5", "0", "-3").
std::string DecimalText(const DECIMAL& d);
std::string CurrencyText(const CY& c);

// A date as ValueFromVariant writes it.
std::string DateText(DATE d);

// Texts across the automation boundary, several per row: a BSTR made from UTF-8 in one
// allocation (nullptr when there is no memory for it), and the UTF-8 of a BSTR (empty for none).
BSTR BstrFromUtf8(std::string_view s);
std::string Utf8FromBstr(BSTR b);

}  // namespace tmu
