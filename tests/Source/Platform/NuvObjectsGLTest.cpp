// Points and the sphere on a real driver: rendered off screen, read back, probed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <Nuv/NuvObjects.h>
#include <Nuv/NuvPictures.h>
#include <Nuv/NuvTexture.h>
#include "NuvOffscreenScene.h"

using namespace nuv;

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

// The mean colour of the map around (s, t), t = 1 at the top row.
TRGB MapMean(const TNuvPicture& map, double s, double t, int block) {
  const int cx = static_cast<int>(s * map.Width()), cy = static_cast<int>((1 - t) * map.Height());
  long sum[3] = {0, 0, 0}, n = 0;
  for (int y = cy - block / 2; y < cy + block / 2; ++y)
    for (int x = cx - block / 2; x < cx + block / 2; ++x) {
      const std::uint8_t* p = map.ScanLine(std::clamp(y, 0, map.Height() - 1)) + 3 * std::clamp(x, 0, map.Width() - 1);
      sum[0] += p[2], sum[1] += p[1], sum[2] += p[0], ++n;
    }
  return {static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n)};
}

// The planet viewer's globe: the Earth map lands with s = 0 on the +Z meridian (longitude
// -180) and t = 1 at the +Y pole, lit by a parallel light from the camera's left.
TEST(NuvSphereGL, EarthMapLandsWhereItsCoordinatesSayUnderTheSun) {
  TNuvOffscreenScene s(240, 240);
  s.Camera->Position()->SetPosition(0, 0, -14);  // looking at longitude 0 from -Z
  s.Camera->Direction()->SetDirection(0, 0, 1);
  const std::string earth = std::string(NUV_TEST_SOURCE_DIR) + "/planet/Earth.jpg";
  TNuvPicture map;
  map.LoadFromFile(earth);
  TNuvMaterialLibrary library(nullptr);
  TNuvLibMaterial* lm = library.AddTexturedMaterial("Earth", earth, true);
  lm->Material()->FrontProperties()->Diffuse()->SetColor(ColorWhite);

  const TAffineVector toLight{-0.70710678f, 0, -0.70710678f};
  auto* light = s.Scene.Objects()->CreateChild<TNuvLightSource>();
  light->SetLightStyle(lsParallel);
  light->SpotDirection()->SetDirection(toLight.X, toLight.Y, toLight.Z);
  auto* globe = s.Scene.Objects()->CreateChild<TNuvSphere>();
  globe->SetRadius(3);
  globe->SetSlices(32);
  globe->SetStacks(32);
  globe->Material()->SetMaterialLibrary(&library);
  globe->Material()->SetLibMaterialName("Earth");
  const auto pixels = s.Render();

  const auto surface = [](double longitude, double latitude) {
    const double theta = (longitude + 180) * M_PI / 180, phi = latitude * M_PI / 180;
    return TAffineVector{static_cast<float>(std::cos(phi) * std::sin(theta)), static_cast<float>(std::sin(phi)),
                         static_cast<float>(std::cos(phi) * std::cos(theta))};
  };
  struct Probe {
    const char* name;
    double longitude, latitude;
  };
  const Probe probes[] = {{"Sahara", 15, 23}, {"Gulf of Guinea", 0, 0}, {"southern Africa", 25, -25}, {"Europe", 10, 48}};
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.name);
    const TAffineVector n = surface(p.longitude, p.latitude);
    const TPixelPosition at = s.Project({3 * n.X, 3 * n.Y, 3 * n.Z});
    const TRGB seen = At(pixels, s.Width, at.X, at.Y);
    // Diffuse light by the cosine, plus the scene's ambient 0.2 x the material's 0.2.
    const double light = std::max(0.0f, Vec3Dot(n, toLight)) + 0.04;
    const TRGB texel = MapMean(map, (p.longitude + 180) / 360, (p.latitude + 90) / 180, 12);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(seen[k], std::min(255.0, texel[k] * light), 30) << k << " " << Text(seen);
  }
  const auto seenAt = [&](double longitude, double latitude) {
    const TAffineVector n = surface(longitude, latitude);
    const TPixelPosition at = s.Project({3 * n.X, 3 * n.Y, 3 * n.Z});
    return At(pixels, s.Width, at.X, at.Y);
  };
  const TRGB sahara = seenAt(15, 23), guinea = seenAt(0, 0);
  EXPECT_GT(sahara[0], sahara[2] + 20) << "desert sand " << Text(sahara);
  EXPECT_GT(guinea[2], guinea[0] + 10) << "ocean blue " << Text(guinea);
  // The half turned away (the Atlantic side of South America) only has the ambient light.
  long lit = 0, dark = 0;
  for (double lat = -30; lat <= 30; lat += 10)
    for (double lon = 20; lon <= 40; lon += 5) {
      const TRGB a = seenAt(lon, lat), b = seenAt(-lon - 30, lat);
      lit += a[0] + a[1] + a[2];
      dark += b[0] + b[1] + b[2];
    }
  EXPECT_GT(lit, 4 * dark) << "lit " << lit << ", dark " << dark;
}

// Repeatable numbers in [0, 1), for the tests' point clouds.
class TUnitRandom {
public:
  explicit TUnitRandom(std::uint32_t seed) : FSeed(seed) {}
  float operator()() {
    FSeed = FSeed * 1664525u + 1013904223u;
    return (FSeed >> 8) / 16777216.0f;
  }

private:
  std::uint32_t FSeed;
};

}  // namespace

// A dense cloud (many points a pixel, each its own colour) drawn reduced to the points that
// can show somewhere, against drawing them all: the picture stays, far fewer are drawn;
// clouds without depth writes and clouds below the threshold are drawn in full.
TEST(NuvPointsGL, DenseCloudsDrawOnlyThePointsNearestInSomePixel) {
  const struct {
    const char* Name;
    TNuvPointStyle Style;
    bool NoZWrite;
    int ReduceAbove;
    bool Reduced;
  } cases[] = {
      {"square", psSquare, false, 1000, true},
      {"round", psRound, false, 1000, true},
      {"smooth", psSmooth, false, 1000, true},
      {"additive: the points that pass the depth test", psSmoothAdditive, false, 1000, true},
      {"no depth writes: the last drawn shows", psRound, true, 1000, false},
      {"below the threshold", psRound, false, 100'000, false},
      {"off by default", psRound, false, 0, false},
  };
  constexpr int kPoints = 60'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TNuvOffscreenScene s(96, 96);
    auto* points = s.Scene.Objects()->CreateChild<TNuvPoints>();
    points->SetSize(4);
    points->SetStyle(c.Style);
    points->SetNoZWrite(c.NoZWrite);
    TUnitRandom next(17);
    for (int i = 0; i < kPoints; ++i) {
      // A slab in front of the camera, part of it outside the view.
      points->Positions()->Add(TAffineVector{10 * next() - 5, 10 * next() - 5, 2 * next() - 1});
      points->Colors()->Add(TVector{next(), next(), next(), 1});
    }
    points->SetReduceAbove(0);
    const auto full = s.Render();
    ASSERT_EQ(points->DrawnCount(), kPoints);
    points->SetReduceAbove(c.ReduceAbove);
    const auto reduced = s.Render();
    if (!c.Reduced) {
      EXPECT_EQ(points->DrawnCount(), kPoints);
      EXPECT_EQ(full, reduced);
      continue;
    }
    EXPECT_LT(points->DrawnCount(), kPoints / 4);
    EXPECT_GT(points->DrawnCount(), 96 * 96 / 16);
    int differing = 0, lit = 0;
    for (std::size_t i = 0; i < full.size(); i += 4) {
      int d = 0;
      for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int(full[i + k]) - int(reduced[i + k])));
      differing += d > 24;
      lit += (full[i] | full[i + 1] | full[i + 2]) != 0;
    }
    EXPECT_GT(lit, 96 * 96 / 2);
    EXPECT_LE(differing, 96 * 96 / 100) << differing << " of " << 96 * 96 << " pixels differ";
  }
}

// Points on a globe's surface, drawn after it: given the radius of the globe's inscribed
// ball, the reduction leaves out the far side without changing the picture.
TEST(NuvPointsGL, TheReductionLeavesOutWhatAnOccludingSphereHides) {
  TNuvOffscreenScene s(96, 96);
  auto* globe = s.Scene.Objects()->CreateChild<TNuvSphere>();
  globe->SetRadius(3);
  globe->SetSlices(16);
  globe->SetStacks(16);
  auto* points = globe->CreateChild<TNuvPoints>();
  points->SetSize(3);
  points->SetStyle(psRound);
  TUnitRandom next(5);
  constexpr int kPoints = 40'000;
  for (int i = 0; i < kPoints; ++i) {
    const float z = 2 * next() - 1, a = 6.2831853f * next(), r = std::sqrt(1 - z * z);
    points->Positions()->Add(TAffineVector{3 * r * std::cos(a), 3 * r * std::sin(a), 3 * z});
    points->Colors()->Add(TVector{next(), next(), next(), 1});
  }
  const auto full = s.Render();
  points->SetReduceAbove(1000);
  s.Render();
  const int withoutOccluder = points->DrawnCount();
  points->SetReduceOccluderRadius(3 * std::cos(3.14159265f / 16 + 3.14159265f / 16));
  const auto reduced = s.Render();
  EXPECT_LT(points->DrawnCount(), withoutOccluder);
  EXPECT_GT(points->DrawnCount(), 0);
  int differing = 0;
  for (std::size_t i = 0; i < full.size(); i += 4) {
    int d = 0;
    for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int(full[i + k]) - int(reduced[i + k])));
    differing += d > 24;
  }
  EXPECT_LE(differing, 96 * 96 / 100) << differing << " of " << 96 * 96 << " pixels differ";
  // An eye inside the ball hides nothing.
  s.Camera->Position()->SetPosition(0, 0, 1);
  s.Render();
  const int inside = points->DrawnCount();
  points->SetReduceOccluderRadius(0);
  s.Render();
  EXPECT_EQ(points->DrawnCount(), inside);
}

// A dense cloud (200,000 points, each its own colour) reduced against drawing every point,
// for each style: composed on the CPU alone, and with planes drawn before it (hiding the
// points behind) and after it (hidden where the cloud is nearer); drawn as points under
// fog, which the composition does not reproduce, and with translucent colours (composed
// for squares only).
TEST(NuvPointsGL, ComposedDenseCloudsMatchDrawingEveryPoint) {
  const struct {
    const char* Name;
    TNuvPointStyle Style;
  } styles[] = {{"square", psSquare}, {"round", psRound}, {"smooth", psSmooth}, {"additive", psSmoothAdditive}};
  enum TSetting { sPlain, sPlanes, sFog, sTranslucent };
  constexpr int kPoints = 200'000, kSide = 120;
  for (const auto& style : styles)
    for (const TSetting setting : {sPlain, sPlanes, sFog, sTranslucent}) {
      static const char* const kSettings[] = {"", ", planes", ", fog", ", translucent"};
      SCOPED_TRACE(std::string(style.Name) + kSettings[setting]);
      TNuvOffscreenScene s(kSide, kSide);
      s.Viewer.Buffer()->SetBackgroundColor(0x302030);
      s.Scene.SetObjectsSorting(osNone);  // drawn in the order of the list
      auto addPlane = [&](float x, float z, const TVector& color) {
        auto* plane = s.Scene.Objects()->CreateChild<TNuvPlane>();
        plane->SetWidth(3);
        plane->SetHeight(9);
        plane->Position()->SetPosition(x, 0, z);
        plane->Material()->FrontProperties()->Emission()->SetColor(color);
      };
      // Before the cloud, one in front of it; after it, one inside it (hidden by the
      // points in front).
      if (setting == sPlanes) addPlane(-2.5f, 1.5f, {0.2f, 0.9f, 0.3f, 1});
      auto* points = s.Scene.Objects()->CreateChild<TNuvPoints>();
      if (setting == sPlanes) addPlane(2.5f, 0, {0.9f, 0.2f, 0.8f, 1});
      if (setting == sFog) {
        s.Viewer.Buffer()->SetFogEnable(true);
        s.Viewer.Buffer()->FogEnvironment()->SetFogStart(8);
        s.Viewer.Buffer()->FogEnvironment()->SetFogEnd(12);
        s.Viewer.Buffer()->FogEnvironment()->FogColor()->SetColor({1, 0, 1, 1});
      }
      points->SetSize(4);
      points->SetStyle(style.Style);
      TUnitRandom next(29);
      points->Positions()->Reserve(kPoints);
      points->Colors()->Reserve(kPoints);
      for (int i = 0; i < kPoints; ++i) {
        points->Positions()->Add(TAffineVector{10 * next() - 5, 10 * next() - 5, 2 * next() - 1});
        const float alpha = setting == sTranslucent ? 0.3f + 0.7f * next() : 1;
        points->Colors()->Add(TVector{next(), next(), next(), alpha});
      }
      const auto full = s.Render();
      ASSERT_EQ(points->DrawnCount(), kPoints);
      points->SetReduceAbove(1000);
      const auto reduced = s.Render();
      EXPECT_EQ(points->Composed(),
                setting == sPlain || setting == sPlanes || (setting == sTranslucent && style.Style == psSquare));
      EXPECT_LT(points->DrawnCount(), kPoints / 4);
      EXPECT_GT(points->DrawnCount(), kSide * kSide / 16);
      int differing = 0, changed = 0;
      for (std::size_t i = 0; i < full.size(); i += 4) {
        int d = 0;
        for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int(full[i + k]) - int(reduced[i + k])));
        differing += d > 24;
        changed += (full[i] != 0x30 || full[i + 1] != 0x20 || full[i + 2] != 0x30);
      }
      EXPECT_GT(changed, kSide * kSide / 2);
      EXPECT_LE(differing, kSide * kSide / 100) << differing << " of " << kSide * kSide << " pixels differ";
    }
}

// A dense cloud (many points a pixel, each its own colour), reduced against drawing every
// point, compared in all four channels: for each style
// and for whole and fractional sizes, the reduced drawing (composed or not) writes what the
// point drawing writes, alpha included, in all but 1% of the pixels (whole sizes of 2 or
// more are reduced, the others drawn in full), and leaves the blend function as the points'
// drawing leaves it.
// One case a style and size, so that the cases run side by side.
struct TDenseCloudCase {
  const char* Name;
  TNuvPointStyle Style;
  float Size;
};
void PrintTo(const TDenseCloudCase& c, std::ostream* os) { *os << c.Name << ", size " << c.Size; }
class NuvPointsGLDense : public ::testing::TestWithParam<TDenseCloudCase> {};

TEST_P(NuvPointsGLDense, ReducedMatchesDrawingEveryPointInAllFourChannels) {
  const auto& style = GetParam();
  const float size = style.Size;
  constexpr int kPoints = 60'000, kSide = 96;
  TNuvOffscreenScene s(kSide, kSide);
  s.Viewer.Buffer()->SetBackgroundColor(0x302030);
  auto* points = s.Scene.Objects()->CreateChild<TNuvPoints>();
  points->SetSize(size);
  points->SetStyle(style.Style);
  TUnitRandom next(41);
  for (int i = 0; i < kPoints; ++i) {
    // Spread wider than the view, so that part of the picture stays background.
    points->Positions()->Add(TAffineVector{14 * next() - 7, 14 * next() - 7, 2 * next() - 1});
    points->Colors()->Add(TVector{next(), next(), next(), 1});
  }
  // The blend function the frame leaves behind, as the points' drawing set it.
  const auto blendAfter = [&] {
    GLint source = 0, destination = 0;
    s.Viewer.Buffer()->RenderingContext()->Activate();
    GL.glGetIntegerv(GL_BLEND_SRC, &source);
    GL.glGetIntegerv(GL_BLEND_DST, &destination);
    s.Viewer.Buffer()->RenderingContext()->Deactivate();
    return std::pair(source, destination);
  };
  const auto full = s.Render();
  ASSERT_EQ(points->DrawnCount(), kPoints);
  const auto fullBlend = blendAfter();
  points->SetReduceAbove(1000);
  const auto reduced = s.Render();
  if (size >= 2 && size == std::round(size)) {
    EXPECT_LT(points->DrawnCount(), kPoints / 4) << "reduced";
  }
  EXPECT_EQ(blendAfter(), fullBlend);
  int differing = 0, alphaDiffering = 0;
  for (std::size_t i = 0; i < full.size(); i += 4) {
    int d = 0;
    for (int k = 0; k < 4; ++k) d = std::max(d, std::abs(int(full[i + k]) - int(reduced[i + k])));
    differing += d > 24;
    alphaDiffering += full[i + 3] != reduced[i + 3];
  }
  EXPECT_LE(differing, kSide * kSide / 100)
      << differing << " of " << kSide * kSide << " pixels differ, " << alphaDiffering << " in alpha"
      << (points->Composed() ? " (composed)" : "");
}

std::vector<TDenseCloudCase> DenseCloudCases() {
  const std::pair<const char*, TNuvPointStyle> styles[] = {
      {"square", psSquare}, {"round", psRound}, {"smooth", psSmooth}, {"additive", psSmoothAdditive}};
  std::vector<TDenseCloudCase> cases;
  for (const auto& [name, style] : styles)
    for (const float size : {1.0f, 1.5f, 2.0f, 2.5f, 4.0f, 4.5f, 8.0f}) cases.push_back({name, style, size});
  return cases;
}
INSTANTIATE_TEST_SUITE_P(StylesAndSizes, NuvPointsGLDense, ::testing::ValuesIn(DenseCloudCases()),
                         [](const ::testing::TestParamInfo<TDenseCloudCase>& info) {
                           std::string size = std::to_string(int(info.param.Size * 10));
                           return std::string(info.param.Name) + "_size" + size;
                         });

// A dense cloud in an amalgamated group is recorded in the group's list: in full, so that
// the list still shows it from elsewhere (a reduced selection would hold one view's points).
TEST(NuvPointsGL, DenseCloudsRecordedInAListKeepEveryPoint) {
  constexpr int kPoints = 20'000, kSide = 96;
  std::vector<std::uint8_t> pictures[2];
  for (const bool amalgamated : {true, false}) {
    TNuvOffscreenScene s(kSide, kSide);
    auto* group = s.Scene.Objects()->CreateChild<TNuvDummyCube>();
    group->SetAmalgamate(amalgamated);
    auto* points = group->CreateChild<TNuvPoints>();
    points->SetSize(3);
    points->SetStyle(psRound);
    points->SetReduceAbove(amalgamated ? 1000 : 0);
    TUnitRandom next(3);
    points->Positions()->Reserve(kPoints);
    points->Colors()->Reserve(kPoints);
    for (int i = 0; i < kPoints; ++i) {
      points->Positions()->Add(TAffineVector{6 * next() - 3, 6 * next() - 3, 6 * next() - 3});
      points->Colors()->Add(TVector{next(), next(), next(), 1});
    }
    s.Render();
    // From the side: the points behind the first view's nearest now show.
    s.Camera->Position()->SetPosition(10, 0, 0);
    s.Camera->Direction()->SetDirection(-1, 0, 0);
    pictures[amalgamated ? 0 : 1] = s.Render();
    if (amalgamated) {
      EXPECT_NE(group->AmalgamationList(), 0u);
    }
  }
  EXPECT_EQ(pictures[0], pictures[1]);
}

// Points on a globe cut into cells (runs of the lists within balls, here bands of latitude
// and longitude) draw what they draw without cells, from every side: the cells skipped are
// only those that cannot show. Squares and round points, composed and drawn by the driver
// (fog sends the cloud to the driver), with the eye far off, over a pole, close to the
// surface (most of the globe out of view), at the limb, inside the occluding ball (which
// then hides nothing), and looking away. Cells that overlap are ignored.
TEST(NuvPointsGL, CellsOfAGlobeLeaveOutOnlyPointsThatCannotShow) {
  constexpr int kSide = 96, kBands = 12, kPoints = 60'000;
  constexpr float kRadius = 3;
  TNuvOffscreenScene s(kSide, kSide);
  auto* globe = s.Scene.Objects()->CreateChild<TNuvSphere>();
  globe->SetRadius(kRadius);
  globe->SetSlices(16);
  globe->SetStacks(16);
  auto* points = globe->CreateChild<TNuvPoints>();
  points->SetSize(3);
  points->SetReduceAbove(1000);
  points->SetReduceOccluderRadius(kRadius * std::cos(3.14159265f / 16 + 3.14159265f / 16));
  // Random points on the globe plus a ring at the equator, which the limb crosses; sorted
  // into bands of latitude by longitude.
  struct TPoint {
    TAffineVector P;
    TVector C;
    int Cell;
  };
  std::vector<TPoint> all;
  TUnitRandom next(41);
  for (int i = 0; i < kPoints; ++i) {
    const float z = i % 10 == 0 ? 0.002f * next() : 2 * next() - 1, a = 6.2831853f * next();
    const float r = std::sqrt(1 - z * z);
    const TAffineVector p{kRadius * r * std::cos(a), kRadius * z, kRadius * r * std::sin(a)};
    const int band = std::min(kBands - 1, static_cast<int>((z + 1) / 2 * kBands));
    const int sector = std::min(kBands - 1, static_cast<int>(a / 6.2831853f * kBands));
    all.push_back({p, {next(), next(), next(), 1}, band * kBands + sector});
  }
  std::stable_sort(all.begin(), all.end(), [](const TPoint& a, const TPoint& b) { return a.Cell < b.Cell; });
  std::vector<TNuvPointCell> cells;
  for (std::size_t i = 0; i < all.size(); ++i) {
    points->Positions()->Add(all[i].P);
    points->Colors()->Add(all[i].C);
    if (i == 0 || all[i].Cell != all[i - 1].Cell) cells.push_back({static_cast<int>(i), 0, {0, 0, 0}, 0});
    ++cells.back().Count;
  }
  // Each ball: about the cell's mean, reaching its farthest point.
  for (TNuvPointCell& c : cells) {
    TAffineVector m{0, 0, 0};
    for (int i = c.First; i < c.First + c.Count; ++i) m = {m.X + all[i].P.X, m.Y + all[i].P.Y, m.Z + all[i].P.Z};
    c.Centre = {m.X / c.Count, m.Y / c.Count, m.Z / c.Count};
    for (int i = c.First; i < c.First + c.Count; ++i) {
      const float dx = all[i].P.X - c.Centre.X, dy = all[i].P.Y - c.Centre.Y, dz = all[i].P.Z - c.Centre.Z;
      c.Radius = std::max(c.Radius, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
  }
  const struct {
    const char* Name;
    TAffineVector Eye, Look;  // from each, a quarter of the points or more cannot show
  } views[] = {
      {"far off", {0, 0, 10}, {0, 0, -1}},
      {"over the north pole", {0, 9, 0.01f}, {0, -1, 0}},
      {"close to the surface", {0, 0.5f, 3.4f}, {0, 0, -1}},
      {"at the limb", {8, 0, 0.05f}, {-1, 0, 0.4f}},
      {"inside the occluding ball (no shadow, only what is behind)", {0, 0, 1}, {0, 0, -1}},
      {"inside, looking across the whole view", {0, 0, 0.5f}, {0, -0.2f, -1}},
      {"looking away", {0, 0, 10}, {0, 0, 1}},
  };
  for (const TNuvPointStyle style : {psSquare, psRound})
    for (const bool fog : {false, true})
      for (const auto& v : views) {
        SCOPED_TRACE(std::string(v.Name) + (style == psSquare ? ", square" : ", round") + (fog ? ", fog" : ""));
        points->SetStyle(style);
        s.Viewer.Buffer()->SetFogEnable(fog);
        s.Camera->Position()->SetPosition(v.Eye.X, v.Eye.Y, v.Eye.Z);
        s.Camera->Direction()->SetDirection(v.Look.X, v.Look.Y, v.Look.Z);
        points->Cells().clear();
        points->GeometryChanged();
        const auto without = s.Render();
        const int drawn = points->DrawnCount();
        ASSERT_EQ(points->VisitedCount(), kPoints);
        points->Cells() = cells;
        points->GeometryChanged();
        const auto with = s.Render();
        EXPECT_EQ(points->DrawnCount(), drawn);
        EXPECT_TRUE(with == without) << "the pictures differ";
        EXPECT_LT(points->VisitedCount(), kPoints * 3 / 4);
      }
  // Overlapping cells are no cells.
  std::vector<TNuvPointCell> overlapping = cells;
  overlapping[1].First -= 1;
  points->Cells() = overlapping;
  points->GeometryChanged();
  s.Render();
  EXPECT_EQ(points->VisitedCount(), kPoints);
}

// Colours packed as RGBA bytes draw as the same colours given as vectors, composed and
// drawn by the driver, reduced and in full; the vectors win when both are given.
TEST(NuvPointsGL, PackedColoursDrawAsTheirVectors) {
  constexpr int kSide = 96, kPoints = 30'000;
  TNuvOffscreenScene s(kSide, kSide);
  auto* points = s.Scene.Objects()->CreateChild<TNuvPoints>();
  points->SetSize(4);
  points->SetStyle(psRound);
  TUnitRandom next(3);
  std::vector<TVector> colors;
  for (int i = 0; i < kPoints; ++i) {
    points->Positions()->Add(TAffineVector{10 * next() - 5, 10 * next() - 5, 2 * next() - 1});
    // Whole bytes, so that both forms name the same colour.
    const auto byte = [&] { return static_cast<std::uint8_t>(256 * next()); };
    const std::uint8_t rgba[4] = {byte(), byte(), byte(), 255};
    std::uint32_t packed;
    std::memcpy(&packed, rgba, 4);
    points->PackedColors().push_back(packed);
    colors.push_back({rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, 1});
  }
  for (const int reduceAbove : {0, 1000})
    for (const bool fog : {false, true}) {
      SCOPED_TRACE(std::string(reduceAbove ? "reduced" : "in full") + (fog ? ", fog" : ""));
      s.Viewer.Buffer()->SetFogEnable(fog);
      points->SetReduceAbove(reduceAbove);
      points->Colors()->SetCount(0);
      points->GeometryChanged();
      const auto packed = s.Render();
      // Fog keeps the composition (llvmpipe's) away: both paths are met.
      if (fog) EXPECT_FALSE(points->Composed());
      for (const TVector& c : colors) points->Colors()->Add(c);
      const std::vector<std::uint32_t> kept = points->PackedColors();
      // Vectors given: the packed colours are not used (here all black, would show).
      std::fill(points->PackedColors().begin(), points->PackedColors().end(), 0xFF000000u);
      points->GeometryChanged();
      const auto vectors = s.Render();
      points->PackedColors() = kept;
      int lit = 0;
      for (std::size_t i = 0; i < packed.size(); i += 4) lit += (packed[i] | packed[i + 1] | packed[i + 2]) != 0;
      EXPECT_GT(lit, kSide * kSide / 2);
      EXPECT_TRUE(packed == vectors) << "the pictures differ";
    }
}
