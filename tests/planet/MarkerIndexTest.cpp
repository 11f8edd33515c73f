// The spatial index of the shown markers: every shown marker within the asked arc is
// visited, wherever the arc lies (the poles, the date line), and no hidden marker is.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "MarkerIndex.h"

using namespace nuv;

namespace {

// Both vectors must have length 1, so that their dot product is the cosine of the angle. Rounding
// can push it just past 1, where acos gives NaN; NaN <= radius is false, and the caller would then
// silently leave that marker unchecked, hence the clamp.
double ArcDegrees(const TAffineVector& a, const TAffineVector& b) {
  const double d = std::clamp(static_cast<double>(a.X) * b.X + static_cast<double>(a.Y) * b.Y +
                                  static_cast<double>(a.Z) * b.Z, -1.0, 1.0);
  return std::acos(d) * 180 / M_PI;
}

TEST(MarkerIndex, VisitsEveryShownMarkerWithinTheArc) {
  // A fixed seed makes each run use the same places and queries, so a failure can be repeated.
  std::mt19937 rng(20);
  std::uniform_real_distribution<float> lat(-90, 90), lon(-180, 180), wild(-400, 400);
  for (const int count : {1, 7, 500, 20000}) {
    SCOPED_TRACE(count);
    TMarkerList markers;
    for (int i = 0; i < count; ++i) {
      TMarkerPosition& m = markers.Add();
      // Some places as a file may give them: past a pole, beyond the date line, on a pole.
      const int kind = i % 10;
      m.Latitude = kind == 0 ? wild(rng) : kind == 1 ? 90.0f : kind == 2 ? -90.0f : lat(rng);
      m.Longitude = kind == 3 ? wild(rng) : kind == 4 ? 180.0f : kind == 5 ? -180.0f : lon(rng);
      m.MarkerDate = i % 3 == 0 ? 40000 : 30000;  // every third hidden
    }
    TMarkerIndex index;
    index.Build(markers, 35000);
    // Indices 0, 3, 6 and so on are hidden, which is count / 3 rounded up: of 7 markers 3 are
    // hidden and 4 shown. With a count of 1 nothing is shown, so the queries also run on an index
    // without markers.
    EXPECT_EQ(index.Count(), static_cast<std::size_t>(count - (count + 2) / 3));
    struct Query { double lat, lon, radius; };
    std::vector<Query> queries = {{90, 0, 1}, {-90, 77, 0.5}, {89.9, 179.9, 2}, {0, 180, 3}, {0, -180, 3},
                                  {45, -179.99, 5}, {-60, 179.5, 10}, {10, 20, 0}, {0, 0, 180}, {30, 40, 89}};
    // The radius runs from 0.01 to 100 degrees, as the exponent goes from -2 to 2, so small arcs
    // come up as often as large ones.
    for (int q = 0; q < 200; ++q) queries.push_back({lat(rng), lon(rng), std::pow(10.0, lat(rng) / 45.0)});
    for (const Query& q : queries) {
      SCOPED_TRACE(testing::Message() << q.lat << " " << q.lon << " " << q.radius);
      TMarkerPosition centre;
      centre.Latitude = static_cast<float>(q.lat);
      centre.Longitude = static_cast<float>(q.lon);
      const TAffineVector c = MarkerToSpherePoint(centre, 1);
      // A multiset keeps repeats, which a set would hide.
      std::multiset<int> visited;
      index.ForEachNear(q.lat, q.lon, q.radius, [&](int i) { visited.insert(i); });
      // A shown marker outside the arc is not a fault here: the index may visit more than was
      // asked for, and callers cannot take a visit as proof of distance.
      for (const int i : visited) {
        EXPECT_LT(markers.Objects(i).MarkerDate, 35000) << i << " is hidden";
        EXPECT_EQ(visited.count(i), 1u) << i << " visited twice";
      }
      for (int i = 0; i < count; ++i) {
        if (!(markers.Objects(i).MarkerDate < 35000)) continue;
        if (ArcDegrees(c, MarkerToSpherePoint(markers.Objects(i), 1)) <= q.radius) {
          EXPECT_EQ(visited.count(i), 1u) << "missed " << i << " at " << markers.Objects(i).Latitude << " "
                                          << markers.Objects(i).Longitude;
        }
      }
    }
  }
}

TEST(MarkerIndex, EmptyAndRebuiltForAnotherDate) {
  TMarkerList markers;
  TMarkerIndex index;
  index.Build(markers, 1e9);
  int visits = 0;
  index.ForEachNear(0, 0, 180, [&](int) { ++visits; });
  EXPECT_EQ(visits, 0);
  markers.Add().MarkerDate = 100;
  markers.Add().MarkerDate = 200;
  index.Build(markers, 150);
  std::vector<int> seen;
  index.ForEachNear(0, 0, 1, [&](int i) { seen.push_back(i); });
  EXPECT_EQ(seen, std::vector<int>{0});
  // The second Build must replace the first. Had it added to it, marker 0 would be seen twice and
  // the count would be 3.
  index.Build(markers, 250);
  seen.clear();
  index.ForEachNear(0, 0, 1, [&](int i) { seen.push_back(i); });
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
