// A program that makes scene objects only by class name (as reading a declaration does)
// finds every class the engine registers at start-up, whatever the linker kept.
#include <Nuv/NuvScene.h>

#include "UsageCheck.h"

using namespace nuv;

int main() {
  TNuvScene scene(nullptr);
  for (const char* name : {"TNuvSphere", "TNuvPoints", "TNuvSkyDome", "TNuvEarthSkyDome",
                           "TNuvLightSource", "TNuvCamera"}) {
    const std::string message = MessageOf([&] {
      TNuvBaseSceneObject* object = CreateSceneObject(name, &scene);
      Check(object && object->ClassName() == name, std::string("a ") + name + " is made");
      delete object;
    });
    Check(message.empty(), std::string(name) + ": " + message);
  }
  return UsageFailures ? 1 : 0;
}
