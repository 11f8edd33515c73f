// A program that links the engine without the platform layer has no rendering context
// class: rendering fails with a message that says so and names the call that fixes it.
#include <Nuv/NuvScene.h>

#include "UsageCheck.h"

using namespace nuv;

int main() {
  TNuvScene scene(nullptr);
  auto* camera = scene.Cameras()->CreateChild<TNuvCamera>();
  TNuvMemoryViewer viewer(nullptr);
  viewer.SetCamera(camera);
  CheckMessage([&] { viewer.Render(); },
               "Failed to create RenderingContext. No rendering context class is registered "
               "with the context manager: link NuvPlatform, or call "
               "RegisterNuvGLXContextClass() (NuvGLXContext.h) first.");
  Check(viewer.Buffer()->RenderingContext() == nullptr, "no context is kept");
  return UsageFailures ? 1 : 0;
}
