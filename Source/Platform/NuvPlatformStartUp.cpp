// The Qt platform library's start-up unit: its references link the Qt cadencer driver's
// factory and the registration of the two viewer classes, so that cadencers tick and the
// viewers can be made by class name in any program.
#include <Nuv/NuvPlatformStartUp.h>

#include <Nuv/NuvGLXStartUp.h>
#include <Nuv/NuvQtCadencer.h>

extern "C" void NuvSceneViewerStartUpAnchor();
extern "C" void NuvFullScreenViewerStartUpAnchor();

namespace nuv {
namespace {
[[gnu::used]] void* const StartUpUnits[] = {
    reinterpret_cast<void*>(&InstallQtCadencerDriver),
    reinterpret_cast<void*>(&NuvSceneViewerStartUpAnchor),
    reinterpret_cast<void*>(&NuvFullScreenViewerStartUpAnchor),
};
}  // namespace
}  // namespace nuv

extern "C" void NuvPlatformStartUpAnchor() {}
