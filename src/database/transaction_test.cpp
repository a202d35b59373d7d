#include "database/transaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/common.h"
#include "support/test_platform.h"

namespace tmu {
namespace {

// A connection that writes down what is done to it, each rollback with the number of boxes
// shown before it, and fails a commit or a rollback when told to.
class LoggingConnection final : public Connection {
 public:
  explicit LoggingConnection(const test::TestPlatform& p) : platform_(p) {}

  std::vector<std::string> log;
  bool commitFails = false;
  bool rollbackFails = false;

  void Open(const std::string&, const std::string&, const std::string&, int) override {}
  void Close() override { log.push_back("close"); }
  bool IsOpen() const override { return true; }
  void SetMode(int) override {}
  void BeginTrans() override { log.push_back("begin"); }
  void CommitTrans() override {
    if (commitFails) {
      log.push_back("commit failed");
      throw VbError(-2147467259, "ディスクに書き込めません。");
    }
    log.push_back("commit");
  }
  void RollbackTrans() override {
    log.push_back("rollback after " + std::to_string(platform_.boxes.size()) + " box(es)");
    if (rollbackFails) throw VbError(-2147467259, "ロールバックできません。");
  }

 private:
  const test::TestPlatform& platform_;
};

// The program's one way out (the error box, then ProgramEnded to Main) passes through every
// Transaction on its way: whatever is open is rolled back there, and a committed one is left
// alone. Before the box of an inner procedure's error, the open transaction is rolled back.
TEST(TransactionTest, EveryWayOutRollsBackWhatIsOpenAndNothingElse) {
  const struct {
    const char* name;
    bool commitFails;
    bool rollbackFails;
    std::function<void(Platform&, Connection&)> body;  // inside the trap of an update procedure
    int exitCode;
    std::vector<std::string> log;
  } cases[] = {
      // Its write lock is not held while the box waits.
      {"an error of a procedure with its own trap: the rollback, then its box",
       false,
       false,
       [](Platform& p, Connection& cn) {
         Transaction t(p, cn);
         Trap(p, "basAccess_MSTCopyV3", [] { rt::Raise(rt::kOverflow); });
       },
       kExitError,
       {"begin", "rollback after 0 box(es)"}},
      {"a rollback before the box that fails: the box shows the error that ended the run",
       false,
       true,
       [](Platform& p, Connection& cn) {
         Transaction t(p, cn);
         Trap(p, "basAccess_MSTCopyV3", [] { rt::Raise(rt::kOverflow); });
       },
       kExitError,
       {"begin", "rollback after 0 box(es)"}},
      {"an error of the procedure itself: the rollback, then its box",
       false,
       false,
       [](Platform& p, Connection& cn) {
         Transaction t(p, cn);
         rt::Raise(rt::kOverflow);
       },
       kExitError,
       {"begin", "rollback after 0 box(es)"}},
      {"a commit that fails",
       true,
       false,
       [](Platform& p, Connection& cn) {
         Transaction t(p, cn);
         t.Commit();
       },
       kExitError,
       {"begin", "commit failed", "rollback after 0 box(es)"}},
      {"an error after the commit",
       false,
       false,
       [](Platform& p, Connection& cn) {
         {
           Transaction t(p, cn);
           t.Commit();
         }
         rt::Raise(rt::kOverflow);
       },
       kExitError,
       {"begin", "commit"}},
      {"the program ends without an error",
       false,
       false,
       [](Platform& p, Connection& cn) {
         Transaction t(p, cn);
         EndProgram(kExitNormal);
       },
       kExitNormal,
       {"begin", "rollback after 0 box(es)"}},
      {"a rollback that fails does not stop the way out",
       false,
       true,
       [](Platform& p, Connection& cn) {
         Transaction t(p, cn);
         rt::Raise(rt::kOverflow);
       },
       kExitError,
       {"begin", "rollback after 0 box(es)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestPlatform p;
    LoggingConnection cn(p);
    cn.commitFails = c.commitFails;
    cn.rollbackFails = c.rollbackFails;
    int exitCode = -1;
    try {
      Trap(p, "basMain_UpdateV3", [&] { c.body(p, cn); });
    } catch (const ProgramEnded& ended) {
      exitCode = ended.exitCode;
    }
    EXPECT_EQ(exitCode, c.exitCode);
    EXPECT_EQ(cn.log, c.log);
    if (c.exitCode == kExitError) {
      ASSERT_EQ(p.boxes.size(), 1u);
      EXPECT_NE(p.boxes[0].prompt.find(": bas"), std::string::npos) << p.boxes[0].prompt;
      EXPECT_EQ(p.boxes[0].prompt.find("ロールバック"), std::string::npos) << p.boxes[0].prompt;
    }
  }
}

}  // namespace
}  // namespace tmu
