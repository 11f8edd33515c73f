// Where the planet viewer's camera stands: a start place looking at any latitude and
// longitude from any distance, the zoom bounds that keep the whole globe between the clipping
// planes, and the sizes of the markers and stars on a scaled screen.
#pragma once

#include "PlanetScene.h"

/// The camera distances (from the globe's centre, in scene units) between which the whole
/// globe lies beyond the near clipping plane and before the far one.
struct TZoomBounds {
  float Nearest = 0, Farthest = 0;
};
/// The bounds for a camera of `focalLength` and `depthOfView` rendering a `width` x
/// `height` picture at `dpi` (the near plane lies at 2 focalLength dpi / (25.4 max(w, h)),
/// the far one depthOfView beyond it): the globe's surface stays a quarter of the near
/// distance beyond the near plane, and its far side 1 % of the far distance before the far
/// plane.
TZoomBounds ZoomBounds(float globeRadius, float focalLength, float depthOfView, int width, int height, int dpi);
/// The bounds for the scene's own globe and camera.
TZoomBounds ZoomBounds(TPlanetScene& planet, int width, int height, int dpi);
/// The bounds of the declared globe (radius 5) and camera (focal length 50, depth of view
/// 100) in globe radii, for checking a command line before a scene exists.
TZoomBounds DeclaredZoomBoundsInRadii(int width, int height);

/// Moves the camera along its line to the globe's centre into the bounds; true if it moved.
bool KeepCameraInZoomBounds(TPlanetScene& planet, int width, int height, int dpi);

/// Places the camera as Options.LookAt and Options.Distance say (nothing when neither is
/// set): on the line from the globe's centre through the point LookAt as the globe stands at
/// cadencer time `time`, at Distance globe radii (else at its present distance). Within
/// the orbit's reach of a pole the camera's up turns to the point's north, since the
/// declared up would lie along the line of sight.
void PlaceCamera(TPlanetScene& planet, double time);

/// Sizes the markers (4 pixels) and the stars (1.2 pixels) for a screen of `scale` device
/// pixels per logical pixel, as the rest of the picture grows; no change at a scale of 1.
void ScaleToScreen(TPlanetScene& planet, double scale);
