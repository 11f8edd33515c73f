// The flat day-and-night map: the whole Earth in the equirectangular projection (longitude
// -180 to 180 left to right, latitude 90 to -90 top to bottom) filling the picture, drawn
// by the scene's camera with an orthogonal projection over a mesh of the globe's texture.
// Each vertex carries the normal the globe has at its place, turned as the sun light is
// turned, so the fixed-function lighting lights the map as it lights the globe, vertex by
// vertex; the mesh has a vertex every degree, so the terminator is smooth. The markers
// shown on the globe show on the map, and the city lights take a second pass over the mesh.
#pragma once

#include <vector>

#include "PlanetScene.h"

/// Vertices of the map's mesh per degree of longitude and latitude.
constexpr int kMapVerticesPerDegree = 1;
/// The map's picture size when none is given: the projection's own 2:1.
constexpr int kDefaultMapWidth = 1024, kDefaultMapHeight = 512;

/// The place a point of a map picture of `width` x `height` pixels shows: pixel (i, j)
/// covers [i, i + 1) x [j, j + 1), the picture's left edge at longitude -180, its top at
/// latitude 90.
void MapPlace(int width, int height, double x, double y, double& latitude, double& longitude);
/// Where a place lies on that picture (the inverse of MapPlace).
void MapPoint(int width, int height, double latitude, double longitude, double& x, double& y);

/// The map's scene objects, added to a planet scene by TPlanetScene::ShowMap: the globe and
/// the sky hidden, the camera made orthogonal over the map's rectangle.
class TPlanetMap {
public:
  TPlanetMap(TPlanetScene& planet, nuv::TComponent* owner);

  /// The mesh, at the objects' root, wearing the globe's material.
  nuv::TNuvDirectOpenGL* dglMap = nullptr;
  /// The shown markers at their places on the map, in the globe points' colours and style.
  nuv::TNuvPoints* ptsMapLocations = nullptr;
  /// The city lights' pass over the mesh while the planet's city lights are on.
  nuv::TNuvDirectOpenGL* dglMapLights = nullptr;

  /// The map's points again from the planet's markers for its picked date.
  void MarkersChanged();
  void SetMarkerStyle(nuv::TNuvPointStyle style) { ptsMapLocations->SetStyle(style); }

private:
  void RenderMesh(nuv::TRenderContextInfo& rci);
  void RenderLights(nuv::TRenderContextInfo& rci);
  /// The mesh's vertices: the normals turned by the sun light's absolute orientation; with
  /// `twilight`, on texture unit 1 the sun's height looked up in the globe's twilight ramp.
  void EmitMesh(bool twilight);
  TPlanetScene& FPlanet;
  std::vector<nuv::TAffineVector> FNormals;  // the globe's local normal at each vertex, row by row
};
