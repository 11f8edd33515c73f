/*
 * Renders a small quad scene through a memory viewer on a real GL context and probes the pixels
 * read back. The fixture builds the scene, and each test then changes the material, light or
 * buffer settings, calls Render and reads the result as RGBA bytes. Render must come before each
 * read or save, since changed settings reach the picture only through a new frame.
 */
#include <gtest/gtest.h>
#include "TestQuad.h"

#include <filesystem>
#include <functional>
#include <vector>

#include <Nuv/NuvGLXContext.h>
#include <Nuv/NuvPictures.h>
#include <Nuv/NuvScene.h>
#include <Nuv/OpenGL12.h>

using namespace nuv;

namespace {

using TQuad = TTestQuad;

struct MemoryViewerGL : ::testing::Test {
  MemoryViewerGL() {
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed load
    // is reported and construction goes on.
    EXPECT_TRUE(LoadOpenGL());
    RegisterNuvGLXContextClass();
    camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
    camera->Position()->SetPosition(0, 0, 20);  // beyond the near plane of a 64-pixel lens
    quad = scene.ObjectRoot()->CreateChild<TQuad>();
    light = scene.ObjectRoot()->CreateChild<TNuvLightSource>();
    light->SetLightStyle(lsParallel);
    // The direction points towards the light: +Z is the camera's side, so the face seen is the lit
    // one.
    light->SpotDirection()->SetDirection(0, 0, 1);
    viewer.SetWidth(64);
    viewer.SetHeight(48);
    viewer.SetCamera(camera);
    viewer.Buffer()->SetBackgroundColor(0x00402010);  // B=0x40, G=0x20, R=0x10
  }
  const std::uint8_t* Pixel(const std::vector<std::uint8_t>& p, int x, int y) const {
    // Four bytes a pixel, row by row: at width 64, (32, 24) starts at byte (24 * 64 + 32) * 4 =
    // 6272. The pointer is valid only while the vector lives.
    return &p[(static_cast<std::size_t>(y) * viewer.Width() + x) * 4];
  }
  // Members are destroyed in reverse order, so the viewer goes before the scene that holds its
  // camera. The raw pointers below are objects created under the scene's roots, and the fixture
  // does not delete them.
  TNuvScene scene{nullptr};
  TNuvMemoryViewer viewer{nullptr};
  TNuvCamera* camera = nullptr;
  TQuad* quad = nullptr;
  TNuvLightSource* light = nullptr;
};

TEST_F(MemoryViewerGL, RendersALitObjectOverTheBackground) {
  quad->Material()->FrontProperties()->Diffuse()->SetColor({1, 0, 0, 1});
  viewer.Render();
  const auto pixels = viewer.ReadPixelsRGBA();
  // Fatal, since Pixel does no bounds check of its own.
  ASSERT_EQ(pixels.size(), 64u * 48 * 4);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{63, 0}, std::pair{0, 47}, std::pair{63, 47}}) {
    const std::uint8_t* c = Pixel(pixels, x, y);
    EXPECT_EQ(c[0], 0x10) << x << "," << y;
    EXPECT_EQ(c[1], 0x20);
    EXPECT_EQ(c[2], 0x40);
  }
  const std::uint8_t* centre = Pixel(pixels, 32, 24);
  EXPECT_GT(centre[0], 200) << "lit red quad";
  EXPECT_LT(centre[1], 80);

  // Light arriving from behind: the face is dark but for the ambient terms.
  light->SpotDirection()->SetDirection(0, 0, -1);
  viewer.Render();
  EXPECT_LT(Pixel(viewer.ReadPixelsRGBA(), 32, 24)[0], 120);

  // Lighting off: the current colour is the diffuse, full red.
  viewer.Buffer()->SetLighting(false);
  viewer.Render();
  EXPECT_GT(Pixel(viewer.ReadPixelsRGBA(), 32, 24)[0], 250);
}

// Every new context starts with OpenGL's default fog (exponential, density 1, black): the
// buffer's fog settings go to each one, however the context came to be rebuilt.
TEST_F(MemoryViewerGL, FogIsSentToEveryNewContext) {
  quad->Material()->FrontProperties()->Diffuse()->SetColor({1, 0, 0, 1});
  viewer.Buffer()->SetFogEnable(true);
  // With the camera at z = 20 and the quad at the origin, the distance is midway between start and
  // end: linear fog leaves (30 - 20) / (30 - 10) = 0.5 of the quad's colour.
  viewer.Buffer()->FogEnvironment()->SetFogStart(10);
  viewer.Buffer()->FogEnvironment()->SetFogEnd(30);
  viewer.Buffer()->FogEnvironment()->FogColor()->SetColor({0, 1, 0, 1});
  viewer.Render();
  const std::vector<std::uint8_t> pixels = viewer.ReadPixelsRGBA();
  const std::vector<std::uint8_t> first(Pixel(pixels, 32, 24), Pixel(pixels, 32, 24) + 4);
  // These two make sure the reference pixel is really a mix. Under the default fog, exp(-20) would
  // leave almost nothing of either colour.
  ASSERT_GT(first[0], 60) << "half the lit red quad";
  ASSERT_GT(first[1], 60) << "half the green fog";
  struct Case { const char* name; std::function<void()> rebuild; };
  const Case cases[] = {
      {"the size set again", [&] { viewer.SetWidth(64); }},
      {"the depth precision changed", [&] { viewer.Buffer()->SetDepthPrecision(dp16bits); }},
      {"the context destroyed", [&] { viewer.Buffer()->DestroyContext(); }},
  };
  // The cases run on one viewer, so each rebuild starts from the state the previous one left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.rebuild();
    viewer.Render();
    const std::vector<std::uint8_t> again = viewer.ReadPixelsRGBA();
    const std::uint8_t* now = Pixel(again, 32, 24);
    // Two steps of tolerance for rounding; alpha is not compared.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(now[k], first[k], 2) << k;
  }
}

TEST_F(MemoryViewerGL, SavesThePictureAsPNG) {
  viewer.Render();
  const auto file = (std::filesystem::temp_directory_path() / "nuv-memory-viewer.png").string();
  viewer.SavePictureToPNG(file);
  TNuvPicture picture;
  picture.LoadFromFile(file);
  // Non-fatal checks, so that the temporary file is removed even when a size is wrong.
  EXPECT_EQ(picture.Width(), 64);
  EXPECT_EQ(picture.Height(), 48);
  std::filesystem::remove(file);
}

}  // namespace
