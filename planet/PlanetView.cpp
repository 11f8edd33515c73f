#include "PlanetView.h"

#include <algorithm>
#include <cmath>

using namespace nuv;

namespace {

// Declared in TPlanetScene::DeclareEarth and DeclareCamera.
constexpr float kGlobeRadius = 5, kFocalLength = 50, kDepthOfView = 100;
// The orbit keeps the camera this far (radians) from its up axis (OrbitAroundObject).
constexpr float kOrbitPoleReach = 0.025f;

TVector Direction(const TVector& v) { return {v.X, v.Y, v.Z, 0}; }

}  // namespace

TZoomBounds ZoomBounds(float globeRadius, float focalLength, float depthOfView, int width, int height, int dpi) {
  const double near = focalLength * 2.0 * dpi / (25.4 * std::max(1, std::max(width, height)));
  TZoomBounds b;
  b.Nearest = static_cast<float>(globeRadius + 1.25 * near);
  b.Farthest = static_cast<float>(0.99 * (near + depthOfView) - globeRadius);
  b.Farthest = std::max(b.Farthest, b.Nearest);  // pictures of a few pixels: the near bound holds
  return b;
}

TZoomBounds ZoomBounds(TPlanetScene& planet, int width, int height, int dpi) {
  const TNuvCamera& camera = *planet.NuvCamera1;
  return ZoomBounds(planet.sphEarth->Radius(), camera.FocalLength(), camera.DepthOfView(), width, height, dpi);
}

TZoomBounds DeclaredZoomBoundsInRadii(int width, int height) {
  TZoomBounds b = ZoomBounds(kGlobeRadius, kFocalLength, kDepthOfView, width, height, TNuvSceneBuffer::RenderResolution);
  b.Nearest /= kGlobeRadius;
  b.Farthest /= kGlobeRadius;
  return b;
}

bool KeepCameraInZoomBounds(TPlanetScene& planet, int width, int height, int dpi) {
  TNuvCamera* camera = planet.NuvCamera1;
  const TZoomBounds b = ZoomBounds(planet, width, height, dpi);
  const TVector centre = planet.sphEarth->AbsPosition();
  const TVector offset = Vec4Sub(camera->AbsPosition(), centre);
  const float distance = Vec3Length(offset);
  if (distance >= b.Nearest && distance <= b.Farthest) return false;
  const float wanted = std::clamp(distance, b.Nearest, b.Farthest);
  // A camera at the centre has no line: it backs out towards +Z, where the declared one stands.
  const TVector line = distance > 1e-6f ? Vec4Scaled(offset, 1 / distance) : TVector{0, 0, 1, 0};
  TVector position = Vec4Add(centre, Vec4Scaled(line, wanted));
  position.W = 1;
  if (camera->Parent()) position = camera->Parent()->AbsToLocal(position);
  camera->Position()->SetPosition(position.X, position.Y, position.Z);
  return true;
}

void PlaceCamera(TPlanetScene& planet, double time) {
  const TPlanetSceneOptions& o = planet.Options;
  if (!o.LookAt && !o.Distance) return;
  TNuvCamera* camera = planet.NuvCamera1;
  TNuvSphere* globe = planet.sphEarth;
  const TVector centre = globe->AbsPosition();
  const TVector offset = Vec4Sub(camera->AbsPosition(), centre);
  const float present = Vec3Length(offset);
  const float distance = o.Distance ? static_cast<float>(*o.Distance * globe->Radius()) : present;
  TVector line = present > 1e-6f ? Vec4Scaled(offset, 1 / present) : TVector{0, 0, 1, 0};
  TVector up = camera->Up()->Value();
  if (o.LookAt) {
    // The globe as the cadencer's step at `time` turns it: a twin in a scene of its own,
    // placed as the globe is now and turned as Spin turns it.
    TNuvScene scratch(nullptr);
    auto* twin = scratch.ObjectRoot()->CreateChild<TNuvBaseSceneObject>();
    const TVector d = globe->Direction()->Value(), u = globe->Up()->Value();
    twin->Direction()->SetDirection(d.X, d.Y, d.Z);
    twin->Up()->SetDirection(u.X, u.Y, u.Z);
    twin->SetTurnAngle(static_cast<float>(15 * time) - globe->TurnAngle());
    TMarkerPosition place;
    place.Latitude = static_cast<float>(o.LookAt->first);
    place.Longitude = static_cast<float>(o.LookAt->second);
    const TAffineVector local = MarkerToSpherePoint(place, 1);
    line = Direction(twin->LocalToAbs({local.X, local.Y, local.Z, 0}));
    const float length = Vec3Length(line);
    if (length > 0) line = Vec4Scaled(line, 1 / length);
    const float fromUp = std::acos(std::clamp(Vec3Dot(Vec3FromVec4(line), Vec3FromVec4(up)), -1.0f, 1.0f));
    if (fromUp < kOrbitPoleReach || fromUp > 3.14159265f - kOrbitPoleReach) {
      // The point's north along the globe: the derivative of its place by latitude.
      const float phi = place.Latitude * 3.14159265f / 180, theta = (-place.Longitude - 90) * 3.14159265f / 180;
      const TVector north = {-std::cos(theta) * std::sin(phi), std::cos(phi), -std::sin(theta) * std::sin(phi), 0};
      up = Direction(twin->LocalToAbs(north));
      camera->Up()->SetDirection(up.X, up.Y, up.Z);
    }
  }
  TVector position = Vec4Add(centre, Vec4Scaled(line, distance));
  position.W = 1;
  if (camera->Parent()) position = camera->Parent()->AbsToLocal(position);
  camera->Position()->SetPosition(position.X, position.Y, position.Z);
}

void ScaleToScreen(TPlanetScene& planet, double scale) {
  planet.PixelScale = scale;
  planet.ptsLocations->SetSize(static_cast<float>(4 * scale));
  planet.sdSky->SetStarSize(static_cast<float>(1.2 * scale));
}
