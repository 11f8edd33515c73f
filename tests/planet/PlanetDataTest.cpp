/*
 * Checks how marker text becomes a dated list, how that list is filtered by moment and turned into
 * coloured points on the globe, and where the sun stands at a given UTC. Moments are doubles in
 * days, with the time of day as the fraction, so one value can feed both the marker filter and the
 * sun functions. MarkerToSpherePoint is pinned first by hand-computed points and then serves as
 * the yardstick for the sun directions, so a change to its axes shows up in several tests. Some
 * tests alter process-wide state (locale, LOCPATH, TZ) and set it back before they end.
 */
#include "PlanetData.h"

#include <clocale>
#include <cstring>
#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Nuv/BaseClasses.h>

using namespace nuv;

namespace {

using ::testing::HasSubstr;

// Day 0 is 30/12/1899, as the date table below confirms. Adding 0.5 gives noon of the same day.
constexpr double kJuly4th2003 = 37806.0;  // midnight

// The default tolerance allows for float rounding at radii up to 5; the unit-length sun
// comparisons pass tighter ones. The checks are non-fatal, so a wrong axis reports every component
// that is off.
void ExpectVec3Near(const TAffineVector& v, float x, float y, float z, float tol = 1e-4f) {
  EXPECT_NEAR(v.X, x, tol);
  EXPECT_NEAR(v.Y, y, tol);
  EXPECT_NEAR(v.Z, z, tol);
}

// The process id keeps test programs running side by side apart, but the same name within one
// process gives the same path, so the caller must remove the file. The stream is a temporary that
// closes at the end of its statement, so the bytes are on disk before the path is returned. Binary
// mode and a sized string keep CRLF and NUL bytes as given.
std::string TempFile(const std::string& name, const std::string& bytes) {
  const auto path = std::filesystem::temp_directory_path() / ("nuv-planet-" + std::to_string(getpid()) + "-" + name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

TEST(MarkerToSpherePoint, PlacesLongitudeAndLatitudeOnTheGlobe) {
  // Longitude 0 lies on -Z, 90 east on -X and north on +Y. On radius 5 at 45 north, Y is 5 * sin
  // 45 = 3.5355 and Z is -5 * cos 45. The poles are given odd longitudes, 37 and -120, because
  // longitude must drop out there.
  struct Case { const char* name; float lon, lat, radius, x, y, z; };
  const Case cases[] = {
      {"origin", 0, 0, 2, 0, 0, -2},
      {"90 east", 90, 0, 3, -3, 0, 0},
      {"90 west", -90, 0, 3, 3, 0, 0},
      {"north pole", 37, 90, 4, 0, 4, 0},
      {"south pole", -120, -90, 4, 0, -4, 0},
      {"45 north on radius 5", 0, 45, 5, 0, 3.5355339f, -3.5355339f},
      {"180", 180, 0, 1, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMarkerPosition m;
    m.Longitude = c.lon;
    m.Latitude = c.lat;
    ExpectVec3Near(MarkerToSpherePoint(m, c.radius), c.x, c.y, c.z);
  }
}

TEST(CollectMarkerPoints, ShowsMarkersStrictlyBeforeThePickedMomentInFileOrder) {
  TMarkerList markers;
  LoadMarkersFromText(markers,
                      "10 20 0 04/07/2003\n"   // on the picked day
                      "-30 -40 1 03/07/2003\n" // a day earlier
                      "50 60 257 01/01/2000\n" // kind stored as 1
                      "70 -80 256 01/01/1999\n"// kind stored as 0
                      "5 5 7 01/01/1998\n"     // other kind
                      "1 1 -1 05/07/2003\n",   // kind 255, after the picked day
                      "m.txt");
  ASSERT_EQ(markers.Count(), 6);
  // The key is the marker's zero-based place in the file, written as text.
  EXPECT_EQ(markers.Keys(5), "5");
  // Only the low eight bits of the kind are kept: 257 becomes 1, 256 becomes 0 and -1 becomes 255.
  EXPECT_EQ(markers.Objects(2).Kind, 1);
  EXPECT_EQ(markers.Objects(3).Kind, 0);
  EXPECT_EQ(markers.Objects(5).Kind, 255);

  // Exactly midnight of 4 July: that day's marker is not shown yet.
  TMarkerPoints atMidnight = CollectMarkerPoints(markers, kJuly4th2003, 5);
  // The comparison is strict: 37806 is not before 37806, so the first marker is left out along
  // with the one of 5 July, and 6 - 2 = 4 remain.
  EXPECT_EQ(atMidnight.Positions.size(), 4u);

  // Later that day: it is, and the colours pair with the positions in file order.
  TMarkerPoints p = CollectMarkerPoints(markers, kJuly4th2003 + 0.5, 5);
  ASSERT_EQ(p.Positions.size(), 5u);
  ASSERT_EQ(p.Colors.size(), 5u);
  const TVector yellow{1, 1, 0, 1}, red{1, 0, 0, 1}, white{1, 1, 1, 1};
  // Kind 0 is yellow, kind 1 red and other kinds white. The third and fourth entries come from 257
  // and 256, so the colour follows the stored kind and not the number in the text.
  const TVector expected[] = {yellow, red, red, yellow, white};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Compared byte by byte: positions must be the very floats MarkerToSpherePoint returns, not
    // merely close ones.
    EXPECT_EQ(std::memcmp(&p.Colors[i], &expected[i], sizeof(TVector)), 0);
    const TAffineVector q = MarkerToSpherePoint(markers.Objects(i), 5);
    EXPECT_EQ(std::memcmp(&p.Positions[i], &q, sizeof q), 0);
  }

  // Before every marker: nothing; the same output object is emptied, not appended to.
  CollectMarkerPoints(markers, 0.0, 5, p);
  EXPECT_TRUE(p.Positions.empty());
  EXPECT_TRUE(p.Colors.empty());
}

TEST(MarkerDates, EncodeAndParseDayMonthYear) {
  // Day and month take one or two digits and the year four, so 1/1/03 and 001/01/2003 fail. The
  // date must exist in the calendar: 29 February passes in 2000 but not in 2001. Dates before day
  // 0 are valid and negative, so a negative result is no sign of failure.
  struct Case { const char* text; bool ok; double date; };
  const Case cases[] = {
      {"30/12/1899", true, 0},       {"04/07/2003", true, 37806},   {"4/7/2003", true, 37806},
      {"29/02/2000", true, 36585},   {"01/01/1996", true, 35065},   {"29/02/2001", false, 0},
      {"32/13/2003", false, 0},      {"31/04/2010", false, 0},      {"00/01/2000", false, 0},
      {"1/1/03", false, 0},          {"01-01-2003", false, 0},      {"", false, 0},
      {"01/01/2003x", false, 0},     {"001/01/2003", false, 0},     {"01/01/0001", true, -693593},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No expected date is -1, so a parse that reports success without storing a date is caught.
    double d = -1;
    EXPECT_EQ(ParseDayMonthYear(c.text, d), c.ok);
    if (c.ok) {
      EXPECT_EQ(d, c.date);
    }
  }
}

// Every way a marker file can be odd or broken, read from a real file.
TEST(LoadMarkers, SurvivesBadInputWithAClearErrorOrASoundReading) {
  const std::string longDate(1 << 20, '7');
  struct Case {
    const char* name;
    // A std::string rather than a char pointer, because the binary case contains NUL bytes and
    // passes its length of 18 explicitly.
    std::string bytes;
    int count;           // markers in the list afterwards
    const char* error;   // expected message after "FILE:" ("" = no error)
  };
  const Case cases[] = {
      {"empty", "", 0, ""},
      {"blank lines only", "\n \n\t\n", 0, ""},
      {"final line end", "1 2 0 01/01/2000\n3 4 1 02/01/2000\n", 2, ""},
      {"no final line end", "1 2 0 01/01/2000\n3 4 1 02/01/2000", 2, ""},
      {"trailing blank lines", "1 2 0 01/01/2000\n\n\n  \n", 1, ""},
      {"CRLF", "1 2 0 01/01/2000\r\n3 4 1 02/01/2000\r\n", 2, ""},
      {"tabs", "1\t2\t0\t01/01/2000\t\n", 1, ""},
      {"byte-order mark", "\xEF\xBB\xBF" "1 2 0 01/01/2000\n", 1, ""},
      {"numbers across lines", "1.5\n2.5\n1 01/01/2000\n9 9 0 01/01/2001\n", 2, ""},
      {"date cut by a line end", "1 2 0 0\n/01/2000\n", 0, "1: invalid date \"0\""},
      {"exponent and sign", "+1e1 -2.5E-1 +3 01/01/2000\n", 1, ""},
      {"decimal comma", "1 2 0 01/01/2000\n1,5 2 0 01/01/2000\n", 1, "2: invalid longitude \"1,5\""},
      {"NaN", "nan 2 0 01/01/2000\n", 0, "1: invalid longitude \"nan\""},
      {"infinity", "1 inf 0 01/01/2000\n", 0, "1: invalid latitude \"inf\""},
      {"huge", "1 1e39 0 01/01/2000\n", 0, "1: invalid latitude \"1e39\""},
      {"kind not integer", "1 2 1.0 01/01/2000\n", 0, "1: invalid kind \"1.0\""},
      {"kind overflow", "1 2 99999999999 01/01/2000\n", 0, "1: invalid kind \"99999999999\""},
      {"missing kind", "1 2", 0, "1: missing kind"},
      {"missing date", "1 2 0\n3 4 0 01/01/2000\n", 0, "1: invalid date \"\""},
      {"bad date keeps earlier lines", "1 2 0 01/01/2000\n3 4 1 02/01/2000\n5 6 0 32/13/2003\n7 8 0 01/01/2000\n",
       2, "3: invalid date \"32/13/2003\""},
      {"very long line", "1 2 0 " + longDate + "\n", 0,
       "1: invalid date \"7777777777777777777777777777777777777777...\""},
      {"binary garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18), 0, "1: invalid longitude \"\\x89PNG\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = TempFile("bad.txt", c.bytes);
    TMarkerList markers;
    markers.Add();  // loading replaces what was there
    if (*c.error) {
      try {
        LoadMarkers(markers, file);
        ADD_FAILURE() << "no error";
      } catch (const EInOutError& e) {
        // The whole message is compared: path, line number, then the offending text, with
        // unprintable bytes escaped and very long text cut short.
        EXPECT_EQ(std::string(e.what()), file + ":" + c.error);
      }
    } else {
      EXPECT_NO_THROW(LoadMarkers(markers, file));
    }
    // Checked after success and failure alike. A bad third line leaves the two markers read before
    // it, and the marker added beforehand is gone in either case.
    EXPECT_EQ(markers.Count(), c.count);
    // No marker is ever left with the 1899 default date.
    for (int i = 0; i < markers.Count(); ++i) EXPECT_GT(markers.Objects(i).MarkerDate, 0.0);
    std::filesystem::remove(file);
  }

  TMarkerList markers;
  markers.Add();
  try {
    // Opening fails before any line is read, so the message has no line number and the old marker
    // survives.
    LoadMarkers(markers, "/nonexistent/Locations.txt");
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(std::string(e.what()), "/nonexistent/Locations.txt: No such file or directory");
  }
  EXPECT_EQ(markers.Count(), 1) << "a file that does not open leaves the list alone";
  EXPECT_THROW(LoadMarkers(markers, std::filesystem::temp_directory_path().string()), EInOutError);
}

TEST(LoadMarkers, ShippedFileLoadsAndFiltersAsDocumented) {
  TMarkerList markers;
  LoadMarkers(markers, std::string(NUV_TEST_SOURCE_DIR) + "/planet/Locations.txt");
  // This and the figures below describe the contents of Locations.txt and must change with it.
  EXPECT_EQ(markers.Count(), 312);
  EXPECT_FLOAT_EQ(markers.Objects(0).Longitude, 1.5167f);
  EXPECT_FLOAT_EQ(markers.Objects(0).Latitude, 42.5f);
  EXPECT_EQ(markers.Objects(0).Kind, 1);
  // The fraction .578 is about 13:52 on 4 July 2003, so markers dated that day are included.
  EXPECT_EQ(CollectMarkerPoints(markers, 37806.5780379167, 5).Positions.size(), 76u);
}

// Once a Qt application runs under a German locale, strtod reads "1.5" as 1. The reader
// must not care.
TEST(LoadMarkers, ReadsTheSameBytesUnderADecimalCommaLocale) {
  const auto dir = std::filesystem::temp_directory_path() / "nuv-locale";
  std::filesystem::create_directories(dir);
  const std::string cmd = "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
  // localedef can return non-zero for mere warnings although it wrote the locale, so an existing
  // result is accepted too.
  ASSERT_EQ(std::system(cmd.c_str()) == 0 || std::filesystem::exists(dir / "de_DE.UTF-8"), true)
      << "localedef (package locales) must be able to build de_DE.UTF-8";
  // Must come before setlocale, which looks up the locale in this directory.
  setenv("LOCPATH", dir.c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  EXPECT_EQ(std::strtod("1.5", nullptr), 1.0) << "the locale is not in force";

  TMarkerList markers;
  LoadMarkersFromText(markers, "-0.1278 51.5074 1 01/07/2003\n", "m.txt");
  // Restored before the assertions, so a failed one cannot leave the German locale to later tests.
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  ASSERT_EQ(markers.Count(), 1);
  EXPECT_FLOAT_EQ(markers.Objects(0).Longitude, -0.1278f);
  EXPECT_FLOAT_EQ(markers.Objects(0).Latitude, 51.5074f);
  EXPECT_EQ(markers.Objects(0).MarkerDate, 37803.0);
}

TEST(SunClock, DirectionFollowsTheTimeOfDay) {
  struct Case { const char* name; double utc; float x, z; };
  // At 06:00 the sun is over 90 east, which is -X, and at noon over longitude 0, which is -Z. This
  // simple sun stays in the plane of the equator, so Y is exactly 0 at any hour.
  const Case cases[] = {{"00:00", 37806.0, 0, 1},
                        {"06:00", 37806.25, -1, 0},
                        {"12:00", 37806.5, 0, -1},
                        {"18:00", 37806.75, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TVector d = SunDirection(c.utc);
    EXPECT_NEAR(d.X, c.x, 1e-6);
    EXPECT_EQ(d.Y, 0.0f);
    EXPECT_NEAR(d.Z, c.z, 1e-6);
    EXPECT_EQ(d.W, 0.0f);
  }
  // The sun stands over the meridian where it is noon: longitude 180 - 360 f.
  for (double f = 0; f < 1; f += 0.0371) {
    SCOPED_TRACE(f);
    const TVector d = SunDirection(40000 + f);
    EXPECT_NEAR(std::hypot(d.X, d.Z), 1.0, 1e-6);
    TMarkerPosition noon;
    // For f = 0.25 this gives 180 - 90 = 90 east, agreeing with the 06:00 case above.
    noon.Longitude = static_cast<float>(180 - 360 * f);
    ExpectVec3Near(MarkerToSpherePoint(noon, 1), d.X, 0, d.Z, 1e-5f);
  }
}

// UtcNow is the true UTC, whatever the zone and its daylight-saving state.
TEST(SunClock, UtcNowIsTrueUtcAlsoDuringDaylightSavingTime) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv; afterwards old only tells
  // whether TZ was set.
  const std::string saved = old ? old : "";
  // With northern and southern rules together, at least one zone is in daylight-saving time on
  // whatever date the test runs.
  for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    tzset();
    // 25569 is 1 January 1970 in this day count, where time() starts.
    const double expected = 25569.0 + static_cast<double>(std::time(nullptr)) / 86400.0;
    // Two seconds cover the whole-second clock and the gap between the two readings; a zone
    // mistake would be off by far more.
    EXPECT_NEAR(UtcNow(), expected, 2.0 / 86400.0);
  }
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// Published values (almanac): the solstices and equinoxes of 2026 and the equation of time
// at its extremes.
TEST(TrueSun, DeclinationAndEquationOfTimeMatchTheAlmanac) {
  // Hours are UTC, the declination is in degrees and the equation of time in minutes.
  struct Case { const char* name; int y, m, d; double hour, declination, equationOfTime; };
  const Case cases[] = {
      {"June solstice", 2026, 6, 21, 8.4, 23.44, -1.7},
      {"December solstice", 2026, 12, 21, 20.8, -23.44, 2.0},
      {"March equinox", 2026, 3, 20, 14.75, 0, -7.5},
      {"September equinox", 2026, 9, 23, 0.1, 0, 7.6},
      {"11 February", 2026, 2, 11, 12, -13.9, -14.2},
      {"3 November", 2026, 11, 3, 12, -15.15, 16.43},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double day = 0;
    ASSERT_TRUE(EncodeDate(c.y, c.m, c.d, day));
    const TSolarPosition p = SolarPosition(day + c.hour / 24);
    EXPECT_NEAR(p.Declination, c.declination, 0.1);
    EXPECT_NEAR(p.EquationOfTime, c.equationOfTime, 0.3);
    // A sun running ahead of the clock stands west of the mean sun, a degree every 4 minutes.
    EXPECT_NEAR(std::remainder((180 - 15 * c.hour) - p.SubsolarLongitude, 360), p.EquationOfTime / 4, 1e-9);
    // The direction points at the subsolar point.
    const TVector d = TrueSunDirection(day + c.hour / 24);
    TMarkerPosition subsolar;
    subsolar.Latitude = static_cast<float>(p.Declination);
    subsolar.Longitude = static_cast<float>(p.SubsolarLongitude);
    ExpectVec3Near(MarkerToSpherePoint(subsolar, 1), d.X, d.Y, d.Z, 1e-6f);
    // On a unit vector Y is the sine of the latitude. The 0.1 degree allowed above is about 0.0017
    // radians, hence 2e-3.
    EXPECT_NEAR(d.Y, std::sin(c.declination * 3.14159265358979 / 180), 2e-3);
    EXPECT_EQ(d.W, 0.0f);
  }
}

// At 12:00 UTC the subsolar point lies the equation of time away from Greenwich: about 3.5
// degrees east on 11 February (the sun is late) and 4 west on 3 November (it is early).
TEST(TrueSun, NoonSubsolarPointMovesWithTheEquationOfTime) {
  double feb = 0, nov = 0;
  ASSERT_TRUE(EncodeDate(2025, 2, 11, feb));
  ASSERT_TRUE(EncodeDate(2025, 11, 3, nov));
  // 14.2 minutes late at 4 minutes a degree is 3.55 degrees east; 16.43 minutes early is 4.1 west.
  EXPECT_NEAR(SolarPosition(feb + 0.5).SubsolarLongitude, 3.55, 0.08);
  EXPECT_NEAR(SolarPosition(nov + 0.5).SubsolarLongitude, -4.1, 0.08);
  // Across the date line and around the clock the longitude stays in (-180, 180].
  for (double f = 0; f < 1; f += 0.01) {
    // At midnight the mean sun is over 180, so 3.55 degrees further east is 183.55, which must
    // come back as -176.45.
    const double lon = SolarPosition(feb + f).SubsolarLongitude;
    EXPECT_GT(lon, -180);
    EXPECT_LE(lon, 180);
  }
}

}  // namespace
