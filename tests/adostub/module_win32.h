// The server's one piece of process-wide state, as every in-process COM server has: the count
// of live objects and server locks (DllCanUnloadNow), the SQLite engine the objects work on, the
// faults asked for through TMU_ADOSTUB_FAULTS, and the accounting written to the file that
// TMU_ADOSTUB_ACCOUNTING names when the process ends or the server is unloaded.
#pragma once

#include "platform/win32_api.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/engine.h"
#include "platform/platform.h"

namespace adostub {

class Module {
 public:
  static Module& Get();
  // The module when an object has made it, else nullptr.
  static Module* IfMade();

  tmu::Engine& engine() { return *engine_; }

  void Created(const wchar_t* className);
  void Released(const wchar_t* className);
  void Lock(bool lock) { locks_ += lock ? 1 : -1; }
  bool CanUnload() const { return alive_ == 0 && locks_ <= 0; }

  // What the accounting reports of connections and transactions still open at the end.
  void ConnectionOpened(const void* id, const std::wstring& dataSource);
  void ConnectionClosed(const void* id);
  void TransactionBegun(const void* id);
  void TransactionEnded(const void* id);

  // Counts an Invoke of the member (for the accounting's calls by member); throws the fault
  // asked for when this is the n-th call of the member.
  void CountCall(const wchar_t* className, const wchar_t* member);

  // The server is unloaded, or the process ends (terminating: ExitProcess, with connections
  // perhaps still open). Writes the accounting once.
  void Ending(bool terminating);

 private:
  Module();

  struct FaultSpec {
    long n = 0;
    HRESULT hr = 0;
    std::wstring description;
    bool fired = false;
  };
  void ParseFaults(const std::wstring& entries);
  void WriteAccounting(bool terminating);

  std::unique_ptr<tmu::Platform> platform_;
  std::unique_ptr<tmu::Engine> engine_;
  long alive_ = 0;
  long locks_ = 0;
  std::map<std::wstring, long> created_, released_;
  std::map<const void*, std::wstring> openConnections_;
  std::map<std::wstring, int> lockUsers_;  // users of each .ldb file
  std::map<const void*, int> pendingTransactions_;
  std::map<std::wstring, long> calls_;
  // Every Invoke, by class and member: the names are the servers' own constants, so their
  // addresses serve as the key on this per-call path; written merged by text.
  bool countInvokes_ = false;
  std::map<std::pair<const wchar_t*, const wchar_t*>, long> invokes_;
  std::map<std::wstring, FaultSpec> faults_;
  std::wstring faultErrors_;
  bool written_ = false;
};

}  // namespace adostub
