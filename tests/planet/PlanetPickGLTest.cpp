// Picking checked against the rendered picture: a marker put where a pick says a globe
// point is must be drawn at that pixel, and picking at the drawn marker finds it, at any
// spin, orbit, zoom and picture size.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <Nuv/NuvGLXContext.h>
#include <Nuv/OpenGL12.h>
#include "PlanetPick.h"

using namespace nuv;

namespace {

struct TState {
  const char* name;
  double time;           // cadencer seconds (the spin)
  float pitch, turn;     // OrbitAroundTarget
  float zoom;            // ScaleDistanceToTarget
  int width, height;
  double probeX, probeY; // the pixel probed, as a share of the picture
};

struct PlanetPick : ::testing::Test {
  PlanetPick() {
    EXPECT_TRUE(LoadOpenGL());
    RegisterNuvGLXContextClass();
    settings.TextureFile = std::string(NUV_TEST_SOURCE_DIR) + "/planet/Earth.jpg";
    settings.Style = psSquare;
    settings.PickedDateTime = 40000;
    markers = (std::filesystem::temp_directory_path() / ("nuv-planet-pick-" + std::to_string(getpid()) + ".txt")).string();
    settings.MarkersFile = markers;
  }
  ~PlanetPick() override { std::filesystem::remove(markers); }

  // One red marker (kind 1) at the place, shown or dated after the picked date.
  void Marker(double latitude, double longitude, bool shown) {
    std::ofstream f(markers);
    char line[128];
    std::snprintf(line, sizeof line, "%.5f %.5f 1 %s\n", longitude, latitude, shown ? "01/01/2000" : "01/01/2030");
    f << line;
  }

  // Renders the state; `pick` runs on the scene as the frame shows it.
  std::vector<std::uint8_t> Render(const TState& s, const std::function<void(TPlanetScene&, const TPickView&)>& pick) {
    settings.Time = s.time;
    settings.Width = s.width;
    settings.Height = s.height;
    return RenderPlanetSnapshot(settings, [&](TPlanetScene& planet) {
      planet.NuvCamera1->OrbitAroundTarget(s.pitch, s.turn);
      planet.NuvCamera1->ScaleDistanceToTarget(s.zoom);
      pick(planet, TPickView{s.width, s.height, 96});
    });
  }

  TSnapshotSettings settings;
  std::string markers;
};

bool Red(const std::uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }

TEST_F(PlanetPick, MarkersAndGlobePointsAreWhereTheFrameDrawsThem) {
  const TState states[] = {
      {"declared", 0, 0, 0, 1, 483, 462, 0.5, 0.5},
      {"spun, off centre", 7.3, 0, 0, 1, 483, 462, 0.62, 0.41},
      {"orbited and zoomed in", 2, 35, -50, 0.8f, 483, 462, 0.45, 0.58},
      {"zoomed out, tall picture", 11, -20, 10, 1.6f, 300, 520, 0.55, 0.47},
      {"near the rim", 0, 0, 0, 1, 483, 462, 0.5, 0.93},
  };
  for (const TState& s : states) {
    SCOPED_TRACE(s.name);
    const double px = std::floor(s.probeX * s.width) + 0.5, py = std::floor(s.probeY * s.height) + 0.5;
    // The globe point under the probe, with no marker shown.
    Marker(0, 0, false);
    TPickResult globe;
    Render(s, [&](TPlanetScene& planet, const TPickView& view) { globe = PickPlanet(planet, view, px, py); });
    ASSERT_EQ(globe.What, TPickResult::Globe);

    // A marker there is drawn around the probe pixel, and picking at what is drawn finds it.
    Marker(globe.Latitude, globe.Longitude, true);
    std::vector<TPickResult> picks;
    double cx = 0, cy = 0;
    int n = 0;
    const std::vector<std::uint8_t> pixels = Render(s, [](TPlanetScene&, const TPickView&) {});
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        if (Red(&pixels[(static_cast<std::size_t>(y) * s.width + x) * 4])) {
          cx += x + 0.5;
          cy += y + 0.5;
          ++n;
        }
    ASSERT_GT(n, 0) << "the marker is drawn";
    cx /= n;
    cy /= n;
    EXPECT_NEAR(cx, px, 1.0) << "drawn where the globe point was picked";
    EXPECT_NEAR(cy, py, 1.0);
    Render(s, [&](TPlanetScene& planet, const TPickView& view) {
      for (const auto& [dx, dy] : std::vector<std::pair<double, double>>{{0, 0}, {3, -2}, {-8, 0}, {0, 9}})
        picks.push_back(PickPlanet(planet, view, cx + dx, cy + dy));
    });
    ASSERT_EQ(picks.size(), 4u);
    EXPECT_EQ(picks[0].What, TPickResult::Marker);
    EXPECT_EQ(picks[0].MarkerIndex, 0);
    EXPECT_NEAR(picks[0].Latitude, globe.Latitude, 1e-3);
    EXPECT_EQ(picks[1].What, TPickResult::Marker) << "within a few pixels";
    EXPECT_NE(picks[2].What, TPickResult::Marker) << "8 pixels away";
    EXPECT_NE(picks[3].What, TPickResult::Marker) << "9 pixels away";
  }
}

// A dense set (its points in cells, their colours packed): the red marker, first or last of
// the file among 60,000 on the far side, is drawn where it was placed and picked as its
// own entry of the file.
TEST_F(PlanetPick, DenseSetsPickTheMarkerOfTheFile) {
  const TState s{"declared", 0, 0, 0, 1, 483, 462, 0.5, 0.5};
  const double px = std::floor(s.probeX * s.width) + 0.5, py = std::floor(s.probeY * s.height) + 0.5;
  Marker(0, 0, false);
  TPickResult globe;
  Render(s, [&](TPlanetScene& planet, const TPickView& view) { globe = PickPlanet(planet, view, px, py); });
  ASSERT_EQ(globe.What, TPickResult::Globe);
  constexpr int kFar = 60'000;
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first" : "last");
    {
      std::ofstream f(markers);
      char line[128];
      const auto red = [&] {
        std::snprintf(line, sizeof line, "%.5f %.5f 1 01/01/2000\n", globe.Longitude, globe.Latitude);
        f << line;
      };
      if (first) red();
      for (int i = 0; i < kFar; ++i) {
        // Yellow markers within 20 degrees of the antipode.
        const double lat = -globe.Latitude + 20.0 * (i % 200) / 200 - 10, lon = globe.Longitude + 180 + 20.0 * (i / 200) / 300 - 10;
        std::snprintf(line, sizeof line, "%.5f %.5f 0 01/01/2000\n", lon, lat);
        f << line;
      }
      if (!first) red();
    }
    double cx = 0, cy = 0;
    int n = 0;
    const std::vector<std::uint8_t> pixels = Render(s, [&](TPlanetScene& planet, const TPickView&) {
      EXPECT_EQ(planet.ptsLocations->Positions()->Count(), kFar + 1);
      EXPECT_EQ(planet.ptsLocations->Colors()->Count(), 0);
      EXPECT_EQ(planet.ptsLocations->PackedColors().size(), std::size_t{kFar + 1});
      EXPECT_FALSE(planet.ptsLocations->Cells().empty());
    });
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        if (Red(&pixels[(static_cast<std::size_t>(y) * s.width + x) * 4])) {
          cx += x + 0.5;
          cy += y + 0.5;
          ++n;
        }
    ASSERT_GT(n, 0) << "the marker is drawn";
    EXPECT_NEAR(cx / n, px, 1.0);
    EXPECT_NEAR(cy / n, py, 1.0);
    TPickResult pick;
    Render(s, [&](TPlanetScene& planet, const TPickView& view) { pick = PickPlanet(planet, view, cx / n, cy / n); });
    EXPECT_EQ(pick.What, TPickResult::Marker);
    EXPECT_EQ(pick.MarkerIndex, first ? 0 : kFar);
    EXPECT_NEAR(pick.Latitude, globe.Latitude, 1e-3);
  }
}

// The pick radius is kPickPixels (5): just inside it, in every direction, the marker; just
// outside, the globe.
TEST_F(PlanetPick, MarkerIsPickedWithinFivePixelsAndNotBeyond) {
  const TState s{"declared", 0, 0, 0, 1, 483, 462, 0.5, 0.5};
  const double px = std::floor(s.probeX * s.width) + 0.5, py = std::floor(s.probeY * s.height) + 0.5;
  Marker(0, 0, false);
  TPickResult globe;
  Render(s, [&](TPlanetScene& planet, const TPickView& view) { globe = PickPlanet(planet, view, px, py); });
  ASSERT_EQ(globe.What, TPickResult::Globe);
  Marker(globe.Latitude, globe.Longitude, true);
  struct Case { const char* name; double dx, dy; bool picked; };
  const Case cases[] = {
      {"4.8 to the right", 4.8, 0, true},   {"4.8 up", 0, -4.8, true},
      {"4.7 diagonally", -3.3, 3.3, true},  {"5.2 to the left", -5.2, 0, false},
      {"5.2 down", 0, 5.2, false},          {"5.4 diagonally", 3.8, -3.8, false},
      {"6 to the right", 6, 0, false},
  };
  Render(s, [&](TPlanetScene& planet, const TPickView& view) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const TPickResult r = PickPlanet(planet, view, px + c.dx, py + c.dy);
      EXPECT_EQ(r.What, c.picked ? TPickResult::Marker : TPickResult::Globe);
    }
  });
}

TEST_F(PlanetPick, SkyBeyondTheGlobesDrawnEdge) {
  Marker(0, 0, false);
  const TState s{"declared", 0, 0, 0, 1, 483, 462, 0, 0};
  std::vector<std::uint8_t> pixels = Render(s, [](TPlanetScene&, const TPickView&) {});
  // The widest run of non-black pixels across the middle row is the globe (stars are dots).
  const int y = 231;
  int bestStart = 0, bestLength = 0;
  for (int x = 0, start = -1; x <= s.width; ++x) {
    const std::uint8_t* p = x < s.width ? &pixels[(static_cast<std::size_t>(y) * s.width + x) * 4] : nullptr;
    const bool lit = p && p[0] + p[1] + p[2] > 0;
    if (lit && start < 0) start = x;
    if (!lit && start >= 0) {
      if (x - start > bestLength) bestStart = start, bestLength = x - start;
      start = -1;
    }
  }
  ASSERT_GT(bestLength, 200);
  std::vector<TPickResult> picks;
  Render(s, [&](TPlanetScene& planet, const TPickView& view) {
    for (const double x : {bestStart - 2.5, bestStart + 1.5, bestStart + bestLength + 1.5,
                           bestStart + bestLength - 2.5, 0.5})
      picks.push_back(PickPlanet(planet, view, x, y + 0.5));
  });
  EXPECT_EQ(picks[0].What, TPickResult::Sky);
  EXPECT_EQ(picks[1].What, TPickResult::Globe);
  EXPECT_EQ(picks[2].What, TPickResult::Sky);
  EXPECT_EQ(picks[3].What, TPickResult::Globe);
  EXPECT_EQ(picks[4].What, TPickResult::Sky);
}

TEST_F(PlanetPick, HiddenMarkersAndTheFarSideAreNotPicked) {
  // A shown marker on the far side (longitude 0 faces away at time 0) and a hidden one in
  // front: the front pixel shows the globe.
  std::ofstream(markers) << "0 0 1 01/01/2000\n180 0 1 01/01/2030\n";
  const TState s{"declared", 0, 0, 0, 1, 483, 462, 0, 0};
  TPickResult front;
  Render(s, [&](TPlanetScene& planet, const TPickView& view) {
    front = PickPlanet(planet, view, 241.5, 231.5);
    EXPECT_EQ(PickLine(planet, front).rfind("globe ", 0), 0u) << PickLine(planet, front);
  });
  EXPECT_EQ(front.What, TPickResult::Globe);
  EXPECT_NEAR(std::abs(front.Longitude), 180, 0.5);
}

TEST(PickText, LinesAndTooltips) {
  TComponent owner(nullptr);
  TPlanetScene planet(&owner);
  planet.CreateMarkers();
  TMarkerPosition m;
  m.Latitude = 51.5074f;
  m.Longitude = -0.1278f;
  m.Kind = 1;
  ASSERT_TRUE(EncodeDate(2003, 7, 4, m.MarkerDate));
  planet.Markers->Add() = m;
  planet.Markers->Add() = m;
  planet.Markers->SetName(1, "Lon\"don\n\\");
  TPickResult r;
  EXPECT_EQ(PickLine(planet, r), "sky");
  EXPECT_EQ(PickTooltip(planet, r), "");
  r.What = TPickResult::Globe;
  r.Latitude = -12.34567;
  r.Longitude = 98.7;
  EXPECT_EQ(PickLine(planet, r), "globe -12.3457 98.7000");
  EXPECT_EQ(PickTooltip(planet, r), "12.3457\u00B0 S, 98.7000\u00B0 E");
  r.What = TPickResult::Marker;
  r.MarkerIndex = 0;
  EXPECT_EQ(PickLine(planet, r), "marker 0 \"\" 51.5074 -0.1278 1 2003-07-04");
  EXPECT_EQ(PickTooltip(planet, r), "51.5074\u00B0 N, 0.1278\u00B0 W\nkind 1, 2003-07-04");
  r.MarkerIndex = 1;
  EXPECT_EQ(PickLine(planet, r), "marker 1 \"Lon\\\"don\\n\\\\\" 51.5074 -0.1278 1 2003-07-04");
  EXPECT_EQ(PickTooltip(planet, r), "Lon\"don\n\\\n51.5074\u00B0 N, 0.1278\u00B0 W\nkind 1, 2003-07-04");
  for (const auto& [y, mo, d] : {std::array{1899, 12, 30}, std::array{1600, 2, 29}, std::array{2100, 3, 1},
                                 std::array{9999, 12, 31}, std::array{1, 1, 1}}) {
    ASSERT_TRUE(EncodeDate(y, mo, d, m.MarkerDate));
    planet.Markers->Add() = m;
    r.MarkerIndex = planet.Markers->Count() - 1;
    char want[16];
    std::snprintf(want, sizeof want, "%04d-%02d-%02d", y, mo, d);
    const std::string line = PickLine(planet, r);
    EXPECT_EQ(line.substr(line.size() - 10), want);
  }
}

}  // namespace
