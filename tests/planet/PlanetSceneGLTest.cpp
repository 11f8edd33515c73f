#include "PlanetScene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include <Nuv/NuvGLXContext.h>
#include <Nuv/NuvPictures.h>
#include <Nuv/OpenGL12.h>
#include "PlanetClouds.h"
#include "PlanetLabels.h"
#include "PlanetPick.h"
#include "PlanetSnapshot.h"
#include "PlanetView.h"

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

namespace {

// The place a pixel of the snapshot shows (the scene as the frame renders it).
TPickResult PickedAt(const TSnapshotSettings& settings, double x, double y) {
  TPickResult picked;
  RenderPlanetSnapshot(settings, [&](TPlanetScene& p) {
    picked = PickPlanet(p, TPickView{settings.Width, settings.Height, 96}, x, y);
  });
  return picked;
}

// Great-circle distance in degrees.
double ArcDegrees(double lat1, double lon1, double lat2, double lon2) {
  const double r = M_PI / 180;
  const double c = std::sin(lat1 * r) * std::sin(lat2 * r) + std::cos(lat1 * r) * std::cos(lat2 * r) * std::cos((lon2 - lon1) * r);
  return std::acos(std::clamp(c, -1.0, 1.0)) / r;
}

}  // namespace

// The camera looks at the asked place at the time of the frame, the poles too, from any
// distance within the bounds: the picture's centre shows it.
TEST_F(PlanetSnapshot, LookAtPutsThePlaceAtThePicturesCentre) {
  Markers("");
  settings.Width = 400;
  settings.Height = 400;
  struct Case { const char* name; double lat, lon, time; std::optional<double> distance; };
  const Case cases[] = {
      {"the north pole", 90, 0, 0, {}},
      {"the south pole, turned", -90, 0, 5, {}},
      {"Anchorage", 61.2, -149.9, 0, {}},
      {"Oslo, turned, near", 59.9, 10.7, 7.3, 1.3},
      {"Cape Town, far", -33.9, 18.4, 1, 6},
      {"the date line", 0, 180, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings.LookAt = std::pair(c.lat, c.lon);
    settings.Distance = c.distance;
    settings.Time = c.time;
    const TPickResult centre = PickedAt(settings, 200, 200);
    ASSERT_EQ(centre.What, TPickResult::Globe);
    EXPECT_LT(ArcDegrees(centre.Latitude, centre.Longitude, c.lat, c.lon), 0.5)
        << centre.Latitude << " " << centre.Longitude;
  }
}

// The disc of the globe seen from D radii spans asin(1 / D) from the centre: its share of
// the picture follows the lens (as the window's own test measures it at the declared 2).
TEST_F(PlanetSnapshot, DistanceSetsTheGlobesSize) {
  Markers("");
  settings.Utc = 37806.0;  // the face towards the camera is lit
  const auto noStars = [](TPlanetScene& p) { p.sdSky->Stars()->Clear(); };
  for (const double d : {1.25, 3.0, 8.0}) {
    SCOPED_TRACE(d);
    settings.Distance = d;
    pixels = RenderPlanetSnapshot(settings, noStars);
    int globe = 0;
    for (int y = 0; y < settings.Height; ++y)
      for (int x = 0; x < settings.Width; ++x) globe += Brightness(At(x, y)) > 0;
    const double tanHalfView = settings.Height * 25.4 / (4 * 96 * 50.0);
    const double radius = settings.Height / 2.0 * std::tan(std::asin(1 / d)) / tanHalfView;
    // Near, the disc overflows the picture: the share is that of the disc clipped to it.
    double share = 0;
    for (int y = 0; y < settings.Height; ++y)
      for (int x = 0; x < settings.Width; ++x)
        share += std::hypot(x + 0.5 - settings.Width / 2.0, y + 0.5 - settings.Height / 2.0) < radius;
    EXPECT_NEAR(globe / share, 1.0, 0.02) << globe << " of " << share;
  }
}

// Outside the bounds a camera is moved onto them; inside them it stays where it is; the
// bounds keep the surface beyond the near plane and the far side before the far plane.
TEST_F(PlanetSnapshot, ZoomBoundsKeepTheWholeGlobeBetweenTheClippingPlanes) {
  Markers("");
  TComponent owner(nullptr);
  TPlanetScene planet(&owner);
  const TZoomBounds b = ZoomBounds(planet, 483, 462, 96);
  const TZoomBounds declared = DeclaredZoomBoundsInRadii(483, 462);
  EXPECT_FLOAT_EQ(b.Nearest / 5, declared.Nearest);
  EXPECT_FLOAT_EQ(b.Farthest / 5, declared.Farthest);
  const double near = 50 * 2.0 * 96 / (25.4 * 483);
  EXPECT_GT(b.Nearest - 5, near);
  EXPECT_LT(b.Farthest + 5, near + 100);
  EXPECT_FALSE(KeepCameraInZoomBounds(planet, 483, 462, 96)) << "the declared 10 lies within";
  struct Case { float z, expected; };
  for (const Case c : {Case{5.1f, b.Nearest}, Case{0, b.Nearest}, Case{500, b.Farthest}}) {
    planet.NuvCamera1->Position()->SetPosition(0, 0, c.z);
    EXPECT_TRUE(KeepCameraInZoomBounds(planet, 483, 462, 96));
    EXPECT_NEAR(Vec3Length(planet.NuvCamera1->AbsPosition()), c.expected, 1e-4);
  }
}

// The snapshot file is as opaque as the window, also where the sky's bands (drawn with an
// alpha of 0) are in view: behind the camera as declared, before it when it looks the other way.
TEST_F(PlanetSnapshot, SnapshotFileIsOpaqueWhereverTheCameraLooks) {
  Markers("");
  const std::string png = (std::filesystem::temp_directory_path() /
                           ("nuv-planet-opaque-" + std::to_string(getpid()) + ".png")).string();
  TSnapshotRequest r;
  static_cast<TPlanetSceneOptions&>(r.Settings) = settings;
  r.Settings.LookAt = std::pair(-60.0, 0.0);
  r.Settings.Distance = 4;
  r.Output = png;
  ASSERT_EQ(RunSnapshot(r), 0);
  TNuvPicture written;
  written.LoadFromFile(png);
  std::filesystem::remove(png);
  ASSERT_EQ(written.Width(), 483);
  int transparent = 0;
  if (written.PixelFormat() == pf32bit)
    for (int y = 0; y < written.Height(); ++y)
      for (int x = 0; x < written.Width(); ++x) transparent += written.ScanLine(y)[4 * x + 3] != 255;
  EXPECT_EQ(transparent, 0);
}

namespace {

// Renders one frame and hands back the labels it placed (marker indices in priority order).
std::vector<TPlacedLabel> PlacedLabels(const TSnapshotSettings& settings, std::vector<std::uint8_t>* pixels = nullptr) {
  TPlanetScene* planet = nullptr;
  std::vector<TPlacedLabel> placed;
  RenderPlanetTimeLapse(
      settings, 1, 0,
      [&](int, const std::vector<std::uint8_t>& rgba) {
        placed = planet->LabelLayer ? planet->LabelLayer->Placed() : std::vector<TPlacedLabel>{};
        if (pixels) *pixels = rgba;
      },
      [&](TPlanetScene& p) {
        planet = &p;
        p.sdSky->Stars()->Clear();
      });
  return placed;
}

}  // namespace

// A label's letters (white) and outline (dark) lie right of its marker's pixel; a marker on
// the far side and one dated after the picked date get none.
TEST_F(PlanetSnapshot, LabelsShowBesideTheirMarkersOnTheNearSideOnly) {
  Markers("");
  const std::string csv = markers + ".csv";
  std::ofstream(csv) << "name,latitude,longitude,kind,date\n"
                        "Near,0,180,1,2001-01-01\n"
                        "Far,10,20,0,2001-01-01\n"
                        "Later,20,-170,0,2030-01-01\n";
  settings.MarkersFile = csv;
  settings.PickedDateTime = 40000;  // 2009
  settings.Utc = 37806.0;           // the near face lit
  settings.TextureFile = Uniform("grey", 160, 160, 160);  // the letters lighter, the outline darker
  std::vector<std::uint8_t> plain, labelled;
  PlacedLabels(settings, &plain);
  settings.Labels = true;
  const std::vector<TPlacedLabel> placed = PlacedLabels(settings, &labelled);
  std::filesystem::remove(csv);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].Marker, 0);
  // The marker's pixel: the picture's centre.
  const int mx = 483 / 2, my = 462 / 2;
  int changed = 0, outside = 0, white = 0, dark = 0;
  for (int y = 0; y < 462; ++y)
    for (int x = 0; x < 483; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * 483 + x) * 4;
      const int before = plain[i] + plain[i + 1] + plain[i + 2], after = labelled[i] + labelled[i + 1] + labelled[i + 2];
      if (before == after) continue;
      ++changed;
      outside += !(x > mx + 2 && x < mx + 60 && std::abs(y - my) < 12);
      white += after > 650;
      dark += after < before / 2;
    }
  EXPECT_GT(changed, 60);
  EXPECT_EQ(outside, 0) << "only beside the near marker";
  EXPECT_GT(white, 10) << "the letters";
  EXPECT_GT(dark, 10) << "the outline";
}

// Where labels would collide, the lower kind wins, then the earlier in the file; among many,
// no two placed labels overlap, each lies in the picture and names a marker on the near side.
TEST_F(PlanetSnapshot, LabelsNeverOverlapAndTheLowerKindThenTheEarlierWins) {
  Markers("");
  const std::string csv = markers + ".csv";
  {
    std::ofstream out(csv);
    out << "name,latitude,longitude,kind,date\n"
           "Kind one,0,180,1,2001-01-01\n"       // 0: loses to 1, of a lower kind
           "Kind zero,0.3,179.9,0,2001-01-01\n"  // 1: wins
           "Later zero,-0.3,180,0,2001-01-01\n"  // 2: loses to 1, earlier
           "Apart,30,180,0,2001-01-01\n";        // 3: before every station of its kind
    std::uint32_t state = 12345;
    const auto next = [&] { return (state = state * 134775813u + 1u) / 4294967296.0; };
    for (int i = 0; i < 3000; ++i)
      out << "Station " << i << "," << std::asin(2 * next() - 1) * 180 / M_PI << "," << next() * 360 - 180 << ","
          << static_cast<int>(next() * 4) << ",2001-01-01\n";
  }
  settings.MarkersFile = csv;
  settings.PickedDateTime = 40000;
  settings.Labels = true;
  const std::vector<TPlacedLabel> placed = PlacedLabels(settings);
  std::filesystem::remove(csv);
  std::vector<int> firstFour;
  for (const TPlacedLabel& l : placed)
    if (l.Marker < 4) firstFour.push_back(l.Marker);
  EXPECT_EQ(firstFour, (std::vector<int>{1, 3}));
  EXPECT_GT(placed.size(), 30u);
  for (std::size_t a = 0; a < placed.size(); ++a) {
    const TPlacedLabel& p = placed[a];
    EXPECT_TRUE(p.Left >= 0 && p.Top >= 0 && p.Right <= 483 && p.Bottom <= 462) << p.Marker;
    for (std::size_t b = a + 1; b < placed.size(); ++b) {
      const TPlacedLabel& q = placed[b];
      EXPECT_FALSE(p.Left < q.Right && q.Left < p.Right && p.Top < q.Bottom && q.Top < p.Bottom)
          << p.Marker << " and " << q.Marker;
    }
  }
}

// An arc across the date line on the near face shows along its great circle, projected here
// through the declared lens (at cadencer time 0 the globe's axes are the scene's); an arc on
// the far side shows nowhere.
TEST_F(PlanetSnapshot, ArcsShowAlongTheirGreatCircleAndNotBehindTheGlobe) {
  Markers("");
  const std::string csv = markers + "-arcs.csv";
  std::ofstream(csv) << "lat1,lon1,lat2,lon2,color\n10,170,-10,-170,#ff00ff\n30,-20,-30,20,#ff00ff\n";
  settings.ArcsFile = csv;
  settings.TextureFile = Uniform("grey", 90, 90, 90);
  settings.Utc = 37806.0;
  const auto noStars = [](TPlanetScene& p) { p.sdSky->Stars()->Clear(); };
  pixels = RenderPlanetSnapshot(settings, noStars);
  std::filesystem::remove(csv);
  const auto magenta = [&](int x, int y) {
    const TRGB c = At(x, y);
    return c.r > 200 && c.g < 60 && c.b > 200;
  };
  // The near arc's points, from the ends' places on the unit sphere, slerped, at 1.005 radii.
  const double f = 2 * 50 * 96 / 25.4;  // pixels per unit of x / z
  std::vector<std::pair<double, double>> expected;
  const auto unit = [](double lat, double lon) {
    const double t = (-lon - 90) * M_PI / 180, p = lat * M_PI / 180;
    return std::array<double, 3>{std::cos(t) * std::cos(p), std::sin(p), std::sin(t) * std::cos(p)};
  };
  const auto a = unit(10, 170), b = unit(-10, -170);
  const double angle = std::acos(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
  for (int i = 0; i <= 100; ++i) {
    const double t = i / 100.0, wa = std::sin((1 - t) * angle) / std::sin(angle), wb = std::sin(t * angle) / std::sin(angle);
    const double x = 5.025 * (wa * a[0] + wb * b[0]), y = 5.025 * (wa * a[1] + wb * b[1]), z = 5.025 * (wa * a[2] + wb * b[2]);
    expected.emplace_back(483 / 2.0 + f * x / (10 - z), 462 / 2.0 - f * y / (10 - z));
  }
  int found = 0;
  for (const auto& [x, y] : expected) {
    bool near = false;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) near |= magenta(static_cast<int>(x) + dx, static_cast<int>(y) + dy);
    found += near;
  }
  EXPECT_EQ(found, 101) << "every point of the near arc";
  int stray = 0;
  for (int y = 0; y < 462; ++y)
    for (int x = 0; x < 483; ++x) {
      if (!magenta(x, y)) continue;
      double nearest = 1e9;
      for (const auto& [ex, ey] : expected) nearest = std::min(nearest, std::hypot(x + 0.5 - ex, y + 0.5 - ey));
      stray += nearest > 3;
    }
  EXPECT_EQ(stray, 0) << "nothing of the far arc";
}

namespace {

// A 64 x 32 equirectangular map, removed by the caller: `alpha` < 0 writes an opaque grey
// map (the cloud's brightness its opacity), else RGBA with that alpha under the cloud. The
// cloud covers latitudes -20..20 around longitude 180 (the picture's left and right edges).
std::string CloudMap(const std::string& name, int alpha, std::uint8_t r = 255, std::uint8_t g = 255, std::uint8_t b = 255,
                     bool anyCloud = true) {
  std::vector<std::uint8_t> rgba(64 * 32 * 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const double lat = 90 - (y + 0.5) * 180 / 32, lon = -180 + (x + 0.5) * 360 / 64;
      const bool cloud = anyCloud && std::abs(lat) < 20 && std::abs(lon) > 150;
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * 64 + x) * 4];
      if (alpha < 0) {
        p[0] = p[1] = p[2] = cloud ? 255 : 0;
        p[3] = 255;
      } else {
        p[0] = r, p[1] = g, p[2] = b;
        p[3] = cloud ? static_cast<std::uint8_t>(alpha) : 0;
      }
    }
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("nuv-planet-clouds-" + name + "-" + std::to_string(getpid()) + ".png")).string();
  SavePNG(file, 64, 32, rgba.data(), false);
  return file;
}

}  // namespace

// Over the cloud cell the picture is brighter by day and dark at night; where the map has no
// cloud, it is the picture without clouds, exactly.
TEST_F(PlanetSnapshot, CloudsAreLitByTheSunAndLeaveClearSkyAsItWas) {
  Markers("");
  settings.TextureFile = Uniform("grey", 100, 100, 100);
  const auto noStars = [](TPlanetScene& p) { p.sdSky->Stars()->Clear(); };
  const std::string map = CloudMap("grey", -1);
  const int cx = 483 / 2, cy = 462 / 2;
  struct Look { int day, night; };
  Look without{}, with{};
  std::vector<std::uint8_t> clearDay, cloudyDay;
  for (const bool clouds : {false, true}) {
    settings.CloudsFile = clouds ? map : "";
    settings.Utc = 37806.0;  // midnight UTC: noon at longitude 180, the face towards the camera
    pixels = RenderPlanetSnapshot(settings, noStars);
    (clouds ? cloudyDay : clearDay) = pixels;
    const int day = Patch(cx, cy);
    settings.Utc = 37806.5;  // noon UTC: midnight there
    pixels = RenderPlanetSnapshot(settings, noStars);
    (clouds ? with : without) = Look{day, Patch(cx, cy)};
  }
  std::filesystem::remove(map);
  EXPECT_GT(with.day, without.day + 150) << "white cloud by day";
  EXPECT_LT(with.night, with.day / 3) << "dark at night";
  EXPECT_LT(with.night, without.day) << "darker than the clear day";
  // Latitudes beyond 45 degrees (more than 165 pixels up) have no cloud on the map.
  int changed = 0;
  for (int y = 0; y < cy - 165; ++y)
    for (int x = 0; x < 483; ++x)
      for (int c = 0; c < 3; ++c) changed += clearDay[(static_cast<std::size_t>(y) * 483 + x) * 4 + c] !=
                                             cloudyDay[(static_cast<std::size_t>(y) * 483 + x) * 4 + c];
  EXPECT_EQ(changed, 0);
}

// An RGBA map keeps its colour and alpha; a map read again replaces the shown clouds; a map
// that does not read is refused naming the file.
TEST_F(PlanetSnapshot, CloudMapsOfRgbaAreTakenAsTheyAreAndReloadReplacesThem) {
  Markers("");
  settings.TextureFile = Uniform("grey", 100, 100, 100);
  settings.Utc = 37806.0;
  const auto noStars = [](TPlanetScene& p) { p.sdSky->Stars()->Clear(); };
  const std::string map = CloudMap("rgba", 160, 255, 0, 0);
  settings.CloudsFile = map;
  pixels = RenderPlanetSnapshot(settings, noStars);
  const TRGB red = At(483 / 2, 462 / 2);
  EXPECT_GT(red.r, red.g + 80) << red.r << "," << red.g << "," << red.b;
  // Frame 1 with the red clouds; then the file holds none and is read again for frame 2.
  TPlanetScene* planet = nullptr;
  std::vector<std::vector<std::uint8_t>> frames;
  RenderPlanetTimeLapse(
      settings, 2, 0,
      [&](int k, const std::vector<std::uint8_t>& rgba) {
        frames.push_back(rgba);
        if (k == 1) {
          ASSERT_EQ(CloudMap("rgba", 160, 255, 0, 0, false), map);
          ReloadClouds(*planet);
        }
      },
      [&](TPlanetScene& p) {
        noStars(p);
        planet = &p;
      });
  ASSERT_EQ(frames.size(), 2u);
  std::filesystem::remove(map);
  settings.CloudsFile = "";
  const std::vector<std::uint8_t> clear = RenderPlanetSnapshot(settings, noStars);
  EXPECT_TRUE(frames[0] != clear);
  EXPECT_TRUE(frames[1] == clear) << "the reloaded map has no cloud";
  settings.CloudsFile = "/nonexistent/clouds.png";
  try {
    RenderPlanetSnapshot(settings);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/clouds.png"), std::string::npos) << e.what();
  }
}

// Labels go over everything: the clouds, made after them, are drawn under them.
TEST_F(PlanetSnapshot, LabelsStayOverTheClouds) {
  Markers("");
  const std::string csv = markers + "-over.csv";
  std::ofstream(csv) << "name,latitude,longitude,kind,date\nUnder the cloud,0,180,1,2001-01-01\n";
  const std::string map = CloudMap("over", -1);
  settings.MarkersFile = csv;
  settings.Labels = true;
  settings.CloudsFile = map;
  settings.Utc = 37806.0;
  const std::vector<TPlacedLabel> placed = PlacedLabels(settings, &pixels);
  std::filesystem::remove(csv);
  std::filesystem::remove(map);
  ASSERT_EQ(placed.size(), 1u);
  // The white cloud all around; the label's dark outline shows on it.
  int dark = 0;
  for (int y = static_cast<int>(placed[0].Top); y < static_cast<int>(placed[0].Bottom); ++y)
    for (int x = static_cast<int>(placed[0].Left); x < static_cast<int>(placed[0].Right); ++x) dark += Brightness(At(x, y)) < 150;
  EXPECT_GT(dark, 20);
  EXPECT_GT(Brightness(At(static_cast<int>(placed[0].Right) + 5, 462 / 2)), 600) << "the cloud beside it";
}
