// What the picture shows follows from the camera's lens and the picture size (96 dpi):
// the cases a user meets first with a small memory viewer.
#include <Nuv/NuvObjects.h>
#include <Nuv/NuvScene.h>

#include "UsageCheck.h"

#include <cstdint>
#include <vector>

using namespace nuv;

namespace {

const std::uint8_t* Centre(const std::vector<std::uint8_t>& rgba, int width, int height) {
  return &rgba[(static_cast<std::size_t>(height / 2) * width + width / 2) * 4];
}

bool IsBackground(const std::uint8_t* p) { return p[0] == 0x10 && p[1] == 0x20 && p[2] == 0x40; }

}  // namespace

int main() {
  TNuvScene scene(nullptr);
  auto* sphere = scene.Objects()->CreateChild<TNuvSphere>();
  sphere->Material()->FrontProperties()->Emission()->SetColor({1, 1, 1, 1});
  auto* camera = scene.Cameras()->CreateChild<TNuvCamera>();
  camera->Position()->SetPosition(0, 0, 5);

  TNuvMemoryViewer viewer(nullptr);
  viewer.SetWidth(64);
  viewer.SetHeight(64);
  viewer.Buffer()->SetBackgroundColor(0x00402010);  // B=0x40, G=0x20, R=0x10

  // Without a camera the frame is only the background.
  viewer.Render();
  Check(IsBackground(Centre(viewer.ReadPixelsRGBA(), 64, 64)), "no camera: background only");

  // A camera that is not in a scene is not taken.
  TNuvCamera loose(nullptr);
  viewer.SetCamera(&loose);
  Check(viewer.Camera() == nullptr, "a camera outside any scene is not taken");

  // 64 x 64 at 50 mm: the near plane lies at 5.9, beyond the sphere 5 units away.
  viewer.SetCamera(camera);
  viewer.Render();
  Check(camera->NearPlane() > 5.8f && camera->NearPlane() < 6.0f, "near plane at 5.9");
  Check(IsBackground(Centre(viewer.ReadPixelsRGBA(), 64, 64)),
        "the sphere in front of the near plane is clipped away");
  // A short lens for a small picture: near plane 0.77, the sphere fills the middle.
  camera->SetFocalLength(6.5f);
  viewer.Render();
  const std::vector<std::uint8_t> shortLens = viewer.ReadPixelsRGBA();
  const std::uint8_t* centre = Centre(shortLens, 64, 64);
  Check(centre[0] > 240 && centre[1] > 240 && centre[2] > 240, "6.5 mm: the white sphere shows");

  // A new size rebuilds the context: the old picture is gone until the next Render.
  viewer.SetWidth(32);
  CheckMessage([&] { viewer.ReadPixelsRGBA(); },
               "No picture to read: the memory viewer has not rendered since its context was "
               "released (or it never had one); call Render() first");
  viewer.Render();
  Check(viewer.ReadPixelsRGBA().size() == 32u * 64 * 4, "the picture has the new size");
  return UsageFailures ? 1 : 0;
}
