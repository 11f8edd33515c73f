// A cloud map over the globe: an equirectangular picture (grey, white cloud on black, as
// weather services publish them; RGBA taken as it is) drawn as a translucent shell just above
// the surface, lit by the globe's sun, so it is dark on the night side, over the city lights.
// On the flat map, the same picture over the map's mesh, lit as the map is.
#pragma once

#include <string>

#include <Nuv/NuvPictures.h>
#include "PlanetScene.h"

/// The cloud map of `fileName` as the shell's texture: a picture without alpha (or opaque
/// all over) becomes white of its brightness' opacity; one with alpha keeps its colours and
/// alpha. Raises as the picture layer does, naming the file.
nuv::TNuvPicture LoadCloudMap(const std::string& fileName);

/// Shows or hides the clouds (View > "Clouds"); the first time on, reads Options.CloudsFile
/// (raising, naming the file, when it does not load or none is named) and adds the shell's
/// pass after the globe, before the labels.
void SetClouds(TPlanetScene& planet, bool value);
bool CloudsShown(const TPlanetScene& planet);
/// Reads Options.CloudsFile again (View > "Reload Clouds"); a file that does not load raises
/// and the clouds shown stay as they were.
void ReloadClouds(TPlanetScene& planet);
