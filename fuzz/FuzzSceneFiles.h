// Scene files for the scene-file targets: the seed scenes make_seeds writes in both forms,
// and the check each target makes of arbitrary bytes.
#pragma once

#include "FuzzClasses.h"
#include <Nuv/NuvObjects.h>
#include <Nuv/NuvPublished.h>
#include <Nuv/NuvSceneFiles.h>
#include <Nuv/NuvSkydome.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

/// Scenes that reach every kind of value: an empty one, one object of every registered
/// class, and a small world with a library material, a light, a proxy, nodes, points,
/// stars, behaviours and effects.
inline std::vector<std::pair<std::string, std::function<void(nuv::TNuvScene&)>>> FuzzSeedScenes() {
  using namespace nuv;
  return {
      {"empty", [](TNuvScene&) {}},
      {"classes",
       [](TNuvScene& scene) {
         int n = 0;
         for (const std::string& name : RegisteredSceneObjectClasses()) {
           auto* object = static_cast<TNuvBaseSceneObject*>(FindPublishedClass(name)->Create(&scene));
           object->SetParentComponent(&scene);
           object->SetName("Object" + std::to_string(++n));
         }
       }},
      {"world",
       [](TNuvScene& scene) {
         scene.SetObjectsSorting(osRenderFarthestFirst);
         auto* library = new TNuvMaterialLibrary(&scene);
         library->SetName("Library");
         library->SetTexturePaths("textures;more");
         TNuvLibMaterial* stone = library->Materials()->Add();
         stone->SetName("Stone");
         stone->Material()->Texture()->SetImageClassName("TNuvBlankImage");
         stone->Material()->Texture()->SetDisabled(false);
         stone->TextureScale()->SetDirection(2, 2, 1);
         auto* globe = scene.Objects()->CreateChild<TNuvSphere>();
         globe->SetName("Globe");
         globe->SetRadius(1.5f);
         globe->SetTopCap(ctFlat);
         globe->Material()->SetMaterialLibrary(library);
         globe->Material()->SetLibMaterialName("Stone");
         auto* walker = new TFuzzBehaviour(globe->Behaviours());
         walker->SetName("Walker");
         walker->I = 300;
         (new TFuzzPostEffect(globe->Effects()))->S = "halo";
         auto* sun = globe->CreateChild<TNuvLightSource>();
         sun->SetName("Sun");
         sun->SetLightStyle(lsParallel);
         auto* moon = scene.Objects()->CreateChild<TNuvProxyObject>();
         moon->SetName("Moon");
         moon->SetMasterObject(globe);
         moon->SetProxyOptions(pooObjects);
         auto* path = scene.Objects()->CreateChild<TNuvLines>();
         path->SetName("Path");
         path->Nodes()->AddNode(1, 2, 3)->Color()->SetColor({1, 0, 0, 1});
         path->Nodes()->AddNode(-1, 0.5f, 0);
         path->SetSplineMode(lsmCubicSpline);
         auto* outline = scene.Objects()->CreateChild<TNuvPolygon>();
         outline->SetName("Outline");
         outline->Nodes()->AddNode(0, 0, 0);
         outline->Nodes()->AddNode(1, 0, 0);
         outline->Nodes()->AddNode(0, 1, 0);
         auto* points = scene.Objects()->CreateChild<TNuvPoints>();
         points->SetName("Points");
         points->Positions()->Add(TAffineVector{1, 2, 3});
         points->Colors()->Add(TVector{1, 1, 0, 1});
         points->SetStyle(psRound);
         auto* sky = scene.Objects()->CreateChild<TNuvSkyDome>();
         sky->SetName("Sky");
         sky->Stars()->ScatterRandomStars(3, 0x00FFFFFF, true);
         auto* camera = scene.Cameras()->CreateChild<TNuvCamera>();
         camera->SetName("Camera");
         camera->SetTargetObject(globe);
         camera->Position()->SetPosition(0, 0, 10);
       }},
  };
}

/// Reading either succeeds or raises one of the engine's exceptions; a scene read writes
/// back to bytes that read back to a scene writing the same bytes.
inline int FuzzSceneFile(const std::uint8_t* data, std::size_t size, nuv::TComponentStreamFormat format) {
  using namespace nuv;
  static const bool registered = (RegisterFuzzClasses(), RegisterNuvPublishedClasses(), true);
  (void)registered;
  const auto save = [format](TNuvScene& scene) {
    TMemoryStream m;
    SaveSceneToStream(&scene, m, format);
    return m.Bytes();
  };
  const auto load = [](TNuvScene& scene, const std::string& bytes) {
    TMemoryStream m(bytes);
    LoadSceneFromStream(&scene, m);
  };
  TNuvScene scene(nullptr);
  try {
    load(scene, std::string(reinterpret_cast<const char*>(data), size));
  } catch (const Exception&) {
    return 0;
  }
  std::string once;
  try {
    once = save(scene);
  } catch (const EWriteError&) {
    return 0;  // a reference to an unnamed component, or a value that cannot be written
  }
  TNuvScene again(nullptr);
  load(again, once);
  if (save(again) != once) std::abort();
  return 0;
}
