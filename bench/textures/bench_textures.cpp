// Earth.jpg to a texture ready to draw. Decode: the picture layer against tjDecompress2 on
// the same bytes in memory, each into a fresh picture (after checking both give the same
// pixels). Upload with mipmaps: the
// engine's TNuvTexture with its CPU box-filter chain (msCPUChain, the default) against the
// driver's generation (msDriver), after checking the levels agree; each is timed cold in a
// fresh process of its own (this program run again with --upload; the median of several
// processes per source, the sources alternating) and warm. Scaling to
// power-of-two sides: ScaleImageRGBA (ssAreaAverage, the default) against gluScaleImage, after
// checking they agree.
#include "BenchGoals.h"
#include "BenchTiming.h"
#include <turbojpeg.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <iterator>
#include <memory>
#include <vector>

#include <Nuv/NuvGLXContext.h>
#include "OpenGL12Calls.h"
#include <Nuv/NuvTexture.h>

using namespace nuv;

namespace {

// The goals this run checks (BenchGoals.h): a missed one fails the run.
TBenchGoals Goals;

double Ms(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}


double BestOf(int runs, const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, Ms(f));
  return best;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_textures: %s\n", what);
  std::exit(1);
}

// A quad drawn with the bound texture, so the driver finishes whatever it deferred.
void DrawWithTexture() {
  glEnable(GL_TEXTURE_2D);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0), glVertex2f(-1, -1);
  glTexCoord2f(1, 0), glVertex2f(1, -1);
  glTexCoord2f(1, 1), glVertex2f(1, 1);
  glTexCoord2f(0, 1), glVertex2f(-1, 1);
  glEnd();
  glFinish();
}

// The driver's path: level 0, the driver builds the rest.
GLuint DriverMipmaps(const TNuvBitmap32& bitmap, bool generateMipmapCall) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  if (!generateMipmapCall) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, bitmap.Width(), bitmap.Height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
               bitmap.Data());
  if (generateMipmapCall) glGenerateMipmap(GL_TEXTURE_2D);
  DrawWithTexture();
  return name;
}

std::vector<std::uint8_t> Level(GLuint name, int level, int w, int h) {
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  return out;
}

// The first textured draw compiles the driver's drawing shaders, whatever the texture:
// paid before timing, so that cold times are those of the upload paths only.
void WarmUpDrawing() {
  std::uint8_t texel[4] = {1, 2, 3, 4};
  GLuint warm = 0;
  glGenTextures(1, &warm);
  glBindTexture(GL_TEXTURE_2D, warm);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  DrawWithTexture();
  glDeleteTextures(1, &warm);
}

// --upload driver|cpu: in this fresh process, the engine's first mipmapped upload of the
// map (cold), then the best of 5 more (warm); prints both.
int TimeUpload(TNuvMipmapSource source) {
  TNuvPicture picture;
  picture.LoadFromFile(NUV_EARTH_JPG);
  if (!LoadOpenGL()) Fail("no OpenGL library");
  Display* display = OpenNuvDisplay();
  auto context = ContextManager()->NewContext();
  context->CreateOffscreen(TNuvDevice{display, 0}, 64, 64);
  context->Activate();
  WarmUpDrawing();
  Bitmap32MipmapSource = source;
  TNuvMaterialLibrary library(nullptr);
  TNuvTexture* texture = library.AddMaterialFromPicture("Earth", picture)->Material()->Texture();
  TRenderContextInfo rci{};
  const double cold = Ms([&] {
    texture->Apply(rci);
    DrawWithTexture();
  });
  texture->Unapply(rci);
  const double warm = BestOf(5, [&] {
    texture->ReleaseTextureObject();
    ResetTextureBindingCache();
    texture->Apply(rci);
    DrawWithTexture();
    texture->Unapply(rci);
  });
  texture->ReleaseTextureObject();
  library.Materials()->Clear();
  context->Deactivate();
  context.reset();
  XCloseDisplay(display);
  std::printf("%.6f %.6f\n", cold, warm);
  return 0;
}

void TimeUploadInAFreshProcess(const char* self, TNuvMipmapSource source, double& cold, double& warm) {
  int fds[2];
  if (pipe(fds) != 0) Fail("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    execl(self, self, "--upload", source == msDriver ? "driver" : "cpu", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char text[128] = {};
  const ssize_t n = read(fds[0], text, sizeof text - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(text, "%lf %lf", &cold, &warm) != 2)
    Fail("the upload timing process failed");
}

}  // namespace

int main(int argc, char** argv) {
  const char* self = "/proc/self/exe";
  if (argc == 3 && std::string(argv[1]) == "--upload") return TimeUpload(std::string(argv[2]) == "cpu" ? msCPUChain : msDriver);

  std::ifstream in(NUV_EARTH_JPG, std::ios::binary);
  const std::string jpeg{std::istreambuf_iterator<char>(in), {}};
  if (jpeg.empty()) Fail("cannot read Earth.jpg");

  // --- decode
  TNuvPicture picture;
  picture.LoadFromFile(NUV_EARTH_JPG);
  tjhandle tj = tjInitDecompress();
  // Both from the bytes in memory into a fresh picture of the same size.
  const auto turboDecode = [&] {
    std::unique_ptr<unsigned char[]> out(new unsigned char[picture.ByteSize()]);
    if (tjDecompress2(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), out.get(),
                      picture.Width(), 0, picture.Height(), TJPF_BGR, TJFLAG_ACCURATEDCT) != 0)
      Fail(tjGetErrorStr2(tj));
    return out;
  };
  const auto layerDecode = [&] { return LoadJPEGFromMemory(jpeg.data(), jpeg.size(), "Earth.jpg"); };
  if (std::memcmp(turboDecode().get(), picture.Bits(), picture.ByteSize()) != 0 ||
      std::memcmp(layerDecode().Bits(), picture.Bits(), picture.ByteSize()) != 0)
    Fail("the picture layer and tjDecompress2 decode different pixels");
  const double layerMs = BestOf(10, [&] { layerDecode(); });
  const double turboMs = BestOf(10, [&] { turboDecode(); });
  tjDestroy(tj);

  // --- a context
  if (!LoadOpenGL()) Fail("no OpenGL library");
  Display* display = OpenNuvDisplay();
  auto context = ContextManager()->NewContext();
  if (!context) Fail("no context class");
  context->CreateOffscreen(TNuvDevice{display, 0}, 64, 64);
  context->Activate();
  std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  if (!GLExt.SGIS_generate_mipmap) Fail("the driver has no GL_SGIS_generate_mipmap");
  WarmUpDrawing();

  // The two mipmap sources must give the same levels before any time counts (box filters
  // may round differently).
  TNuvMaterialLibrary library(nullptr);
  TNuvTexture* texture = library.AddMaterialFromPicture("Earth", picture)->Material()->Texture();
  const int w = texture->Image()->ImageWidth(), h = texture->Image()->ImageHeight();
  TRenderContextInfo rci{};
  std::vector<std::vector<std::uint8_t>> levels[2];
  for (TNuvMipmapSource source : {msDriver, msCPUChain}) {
    Bitmap32MipmapSource = source;
    texture->ReleaseTextureObject();
    ResetTextureBindingCache();
    texture->Apply(rci);
    DrawWithTexture();
    for (int level : {1, 3, 6})
      levels[source].push_back(Level(texture->Handle().Handle(), level, std::max(1, w >> level), std::max(1, h >> level)));
    texture->Unapply(rci);
  }
  for (std::size_t l = 0; l < levels[0].size(); ++l) {
    int worst = 0;
    for (std::size_t i = 0; i < levels[0][l].size(); ++i)
      worst = std::max(worst, std::abs(int(levels[0][l][i]) - int(levels[1][l][i])));
    if (worst > 8) Fail("driver and CPU mipmap levels differ");
  }
  texture->ReleaseTextureObject();

  // Scaling: a 2000 x 1000 crop of the map to 2048 x 1024, both ways, the same result first.
  TNuvBitmap32 full;
  full.Assign(&picture);
  TNuvBitmap32 crop;
  crop.SetWidth(2000);
  crop.SetHeight(1000);
  for (int y = 0; y < 1000; ++y) std::memcpy(crop.Data() + std::size_t(y) * 2000 * 4, full.Data() + std::size_t(y) * full.Width() * 4, 2000 * 4);
  std::vector<std::uint8_t> byGLU(2048 * 1024 * 4), byCPU(byGLU.size());
  const auto scaleGLU = [&] {
    gluScaleImage(GL_RGBA, 2000, 1000, GL_UNSIGNED_BYTE, crop.Data(), 2048, 1024, GL_UNSIGNED_BYTE, byGLU.data());
  };
  const auto scaleCPU = [&] { ScaleImageRGBA(crop.Data(), 2000, 1000, byCPU.data(), 2048, 1024); };
  scaleGLU();
  scaleCPU();
  double sum = 0;
  int worst = 0;
  for (std::size_t i = 0; i < byGLU.size(); ++i) {
    const int d = std::abs(int(byGLU[i]) - int(byCPU[i]));
    sum += d;
    worst = std::max(worst, d);
  }
  if (sum / double(byGLU.size()) > 2) Fail("gluScaleImage and ScaleImageRGBA scale differently");
  const double gluMs = BestOf(5, scaleGLU), cpuMs = BestOf(5, scaleCPU);

  library.Materials()->Clear();
  context->Deactivate();
  context.reset();
  XCloseDisplay(display);

  constexpr int kColdProcesses = 7;
  std::vector<double> colds[2], warms[2];
  for (int run = 0; run < kColdProcesses; ++run)
    for (TNuvMipmapSource source : {msDriver, msCPUChain}) {
      double c = 0, wm = 0;
      TimeUploadInAFreshProcess(self, source, c, wm);
      colds[source].push_back(c);
      warms[source].push_back(wm);
    }
  double cold[2], warm[2];
  for (TNuvMipmapSource source : {msDriver, msCPUChain}) {
    cold[source] = Median(colds[source]);
    warm[source] = Median(warms[source]);
  }

  std::printf("decode %dx%d: picture layer %.2f ms, tjDecompress2 %.2f ms: ratio %.3f (goal >= 0.95)\n",
              picture.Width(), picture.Height(), layerMs, turboMs, turboMs / layerMs);
  Goals.AtLeast("decode speed / tjDecompress2", turboMs / layerMs, 0.95);
  std::printf("upload %dx%d with mipmaps, cold (median of %d processes): driver generation %.2f ms, CPU chain %.2f ms: ratio CPU / driver %.3f\n",
              w, h, kColdProcesses, cold[msDriver], cold[msCPUChain], cold[msCPUChain] / cold[msDriver]);
  std::printf("upload with mipmaps, warm (median over the processes of their best of 5): driver %.2f ms, CPU chain %.2f ms: ratio CPU / driver %.3f\n",
              warm[msDriver], warm[msCPUChain], warm[msCPUChain] / warm[msDriver]);
  std::printf("scale 2000x1000 to 2048x1024 (mean difference %.3f, worst %d): gluScaleImage %.2f ms, ScaleImageRGBA %.2f ms: "
              "ratio CPU / GLU %.3f\n",
              sum / double(byGLU.size()), worst, gluMs, cpuMs, cpuMs / gluMs);
  return Goals.Exit();
}
