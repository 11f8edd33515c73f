// The flat day-and-night map: the whole Earth in the equirectangular projection (longitude
// -180 to 180 left to right, latitude 90 to -90 top to bottom) filling the picture, drawn
// by the scene's camera with an orthogonal projection over a mesh of the globe's texture.
// Each vertex carries the normal the globe has at its place, turned as the sun light is
// turned, so the fixed-function lighting lights the map as it lights the globe, vertex by
// vertex; the mesh has a vertex every degree, so the terminator is smooth. The markers
// shown on the globe show on the map, and the city lights take a second pass over the mesh.
// The globe's layers show on the map too, flat, in the globe's order from the ground up: the
// markers, the arcs, the clouds, then the labels over everything. The mesh is drawn from
// vertex arrays: its places and texture coordinates are made once, its normals (or its suns'
// heights) once a frame; the city lights' passes draw only the runs of it the night reaches.
#pragma once

#include <cstdint>
#include <vector>

#include "PlanetScene.h"

/// Vertices of the map's mesh per degree of longitude and latitude.
constexpr int kMapVerticesPerDegree = 1;
/// The map's picture size when none is given: the projection's own 2:1.
constexpr int kDefaultMapWidth = 1024, kDefaultMapHeight = 512;
/// The sine of the sun's height (about 1.1 degrees) above which both city lights' ramps (the
/// declared and the realistic one) are zero, the texels their linear filtering reaches too.
constexpr float kMapDaySine = 0.02f;
/// How far the layers lie in front of the map's plane (scene units, towards the camera):
/// the depth test keeps them in the globe's order whatever order they are drawn in.
constexpr float kMapMarkersHeight = 1, kMapArcsHeight = 2, kMapCloudsHeight = 3;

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
  /// The city lights' pass over the mesh while the planet's city lights are on (and the
  /// realistic lighting, which draws its own, is off).
  nuv::TNuvDirectOpenGL* dglMapLights = nullptr;

  /// The map's points again from the planet's markers for its picked date.
  void MarkersChanged();
  void SetMarkerStyle(nuv::TNuvPointStyle style) { ptsMapLocations->SetStyle(style); }

  /// The mesh's triangles as the sun lights them: the globe texture's coordinates on unit 0
  /// and at each vertex the globe's normal there, turned as the sun light is. The clouds
  /// draw over the map with these.
  void EmitLit();
  /// The mesh's triangles with the globe texture's coordinates on unit 0 and, on unit 1, the
  /// sun's height at each vertex as the globe's passes generate it: s = 0.5 - sine / 2.2,
  /// 0.05 for the sun overhead, 0.95 for the sun underfoot. With `nightOnly`, only the
  /// triangles with a vertex where the sun is less than kMapDaySine up: what the overlays of
  /// the city lights draw, whose ramps add nothing where it is higher.
  void EmitSunHeight(bool nightOnly = false);
  /// Draws the mesh as the map first drew it: vertex by vertex between glBegin and glEnd
  /// instead of from the arrays, every pass over all of it. The same picture, slower; what the
  /// benchmark and the tests compare the arrays with.
  bool Immediate = false;

private:
  void RenderLights(nuv::TRenderContextInfo& rci);
  void Emit(bool sunHeight, bool nightOnly);
  void EmitImmediate(bool sunHeight);
  TPlanetScene& FPlanet;
  std::vector<nuv::TAffineVector> FNormals;  // the globe's local normal at each vertex, row by row
  std::vector<float> FPlaces, FTexCoords;    // x, y, 0 and s, t of each vertex, row by row
  std::vector<std::uint32_t> FStrips;        // each row's triangle strip, down to the next row
  std::vector<float> FTurned, FHeights;      // this frame's normals and suns' heights
  std::vector<std::uint8_t> FNight;          // per vertex: the sun below kMapDaySine
};
