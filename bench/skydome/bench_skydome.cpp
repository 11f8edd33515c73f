// The Earth sky dome when the sun moves: the sun change (cached colours) and the frame
// that rebuilds the dome's list (band fractions, ring tables, a colour and a vertex for
// every ring sample), with every OpenGL entry a no-op except glColor4fv and glVertex4fv,
// which store what they get into arrays. Compared in the same run with a flat loop of the
// same formulas writing into preallocated arrays, at 48 x 24 and at 512 x 256. The two
// outputs are compared before anything is timed. Prints the ratios. With a display, a
// second program (bench_skydome_gl, this source built on the driver's context) then times
// the same on the real driver, against a frame without a change.
#include "BenchGoals.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <type_traits>
#include <vector>

#include "NullContext.h"
#include <Nuv/NuvScene.h>
#ifdef NUV_SKYDOME_ON_DRIVER
#include "NuvOffscreenScene.h"
#endif
#include <Nuv/NuvSkydome.h>
#include <Nuv/OpenGL12.h>

using namespace nuv;

namespace {

// The goals this run checks (BenchGoals.h): a missed one fails the run.
TBenchGoals Goals;

// ---------------------------------------------------------------------------------------
// OpenGL that does nothing, but for the two calls that carry the sky's output.

template <class T> T Nothing() {
  if constexpr (!std::is_void_v<T>) return T{};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define NUV_NOOP_STUB(ret, name, params, args) \
  ret Noop_##name params { return Nothing<ret>(); }
NUV_GL_CORE_ENTRIES(NUV_NOOP_STUB)
NUV_GLU_ENTRIES(NUV_NOOP_STUB)
NUV_GLX_ENTRIES(NUV_NOOP_STUB)
NUV_GL_EXTENSION_ENTRIES(NUV_NOOP_STUB)
NUV_GLX_EXTENSION_ENTRIES(NUV_NOOP_STUB)
#undef NUV_NOOP_STUB
#pragma GCC diagnostic pop

// Where the engine's colours and vertices go; sized once, rewound every frame.
std::vector<TVector> gColors, gVertices;
std::size_t gColorCount = 0, gVertexCount = 0;

void SinkColor(const GLfloat* v) {
  if (gColorCount < gColors.size()) gColors[gColorCount] = {v[0], v[1], v[2], v[3]};
  ++gColorCount;
}
void SinkVertex(const GLfloat* v) {
  if (gVertexCount < gVertices.size()) gVertices[gVertexCount] = {v[0], v[1], v[2], v[3]};
  ++gVertexCount;
}

void InstallSinkGL() {
#define NUV_NOOP_INSTALL(ret, name, params, args) GL.name = &Noop_##name;
  NUV_GL_CORE_ENTRIES(NUV_NOOP_INSTALL)
  NUV_GLU_ENTRIES(NUV_NOOP_INSTALL)
  NUV_GLX_ENTRIES(NUV_NOOP_INSTALL)
  NUV_GL_EXTENSION_ENTRIES(NUV_NOOP_INSTALL)
  NUV_GLX_EXTENSION_ENTRIES(NUV_NOOP_INSTALL)
#undef NUV_NOOP_INSTALL
  GL.glGenLists = [](GLsizei) -> GLuint { return 1; };  // the dome's list needs a name
  GL.glColor4fv = &SinkColor;
  GL.glVertex4fv = &SinkVertex;
  OpenGLVersion1_0 = OpenGLVersion1_1 = true;
}

// ---------------------------------------------------------------------------------------
// The reference: the model's formulas in one flat function over arrays it is handed.

struct TFlatSky {
  std::vector<float> S, C;           // ring sines and cosines
  std::vector<TVector> Colors, Vertices;
  std::size_t Count = 0;
};

TVector Lerp(const TVector& a, const TVector& b, float t) {
  return {a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t, a.Z + (b.Z - a.Z) * t, a.W + (b.W - a.W) * t};
}

void FlatSky(float elevation, float turbidity, int slices, int stacks, TFlatSky& out) {
  constexpr long double piL = 3.141592653589793238462643383279502884L;
  constexpr float deg = 0.0174532925f, halfPi = 1.57079633f;
  // Cached colours and exponents.
  const auto zenithAngle = static_cast<float>((90.0L - elevation) * piL / 180.0L);
  const auto g = static_cast<float>(std::exp(-3.0L * (piL / 2 - zenithAngle)));
  const auto n = static_cast<float>(1.0L - std::cos(static_cast<long double>(zenithAngle) - 0.5L));
  const TVector white{1, 1, 1, 1}, black{0, 0, 0, 1}, blue{0, 0, 1, 1}, yellow{1, 1, 0, 1};
  const TVector sun = Lerp(white, yellow, g), haze = Lerp(white, black, n), sky = Lerp(blue, black, n);
  const auto hazeExp = static_cast<float>(-2 * std::sqrt(121.0L - turbidity));
  const float sunExp = -(121 - turbidity);
  // Sun direction and the ring.
  const float a0 = (90 - elevation) * deg;
  const float dx = std::sin(a0), dz = std::cos(a0);
  const float dLength = std::sqrt(dx * dx + dz * dz);
  const int h = slices / 2;
  float* S = out.S.data();
  float* C = out.C.data();
  S[h] = 0;
  C[h] = 1;
  for (int j = 1; j <= h; ++j) {
    const double c = std::max(0.0, std::cos(j * 3.141592653589793 / (2.0 * h)));
    const auto a = static_cast<float>(3.141592653589793 * (1 - std::sqrt(c)));
    S[h + j] = std::sin(a);
    C[h + j] = std::cos(a);
    S[h - j] = -S[h + j];
    C[h - j] = C[h + j];
  }
  TVector* colors = out.Colors.data();
  TVector* vertices = out.Vertices.data();
  std::size_t k = 0;
  const auto color = [&](float theta, float s) {
    const float t = halfPi - theta;
    const TVector c = Lerp(sky, haze, std::exp(hazeExp * t));
    return Lerp(c, sun, std::exp(sunExp * s * (1 + t)));
  };
  const auto sample = [&](float se, float ce, float theta, int i) {
    const TVector v{ce * C[i], ce * S[i], se, 1};
    const float cosine = (v.X * dx + v.Z * dz) / (std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z) * dLength);
    colors[k] = color(theta, 1 - cosine);
    vertices[k++] = v;
  };
  // Bands.
  const float e = elevation / 90;
  const int half = stacks / 2;
  float previous = 0;
  for (int i = 0; i < stacks; ++i) {
    float f;
    if (e <= 0) {
      f = static_cast<float>(i + 1) / static_cast<float>(stacks);
    } else if (i < half) {
      const float q = static_cast<float>(half - i) / static_cast<float>(half);
      f = e - e * q * q;
    } else if (half == 1) {
      f = e + static_cast<float>(i - half + 1) / static_cast<float>(stacks - half) * (1 - e);
    } else {
      const float q = static_cast<float>(i - half) / static_cast<float>(half - 1);
      f = e + q * q * (1 - e);
    }
    const float lo = 89 * previous + 1, hi = 89 * f + 1;
    previous = f;
    float seLo, ceLo;
    sincosf(lo * deg, &seLo, &ceLo);
    const float thetaLo = (90 - lo) * deg;
    if (hi == 90) {
      colors[k] = color(0, 1 - dz / dLength);
      vertices[k++] = {0, 0, 1, 1};
      for (int r = 0; r <= 2 * h; ++r) sample(seLo, ceLo, thetaLo, r);
    } else {
      float seHi, ceHi;
      sincosf(hi * deg, &seHi, &ceHi);
      const float thetaHi = (90 - hi) * deg;
      for (int r = 0; r <= 2 * h; ++r) {
        sample(seLo, ceLo, thetaLo, r);
        sample(seHi, ceHi, thetaHi, r);
      }
    }
  }
  out.Count = k;
}

// ---------------------------------------------------------------------------------------

template <class F> double MedianMs(int runs, F&& f) {
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f(r);
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Sun elevations the runs cycle through, the same for both sides.
float SunAt(int run) { return 5.0f + static_cast<float>((run * 37) % 80); }

struct TBenchDome {
  TNuvScene Scene{nullptr};
  TNuvSceneBuffer Buffer{nullptr};
  TNuvEarthSkyDome* Dome = nullptr;
  TBenchDome(int slices, int stacks) {
    TNuvCamera* camera = Scene.CameraRoot()->CreateChild<TNuvCamera>();
    Buffer.SetViewport(0, 0, 640, 480);
    Buffer.CreateContext(TNuvDevice{}, true);
    Buffer.SetCamera(camera);
    Dome = Scene.ObjectRoot()->CreateChild<TNuvEarthSkyDome>();
    Dome->SetSlices(slices);
    Dome->SetStacks(stacks);
  }
  // A sun change and the frame after it.
  void Step(float sun) {
    gColorCount = gVertexCount = 0;
    Dome->SetSunElevation(sun);
    Buffer.Render();
  }
};

int Run(int slices, int stacks, int runs) {
  const int h = slices / 2;
  const std::size_t samples = static_cast<std::size_t>(stacks) * 2 * (2 * h + 1) + 1;
  gColors.assign(samples, {});
  gVertices.assign(samples, {});
  TFlatSky flat;
  flat.S.assign(static_cast<std::size_t>(2 * h + 1), 0);
  flat.C.assign(static_cast<std::size_t>(2 * h + 1), 0);
  flat.Colors.assign(samples, {});
  flat.Vertices.assign(samples, {});
  TBenchDome bench(slices, stacks);

  // Check first: for several suns the engine emits what the flat loop computes.
  double worst = 0;
  for (int r = 0; r < 5; ++r) {
    bench.Step(SunAt(r));
    FlatSky(SunAt(r), bench.Dome->Turbidity(), slices, stacks, flat);
    if (gColorCount != flat.Count || gVertexCount != flat.Count) {
      std::printf("FAILED: %d x %d: the engine emitted %zu colours, %zu vertices; the flat loop %zu\n", slices, stacks,
                  gColorCount, gVertexCount, flat.Count);
      return 1;
    }
    for (std::size_t i = 0; i < flat.Count; ++i)
      for (int c = 0; c < 4; ++c) {
        worst = std::max(worst, static_cast<double>(std::abs(gColors[i][c] - flat.Colors[i][c])));
        worst = std::max(worst, static_cast<double>(std::abs(gVertices[i][c] - flat.Vertices[i][c])));
      }
  }
  if (worst > 1e-5) {
    std::printf("FAILED: %d x %d: the engine and the flat loop differ by %g\n", slices, stacks, worst);
    return 1;
  }

  const double engineMs = MedianMs(runs, [&](int r) { bench.Step(SunAt(r)); });
  if (gVertexCount != flat.Count) {
    std::printf("FAILED: a timed frame did not rebuild the sky\n");
    return 1;
  }
  const double flatMs =
      MedianMs(runs, [&](int r) { FlatSky(SunAt(r), bench.Dome->Turbidity(), slices, stacks, flat); });
  std::printf("%4d x %-4d %8zu samples  engine (sun change + frame) %8.3f ms  flat loop %8.3f ms  ratio %.2f"
              "   (goal <= 1.3)\n",
              slices, stacks, flat.Count, engineMs, flatMs, engineMs / flatMs);
  Goals.AtMost(std::to_string(slices) + " x " + std::to_string(stacks) + " sky: engine / flat loop", engineMs / flatMs, 1.3);
  return 0;
}

#ifdef NUV_SKYDOME_ON_DRIVER
// On the driver: a frame with the sky's list replayed, and a sun change with the frame
// that compiles the list anew; each frame read back (so it is finished).
int RunMesa(int runs) {
  std::printf("on the driver (%s), 640 x 480, median of %d runs\n", std::getenv("DISPLAY"), runs);
  for (const auto& [slices, stacks] : {std::pair{48, 24}, std::pair{512, 256}}) {
    TNuvOffscreenScene s(640, 480);
    s.Camera->Position()->SetPosition(0, 0, 0);
    s.Camera->Direction()->SetDirection(1, 0, 0.3f);
    auto* dome = s.Scene.Objects()->CreateChild<TNuvEarthSkyDome>();
    dome->SetSlices(slices);
    dome->SetStacks(stacks);
    const std::vector<std::uint8_t> first = s.Render();
    dome->SetSunElevation(10);
    const std::vector<std::uint8_t> low = s.Render();
    if (first == low) {
      std::printf("FAILED: moving the sun did not change the picture\n");
      return 1;
    }
    const int n = slices > 100 ? std::max(3, runs / 5) : runs;
    const double still = MedianMs(n, [&](int) { s.Render(); });
    const double moved = MedianMs(n, [&](int r) {
      dome->SetSunElevation(SunAt(r));
      s.Render();
    });
    std::printf("%4d x %-4d frame %8.3f ms   sun change + frame %8.3f ms\n", slices, stacks, still, moved);
  }
  return 0;
}
#endif

}  // namespace

// Usage: bench_skydome [RUNS]
int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 101;
#ifdef NUV_SKYDOME_ON_DRIVER
  return RunMesa(runs);
#endif
  InstallSinkGL();
  RegisterNullContextClass();
  std::printf("Earth sky dome, sun change plus one frame (OpenGL stubbed), median of %d runs\n", runs);
  if (Run(48, 24, runs) != 0) return 1;
  if (Run(512, 256, std::max(5, runs / 5)) != 0) return 1;
  const int goals = Goals.Exit();
  // The driver in a program of its own: this one's OpenGL table is stubbed.
  if (!std::getenv("DISPLAY")) return goals;
  std::fflush(stdout);
  const std::string child = std::string(argv[0]) + "_gl " + std::to_string(std::max(3, runs / 4));
  return std::system(child.c_str()) == 0 ? goals : 1;
}
