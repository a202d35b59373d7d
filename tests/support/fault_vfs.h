// A SQLite VFS for tests that wraps the default one and makes chosen writes or syncs fail, as a
// full or failing disk would. While it exists it is the default VFS, so the engine uses it
// without knowing; only while armed does it count and fail.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tmu::test {

class FaultVfs {
 public:
  enum class Kind { kWrite, kSync };

  FaultVfs();
  ~FaultVfs();
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  // Counts from zero; the n-th operation of the kind (1-based) and every later one fails with
  // the result code (SQLITE_FULL: the disk is full). n = 0 only counts. With times > 0 only that
  // many fail, and the disk works again afterwards (as a full disk does once space is freed).
  void Arm(Kind kind, long n, int resultCode, long times = 0);
  void Disarm() { armed_ = false; }

  long writes() const { return writes_; }
  long syncs() const { return syncs_; }
  long failures() const { return failures_; }
  // What stageOf told when the first failure happened (set by the test, may be empty).
  const std::string& firstFailureStage() const { return firstFailureStage_; }
  std::function<std::string()> stageOf;
  // With stageOf set, the stage of every write counted since Arm, in order.
  const std::vector<std::string>& writeStages() const { return writeStages_; }

  // The files written since their last sync, by name, whether armed or not: what a power loss
  // now could take back. A rollback journal deleted without a sync of its folder is listed as
  // "<journal> (deleted)": its deletion commits a transaction, and a power loss could bring the
  // journal back and with it the old contents.
  const std::set<std::string>& unsynced() const { return unsynced_; }
  // As after a sync of the whole disk: nothing is left for a power loss to take back.
  void SyncedEverything() { unsynced_.clear(); }
  // For the VFS: the named file was deleted, with or without a sync of its folder.
  void Deleted(const char* name, bool folderSynced);

  sqlite3_vfs* underlying() const { return real_; }
  // For the file wrapper: a write to, or a sync of, the named file went through.
  void Wrote(const char* name) {
    if (name) unsynced_.insert(name);
  }
  void Synced(const char* name) {
    if (name) unsynced_.erase(name);
  }
  // For the file wrapper: the result of one write or sync, SQLITE_OK to pass it on.
  int Count(Kind kind);

 private:
  sqlite3_vfs vfs_{};
  sqlite3_vfs* real_ = nullptr;
  bool armed_ = false;
  Kind kind_ = Kind::kWrite;
  long n_ = 0;
  int resultCode_ = SQLITE_OK;
  long times_ = 0;
  long writes_ = 0;
  long syncs_ = 0;
  long failures_ = 0;
  std::string firstFailureStage_;
  std::vector<std::string> writeStages_;
  std::set<std::string> unsynced_;
};

}  // namespace tmu::test
