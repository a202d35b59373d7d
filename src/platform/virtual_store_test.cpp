#include "platform/virtual_store.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tmu {
namespace {

using Kind = Platform::VirtualStore::Kind;
using Use = DatabaseFileChoice::Use;
using Access = Platform::WriteAccess;

enum Expected { kOriginal, kCopy, kNothing };

// The choice for one file, from what Windows says of it: whether it is virtualized, whether its
// per-user copy exists, whether this process may write the original, and what it is opened for.
TEST(VirtualStoreTest, TheFileTheMainApplicationUses) {
  test::TempDir dir;
  const std::string original = dir.Write("orig/ETC_DAT.mdb", "original").string();
  const std::string existing = dir.Write("store/ETC_DAT.mdb", "copy").string();
  const std::string missing = dir.str() + "/store/none/ETC_DAT.mdb";
  const struct {
    const char* name;
    Kind kind;
    bool copyExists;
    Access access;
    bool forWriting;
    Use use;
    Expected file;
  } cases[] = {
      {"not virtualized", Kind::kNone, true, Access::kDenied, true, Use::kOriginal, kOriginal},
      {"owner unknown", Kind::kUserUnknown, false, Access::kDenied, true, Use::kRefuse, kNothing},
      {"owner unknown, read", Kind::kUserUnknown, true, Access::kWritable, false, Use::kRefuse,
       kNothing},
      {"copy, read", Kind::kAt, true, Access::kWritable, false, Use::kCopy, kCopy},
      {"copy, written", Kind::kAt, true, Access::kWritable, true, Use::kCopy, kCopy},
      {"no copy, read", Kind::kAt, false, Access::kDenied, false, Use::kOriginal, kOriginal},
      {"no copy, denied", Kind::kAt, false, Access::kDenied, true, Use::kMakeCopy, kCopy},
      {"no copy, writable", Kind::kAt, false, Access::kWritable, true, Use::kOriginal, kOriginal},
      // A sharing violation or a lock is no denied access: Windows copies nothing.
      {"no copy, busy", Kind::kAt, false, Access::kOther, true, Use::kOriginal, kOriginal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestPlatform p;
    const std::string copy = c.copyExists ? existing : missing;
    p.virtualStores[original] = {c.kind, c.kind == Kind::kAt ? copy : std::string()};
    p.writeAccess[original] = c.access;
    const DatabaseFileChoice choice = ChooseDatabaseFile(p, original, c.forWriting);
    EXPECT_EQ(choice.use, c.use);
    EXPECT_EQ(choice.file, c.file == kOriginal ? original : c.file == kCopy ? copy : "");
    // An original that Windows virtualizes is read without the lock file of a shared opening.
    EXPECT_EQ(choice.virtualizedOriginal, c.kind == Kind::kAt && choice.use == Use::kOriginal);
    // Discovery reads the copy where there is one, and otherwise the original.
    EXPECT_EQ(DatabaseFileForReading(p, original),
              c.kind == Kind::kAt && c.copyExists ? copy : original);
  }
}

}  // namespace
}  // namespace tmu
