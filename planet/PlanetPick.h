// What lies under a pixel of the planet viewer: a shown marker, a point of the globe, or
// the sky. The ray through the pixel follows the camera's lens and placement as the buffer
// renders them; the globe is found with the scene's nearest ray hit and the globe's own ray
// test, the marker with the spatial index of the shown markers.
#pragma once

#include <string>

#include "PlanetScene.h"

namespace nuv {
class TNuvSceneBuffer;
}

/// The picture a pick refers to: its size in device pixels and its dpi (96 at a scale of 1;
/// the scene viewer's grows with the screen's scale).
struct TPickView {
  int Width = kDeclaredViewerWidth, Height = kDeclaredViewerHeight;
  int Dpi = 96;
};
/// The view a buffer renders (its size and device dpi).
TPickView PickViewOf(const nuv::TNuvSceneBuffer& buffer);

struct TPickResult {
  enum TWhat { Sky, Globe, Marker } What = Sky;
  /// The point of the globe (Globe), or the marker's own place (Marker), in degrees.
  double Latitude = 0, Longitude = 0;
  /// The marker's index in the marker list (Marker), -1 otherwise.
  int MarkerIndex = -1;
};

/// A marker is picked when its point is at most this many pixels (at a scale of 1; device
/// pixels grow with the scale) from the pointer.
constexpr double kPickPixels = 5;

/// What the pixel at (x, y) shows, in device pixels from the picture's top left corner
/// (pixel (i, j) covers [i, i + 1) x [j, j + 1)): the nearest visible shown marker within
/// kPickPixels, else the point of the globe, else the sky. Uses the scene as it is now (the
/// globe's turn, the camera's place) and the markers of the last RebuildMarkerPoints.
TPickResult PickPlanet(TPlanetScene& planet, const TPickView& view, double x, double y);

/// One line for scripts: `marker INDEX "NAME" LAT LON KIND DATE` (the name quoted, with \\,
/// \" and control characters escaped; the place as the file gives it; DATE as yyyy-mm-dd),
/// `globe LAT LON` (4 decimals) or `sky`.
std::string PickLine(const TPlanetScene& planet, const TPickResult& pick);
/// The tooltip: the marker's name (when it has one), its place as "51.5074° N, 0.1278° W",
/// its kind and date; the place of the globe; empty over the sky.
std::string PickTooltip(const TPlanetScene& planet, const TPickResult& pick);
