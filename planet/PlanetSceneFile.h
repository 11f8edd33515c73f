// The planet viewer's declared scene as a scene file.
#pragma once

#include "PlanetScene.h"

#include <string>

/// Builds the declared scene as the window's creation handler finishes it (globe texture,
/// stars, markers of the picked date, sun, the options' choices) and writes it to
/// `fileName`: the text form for a ".txt" name, the binary form otherwise. The globe turns
/// at 0 seconds of cadencer time. Errors name the file.
void SavePlanetScene(const TPlanetSceneOptions& options, const std::string& fileName);
