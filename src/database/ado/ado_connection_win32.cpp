#include "database/ado/ado_connection_win32.h"

#include <utility>
#include <vector>

#include "base/error.h"
#include "database/jet_errors.h"
#include "platform/platform_win32.h"

namespace tmu::adoclient {

namespace {

// Jet commits a transaction in parts once it needs more locks than this property allows (9,500
// by default); the transaction that replaces a whole master must stay one. Only the connection
// that carries it sets the property, so that a provider refusing it stops nothing else.
constexpr const wchar_t* kMaxLocksProperty = L"Jet OLEDB:Max Locks Per File";
constexpr long kMaxLocks = 1000000;

}  // namespace

AdoConnection::AdoConnection(Session& session)
    : session_(session), cn_(Dispatch::Create(L"ADODB.Connection", Kind::kConnection, &session)) {
  session_.connections.insert(this);
}

AdoConnection::~AdoConnection() {
  Abandon();
  session_.connections.erase(this);
}

void AdoConnection::Open(const std::string& connectionString, const std::string& userId,
                         const std::string& password, int options) {
  // Mode holds on the object from one opening to the next; it is put only when it changes,
  // so that a connection left at ADO's default makes no call for it.
  if (mode_ != objectMode_) {
    cn_.Put(L"Mode", Var::Long(mode_));
    objectMode_ = mode_;
  }
  std::vector<Var> args;
  args.push_back(Var::Text(connectionString));
  args.push_back(Var::Text(userId));
  args.push_back(Var::Text(password));
  args.push_back(Var::Long(options));
  cn_.Call(L"Open", std::move(args));
  maxLocksSet_ = false;
}

void AdoConnection::Close() {
  cn_.Call(L"Close");
}

bool AdoConnection::IsOpen() const {
  return (cn_.Get(L"State").AsLong() & adStateOpen) != 0;
}

void AdoConnection::BeginTrans() {
  if (!maxLocksSet_) {
    // Properties(name) is Properties.Item(name): the collection's default member.
    Dispatch properties = cn_.GetObject(L"Properties", Kind::kProperties);
    std::vector<Var> name;
    name.push_back(Var::Text(Narrow(kMaxLocksProperty)));
    Dispatch property = properties.GetObject(L"Item", Kind::kProperty, std::move(name));
    property.Put(L"Value", Var::Long(kMaxLocks));
    maxLocksSet_ = true;
  }
  cn_.Call(L"BeginTrans");
  ++transactions_;
}

void AdoConnection::CommitTrans() {
  cn_.Call(L"CommitTrans");
  if (transactions_ > 0) --transactions_;
}

void AdoConnection::RollbackTrans() {
  cn_.Call(L"RollbackTrans");
  if (transactions_ > 0) --transactions_;
}

void AdoConnection::Abandon() noexcept {
  if (!cn_.get()) return;
  try {
    while (transactions_ > 0) RollbackTrans();
  } catch (...) {
    transactions_ = 0;
  }
  try {
    if (IsOpen()) Close();
  } catch (...) {
  }
  cn_.Reset();
}

IDispatch* ConnectionObject(Connection& connection) {
  auto* ado = dynamic_cast<AdoConnection*>(&connection);
  if (!ado) throw db::kArgumentsWrong.Error();
  return ado->object();
}

}  // namespace tmu::adoclient
