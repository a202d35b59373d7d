// The in-process server's entry points: DllMain, the class factory, DllGetClassObject,
// DllCanUnloadNow and (un)registration under ADO's own CLSIDs and ProgIDs, so that
// `regsvr32 tmu_adostub.dll` puts this server in the place of msado15.dll in one Wine prefix.
#include "module_win32.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "automation_win32.h"
#include "base/error.h"
#include "database/sqlite/engine_sqlite.h"
#include "objects_win32.h"
#include "platform/platform_win32.h"

namespace adostub {

namespace {

HMODULE g_module = nullptr;  // set once by DllMain: the loader's handle of this DLL

// The SQLite engine asks its platform for the native path of a Data Source (on Windows the path
// itself), for halt hooks, which the server runs when the process ends, and perhaps for what
// the file system says of a file, which the real file system answers. The provider works on
// the file it is given: virtualization is the client process's, not the provider's.
class ServerPlatform final : public tmu::Platform {
 public:
  std::string ProgramFilesX86Folder() override { return {}; }
  VirtualStore VirtualStoreOf(const std::string&) override { return {}; }
  std::optional<FileIdentity> IdentityOf(const std::string& path) override {
    return files_->IdentityOf(path);
  }
  bool FileExists(const std::string& path) override { return files_->FileExists(path); }
  WriteAccess ProbeWriteAccess(const std::string& path) override {
    return files_->ProbeWriteAccess(path);
  }
  void CreateFolders(const std::string& folder) override { files_->CreateFolders(folder); }
  void CopyFileDurably(const std::string& from, const std::string& to) override {
    files_->CopyFileDurably(from, to);
  }
  void RenameFileDurably(const std::string& from, const std::string& to) override {
    files_->RenameFileDurably(from, to);
  }
  std::unique_ptr<tmu::TemporaryFile> OpenTemporaryFile() override {
    return files_->OpenTemporaryFile();
  }

  std::string OwnFolder() override { return {}; }
  std::string ProgramBaseName() override { return {}; }
  bool AnotherInstanceRunning() override { return false; }
  bool FileOpensForReading(const std::string&) override { return false; }
  // Raises rather than returning quietly, so a caller cannot take the file for deleted.
  void DeleteFile(const std::string&) override { tmu::rt::Raise(tmu::rt::kPermissionDenied); }
  std::string GetSetting(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  int MessageBox(const std::string&, const std::string&, int) override { return 1; }
  void DoEvents() override {}
  std::string NativePath(const std::string& path) override { return path; }

 private:
  std::unique_ptr<tmu::Platform> files_ = tmu::CreateSystemPlatform();
};

// One creatable class: DllGetClassObject searches these by CLSID, and registration writes both
// ProgIDs from the same entry.
struct ClassEntry {
  CLSID clsid;
  const wchar_t* progId;         // version-independent
  const wchar_t* versionProgId;  // what ADO 6.0 registers as the current version
  IDispatch* (*create)();
};

// ADO's CLSIDs (msado15.dll): Connection, Recordset, Command.
const ClassEntry kClasses[] = {
    {{0x00000514, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}},
     L"ADODB.Connection",
     L"ADODB.Connection.6.0",
     NewConnection},
    {{0x00000535, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}},
     L"ADODB.Recordset",
     L"ADODB.Recordset.6.0",
     NewRecordset},
    {{0x00000507, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}},
     L"ADODB.Command",
     L"ADODB.Command.6.0",
     NewCommand},
};

// Makes objects of one class. It refers to its ClassEntry without copying it, which works because
// the entries are in the static kClasses table.
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(const ClassEntry& c) : class_(c) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(::InterlockedIncrement(&refs_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG n = ::InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The objects have no support for an outer unknown, so aggregation is refused before anything
    // is created.
    if (outer) return CLASS_E_NOAGGREGATION;
    IDispatch* object = nullptr;
    // An exception must not cross the COM boundary. Whatever creation throws is reported as
    // E_OUTOFMEMORY.
    try {
      object = class_.create();
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    const HRESULT hr = object->QueryInterface(riid, out);
    // Drops the creation reference. After a successful QueryInterface the client's reference keeps
    // the object alive; after a failed one this call destroys it.
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    // Passed to the Module, which answers DllCanUnloadNow, so the lock outlasts this factory.
    Module::Get().Lock(lock != FALSE);
    return S_OK;
  }

 private:
  LONG refs_ = 1;
  const ClassEntry& class_;
};

// The buffer has room to spare: a GUID in braces takes 38 characters and a terminator.
std::wstring GuidText(const GUID& g) {
  wchar_t buf[64] = {};
  ::StringFromGUID2(g, buf, 64);
  return buf;
}

// Creates the key, with any parents it lacks, and writes one string value; a null name means the
// key's default value. The size is in bytes and includes the terminator, so "Apartment" is written
// as 20 bytes. Returns the Win32 error code, not an HRESULT.
LONG SetValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY h = nullptr;
  LONG r = ::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                             &h, nullptr);
  if (r != ERROR_SUCCESS) return r;
  r = ::RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(h);
  return r;
}

// Asks with g_module, since a null handle would give the path of the host program. A result that
// fills the buffer was cut short, so the buffer doubles, from 260 to 520 and so on, until the path
// fits. Empty means failure.
std::wstring ModulePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(g_module, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

// The first call returns the size with the terminator, the second the length without it: for
// "C:\x" they are 5 and 4, and the resize drops the extra character. An unset variable and an
// empty one both give an empty string.
std::wstring Env(const wchar_t* name) {
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, v.data(), n);
  v.resize(got);
  return v;
}

// The lock file Jet keeps beside an open database: the same name with the extension .ldb.
std::wstring LockFileOf(const std::wstring& dataSource) {
  // A dot counts as the start of an extension only after the last separator. C:\data\shop.mdb
  // gives C:\data\shop.ldb, while C:\v1.2\shop has its dot in a folder name and gives
  // C:\v1.2\shop.ldb.
  const auto sep = dataSource.find_last_of(L"\\/");
  const auto dot = dataSource.rfind(L'.');
  if (dot == std::wstring::npos || (sep != std::wstring::npos && dot < sep))
    return dataSource + L".ldb";
  return dataSource.substr(0, dot) + L".ldb";
}

// Holds the Module's address apart from the Module itself, so that IfMade can look without
// creating one.
Module*& Made() {
  static Module* made = nullptr;
  return made;
}

}  // namespace

// The Module, and with it the SQLite engine, is built at the first call rather than when the DLL
// loads.
Module& Module::Get() {
  static Module m;
  Made() = &m;
  return m;
}

// For DllMain at detach: a process that never used the server gets nullptr, and no engine is
// started just to be shut down.
Module* Module::IfMade() {
  return Made();
}

// The engine is built on *platform_, so platform_ has to be initialised first, and that order
// follows the member declarations in the class. Both environment variables are read here, so a
// fault list changed later in the process has no effect.
Module::Module()
    : platform_(std::make_unique<ServerPlatform>()), engine_(tmu::CreateSqliteEngine(*platform_)) {
  ParseFaults(Env(L"TMU_ADOSTUB_FAULTS"));
  countInvokes_ = !Env(L"TMU_ADOSTUB_ACCOUNTING").empty();
}

// className also becomes the key of the accounting, where the created and released counts of a
// class are set side by side.
void Module::Created(const wchar_t* className) {
  ++alive_;
  ++created_[className];
}

void Module::Released(const wchar_t* className) {
  --alive_;
  ++released_[className];
}

void Module::ConnectionOpened(const void* id, const std::wstring& dataSource) {
  openConnections_[id] = dataSource;
  // Jet records each user of a database in its .ldb file and deletes the file when the last
  // user closes the database; a process that ends without closing leaves it behind.
  const std::wstring ldb = LockFileOf(dataSource);
  // The count belongs to the lock file, not the connection. The first connection to a database
  // finds 0 and writes the file; a second one raises the count to 2 and leaves the file alone.
  // Failure to create the file is ignored and the count still stands.
  if (lockUsers_[ldb]++ == 0) {
    const HANDLE h = ::CreateFileW(ldb.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      // One 64-byte entry: the computer's name and the security name, 32 bytes each.
      char entry[64] = {};
      // The limit of 31 bytes keeps the name inside the first half of the entry, with the zeros of
      // the initialiser behind it.
      DWORD n = 31;
      ::GetComputerNameA(entry, &n);
      std::memcpy(entry + 32, "Admin", 5);
      DWORD written = 0;
      ::WriteFile(h, entry, sizeof entry, &written, nullptr);
      ::CloseHandle(h);
    }
  }
}

// An unknown id is ignored, so closing the same connection twice does not lower the count twice.
void Module::ConnectionClosed(const void* id) {
  auto it = openConnections_.find(id);
  if (it == openConnections_.end()) return;
  // Worked out before the erase, which destroys the path it is made from.
  const std::wstring ldb = LockFileOf(it->second);
  openConnections_.erase(it);
  if (--lockUsers_[ldb] == 0) {
    lockUsers_.erase(ldb);
    ::DeleteFileW(ldb.c_str());
  }
}

// Transactions nest, so a level is kept per connection: two begins and one end leave level 1.
void Module::TransactionBegun(const void* id) {
  ++pendingTransactions_[id];
}

void Module::TransactionEnded(const void* id) {
  auto it = pendingTransactions_.find(id);
  // The entry goes when its level reaches zero, so what is left in the map is what the accounting
  // reports as pending.
  if (it != pendingTransactions_.end() && --it->second <= 0) pendingTransactions_.erase(it);
}

// TMU_ADOSTUB_FAULTS: entries separated by "|", each
//   Class.Member@N=HRESULT:description
// e.g. "Recordset.MoveNext@1500=0x80004005:ディスクまたはネットワークのエラーです。": the 1500th
// call of Recordset.MoveNext in the process fails with that HRESULT and text, and does nothing.
void Module::ParseFaults(const std::wstring& entries) {
  size_t start = 0;
  while (start < entries.size()) {
    size_t end = entries.find(L'|', start);
    if (end == std::wstring::npos) end = entries.size();
    const std::wstring entry = entries.substr(start, end - start);
    start = end + 1;
    const auto at = entry.find(L'@');
    const auto eq = entry.find(L'=', at == std::wstring::npos ? 0 : at);
    const auto colon = entry.find(L':', eq == std::wstring::npos ? 0 : eq);
    if (at == std::wstring::npos || eq == std::wstring::npos || colon == std::wstring::npos) {
      faultErrors_ += L"unreadable fault entry: " + entry + L"\n";
      continue;
    }
    FaultSpec f;
    f.n = std::wcstol(entry.substr(at + 1, eq - at - 1).c_str(), nullptr, 10);
    // Read as unsigned because 0x80004005 is beyond a 32-bit signed long, where wcstol would stop
    // at 0x7FFFFFFF. Base 0 accepts hexadecimal and decimal.
    f.hr = static_cast<HRESULT>(
        std::wcstoul(entry.substr(eq + 1, colon - eq - 1).c_str(), nullptr, 0));
    const std::wstring hrText = entry.substr(eq + 1, colon - eq - 1);
    // A leading minus marks the signed decimal form, as VB shows it: -2147467259 is 0x80004005
    // again.
    if (!hrText.empty() && hrText[0] == L'-')
      f.hr = static_cast<HRESULT>(std::wcstol(hrText.c_str(), nullptr, 10));
    f.description = entry.substr(colon + 1);
    // Calls are counted from 1, and text that is no number reads as 0, so such an entry could not
    // fire. A success code would not be a failure to report.
    if (f.n <= 0 || SUCCEEDED(f.hr)) {
      faultErrors_ += L"unusable fault entry: " + entry + L"\n";
      continue;
    }
    faults_[entry.substr(0, at)] = f;
  }
}

// Runs at the start of Object::Invoke, before the member does anything. The name is made of the
// class and the member table's spelling, and a fault entry has to match it exactly, case included.
void Module::CountCall(const wchar_t* className, const wchar_t* member) {
  if (countInvokes_) ++invokes_[{className, member}];
  if (faults_.empty()) return;
  std::wstring name = std::wstring(className) + L"." + member;
  auto it = faults_.find(name);
  if (it == faults_.end()) return;
  // Compared for equality, so the fault fires once: with N=3 the first two calls pass, the third
  // throws and the fourth passes again.
  if (++calls_[name] != it->second.n) return;
  it->second.fired = true;
  // As the provider raises it, unless the HRESULT is one of ADO's own.
  const bool ado = HRESULT_FACILITY(it->second.hr) == FACILITY_CONTROL;
  // 0x800A0BCD carries ADO's facility and names ADODB.Recordset as its source; 0x80004005 does not
  // and names Jet.
  throw Fault{it->second.hr, it->second.description,
              ado ? std::wstring(L"ADODB.") + className : L"Microsoft JET Database Engine"};
}

void Module::Ending(bool terminating) {
  // The report is written at most once, whatever calls this again.
  if (written_) return;
  written_ = true;
  // Jet writes the stores of its implicit transactions in the background; what it has been
  // handed is on disk when the process is gone, whether or not the connection was closed.
  if (terminating) platform_->RunHaltHooks();
  WriteAccounting(terminating);
}

void Module::WriteAccounting(bool terminating) {
  const std::wstring path = Env(L"TMU_ADOSTUB_ACCOUNTING");
  if (path.empty()) return;
  std::string out = "process " + std::to_string(::GetCurrentProcessId()) + " " +
                    (terminating ? "terminating" : "unloaded") + "\n";
  for (const auto& [name, n] : created_) {
    // A class without a single release has no entry in released_, hence the 0.
    const long released = released_.count(name) ? released_.at(name) : 0;
    out += "class " + tmu::Narrow(name) + " created=" + std::to_string(n) +
           " released=" + std::to_string(released) + "\n";
  }
  std::map<std::wstring, long> invokes;
  // Added up by the joined name, so entries that read alike share one line.
  for (const auto& [key, n] : invokes_) invokes[std::wstring(key.first) + L"." + key.second] += n;
  for (const auto& [name, n] : invokes)
    out += "invoke " + tmu::Narrow(name) + " n=" + std::to_string(n) + "\n";
  for (const auto& [id, source] : openConnections_)
    out += "open_connection " + tmu::Narrow(source) + "\n";
  for (const auto& [id, level] : pendingTransactions_)
    out += "pending_transaction " +
           tmu::Narrow(openConnections_.count(id) ? openConnections_.at(id) : L"?") +
           " level=" + std::to_string(level) + "\n";
  // not_fired shows that the process ended before the chosen call was reached.
  for (const auto& [name, f] : faults_)
    out += "fault " + tmu::Narrow(name) + "@" + std::to_string(f.n) +
           (f.fired ? " fired" : " not_fired") + "\n";
  if (!faultErrors_.empty()) out += tmu::Narrow(faultErrors_);
  out += "summary alive=" + std::to_string(alive_) +
         " open_connections=" + std::to_string(openConnections_.size()) +
         " pending_transactions=" + std::to_string(pendingTransactions_.size()) + "\n";
  // FILE_APPEND_DATA with OPEN_ALWAYS adds to the file's end, so several processes of one run can
  // report to the same path. The text goes out in a single write, and a file that cannot be opened
  // is passed over in silence.
  const HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  ::CloseHandle(h);
}

}  // namespace adostub

using adostub::kClasses;

extern "C" {

// At detach the accounting is written if a Module exists; its hooks run when the process ends, not
// when the DLL is merely unloaded.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    adostub::g_module = instance;
    ::DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    // reserved is set when the process ends (ExitProcess) rather than unloading the DLL.
    if (auto* m = adostub::Module::IfMade()) m->Ending(reserved != nullptr);
  }
  return TRUE;
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (const auto& c : kClasses) {
    if (c.clsid != clsid) continue;
    // The factory starts with one reference, QueryInterface adds the client's, and the Release
    // below drops the first. If the interface is refused, that Release deletes the factory. The
    // nothrow form turns lack of memory into an HRESULT.
    auto* f = new (std::nothrow) adostub::ClassFactory(c);
    if (!f) return E_OUTOFMEMORY;
    const HRESULT hr = f->QueryInterface(riid, out);
    f->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return adostub::Module::Get().CanUnload() ? S_OK : S_FALSE;
}

// Writes both directions of the lookup: from ProgID to CLSID, and from CLSID to this DLL's path.
// Each write waits for the success of the one before it, and the first error ends the registration
// with E_FAIL. HKEY_CLASSES_ROOT has to be writable.
HRESULT STDAPICALLTYPE DllRegisterServer() {
  const std::wstring path = adostub::ModulePath();
  if (path.empty()) return E_FAIL;
  for (const auto& c : kClasses) {
    const std::wstring clsid = adostub::GuidText(c.clsid);
    const std::wstring key = L"CLSID\\" + clsid;
    const std::wstring progId = c.progId;
    LONG r = adostub::SetValue(key, nullptr, progId);
    if (r == ERROR_SUCCESS) r = adostub::SetValue(key + L"\\InprocServer32", nullptr, path);
    // ADO 2.x registers its objects in the apartment model.
    if (r == ERROR_SUCCESS)
      r = adostub::SetValue(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    if (r == ERROR_SUCCESS) r = adostub::SetValue(key + L"\\ProgID", nullptr, c.versionProgId);
    if (r == ERROR_SUCCESS)
      r = adostub::SetValue(key + L"\\VersionIndependentProgID", nullptr, progId);
    if (r == ERROR_SUCCESS) r = adostub::SetValue(progId + L"\\CLSID", nullptr, clsid);
    if (r == ERROR_SUCCESS) r = adostub::SetValue(progId + L"\\CurVer", nullptr, c.versionProgId);
    if (r == ERROR_SUCCESS)
      r = adostub::SetValue(std::wstring(c.versionProgId) + L"\\CLSID", nullptr, clsid);
    if (r != ERROR_SUCCESS) return E_FAIL;
  }
  return S_OK;
}

// The results of the deletions are ignored, so keys that are already gone do not count as an error
// and a second run also returns S_OK.
HRESULT STDAPICALLTYPE DllUnregisterServer() {
  for (const auto& c : kClasses) {
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + adostub::GuidText(c.clsid)).c_str());
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, c.progId);
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, c.versionProgId);
  }
  return S_OK;
}

}  // extern "C"
