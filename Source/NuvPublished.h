// The published properties of the engine's streamable classes (scene objects, primitives,
// sky domes, the scene, materials, textures and the material library), registered with
// the component streams, and the value names of their enumerations and sets.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <Nuv/PublishedProperties.h>

namespace NUV_EXPORT nuv {

/// Registers the tables of every engine class (once; later calls do nothing). Start-up
/// does it for every program linking the engine; streams and tests may call it again.
void RegisterNuvPublishedClasses();

// One registration per class family, each in its own unit.
void RegisterNuvScenePublished();
void RegisterNuvTexturePublished();
void RegisterNuvObjectsPublished();
void RegisterNuvSkydomePublished();

}  // namespace nuv
