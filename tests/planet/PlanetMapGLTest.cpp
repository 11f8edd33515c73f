// The flat day-and-night map: every pixel shows the place of its longitude and latitude,
// lit by the globe's sun with the terminator where the globe has it, with the markers of the
// picked date and the city lights.
#include "PlanetMap.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include <Nuv/NuvGLXContext.h>
#include <Nuv/NuvPictures.h>
#include <Nuv/OpenGL12.h>
#include "PlanetPick.h"

using namespace nuv;

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180;

struct FlatMap : ::testing::Test {
  FlatMap() {
    EXPECT_TRUE(LoadOpenGL());
    RegisterNuvGLXContextClass();
    settings.Projection = TProjection::Rectangular;
    settings.Width = 1024;
    settings.Height = 512;
    Markers("");
  }
  ~FlatMap() override {
    for (const auto& f : files) std::filesystem::remove(f);
  }
  std::string TempFile(const std::string& name) {
    files.push_back((std::filesystem::temp_directory_path() / ("nuv-planet-map-" + std::to_string(getpid()) + "-" + name)).string());
    return files.back();
  }
  void Markers(const std::string& text) {
    settings.MarkersFile = TempFile("markers.txt");
    std::ofstream(settings.MarkersFile) << text;
  }
  /// A 360 x 180 picture of the globe's projection, texel (i, j) the colour of the place at
  /// longitude -180 + i + 0.5 and latitude 90 - j - 0.5.
  std::string Texture(const std::string& name, const std::function<TVector(double latitude, double longitude)>& colour) {
    std::vector<std::uint8_t> rgba(360 * 180 * 4);
    for (int j = 0; j < 180; ++j)
      for (int i = 0; i < 360; ++i) {
        const TVector c = colour(90 - j - 0.5, -180 + i + 0.5);
        std::uint8_t* p = &rgba[(static_cast<std::size_t>(j) * 360 + i) * 4];
        p[0] = static_cast<std::uint8_t>(c.X);
        p[1] = static_cast<std::uint8_t>(c.Y);
        p[2] = static_cast<std::uint8_t>(c.Z);
        p[3] = 255;
      }
    const std::string file = TempFile(name + ".png");
    SavePNG(file, 360, 180, rgba.data(), false);
    return file;
  }
  std::string Grey() { return Texture("grey", [](double, double) { return TVector{160, 160, 160, 255}; }); }
  void Render(const std::function<void(TPlanetScene&)>& beforeRender = {}) {
    pixels = RenderPlanetSnapshot(settings, [&](TPlanetScene& p) {
      p.sdSky->Stars()->Clear();
      if (beforeRender) beforeRender(p);
    });
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(settings.Width) * settings.Height * 4);
  }
  const std::uint8_t* At(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * settings.Width + x) * 4]; }
  int Brightness(int x, int y) const { return At(x, y)[0] + At(x, y)[1] + At(x, y)[2]; }
  /// The pixel showing a place.
  void PixelOf(double latitude, double longitude, int& x, int& y) const {
    double px, py;
    MapPoint(settings.Width, settings.Height, latitude, longitude, px, py);
    x = std::clamp(static_cast<int>(std::floor(px)), 0, settings.Width - 1);
    y = std::clamp(static_cast<int>(std::floor(py)), 0, settings.Height - 1);
  }
  /// The sun's height in degrees over the place a pixel shows.
  static double SunHeight(const TVector& sun, double latitude, double longitude) {
    TMarkerPosition m;
    m.Latitude = static_cast<float>(latitude);
    m.Longitude = static_cast<float>(longitude);
    const TAffineVector n = MarkerToSpherePoint(m, 1);
    const double l = std::sqrt(double(sun.X) * sun.X + double(sun.Y) * sun.Y + double(sun.Z) * sun.Z);
    return std::asin(std::clamp((n.X * sun.X + n.Y * sun.Y + n.Z * sun.Z) / l, -1.0, 1.0)) / kDegree;
  }
  TSnapshotSettings settings;
  std::vector<std::string> files;
  std::vector<std::uint8_t> pixels;
};

// A texture whose red marks the west, green the north and blue every other 45 degrees of
// longitude (the night side shows them dimly, by the ambient light): on maps of any shape each pixel away from those borders (by more than the
// texture's own filtering, a texel and a half) shows its place's colours; the picks name
// the places of the pixels' centres.
TEST_F(FlatMap, EveryPixelShowsThePlaceOfItsLongitudeAndLatitude) {
  const auto blue = [](double longitude) { return static_cast<int>(std::floor((longitude + 180) / 45)) % 2 == 1; };
  settings.TextureFile = Texture("cells", [&](double latitude, double longitude) {
    return TVector{longitude < 0 ? 255.0f : 0, latitude > 0 ? 255.0f : 0, blue(longitude) ? 255.0f : 0, 255};
  });
  settings.Utc = 46376.5;  // 12:00 UTC, the declared sun over the prime meridian
  for (const auto& [w, h] : {std::pair{1024, 512}, std::pair{300, 400}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    settings.Width = w;
    settings.Height = h;
    Render();
    int checked = 0;
    for (int y = 0; y < h; y += 3)
      for (int x = 0; x < w; x += 3) {
        double latitude, longitude;
        MapPlace(w, h, x + 0.5, y + 0.5, latitude, longitude);
        // Half a texel (a degree) of texture filtering and a pixel and a half, in degrees.
        const double margin = 0.5 + 1.5 * std::max(360.0 / w, 180.0 / h);
        const auto near = [&](double v, double border) { return std::abs(v - border) < margin; };
        const double lonIn45 = std::fmod(longitude + 180, 45);
        if (near(longitude, 0) || near(latitude, 0) || lonIn45 < margin || lonIn45 > 45 - margin ||
            std::abs(longitude) > 180 - margin || std::abs(latitude) > 90 - margin)  // the texture wraps there
          continue;
        const std::uint8_t* c = At(x, y);
        const bool want[3] = {longitude < 0, latitude > 0, blue(longitude)};
        for (int k = 0; k < 3; ++k)
          if (want[k] ? c[k] < 15 : c[k] > 6) {
            ADD_FAILURE() << "pixel " << x << "," << y << " (" << latitude << ", " << longitude << ") channel " << k
                          << " is " << int(c[k]);
            return;
          }
        ++checked;
      }
    EXPECT_GT(checked, w * h / 9 / 2);
  }

  settings.Width = 360;
  settings.Height = 180;
  std::vector<std::string> lines;
  Render([&](TPlanetScene& p) {
    const TPickView view{360, 180, 96};
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{359, 179}, std::pair{180, 90}, std::pair{90, 30}})
      lines.push_back(PickLine(p, PickPlanet(p, view, x + 0.5, y + 0.5)));
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"map 89.5000 -179.5000", "map -89.5000 179.5000", "map -0.5000 0.5000",
                                             "map 59.5000 -89.5000"}));
}

// The markers of the picked date show at their places, in their kinds' colours; the picks
// find them.
TEST_F(FlatMap, MarkersOfThePickedDateShowAtTheirPlaces) {
  settings.TextureFile = Grey();
  Markers("60 30 1 01/01/2000\n-60 -30 0 01/01/2030\n-120 45 0 01/06/2001\n");
  settings.PickedDateTime = 40000;  // 2009
  settings.Utc = 46376.5;
  settings.Style = psSquare;
  std::vector<std::string> lines;
  int rx, ry, yx, yy, ox, oy;
  PixelOf(30, 60, rx, ry);
  PixelOf(-30, -60, yx, yy);
  PixelOf(45, -120, ox, oy);
  Render([&](TPlanetScene& p) {
    const TPickView view{settings.Width, settings.Height, 96};
    for (const auto& [x, y] : {std::pair{rx + 2, ry}, std::pair{yx, yy}, std::pair{ox, oy - 1}})
      lines.push_back(PickLine(p, PickPlanet(p, view, x + 0.5, y + 0.5)));
  });
  const std::uint8_t* red = At(rx, ry);
  EXPECT_TRUE(red[0] > 180 && red[1] < 90 && red[2] < 90) << int(red[0]) << "," << int(red[1]) << "," << int(red[2]);
  const std::uint8_t* yellow = At(ox, oy);
  EXPECT_TRUE(yellow[0] > 180 && yellow[1] > 180 && yellow[2] < 90) << int(yellow[0]) << "," << int(yellow[1]);
  const std::uint8_t* hidden = At(yx, yy);
  EXPECT_EQ(hidden[0], hidden[2]) << "the marker of 2030 is not shown";
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "marker 0 \"\" 30 60 1 2000-01-01");
  EXPECT_EQ(lines[1].substr(0, 4), "map ") << lines[1];
  EXPECT_EQ(lines[2], "marker 2 \"\" 45 -120 0 2001-06-01");
}

// The true sun of the December solstice: every pixel more than a degree of sun height from
// the terminator is lit when the sun stands over its place and dark when it does not. The
// declared sun at 12:00 UTC on the globe turned to face longitude 90 east puts the
// terminator down the globe's middle: at each latitude the map's lies within a degree of it.
TEST_F(FlatMap, TheTerminatorFallsWhereTheSunSetsAndWhereTheGlobeHasIt) {
  settings.TextureFile = Grey();
  double day = 0;
  ASSERT_TRUE(EncodeDate(2026, 12, 21, day));
  settings.Utc = day + 0.6;
  settings.TrueSun = true;
  settings.Time = 7;  // the hidden globe has turned: the map stays as it is
  Render();
  const TVector sun = TrueSunDirection(*settings.Utc);
  int night = 0;
  {
    int x, y;
    PixelOf(0, SolarPosition(*settings.Utc).SubsolarLongitude + 180, x, y);
    night = Brightness(std::min(x, settings.Width - 1), y);
  }
  EXPECT_GT(night, 0) << "the night side shows the ambient light";
  int lit = 0, dark = 0;
  for (int y = 0; y < settings.Height; y += 2)
    for (int x = 0; x < settings.Width; x += 2) {
      double latitude, longitude;
      MapPlace(settings.Width, settings.Height, x + 0.5, y + 0.5, latitude, longitude);
      const double h = SunHeight(sun, latitude, longitude);
      if (std::abs(h) <= 1) continue;
      const int b = Brightness(x, y);
      if (h > 1 ? b <= night + 3 : b > night + 3) {
        ADD_FAILURE() << "pixel " << x << "," << y << " (" << latitude << ", " << longitude << "), sun height " << h
                      << ": brightness " << b << ", night " << night;
        return;
      }
      (h > 1 ? lit : dark)++;
    }
  EXPECT_GT(lit, 1000);
  EXPECT_GT(dark, 1000);

  // The globe: the terminator's pixel in rows across the picture and the place there.
  TSnapshotSettings globe = settings;
  globe.Projection = TProjection::Globe;
  globe.TrueSun = false;
  globe.Utc = 46376.5;
  globe.Time = 6;
  globe.Width = 483;
  globe.Height = 462;
  std::vector<std::vector<TPickResult>> places;
  const std::vector<int> rows = {231 - 150, 231 - 90, 231 - 40, 231, 231 + 40, 231 + 90, 231 + 150};
  const auto globePixels = RenderPlanetSnapshot(globe, [&](TPlanetScene& p) {
    p.sdSky->Stars()->Clear();
    for (const int y : rows) {
      places.emplace_back();
      for (int x = 0; x < 483; ++x) places.back().push_back(PickPlanet(p, TPickView{483, 462, 96}, x + 0.5, y + 0.5));
    }
  });
  const auto globeBrightness = [&](int x, int y) {
    const std::uint8_t* c = &globePixels[(static_cast<std::size_t>(y) * 483 + x) * 4];
    return c[0] + c[1] + c[2];
  };
  const int globeNight = globeBrightness(231 + 150, 231);
  settings.TrueSun = false;
  settings.Utc = 46376.5;
  Render();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Lit on the left: the last lit pixel from the left, on the globe.
    int gx = -1;
    for (int x = 100; x < 400; ++x)
      if (places[r][x].What == TPickResult::Globe && globeBrightness(x, rows[r]) > globeNight + 3) gx = x;
    ASSERT_GE(gx, 0);
    const double latitude = places[r][gx].Latitude, globeLongitude = places[r][gx].Longitude;
    SCOPED_TRACE("latitude " + std::to_string(latitude));
    // The map's row at that latitude: its last lit pixel between longitudes 0 and 180.
    int mx0, my;
    PixelOf(latitude, 0, mx0, my);
    int mx = -1;
    for (int x = mx0; x < settings.Width; ++x)
      if (Brightness(x, my) > night + 3) mx = x;
    ASSERT_GE(mx, 0);
    double mapLatitude, mapLongitude;
    MapPlace(settings.Width, settings.Height, mx + 0.5, my + 0.5, mapLatitude, mapLongitude);
    EXPECT_NEAR(mapLongitude, globeLongitude, 1.0);
    EXPECT_NEAR(mapLongitude, 90, 1.0);
  }
}

// City lights: the day side exactly as without them, the deep night showing them.
TEST_F(FlatMap, CityLightsShowOnTheNightSideAndLeaveTheDayAsItWas) {
  settings.TextureFile = Grey();
  settings.NightTextureFile = Texture("white", [](double, double) { return TVector{255, 255, 255, 255}; });
  settings.Utc = 46376.5;
  Render();
  const std::vector<std::uint8_t> without = pixels;
  settings.CityLights = true;
  Render();
  const TVector sun = SunDirection(*settings.Utc);
  int day = 0, deep = 0;
  for (int y = 0; y < settings.Height; y += 4)
    for (int x = 0; x < settings.Width; x += 4) {
      double latitude, longitude;
      MapPlace(settings.Width, settings.Height, x + 0.5, y + 0.5, latitude, longitude);
      const double h = SunHeight(sun, latitude, longitude);
      const std::size_t i = (static_cast<std::size_t>(y) * settings.Width + x) * 4;
      if (h > 1) {
        ++day;
        for (int k = 0; k < 3; ++k) ASSERT_EQ(pixels[i + k], without[i + k]) << x << "," << y;
      } else if (h < -15) {
        ++deep;
        ASSERT_GT(Brightness(x, y), 600) << x << "," << y;
        ASSERT_LT(without[i] + without[i + 1] + without[i + 2], 400) << x << "," << y;
      }
    }
  EXPECT_GT(day, 1000);
  EXPECT_GT(deep, 1000);
}

}  // namespace
