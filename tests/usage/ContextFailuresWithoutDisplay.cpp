// Off-screen rendering still needs an X server: without one the error names the display
// that was tried, or says that DISPLAY is not set.
#include <Nuv/NuvScene.h>

#include "UsageCheck.h"

#include <cstdlib>

using namespace nuv;

int main() {
  TNuvScene scene(nullptr);
  TNuvMemoryViewer viewer(nullptr);
  viewer.SetCamera(scene.Cameras()->CreateChild<TNuvCamera>());

  unsetenv("DISPLAY");
  CheckMessage([&] { viewer.Render(); },
               "Cannot open X display: DISPLAY is not set (off-screen rendering needs an X "
               "server too, for example Xvfb)");
  setenv("DISPLAY", ":4711", 1);
  CheckMessage([&] { viewer.Render(); }, "Cannot open X display \":4711\" (from DISPLAY)");
  Check(viewer.Buffer()->RenderingContext() == nullptr, "no context is kept");
  return UsageFailures ? 1 : 0;
}
