/*
 * Turns a camera's lens settings and placement into OpenGL matrices. ApplyProjection and ApplyView
 * multiply whatever matrix is current, so the caller must select the right one before each call.
 * The setters store a lens value, a style or a target and pass the change on; both Apply methods
 * read those fields again when called. They also record results for the getters: near plane,
 * viewport radius and view direction. The target is a plain pointer, kept valid through free
 * notifications.
 */
#include <Nuv/NuvCamera.h>

#include <cmath>

#include <Nuv/NuvScene.h>
#include <Nuv/NuvStore.h>
#include "OpenGL12Calls.h"
#include <Nuv/XOpenGL.h>

namespace nuv {

// The assertions of the scene family name its unit, Source/NuvScene.
#undef NUV_ASSERTION_FILE
#define NUV_ASSERTION_FILE "Source/NuvScene.cpp"

// =======================================================================================
// Camera

TNuvCamera::TNuvCamera(TComponent* owner) : TNuvBaseSceneObject(owner) {
  // The temporary has no owner and only feeds Assign. A new camera looks down negative Z, as
  // OpenGL's eye space does.
  TNuvCoordinates initial(nullptr, TVector{0, 0, -1, 0}, ckFree);
  Direction()->Assign(&initial);
}

TNuvCamera::~TNuvCamera() {
  // Viewers and buffers let go of the camera while it is still a camera.
  SendFreeNotifications();
  // Also withdraws the free notification registered with the target.
  SetTargetObject(nullptr);
}

void TNuvCamera::SetFocalLength(float value) {
  // The near plane is proportional to the focal length, and glFrustum accepts only a positive one.
  if (value <= 0) value = 1;
  StoreAndSignal(FFocalLength, value, [this] {
    if (!IsLoading()) PlacementChanged();
  });
}

void TNuvCamera::SetDepthOfView(float value) {
  StoreAndSignal(FDepthOfView, value, [this] {
    if (!IsLoading()) PlacementChanged();
  });
}

void TNuvCamera::SetSceneScale(float value) {
  // ApplyProjection divides by the scale. Negative values pass.
  if (value == 0) value = 1;
  StoreAndSignal(FSceneScale, value, [this] { SignalChange(this); });
}

void TNuvCamera::SetCameraStyle(TNuvCameraStyle value) {
  StoreAndSignal(FCameraStyle, value, [this] { SignalChange(this); });
}

void TNuvCamera::SetTargetObject(TNuvBaseSceneObject* value) {
  if (value == FTargetObject) return;
  if (FTargetObject) RemoveFreeNotification(FTargetObject);
  FTargetObject = value;
  if (FTargetObject) FreeNotification(FTargetObject);
  if (!IsLoading() && !HasState(csDestroying)) PlacementChanged();
}

void TNuvCamera::Notification(TComponent* component, TOperation operation) {
  // The target is already going, so the pointer is simply dropped, without RemoveFreeNotification
  // or PlacementChanged.
  if (operation == TOperation::opRemove && component == FTargetObject) FTargetObject = nullptr;
  TNuvBaseSceneObject::Notification(component, operation);
}

void TNuvCamera::ApplyProjection(const TRectangle& viewport, int width, int height, int dpi) {
  // An empty picture would divide by zero below; the matrix and the recorded values stay as they
  // were.
  if (width < 1 || height < 1) return;
  if (FCameraStyle == csOrtho2D) {
    gluOrtho2D(0, width, 0, height);
    // gluOrtho2D puts its near plane at -1. One unit is one pixel, and the radius is half the
    // diagonal: 300 x 400 gives 250.
    FNearPlane = -1;
    FViewPortRadius = std::sqrt(static_cast<float>(width) * width + static_cast<float>(height) * height) / 2;
    return;
  }
  if (FCameraStyle == csCustom) {
    FViewPortRadius = std::sqrt(static_cast<float>(width) * width + static_cast<float>(height) * height) / 2;
    // No matrix is multiplied here for this style. The handler gets the radius by reference and
    // may replace it; FNearPlane keeps its last value.
    if (OnCustomPerspective) OnCustomPerspective(viewport, width, height, dpi, FViewPortRadius);
    return;
  }
  const double w = width, h = height;
  const double maxDim = std::max(w, h);
  double qx, qy;
  if (FCameraStyle == csOrthogonal) {
    // With a viewport covering the picture, the larger side spans 100 / (FocalLength * SceneScale)
    // units, so 2 at 50 mm and scale 1.
    qx = 100.0 / (w * FFocalLength * FSceneScale);
    qy = 100.0 / (h * FFocalLength * FSceneScale);
  } else {
    qx = 1.0 / (w * FSceneScale);
    qy = 1.0 / (h * FSceneScale);
  }
  // The edges are measured from the centre of the picture, so a partial viewport gets an
  // off-centre slice of the same view. For 800 x 600 at scale 1 the full viewport gives right 0.5
  // and top 0.375, with left and bottom their negatives; the left half alone (Width 400) gives
  // right 0.
  const double right = w * ((2.0 * viewport.Width + 2.0 * viewport.Left - w) * qx) / (2 * maxDim);
  const double left = -w * ((w - 2.0 * viewport.Left) * qx) / (2 * maxDim);
  const double top = h * ((2.0 * viewport.Height + 2.0 * viewport.Top - h) * qy) / (2 * maxDim);
  const double bottom = -h * ((h - 2.0 * viewport.Top) * qy) / (2 * maxDim);
  FNearPlane = static_cast<float>(FFocalLength * 2.0 * dpi / (25.4 * maxDim));
  const double farPlane = static_cast<double>(FNearPlane) + FDepthOfView;
  switch (FCameraStyle) {
    case csPerspective: glFrustum(left, right, bottom, top, FNearPlane, farPlane); break;
    case csOrthogonal: glOrtho(left, right, bottom, top, FNearPlane, farPlane); break;
    case csInfinitePerspective: {
      // Each m[i] is one OpenGL column. There is no far plane, so DepthOfView has no effect. Depth
      // at distance d comes out as (1 - e) + (e - 2) * near / d: -1 at the near plane, nearing
      // 0.9999 far away. Thus e keeps even the remotest points just inside the clip limit of 1.
      constexpr float e = 0.0001f;
      TMatrix m = IdentityMatrix;
      m[0][0] = static_cast<float>(2 * FNearPlane / (right - left));
      m[1][1] = static_cast<float>(2 * FNearPlane / (top - bottom));
      m[2][0] = static_cast<float>((right + left) / (right - left));
      m[2][1] = static_cast<float>((top + bottom) / (top - bottom));
      m[2][2] = e - 1;
      m[2][3] = -1;
      m[3][2] = (e - 2) * FNearPlane;
      m[3][3] = 0;
      glMultMatrixf(&m[0].X);
      break;
    }
    default: NUV_ASSERT_RULE(false, "the camera style must be one of the declared styles");
  }
  // For a perspective this is the tangent of the angle between the axis and the top right corner:
  // 0.625 / 0.472 = 1.32 for 800 x 600 at 50 mm and 96 dpi.
  FViewPortRadius = static_cast<float>(std::sqrt(right * right + top * top) / FNearPlane);
}

void TNuvCamera::ApplyView() {
  if (OnCustomView) {
    // The handler replaces the whole view: FAbsViewDirection and the change flag are left
    // untouched.
    OnCustomView(this);
    return;
  }
  const TVector p = AbsPosition();
  if (FTargetObject) {
    const TVector t = FTargetObject->AbsPosition();
    FAbsViewDirection = Vec4Sub(t, p);
    Vec4Normalize(FAbsViewDirection);
    const TVector& u = Up()->Value();
    gluLookAt(p.X, p.Y, p.Z, t.X, t.Y, t.Z, u.X, u.Y, u.Z);
  } else {
    const TMatrix parentMatrix = Parent() ? Parent()->AbsMatrix() : IdentityMatrix;
    // Direction and Up are relative to the parent, while p is already absolute. gluLookAt wants a
    // point to look at, hence p + d below.
    const TVector d = Mat4TransformVec4(Direction()->Value(), parentMatrix);
    const TVector u = Mat4TransformVec4(Up()->Value(), parentMatrix);
    FAbsViewDirection = d;
    gluLookAt(p.X, p.Y, p.Z, p.X + d.X, p.Y + d.Y, p.Z + d.Z, u.X, u.Y, u.Z);
  }
  ClearChangeFlag(chDisplayList);
}

// Moves the camera along its line to the target: p + (p - t) * (factor - 1) equals t + (p - t) *
// factor. With the target at 0 and the camera at 4, factor 0.5 adds -2 and ends at 2. Factor 1
// changes nothing.
void TNuvCamera::ScaleDistanceToTarget(float factor) {
  if (!FTargetObject) return;
  const TVector t = FTargetObject->AbsPosition();
  const TVector p = AbsPosition();
  TVector v = Vec4Sub(p, t);
  Vec4Scale(v, factor - 1);
  TVector position = Vec4Add(p, v);
  // Position is stored in the parent's coordinates, but the sum is absolute.
  if (Parent()) position = Parent()->AbsToLocal(position);
  Position()->SetPosition(position.X, position.Y, position.Z);
}

void TNuvCamera::RenderContent(TRenderContextInfo& rci, bool /*renderSelf*/, bool renderChildren) {
  // The camera draws nothing of its own; the count check avoids a range ending at -1.
  if (renderChildren && Count() > 0) RenderChildRange(0, Count() - 1, rci);
}

// =======================================================================================
// Start-up: the unit's streamable classes, so declarations can name them

namespace {

// The constructor runs during static initialisation, which registers the class without an explicit
// call.
const struct TNuvCameraStartUp {
  TNuvCameraStartUp() {
    RegisterSceneObjectClass<TNuvCamera>();
    // It reacts only to the removal of the object it is linked to (its target).
    TComponent::NoteLinksOnlyClass(typeid(TNuvCamera));
  }
} gCameraStartUp;

}  // namespace

// Named by the hub unit's start-up anchor, so that a program linking the library keeps
// this object, and with it the registrations above.
extern "C" void NuvCameraStartUpAnchor() {}

}  // namespace nuv
