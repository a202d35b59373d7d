#include "ui/window_model.h"

#include <gtest/gtest.h>

namespace tmu {
namespace {

void ExpectStored(const WindowModel& m) {
  EXPECT_EQ(m.caption(), "準備中...");
  EXPECT_EQ(m.statusText(), "");
  EXPECT_EQ(m.min(), 0.0f);
  EXPECT_EQ(m.max(), 100.0f);
  EXPECT_EQ(m.value(), 0.0f);
  EXPECT_EQ(m.FilledFraction(), 0.0);
}

TEST(WindowModelTest, LoadStartsFromTheStoredDescriptionEachTime) {
  WindowModel m;
  EXPECT_FALSE(m.loaded());
  ASSERT_TRUE(m.Load());
  EXPECT_TRUE(m.loaded());
  EXPECT_FALSE(m.shown());
  ExpectStored(m);

  m.Show();
  m.SetCaption("料金所マスター更新中");
  m.SetMin(0);
  m.SetMax(5000);
  m.SetValue(5000);
  m.SetStatusText("5000/5000件");
  EXPECT_EQ(m.FilledFraction(), 1.0);

  ASSERT_TRUE(m.Unload());
  EXPECT_FALSE(m.loaded());
  EXPECT_FALSE(m.shown());
  ASSERT_TRUE(m.Load());
  EXPECT_FALSE(m.shown());
  ExpectStored(m);
}

TEST(WindowModelTest, LoadWhileLoadedKeepsTheOneWindowAsItIs) {
  WindowModel m;
  ASSERT_TRUE(m.Load());
  m.Show();
  m.SetCaption("a");
  EXPECT_FALSE(m.Load());
  EXPECT_TRUE(m.shown());
  EXPECT_EQ(m.caption(), "a");
  EXPECT_TRUE(m.Unload());
  EXPECT_FALSE(m.Unload());
}

TEST(WindowModelTest, NewRangeIsAcceptedWhileTheOldValueLiesOutsideIt) {
  WindowModel m;
  m.Load();
  m.SetMin(0);
  m.SetMax(5000);
  m.SetValue(5000);
  m.SetMin(0);
  m.SetMax(120);
  EXPECT_EQ(m.min(), 0.0f);
  EXPECT_EQ(m.max(), 120.0f);
  EXPECT_EQ(m.value(), 5000.0f);       // kept as it was
  EXPECT_EQ(m.FilledFraction(), 1.0);  // drawn as a full bar, not beyond it
  m.SetValue(1);
  EXPECT_DOUBLE_EQ(m.FilledFraction(), 1.0 / 120);
  // A range that starts above the old value, and an empty one.
  m.SetMin(200);
  m.SetMax(300);
  EXPECT_EQ(m.FilledFraction(), 0.0);
  m.SetMax(200);
  EXPECT_EQ(m.FilledFraction(), 0.0);
}

TEST(WindowModelTest, FilledFractionInsideARange) {
  WindowModel m;
  m.Load();
  m.SetMin(10);
  m.SetMax(30);
  m.SetValue(15);
  EXPECT_DOUBLE_EQ(m.FilledFraction(), 0.25);
  m.SetValue(0.5f);  // single precision values
  m.SetMin(0);
  m.SetMax(2);
  EXPECT_DOUBLE_EQ(m.FilledFraction(), 0.25);
}

TEST(WindowModelTest, RevisionChangesOnlyWhenWhatIsShownChanges) {
  WindowModel m;
  m.Load();
  auto r = m.revision();
  m.SetCaption("準備中...");  // the same title
  m.SetMin(0);
  m.SetMax(100);
  m.SetValue(0);
  m.SetStatusText("");
  EXPECT_EQ(m.revision(), r);
  m.SetValue(1);
  EXPECT_NE(m.revision(), r);
  r = m.revision();
  m.SetStatusText("1件");
  EXPECT_NE(m.revision(), r);
  r = m.revision();
  m.Show();
  EXPECT_NE(m.revision(), r);
  r = m.revision();
  m.Unload();
  EXPECT_NE(m.revision(), r);
}

// A row loop's status line is written out only when read, and reads exactly as the text the
// loop would have built; a row counts as a change, the same row again or the same text does not.
TEST(WindowModelTest, RowStatusReadsAsItsTextAndCountsChangesAsText) {
  WindowModel m;
  m.Load();
  m.SetStatusText("料金所テーブル更新中 ... 7/120件");
  auto r = m.revision();
  m.SetRowStatus("料金所テーブル更新中 ... ", 7, 120);  // what is shown already
  EXPECT_EQ(m.revision(), r);
  EXPECT_EQ(m.statusText(), "料金所テーブル更新中 ... 7/120件");

  m.SetRowStatus("料金所テーブル更新中 ... ", 8, 120);
  EXPECT_NE(m.revision(), r);
  r = m.revision();
  m.SetRowStatus("料金所テーブル更新中 ... ", 8, 120);
  EXPECT_EQ(m.revision(), r);
  m.SetRowStatus("料金所テーブル更新中 ... ", 9, 120);  // never read in between
  m.SetRowStatus("料金所テーブル更新中 ... ", 10, 120);
  EXPECT_EQ(m.statusText(), "料金所テーブル更新中 ... 10/120件");
  m.SetRowStatus("反映中 ... ", 1, 4294967296LL);
  EXPECT_EQ(m.statusText(), "反映中 ... 1/4294967296件");

  // A plain text after a row status: compared with the row status's text, then it stands.
  r = m.revision();
  m.SetRowStatus("反映中 ... ", 2, 3);
  m.SetStatusText("反映中 ... 2/3件");
  EXPECT_NE(m.revision(), r);  // the row changed; the text then equals it
  r = m.revision();
  m.SetStatusText("反映中 ... 2/3件");
  EXPECT_EQ(m.revision(), r);
  m.SetStatusText("終了");
  EXPECT_NE(m.revision(), r);
  EXPECT_EQ(m.statusText(), "終了");
  m.SetRowStatus("反映中 ... ", 2, 3);  // the same row as before the plain text: a change now
  EXPECT_EQ(m.statusText(), "反映中 ... 2/3件");

  // A new window starts from the stored text, whatever row status the last one had.
  m.Unload();
  m.Load();
  EXPECT_EQ(m.statusText(), "");
}

}  // namespace
}  // namespace tmu
