// Geometric primitives: the quadric base of the curved objects, the latitude/longitude
// sphere, point clouds drawn from client-side arrays, and the simple and closed solids.
// Includes the family headers, one a family.
#pragma once

#include "NuvLines.h"
#include "NuvPoints.h"
#include "NuvPolygon.h"
#include "NuvPrimitives.h"
#include "NuvQuadrics.h"
#include "NuvScene.h"
#include "NuvSimpleObjects.h"
#include "NuvSolids.h"
#include "VectorLists.h"
