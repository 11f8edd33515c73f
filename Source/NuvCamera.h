// The camera a buffer renders through.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <Nuv/NuvBaseSceneObject.h>

namespace NUV_EXPORT nuv {

// ---------------------------------------------------------------------------------------
// Camera

enum TNuvCameraStyle : std::uint8_t { csPerspective, csOrthogonal, csOrtho2D, csCustom, csInfinitePerspective };

using TOnCustomPerspective =
    std::function<void(const TRectangle& viewport, int width, int height, int dpi, float& viewPortRadius)>;

/// The object a buffer renders through: a lens model for the projection, its placement
/// (or its target) for the view. The target is referenced, cleared by free notification.
class TNuvCamera : public TNuvBaseSceneObject {
public:
  explicit TNuvCamera(TComponent* owner);
  ~TNuvCamera() override;

  /// The lens, in millimetres (default 50; a value <= 0 becomes 1), seen through a picture
  /// shown at 96 dpi: with M the larger side of the picture in pixels, the near plane lies
  /// at NearPlane = FocalLength * 2 * 96 / (25.4 * M) and the full angle of view across a
  /// side of S pixels is 2 * atan(25.4 * S / (4 * FocalLength * 96 * SceneScale)). The
  /// angle grows with the picture: 483 x 462 pixels at 50 mm see about 65 degrees across
  /// with the near plane at 0.78, but 64 x 64 pixels see only 9.7 degrees with the near
  /// plane at 5.9 scene units, so a camera 5 units from its object draws nothing at all.
  /// For small pictures use a shorter FocalLength (64 x 64 at 6.5 mm: 66 degrees, 0.77).
  float FocalLength() const { return FFocalLength; }
  void SetFocalLength(float value);
  /// How far beyond the near plane the view reaches (scene units, default 100): the far
  /// plane is NearPlane + DepthOfView.
  float DepthOfView() const { return FDepthOfView; }
  void SetDepthOfView(float value);
  float SceneScale() const { return FSceneScale; }
  void SetSceneScale(float value);
  TNuvCameraStyle CameraStyle() const { return FCameraStyle; }
  void SetCameraStyle(TNuvCameraStyle value);
  TNuvBaseSceneObject* TargetObject() const { return FTargetObject; }
  void SetTargetObject(TNuvBaseSceneObject* value);
  TOnCustomPerspective OnCustomPerspective;
  std::function<void(TNuvCamera*)> OnCustomView;

  /// Distance of the near clipping plane at the last frame (see FocalLength: it follows
  /// the focal length and the picture size); 0 before the first frame, -1 after csOrtho2D.
  float NearPlane() const { return FNearPlane; }
  float ViewPortRadius() const { return FViewPortRadius; }
  const TVector& AbsViewDirection() const { return FAbsViewDirection; }

  /// Multiplies the current GL matrix by the projection for a width x height buffer.
  void ApplyProjection(const TRectangle& viewport, int width, int height, int dpi);
  /// Multiplies the current GL matrix by the view; records AbsViewDirection.
  void ApplyView();
  /// Orbits around TargetObject by the two angles, in degrees; nothing without a target.
  void OrbitAroundTarget(float pitchDelta, float turnDelta) { OrbitAroundObject(FTargetObject, pitchDelta, turnDelta); }
  void ScaleDistanceToTarget(float factor);

  void RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  bool IntersectRay(const TVector&, const TVector&, TVector* = nullptr, TVector* = nullptr) override { return false; }

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  float FFocalLength = 50, FDepthOfView = 100, FSceneScale = 1;
  TNuvCameraStyle FCameraStyle = csPerspective;
  TNuvBaseSceneObject* FTargetObject = nullptr;
  float FNearPlane = 0, FViewPortRadius = 0;
  TVector FAbsViewDirection{};
};

}  // namespace nuv
