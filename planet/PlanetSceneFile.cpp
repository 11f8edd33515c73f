/*
 * Builds a temporary scene under a local owner, applies the options, then stops the cadencer and
 * zeroes the spin before saving.
 */
#include "PlanetSceneFile.h"

#include <Nuv/NuvSceneFiles.h>

using namespace nuv;

void SavePlanetScene(const TPlanetSceneOptions& options, const std::string& fileName) {
  TComponent form(nullptr);
  TPlanetScene planet(&form, options);
  planet.FormCreate();
  planet.ApplyChoices();
  planet.NuvCadencer1->SetEnabled(false);
  planet.Spin(0);
  SaveSceneToFile(planet.NuvScene1, fileName);
}
