// Colours, face properties and their OpenGL state caches; textures, materials and the
// material library build on them. Includes the family headers, one a family.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <Nuv/NuvColor.h>
#include <Nuv/NuvMaterial.h>
#include <Nuv/NuvMaterialLibrary.h>
#include <Nuv/NuvTextureImage.h>
#include <Nuv/NuvTextureObject.h>
