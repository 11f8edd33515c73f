// The arcs file and the arcs' points, without a display.
#include "PlanetArcs.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace nuv;

namespace {

// Gives the loader's message, or "read" when the text loads, so a case that is wrongly accepted
// fails its comparison and prints "read". Other exception types pass through and fail the test
// themselves.
std::string FailureOf(const std::string& text) {
  try {
    LoadArcsFromText(text, "arcs.csv");
  } catch (const EInOutError& e) {
    return e.what();
  }
  return "read";
}

TEST(PlanetArcsFile, ReadsTheColumnsInAnyOrderWithQuotesAndColours) {
  // The text opens with a UTF-8 byte order mark, mixes letter case in the header and puts
  // longitude before latitude. The blank line must add no arc, and the column "extra" must be
  // ignored.
  const auto arcs = LoadArcsFromText("\xEF\xBB\xBFName,LON1,lat1,Color,lon2,lat2,extra\n"
                                     "\"London, New York\",-0.13,51.5,#FF8000,-74,40.7,x\n"
                                     "\n"
                                     "plain,10,-20.5,,+30,40,\n",
                                     "arcs.csv");
  ASSERT_EQ(arcs.size(), 2u);
  EXPECT_EQ(arcs[0].Name, "London, New York");
  EXPECT_EQ(arcs[0].Lat1, 51.5);
  EXPECT_EQ(arcs[0].Lon1, -0.13);
  EXPECT_EQ(arcs[0].Lat2, 40.7);
  EXPECT_EQ(arcs[0].Lon2, -74);
  EXPECT_FLOAT_EQ(arcs[0].Red, 1);
  EXPECT_FLOAT_EQ(arcs[0].Green, 128.0f / 255);
  EXPECT_FLOAT_EQ(arcs[0].Blue, 0);
  EXPECT_EQ(arcs[1].Lat1, -20.5);
  EXPECT_EQ(arcs[1].Lon2, 30);
  EXPECT_FLOAT_EQ(arcs[1].Green, 0.8f) << "no colour: amber";
  // A header without rows is a valid, empty list, whereas wholly empty text is refused in the next
  // test.
  EXPECT_TRUE(LoadArcsFromText("lat1,lon1,lat2,lon2\n", "arcs.csv").empty());
}

TEST(PlanetArcsFile, FaultsNameTheFileAndLine) {
  struct Case { const char* text; const char* message; };
  const Case cases[] = {
      {"", "arcs.csv:1: no header row (lat1, lon1, lat2, lon2)"},
      {"lat1,lon1,lat2\n", "arcs.csv:1: missing column \"lon2\""},
      {"lat1,lon1,lat2,lon2,LAT1\n", "arcs.csv:1: column \"lat1\" named twice"},
      {"lat1,lon1,lat2,lon2\n0,0,1,1\n95,0,1,1\n", "arcs.csv:3: invalid lat1 \"95\""},
      {"lat1,lon1,lat2,lon2\n0,0,1,east\n", "arcs.csv:2: invalid lon2 \"east\""},
      {"lat1,lon1,lat2,lon2\n0,0,1,1e999\n", "arcs.csv:2: invalid lon2 \"1e999\""},
      {"lat1,lon1,lat2,lon2\n0,0,1\n", "arcs.csv:2: missing lon2"},
      {"lat1,lon1,lat2,lon2,color\n0,0,1,1,red\n", "arcs.csv:2: invalid color \"red\" (expected #rrggbb)"},
      {"lat1,lon1,lat2,lon2,color\n0,0,1,1,#12345g\n", "arcs.csv:2: invalid color \"#12345g\""},
      {"lat1,lon1,lat2,lon2\n0,0,1,1\n10,20,-10,-160\n", "arcs.csv:3: antipodal end points: no one shortest great circle"},
      {"lat1,lon1,lat2,lon2\n90,0,-90,45\n", "arcs.csv:2: antipodal end points"},
      {"name,lat1,lon1,lat2,lon2\n\"a\nb,0,0,1,1\n", "arcs.csv:2: misplaced or unclosed quote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Finding the message at position 0 is a prefix test, so a case may leave out the message's
    // tail.
    EXPECT_EQ(FailureOf(c.text).rfind(c.message, 0), 0u) << FailureOf(c.text);
  }
}

double AngleDegrees(const TAffineVector& a, const TAffineVector& b) {
  const double d = (double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z) /
                   std::sqrt((double(a.X) * a.X + double(a.Y) * a.Y + double(a.Z) * a.Z) *
                             (double(b.X) * b.X + double(b.Y) * b.Y + double(b.Z) * b.Z));
  // Rounding can push the cosine of two equal directions just past 1, where acos would give NaN.
  return std::acos(std::clamp(d, -1.0, 1.0)) * 180 / M_PI;
}

// From end to end along the shorter great circle, at the radius, a degree apart at most; an
// arc across the date line passes it, not the prime meridian.
TEST(PlanetArcsPoints, FollowTheShorterGreatCircle) {
  struct Case { const char* name; TGreatCircleArc arc; double length; };
  // Over the pole the length is 10 degrees up plus 10 down.
  const Case cases[] = {
      {"London to New York", {51.5, -0.13, 40.7, -74}, 50.1},
      {"across the date line", {10, 170, -10, -170}, 28.1},
      {"over the pole", {80, 0, 80, 180}, 20},
      {"one place", {5, 5, 5, 5}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto points = ArcPoints(c.arc, 5);
    // Even an arc of no length needs two points; stopping here also keeps front() and back() off
    // an empty list.
    ASSERT_GE(points.size(), 2u);
    TMarkerPosition from, to;
    from.Latitude = static_cast<float>(c.arc.Lat1), from.Longitude = static_cast<float>(c.arc.Lon1);
    to.Latitude = static_cast<float>(c.arc.Lat2), to.Longitude = static_cast<float>(c.arc.Lon2);
    EXPECT_LT(AngleDegrees(points.front(), MarkerToSpherePoint(from, 5)), 1e-3);
    EXPECT_LT(AngleDegrees(points.back(), MarkerToSpherePoint(to, 5)), 1e-3);
    double along = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_NEAR(std::sqrt(points[i].X * points[i].X + points[i].Y * points[i].Y + points[i].Z * points[i].Z), 5, 1e-4);
      if (i > 0) {
        const double step = AngleDegrees(points[i - 1], points[i]);
        EXPECT_LE(step, 1.0 + 1e-6);
        along += step;
      }
    }
    // The end points alone would not show a detour: London to New York the long way round would
    // add up to about 310 degrees.
    EXPECT_NEAR(along, c.length, 0.2);
  }
  // The date line's arc crosses longitude 180 (local +Z), not 0 (-Z).
  const auto crossing = ArcPoints({10, 170, -10, -170}, 5);
  EXPECT_GT(crossing[crossing.size() / 2].Z, 4.9f);
}

}  // namespace
