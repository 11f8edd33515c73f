// A million named markers with labels: the window spins with and without "Labels" and its
// frame rate is printed next to the goal (above 30 fps with the labels), with the CPU time a
// frame takes on the main thread and in the whole process, the runs alternating.
#include "BenchGoals.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMarkers = 1'000'000;
constexpr int kMeasureFrames = 200;
constexpr int kMeasureRuns = 3;

std::string WriteMarkers() {
  // The process id in the name keeps two runs at the same time from overwriting each other's file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("nuv-million-named-" + std::to_string(getpid()) + ".csv")).string();
  std::ofstream out(path);
  out << "name,latitude,longitude,kind,date\n";
  std::mt19937 rng(5);
  // Equal steps of height z cut equal areas from a sphere, so a uniform z turned into latitude by
  // asin gives an even spread; z = 0.5 becomes 30 degrees. A uniform latitude would crowd the
  // poles.
  std::uniform_real_distribution<double> lon(-180, 180), z(-1, 1);
  std::uniform_int_distribution<int> kind(0, 3);
  char line[128];
  for (int i = 0; i < kMarkers; ++i) {
    // Uniform over the sphere, all dated before the declared picked date.
    const double lat = std::asin(z(rng)) * 57.29577951308232;
    // The longest line is under 50 characters, so the buffer never truncates it and n is exactly
    // what has to be written.
    const int n = std::snprintf(line, sizeof line, "Station %d,%.4f,%.4f,%d,2001-01-01\n", i, lat, lon(rng), kind(rng));
    out.write(line, n);
  }
  // The stream is flushed and closed on return, before the path reaches the program that reads it.
  return path;
}

// The figures stay zero when the program does not start or does not print them; main counts a zero
// rate as a failed run.
struct TFrameRate {
  double Fps = 0, MainMs = 0, ProcessMs = 0;
};

TFrameRate MeasureFps(const std::string& markers, bool labels, int w, int h) {
  // The quotes keep paths with spaces whole, and stderr is dropped so that only the report on
  // stdout is parsed.
  const std::string cmd = std::string("cd '") + NUV_SOURCE_DIR + "/planet' && '" + NUV_PLANET_PROGRAM + "' --markers '" +
                          markers + "'" + (labels ? " --labels" : "") + " --size " + std::to_string(w) + "x" +
                          std::to_string(h) + " --measure-frames " + std::to_string(kMeasureFrames) + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  TFrameRate r;
  if (!p) return r;
  char line[256];
  double share = 0;
  while (std::fgets(line, sizeof line, p)) {
    // Every line is tried against all three formats. sscanf stores nothing once the leading text
    // fails to match, so figures already read survive the other lines.
    std::sscanf(line, "frames per second: %lf", &r.Fps);
    std::sscanf(line, "main-thread CPU per frame: %lf", &r.MainMs);
    std::sscanf(line, "process CPU: %lf%% of one core, %lf", &share, &r.ProcessMs);
  }
  pclose(p);
  return r;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string markers = WriteMarkers();
  const struct { int W, H; } sizes[] = {{483, 462}, {1920, 1080}};
  std::printf("window spinning with %d named markers (%d frames, median of %d, with and without labels alternating):\n",
              kMarkers, kMeasureFrames, kMeasureRuns);
  std::vector<TFrameRate> runs[2][2];
  // Size and labels vary inside the run loop, so a slow drift of the machine's speed falls on all
  // four settings alike.
  for (int run = 0; run < kMeasureRuns; ++run)
    for (int k = 0; k < 2; ++k)
      for (int labels = 0; labels < 2; ++labels) runs[k][labels].push_back(MeasureFps(markers, labels, sizes[k].W, sizes[k].H));
  bool ok = true;
  TBenchGoals goals;
  for (int k = 0; k < 2; ++k)
    for (int labels = 0; labels < 2; ++labels) {
      auto& v = runs[k][labels];
      // Whole records are sorted, so the CPU times printed belong to the run with the median rate:
      // index 1 of 3.
      std::sort(v.begin(), v.end(), [](const TFrameRate& a, const TFrameRate& b) { return a.Fps < b.Fps; });
      const TFrameRate& m = v[v.size() / 2];
      std::printf("  %4dx%-4d %-14s %5.1f fps%s; CPU a frame: main thread %.1f ms, process %.1f ms\n", sizes[k].W,
                  sizes[k].H, labels ? "with labels" : "without labels", m.Fps,
                  labels ? (", ratio to goal " + std::to_string(m.Fps / 30).substr(0, 4) + " (goal > 30 fps)").c_str() : "",
                  m.MainMs, m.ProcessMs);
      // Without labels a run only has to report a rate; the 30 fps goal applies to labels alone.
      ok = ok && m.Fps > 0;
      if (labels)
        goals.Require(std::to_string(sizes[k].W) + "x" + std::to_string(sizes[k].H) +
                          " with labels: above 30 frames a second (" + std::to_string(m.Fps) + ")",
                      m.Fps > 30);
    }
  std::filesystem::remove(markers);
  return goals.Exit() == 0 && ok ? 0 : 1;
}
