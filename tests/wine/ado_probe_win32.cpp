// The ADO engine through the ADO registered in the prefix (under Wine the stand-in server of
// tests/adostub): a table of engine calls, each with the error number and description that the
// updater must report for it, Visual Basic's way: ADO's own errors by their positive ADO number,
// the provider's by their negative HRESULT.
//
//   tmu_ado_probe DIR    DIR holds ETC_MST.mdb of a version-3 installation (password
//                        "marigolds", VERSION with the rows 2.01 and 2.02) and damaged.mdb
//
//   tmu_ado_probe --values  only the conversions of field values, which need no server
//   tmu_ado_probe --counted DIR  the calls that reach the server (a fault on a second call)
//
// Prints one line per case; exits 0 when every case had its outcome.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "database/ado/ado_value_win32.h"
#include "database/ado/engine_ado.h"
#include "database/jet_errors.h"
#include "database/value.h"
#include "platform/platform.h"
#include "platform/platform_win32.h"
#include "platform/win32_api.h"

namespace {

std::string g_dir;

std::string Jet(const std::string& file, const std::string& password = "marigolds",
                const std::string& provider = "Microsoft.Jet.OLEDB.4.0") {
  return "Provider=" + provider + ";Data Source=" + g_dir + "\\" + file +
         ";Jet OLEDB:Database Password=" + password + ";";
}

struct Probe {
  std::unique_ptr<tmu::Platform> platform = tmu::CreateSystemPlatform();
  std::unique_ptr<tmu::Engine> engine = tmu::CreateAdoEngine(*platform);
  std::unique_ptr<tmu::Connection> Opened(const std::string& file = "ETC_MST.mdb") {
    auto cn = engine->NewConnection();
    cn->Open(Jet(file), "", "", tmu::adConnectUnspecified);
    return cn;
  }
};

bool Exists(const std::string& path) {
  return ::GetFileAttributesW(tmu::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct Case {
  const char* what;
  std::function<std::string()> run;  // the text of the result when the call succeeds
  std::int32_t number;               // 0: must succeed
  std::string text;                  // the expected result or description ("": any)
};

// A Decimal from its text, as Jet's provider makes one.
VARIANT DecimalOf(const wchar_t* text) {
  VARIANT v;
  ::VariantInit(&v);
  std::wstring copy(text);
  ::VarDecFromStr(copy.data(), LOCALE_INVARIANT, 0, &v.decVal);
  v.vt = VT_DECIMAL;
  return v;
}

VARIANT Variant(VARTYPE vt) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = vt;
  return v;
}

// A field value as the engine hands it on: its kind and its text.
std::string Shown(const VARIANT& v) {
  const tmu::Value value = tmu::ValueFromVariant(v);
  if (value.IsNull()) return "Null";
  if (value.IsText()) return "text " + value.AsText();
  if (value.IsInteger()) return "integer " + std::to_string(value.AsInteger());
  char buf[64];
  std::snprintf(buf, sizeof buf, "double %.17g", value.AsDouble());
  return buf;
}

// How ADO's field values reach the updater, the same whatever the Control Panel says (the check
// runs under the Japanese and under a German locale, which writes dates day first and decimals
// with a comma).
const std::vector<Case>& ValueCases() {
  static const std::vector<Case> cases{
      {"a date and time",
       [] {
         VARIANT v = Variant(VT_DATE);
         v.date = 44456.5;  // 2021-09-17 12:00
         return Shown(v);
       },
       0, "text 2021-09-17 12:00:00"},
      {"a date at midnight",
       [] {
         VARIANT v = Variant(VT_DATE);
         v.date = 44456.0;
         return Shown(v);
       },
       0, "text 2021-09-17"},
      {"a time of day alone",
       [] {
         VARIANT v = Variant(VT_DATE);
         v.date = 0.75;
         return Shown(v);
       },
       0, "text 18:00:00"},
      {"Currency with a fraction",
       [] {
         VARIANT v = Variant(VT_CY);
         v.cyVal.int64 = 123456789;  // 12345.6789
         return Shown(v);
       },
       0, "double 12345.678900000001"},
      {"a whole Currency amount",
       [] {
         VARIANT v = Variant(VT_CY);
         v.cyVal.int64 = 50000;  // 5
         return Shown(v);
       },
       0, "integer 5"},
      {"Decimal with a fraction",
       [] {
         VARIANT v = Variant(VT_DECIMAL);
         ::VarDecFromR8(2.5, &v.decVal);
         v.vt = VT_DECIMAL;
         return Shown(v);
       },
       0, "double 2.5"},
      {"Decimal of 20 digits and a fraction: its exact text",
       [] { return Shown(DecimalOf(L"12345678901234567890.25")); }, 0,
       "text 12345678901234567890.25"},
      {"a whole Decimal beyond a Double's digits: exactly",
       [] { return Shown(DecimalOf(L"-9007199254740993")); }, 0, "integer -9007199254740993"},
      {"a whole Decimal beyond 64 bits: its exact text",
       [] { return Shown(DecimalOf(L"79228162514264337593543950335")); }, 0,
       "text 79228162514264337593543950335"},
      {"Currency of 19 digits: its exact text",
       [] {
         VARIANT v = Variant(VT_CY);
         v.cyVal.int64 = -9223372036854775807LL - 1;
         return Shown(v);
       },
       0, "text -922337203685477.5808"},
      {"a Single as its seven digits",
       [] {
         VARIANT v = Variant(VT_R4);
         v.fltVal = 2.1f;
         return Shown(v);
       },
       0, "double 2.1000000000000001"},
      {"Boolean True",
       [] {
         VARIANT v = Variant(VT_BOOL);
         v.boolVal = VARIANT_TRUE;
         return Shown(v);
       },
       0, "integer -1"},
      {"Null", [] { return Shown(Variant(VT_NULL)); }, 0, "Null"},
      {"a Long by reference",
       [] {
         LONG n = 42;
         VARIANT v = Variant(VT_I4 | VT_BYREF);
         v.plVal = &n;
         return Shown(v);
       },
       0, "integer 42"},
      {"an object is no field value: type mismatch",
       [] {
         VARIANT v = Variant(VT_UNKNOWN);
         v.punkVal = nullptr;
         return Shown(v);
       },
       13, ""},
  };
  return cases;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases{
      {"Max Locks Per File refused: the connection opens, and only a transaction fails",
       [] {
         // Read by the stand-in server when it makes its first object: this case comes first.
         ::SetEnvironmentVariableW(
             L"TMU_ADOSTUB_FAULTS",
             L"Property.Value@1=-2147217887:複数ステップの操作でエラーが発生しました。");
         Probe p;
         auto cn = p.engine->NewConnection();
         ::SetEnvironmentVariableW(L"TMU_ADOSTUB_FAULTS", nullptr);
         cn->Open(Jet("ETC_MST.mdb"), "", "", tmu::adConnectUnspecified);
         // A connection without a transaction reads as ever.
         auto rs = p.engine->NewRecordset();
         rs->Open("VERSION", *cn, tmu::adOpenStatic, tmu::adLockReadOnly, tmu::adCmdUnspecified);
         std::string s = tmu::ValueToText(rs->GetValue("MST_VER"));
         rs->Close();
         try {
           cn->BeginTrans();
           s += " began";
         } catch (const tmu::VbError& e) {
           s += " " + std::to_string(e.number) + " " + e.description;
         }
         return s + (cn->IsOpen() ? " open" : " closed");
       },
       0, "2.01 -2147217887 複数ステップの操作でエラーが発生しました。 open"},
      {"a connection of another engine: 3001 with the engines' one text",
       [] {
         struct Foreign final : tmu::Connection {
           void Open(const std::string&, const std::string&, const std::string&, int) override {}
           void Close() override {}
           bool IsOpen() const override { return true; }
           void SetMode(int) override {}
           void BeginTrans() override {}
           void CommitTrans() override {}
           void RollbackTrans() override {}
         } foreign;
         Probe p;
         p.engine->NewRecordset()->Open("VERSION", foreign, tmu::adOpenStatic, tmu::adLockReadOnly,
                                        tmu::adCmdUnspecified);
         return std::string();
       },
       3001, tmu::db::kArgumentsWrong.description},
      {"another provider: ADO's own error, positive",
       [] {
         Probe p;
         p.engine->NewConnection()->Open(Jet("ETC_MST.mdb", "marigolds", "SQLOLEDB"), "", "",
                                         tmu::adConnectUnspecified);
         return std::string();
       },
       3706, ""},
      {"a missing file: the provider's HRESULT with Jet's text",
       [] {
         Probe p;
         p.engine->NewConnection()->Open(Jet("missing.mdb"), "", "", tmu::adConnectUnspecified);
         return std::string();
       },
       -2147467259, "ファイル '" + g_dir + "\\missing.mdb' が見つかりませんでした。"},
      {"a damaged file: the provider's HRESULT",
       [] {
         Probe p;
         p.engine->NewConnection()->Open(Jet("damaged.mdb"), "", "", tmu::adConnectUnspecified);
         return std::string();
       },
       -2147467259, ""},
      {"a wrong password: the provider's HRESULT with Jet's text",
       [] {
         Probe p;
         p.engine->NewConnection()->Open(Jet("ETC_MST.mdb", "wrong"), "", "",
                                         tmu::adConnectUnspecified);
         return std::string();
       },
       -2147217843, "パスワードが無効です。"},
      {"Mode goes to ADO before Open, and only when set: a refusal of Mode fails that Open",
       [] {
         // Read by the server when it makes its first object for this engine.
         ::SetEnvironmentVariableW(L"TMU_ADOSTUB_FAULTS",
                                   L"Connection.Mode@1=0x80004005:Mode を受け付けません。");
         Probe p;
         auto plain = p.engine->NewConnection();
         ::SetEnvironmentVariableW(L"TMU_ADOSTUB_FAULTS", nullptr);
         plain->Open(Jet("ETC_MST.mdb"), "", "", tmu::adConnectUnspecified);
         std::string s = plain->IsOpen() ? "without: open" : "without: closed";
         auto cn = p.engine->NewConnection();
         cn->SetMode(tmu::adModeReadWrite);
         try {
           cn->Open(Jet("ETC_MST.mdb"), "", "", tmu::adConnectUnspecified);
           s += " with: opened";
         } catch (const tmu::VbError& e) {
           s += " with: " + std::to_string(e.number) + " " + e.description;
         }
         return s + (cn->IsOpen() ? " open" : " closed");
       },
       0, "without: open with: -2147467259 Mode を受け付けません。 closed"},
      {"write access asked for: a file that can be written opens and reads",
       [] {
         Probe p;
         auto cn = p.engine->NewConnection();
         cn->SetMode(tmu::adModeReadWrite);
         cn->Open(Jet("ETC_MST.mdb"), "", "", tmu::adConnectUnspecified);
         auto rs = p.engine->NewRecordset();
         rs->Open("VERSION", *cn, tmu::adOpenStatic, tmu::adLockReadOnly, tmu::adCmdUnspecified);
         return tmu::ValueToText(rs->GetValue("MST_VER"));
       },
       0, "2.01"},
      {"a file shown by another path: the provider's text names it so, the longest path first",
       [] {
         Probe p;
         p.engine->ShowPathAs(g_dir + "\\missing.md", "C:\\wrong");
         p.engine->ShowPathAs(g_dir + "\\missing.mdb", "C:\\Program Files\\ZEPHYX3\\ETC_DAT.mdb");
         p.engine->NewConnection()->Open(Jet("missing.mdb"), "", "", tmu::adConnectUnspecified);
         return std::string();
       },
       -2147467259, "ファイル 'C:\\Program Files\\ZEPHYX3\\ETC_DAT.mdb' が見つかりませんでした。"},
      {"a connection whose Open failed is not open",
       [] {
         Probe p;
         auto cn = p.engine->NewConnection();
         try {
           cn->Open(Jet("ETC_MST.mdb", "wrong"), "", "", tmu::adConnectUnspecified);
         } catch (const tmu::VbError&) {
         }
         return std::string(cn->IsOpen() ? "open" : "closed");
       },
       0, "closed"},
      {"a recordset on a closed connection: ADO's 3709",
       [] {
         Probe p;
         auto cn = p.engine->NewConnection();
         p.engine->NewRecordset()->Open("VERSION", *cn, tmu::adOpenDynamic, tmu::adLockReadOnly,
                                        tmu::adCmdUnspecified);
         return std::string();
       },
       3709, ""},
      {"an unknown field: ADO's 3265",
       [] {
         Probe p;
         auto cn = p.Opened();
         auto rs = p.engine->NewRecordset();
         rs->Open("VERSION", *cn, tmu::adOpenDynamic, tmu::adLockReadOnly, tmu::adCmdUnspecified);
         return tmu::ValueToText(rs->GetValue("NO_SUCH_FIELD"));
       },
       3265, ""},
      {"MoveNext past the end: ADO's 3021",
       [] {
         Probe p;
         auto cn = p.Opened();
         auto rs = p.engine->NewRecordset();
         rs->Open("VERSION", *cn, tmu::adOpenStatic, tmu::adLockReadOnly, tmu::adCmdUnspecified);
         for (int i = 0; i < 3; ++i) rs->MoveNext();
         return std::string();
       },
       3021, ""},
      {"the first row's version, the same field read twice and after a move",
       [] {
         Probe p;
         auto cn = p.Opened();
         auto rs = p.engine->NewRecordset();
         rs->Open("VERSION", *cn, tmu::adOpenDynamic, tmu::adLockReadOnly, tmu::adCmdUnspecified);
         std::string s = tmu::ValueToText(rs->GetValue("MST_VER"));
         s += " " + tmu::ValueToText(rs->GetValue("MST_VER"));
         rs->MoveNext();
         s += " " + tmu::ValueToText(rs->GetValue("MST_VER"));
         rs->Close();
         return s;
       },
       0, "2.01 2.01 2.02"},
      {"a static cursor's RecordCount through a Command with a parameter",
       [] {
         Probe p;
         auto cn = p.Opened();
         auto rs = p.engine->NewRecordset();
         rs->OpenWithParameters("SELECT * FROM VERSION WHERE MST_VER = ?", {tmu::Value("2.02")},
                                *cn, tmu::adOpenStatic, tmu::adLockReadOnly, tmu::adCmdUnspecified);
         return std::to_string(rs->RecordCount()) + " " + tmu::ValueToText(rs->GetValue("MST_VER"));
       },
       0, "1 2.02"},
      {"a static cursor's RecordCount follows a row it adds",
       [] {
         Probe p;
         auto cn = p.Opened();
         cn->BeginTrans();
         auto rs = p.engine->NewRecordset();
         rs->Open("VERSION", *cn, tmu::adOpenStatic, tmu::adLockOptimistic, tmu::adCmdUnspecified);
         std::string s = std::to_string(rs->RecordCount());
         rs->AddNew();
         rs->SetValue("MST_VER", tmu::Value("9.99"));
         rs->Update();
         s += " " + std::to_string(rs->RecordCount());
         rs->Close();
         cn->RollbackTrans();
         return s;
       },
       0, "2 3"},
      {"DELETE leaves the recordset closed",
       [] {
         Probe p;
         auto cn = p.Opened();
         cn->BeginTrans();
         auto rs = p.engine->NewRecordset();
         rs->Open("DELETE * FROM JID_MASTER;", *cn, tmu::adOpenDynamic, tmu::adLockOptimistic,
                  tmu::adCmdUnspecified);
         const bool open = rs->IsOpen();
         cn->RollbackTrans();
         return std::string(open ? "open" : "closed");
       },
       0, "closed"},
      {"the program's end rolls back the pending transaction and closes the connection",
       [] {
         long before = 0;
         {
           Probe p;
           auto cn = p.Opened();
           auto rs = p.engine->NewRecordset();
           rs->Open("JID_MASTER", *cn, tmu::adOpenStatic, tmu::adLockReadOnly,
                    tmu::adCmdUnspecified);
           before = rs->RecordCount();
           rs->Close();
           cn->BeginTrans();
           auto del = p.engine->NewRecordset();
           del->Open("DELETE * FROM JID_MASTER;", *cn, tmu::adOpenDynamic, tmu::adLockOptimistic,
                     tmu::adCmdUnspecified);
           auto open = p.engine->NewRecordset();
           open->Open("VERSION", *cn, tmu::adOpenDynamic, tmu::adLockOptimistic,
                      tmu::adCmdUnspecified);
           // As the program's end drops them: the recordsets on the way out to Main, then the
           // connection of its slot, with the transaction pending and a recordset still open.
           open.reset();
           del.reset();
           cn.reset();
           if (Exists(g_dir + "\\ETC_MST.ldb")) return std::string("the .ldb file is left");
         }
         Probe p;
         auto cn = p.Opened();
         auto rs = p.engine->NewRecordset();
         rs->Open("JID_MASTER", *cn, tmu::adOpenStatic, tmu::adLockReadOnly, tmu::adCmdUnspecified);
         return std::string(rs->RecordCount() == before && before > 0 ? "rolled back"
                                                                      : "rows lost");
       },
       0, "rolled back"},
  };
  return cases;
}

}  // namespace

// The calls that reach the server, for the row loops: each case runs with the server told to
// fail the second call of a member, which a row loop would otherwise make in every row.
const std::vector<Case>& CountedCases() {
  static const std::vector<Case> cases = {
      {"a static cursor's RecordCount, read for every row, is asked of the server once",
       [] {
         Probe p;
         auto cn = p.Opened();
         auto rs = p.engine->NewRecordset();
         rs->Open("ITC_MASTER", *cn, tmu::adOpenStatic, tmu::adLockReadOnly, tmu::adCmdUnspecified);
         const long first = rs->RecordCount();
         bool same = first > 0;
         for (int row = 0; row < 3; ++row) {
           same = same && rs->RecordCount() == first;
           rs->MoveNext();
         }
         rs->Close();
         return std::string(same ? "once" : "counts differ");
       },
       0, "once"},
  };
  return cases;
}

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (!(argc == 2 || (argc == 3 && mode == "--counted"))) {
    std::fprintf(stderr, "usage: tmu_ado_probe DIR | --values | --counted DIR\n");
    return 2;
  }
  const bool valuesOnly = std::string(argv[1]) == "--values";
  g_dir = argv[argc - 1];
  std::vector<const Case*> run;
  if (mode == "--counted") {
    // Read by the server when it makes its first object in this process.
    ::SetEnvironmentVariableW(L"TMU_ADOSTUB_FAULTS",
                              L"Recordset.RecordCount@2=0x80004005:RecordCount asked again");
    for (const Case& c : CountedCases()) run.push_back(&c);
  } else {
    for (const Case& c : ValueCases()) run.push_back(&c);
    if (!valuesOnly)
      for (const Case& c : Cases()) run.push_back(&c);
  }
  int failures = 0;
  for (const Case* c : run) {
    std::int32_t number = 0;
    std::string got;
    try {
      got = c->run();
    } catch (const tmu::VbError& e) {
      number = e.number;
      got = e.description;
    }
    const bool ok =
        number == c->number && (c->text.empty() ? (number == 0 || !got.empty()) : got == c->text);
    if (!ok) ++failures;
    std::printf("%s %s: %d %s\n", ok ? "ok  " : "FAIL:", c->what, static_cast<int>(number),
                got.c_str());
  }
  std::printf("%d of %zu engine cases failed\n", failures, run.size());
  return failures == 0 ? 0 : 1;
}
