// The realistic lighting, checked by what the pictures must show where the sun stands as
// the test computes it: daylight at the texture's colours, a narrow twilight on the true
// terminator at any tessellation and zoom, a night side with its lights and its outline, a
// bright limb by day; and the declared lighting untouched.
#include "PlanetScene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <unistd.h>

#include <Nuv/NuvGLXContext.h>
#include <Nuv/NuvPictures.h>
#include <Nuv/OpenGL12.h>
#include "PlanetPick.h"

using namespace nuv;

namespace {

constexpr double kDegrees = 180 / std::numbers::pi;

struct RealisticLighting : ::testing::Test {
  RealisticLighting() {
    EXPECT_TRUE(LoadOpenGL());
    RegisterNuvGLXContextClass();
    markers = (std::filesystem::temp_directory_path() /
               ("nuv-planet-lighting-markers-" + std::to_string(getpid()) + ".txt")).string();
    std::ofstream(markers) << "";
    settings.MarkersFile = markers;
    settings.TextureFile = std::string(NUV_TEST_SOURCE_DIR) + "/planet/Earth.jpg";
    settings.NightTextureFile = std::string(NUV_TEST_SOURCE_DIR) + "/planet/EarthNight.jpg";
  }
  ~RealisticLighting() override {
    std::filesystem::remove(markers);
    for (const auto& t : textures) std::filesystem::remove(t);
  }
  /// A 64 x 32 texture of one colour, removed with the fixture.
  std::string Uniform(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rgba(64 * 32 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = r;
      rgba[i + 1] = g;
      rgba[i + 2] = b;
      rgba[i + 3] = 255;
    }
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("nuv-planet-lighting-" + std::to_string(textures.size()) + "-" +
                               std::to_string(getpid()) + ".png")).string();
    SavePNG(file, 64, 32, rgba.data(), false);
    textures.push_back(file);
    return file;
  }

  /// Renders and records, for the pixels of `rows` (all rows when empty), the sine of the
  /// sun's elevation at the point of the globe each shows (NaN over the sky), from the sun
  /// clock's direction for the settings' time and the place the pick finds.
  void Render(const std::function<void(TPlanetScene&)>& before = {}, std::vector<int> rows = {}) {
    if (rows.empty())
      for (int y = 0; y < settings.Height; ++y) rows.push_back(y);
    sine.assign(static_cast<std::size_t>(settings.Width) * settings.Height, std::nan(""));
    pixels = RenderPlanetSnapshot(settings, [&](TPlanetScene& planet) {
      planet.sdSky->Stars()->Clear();
      if (before) before(planet);
      const TVector sun = settings.TrueSun ? TrueSunDirection(*settings.Utc) : SunDirection(*settings.Utc);
      const TPickView view{settings.Width, settings.Height, TNuvSceneBuffer::RenderResolution};
      for (int y : rows)
        for (int x = 0; x < settings.Width; ++x) {
          const TPickResult pick = PickPlanet(planet, view, x + 0.5, y + 0.5);
          if (pick.What != TPickResult::Globe) continue;
          // The globe's axes: longitude L lies at (cos t, 0, sin t), t = -L - 90 degrees.
          const double t = (-pick.Longitude - 90) / kDegrees, phi = pick.Latitude / kDegrees;
          const double n[3] = {std::cos(t) * std::cos(phi), std::sin(phi), std::sin(t) * std::cos(phi)};
          Sine(x, y) = (n[0] * sun.X + n[1] * sun.Y + n[2] * sun.Z) /
                       std::sqrt(sun.X * sun.X + sun.Y * sun.Y + sun.Z * sun.Z);
        }
    });
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(settings.Width) * settings.Height * 4);
  }
  double& Sine(int x, int y) { return sine[static_cast<std::size_t>(y) * settings.Width + x]; }
  double Elevation(int x, int y) { return std::asin(std::clamp(Sine(x, y), -1.0, 1.0)) * kDegrees; }
  const std::uint8_t* At(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * settings.Width + x) * 4]; }
  int Brightness(int x, int y) const { return At(x, y)[0] + At(x, y)[1] + At(x, y)[2]; }
  /// The first and last globe pixel of row y.
  std::pair<int, int> Limbs(int y) {
    int first = -1, last = -1;
    for (int x = 0; x < settings.Width; ++x)
      if (!std::isnan(Sine(x, y))) {
        if (first < 0) first = x;
        last = x;
      }
    return {first, last};
  }

  TSnapshotSettings settings;
  std::string markers;
  std::vector<std::string> textures;
  std::vector<std::uint8_t> pixels;
  std::vector<double> sine;
};

// The 10% and 90% points of the brightness between the night and the day level, in degrees
// of the sun's elevation, crossing a row from its night end to its day end.
struct TTransition { double Low, High; };

// 20 December 2026, 12:00 UTC (the declared sun over the prime meridian) with the globe turned
// to show longitude 90 east: the terminator runs down the middle of the disc, day to the left.
TEST_F(RealisticLighting, DaylightKeepsTheTextureAndTheTerminatorIsSharpAtAnyTessellationAndZoom) {
  settings.TextureFile = Uniform(160, 120, 80);
  settings.Utc = 46376.5;
  settings.Time = 6;
  settings.RealisticLighting = true;
  struct Case { const char* name; int facets; float distance; int width, height; bool trueSun; double utc; };
  const Case cases[] = {
      {"the declared globe", 32, 1, 483, 462, false, 46376.5},
      {"8 x 8 facets", 8, 1, 483, 462, false, 46376.5},
      {"128 x 128 facets", 128, 1, 483, 462, false, 46376.5},
      {"zoomed in", 32, 0.85f, 700, 660, false, 46376.5},
      {"the true sun at the June solstice", 32, 1, 483, 462, true, 46194.5},
  };
  double worstDaylight = 0, widest = 0, furthest = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.Width = c.width;
    settings.Height = c.height;
    const int cy = settings.Height / 2;
    std::vector<int> rows;
    for (int y = cy - 60; y <= cy + 60; y += 6) rows.push_back(y);
    settings.TrueSun = c.trueSun;
    settings.Utc = c.utc;
    Render([&](TPlanetScene& p) {
      p.sphEarth->SetSlices(c.facets);
      p.sphEarth->SetStacks(c.facets);
      p.NuvCamera1->ScaleDistanceToTarget(c.distance);
    }, rows);
    const auto [left, right] = Limbs(cy);
    ASSERT_GT(right - left, 300);
    const int centreX = (left + right) / 2, radius = (right - left) / 2;
    // Daylight: where the sun stands above 10 degrees, the texture as it is (away from the
    // haze along the limb).
    const std::uint8_t texture[3] = {160, 120, 80};
    int day = 0;
    for (int y : rows)
      for (int x = 0; x < settings.Width; ++x) {
        if (std::isnan(Sine(x, y)) || Elevation(x, y) <= 10 || std::hypot(x - centreX, y - cy) > 0.85 * radius) continue;
        ++day;
        for (int ch = 0; ch < 3; ++ch) {
          const double error = std::abs(At(x, y)[ch] - texture[ch]) / double(texture[ch]);
          worstDaylight = std::max(worstDaylight, error);
          EXPECT_LE(error, 0.03) << x << "," << y << " channel " << ch;
        }
      }
    EXPECT_GT(day, 1000);
    // The twilight, row by row near the disc's middle: night and day levels far from the
    // terminator, then the elevations where the brightness passes 10% and 90% between them.
    for (int y : rows) {
      SCOPED_TRACE(y);
      std::vector<std::pair<double, int>> row;  // elevation, brightness; night end first
      for (int x = right; x >= left; --x)
        if (!std::isnan(Sine(x, y)) && std::hypot(x - centreX, y - cy) < 0.8 * radius)
          row.emplace_back(Elevation(x, y), Brightness(x, y));
      ASSERT_GT(row.size(), 100u);
      ASSERT_LT(row.front().first, -20);
      ASSERT_GT(row.back().first, 12);
      const double night = row.front().second, dayLevel = row.back().second;
      ASSERT_GT(dayLevel - night, 150);
      const auto crossing = [&](double share) {
        const double level = night + share * (dayLevel - night);
        for (std::size_t i = 1; i < row.size(); ++i)
          if (row[i].second >= level && row[i - 1].second < level)
            return row[i - 1].first + (row[i].first - row[i - 1].first) * (level - row[i - 1].second) /
                                          (row[i].second - row[i - 1].second);
        return std::nan("");
      };
      const TTransition t{crossing(0.1), crossing(0.9)};
      ASSERT_FALSE(std::isnan(t.Low) || std::isnan(t.High));
      // At most 2 degrees beyond civil twilight's 6, centred on the true terminator.
      EXPECT_LE(t.High - t.Low, 2 + 6) << t.Low << " to " << t.High;
      EXPECT_LE(std::abs((t.High + t.Low) / 2), 0.5) << t.Low << " to " << t.High;
      widest = std::max(widest, t.High - t.Low);
      furthest = std::max(furthest, std::abs((t.High + t.Low) / 2));
      // Nothing brighter than the night below astronomical twilight.
      for (const auto& [h, b] : row)
        if (h < -18.5) EXPECT_LE(std::abs(b - night), 3) << h;
    }
  }
  std::printf("daylight error at most %.1f%%; 10%%-90%% twilight at most %.2f degrees wide, centred within %.2f "
              "degrees of the terminator\n",
              100 * worstDaylight, widest, furthest);
}

// Midnight UTC at the March equinox, longitude 0 facing, with the shipped pictures: the lights
// of the Guinea coast shine over the moonlit land, the Gulf of Guinea below them is dark but
// not black, so the night limb shows against the sky.
TEST_F(RealisticLighting, TheNightShowsItsLightsAndItsOutline) {
  double day = 0;
  ASSERT_TRUE(EncodeDate(2026, 3, 20, day));
  settings.Utc = day;
  settings.Time = 12;
  settings.CityLights = true;
  settings.RealisticLighting = true;
  Render();
  const auto mean = [&](int x0, int y0, int x1, int y1) {
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        EXPECT_LT(Elevation(x, y), -18) << "night everywhere measured";
        sum += Brightness(x, y), ++n;
      }
    return sum / n;
  };
  int coastBrightest = 0;
  for (int y = 180; y < 196; ++y)
    for (int x = 200; x < 300; ++x) coastBrightest = std::max(coastBrightest, Brightness(x, y));
  const double sea = mean(170, 240, 250, 300);
  EXPECT_GT(coastBrightest, 300);
  EXPECT_GT(coastBrightest, 4 * sea);
  // The sea beside the limb against the sky just outside it.
  const int cy = settings.Height / 2;
  const auto [left, right] = Limbs(cy);
  ASSERT_GT(left, 10);
  double sky = 0;
  for (int x = left - 8; x < left - 3; ++x) sky += Brightness(x, cy) / 5.0;
  const double nightLimb = mean(left + 4, cy - 2, left + 12, cy + 3);
  EXPECT_GE(sea, 15);
  EXPECT_GE(nightLimb, 15);
  EXPECT_LE(sky, 3);
}

// The same instant as the first test, on the centre row: the air over the sunlit limb is
// brighter than the disc just inside it, and shows a little beyond the globe; over the
// night limb there is no such rim.
TEST_F(RealisticLighting, TheSunlitLimbGlows) {
  settings.TextureFile = Uniform(120, 120, 120);
  settings.Utc = 46376.5;
  settings.Time = 6;
  settings.RealisticLighting = true;
  const int cy = settings.Height / 2;
  Render({}, {cy});
  const auto [left, right] = Limbs(cy);
  ASSERT_GT(Elevation(left, cy), 50);
  ASSERT_LT(Elevation(right, cy), -50);
  int dayRim = 0, nightRim = 0;
  for (int x = left - 3; x <= left + 2; ++x) dayRim = std::max(dayRim, Brightness(x, cy));
  for (int x = right - 2; x <= right + 3; ++x) nightRim = std::max(nightRim, Brightness(x, cy));
  EXPECT_GT(dayRim, Brightness(left + 20, cy) + 60);
  EXPECT_GT(Brightness(left - 2, cy), 30) << "the air shows beyond the globe";
  EXPECT_LE(nightRim, Brightness(right - 20, cy) + 6);
}

// The realistic lighting follows the sun from frame to frame of a time-lapse: each frame is
// the snapshot of its own time.
TEST_F(RealisticLighting, TimeLapseFramesFollowTheSun) {
  settings.Utc = 46376.5;
  settings.Time = 6;
  settings.CityLights = true;
  settings.RealisticLighting = true;
  settings.Width = 240;
  settings.Height = 231;
  const auto noStars = [](TPlanetScene& p) { p.sdSky->Stars()->Clear(); };
  const double step = 1464;  // 61 whole turns of the globe, 6.1 degrees of the sun
  std::vector<std::vector<std::uint8_t>> frames;
  RenderPlanetTimeLapse(settings, 2, step, [&](int, const std::vector<std::uint8_t>& rgba) { frames.push_back(rgba); },
                        noStars);
  ASSERT_EQ(frames.size(), 2u);
  TSnapshotSettings later = settings;
  later.Time += step;
  *later.Utc += step / 86400;
  const auto expected = RenderPlanetSnapshot(later, noStars);
  ASSERT_EQ(expected.size(), frames[1].size());
  int differing = 0, fromFirst = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    differing += std::abs(expected[i] - frames[1][i]) > 8;
    fromFirst += std::abs(frames[0][i] - frames[1][i]) > 8;
  }
  EXPECT_LT(differing, 10);
  EXPECT_GT(fromFirst, 1000);
}

// Off, whether never turned on or turned on and off again, the picture is the declared one.
TEST_F(RealisticLighting, OffLeavesTheDeclaredPictureAsItWas) {
  settings.Utc = 46376.6;
  settings.Time = 7;
  settings.CityLights = true;
  const auto noStars = [](TPlanetScene& p) { p.sdSky->Stars()->Clear(); };
  const auto declared = RenderPlanetSnapshot(settings, noStars);
  const auto toggled = RenderPlanetSnapshot(settings, [](TPlanetScene& p) {
    p.sdSky->Stars()->Clear();
    p.SetRealisticLighting(true);
    EXPECT_TRUE(p.RealisticLighting());
    p.SetRealisticLighting(false);
    EXPECT_FALSE(p.RealisticLighting());
  });
  EXPECT_TRUE(declared == toggled);
  settings.RealisticLighting = true;
  EXPECT_FALSE(RenderPlanetSnapshot(settings, noStars) == declared);
}

}  // namespace
