#include "PlanetScene.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include <Nuv/NuvGLXContext.h>
#include <Nuv/NuvPictures.h>
#include <Nuv/OpenGL12.h>

using namespace nuv;

namespace {

struct TRGB { int r, g, b; };

struct PlanetSnapshot : ::testing::Test {
  PlanetSnapshot() {
    EXPECT_TRUE(LoadOpenGL());
    RegisterNuvGLXContextClass();
    settings.TextureFile = std::string(NUV_TEST_SOURCE_DIR) + "/planet/Earth.jpg";
  }
  ~PlanetSnapshot() override {
    if (!markers.empty()) std::filesystem::remove(markers);
    for (const auto& t : textures) std::filesystem::remove(t);
  }
  void Markers(const std::string& text) {
    // Named by the process: test runs of other checkouts share the temporary folder.
    markers = (std::filesystem::temp_directory_path() /
               ("nuv-planet-snapshot-markers-" + std::to_string(getpid()) + ".txt")).string();
    std::ofstream(markers) << text;
    settings.MarkersFile = markers;
  }
  TRGB At(int x, int y) const {
    const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * settings.Width + x) * 4];
    return {p[0], p[1], p[2]};
  }
  static int Brightness(TRGB c) { return c.r + c.g + c.b; }
  /// Mean brightness of the 15 x 15 pixels around (x, y).
  int Patch(int x, int y) const {
    int sum = 0;
    for (int dy = -7; dy <= 7; ++dy)
      for (int dx = -7; dx <= 7; ++dx) sum += Brightness(At(x + dx, y + dy));
    return sum / 225;
  }
  /// A 64 x 32 texture of one colour, removed with the fixture.
  std::string Uniform(const std::string& name, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rgba(64 * 32 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = r;
      rgba[i + 1] = g;
      rgba[i + 2] = b;
      rgba[i + 3] = 255;
    }
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("nuv-planet-" + name + "-" + std::to_string(getpid()) + ".png")).string();
    SavePNG(file, 64, 32, rgba.data(), false);
    textures.push_back(file);
    return file;
  }
  TSnapshotSettings settings;
  std::string markers;
  std::vector<std::string> textures;
  std::vector<std::uint8_t> pixels;
};

TEST_F(PlanetSnapshot, MidnightUtcLightsTheFaceTowardsTheCameraWithItsMarker) {
  // Kind 1 (red) at longitude 180 on the equator, shown; another dated after the picked day.
  Markers("180 0 1 01/01/2000\n178 0 0 01/01/2030\n");
  settings.Utc = 37806.0;  // 00:00 UTC: the sun over the 180th meridian
  settings.PickedDateTime = 40000;  // 2009
  settings.Time = 0;
  pixels = RenderPlanetSnapshot(settings);
  ASSERT_EQ(pixels.size(), 483u * 462 * 4);
  const int cx = 483 / 2, cy = 462 / 2;
  const TRGB centre = At(cx, cy);
  EXPECT_GT(centre.r, 180) << centre.r << "," << centre.g << "," << centre.b;
  EXPECT_LT(centre.g, 90);
  EXPECT_LT(centre.b, 90);
  // The marker dated 2030, two degrees east (a few pixels to the left), is not drawn yellow.
  for (int x = cx - 12; x < cx - 3; ++x) {
    const TRGB c = At(x, cy);
    EXPECT_FALSE(c.r > 180 && c.g > 180 && c.b < 90) << x;
  }
  // The lit face is brighter than near the rim.
  const int face = Brightness(At(cx, cy - 60)), rim = Brightness(At(cx, cy - 125));
  EXPECT_GT(face, rim);
  // The sky corners are black but for single star pixels.
  int lit = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) lit += Brightness(At(x, y)) > 30;
  EXPECT_LT(lit, 40);
}

TEST_F(PlanetSnapshot, NoonUtcLeavesTheFaceTowardsTheCameraInTheDark) {
  Markers("");
  settings.Utc = 37806.5;  // 12:00 UTC: the sun over the prime meridian, behind the globe
  const auto noon = RenderPlanetSnapshot(settings);
  settings.Utc = 37806.0;
  const auto midnight = RenderPlanetSnapshot(settings);
  const std::size_t centre = (static_cast<std::size_t>(462 / 2) * 483 + 483 / 2) * 4;
  EXPECT_LT(noon[centre] + noon[centre + 1] + noon[centre + 2],
            midnight[centre] + midnight[centre + 1] + midnight[centre + 2]);
}

TEST_F(PlanetSnapshot, MissingTextureFailsNamingTheFile) {
  Markers("");
  settings.TextureFile = "/nonexistent/Earth.jpg";
  try {
    RenderPlanetSnapshot(settings);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/Earth.jpg"), std::string::npos) << e.what();
  }
}

// 21 December 2026, 12:00 UTC, the globe turned to show longitude 90 east: the sun stands
// over the prime meridian on the left limb. On a uniform grey globe, the declared sun lights
// the western half of the northern and of the southern cap alike; the true sun, over the
// tropic of Capricorn, leaves the north in the polar night and lights the whole south.
TEST_F(PlanetSnapshot, TrueSunBringsTheSeasons) {
  Markers("");
  settings.TextureFile = Uniform("grey", 160, 160, 160);
  double day = 0;
  ASSERT_TRUE(EncodeDate(2026, 12, 21, day));
  settings.Utc = day + 0.5;
  settings.Time = 6;
  const int cx = 483 / 2, cy = 462 / 2;
  struct Probe { const char* name; int x, y; bool litAtEquinox, litWithTrueSun; };
  const Probe probes[] = {{"north-west", cx - 40, cy - 185, true, false},
                          {"north-east", cx + 40, cy - 185, false, false},
                          {"south-west", cx - 40, cy + 185, true, true},
                          {"south-east", cx + 40, cy + 185, false, true}};
  for (const bool trueSun : {false, true}) {
    settings.TrueSun = trueSun;
    pixels = RenderPlanetSnapshot(settings);
    // The night side shows the grey lit by the ambient light alone.
    const int night = Patch(cx + 150, cy);
    for (const auto& p : probes) {
      SCOPED_TRACE(std::string(trueSun ? "true sun, " : "equinox, ") + p.name);
      const int b = Patch(p.x, p.y);
      if (trueSun ? p.litWithTrueSun : p.litAtEquinox)
        EXPECT_GT(b, night * 3 / 2) << "night " << night;
      else
        EXPECT_LE(b, night + 3) << "night " << night;
    }
  }
}

// Frame k of a time-lapse is the snapshot at the time and sun k - 1 steps later, through
// one scene; the stars (a process-wide random sequence) are cleared in both.
TEST_F(PlanetSnapshot, TimeLapseFramesAreTheSnapshotsOfTheirTimes) {
  Markers("180 0 1 01/01/2000\n90 30 0 01/01/2000\n");
  settings.PickedDateTime = 40000;
  settings.Utc = 46377.25;  // 06:00 UTC
  settings.Time = 1;
  settings.Style = psSquare;
  settings.Width = 160;
  settings.Height = 120;
  const auto noStars = [](TPlanetScene& p) { p.sdSky->Stars()->Clear(); };
  const double step = 1442;  // 60 turns and 30 degrees of spin, 6 degrees of sun a frame
  std::vector<std::vector<std::uint8_t>> frames;
  RenderPlanetTimeLapse(
      settings, 3, step, [&](int k, const std::vector<std::uint8_t>& rgba) {
        EXPECT_EQ(k, static_cast<int>(frames.size()) + 1);
        frames.push_back(rgba);
      },
      noStars);
  ASSERT_EQ(frames.size(), 3u);
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    TSnapshotSettings alone = settings;
    alone.Time = settings.Time + (k - 1) * step;
    alone.Utc = *settings.Utc + (k - 1) * step / 86400;
    // The same picture but for rounding: the globe's matrix was turned step by step.
    const auto expected = RenderPlanetSnapshot(alone, noStars);
    ASSERT_EQ(expected.size(), frames[k - 1].size());
    int differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) differing += std::abs(expected[i] - frames[k - 1][i]) > 8;
    EXPECT_LT(differing, 10);
    if (k > 1) EXPECT_FALSE(frames[k - 1] == frames[k - 2]) << "the globe turns between frames";
  }
  int calls = 0;
  RenderPlanetTimeLapse(settings, 0, step, [&](int, const std::vector<std::uint8_t>&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

// On a uniform grey globe with uniform white lights, the sun over the left limb (12:00 UTC,
// longitude 90 east facing): the lit half is exactly as without the lights, the deep night
// shows the white lights, and between them the lights fade in steadily over many pixels.
TEST_F(PlanetSnapshot, CityLightsFadeInAcrossTheTerminatorAndLeaveTheDayAsItWas) {
  Markers("");
  settings.TextureFile = Uniform("grey", 160, 160, 160);
  settings.NightTextureFile = Uniform("white", 255, 255, 255);
  settings.Utc = 46376.5;  // 20 December 2026, 12:00 UTC; the declared sun on the equator
  settings.Time = 6;
  const auto noStars = [](TPlanetScene& p) { p.sdSky->Stars()->Clear(); };
  const auto without = RenderPlanetSnapshot(settings, noStars);
  settings.CityLights = true;
  pixels = RenderPlanetSnapshot(settings, noStars);
  const int cx = 483 / 2, cy = 462 / 2;
  const auto brightnessOf = [&](const std::vector<std::uint8_t>& rgba, int x, int y) {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * 483 + x) * 4];
    return p[0] + p[1] + p[2];
  };
  // The day half, up to a few pixels from the terminator, and the sky: not one value changed.
  int changed = 0;
  for (int y = 0; y < 462; ++y)
    for (int x = 0; x < cx - 4; ++x) changed += brightnessOf(pixels, x, y) != brightnessOf(without, x, y);
  EXPECT_EQ(changed, 0);
  // Deep night: the lights' white instead of the grey under the ambient light.
  EXPECT_GT(Patch(cx + 150, cy), 700);
  EXPECT_LT(brightnessOf(without, cx + 150, cy), 100);
  // Across the terminator the lights' share grows steadily, over more than ten pixels.
  int previous = 0, first = -1, last = -1;
  for (int x = cx - 4; x < cx + 150; ++x) {
    const int added = brightnessOf(pixels, x, cy) - brightnessOf(without, x, cy);
    EXPECT_GE(added, previous - 3) << x;
    previous = std::max(previous, added);
    if (first < 0 && added > 60) first = x;
    if (last < 0 && added > 540) last = x;
  }
  EXPECT_GE(first, cx - 4);
  EXPECT_GT(last - first, 10) << "from " << first << " to " << last;
}

// The shipped pictures at midnight UTC on the equinox, longitude 0 facing: the lights of the
// Guinea coast shine, the Gulf of Guinea south of them stays dark; at noon the same area looks
// as without the lights.
TEST_F(PlanetSnapshot, CityLightsShowTheGuineaCoastAtNightAndNotTheSea) {
  Markers("");
  settings.NightTextureFile = std::string(NUV_TEST_SOURCE_DIR) + "/planet/EarthNight.jpg";
  settings.Time = 12;
  const auto noStars = [](TPlanetScene& p) { p.sdSky->Stars()->Clear(); };
  double day = 0;
  ASSERT_TRUE(EncodeDate(2026, 3, 20, day));
  struct Area { int lit, brightest; };
  const auto area = [&](int x0, int y0, int x1, int y1) {
    Area a{0, 0};
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const int b = Brightness(At(x, y));
        a.lit += b > 120;
        a.brightest = std::max(a.brightest, b);
      }
    return a;
  };
  settings.Utc = day;
  pixels = RenderPlanetSnapshot(settings, noStars);
  const Area darkCoast = area(200, 180, 300, 196);
  settings.CityLights = true;
  pixels = RenderPlanetSnapshot(settings, noStars);
  const Area coast = area(200, 180, 300, 196), sea = area(170, 240, 250, 300);
  EXPECT_EQ(darkCoast.lit, 0) << "without the lights the night coast is dark";
  EXPECT_GE(coast.lit, 10);
  EXPECT_GT(coast.brightest, 300);
  EXPECT_EQ(sea.lit, 0);
  EXPECT_LT(sea.brightest, 30);
  settings.Utc = day + 0.5;
  const auto noon = RenderPlanetSnapshot(settings, noStars);
  settings.CityLights = false;
  const auto plainNoon = RenderPlanetSnapshot(settings, noStars);
  EXPECT_TRUE(noon == plainNoon);
}

}  // namespace
