// The stand-in ADO server on its own: a table of calls, each with the outcome that ADO with the
// Jet 4.0 provider is documented to give (README.md beside this file names the source of each).
// The server must be registered in the prefix (regsvr32), so that the objects are created by
// ProgID as any client creates them.
//
//   tmu_adostub_check DIR     DIR holds the files the test script made with etc-fixture:
//                             ETC_MST.mdb and ETC_DAT.mdb of a version-3 installation protected
//                             with the password "marigolds", VERSION with two rows, and
//                             damaged.mdb (not a database) and quoted.mdb, protected with
//                             the password a;Provider=SQLOLEDB
//
// Prints one line per case; exits 0 when every case had its documented outcome.
#include "platform/win32_api.h"
// The COM and automation declarations need the types of windows.h first.
#include <oleauto.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_win32.h"

namespace {

// One call's outcome, with the number as Visual Basic's Err.Number shows it: an error of
// FACILITY_CONTROL (ADO's own, 0x800A0CC1) by its low word (3265), every other by its HRESULT.
struct Outcome {
  // What GetIDsOfNames or Invoke returned. When the server reports its own error this stays
  // DISP_E_EXCEPTION, and the error itself is in number.
  HRESULT hr = S_OK;
  // 0 after success. It is filled in on each of the three ways a call can fail: the name lookup,
  // an exception, or a plain failing HRESULT from Invoke.
  long number = 0;
  std::wstring description;
  std::wstring errorInfo;  // the same error read back through GetErrorInfo
  // Stays false when the name lookup fails or Invoke fails with some other HRESULT; description
  // and errorInfo are then empty too.
  bool exception = false;  // delivered as DISP_E_EXCEPTION with EXCEPINFO
  // The call's result, owned here: the destructor clears it, which frees a string or releases an
  // object. Code that takes the content out has to mark the VARIANT empty first, as Ptr does.
  VARIANT value{};
  Outcome() { ::VariantInit(&value); }
  Outcome(const Outcome&) = delete;
  // The VARIANT is copied bit for bit and the source is then initialised afresh, so one Outcome is
  // left to free the string or object. Without that, both destructors would release it.
  Outcome(Outcome&& o) noexcept : Outcome() {
    hr = o.hr, number = o.number, description = o.description, errorInfo = o.errorInfo;
    exception = o.exception;
    value = o.value;
    ::VariantInit(&o.value);
  }
  // The old value is cleared before it is overwritten, or its string or object would leak. Cases
  // that reuse one Outcome for several calls depend on this.
  Outcome& operator=(Outcome&& o) noexcept {
    ::VariantClear(&value);
    hr = o.hr, number = o.number, description = o.description, errorInfo = o.errorInfo;
    exception = o.exception;
    value = o.value;
    ::VariantInit(&o.value);
    return *this;
  }
  ~Outcome() { ::VariantClear(&value); }
  bool ok() const { return SUCCEEDED(hr); }
};

// Example: 0x800A0CC1 has facility 10 (FACILITY_CONTROL), so its low word 0x0CC1 gives 3265.
// 0x80040E4D has facility 4 and stays whole, which as a signed Long is -2147217843.
long VbNumber(HRESULT code) {
  if (HRESULT_FACILITY(code) == FACILITY_CONTROL && FAILED(code)) return HRESULT_CODE(code);
  return static_cast<long>(code);
}

// The VARIANT owns a fresh BSTR copy of s. Invoke clears its arguments, so a VARIANT passed to
// Call or Put must not be used or cleared again by the caller.
VARIANT Str(const std::wstring& s) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = ::SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return v;
}
VARIANT Int(long n) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}
// Takes a reference of its own, because clearing the VARIANT after the call releases one. The
// caller's Ptr keeps its reference, and a null d gives a VT_DISPATCH holding null.
VARIANT Obj(IDispatch* d) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = d;
  if (d) d->AddRef();
  return v;
}
// Automation's way to leave out an optional argument in the middle of a list: VT_ERROR with
// DISP_E_PARAMNOTFOUND holds the place, so the arguments after it keep their positions.
VARIANT Missing() {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

// args in declaration order; each is cleared after the call.
Outcome Invoke(IDispatch* d, const wchar_t* name, WORD flags, std::vector<VARIANT> args = {}) {
  Outcome o;
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  o.hr = d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (SUCCEEDED(o.hr)) {
    // DISPPARAMS wants the arguments last to first. These are bitwise copies that share strings
    // and objects with args, so only args is cleared at the end; clearing both would free them
    // twice.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS p{reversed.empty() ? nullptr : reversed.data(), nullptr,
                 static_cast<UINT>(reversed.size()), 0};
    // A property put must name its new value DISPID_PROPERTYPUT, and named arguments come first in
    // the array. After the reversal the last argument, the value, is at index 0, where that name
    // applies. A put has no result, so it passes no result pointer.
    const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    if (put) p.rgdispidNamedArgs = &named, p.cNamedArgs = 1;
    EXCEPINFO info{};
    UINT argError = 0;
    ::SetErrorInfo(0, nullptr);
    o.hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &p, put ? nullptr : &o.value, &info,
                     &argError);
    if (o.hr == DISP_E_EXCEPTION) {
      o.exception = true;
      // A server may postpone filling in EXCEPINFO until asked. This has to run before scode and
      // the strings are read.
      if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
      // EXCEPINFO carries either a full scode or a 16-bit wCode. A wCode is packed as a
      // FACILITY_CONTROL error so that VbNumber unpacks it again: 3021 becomes 0x800A0BCD and
      // comes back as 3021.
      const HRESULT code =
          info.scode ? info.scode : MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, info.wCode);
      o.number = VbNumber(code);
      o.description = info.bstrDescription ? info.bstrDescription : L"";
      ::SysFreeString(info.bstrDescription);
      ::SysFreeString(info.bstrSource);
      ::SysFreeString(info.bstrHelpFile);
      // The thread's error object was cleared just before the call, so what is found here was set
      // during it and is not left over from an earlier failure. GetErrorInfo hands over a
      // reference, hence the Release.
      IErrorInfo* e = nullptr;
      if (::GetErrorInfo(0, &e) == S_OK && e) {
        BSTR text = nullptr;
        e->GetDescription(&text);
        o.errorInfo = text ? text : L"";
        ::SysFreeString(text);
        e->Release();
      }
    } else if (FAILED(o.hr)) {
      o.number = VbNumber(o.hr);
    }
  } else {
    o.number = VbNumber(o.hr);
  }
  // Done after both the call and the error handling, whether or not the name was found, so that
  // callers have nothing to free.
  for (auto& a : args) ::VariantClear(&a);
  return o;
}

// Method and property get are asked for together, as Visual Basic does when the syntax does not
// tell them apart. The same helper therefore serves Open, State and Item.
Outcome Call(IDispatch* d, const wchar_t* name, std::vector<VARIANT> args = {}) {
  return Invoke(d, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args));
}
// how is DISPATCH_PROPERTYPUTREF where an object is assigned by reference, as Visual Basic's Set
// does; the cases use it for a Command's ActiveConnection.
Outcome Put(IDispatch* d, const wchar_t* name, VARIANT v, WORD how = DISPATCH_PROPERTYPUT) {
  return Invoke(d, name, how, {v});
}

// An object that releases itself.
struct Ptr {
  IDispatch* p = nullptr;
  Ptr() = default;
  // Takes over the caller's reference without adding one.
  explicit Ptr(IDispatch* d) : p(d) {}
  // Not explicit, so that a Call result can initialise a Ptr directly. The reference moves out of
  // the Outcome, and marking its VARIANT empty keeps the Outcome's destructor from releasing it as
  // well. A failed call or a result that is no object leaves p null.
  Ptr(Outcome&& o) {
    if (o.ok() && o.value.vt == VT_DISPATCH) {
      p = o.value.pdispVal;
      o.value.vt = VT_EMPTY;
    }
  }
  Ptr(const Ptr&) = delete;
  Ptr(Ptr&& o) noexcept : p(o.p) { o.p = nullptr; }
  ~Ptr() {
    if (p) p->Release();
  }
  IDispatch* operator->() const { return p; }
  IDispatch* get() const { return p; }
};

// Needs COM initialised on this thread and the server registered. If the ProgID is unknown or
// creation fails, the result is a null Ptr and not an error.
Ptr Create(const wchar_t* progId) {
  CLSID clsid;
  IDispatch* d = nullptr;
  if (SUCCEEDED(::CLSIDFromProgID(progId, &clsid)))
    ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                       reinterpret_cast<void**>(&d));
  return Ptr(d);
}

// Set once by wmain before the first case runs; Jet and FileName read it when a case calls them.
std::wstring g_dir;
const std::wstring kPassword = L"marigolds";

// The password goes in without quotes, so one that holds a ';' needs a connection string built by
// hand, as the quoted.mdb case does.
std::wstring Jet(const std::wstring& file, const std::wstring& password = kPassword) {
  return L"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + g_dir + L"\\" + file +
         L";Jet OLEDB:Database Password=" + password + L";";
}

// User and password arguments are empty because the database password travels in the connection
// string. The -1 leaves the options unspecified.
Outcome OpenConnection(IDispatch* cn, const std::wstring& cs) {
  return Call(cn, L"Open", {Str(cs), Str(L""), Str(L""), Int(-1)});
}

// The outcome of Open is dropped: a failed open shows in the calls a case makes on the connection
// afterwards. The result is null when the object could not be created.
Ptr OpenedConnection(const std::wstring& file = L"ETC_MST.mdb") {
  Ptr cn = Create(L"ADODB.Connection");
  if (cn.get()) OpenConnection(cn.get(), Jet(file));
  return cn;
}

// cursor and lock are ADO's numbers: 0 forward-only, 1 keyset, 2 dynamic, 3 static; lock 1 is
// read-only and 3 optimistic, which the cases that write use. The last argument, -1, leaves it to
// ADO to tell a table name from an SQL statement.
Outcome OpenRecordset(IDispatch* rs, const std::wstring& source, IDispatch* cn, long cursor,
                      long lock) {
  return Call(rs, L"Open", {Str(source), Obj(cn), Int(cursor), Int(lock), Int(-1)});
}

// A connection to ETC_MST.mdb and a recordset opened on it, with the outcome of that Open. The
// recordset is released before its connection.
struct OpenedPair {
  // Must stay declared before rs: members are destroyed in reverse order, which is what releases
  // the recordset first.
  Ptr cn;
  Ptr rs;
  Outcome open;
};
enum class InTransaction { kNo, kYes };

OpenedPair Opened(const std::function<Outcome(IDispatch* rs, IDispatch* cn)>& open,
                  InTransaction transaction) {
  OpenedPair r{OpenedConnection(), Create(L"ADODB.Recordset"), {}};
  // Begun before the open, because a DELETE given as the source already runs inside Open. Nothing
  // here ends the transaction: a case that passes kYes has to call RollbackTrans itself, or its
  // changes could reach later cases that count rows in the same file.
  if (transaction == InTransaction::kYes) Call(r.cn.get(), L"BeginTrans");
  r.open = open(r.rs.get(), r.cn.get());
  return r;
}

OpenedPair OpenedRecordset(const std::wstring& source, long cursor, long lock,
                           InTransaction transaction = InTransaction::kNo) {
  return Opened(
      [&](IDispatch* rs, IDispatch* cn) { return OpenRecordset(rs, source, cn, cursor, lock); },
      transaction);
}

// A recordset over the rows of VERSION with a version no row has: none.
Outcome OpenWithoutRows(IDispatch* rs, IDispatch* cn, long cursor) {
  Ptr cmd = Create(L"ADODB.Command");
  Put(cmd.get(), L"ActiveConnection", Obj(cn), DISPATCH_PROPERTYPUTREF);
  Put(cmd.get(), L"CommandText", Str(L"SELECT * FROM VERSION WHERE MST_VER = ?"));
  Ptr p = Call(cmd.get(), L"CreateParameter", {Str(L""), Int(202), Int(1), Int(4), Str(L"none")});
  Ptr params = Call(cmd.get(), L"Parameters");
  Call(params.get(), L"Append", {Obj(p.get())});
  return Call(rs, L"Open", {Obj(cmd.get()), Missing(), Int(cursor), Int(1)});
}

OpenedPair OpenedWithoutRows(long cursor) {
  return Opened([&](IDispatch* rs, IDispatch* cn) { return OpenWithoutRows(rs, cn, cursor); },
                InTransaction::kNo);
}

// Converts the result to a Long whatever its type, so a text "42" compares equal to 42. A value
// that cannot be converted gives -999999, which no case expects. The const_cast is for the API's
// signature; the result goes to t and o.value is left as it is.
long LongOf(const Outcome& o) {
  VARIANT t;
  ::VariantInit(&t);
  if (FAILED(::VariantChangeType(&t, const_cast<VARIANT*>(&o.value), 0, VT_I4))) return -999999;
  return t.lVal;
}

// The first office's field of the typed layout (etc-fixture --typed-offices): its value's
// VARIANT type and its Field.Type as one Long, vt * 1000 + Type.
Outcome TypedField(const wchar_t* name) {
  Ptr cn = OpenedConnection();
  Ptr rs = Create(L"ADODB.Recordset");
  OpenRecordset(rs.get(), L"JID_MASTER", cn.get(), 3, 1);
  Ptr fields = Call(rs.get(), L"Fields");
  Ptr field = Call(fields.get(), L"Item", {Str(name)});
  Outcome value = Call(field.get(), L"Value");
  // A failed read is returned as it stands, so the case reports that error's number and not a
  // meaningless combined value.
  if (!value.ok()) return value;
  Outcome type = Call(field.get(), L"Type");
  if (!type.ok()) return type;
  Outcome o;
  o.value = Int(static_cast<long>(value.value.vt) * 1000 + LongOf(type));
  return o;
}

// A new VERSION row, in a transaction rolled back at the end, with one field assigned and the
// call `then` made on the recordset (or on the field, for "Value").
Outcome AfterAssigning(const wchar_t* name, VARIANT value, const wchar_t* then) {
  Ptr cn = OpenedConnection();
  Ptr rs = Create(L"ADODB.Recordset");
  Call(cn.get(), L"BeginTrans");
  OpenRecordset(rs.get(), then[0] == L'J' ? L"JID_MASTER" : L"VERSION", cn.get(), 2, 3);
  Call(rs.get(), L"AddNew");
  Ptr fields = Call(rs.get(), L"Fields");
  Ptr field = Call(fields.get(), L"Item", {Str(name)});
  Outcome o = Put(field.get(), L"Value", value);
  // If the assignment itself is refused, that refusal is the outcome and the follow-up call is
  // skipped.
  if (o.ok()) o = Call(rs.get(), then[0] == L'J' ? then + 1 : then);
  // Drops the row still being edited, because Close is refused while an edit is pending. The
  // outcomes of these three clean-up calls are ignored, so they cannot hide the one under test.
  Call(rs.get(), L"CancelUpdate");
  Call(rs.get(), L"Close");
  Call(cn.get(), L"RollbackTrans");
  return o;
}

// Only the Outcome that run returns is judged. Set-up calls inside a case drop theirs, so a broken
// set-up shows as a wrong number or value at the end.
struct Case {
  const char* behaviour;
  std::function<Outcome()> run;        // the outcome of the call the case is about
  long number;                         // 0: success
  // A function and not a string, so that a text holding a path is put together from g_dir when the
  // case is checked.
  std::function<std::wstring()> text;  // expected description (nullptr: any non-empty)
  // When left empty for a successful call, success alone is checked and the result is not
  // compared.
  std::optional<long> value;           // expected result of a successful call, as a Long
};

// Must join the path just as Jet does: the missing-file case compares the server's message, path
// included, character for character.
std::wstring FileName(const wchar_t* f) {
  return g_dir + L"\\" + f;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases{
      {"a provider other than Jet 4.0 is not found (adErrProviderNotFound)",
       [] {
         Ptr cn = Create(L"ADODB.Connection");
         return OpenConnection(cn.get(),
                               L"Provider=SQLOLEDB;Data Source=" + FileName(L"ETC_MST.mdb") + L";");
       },
       3706,
       nullptr,
       {}},
      {"no provider named: ADO's default (MSDASQL) is not installed either",
       [] {
         Ptr cn = Create(L"ADODB.Connection");
         return OpenConnection(cn.get(), L"Data Source=" + FileName(L"ETC_MST.mdb") + L";");
       },
       3706,
       nullptr,
       {}},
      {"a missing file: the provider's E_FAIL with Jet's text",
       [] {
         Ptr cn = Create(L"ADODB.Connection");
         return OpenConnection(cn.get(), Jet(L"none.mdb"));
       },
       -2147467259,
       [] { return L"ファイル '" + FileName(L"none.mdb") + L"' が見つかりませんでした。"; },
       {}},
      {"a file that is not a database: the provider's E_FAIL",
       [] {
         Ptr cn = Create(L"ADODB.Connection");
         return OpenConnection(cn.get(), Jet(L"damaged.mdb"));
       },
       -2147467259,
       nullptr,
       {}},
      {"a wrong password: DB_SEC_E_AUTH_FAILED with Jet's text",
       [] {
         Ptr cn = Create(L"ADODB.Connection");
         return OpenConnection(cn.get(), Jet(L"ETC_MST.mdb", L"wrong"));
       },
       -2147217843,
       [] { return std::wstring(L"パスワードが無効です。"); },
       {}},
      {"no password for a protected file",
       [] {
         Ptr cn = Create(L"ADODB.Connection");
         return OpenConnection(cn.get(), Jet(L"ETC_MST.mdb", L""));
       },
       -2147217843,
       nullptr,
       {}},
      {"a quoted password holding ';Provider=' is the password, not a provider",
       [] {
         Ptr cn = Create(L"ADODB.Connection");
         OpenConnection(cn.get(), L"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" +
                                      FileName(L"quoted.mdb") +
                                      L";Jet OLEDB:Database Password=\"a;Provider=SQLOLEDB\";");
         return Call(cn.get(), L"State");
       },
       0, nullptr, 1},
      {"the right password opens the file (State adStateOpen)",
       [] {
         Ptr cn = OpenedConnection();
         return Call(cn.get(), L"State");
       },
       0, nullptr, 1},
      {"Open on an open connection (adErrObjectOpen)",
       [] {
         Ptr cn = OpenedConnection();
         return OpenConnection(cn.get(), Jet(L"ETC_MST.mdb"));
       },
       3705,
       nullptr,
       {}},
      {"Mode starts at adModeUnknown",
       [] {
         Ptr cn = Create(L"ADODB.Connection");
         return Call(cn.get(), L"Mode");
       },
       0, nullptr, 0},
      {"Mode put while closed reads back, and holds through Open",
       [] {
         Ptr cn = Create(L"ADODB.Connection");
         Put(cn.get(), L"Mode", Int(3));  // adModeReadWrite
         OpenConnection(cn.get(), Jet(L"ETC_MST.mdb"));
         Outcome state = Call(cn.get(), L"State");
         if (LongOf(state) != 1) return state;
         return Call(cn.get(), L"Mode");
       },
       0, nullptr, 3},
      {"Mode put while open (adErrObjectOpen)",
       [] {
         Ptr cn = OpenedConnection();
         return Put(cn.get(), L"Mode", Int(8));  // adModeShareDenyWrite
       },
       3705,
       nullptr,
       {}},
      {"Close on a closed connection (adErrObjectClosed)",
       [] {
         Ptr cn = Create(L"ADODB.Connection");
         return Call(cn.get(), L"Close");
       },
       3704,
       nullptr,
       {}},
      {"Close while a transaction is pending (adErrInTransaction)",
       [] {
         Ptr cn = OpenedConnection();
         Call(cn.get(), L"BeginTrans");
         Outcome o = Call(cn.get(), L"Close");
         Call(cn.get(), L"RollbackTrans");
         return o;
       },
       3246,
       nullptr,
       {}},
      {"BeginTrans returns the nesting level",
       [] {
         Ptr cn = OpenedConnection();
         Outcome o = Call(cn.get(), L"BeginTrans");
         Call(cn.get(), L"RollbackTrans");
         return o;
       },
       0, nullptr, 1},
      {"Recordset.Open on a closed connection (adErrInvalidConnection)",
       [] {
         Ptr cn = Create(L"ADODB.Connection");
         Ptr rs = Create(L"ADODB.Recordset");
         return OpenRecordset(rs.get(), L"VERSION", cn.get(), 2, 1);
       },
       3709,
       nullptr,
       {}},
      {"a cursor type out of range (adErrInvalidArgument)",
       [] { return OpenedRecordset(L"VERSION", 9, 1).open; },
       3001,
       nullptr,
       {}},
      {"Open on an open recordset (adErrObjectOpen)",
       [] {
         OpenedPair r = OpenedRecordset(L"VERSION", 3, 1);
         return OpenRecordset(r.rs.get(), L"VERSION", r.cn.get(), 3, 1);
       },
       3705,
       nullptr,
       {}},
      {"a missing table: the provider's DB_E_NOTABLE",
       [] { return OpenedRecordset(L"NO_SUCH_TABLE", 2, 1).open; },
       -2147217865,
       nullptr,
       {}},
      {"EOF of a closed recordset (adErrObjectClosed)",
       [] {
         Ptr rs = Create(L"ADODB.Recordset");
         return Call(rs.get(), L"EOF");
       },
       3704,
       nullptr,
       {}},
      {"DELETE * FROM T; through Recordset.Open leaves the recordset closed",
       [] {
         OpenedPair r = OpenedRecordset(L"DELETE * FROM JID_MASTER;", 2, 3, InTransaction::kYes);
         Outcome o = Call(r.rs.get(), L"State");
         Call(r.cn.get(), L"RollbackTrans");
         return o;
       },
       0, nullptr, 0},
      {"a dynamic cursor on Jet becomes a keyset cursor (CursorType adOpenKeyset)",
       [] {
         OpenedPair r = OpenedRecordset(L"VERSION", 2, 1);
         return Call(r.rs.get(), L"CursorType");
       },
       0, nullptr, 1},
      {"RecordCount of a static cursor is the row count",
       [] {
         OpenedPair r = OpenedRecordset(L"VERSION", 3, 1);
         return Call(r.rs.get(), L"RecordCount");
       },
       0, nullptr, 2},
      {"RecordCount of a forward-only cursor is -1",
       [] {
         OpenedPair r = OpenedRecordset(L"VERSION", 0, 1);
         return Call(r.rs.get(), L"RecordCount");
       },
       0, nullptr, -1},
      {"MoveNext past the last row (adErrNoCurrentRecord)",
       [] {
         OpenedPair r = OpenedRecordset(L"VERSION", 3, 1);
         Call(r.rs.get(), L"MoveNext");
         Call(r.rs.get(), L"MoveNext");
         return Call(r.rs.get(), L"MoveNext");
       },
       3021,
       nullptr,
       {}},
      {"MoveFirst on an empty recordset (BOF and EOF both True)",
       [] {
         OpenedPair r = OpenedWithoutRows(3);
         return Call(r.rs.get(), L"MoveFirst");
       },
       3021,
       nullptr,
       {}},
      {"Fields(name) of a missing field (adErrItemNotFound)",
       [] {
         OpenedPair r = OpenedRecordset(L"VERSION", 2, 1);
         Ptr fields = Call(r.rs.get(), L"Fields");
         return Call(fields.get(), L"Item", {Str(L"NO_SUCH_FIELD")});
       },
       3265,
       nullptr,
       {}},
      {"field names match regardless of letter case",
       [] {
         OpenedPair r = OpenedRecordset(L"VERSION", 2, 1);
         Ptr fields = Call(r.rs.get(), L"Fields");
         Ptr field = Call(fields.get(), L"Item", {Str(L"mst_ver")});
         return Call(field.get(), L"Name");
       },
       0,
       nullptr,
       {}},
      {"a field value at EOF (adErrNoCurrentRecord)",
       [] {
         OpenedPair r = OpenedWithoutRows(2);
         Ptr fields = Call(r.rs.get(), L"Fields");
         Ptr field = Call(fields.get(), L"Item", {Str(L"MST_VER")});
         return Call(field.get(), L"Value");
       },
       3021,
       nullptr,
       {}},
      {"assigning a field of a read-only recordset (adErrFeatureNotAvailable)",
       [] {
         OpenedPair r = OpenedRecordset(L"VERSION", 2, 1);
         Ptr fields = Call(r.rs.get(), L"Fields");
         Ptr field = Call(fields.get(), L"Item", {Str(L"MST_VER")});
         return Put(field.get(), L"Value", Str(L"9.99"));
       },
       3251,
       nullptr,
       {}},
      {"a field keeps its value through Update and reads back what was stored",
       [] {
         OpenedPair r = OpenedRecordset(L"VERSION", 2, 3, InTransaction::kYes);
         Ptr fields = Call(r.rs.get(), L"Fields");
         Ptr field = Call(fields.get(), L"Item", {Str(L"MST_VER")});
         Put(field.get(), L"Value", Int(42));
         Call(r.rs.get(), L"Update");
         Outcome o = Call(field.get(), L"Value");
         Call(r.rs.get(), L"Close");
         Call(r.cn.get(), L"RollbackTrans");
         return o;
       },
       0, nullptr, 42},
      {"Jet OLEDB:Max Locks Per File is settable once the provider serves the connection",
       [] {
         Ptr cn = OpenedConnection();
         Ptr props = Call(cn.get(), L"Properties");
         Ptr prop = Call(props.get(), L"Item", {Str(L"Jet OLEDB:Max Locks Per File")});
         Put(prop.get(), L"Value", Int(1000000));
         return Call(prop.get(), L"Value");
       },
       0, nullptr, 1000000},
      {"Jet OLEDB:Max Locks Per File starts at Jet's default of 9500",
       [] {
         Ptr cn = OpenedConnection();
         Ptr props = Call(cn.get(), L"Properties");
         Ptr prop = Call(props.get(), L"Item", {Str(L"Jet OLEDB:Max Locks Per File")});
         return Call(prop.get(), L"Value");
       },
       0, nullptr, 9500},
      {"a transaction that stores more rows than Max Locks Per File allows (Jet's 3052)",
       [] {
         Ptr cn = OpenedConnection();
         Ptr props = Call(cn.get(), L"Properties");
         Ptr prop = Call(props.get(), L"Item", {Str(L"Jet OLEDB:Max Locks Per File")});
         Put(prop.get(), L"Value", Int(2));
         Call(cn.get(), L"BeginTrans");
         Ptr rs = Create(L"ADODB.Recordset");
         OpenRecordset(rs.get(), L"VERSION", cn.get(), 2, 3);
         Outcome o;
         for (int i = 0; i < 3 && o.ok(); ++i) {
           Call(rs.get(), L"AddNew");
           o = Call(rs.get(), L"Update");
         }
         Call(rs.get(), L"Close");
         Call(cn.get(), L"RollbackTrans");
         return o;
       },
       -2147467259,
       [] {
         return std::wstring(
             L"ファイル共有のロック数が超えました。MaxLocksPerFile レジストリ "
             L"エントリの値を大きくしてください。");
       },
       {}},
      {"a DELETE in a transaction takes a lock per row",
       [] {
         Ptr cn = OpenedConnection();
         Ptr props = Call(cn.get(), L"Properties");
         Ptr prop = Call(props.get(), L"Item", {Str(L"Jet OLEDB:Max Locks Per File")});
         Put(prop.get(), L"Value", Int(19));  // JID_MASTER has 20 rows
         Call(cn.get(), L"BeginTrans");
         Ptr rs = Create(L"ADODB.Recordset");
         Outcome o = OpenRecordset(rs.get(), L"DELETE * FROM JID_MASTER;", cn.get(), 2, 3);
         Call(cn.get(), L"RollbackTrans");
         return o;
       },
       -2147467259,
       nullptr,
       {}},
      {"the provider's properties do not exist before Open (adErrItemNotFound)",
       [] {
         Ptr cn = Create(L"ADODB.Connection");
         Ptr props = Call(cn.get(), L"Properties");
         return Call(props.get(), L"Item", {Str(L"Jet OLEDB:Max Locks Per File")});
       },
       3265,
       nullptr,
       {}},
      {"a Command with a text parameter finds its row",
       [] {
         Ptr cn = OpenedConnection();
         Ptr cmd = Create(L"ADODB.Command");
         Put(cmd.get(), L"ActiveConnection", Obj(cn.get()), DISPATCH_PROPERTYPUTREF);
         Put(cmd.get(), L"CommandText", Str(L"SELECT * FROM VERSION WHERE MST_VER = ?"));
         Ptr p = Call(cmd.get(), L"CreateParameter",
                      {Str(L""), Int(202), Int(1), Int(4), Str(L"2.01")});
         Ptr params = Call(cmd.get(), L"Parameters");
         Call(params.get(), L"Append", {Obj(p.get())});
         Ptr rs = Create(L"ADODB.Recordset");
         Call(rs.get(), L"Open", {Obj(cmd.get()), Missing(), Int(3), Int(1)});
         return Call(rs.get(), L"RecordCount");
       },
       0, nullptr, 1},
      {"a Command as the source and a connection as well (adErrInvalidArgument)",
       [] {
         Ptr cn = OpenedConnection();
         Ptr cmd = Create(L"ADODB.Command");
         Put(cmd.get(), L"ActiveConnection", Obj(cn.get()), DISPATCH_PROPERTYPUTREF);
         Put(cmd.get(), L"CommandText", Str(L"VERSION"));
         Ptr rs = Create(L"ADODB.Recordset");
         return Call(rs.get(), L"Open", {Obj(cmd.get()), Obj(cn.get()), Int(3), Int(1)});
       },
       3001,
       nullptr,
       {}},
      {"appending a variable-length parameter without a size (adErrInvalidParamInfo)",
       [] {
         Ptr cmd = Create(L"ADODB.Command");
         Ptr p = Call(cmd.get(), L"CreateParameter", {Str(L""), Int(202), Int(1), Int(0)});
         Ptr params = Call(cmd.get(), L"Parameters");
         return Call(params.get(), L"Append", {Obj(p.get())});
       },
       3708,
       nullptr,
       {}},
      {"member names resolve regardless of letter case",
       [] {
         Ptr cn = OpenedConnection();
         return Call(cn.get(), L"sTaTe");
       },
       0, nullptr, 1},
      {"an unknown member name: DISP_E_UNKNOWNNAME from GetIDsOfNames",
       [] {
         Ptr cn = Create(L"ADODB.Connection");
         return Call(cn.get(), L"NoSuchMember");
       },
       static_cast<long>(DISP_E_UNKNOWNNAME),
       nullptr,
       {}},
      {"a fault asked for: the 2nd CancelUpdate fails with the HRESULT and text given",
       [] {
         OpenedPair r = OpenedRecordset(L"VERSION", 3, 3);
         Call(r.rs.get(), L"CancelUpdate");
         return Call(r.rs.get(), L"CancelUpdate");
       },
       -2147467259,
       [] { return std::wstring(L"ディスクまたはネットワークのエラーです。"); },
       {}},
      // After the fault: these call CancelUpdate too.
      {"Close with an edit pending: an error (Update or CancelUpdate first)",
       [] { return AfterAssigning(L"MST_VER", Str(L"9.99"), L"Close"); },
       3219,
       [] { return std::wstring(L"この操作はこのコンテキストでは許可されていません。"); },
       {}},
      {"Close after CancelUpdate closes",
       [] {
         Ptr cn = OpenedConnection();
         Ptr rs = Create(L"ADODB.Recordset");
         OpenRecordset(rs.get(), L"VERSION", cn.get(), 2, 3);
         Call(rs.get(), L"AddNew");
         Call(rs.get(), L"CancelUpdate");
         Call(rs.get(), L"Close");
         return Call(rs.get(), L"State");
       },
       0, nullptr, 0},
      {"a text longer than its Text field: Update refused with Jet's 3163 (DB_E_DATAOVERFLOW)",
       [] { return AfterAssigning(L"UPD_DATE", Str(L"2021/04/01 "), L"Update"); },
       -2147217833,
       [] {
         return std::wstring(
             L"フィールドが小さすぎるため、追加しようとしたデータを格納できません。挿入または"
             L"貼り付けるデータの量を減らしてください。");
       },
       {}},
      {"a text of its Text field's size is stored",
       [] { return AfterAssigning(L"UPD_DATE", Str(L"2021/04/01"), L"Update"); },
       0,
       nullptr,
       {}},
      {"a text that is no number for a SHORT field (DB_E_ERRORSOCCURRED)",
       [] { return AfterAssigning(L"CAR_NAME1", Str(L"普通車"), L"JUpdate"); },
       -2147217887,
       nullptr,
       {}},
      {"a LONG field: VT_I4, adInteger", [] { return TypedField(L"JID_CODE_TO"); }, 0, nullptr,
       VT_I4 * 1000 + 3},
      {"a SHORT field: VT_I2, adSmallInt", [] { return TypedField(L"CAR_NAME1"); }, 0, nullptr,
       VT_I2 * 1000 + 2},
      {"a BYTE field: VT_UI1, adUnsignedTinyInt", [] { return TypedField(L"CAR_NAME2"); }, 0,
       nullptr, VT_UI1 * 1000 + 17},
      {"a BIT field: VT_BOOL, adBoolean", [] { return TypedField(L"CAR_NAME3"); }, 0, nullptr,
       VT_BOOL * 1000 + 11},
      {"a CURRENCY field: VT_CY, adCurrency", [] { return TypedField(L"CAR_NAME4"); }, 0, nullptr,
       VT_CY * 1000 + 6},
      {"a DATETIME field: VT_DATE, adDate", [] { return TypedField(L"CAR_NAME5"); }, 0, nullptr,
       VT_DATE * 1000 + 7},
      {"a REAL field: VT_R4, adSingle", [] { return TypedField(L"CAR_NAME6"); }, 0, nullptr,
       VT_R4 * 1000 + 4},
      {"a DECIMAL field: VT_DECIMAL, adNumeric", [] { return TypedField(L"CAR_NAME255"); }, 0,
       nullptr, VT_DECIMAL * 1000 + 131},
      {"a Text field: VT_BSTR, adVarWChar", [] { return TypedField(L"JID_NAME"); }, 0, nullptr,
       VT_BSTR * 1000 + 202},
  };
  return cases;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tmu_adostub_check DIR\n");
    // A wrong command line gives 2, to keep it apart from the 1 for failed cases.
    return 2;
  }
  g_dir = argv[1];
  // Read by the server when it makes its first object.
  ::SetEnvironmentVariableW(
      L"TMU_ADOSTUB_FAULTS",
      L"Recordset.CancelUpdate@2=0x80004005:ディスクまたはネットワークのエラーです。");
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int failures = 0;
  for (const Case& c : Cases()) {
    // Destroyed at the end of each round, and the objects a case made are released when it
    // returns, so no COM object from the cases is left when CoUninitialize runs.
    const Outcome o = c.run();
    std::wstring why;
    // The number is compared first; text and value are looked at only when it matches, so a
    // failing case prints one reason, the first found.
    if (o.number != c.number) {
      why = L"number " + std::to_wstring(o.number) + L", expected " + std::to_wstring(c.number);
    } else if (c.number != 0) {
      // Empty both when the case has no text function and when the number alone matters; the exact
      // comparison below is then skipped, but some text must still have arrived.
      const std::wstring want = c.text ? c.text() : L"";
      // An unknown name is refused by GetIDsOfNames, which returns a bare HRESULT, so the checks
      // for an exception and its texts do not apply.
      const bool lookup = c.number == static_cast<long>(DISP_E_UNKNOWNNAME);
      if (!o.exception && !lookup)
        why = L"not delivered as DISP_E_EXCEPTION";
      else if (o.description.empty() && !lookup)
        why = L"no description";
      else if (!lookup && o.errorInfo != o.description)
        why = L"GetErrorInfo gives '" + o.errorInfo + L"'";
      else if (!want.empty() && o.description != want)
        why = L"text '" + o.description + L"', expected '" + want + L"'";
    } else if (c.value && LongOf(o) != *c.value) {
      why = L"value " + std::to_wstring(LongOf(o)) + L", expected " + std::to_wstring(*c.value);
    }
    if (why.empty()) {
      std::printf("ok   %s (%ld%s%s)\n", c.behaviour, o.number, o.description.empty() ? "" : ": ",
                  tmu::Narrow(o.description).c_str());
    } else {
      ++failures;
      std::printf("FAIL: %s: %s\n", c.behaviour, tmu::Narrow(why).c_str());
    }
  }
  ::CoUninitialize();
  std::printf("%d of %zu server cases failed\n", failures, Cases().size());
  return failures == 0 ? 0 : 1;
}
