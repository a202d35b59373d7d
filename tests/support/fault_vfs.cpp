#include "support/fault_vfs.h"

#include <cstring>
#include <stdexcept>

namespace tmu::test {

namespace {

// The wrapper's file: the real file's object follows it in the same allocation.
struct FaultFile {
  sqlite3_file base;
  FaultVfs* owner;
  sqlite3_file* real;
  const char* name;  // SQLite keeps it valid until the file is closed
};

sqlite3_file* Real(sqlite3_file* f) {
  return reinterpret_cast<FaultFile*>(f)->real;
}

int Close(sqlite3_file* f) {
  return Real(f)->pMethods->xClose(Real(f));
}
int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
  return Real(f)->pMethods->xRead(Real(f), p, n, off);
}
int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  const int rc = reinterpret_cast<FaultFile*>(f)->owner->Count(FaultVfs::Kind::kWrite);
  if (rc != SQLITE_OK) return rc;
  auto* ff = reinterpret_cast<FaultFile*>(f);
  const int written = Real(f)->pMethods->xWrite(Real(f), p, n, off);
  if (written == SQLITE_OK) ff->owner->Wrote(ff->name);
  return written;
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file* f, int flags) {
  const int rc = reinterpret_cast<FaultFile*>(f)->owner->Count(FaultVfs::Kind::kSync);
  if (rc != SQLITE_OK) return rc;
  auto* ff = reinterpret_cast<FaultFile*>(f);
  const int synced = Real(f)->pMethods->xSync(Real(f), flags);
  if (synced == SQLITE_OK) ff->owner->Synced(ff->name);
  return synced;
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Lock(sqlite3_file* f, int level) {
  return Real(f)->pMethods->xLock(Real(f), level);
}
int Unlock(sqlite3_file* f, int level) {
  return Real(f)->pMethods->xUnlock(Real(f), level);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) {
  return Real(f)->pMethods->xSectorSize(Real(f));
}
int DeviceCharacteristics(sqlite3_file* f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** p) {
  return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, p);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
  Real(f)->pMethods->xShmBarrier(Real(f));
}
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
  return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}
int Fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** p) {
  return Real(f)->pMethods->xFetch(Real(f), off, n, p);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return Real(f)->pMethods->xUnfetch(Real(f), off, p);
}

// Methods of the wrapper for each version of the real file's methods.
sqlite3_io_methods MethodsFor(int version) {
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = Close;
  m.xRead = Read;
  m.xWrite = Write;
  m.xTruncate = Truncate;
  m.xSync = Sync;
  m.xFileSize = FileSize;
  m.xLock = Lock;
  m.xUnlock = Unlock;
  m.xCheckReservedLock = CheckReservedLock;
  m.xFileControl = FileControl;
  m.xSectorSize = SectorSize;
  m.xDeviceCharacteristics = DeviceCharacteristics;
  if (version >= 2) {
    m.xShmMap = ShmMap;
    m.xShmLock = ShmLock;
    m.xShmBarrier = ShmBarrier;
    m.xShmUnmap = ShmUnmap;
  }
  if (version >= 3) {
    m.xFetch = Fetch;
    m.xUnfetch = Unfetch;
  }
  return m;
}

const sqlite3_io_methods kMethods[] = {MethodsFor(1), MethodsFor(2), MethodsFor(3)};

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  auto* owner = static_cast<FaultVfs*>(vfs->pAppData);
  auto* ff = reinterpret_cast<FaultFile*>(file);
  ff->owner = owner;
  ff->real = reinterpret_cast<sqlite3_file*>(ff + 1);
  ff->name = name;
  ff->base.pMethods = nullptr;
  sqlite3_vfs* underlying = owner->underlying();
  const int rc = underlying->xOpen(underlying, name, ff->real, flags, outFlags);
  if (ff->real->pMethods) {
    const int v = ff->real->pMethods->iVersion;
    ff->base.pMethods = &kMethods[(v < 1 ? 1 : v > 3 ? 3 : v) - 1];
  }
  return rc;
}

}  // namespace

void FaultVfs::Deleted(const char* name, bool folderSynced) {
  if (!name) return;
  const std::string file = name;
  const std::string folder = file.substr(0, file.find_last_of('/') + 1);
  if (folderSynced) {
    // A sync of the folder makes every deletion in it so far durable.
    std::erase_if(unsynced_, [&](const std::string& entry) {
      return entry.ends_with(" (deleted)") && entry.starts_with(folder) &&
             entry.find('/', folder.size()) == std::string::npos;
    });
  } else if (file.ends_with("-journal")) {
    unsynced_.insert(file + " (deleted)");
  }
}

FaultVfs::FaultVfs() {
  real_ = sqlite3_vfs_find(nullptr);
  if (!real_) throw std::runtime_error("no default VFS");
  vfs_ = *real_;
  vfs_.zName = "tmu-fault";
  vfs_.szOsFile = static_cast<int>(sizeof(FaultFile)) + real_->szOsFile;
  vfs_.pAppData = this;
  vfs_.xOpen = Open;
  // The other methods (delete, access, full path, randomness, time ...) are the real ones,
  // which take the VFS only to reach their own data: hand them the real VFS.
  vfs_.xDelete = [](sqlite3_vfs* v, const char* n, int s) {
    auto* self = static_cast<FaultVfs*>(v->pAppData);
    sqlite3_vfs* r = self->underlying();
    const int rc = r->xDelete(r, n, s);
    if (rc == SQLITE_OK) self->Deleted(n, s != 0);
    return rc;
  };
  vfs_.xAccess = [](sqlite3_vfs* v, const char* n, int f, int* o) {
    sqlite3_vfs* r = static_cast<FaultVfs*>(v->pAppData)->underlying();
    return r->xAccess(r, n, f, o);
  };
  vfs_.xFullPathname = [](sqlite3_vfs* v, const char* n, int size, char* out) {
    sqlite3_vfs* r = static_cast<FaultVfs*>(v->pAppData)->underlying();
    return r->xFullPathname(r, n, size, out);
  };
  if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) throw std::runtime_error("VFS not registered");
}

FaultVfs::~FaultVfs() {
  sqlite3_vfs_unregister(&vfs_);
  sqlite3_vfs_register(real_, 1);
}

void FaultVfs::Arm(Kind kind, long n, int resultCode, long times) {
  armed_ = true;
  times_ = times;
  kind_ = kind;
  n_ = n;
  resultCode_ = resultCode;
  writes_ = syncs_ = failures_ = 0;
  firstFailureStage_.clear();
  writeStages_.clear();
}

int FaultVfs::Count(Kind kind) {
  if (!armed_) return SQLITE_OK;
  const long count = kind == Kind::kWrite ? ++writes_ : ++syncs_;
  if (kind == Kind::kWrite && stageOf) writeStages_.push_back(stageOf());
  if (kind != kind_ || n_ == 0 || count < n_) return SQLITE_OK;
  if (times_ > 0 && failures_ >= times_) return SQLITE_OK;
  if (failures_++ == 0 && stageOf) firstFailureStage_ = stageOf();
  return resultCode_;
}

}  // namespace tmu::test
