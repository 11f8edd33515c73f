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
#include "PlanetArcs.h"
#include "PlanetLabels.h"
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
  /// Renders one frame and calls `after` with the scene that drew it.
  void RenderThen(const std::function<void(TPlanetScene&)>& after, const std::function<void(TPlanetScene&)>& beforeRender = {}) {
    TPlanetScene* planet = nullptr;
    RenderPlanetTimeLapse(
        settings, 1, 0,
        [&](int, const std::vector<std::uint8_t>& rgba) {
          pixels = rgba;
          after(*planet);
        },
        [&](TPlanetScene& p) {
          planet = &p;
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

// Without a shown marker the map shows no point at all (empty points draw one at their
// origin, which on the map is longitude 0, latitude 0); the markers' picks find none.
TEST_F(FlatMap, NoMarkerShownDrawsNoPoint) {
  settings.TextureFile = Grey();
  settings.Utc = 46376.5;
  settings.PickedDateTime = 40000;  // 2009
  for (const char* text : {"", "10 10 1 01/01/2030\n"}) {
    SCOPED_TRACE(text);
    Markers(text);
    std::string pick;
    Render([&](TPlanetScene& p) { pick = PickLine(p, PickPlanet(p, TPickView{settings.Width, settings.Height, 96}, 512.5, 256.5)); });
    int x, y;
    PixelOf(0, 0, x, y);
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx) EXPECT_NEAR(Brightness(x + dx, y + dy), Brightness(x + 8, y), 6) << dx << "," << dy;
    EXPECT_EQ(pick.substr(0, 4), "map ") << pick;
  }
}

// The true sun of the December solstice: every pixel more than a degree of sun height from
// the terminator is lit when the sun stands over its place and dark when it does not. The
// declared sun at 12:00 UTC on the globe turned to face longitude 90 east puts the
// terminator down the globe's middle: at each latitude the map's lies within a degree of it,
// under the declared lighting and the realistic one alike.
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

  // The globe: the terminator's pixel in rows across the picture and the place there, under
  // each lighting model. The declared light's diffuse share ends at the terminator: the last
  // pixel brighter than the night. The realistic twilight is centred on it: the last pixel
  // brighter than halfway between the day and the night.
  const struct {
    const char* name;
    bool realistic;
  } models[] = {{"declared", false}, {"realistic", true}};
  for (const auto& model : models) {
    SCOPED_TRACE(model.name);
    TSnapshotSettings globe = settings;
    globe.Projection = TProjection::Globe;
    globe.TrueSun = false;
    globe.Utc = 46376.5;
    globe.Time = 6;
    globe.Width = 483;
    globe.Height = 462;
    globe.RealisticLighting = model.realistic;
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
    const int globeNight = globeBrightness(231 + 150, 231), globeDay = globeBrightness(231 - 100, 231);
    const int globeThreshold = model.realistic ? (globeNight + globeDay) / 2 : globeNight + 3;
    settings.TrueSun = false;
    settings.Utc = 46376.5;
    settings.RealisticLighting = model.realistic;
    Render();
    int mapNight = night, mapDay = 0, x, y;
    if (model.realistic) {
      PixelOf(0, 180, x, y);
      mapNight = Brightness(std::min(x, settings.Width - 1), y);
      PixelOf(0, 45, x, y);
      mapDay = Brightness(x, y);
    }
    const int mapThreshold = model.realistic ? (mapNight + mapDay) / 2 : night + 3;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // Lit on the left: the last lit pixel from the left, on the globe.
      int gx = -1;
      for (int x = 100; x < 400; ++x)
        if (places[r][x].What == TPickResult::Globe && globeBrightness(x, rows[r]) > globeThreshold) gx = x;
      ASSERT_GE(gx, 0);
      const double latitude = places[r][gx].Latitude, globeLongitude = places[r][gx].Longitude;
      SCOPED_TRACE("latitude " + std::to_string(latitude));
      // The map's row at that latitude: its last lit pixel between longitudes 0 and 180.
      int mx0, my;
      PixelOf(latitude, 0, mx0, my);
      int mx = -1;
      for (int x = mx0; x < settings.Width; ++x)
        if (Brightness(x, my) > mapThreshold) mx = x;
      ASSERT_GE(mx, 0);
      double mapLatitude, mapLongitude;
      MapPlace(settings.Width, settings.Height, mx + 0.5, my + 0.5, mapLatitude, mapLongitude);
      EXPECT_NEAR(mapLongitude, globeLongitude, 1.0);
      EXPECT_NEAR(mapLongitude, 90, 1.0);
    }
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

// The mesh drawn from arrays draws what it draws vertex by vertex, byte for byte, with each
// pass over it.
TEST_F(FlatMap, TheArraysDrawWhatTheVerticesOneByOneDraw) {
  settings.TextureFile = std::string(NUV_TEST_SOURCE_DIR) + "/planet/Earth.jpg";
  settings.NightTextureFile = std::string(NUV_TEST_SOURCE_DIR) + "/planet/EarthNight.jpg";
  settings.Utc = 46376.8;
  settings.Width = 720;
  settings.Height = 360;
  const std::string clouds = Texture("clouds", [](double latitude, double longitude) {
    const float v = std::abs(std::sin(latitude / 7) * std::cos(longitude / 11)) * 255;
    return TVector{v, v, v, 255};
  });
  const struct {
    const char* name;
    std::function<void(TSnapshotSettings&)> options;
  } cases[] = {
      {"declared", [](TSnapshotSettings&) {}},
      {"true sun and city lights", [](TSnapshotSettings& s) { s.TrueSun = s.CityLights = true; }},
      {"realistic with city lights", [](TSnapshotSettings& s) { s.RealisticLighting = s.CityLights = true; }},
      {"clouds", [&](TSnapshotSettings& s) { s.CloudsFile = clouds; }},
  };
  const TSnapshotSettings base = settings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings = base;
    c.options(settings);
    Render([](TPlanetScene& p) { p.Map->Immediate = true; });
    const std::vector<std::uint8_t> oneByOne = pixels;
    Render();
    std::size_t differing = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) differing += pixels[i] != oneByOne[i];
    EXPECT_EQ(differing, 0u);
    int lit = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4) lit += pixels[i] + pixels[i + 1] + pixels[i + 2] > 60;
    EXPECT_GT(lit, settings.Width * settings.Height / 8) << "a day side";
  }
}

// Every shown named marker gets its label right of its marker's pixel, as on the globe, the
// night side's too (the map has no far side); one whose label would leave the picture gets
// none. The letters (white) lie in the label's box and nothing is drawn left of the marker.
TEST_F(FlatMap, LabelsStandRightOfTheirMarkersWhereverTheyAre) {
  settings.TextureFile = Grey();
  settings.MarkersFile = TempFile("named.csv");
  std::ofstream(settings.MarkersFile) << "name,latitude,longitude,kind,date\n"
                                         "Centre,0,0,1,2001-01-01\n"
                                         "Night east,-30,120,0,2001-01-01\n"
                                         "North west,60,-150,0,2001-01-01\n"
                                         "Edge,10,179,0,2001-01-01\n"
                                         "Later,-40,-60,0,2030-01-01\n";
  settings.PickedDateTime = 40000;  // 2009
  settings.Utc = 46376.5;           // the sun over longitude 0: longitude 120 at night
  Render();
  const std::vector<std::uint8_t> plain = pixels;
  settings.Labels = true;
  std::vector<TPlacedLabel> placed;
  float gap = 0;
  RenderThen([&](TPlanetScene& p) {
    placed = p.LabelLayer->Placed();
    gap = std::max(1.0f, p.ptsLocations->Size() / 2) + 2 * static_cast<float>(p.PixelScale);
  });
  const struct { int marker; double latitude, longitude; } expected[] = {{0, 0, 0}, {1, -30, 120}, {2, 60, -150}};
  ASSERT_EQ(placed.size(), std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE("marker " + std::to_string(e.marker));
    const auto l = std::find_if(placed.begin(), placed.end(), [&](const TPlacedLabel& p) { return p.Marker == e.marker; });
    ASSERT_NE(l, placed.end());
    double mx, my;
    MapPoint(settings.Width, settings.Height, e.latitude, e.longitude, mx, my);
    EXPECT_EQ(l->Left, std::round(mx + gap));
    EXPECT_EQ(l->Top, std::round(my - (l->Bottom - l->Top) / 2));
    int white = 0, leftOfMarker = 0;
    for (int y = static_cast<int>(l->Top); y < static_cast<int>(l->Bottom); ++y) {
      for (int x = static_cast<int>(l->Left); x < static_cast<int>(l->Right); ++x) white += Brightness(x, y) > 700;
      for (int x = std::max(0, static_cast<int>(mx) - 40); x < static_cast<int>(mx) - 3; ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * settings.Width + x) * 4;
        leftOfMarker += pixels[i] != plain[i] || pixels[i + 1] != plain[i + 1] || pixels[i + 2] != plain[i + 2];
      }
    }
    EXPECT_GT(white, 15) << "the letters";
    EXPECT_EQ(leftOfMarker, 0);
  }
}

// An arc is its great circle's path on the map: between two places of one latitude it bends
// towards the pole, and one across the 180th meridian leaves the map at one edge and comes
// back at the other, without a line across the map between them.
TEST_F(FlatMap, ArcsFollowTheirGreatCirclesAndBreakAtTheMapsEdges) {
  settings.TextureFile = Grey();
  settings.Utc = 46376.5;
  settings.ArcsFile = TempFile("arcs.csv");
  std::ofstream(settings.ArcsFile) << "lat1,lon1,lat2,lon2,color\n"
                                      "0,170,0,-170,#ff00ff\n"
                                      "40,-100,40,0,#ff00ff\n";
  Render();
  const auto magenta = [&](int x, int y) { return At(x, y)[0] > 200 && At(x, y)[1] < 80 && At(x, y)[2] > 200; };
  // On the arc: one of the two rows of a line two pixels wide about the path's place.
  const auto onArc = [&](double latitude, double longitude) {
    int x, y;
    PixelOf(latitude, longitude, x, y);
    return magenta(x, y) || magenta(x, std::max(0, y - 1)) || magenta(x, std::min(settings.Height - 1, y + 1));
  };
  for (const double longitude : {171.0, 175.0, 179.5, -179.5, -175.0, -171.0})
    EXPECT_TRUE(onArc(0, longitude)) << "the equator at longitude " << longitude;
  for (const double longitude : {-160.0, -90.0, 0.0, 90.0, 160.0})
    EXPECT_FALSE(onArc(0, longitude)) << "nothing across the map at longitude " << longitude;
  // The bent arc: its middle lies north of the ends' latitude.
  TGreatCircleArc arc;
  arc.Lat1 = arc.Lat2 = 40;
  arc.Lon1 = -100;
  arc.Lon2 = 0;
  const std::vector<TAffineVector> path = MapArcPoints(arc);
  const TAffineVector middle = path[path.size() / 2];
  EXPECT_GT(middle.Y, 50);
  EXPECT_NEAR(middle.X, -50, 1);
  EXPECT_TRUE(onArc(middle.Y, middle.X));
  EXPECT_FALSE(onArc(40, -50)) << "not the line of latitude";
  int across = 0;
  for (int x = 0; x < settings.Width; ++x)
    for (int y = 0; y < settings.Height; ++y) across += magenta(x, y);
  EXPECT_LT(across, 3 * (20 + 120) * settings.Width / 360) << "two arcs' worth of pixels, no more";
}

// The arc's points on the map stay continuous across the 180th meridian (the drawing cuts
// them at the edges) and over a pole.
TEST(FlatMapArcs, PointsRunOnPastTheEdgesAndOverThePoles) {
  const auto arc = [](double lat1, double lon1, double lat2, double lon2) {
    TGreatCircleArc a;
    a.Lat1 = lat1, a.Lon1 = lon1, a.Lat2 = lat2, a.Lon2 = lon2;
    return a;
  };
  const struct {
    const char* name;
    TGreatCircleArc arc;
    double firstLongitude, lastLongitude;
  } cases[] = {
      {"east across the date line", arc(0, 170, 0, -170), 170, 190},
      {"west across the date line", arc(10, -175, -10, 175), -175, -185},
      {"ends given past a turn", arc(0, 530, 0, 10), 170, 10},
      {"over the north pole", arc(80, 0, 80, 180), 0, 180},
      {"up to the north pole", arc(0, 0, 90, 0), 0, 0},
      {"from the south pole", arc(-90, 0, -80, 120), 120, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TAffineVector> points = MapArcPoints(c.arc);
    ASSERT_GE(points.size(), 2u);
    EXPECT_NEAR(points.front().X, c.firstLongitude, 1e-3);
    EXPECT_NEAR(std::abs(points.back().X), std::abs(c.lastLongitude), 1e-3);
    EXPECT_NEAR(points.front().Y, c.arc.Lat1, 1e-3);
    EXPECT_NEAR(points.back().Y, c.arc.Lat2, 1e-3);
    for (std::size_t i = 1; i < points.size(); ++i) {
      // A degree apart on the sphere: near the pole the longitude turns faster, by at most half a turn.
      ASSERT_LE(std::abs(points[i].X - points[i - 1].X), 180.001) << i;
      ASSERT_LE(std::abs(points[i].Y - points[i - 1].Y), 1.001) << i;
    }
  }
  const std::vector<TAffineVector> east = MapArcPoints(cases[0].arc);
  for (const TAffineVector& p : east) EXPECT_TRUE(p.X >= 170 - 1e-3 && p.X <= 190 + 1e-3) << p.X;
}

// The cloud map lies over the map at its places: where it is white the map is brighter than
// without it, by day much more than by night; where it is black the picture is exactly the
// one without clouds.
TEST_F(FlatMap, CloudsLieOverTheMapWhereTheirPictureHasThem) {
  settings.TextureFile = Grey();
  settings.Utc = 46376.5;  // day from longitude -90 to 90
  const auto dayCloud = [](double latitude, double longitude) { return longitude > 0 && longitude < 60 && latitude > 10 && latitude < 40; };
  const auto nightCloud = [](double latitude, double longitude) { return longitude > 120 && longitude < 170 && latitude > -40 && latitude < -10; };
  const std::string clouds = Texture("clouds", [&](double latitude, double longitude) {
    const float v = dayCloud(latitude, longitude) || nightCloud(latitude, longitude) ? 255.0f : 0;
    return TVector{v, v, v, 255};
  });
  Render();
  const std::vector<std::uint8_t> without = pixels;
  settings.CloudsFile = clouds;
  Render();
  int same = 0, dayCount = 0, nightCount = 0;
  double dayGain = 0, nightGain = 0;
  // Within two degrees of a place, beyond the texture's filtering: all in a cloud, or none.
  const auto around = [](const auto& cloud, double latitude, double longitude, bool all) {
    for (const double d : {-2.0, 0.0, 2.0})
      for (const double e : {-2.0, 0.0, 2.0})
        if (cloud(latitude + d, longitude + e) != all) return false;
    return true;
  };
  for (int y = 0; y < settings.Height; y += 2)
    for (int x = 0; x < settings.Width; x += 2) {
      double latitude, longitude;
      MapPlace(settings.Width, settings.Height, x + 0.5, y + 0.5, latitude, longitude);
      const std::size_t i = (static_cast<std::size_t>(y) * settings.Width + x) * 4;
      const int gain = Brightness(x, y) - (without[i] + without[i + 1] + without[i + 2]);
      if (around(dayCloud, latitude, longitude, false) && around(nightCloud, latitude, longitude, false)) {
        ASSERT_EQ(gain, 0) << "pixel " << x << "," << y << " (" << latitude << ", " << longitude << ")";
        ++same;
      } else if (around(dayCloud, latitude, longitude, true)) {
        dayGain += gain;
        ++dayCount;
      } else if (around(nightCloud, latitude, longitude, true)) {
        nightGain += gain;
        ++nightCount;
      }
    }
  EXPECT_GT(same, settings.Width * settings.Height / 8);
  ASSERT_GT(dayCount, 100);
  ASSERT_GT(nightCount, 100);
  EXPECT_GT(dayGain / dayCount, 150) << "white cloud in the sun";
  EXPECT_GT(nightGain / nightCount, 0) << "the ambient light on the night's clouds";
  EXPECT_LT(nightGain / nightCount, dayGain / dayCount / 2) << "dark at night";
}

}  // namespace
