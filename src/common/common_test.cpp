#include "common/common.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/text.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace tmu {
namespace {

TEST(CheckPathTest, AppendsBackslashOnlyWhenTheLastCharacterIsNotOne) {
  test::TestPlatform p;
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "\\"},
      {"C:\\", "C:\\"},
      {"C:\\Tools", "C:\\Tools\\"},
      {"C:\\Tools\\", "C:\\Tools\\"},
      {"C:/Tools/", "C:/Tools/\\"},
      {"C:\\Tools¥", "C:\\Tools¥\\"},
      {"C:\\Tools＼", "C:\\Tools＼\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckPath(p, c.in), c.out) << c.in;
  const std::string mine = "C:\\Data";
  CheckPath(p, mine);
  EXPECT_EQ(mine, "C:\\Data");
}

TEST(CheckFileExistenceTest, TrueOnlyForAFileThatOpensForReading) {
  test::TestPlatform p;
  test::TempDir dir;
  const auto file = dir.Write("a.mdb", "x");
  EXPECT_TRUE(CheckFileExistence(p, file.string()));
  // Nothing is held open: the file can be deleted at once.
  EXPECT_TRUE(std::filesystem::remove(file));
  EXPECT_FALSE(CheckFileExistence(p, file.string()));
  EXPECT_FALSE(CheckFileExistence(p, dir.str()));
  EXPECT_FALSE(CheckFileExistence(p, ""));
  if (geteuid() != 0) {
    const auto locked = dir.Write("locked.mdb", "x");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    EXPECT_FALSE(CheckFileExistence(p, locked.string()));
  }
}

TEST(ErrorExitTest, ShowsDescriptionNumberAndLocationThenEnds) {
  test::TestPlatform p;
  try {
    ErrorExit(p, "basAccess_MDBOpen", VbError(-2147467259, "ファイルが開けません。"));
    FAIL() << "ErrorExit returned";
  } catch (const ProgramEnded& e) {
    EXPECT_EQ(e.exitCode, kExitError);
  }
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_EQ(p.boxes[0].prompt, "ファイルが開けません。 (-2147467259: basAccess_MDBOpen)");
  EXPECT_EQ(p.boxes[0].title, "料金所マスター更新");
  EXPECT_EQ(p.boxes[0].style, mb::kIconCritical);
  EXPECT_EQ(
      ErrorPrompt(rt::Error(91), "basMain_UpdateV1"),
      "オブジェクト変数または With ブロック変数が設定されていません。 (91: basMain_UpdateV1)");
}

TEST(ErrorExitTest, EndsEvenWhenTheBoxCannotBeShown) {
  test::TestPlatform p;
  p.boxFailures = 1;
  EXPECT_THROW(ErrorExit(p, "basMain_Main", rt::Error(6)), ProgramEnded);
}

TEST(TrapTest, HandsTheProcedureLocationToErrorExitForEveryKindOfFailure) {
  test::TestPlatform p;
  EXPECT_THROW(Trap(p, "basMain_UpdateMain", [] { rt::Raise(rt::kOverflow); }), ProgramEnded);
  EXPECT_EQ(p.boxes.back().prompt, "オーバーフローしました。 (6: basMain_UpdateMain)");
  EXPECT_THROW(Trap(p, "basMain_UpdateEnd", [] { throw std::bad_alloc(); }), ProgramEnded);
  EXPECT_EQ(p.boxes.back().prompt, "メモリが不足しています。 (7: basMain_UpdateEnd)");
  EXPECT_THROW(Trap(p, "basMain_Main", [] { throw std::runtime_error("x"); }), ProgramEnded);
  EXPECT_EQ(p.boxes.back().prompt.rfind(" (5: basMain_Main)"),
            p.boxes.back().prompt.size() - std::string(" (5: basMain_Main)").size());
}

TEST(TrapTest, AnInnerTrapEndsTheProgramAndTheOuterTrapShowsNothingMore) {
  test::TestPlatform p;
  EXPECT_THROW(Trap(p, "basMain_Main",
                    [&] { Trap(p, "basAccess_MDBOpen", [] { rt::Raise(rt::kObjectNotSet); }); }),
               ProgramEnded);
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_NE(p.boxes[0].prompt.find("basAccess_MDBOpen"), std::string::npos);
}

TEST(NoticeTest, InformationAndWarningUseTheirStylesAndTheTitle) {
  test::TestPlatform p;
  ShowInformation(p, std::string("a") + kCrLf + "b");
  ShowWarning(p, "w");
  ASSERT_EQ(p.boxes.size(), 2u);
  EXPECT_EQ(p.boxes[0].style, mb::kIconInformation);
  EXPECT_EQ(p.boxes[0].prompt, "a\r\nb");
  EXPECT_EQ(p.boxes[1].style, mb::kIconExclamation);
  EXPECT_EQ(p.boxes[1].title, "料金所マスター更新");
}

}  // namespace
}  // namespace tmu

namespace tmu {
namespace {

TEST(CheckFileExistenceTest, NoFreeFileHandleGoesToItsOwnTrap) {
  struct NoHandles : test::TestPlatform {
    bool FileOpensForReading(const std::string&) override { rt::Raise(rt::kTooManyFiles); }
  } p;
  EXPECT_THROW(CheckFileExistence(p, "/x"), ProgramEnded);
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_EQ(p.boxes[0].prompt, "ファイルが多すぎます。 (67: basCommon_CheckFileExistence)");
}

}  // namespace
}  // namespace tmu
