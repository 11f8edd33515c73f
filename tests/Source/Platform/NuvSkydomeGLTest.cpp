// The sky dome on a real driver: a black sky with white stars that stay put when the
// camera moves.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "NuvOffscreenScene.h"
#include "NuvObjects.h"
#include "NuvSkydome.h"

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

}  // namespace
