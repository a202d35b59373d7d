#include "ui/form_layout.h"

#include <gtest/gtest.h>

#include <array>

#include <iterator>
#include <string>
#include <vector>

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

// The layout at the resolutions of Windows' scaling steps 100, 125, 150 and 200 %: each edge is
// the stored twips edge times dpi / 1440, to the nearest pixel, halves rounded up.
struct DpiCase {
  int dpi;
  int clientWidth, clientHeight;
  PixelRect lblText, progressBar, lblStart, lblEnd;
};

constexpr DpiCase kDpiCases[] = {
    {96, 425, 82, {8, 16, 409, 33}, {8, 40, 417, 57}, {8, 64, 33, 81}, {392, 64, 417, 81}},
    // 531.25 x 102.5; lblText's right edge 511.25, lblEnd's left 490
    {120, 531, 103, {10, 20, 511, 41}, {10, 50, 521, 71}, {10, 80, 41, 101}, {490, 80, 521, 101}},
    // 637.5 x 123; lblText's right edge 613.5 and bottom 49.5 round up
    {144, 638, 123, {12, 24, 614, 50}, {12, 60, 626, 86}, {12, 96, 50, 122}, {588, 96, 626, 122}},
    {192,
     850,
     164,
     {16, 32, 818, 66},
     {16, 80, 834, 114},
     {16, 128, 66, 162},
     {784, 128, 834, 162}},
};

std::string Show(const PixelRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

TEST(FormLayoutTest, LayoutAtTheCommonResolutions) {
  for (const DpiCase& c : kDpiCases) {
    SCOPED_TRACE(std::to_string(c.dpi) + " dpi");
    const PixelLayout l = LayoutAt(kFrmMain, c.dpi);
    EXPECT_EQ(l.dpi, c.dpi);
    EXPECT_EQ(l.clientWidth, c.clientWidth);
    EXPECT_EQ(l.clientHeight, c.clientHeight);
    EXPECT_EQ(Show(l.lblText), Show(c.lblText));
    EXPECT_EQ(Show(l.progressBar), Show(c.progressBar));
    EXPECT_EQ(Show(l.lblStart), Show(c.lblStart));
    EXPECT_EQ(Show(l.lblEnd), Show(c.lblEnd));
  }
}

// Each control of the stored form beside its rectangle in a layout.
struct Placed {
  const PixelRect& px;
  const Control& c;
};
std::array<Placed, 4> PlacedControls(const PixelLayout& l) {
  return {{{l.lblText, kFrmMain.lblText},
           {l.progressBar, kFrmMain.progressBar},
           {l.lblStart, kFrmMain.lblStart},
           {l.lblEnd, kFrmMain.lblEnd}}};
}

TEST(FormLayoutTest, LayoutAtNinetySixDpiIsThePixelFiguresOfTheStoredForm) {
  const PixelLayout l = LayoutAt(kFrmMain, 96);
  for (const auto& [px, c] : PlacedControls(l)) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(px.left, TwipsToPixels(c.rect.left));
    EXPECT_EQ(px.top, TwipsToPixels(c.rect.top));
    EXPECT_EQ(px.width(), TwipsToPixels(c.rect.width));
    EXPECT_EQ(px.height(), TwipsToPixels(c.rect.height));
  }
}

bool Overlap(const PixelRect& a, const PixelRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// What must hold at any resolution the window may meet: the four scaling steps above, and every
// resolution from 72 to 480 dpi for the rounding in between.
TEST(FormLayoutTest, LayoutKeepsItsShapeAtEveryResolution) {
  std::vector<int> dpis;
  for (const DpiCase& c : kDpiCases) dpis.push_back(c.dpi);
  for (int dpi = 72; dpi <= 480; ++dpi) dpis.push_back(dpi);
  for (const int dpi : dpis) {
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    const PixelLayout l = LayoutAt(kFrmMain, dpi);
    // The exact scaled edge; the product first, so that halves stay exact.
    const auto exact = [dpi](int twips) { return twips * dpi / double{kTwipsPerInch}; };
    EXPECT_NEAR(l.clientWidth, exact(kFrmMain.clientWidth), 0.5);
    EXPECT_NEAR(l.clientHeight, exact(kFrmMain.clientHeight), 0.5);
    const auto controls = PlacedControls(l);
    for (const auto& [px, c] : controls) {
      SCOPED_TRACE(c.name);
      // Proportional: every edge within half a pixel of the exact scaled edge.
      EXPECT_NEAR(px.left, exact(c.rect.left), 0.5);
      EXPECT_NEAR(px.top, exact(c.rect.top), 0.5);
      EXPECT_NEAR(px.right, exact(c.rect.right()), 0.5);
      EXPECT_NEAR(px.bottom, exact(c.rect.bottom()), 0.5);
      EXPECT_GT(px.width(), 0);
      EXPECT_GT(px.height(), 0);
      // Inside the client area.
      EXPECT_GE(px.left, 0);
      EXPECT_GE(px.top, 0);
      EXPECT_LE(px.right, l.clientWidth);
      EXPECT_LE(px.bottom, l.clientHeight);
    }
    for (std::size_t i = 0; i < std::size(controls); ++i) {
      for (std::size_t j = i + 1; j < std::size(controls); ++j) {
        EXPECT_FALSE(Overlap(controls[i].px, controls[j].px))
            << controls[i].c.name << " overlaps " << controls[j].c.name;
      }
    }
    // The scale marks end exactly under the bar's ends and share one line.
    EXPECT_EQ(l.lblStart.left, l.progressBar.left);
    EXPECT_EQ(l.lblEnd.right, l.progressBar.right);
    EXPECT_EQ(l.lblStart.top, l.lblEnd.top);
    EXPECT_EQ(l.lblStart.bottom, l.lblEnd.bottom);
  }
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
