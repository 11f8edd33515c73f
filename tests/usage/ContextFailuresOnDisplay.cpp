// Context creation that the X server cannot satisfy names the failing step and what was
// asked for.
#include <Nuv/NuvContext.h>
#include <Nuv/NuvScene.h>

#include "UsageCheck.h"

#include <cstdlib>
#include <string>

using namespace nuv;

namespace {

// A viewer that asks its context for more than any frame-buffer configuration has.
class TDemandingViewer : public TNuvMemoryViewer {
public:
  using TNuvMemoryViewer::TNuvMemoryViewer;
  // Runs with the rendering context already made, since the pointer is used unchecked; the 64
  // comes back as "aux 64" in the message main expects.
  void PrepareContext() override { Buffer()->RenderingContext()->SetAuxBufferCount(64); }
};

}  // namespace

int main() {
  // Both expected messages quote this name, and building a std::string from null is undefined, so
  // a missing DISPLAY ends the program as a failure.
  const char* display = std::getenv("DISPLAY");
  if (!display) {
    std::fprintf(stderr, "needs an X server (DISPLAY)\n");
    return 1;
  }
  TNuvScene scene(nullptr);
  TNuvCamera* camera = scene.Cameras()->CreateChild<TNuvCamera>();

  TDemandingViewer demanding(nullptr);
  demanding.SetCamera(camera);
  // Compared in full: only the aux count is set here, so a changed default for colour, depth or
  // buffering breaks this check too.
  CheckMessage([&] { demanding.Render(); },
               "Format not supported for pbuffer operation. No pbuffer FBConfig matches the "
               "requested layout (colour 24, alpha 0, depth 24, stencil 0, accum 0, aux 64, "
               "double-buffered) on display \"" + std::string(display) + "\".");

  TNuvMemoryViewer huge(nullptr);
  huge.SetCamera(camera);
  huge.SetWidth(100000);
  huge.SetHeight(16);
  // If Render raises nothing, the message is empty and both checks below fail.
  const std::string message = MessageOf([&] { huge.Render(); });
  // Only the beginning is compared, leaving the text after the display name free to vary.
  Check(message.starts_with("Unabled to create pbuffer. glXCreatePbuffer of 100000 x 16 failed "
                            "on display \"" + std::string(display) + "\""),
        "a pbuffer too large names the call and the size: \"" + message + "\"");
  Check(message.find("largest pbuffer of the config") != std::string::npos,
        "and the largest size the config allows: \"" + message + "\"");
  return UsageFailures ? 1 : 0;
}
