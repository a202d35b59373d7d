#include "ui/form_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace tmu::form {
namespace {

struct PixelCase {
  const char* name;
  TwipsRect twips;
  int left, top, width, height;  // pixels at 96 DPI
};

TEST(FormLayoutTest, ControlsAtNinetySixDpiMatchTheirPixelFigures) {
  const PixelCase cases[] = {
      {"lblText", kFrmMain.lblText.rect, 8, 16, 401, 17},
      {"ProgressBar", kFrmMain.progressBar.rect, 8, 40, 409, 17},
      {"lblStart", kFrmMain.lblStart.rect, 8, 64, 25, 17},
      {"lblEnd", kFrmMain.lblEnd.rect, 392, 64, 25, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TwipsToPixels(c.twips.left), c.left);
    EXPECT_EQ(TwipsToPixels(c.twips.top), c.top);
    EXPECT_EQ(TwipsToPixels(c.twips.width), c.width);
    EXPECT_EQ(TwipsToPixels(c.twips.height), c.height);
  }
  EXPECT_EQ(TwipsToPixels(kFrmMain.clientWidth), 425);
  EXPECT_EQ(TwipsToPixels(kFrmMain.clientHeight), 82);
}

TEST(FormLayoutTest, TwipsToPixelsScalesWithResolutionToTheNearestPixel) {
  EXPECT_EQ(TwipsToPixels(1440, 96), 96);  // one inch
  EXPECT_EQ(TwipsToPixels(1440, 144), 144);
  EXPECT_EQ(TwipsToPixels(6375, 120), 531);  // 531.25
  EXPECT_EQ(TwipsToPixels(6375, 144), 638);  // 637.5 rounds up
  EXPECT_EQ(TwipsToPixels(7, 96), 0);        // 0.47
  EXPECT_EQ(TwipsToPixels(8, 96), 1);        // 0.53
  EXPECT_EQ(TwipsToPixels(-120, 96), -8);
  EXPECT_EQ(TwipsToPixels(0, 96), 0);
}

TEST(FormLayoutTest, EveryControlLiesInsideTheClientArea) {
  for (const Control* c :
       {&kFrmMain.lblText, &kFrmMain.progressBar, &kFrmMain.lblStart, &kFrmMain.lblEnd}) {
    SCOPED_TRACE(c->name);
    EXPECT_LE(c->rect.right(), kFrmMain.clientWidth);
    EXPECT_LE(c->rect.bottom(), kFrmMain.clientHeight);
  }
}

}  // namespace
}  // namespace tmu::form
