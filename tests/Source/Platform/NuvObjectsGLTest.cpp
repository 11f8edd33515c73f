// Points and the sphere on a real driver: rendered off screen, read back, probed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "NuvObjects.h"
#include "NuvOffscreenScene.h"

namespace {

using TRGB = std::array<int, 3>;

TRGB At(const std::vector<std::uint8_t>& pixels, int width, int x, int y) {
  const int height = static_cast<int>(pixels.size() / 4) / width;
  if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1};
  const std::uint8_t* p = TNuvOffscreenScene::Pixel(pixels, width, x, y);
  return {p[0], p[1], p[2]};
}

std::string Text(const TRGB& c) { return Format("(%d, %d, %d)", c[0], c[1], c[2]); }

bool Near(const TRGB& a, const TRGB& b, int tolerance = 2) {
  for (int k = 0; k < 3; ++k)
    if (std::abs(a[k] - b[k]) > tolerance) return false;
  return true;
}

// Each object draws two points with colours of their own. llvmpipe rasterises smoothed
// points as discs of full coverage (and gives their fragments alpha 1), so on this driver
// the smoothed rim cannot be seen: the styles show as square or round, replacing or adding
// to the grey below. Their exact state is pinned on the recording GL.
TEST(NuvPointsGL, EachStyleAppearsWithItsColoursAtItsProjectedPixels) {
  TNuvOffscreenScene s(200, 120);
  s.Camera->Position()->SetPosition(0, 0, 30);
  s.Viewer.Buffer()->SetBackgroundColor(0x404040);  // grey, so that blending shows
  const TRGB grey{64, 64, 64};
  struct Case {
    const char* name;
    TNuvPointStyle style;
    float x;
    TVector colorA, colorB;
    TRGB centreA, centreB;  // expected pixel at each centre
    bool square;            // the square's corner is covered
  };
  const Case cases[] = {
      {"square", psSquare, -3, {0, 1, 0, 1}, {1, 1, 0, 1}, {0, 255, 0}, {255, 255, 0}, true},
      {"round", psRound, -1, {1, 0, 0, 1}, {0, 1, 1, 1}, {255, 0, 0}, {0, 255, 255}, false},
      {"smooth", psSmooth, 1, {0, 0, 1, 1}, {1, 0, 1, 1}, {0, 0, 255}, {255, 0, 255}, false},
      {"smooth additive", psSmoothAdditive, 3, {1, 0, 0, 1}, {0, 0.5f, 1, 1}, {255, 64, 64}, {64, 191, 255}, false},
  };
  for (const auto& c : cases) {
    auto* points = s.Scene.Objects()->CreateChild<TNuvPoints>();
    points->SetStyle(c.style);
    points->SetSize(15);
    points->Positions()->Add(TAffineVector{c.x, 1.5f, 0});
    points->Positions()->Add(TAffineVector{c.x, -1.5f, 0});
    points->Colors()->Add(c.colorA);
    points->Colors()->Add(c.colorB);
    points->GeometryChanged();
  }
  const auto pixels = s.Render();
  EXPECT_EQ(At(pixels, s.Width, 2, 2), grey) << "background";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int which = 0; which < 2; ++which) {
      SCOPED_TRACE(which ? "B" : "A");
      const TPixelPosition p = s.Project({c.x, which ? -1.5f : 1.5f, 0});
      const TRGB colour = which ? c.centreB : c.centreA;
      const TRGB centre = At(pixels, s.Width, p.X, p.Y);
      EXPECT_TRUE(Near(centre, colour)) << Text(centre) << " at " << p.X << "," << p.Y;
      int other = 0;
      for (int dy = -9; dy <= 9; ++dy)
        for (int dx = -9; dx <= 9; ++dx) {
          const TRGB q = At(pixels, s.Width, p.X + dx, p.Y + dy);
          if (!Near(q, grey, 0) && !Near(q, centre, 0)) ++other;
        }
      EXPECT_EQ(other, 0) << "one flat colour on the background";
      const TRGB corner = At(pixels, s.Width, p.X + 6, p.Y + 6);
      EXPECT_EQ(Near(corner, centre, 0), c.square) << "corner " << Text(corner);
      EXPECT_TRUE(Near(At(pixels, s.Width, p.X + 6, p.Y), centre, 0)) << "inside the disc";
      EXPECT_EQ(At(pixels, s.Width, p.X + 9, p.Y), grey) << "nothing beyond the point";
    }
  }
}

TEST(NuvPointsGL, StaticPointsShowTheirListAfterGeometryChanged) {
  TNuvOffscreenScene s(64, 64);
  auto* points = s.Scene.Objects()->CreateChild<TNuvPoints>();
  points->SetStatic(true);
  points->SetSize(5);
  points->Positions()->Add(TAffineVector{0, 0, 0});
  points->Colors()->Add(TVector{1, 0.5f, 0, 1});
  auto pixels = s.Render();
  TPixelPosition p = s.Project({0, 0, 0});
  EXPECT_TRUE(Near(At(pixels, s.Width, p.X, p.Y), {255, 128, 0})) << Text(At(pixels, s.Width, p.X, p.Y));
  // The compiled list is kept until the geometry is declared changed.
  points->Colors()->List()[0] = {0, 0, 1, 1};
  pixels = s.Render();
  EXPECT_TRUE(Near(At(pixels, s.Width, p.X, p.Y), {255, 128, 0}));
  points->GeometryChanged();
  pixels = s.Render();
  EXPECT_TRUE(Near(At(pixels, s.Width, p.X, p.Y), {0, 0, 255})) << Text(At(pixels, s.Width, p.X, p.Y));
}

TEST(NuvSphereGL, ParallelLightLightsTheHalfFacingIt) {
  TNuvOffscreenScene s(160, 160);
  s.Camera->Position()->SetPosition(0, 0, 25);
  auto* light = s.Scene.Objects()->CreateChild<TNuvLightSource>();
  light->SetLightStyle(lsParallel);
  light->SpotDirection()->SetDirection(1, 0, 0);  // towards the light: +X
  auto* sphere = s.Scene.Objects()->CreateChild<TNuvSphere>();
  sphere->SetRadius(3);
  sphere->SetSlices(32);
  sphere->SetStacks(32);
  const auto pixels = s.Render();
  const TPixelPosition centre = s.Project({0, 0, 0});
  const TPixelPosition right = s.Project({3, 0, 0});
  const int r = right.X - centre.X;
  ASSERT_GT(r, 20);
  long lit = 0, dark = 0;
  int n = 0;
  for (int dy = -r / 2; dy <= r / 2; ++dy)
    for (int dx = r / 4; dx <= 3 * r / 4; ++dx) {
      const TRGB a = At(pixels, s.Width, centre.X + dx, centre.Y + dy);
      const TRGB b = At(pixels, s.Width, centre.X - dx, centre.Y + dy);
      lit += a[0] + a[1] + a[2];
      dark += b[0] + b[1] + b[2];
      ++n;
    }
  EXPECT_GT(lit, 3 * dark) << "lit " << lit / n << ", dark " << dark / n;
  EXPECT_GT(lit / n, 3 * 60);
  EXPECT_GT(dark / n, 0) << "the dark half still shows the ambient light";
  EXPECT_EQ(At(pixels, s.Width, centre.X + r + 5, centre.Y), (TRGB{0, 0, 0})) << "outside the sphere";
}

}  // namespace
