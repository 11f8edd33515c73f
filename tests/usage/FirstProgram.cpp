// The first program a user writes: an off-screen lit, textured sphere saved as a PNG file,
// then a second object and a second light. It names nothing of the platform layer: the
// GLX context class is registered because the program links NuvPlatform.
#include <Nuv/NuvObjects.h>
#include <Nuv/NuvPictures.h>
#include <Nuv/NuvScene.h>
#include <Nuv/NuvTexture.h>

#include "UsageCheck.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

using namespace nuv;

namespace {

constexpr int Size = 128;
constexpr float CameraZ = 4;

// Where the point (x, y, z) lands for a camera on the z axis looking at the origin with
// the default 50 mm lens at 96 dpi: the near plane over the frustum's half width is
// FocalLength * 4 * 96 / (25.4 * Size).
void PixelOf(float x, float y, float z, int& column, int& row) {
  const double scale = 50.0 * 4 * 96 / (25.4 * Size) / (CameraZ - z);
  column = static_cast<int>((x * scale + 1) / 2 * Size);
  row = static_cast<int>((1 - y * scale) / 2 * Size);
}

const std::uint8_t* At(const std::vector<std::uint8_t>& rgba, float x, float y, float z) {
  int column = 0, row = 0;
  PixelOf(x, y, z, column, row);
  return &rgba[(static_cast<std::size_t>(row) * Size + column) * 4];
}

// A small picture of one colour (B, G, R pixels).
TNuvPicture Plain(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  TNuvPicture picture(8, 8, pf24bit);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      std::uint8_t* p = picture.ScanLine(y) + 3 * x;
      p[0] = b, p[1] = g, p[2] = r;
    }
  return picture;
}

}  // namespace

int main() {
  TNuvScene scene(nullptr);
  TNuvMaterialLibrary library(nullptr);
  library.AddMaterialFromPicture("Green", Plain(100, 220, 100));

  auto* sphere = scene.Objects()->CreateChild<TNuvSphere>();
  sphere->SetSlices(48);
  sphere->SetStacks(48);
  sphere->Material()->SetMaterialLibrary(&library);
  sphere->Material()->SetLibMaterialName("Green");

  auto* sun = scene.Objects()->CreateChild<TNuvLightSource>();
  sun->SetLightStyle(lsParallel);
  sun->SpotDirection()->SetDirection(1, 0, 1);  // arrives from +x, +z: lights the right side

  auto* camera = scene.Cameras()->CreateChild<TNuvCamera>();
  camera->Position()->SetPosition(0, 0, CameraZ);
  camera->SetTargetObject(sphere);

  TNuvMemoryViewer viewer(nullptr);
  viewer.SetWidth(Size);
  viewer.SetHeight(Size);
  viewer.SetCamera(camera);
  viewer.Buffer()->SetBackgroundColor(clBlack);
  viewer.Render();

  const auto file = (std::filesystem::temp_directory_path() / "nuv-usage-first.png").string();
  viewer.SavePictureToPNG(file);
  TNuvPicture saved;
  saved.LoadFromFile(file);
  std::filesystem::remove(file);
  Check(saved.Width() == Size && saved.Height() == Size, "the PNG has the viewer's size");

  std::vector<std::uint8_t> rgba = viewer.ReadPixelsRGBA();
  const std::uint8_t* corner = &rgba[0];
  Check(corner[0] == 0 && corner[1] == 0 && corner[2] == 0, "black background in the corner");
  const std::uint8_t* lit = At(rgba, 0.3f, 0, 0.35f);
  const std::uint8_t* dark = At(rgba, -0.3f, 0, 0.35f);
  Check(lit[1] > 150 && lit[1] > 2 * lit[0] && lit[1] > 2 * lit[2],
        "the lit side shows the green texture");
  Check(dark[1] < lit[1] / 2, "the side away from the light is dark");
  Check(dark[0] < 60, "no red light yet");

  // A second object with a texture of its own, and a red light from the left. It stays
  // behind the near plane (2.95 from the camera for this lens and picture size).
  auto* moon = scene.Objects()->CreateChild<TNuvSphere>();
  moon->SetRadius(0.15f);
  moon->Position()->SetPosition(0, 0.45f, 0.6f);
  TNuvPicture blue = Plain(60, 60, 240);
  moon->Material()->Texture()->Assign(&blue);
  moon->Material()->Texture()->SetTextureMode(tmModulate);
  moon->Material()->Texture()->SetDisabled(false);
  moon->Material()->FrontProperties()->Emission()->SetColor({1, 1, 1, 1});  // shows unlit
  auto* lamp = scene.Objects()->CreateChild<TNuvLightSource>();
  lamp->SetLightStyle(lsParallel);
  lamp->SpotDirection()->SetDirection(-1, 0, 1);
  lamp->Diffuse()->SetColor({1, 0, 0, 1});
  viewer.Render();

  rgba = viewer.ReadPixelsRGBA();
  const std::uint8_t* moonPixel = At(rgba, 0, 0.45f, 0.75f);
  Check(moonPixel[2] > 200 && moonPixel[0] < 120, "the second object shows its blue texture");
  dark = At(rgba, -0.3f, 0, 0.35f);
  Check(dark[0] > 20 && dark[0] > dark[1], "the red light reaches the left side");
  if (UsageFailures) return 1;
  std::printf("first program: sphere, texture, lights and PNG as expected\n");
  return 0;
}
