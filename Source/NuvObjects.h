// Geometric primitives: the quadric base of the curved objects, the latitude/longitude
// sphere, point clouds drawn from client-side arrays, and the simple and closed solids.
// Includes the family headers, one a family.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <Nuv/NuvLines.h>
#include <Nuv/NuvPoints.h>
#include <Nuv/NuvPolygon.h>
#include <Nuv/NuvPrimitives.h>
#include <Nuv/NuvQuadrics.h>
#include <Nuv/NuvScene.h>
#include <Nuv/NuvSimpleObjects.h>
#include <Nuv/NuvSolids.h>
#include <Nuv/VectorLists.h>

namespace NUV_EXPORT nuv {

}  // namespace nuv
