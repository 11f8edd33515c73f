// Textures on a real driver (Mesa under Xvfb): the planet map loaded through the material
// library textures a quad rendered off screen, and the pixels show the map where the
// texture coordinates say. A missing display is a failure, not a skip.
#include <gtest/gtest.h>

#include <Nuv/NuvGLXContext.h>
#include "OpenGL12Calls.h"
#include <Nuv/NuvScene.h>
#include <Nuv/NuvTexture.h>
#include "NuvOffscreenScene.h"

#include <X11/Xlib.h>

using namespace nuv;

namespace {

// A quad over the whole viewport with texture coordinates (0, 0) at the bottom left and
// (1, 1) at the top right, drawn in clip space whatever the camera.
class TScreenQuad : public TNuvSceneObject {
public:
  using TNuvSceneObject::TNuvSceneObject;
  void EmitGeometry(TRenderContextInfo&) override {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glBegin(GL_QUADS);
    MtTexCoord2f(0, 0), glVertex3f(-1, -1, 0);
    MtTexCoord2f(1, 0), glVertex3f(1, -1, 0);
    MtTexCoord2f(1, 1), glVertex3f(1, 1, 0);
    MtTexCoord2f(0, 1), glVertex3f(-1, 1, 0);
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
  }
};

struct TRGB {
  int R, G, B;
};

// The mean of the map over the block of texels one screen pixel covers.
TRGB MapMean(const TNuvPicture& map, double s, double t, int blockW, int blockH) {
  const int cx = int(s * map.Width()), cy = int((1 - t) * map.Height());
  long sum[3] = {0, 0, 0}, n = 0;
  for (int y = cy - blockH / 2; y < cy + blockH / 2; ++y)
    for (int x = cx - blockW / 2; x < cx + blockW / 2; ++x) {
      const std::uint8_t* p = map.ScanLine(std::clamp(y, 0, map.Height() - 1)) + 3 * std::clamp(x, 0, map.Width() - 1);
      sum[0] += p[2], sum[1] += p[1], sum[2] += p[0], ++n;
    }
  return {int(sum[0] / n), int(sum[1] / n), int(sum[2] / n)};
}

TEST(NuvTextureGL, EarthMapFromTheLibraryOnAQuad) {
  // The process's display, kept open: closing it would unload the driver mid-run.
  Display* display = nullptr;
  ASSERT_NO_THROW(display = DefaultNuvDisplay()) << "this test needs an X display";
  ASSERT_TRUE(LoadOpenGL());

  const std::string earth = std::string(NUV_TEST_SOURCE_DIR) + "/planet/Earth.jpg";
  TNuvPicture map;
  map.LoadFromFile(earth);

  TNuvMaterialLibrary library(nullptr);
  TNuvLibMaterial* lm = library.AddTexturedMaterial("Earth", earth, true);
  lm->Material()->FrontProperties()->Diffuse()->SetColor(ColorWhite);  // modulate by white

  TNuvScene scene(nullptr);
  auto* camera = scene.Cameras()->CreateChild<TNuvCamera>();
  auto* quad = scene.Objects()->CreateChild<TScreenQuad>();
  quad->Material()->SetMaterialLibrary(&library);
  quad->Material()->SetLibMaterialName("Earth");
  ASSERT_EQ(quad->Material()->LinkedLibMaterial(), lm);

  TNuvMemoryViewer viewer(nullptr);
  viewer.SetWidth(256);
  viewer.SetHeight(128);
  viewer.Buffer()->SetLighting(false);
  viewer.SetCamera(camera);
  // The viewer's own Render creates its context on an empty device; GLX needs the display.
  viewer.Buffer()->SetViewport(0, 0, 256, 128);
  viewer.Buffer()->CreateContext(TNuvDevice{display, 0}, true);
  viewer.Render();
  const std::vector<std::uint8_t> pixels = viewer.ReadPixelsRGBA();  // top row first

  struct Probe {
    const char* name;
    double longitude, latitude;
  };
  const Probe probes[] = {{"Pacific", -150, 0}, {"Sahara", 15, 23}, {"Indian Ocean", 75, -30},
                          {"Amazon", -60, -5}, {"Antarctica", 0, -80}};
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.name);
    const double s = (p.longitude + 180) / 360, t = (p.latitude + 90) / 180;
    const int x = int(s * 256), row = 127 - int(t * 128);
    const std::uint8_t* px = pixels.data() + (std::size_t(row) * 256 + std::size_t(x)) * 4;
    const TRGB expected = MapMean(map, s, t, 8, 8);
    EXPECT_NEAR(px[0], expected.R, 24);
    EXPECT_NEAR(px[1], expected.G, 24);
    EXPECT_NEAR(px[2], expected.B, 24);
  }
  // What the probes must show, whatever the map's exact colours.
  const auto at = [&](double lon, double lat) {
    const int x = int((lon + 180) / 360 * 256), row = 127 - int((lat + 90) / 180 * 128);
    const std::uint8_t* px = pixels.data() + (std::size_t(row) * 256 + std::size_t(x)) * 4;
    return TRGB{px[0], px[1], px[2]};
  };
  const TRGB ocean = at(-150, 0), desert = at(15, 23), ice = at(0, -80);
  EXPECT_GT(ocean.B, ocean.R + 20) << "ocean blue";
  EXPECT_GT(desert.R, desert.B + 20) << "desert sand";
  EXPECT_GT(ice.R + ice.G + ice.B, 3 * 180) << "polar ice";

  // Copying the rendered picture into a texture of its own makes an object of that size.
  TNuvTexture copy(nullptr);
  copy.SetMinFilter(miLinear);
  viewer.CopyPictureToTexture(&copy);
  EXPECT_NE(copy.Handle().Handle(), 0u);
  EXPECT_FALSE(copy.ImageChanged());
  viewer.Buffer()->RenderingContext()->Activate();
  GLint w = 0;
  glBindTexture(GL_TEXTURE_2D, copy.Handle().Handle());
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  EXPECT_EQ(w, 256);
  copy.ReleaseTextureObject();
  viewer.Buffer()->RenderingContext()->Deactivate();
}

}  // namespace

namespace {

// The first copy of a viewer's picture makes a texture of the picture's own size; later
// copies replace just the rectangle, at the offset. Red, then a blue rectangle.
TEST(NuvTextureGL, CopiedPictureKeepsItsSizeAndRectanglesLandAtTheirOffset) {
  TNuvOffscreenScene s(100, 60);  // neither side a power of two
  s.Viewer.Buffer()->SetBackgroundColor(0x0000FF);  // red (the low byte)
  s.Render();
  TNuvTexture copy(nullptr);
  copy.SetMinFilter(miNearest);
  s.Viewer.CopyPictureToTexture(&copy);
  s.Viewer.Buffer()->SetBackgroundColor(0xFF0000);  // blue
  s.Render();
  s.Viewer.CopyPictureToTexture(&copy, 10, 20, 30, 25, 5, 6);

  s.Viewer.Buffer()->RenderingContext()->Activate();
  glBindTexture(GL_TEXTURE_2D, copy.Handle().Handle());
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  std::vector<std::uint8_t> texels(100 * 60 * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (w == 100 && h == 60) glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  copy.ReleaseTextureObject();
  s.Viewer.Buffer()->RenderingContext()->Deactivate();
  ASSERT_EQ(w, 100);
  ASSERT_EQ(h, 60);
  int wrong = 0;
  for (int y = 0; y < 60; ++y)  // texture rows from the bottom, as the copy counts them
    for (int x = 0; x < 100; ++x) {
      const bool inside = x >= 5 && x < 35 && y >= 6 && y < 31;
      const std::uint8_t* t = texels.data() + (std::size_t(y) * 100 + std::size_t(x)) * 4;
      const bool red = t[0] > 200 && t[2] < 50, blue = t[2] > 200 && t[0] < 50;
      if (inside ? !blue : !red) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
