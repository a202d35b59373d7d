// ADO's Connection as the engine's connection.
#pragma once

#include <string>

#include "database/ado/ado_dispatch_win32.h"
#include "database/engine.h"

namespace tmu::adoclient {

class AdoConnection final : public Connection {
 public:
  explicit AdoConnection(Session& session);
  ~AdoConnection() override;
  AdoConnection(const AdoConnection&) = delete;
  AdoConnection& operator=(const AdoConnection&) = delete;

  void Open(const std::string& connectionString, const std::string& userId,
            const std::string& password, int options) override;
  void Close() override;
  bool IsOpen() const override;
  // ADO accepts Mode only while the connection is closed, which is when it is put (at Open).
  void SetMode(int mode) override { mode_ = mode; }
  void BeginTrans() override;
  void CommitTrans() override;
  void RollbackTrans() override;

  // The connection is dropped (the program's end closes every one) or COM is about to go: what
  // is pending is rolled back and the connection closed, as releasing the connection would do;
  // otherwise Jet keeps the file's .ldb lock file behind.
  void Abandon() noexcept;

  IDispatch* object() const { return cn_.get(); }

 private:
  Session& session_;
  Dispatch cn_;
  int transactions_ = 0;
  bool maxLocksSet_ = false;        // for this opening
  int mode_ = adModeUnknown;        // asked for the next Open
  int objectMode_ = adModeUnknown;  // put on the ADO object (ADO's default until then)
};

// The ADO object under a connection of this engine; a connection of another engine is refused
// as a wrong argument.
IDispatch* ConnectionObject(Connection& connection);

}  // namespace tmu::adoclient
