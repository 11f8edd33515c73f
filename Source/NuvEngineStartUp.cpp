// The engine library's start-up unit: its references link every unit of the library that
// registers classes at start-up (scene objects, primitives, sky domes, texture images, the
// published-property tables of the streamable classes), so that a declaration, an archive
// or a scene file can name any of them in any program.
#include <Nuv/NuvEngineStartUp.h>

#include <Nuv/NuvPublished.h>
#include <Nuv/NuvTexture.h>

extern "C" void NuvObjectsStartUpAnchor();
extern "C" void NuvSceneObjectsStartUpAnchor();
extern "C" void NuvSkydomeStartUpAnchor();

namespace nuv {
namespace {
[[gnu::used]] void* const StartUpUnits[] = {
    reinterpret_cast<void*>(&NuvObjectsStartUpAnchor),
    reinterpret_cast<void*>(&NuvSceneObjectsStartUpAnchor),
    reinterpret_cast<void*>(&NuvSkydomeStartUpAnchor),
    reinterpret_cast<void*>(&RegisterNuvTextureClasses),
    reinterpret_cast<void*>(&RegisterNuvPublishedClasses),
};
}  // namespace
}  // namespace nuv

extern "C" void NuvEngineStartUpAnchor() {}
