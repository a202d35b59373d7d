// Runs the ADO engine where the Jet provider is missing (Wine) and checks that each failure
// arrives as a VbError with the system's number and a text, not as a crash. Prints one line per
// step; exits 0 when every step failed the expected way.
#include <cstdio>
#include <memory>
#include <string>

#include "base/error.h"
#include "database/engine_ado.h"

namespace {

int failures = 0;

void Report(const char* step, const tmu::VbError& e, bool wantNegative) {
  const bool ok = e.number != 0 && !e.description.empty() && (!wantNegative || e.number < 0);
  std::printf("%s: %s error %d %s\n", step, ok ? "ok" : "UNEXPECTED", static_cast<int>(e.number),
              e.description.c_str());
  if (!ok) ++failures;
}

}  // namespace

int main() {
  auto engine = tmu::CreateAdoEngine();
  std::unique_ptr<tmu::Connection> cn;
  try {
    cn = engine->NewConnection();
    std::printf("create ADODB.Connection: ok\n");
  } catch (const tmu::VbError& e) {
    // No ADO at all: the creation itself must fail with the system's (negative) number.
    Report("create ADODB.Connection", e, true);
    return failures == 0 ? 0 : 1;
  }
  try {
    cn->Open(
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\missing\\ETC_MST.mdb;"
        "Jet OLEDB:Database Password=;",
        "", "", tmu::adConnectUnspecified);
    std::printf("open with the Jet provider: UNEXPECTED success\n");
    ++failures;
  } catch (const tmu::VbError& e) {
    Report("open with the Jet provider", e, true);
  }
  try {
    std::printf("connection open afterwards: %s\n", cn->IsOpen() ? "UNEXPECTED yes" : "no");
    if (cn->IsOpen()) ++failures;
  } catch (const tmu::VbError& e) {
    Report("connection state", e, false);
  }
  try {
    auto rs = engine->NewRecordset();
    rs->Open("VERSION", *cn, tmu::adOpenDynamic, tmu::adLockReadOnly, tmu::adCmdUnspecified);
    std::printf("recordset on the closed connection: UNEXPECTED success\n");
    ++failures;
  } catch (const tmu::VbError& e) {
    Report("recordset on the closed connection", e, false);
  }
  return failures == 0 ? 0 : 1;
}
