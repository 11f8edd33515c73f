#include "PlanetScene.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "NuvGLXContext.h"
#include "OpenGL12.h"

namespace {

struct TRGB { int r, g, b; };

struct PlanetSnapshot : ::testing::Test {
  PlanetSnapshot() {
    EXPECT_TRUE(LoadOpenGL());
    RegisterNuvGLXContextClass();
    settings.TextureFile = std::string(NUV_TEST_SOURCE_DIR) + "/planet/Earth.jpg";
  }
  ~PlanetSnapshot() override {
    if (!markers.empty()) std::filesystem::remove(markers);
  }
  void Markers(const std::string& text) {
    // Named by the process: test runs of other checkouts share the temporary folder.
    markers = (std::filesystem::temp_directory_path() /
               ("nuv-planet-snapshot-markers-" + std::to_string(getpid()) + ".txt")).string();
    std::ofstream(markers) << text;
    settings.MarkersFile = markers;
  }
  TRGB At(int x, int y) const {
    const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * settings.Width + x) * 4];
    return {p[0], p[1], p[2]};
  }
  static int Brightness(TRGB c) { return c.r + c.g + c.b; }
  TSnapshotSettings settings;
  std::string markers;
  std::vector<std::uint8_t> pixels;
};

TEST_F(PlanetSnapshot, MidnightUtcLightsTheFaceTowardsTheCameraWithItsMarker) {
  // Kind 1 (red) at longitude 180 on the equator, shown; another dated after the picked day.
  Markers("180 0 1 01/01/2000\n178 0 0 01/01/2030\n");
  settings.Utc = 37806.0;  // 00:00 UTC: the sun over the 180th meridian
  settings.PickedDateTime = 40000;  // 2009
  settings.Time = 0;
  pixels = RenderPlanetSnapshot(settings);
  ASSERT_EQ(pixels.size(), 483u * 462 * 4);
  const int cx = 483 / 2, cy = 462 / 2;
  const TRGB centre = At(cx, cy);
  EXPECT_GT(centre.r, 180) << centre.r << "," << centre.g << "," << centre.b;
  EXPECT_LT(centre.g, 90);
  EXPECT_LT(centre.b, 90);
  // The marker dated 2030, two degrees east (a few pixels to the left), is not drawn yellow.
  for (int x = cx - 12; x < cx - 3; ++x) {
    const TRGB c = At(x, cy);
    EXPECT_FALSE(c.r > 180 && c.g > 180 && c.b < 90) << x;
  }
  // The lit face is brighter than near the rim.
  const int face = Brightness(At(cx, cy - 60)), rim = Brightness(At(cx, cy - 125));
  EXPECT_GT(face, rim);
  // The sky corners are black but for single star pixels.
  int lit = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) lit += Brightness(At(x, y)) > 30;
  EXPECT_LT(lit, 40);
}

TEST_F(PlanetSnapshot, NoonUtcLeavesTheFaceTowardsTheCameraInTheDark) {
  Markers("");
  settings.Utc = 37806.5;  // 12:00 UTC: the sun over the prime meridian, behind the globe
  const auto noon = RenderPlanetSnapshot(settings);
  settings.Utc = 37806.0;
  const auto midnight = RenderPlanetSnapshot(settings);
  const std::size_t centre = (static_cast<std::size_t>(462 / 2) * 483 + 483 / 2) * 4;
  EXPECT_LT(noon[centre] + noon[centre + 1] + noon[centre + 2],
            midnight[centre] + midnight[centre + 1] + midnight[centre + 2]);
}

TEST_F(PlanetSnapshot, MissingTextureFailsNamingTheFile) {
  Markers("");
  settings.TextureFile = "/nonexistent/Earth.jpg";
  try {
    RenderPlanetSnapshot(settings);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/Earth.jpg"), std::string::npos) << e.what();
  }
}

}  // namespace
