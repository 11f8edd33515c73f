// The flat day-and-night map at 1920 x 1200 with the true sun and the city lights (and once
// more under the realistic lighting): pictures a second of a time-lapse through one context,
// the mesh drawn from its vertex arrays (the city lights' passes over the night's runs of it
// only) against the mesh as the map first drew it, vertex by vertex between glBegin and glEnd
// and every pass over all of it, the two alternating over several rounds. Each picture is rendered and
// read back; none is written. The figures are a reference; the pictures of the two ways must
// be the same, byte for byte.
#include "BenchGoals.h"
#include "BenchTiming.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <Nuv/NuvGLXContext.h>
#include <Nuv/OpenGL12.h>
#include "PlanetMap.h"

using namespace nuv;

namespace {

constexpr int kWidth = 1920, kHeight = 1200;
constexpr int kFrames = 24;
constexpr int kRounds = 4;

struct TRun {
  double PicturesPerSecond = 0;
  std::vector<std::uint8_t> First;
};

// A time-lapse of kFrames pictures a minute apart; the first picture (the textures' uploads)
// is not timed.
TRun TimeLapse(const TSnapshotSettings& settings, bool immediate) {
  TRun run;
  TClock::time_point start;
  RenderPlanetTimeLapse(
      settings, TTimeLapse{kFrames + 1, 1, 60, 0},
      [&](int index, const std::vector<std::uint8_t>& rgba) {
        if (index == 1) {
          run.First = rgba;
          start = TClock::now();
        }
      },
      [&](TPlanetScene& planet) { planet.Map->Immediate = immediate; });
  run.PicturesPerSecond = kFrames / Seconds(start, TClock::now());
  return run;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!LoadOpenGL()) {
    std::fprintf(stderr, "bench_map: OpenGL libraries not found\n");
    return 1;
  }
  RegisterNuvGLXContextClass();
  TSnapshotSettings settings;
  settings.Projection = TProjection::Rectangular;
  settings.Width = kWidth;
  settings.Height = kHeight;
  settings.MarkersFile = std::string(NUV_SOURCE_DIR) + "/planet/Locations.txt";
  settings.TextureFile = std::string(NUV_SOURCE_DIR) + "/planet/Earth.jpg";
  settings.NightTextureFile = std::string(NUV_SOURCE_DIR) + "/planet/EarthNight.jpg";
  settings.Utc = 46376.75;
  settings.TrueSun = true;
  settings.CityLights = true;
  TBenchGoals goals;
  const struct { const char* Name; bool Realistic; } lightings[] = {{"declared", false}, {"realistic", true}};
  std::printf("flat map %dx%d, true sun, city lights: pictures a second over %d pictures (rendered and read back), "
              "%d rounds alternating\n", kWidth, kHeight, kFrames, kRounds);
  for (const auto& lighting : lightings) {
    settings.RealisticLighting = lighting.Realistic;
    std::vector<double> arrays, oneByOne, ratios;
    bool same = true;
    for (int round = 0; round < kRounds; ++round) {
      const TRun before = TimeLapse(settings, true);
      const TRun after = TimeLapse(settings, false);
      same = same && before.First == after.First && !after.First.empty();
      oneByOne.push_back(before.PicturesPerSecond);
      arrays.push_back(after.PicturesPerSecond);
      ratios.push_back(after.PicturesPerSecond / before.PicturesPerSecond);
    }
    std::printf("  %-9s vertex by vertex %5.1f pictures/s, vertex arrays %5.1f pictures/s (medians); arrays / vertices "
                "%.2f (rounds %.2f to %.2f)\n",
                lighting.Name, Median(oneByOne), Median(arrays), Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    goals.Require(std::string(lighting.Name) + ": the arrays draw the vertex-by-vertex picture", same);
  }
  return goals.Exit();
}
