#include "database/sqlite/engine_sqlite.h"

#include <memory>

#include "database/sqlite/sqlite_connection.h"
#include "database/sqlite/sqlite_file_check.h"
#include "database/sqlite/sqlite_recordset.h"

namespace tmu {
namespace {

using sqlite::SqliteConnection;
using sqlite::SqliteRecordset;

class SqliteEngine final : public Engine {
 public:
  explicit SqliteEngine(Platform& platform) : platform_(platform) {}
  std::unique_ptr<Connection> NewConnection() override {
    return std::make_unique<SqliteConnection>(platform_, open_);
  }
  std::unique_ptr<Recordset> NewRecordset() override { return std::make_unique<SqliteRecordset>(); }
  void DatabaseDeleted(const std::string& nativePath) override {
    sqlite::RemoveSideFilesOfDeleted(nativePath);
  }
  bool CopyDatabase(const std::string& from, const std::string& to) override {
    sqlite::CopyDatabaseFile(from, to, Shown(from));
    return true;
  }
  void ShowPathAs(const std::string& opened, const std::string& shown) override {
    open_->shownPaths[opened] = shown;
  }

 private:
  std::string Shown(const std::string& path) const {
    const auto it = open_->shownPaths.find(path);
    return it == open_->shownPaths.end() ? path : it->second;
  }

  Platform& platform_;
  std::shared_ptr<sqlite::OpenRecordsets> open_ = std::make_shared<sqlite::OpenRecordsets>();
};

}  // namespace

std::unique_ptr<Engine> CreateSqliteEngine(Platform& platform) {
  return std::make_unique<SqliteEngine>(platform);
}

}  // namespace tmu
