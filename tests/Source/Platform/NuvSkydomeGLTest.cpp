// The sky dome on a real driver: a black sky with white stars that stay put when the
// camera moves.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "NuvOffscreenScene.h"
#include <Nuv/NuvObjects.h>
#include <Nuv/NuvSkydome.h>

using namespace nuv;

namespace {

using TPixelSet = std::set<std::pair<int, int>>;

struct TStarPicture {
  TPixelSet Lit;
  int Other = 0;         // pixels neither black nor the star white
  int Neighboured = 0;   // lit pixels with a lit 8-neighbour
};

TStarPicture Analyse(const std::vector<std::uint8_t>& pixels, int width, int height) {
  TStarPicture r;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = TNuvOffscreenScene::Pixel(pixels, width, x, y);
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
      if (p[0] == 255 && p[1] == 255 && p[2] == 255)
        r.Lit.insert({x, y});
      else
        ++r.Other;
    }
  for (const auto& [x, y] : r.Lit) {
    bool near = false;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if ((dx || dy) && r.Lit.count({x + dx, y + dy})) near = true;
    r.Neighboured += near;
  }
  return r;
}

int Common(const TPixelSet& a, const TPixelSet& b) {
  int n = 0;
  for (const auto& p : a) n += b.count(p) != 0;
  return n;
}

TEST(NuvSkyDomeGL, BlackSkyWithStarsThatDoNotMoveWithTheCamera) {
  TNuvOffscreenScene s(320, 240);
  s.Camera->SetFocalLength(20);  // a wide view: some 5 % of the sky
  s.Viewer.Buffer()->SetBackgroundColor(0x0000C0);  // red: the dome must cover it all
  auto* dome = s.Scene.Objects()->CreateChild<TNuvSkyDome>();
  for (int i = 0; i < dome->Bands()->Count(); ++i) {
    TSkyDomeBand* band = dome->Bands()->Items(i);
    band->StartColor()->SetColor({0, 0, 0, 0});
    band->StopColor()->SetColor({0, 0, 0, 0});
  }
  // The lower half of the sky too, so that every direction is black.
  TSkyDomeBand* below = dome->Bands()->Add();
  below->SetStartAngle(-90);
  below->StartColor()->SetColor({0, 0, 0, 0});
  below->StopColor()->SetColor({0, 0, 0, 0});
  dome->Stars()->ScatterRandomStars(1000, clWhite, false);
  dome->GeometryChanged();
  // Something in front of the sky at the origin, drawn after the dome.
  auto* sphere = s.Scene.Objects()->CreateChild<TNuvSphere>();
  sphere->SetRadius(0.2f);
  sphere->Position()->SetPosition(50, 50, 50);  // out of view

  const TStarPicture first = Analyse(s.Render(), s.Width, s.Height);
  EXPECT_GE(first.Lit.size(), 48u);
  EXPECT_EQ(first.Other, 0) << "only black sky and white star pixels";
  EXPECT_LE(first.Neighboured, 4) << "stars are single pixels";

  // Translating the camera leaves the sky where it was.
  s.Camera->Position()->SetPosition(40, -25, 60);
  const TStarPicture moved = Analyse(s.Render(), s.Width, s.Height);
  EXPECT_EQ(moved.Other, 0);
  EXPECT_GE(Common(first.Lit, moved.Lit), static_cast<int>(first.Lit.size()) - 2);
  EXPECT_LE(moved.Lit.size(), first.Lit.size() + 2);

  // Turning it does move the sky (the check above can fail).
  s.Camera->Direction()->SetDirection(0.3f, 0, -1);
  const TStarPicture turned = Analyse(s.Render(), s.Width, s.Height);
  EXPECT_LT(Common(first.Lit, turned.Lit), static_cast<int>(first.Lit.size()) / 4);

  // Rotating the dome rotates the sky.
  s.Camera->Direction()->SetDirection(0, 0, -1);
  dome->Direction()->SetDirection(0.3f, 0, 1);
  const TStarPicture rotated = Analyse(s.Render(), s.Width, s.Height);
  EXPECT_LT(Common(first.Lit, rotated.Lit), static_cast<int>(first.Lit.size()) / 4);
}

TEST(NuvSkyDomeGL, BandsPaintTheirGradientBehindTheScene) {
  TNuvOffscreenScene s(160, 160);
  s.Viewer.Buffer()->SetBackgroundColor(clBlack);
  auto* dome = s.Scene.Objects()->CreateChild<TNuvSkyDome>();
  dome->Bands()->Clear();
  TSkyDomeBand* band = dome->Bands()->Add();
  band->SetStartAngle(-90);
  band->SetStopAngle(90);
  band->SetStacks(8);
  band->StartColor()->SetColor({1, 0, 0, 1});
  band->StopColor()->SetColor({0, 0, 1, 1});
  // The camera looks along -Z; the dome's zenith (Z) is behind it, the nadir in front.
  auto* sphere = s.Scene.Objects()->CreateChild<TNuvSphere>();
  sphere->Position()->SetPosition(0, 0, 5);
  const auto pixels = s.Render();
  const std::uint8_t* centre = TNuvOffscreenScene::Pixel(pixels, s.Width, 80, 80);
  EXPECT_GT(centre[0], 0) << "a lit or dark sphere, not the sky";
  // Looking down towards the nadir the sky is nearly the start colour.
  const std::uint8_t* edge = TNuvOffscreenScene::Pixel(pixels, s.Width, 3, 3);
  EXPECT_GT(edge[0], 200);
  EXPECT_LT(edge[2], 55);
  EXPECT_EQ(edge[1], 0);
}

// The Earth sky seen from inside, the camera level with the horizon, looking towards the sun's
// azimuth (+X) or away from it (-X), the dome's zenith (+Z) up on the screen.
struct TEarthSkyView {
  static constexpr int kSize = 160;
  static constexpr float kFocal = 20;
  TNuvOffscreenScene S{kSize, kSize};
  TNuvEarthSkyDome* Dome = nullptr;
  TEarthSkyView() {
    S.Viewer.Buffer()->SetBackgroundColor(0x0000C0);  // red: wherever the sky is not drawn
    S.Camera->Position()->SetPosition(0, 0, 0);
    S.Camera->SetFocalLength(kFocal);
    Dome = S.Scene.Objects()->CreateChild<TNuvEarthSkyDome>();
  }
  std::vector<std::uint8_t> Look(float towards) {
    S.Camera->Direction()->SetDirection(towards, 0, 0);
    S.Camera->Up()->SetDirection(0, 0, 1);
    return S.Render();
  }
  // The row of the centre column that shows elevation `degrees`: the frustum is half a unit
  // wide at the near plane, focal * 2 * 96 dpi / (25.4 mm * width) from the eye.
  static int Row(double degrees) {
    const double nearPlane = kFocal * 2 * 96 / (25.4 * kSize);
    const double ndc = std::tan(degrees * M_PI / 180) * nearPlane / 0.5;
    return static_cast<int>((1 - ndc) / 2 * kSize);
  }
  static const std::uint8_t* At(const std::vector<std::uint8_t>& pixels, double degrees) {
    return TNuvOffscreenScene::Pixel(pixels, kSize, kSize / 2, Row(degrees));
  }
};

TEST(NuvEarthSkyDomeGL, GlowTowardsTheSunHazeAtTheHorizonDarknessAtNight) {
  TEarthSkyView view;
  {
    SCOPED_TRACE("a low sun glows on its side of the sky");
    view.Dome->SetSunElevation(10);
    const auto towards = view.Look(1);
    const auto away = view.Look(-1);
    const std::uint8_t* sun = TEarthSkyView::At(towards, 10);
    const std::uint8_t* opposite = TEarthSkyView::At(away, 10);
    EXPECT_GT(sun[0], 220);
    EXPECT_GT(sun[1], 220);
    EXPECT_LT(sun[2], sun[0] - 40) << "yellowish";
    EXPECT_LT(opposite[0], 100);
    EXPECT_GT(opposite[2], opposite[0] + 60) << "blue";
  }
  {
    SCOPED_TRACE("a high sun: haze low on the sky, blue higher up");
    view.Dome->SetSunElevation(75);
    const auto away = view.Look(-1);
    const std::uint8_t* low = TEarthSkyView::At(away, 2);
    const std::uint8_t* high = TEarthSkyView::At(away, 25);
    EXPECT_GT(low[0], high[0] + 60);
    EXPECT_GT(low[1], high[1] + 60);
    EXPECT_GT(high[2], 200);
    EXPECT_LT(high[0], 30);
    // Below the first degree above the horizon nothing is drawn.
    EXPECT_EQ(TEarthSkyView::At(away, -5)[0], 0xC0);
  }
  {
    SCOPED_TRACE("the sun well below the horizon: a dark sky all round");
    view.Dome->SetSunElevation(-40);
    for (float towards : {1.0f, -1.0f}) {
      const auto pixels = view.Look(towards);
      int bright = 0;
      for (int y = 0; y <= TEarthSkyView::Row(3); ++y)
        for (int x = 0; x < TEarthSkyView::kSize; ++x) {
          const std::uint8_t* p = TNuvOffscreenScene::Pixel(pixels, TEarthSkyView::kSize, x, y);
          bright += p[0] > 8 || p[1] > 8 || p[2] > 8;
        }
      EXPECT_EQ(bright, 0) << "looking " << towards;
    }
  }
}

}  // namespace
