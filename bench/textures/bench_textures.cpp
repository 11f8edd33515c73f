// Earth.jpg to a texture ready to draw. Decode: the picture layer against tjDecompress2 on
// the same bytes (after checking both give the same pixels). Upload with mipmaps: the
// engine's TNuvTexture (CPU box-filter chain, every level through glTexImage2D) against
// the driver's automatic generation (GL_GENERATE_MIPMAP, then glGenerateMipmap), each
// timed cold (its first use in the process) and warm, after checking the levels agree.
#include <turbojpeg.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "NuvGLXContext.h"
#include "OpenGL12Calls.h"
#include "NuvTexture.h"

namespace {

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

}  // namespace

int main() {
  std::ifstream in(NUV_EARTH_JPG, std::ios::binary);
  const std::string jpeg{std::istreambuf_iterator<char>(in), {}};
  if (jpeg.empty()) Fail("cannot read Earth.jpg");

  // --- decode
  TNuvPicture picture;
  picture.LoadFromFile(NUV_EARTH_JPG);
  tjhandle tj = tjInitDecompress();
  std::vector<unsigned char> turbo(picture.ByteSize());
  const auto turboDecode = [&] {
    if (tjDecompress2(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), turbo.data(),
                      picture.Width(), 0, picture.Height(), TJPF_BGR, TJFLAG_ACCURATEDCT) != 0)
      Fail(tjGetErrorStr2(tj));
  };
  turboDecode();
  if (std::memcmp(turbo.data(), picture.Bits(), picture.ByteSize()) != 0)
    Fail("the picture layer and tjDecompress2 decode different pixels");
  const double layerMs = BestOf(10, [&] { TNuvPicture p; p.LoadFromFile(NUV_EARTH_JPG); });
  const double turboMs = BestOf(10, turboDecode);
  tjDestroy(tj);

  // --- a context
  if (!LoadOpenGL()) Fail("no OpenGL library");
  Display* display = OpenNuvDisplay();
  auto context = ContextManager()->NewContext();
  if (!context) Fail("no context class");
  context->CreateOffscreen(TNuvDevice{display, 0}, 64, 64);
  context->Activate();
  std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  TNuvBitmap32 bitmap;
  bitmap.Assign(&picture);
  const int w = bitmap.Width(), h = bitmap.Height();

  // The first textured draw compiles the driver's drawing shaders, whatever the texture:
  // pay it here, so that the cold times below are those of the upload paths only.
  {
    std::uint8_t texel[4] = {1, 2, 3, 4};
    GLuint warm = 0;
    glGenTextures(1, &warm);
    glBindTexture(GL_TEXTURE_2D, warm);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    DrawWithTexture();
    glDeleteTextures(1, &warm);
  }
  // Cold: each upload path's first use in the process.
  TNuvMaterialLibrary library(nullptr);
  TNuvLibMaterial* lm = library.AddMaterialFromPicture("Earth", picture);
  TNuvTexture* texture = lm->Material()->Texture();
  TRenderContextInfo rci{};
  GLuint engineName = 0;
  const double engineCold = Ms([&] {
    texture->Apply(rci);
    engineName = texture->Handle().Handle();
    DrawWithTexture();
  });
  texture->Unapply(rci);
  GLuint driverName = 0;
  const double driverCold = Ms([&] { driverName = DriverMipmaps(bitmap, false); });
  GLuint callName = 0;
  const double callCold = Ms([&] { callName = DriverMipmaps(bitmap, true); });

  // The levels must agree before any time counts (box filters may round differently).
  for (int level : {1, 3, 6}) {
    const int lw = std::max(1, w >> level), lh = std::max(1, h >> level);
    const auto a = Level(engineName, level, lw, lh), b = Level(driverName, level, lw, lh);
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    if (worst > 8) Fail("engine and driver mipmap levels differ");
  }

  const double engineWarm = BestOf(5, [&] {
    texture->ReleaseTextureObject();
    ResetTextureBindingCache();
    texture->Apply(rci);
    DrawWithTexture();
    texture->Unapply(rci);
  });
  const double driverWarm = BestOf(5, [&] {
    GLuint n = DriverMipmaps(bitmap, false);
    glDeleteTextures(1, &n);
  });
  glDeleteTextures(1, &driverName);
  glDeleteTextures(1, &callName);
  texture->ReleaseTextureObject();

  std::printf("decode %dx%d: picture layer %.2f ms, tjDecompress2 %.2f ms: ratio %.3f (goal >= 0.95)\n",
              picture.Width(), picture.Height(), layerMs, turboMs, turboMs / layerMs);
  std::printf("upload with mipmaps, cold: engine %.2f ms, driver GL_GENERATE_MIPMAP %.2f ms, glGenerateMipmap %.2f ms\n",
              engineCold, driverCold, callCold);
  std::printf("cold ratio engine / driver generation: %.3f (goal <= 0.3)\n", engineCold / driverCold);
  std::printf("warm: engine %.2f ms, driver %.2f ms: ratio %.3f\n", engineWarm, driverWarm, engineWarm / driverWarm);
  std::printf("decode + cold upload: engine %.2f ms, tjDecompress2 + driver %.2f ms: ratio %.3f\n",
              layerMs + engineCold, turboMs + driverCold, (layerMs + engineCold) / (turboMs + driverCold));
  library.Materials()->Clear();
  context->Deactivate();
  context.reset();
  XCloseDisplay(display);
  return 0;
}
