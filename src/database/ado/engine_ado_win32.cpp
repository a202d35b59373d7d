#include "database/ado/engine_ado.h"

#include "platform/win32_api.h"
// The COM declarations need the types of windows.h first.
#include <objbase.h>

#include <memory>
#include <string>

#include "database/ado/ado_connection_win32.h"
#include "database/ado/ado_dispatch_win32.h"
#include "database/ado/ado_recordset_win32.h"

namespace tmu {

namespace {

using adoclient::AdoConnection;
using adoclient::AdoRecordset;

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

  adoclient::Session session_;
  bool initialized_ = false;
};

}  // namespace

std::unique_ptr<Engine> CreateAdoEngine(Platform&) {
  return std::make_unique<AdoEngine>();
}

}  // namespace tmu
