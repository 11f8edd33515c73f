// Picking at scale: 1,000,000 shown markers. The marker index is rebuilt for a new picked
// date and compared with CollectMarkerPoints on the same markers (goal: within 2x); one pick
// (the ray through a pixel, the globe's ray test, the nearest marker within 5 pixels) is
// timed at many pixels over the globe (goal: median under 1 ms).
#include "BenchGoals.h"
#include "BenchTiming.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "PlanetPick.h"

using namespace nuv;

namespace {



}  // namespace

int main() {
  constexpr int kMarkers = 1'000'000;
  TComponent owner(nullptr);
  TPlanetScene planet(&owner);
  planet.CreateMarkers();
  std::mt19937 rng(20);
  std::uniform_real_distribution<float> lon(-180, 180), z(-1, 1);
  planet.Markers->Reserve(kMarkers);
  for (int i = 0; i < kMarkers; ++i) {
    TMarkerPosition& m = planet.Markers->Add();
    m.Latitude = std::asin(z(rng)) * 57.29578f;  // uniform over the sphere
    m.Longitude = lon(rng);
    m.Kind = static_cast<std::uint8_t>(i & 1);
    m.MarkerDate = 30000;
  }
  const double date = 40000;

  std::vector<double> tCollect, tIndex;
  TMarkerPoints points;
  for (int round = 0; round < 7; ++round) {
    tCollect.push_back(Seconds([&] { CollectMarkerPoints(*planet.Markers, date, 5, points); }));
    tIndex.push_back(Seconds([&] { planet.PickIndex.Build(*planet.Markers, date); }));
  }
  planet.RebuildMarkerPoints(date);
  planet.Spin(3.7);

  // Pixels over the globe of the declared view; the index is built by the first pick.
  const TPickView view;
  std::uniform_real_distribution<double> px(241.5 - 150, 241.5 + 150), py(231 - 150, 231 + 150);
  PickPlanet(planet, view, 241.5, 231.5);
  std::vector<double> tPick;
  int markers = 0, globe = 0;
  for (int i = 0; i < 5000; ++i) {
    const double x = px(rng), y = py(rng);
    TPickResult r;
    tPick.push_back(Seconds([&] { r = PickPlanet(planet, view, x, y); }));
    markers += r.What == TPickResult::Marker;
    globe += r.What == TPickResult::Globe;
  }
  if (markers == 0) {
    std::printf("MISMATCH: no marker picked among %d shown\n", kMarkers);
    return 1;
  }
  const double collect = Median(tCollect), index = Median(tIndex), pick = Median(tPick);
  std::printf("%d shown markers: CollectMarkerPoints %7.2f ms; index rebuild %7.2f ms (median of 7)\n", kMarkers,
              collect * 1e3, index * 1e3);
  std::printf("RATIO index rebuild / CollectMarkerPoints = %.2fx (goal <= 2.0)\n", index / collect);
  std::printf("pick: median %.4f ms, slowest %.4f ms over %zu pixels (%d on a marker, %d on the globe)\n", pick * 1e3,
              *std::max_element(tPick.begin(), tPick.end()) * 1e3, tPick.size(), markers, globe);
  std::printf("RATIO pick median / 1 ms = %.3fx (goal < 1.0)\n", pick / 1e-3);
  TBenchGoals goals;
  goals.AtMost("index rebuild / CollectMarkerPoints", index / collect, 2.0);
  goals.Require("pick median under 1 ms", pick < 1e-3);
  return goals.Exit();
}
