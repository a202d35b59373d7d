#include "database/sqlite/sqlite_file_check.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "database/sqlite/password_verifier.h"
#include "database/sqlite/sqlite_statement.h"

namespace tmu::sqlite {

// The engine speaks in the provider's error numbers and texts (jet_errors.h).
using namespace db;
namespace {

std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace

void CheckSideFiles(const std::string& utf8Path, const std::string& file) {
  namespace fs = std::filesystem;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string side = utf8Path + suffix;
    std::error_code ec;
    const fs::file_status st =
        fs::symlink_status(fs::path(std::u8string(side.begin(), side.end())), ec);
    if (ec || !fs::exists(st)) continue;
    if (!fs::is_regular_file(st)) NotADatabase(file);
  }
}

void RemoveSideFilesOfDeleted(const std::string& utf8Path) noexcept {
  namespace fs = std::filesystem;
  const auto native = [](const std::string& s) {
    return fs::path(std::u8string(s.begin(), s.end()));
  };
  std::error_code ec;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    if (fs::exists(fs::symlink_status(native(utf8Path), ec))) return;
    const fs::path side = native(utf8Path + suffix);
    if (fs::is_regular_file(fs::symlink_status(side, ec))) fs::remove(side, ec);
  }
}

WalFilesBefore NoteWalFiles(const std::string& utf8Path) noexcept {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto there = [&](const char* suffix) {
    const std::string side = utf8Path + suffix;
    return fs::exists(fs::symlink_status(fs::path(std::u8string(side.begin(), side.end())), ec));
  };
  return {there("-wal"), there("-shm")};
}

std::string JournalMode(sqlite3* db, const char* pragma, const std::string& file) {
  return AsciiLower(FirstText(db, pragma, file));
}

void CheckPassword(sqlite3* db, const std::string& password, const std::string& file) {
  switch (CheckDatabasePassword(db, password)) {
    case PasswordCheck::kNoPassword:
    case PasswordCheck::kMatch:
      return;
    case PasswordCheck::kMismatch:
      throw kWrongPassword.Error();
    case PasswordCheck::kDamaged:
      NotADatabase(file);
  }
}

namespace {

// Reads a file from its start to its end in large blocks, so that what the check then reads is
// in the page cache: the check walks each table's pages in the b-tree's order, often backwards
// through the file, which defeats the kernel's readahead on a cold cache (an 80 MB history took
// 1.2 s to check cold, where reading it forwards takes a tenth of that). A file that cannot be
// read is left to SQLite to report.
void ReadForwards(const std::string& utf8Path) {
  std::ifstream in(std::filesystem::path(std::u8string(utf8Path.begin(), utf8Path.end())),
                   std::ios::binary);
  if (!in) return;
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
  }
}

}  // namespace

void CheckEveryPage(sqlite3* db, const std::string& utf8Path, const std::string& file) {
  ReadForwards(utf8Path);
  ReadForwards(utf8Path + "-wal");
  if (FirstText(db, "PRAGMA quick_check(1)", file) != "ok") NotADatabase(file);
}

void CheckDatabaseFile(const std::string& utf8Path, const std::string& file) {
  namespace fs = std::filesystem;
  // The path text is UTF-8 on every platform (on Windows a plain string would be read in the
  // ANSI code page, and a Japanese folder name would not be found).
  auto native = [](const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); };
  const fs::path path = native(utf8Path);
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st))
    throw VbError(kErrGeneral, "ファイル " + QuoteForMessage(file) + " が見つかりませんでした。");
  if (!fs::is_regular_file(st)) NotADatabase(file);
  CheckSideFiles(utf8Path, file);
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) throw CannotOpenError(file);

  unsigned char h[100] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CannotOpenError(file);
  in.read(reinterpret_cast<char*>(h), sizeof h);
  if (size < 512 || in.gcount() != static_cast<std::streamsize>(sizeof h) ||
      std::string_view(reinterpret_cast<const char*>(h), 16) !=
          std::string_view("SQLite format 3\0", 16))
    throw VbError(kErrGeneral, "データベース形式 " + QuoteForMessage(file) + " を認識できません。");

  std::uint32_t pageSize = (std::uint32_t{h[16]} << 8) | h[17];
  if (pageSize == 1) pageSize = 65536;
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) NotADatabase(file);
  // A process killed amid a checkpoint or a rollback-journal transaction can leave the file's
  // size out of step with its header; SQLite repairs that from the WAL or the journal beside it.
  // Only a file without either must agree with its header.
  for (const char* suffix : {"-wal", "-journal"}) {
    const std::uintmax_t beside = fs::file_size(native(utf8Path + suffix), ec);
    if (!ec && beside > 0) return;
  }
  if (size % pageSize != 0) NotADatabase(file);
  const std::uint32_t pages = BigEndian32(h + 28);
  const bool pagesValid = BigEndian32(h + 24) == BigEndian32(h + 92);
  if (pagesValid && pages != 0 && size < std::uintmax_t{pages} * pageSize) NotADatabase(file);
}

namespace {

// A path as an SQLite URI filename: the characters a URI gives meaning to are escaped.
std::string UriOf(const std::string& path) {
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      static const char* const hex = "0123456789ABCDEF";
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 0xF];
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri;
}

bool SideFileExists(const std::string& path, const char* suffix) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(path + suffix), ec) || ec;
}

struct Db {
  sqlite3* db = nullptr;
  ~Db() { sqlite3_close_v2(db); }
};

}  // namespace

void CopyDatabaseFile(const std::string& from, const std::string& to, const std::string& file) {
  CheckDatabaseFile(from, file);
  CheckSideFiles(from, file);
  // The copy is made where the original cannot be written, often in a folder that cannot be
  // either: a file without a WAL or a journal beside it is whole, and is read as immutable, which
  // needs no shared-memory file next to it.
  const bool whole = !SideFileExists(from, "-wal") && !SideFileExists(from, "-journal");
  Db source;
  int rc = sqlite3_open_v2(UriOf(from).append(whole ? "?immutable=1" : "?mode=ro").c_str(),
                           &source.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) throw SqliteFailure(source.db, rc, file, "");
  sqlite3_busy_timeout(source.db, 3000);

  {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(to), ec) || ec)
      throw rt::Error(rt::kFileAlreadyExists);
  }
  // From here on, whatever is at `to` is this copy's.
  const auto discard = [&] {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(to), ec);
    std::filesystem::remove(std::filesystem::path(to + "-journal"), ec);
  };
  try {
    Db target;
    rc = sqlite3_open_v2(UriOf(to).c_str(), &target.db,
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) throw SqliteFailure(target.db, rc, file, "");
    // The backup's commit flushes the new file; its journal is gone when it returns.
    ExecOrFail(target.db, "PRAGMA synchronous=FULL", file);
    sqlite3_backup* backup = sqlite3_backup_init(target.db, "main", source.db, "main");
    if (!backup) throw SqliteFailure(target.db, sqlite3_errcode(target.db), file, "");
    rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) throw SqliteFailure(target.db, rc, file, "");
    rc = sqlite3_close(target.db);
    if (rc != SQLITE_OK) throw SqliteFailure(target.db, rc, file, "");
    target.db = nullptr;
  } catch (...) {
    discard();
    throw;
  }
}

}  // namespace tmu::sqlite
