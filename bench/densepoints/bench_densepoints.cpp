// A million markers on the spinning globe, off screen at 1920 x 1080, drawn by each path of
// the dense cloud in turn (the path forced as NUV_DENSE_POINTS forces it): every point from a
// buffer object, every point from client arrays, the screen-cell selection, and the path the
// driver gets by itself. For each: the main thread's CPU a frame (CLOCK_THREAD_CPUTIME_ID
// around the frame and its glFinish), the share of it spent inside the driver's draw of the
// cloud, the same frame with that draw left out (what the engine itself costs the main
// thread, as on a graphics card, where the points are processed by the card), and the
// frame's wall time. The paths alternate over several rounds; medians with their ranges.
// Goal: the buffer path costs the main thread at most 5 ms a frame without the driver's
// draw (a reference under softpipe, which rasterises the whole frame on the main thread).
// The upload after a change of the lists is printed as a reference.
//
// On a software rasteriser the driver's draw is work of the main thread too (llvmpipe and
// softpipe process the vertices in the calling thread): its wall times say whether leaving
// points out pays there. Usage: bench_densepoints [frames a run, default 10]
#include "BenchGoals.h"
#include "BenchTiming.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <Nuv/NuvGLXContext.h>
#include <Nuv/NuvMemoryViewer.h>
#include <Nuv/NuvObjects.h>
#include <Nuv/OpenGL12.h>
#include "PlanetScene.h"
#include "PlanetView.h"
#include "Private/NuvPointsReduction.h"

using namespace nuv;

namespace {

constexpr int kMarkers = 1'000'000;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kRounds = 3;
constexpr double kGoalMs = 5;

std::string WriteMarkers() {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("nuv-densepoints-" + std::to_string(getpid()) + ".txt")).string();
  std::ofstream out(path);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> lon(-180, 180), z(-1, 1);
  std::uniform_int_distribution<int> kind(0, 2), year(1990, 2002);
  char line[96];
  for (int i = 0; i < kMarkers; ++i) {
    const double lat = std::asin(z(rng)) * 57.29577951308232;
    const int n = std::snprintf(line, sizeof line, "%.4f %.4f %d 01/01/%d\n", lon(rng), lat, kind(rng), year(rng));
    out.write(line, n);
  }
  return path;
}

// The driver's glDrawArrays, wrapped: the cloud's draw (the one draw of points by the
// ten thousand: the stars are a thousand) is timed on the calling thread, or left out.
void (*DriverDrawArrays)(GLenum, GLint, GLsizei) = nullptr;
bool LeaveOutCloudDraw = false;
double CloudDrawCpu = 0;
void TimedDrawArrays(GLenum mode, GLint first, GLsizei count) {
  if (mode != GL_POINTS || count < kMarkers / 100) return DriverDrawArrays(mode, first, count);
  if (LeaveOutCloudDraw) return;
  const double t0 = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
  DriverDrawArrays(mode, first, count);
  CloudDrawCpu += ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
}

struct TPath {
  const char* Name;
  TDensePointsPath Path;
};
const TPath kPaths[] = {{"buffer", TDensePointsPath::Buffer},
                        {"arrays", TDensePointsPath::Arrays},
                        {"select", TDensePointsPath::Select},
                        {"auto", TDensePointsPath::Auto}};

struct TRun {
  double FrameMs = 0, DriverMs = 0, EngineMs = 0, WallMs = 0;
  int Drawn = 0;
  bool Buffered = false, Composed = false;
};

class TBench {
public:
  TBench(const std::string& markers, int frames) : FFrames(frames), FForm(nullptr), FViewer(&FForm) {
    TSnapshotSettings s;
    s.MarkersFile = markers;
    s.TextureFile = std::string(NUV_SOURCE_DIR) + "/planet/Earth.jpg";
    s.Utc = kDeclaredPickerDateTime;
    s.Width = kWidth;
    s.Height = kHeight;
    s.KeepTexturePictures = false;
    FPlanet = std::make_unique<TPlanetScene>(&FForm, s);
    FPlanet->FormCreate();
    FPlanet->ApplyChoices();
    FPlanet->NuvCadencer1->SetEnabled(false);
    FPlanet->Spin(0);
    PlaceCamera(*FPlanet, 0);
    KeepCameraInZoomBounds(*FPlanet, kWidth, kHeight, TNuvSceneBuffer::RenderResolution);
    FViewer.SetWidth(kWidth);
    FViewer.SetHeight(kHeight);
    FPlanet->DeclareViewer(FViewer);
    FViewer.Render();  // the context, the textures and the globe's list
    DriverDrawArrays = GL.glDrawArrays;
    GL.glDrawArrays = &TimedDrawArrays;
  }
  ~TBench() {
    GL.glDrawArrays = DriverDrawArrays;
    FPlanet->ClearAllMarkers();
  }
  TNuvPoints& Points() { return *FPlanet->ptsLocations; }
  std::string Renderer() {
    FViewer.Buffer()->RenderingContext()->Activate();
    const auto* r = reinterpret_cast<const char*>(GL.glGetString(GL_RENDERER));
    std::string text = r ? r : "unknown";
    FViewer.Buffer()->RenderingContext()->Deactivate();
    return text;
  }

  // One frame: the globe turned on, rendered and finished; CPU and wall in ms.
  void Frame(double& cpuMs, double& wallMs) {
    FPlanet->Spin(FTime += 0.4);
    const double c0 = ClockSeconds(CLOCK_THREAD_CPUTIME_ID), w0 = ClockSeconds(CLOCK_MONOTONIC);
    FViewer.Render();
    TNuvContext* context = FViewer.Buffer()->RenderingContext();
    context->Activate();
    GL.glFinish();
    context->Deactivate();
    cpuMs = (ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - c0) * 1e3;
    wallMs = (ClockSeconds(CLOCK_MONOTONIC) - w0) * 1e3;
  }

  TRun Measure(TDensePointsPath path) {
    DensePointsPath() = path;
    TRun r;
    double cpu, wall;
    LeaveOutCloudDraw = false;
    Frame(cpu, wall);  // the path's first frame (an upload, say) is not counted
    CloudDrawCpu = 0;
    for (int i = 0; i < FFrames; ++i) {
      Frame(cpu, wall);
      r.FrameMs += cpu / FFrames;
      r.WallMs += wall / FFrames;
    }
    r.DriverMs = CloudDrawCpu * 1e3 / FFrames;
    r.Drawn = Points().DrawnCount();
    r.Buffered = Points().Buffered();
    r.Composed = Points().Composed();
    LeaveOutCloudDraw = true;
    for (int i = 0; i < FFrames; ++i) {
      Frame(cpu, wall);
      r.EngineMs += cpu / FFrames;
    }
    LeaveOutCloudDraw = false;
    return r;
  }

  // The frame after the lists were declared changed, on the buffer path: the upload.
  double UploadFrameMs() {
    DensePointsPath() = TDensePointsPath::Buffer;
    double cpu, wall;
    LeaveOutCloudDraw = true;
    Frame(cpu, wall);
    Points().GeometryChanged();
    Frame(cpu, wall);
    LeaveOutCloudDraw = false;
    return cpu;
  }

private:
  int FFrames;
  double FTime = 0;
  TComponent FForm;
  std::unique_ptr<TPlanetScene> FPlanet;
  TNuvMemoryViewer FViewer;
};

std::string Range(const std::vector<double>& v) {
  double lo = v[0], hi = v[0];
  for (const double x : v) lo = std::min(lo, x), hi = std::max(hi, x);
  char text[48];
  std::snprintf(text, sizeof text, "%.1f-%.1f", lo, hi);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (!LoadOpenGL()) {
    std::fprintf(stderr, "bench_densepoints: OpenGL libraries not found\n");
    return 1;
  }
  RegisterNuvGLXContextClass();
  const std::string markers = WriteMarkers();
  TBenchGoals goals;
  {
    TBench bench(markers, frames);
    std::filesystem::remove(markers);
    goals.Require("every marker shown", bench.Points().Positions()->Count() == kMarkers);
    const std::string renderer = bench.Renderer();
    std::printf("%d markers on the spinning globe, %dx%d off screen, renderer %s; %d frames a run, %d rounds, the "
                "paths alternating (medians, ranges):\n",
                kMarkers, kWidth, kHeight, renderer.c_str(), frames, kRounds);
    std::vector<TRun> runs[4];
    for (int round = 0; round < kRounds; ++round)
      for (int p = 0; p < 4; ++p) runs[p].push_back(bench.Measure(kPaths[p].Path));
    double bufferEngine = 0, selectEngine = 0, bufferWall = 0, selectWall = 0;
    for (int p = 0; p < 4; ++p) {
      std::vector<double> frame, driver, engine, wall;
      for (const TRun& r : runs[p]) {
        frame.push_back(r.FrameMs);
        driver.push_back(r.DriverMs);
        engine.push_back(r.EngineMs);
        wall.push_back(r.WallMs);
      }
      const TRun& last = runs[p].back();
      const char* how = last.Composed ? "composed on the CPU" : last.Buffered ? "from a buffer object" : "client arrays";
      std::printf("  %-6s main thread %6.1f ms a frame (%s), of it in the driver's draw of the cloud %6.1f (%s); "
                  "without that draw %5.1f ms (%s); wall %6.1f ms (%s); %d points drawn, %s\n",
                  kPaths[p].Name, Median(frame), Range(frame).c_str(), Median(driver), Range(driver).c_str(),
                  Median(engine), Range(engine).c_str(), Median(wall), Range(wall).c_str(), last.Drawn, how);
      if (kPaths[p].Path == TDensePointsPath::Buffer) {
        bufferEngine = Median(engine), bufferWall = Median(wall);
        goals.Require("the buffer path drew every marker from a buffer object",
                      last.Buffered && last.Drawn == kMarkers);
      }
      if (kPaths[p].Path == TDensePointsPath::Select) {
        selectEngine = Median(engine), selectWall = Median(wall);
        goals.Require("the selection drew fewer points than shown", last.Drawn > 0 && last.Drawn < kMarkers);
      }
    }
    std::printf("  buffer path, main thread without the driver's draw: %.1f ms a frame (goal <= %.0f ms, ratio to "
                "goal %.2f)\n",
                bufferEngine, kGoalMs, bufferEngine / kGoalMs);
    std::printf("  the selection costs the main thread %.1fx the buffer path without the driver's draw (a graphics "
                "card: the selection never pays); on this driver its frame takes %.2fx the buffer path's wall time "
                "(reference)\n",
                selectEngine / bufferEngine, selectWall / bufferWall);
    std::printf("  upload of the lists after GeometryChanged: a frame of %.1f ms on the main thread (reference)\n",
                bench.UploadFrameMs());
    // What leaving out the driver's draw hides for the client arrays: a card's driver copies
    // the lists out of client memory every frame, at least a copy of their bytes.
    {
      const TNuvPoints& points = bench.Points();
      const std::size_t bytes = points.Positions()->Count() * sizeof(TAffineVector) +
                                (points.Colors()->Count() > 1 ? points.Colors()->Count() * sizeof(TVector) : 0);
      std::vector<char> to(bytes);
      std::vector<double> copies;
      for (int k = 0; k < 5; ++k)
        copies.push_back(Seconds([&] {
                           std::memcpy(to.data(), points.Positions()->List(), points.Positions()->Count() * sizeof(TAffineVector));
                           if (bytes > points.Positions()->Count() * sizeof(TAffineVector))
                             std::memcpy(to.data() + points.Positions()->Count() * sizeof(TAffineVector),
                                         points.Colors()->List(), points.Colors()->Count() * sizeof(TVector));
                         }) * 1e3);
      std::printf("  client arrays hand the driver %.1f MB a frame, the buffer path none after its upload; copying "
                  "them once takes %.1f ms here (%s; reference)\n",
                  bytes / 1e6, Median(copies), Range(copies).c_str());
    }
    // softpipe rasterises the whole frame (the globe, the sky) on the calling thread: there
    // the figure is the frame's own cost, printed as a reference.
    if (renderer.find("softpipe") == std::string::npos)
      goals.AtMost("buffer path: main-thread CPU a frame without the driver's draw, ms", bufferEngine, kGoalMs);
    else
      std::printf("  (softpipe rasterises the rest of the frame on the main thread too: the 5 ms goal is checked on "
                  "drivers that rasterise in threads of their own or on a card)\n");
  }
  return goals.Exit();
}
