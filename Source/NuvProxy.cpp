#include <Nuv/NuvProxy.h>

#include <Nuv/NuvScene.h>
#include <Nuv/NuvStore.h>
#include "OpenGL12Calls.h"
#include <Nuv/XOpenGL.h>

namespace nuv {

// =======================================================================================
// Proxy object

TNuvProxyObject::TNuvProxyObject(TComponent* owner) : TNuvBaseSceneObject(owner) {
  FObjectStyle |= sfResetStateAfter;
  FExtentsUnnotified = true;
}

void TNuvProxyObject::SetMasterObject(TNuvBaseSceneObject* value) {
  if (value == FMasterObject) return;
  if (FMasterObject && FMasterObject != this) RemoveFreeNotification(FMasterObject);
  FMasterObject = value;
  if (FMasterObject && FMasterObject != this) FreeNotification(FMasterObject);
  GeometryChanged();
}

void TNuvProxyObject::SetProxyOptions(TNuvProxyObjectOptions value) {
  StoreAndSignal(FProxyOptions, value, [this] { GeometryChanged(); });
}

void TNuvProxyObject::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component == FMasterObject) {
    FMasterObject = nullptr;
    if (!HasState(csDestroying)) GeometryChanged();
  }
  TNuvBaseSceneObject::Notification(component, operation);
}

void TNuvProxyObject::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvProxyObject*>(source)) SetMasterObject(src->FMasterObject);
  TNuvBaseSceneObject::Assign(source);
}

void TNuvProxyObject::RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  if (FRendering) return;
  FRendering = true;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{FRendering};
  TNuvBaseSceneObject* master = FMasterObject;
  const bool masterEffects = master && (FProxyOptions & pooEffects) && master->HasEffects();
  if (master && (FProxyOptions & pooObjects)) {
    // Brought up to date first: a master that is itself not drawn (often hidden) would
    // otherwise lend a matrix from before its last move.
    if (FProxyOptions & pooTransformation) glMultMatrixf(&master->LocalMatrix()[0].X);
    master->RenderContent(rci, renderSelf, renderChildren);
  }
  if (renderChildren && Count() > 0) RenderChildRange(0, Count() - 1, rci);
  if (masterEffects) master->EffectsIfAssigned()->RenderPostEffects(Scene() ? Scene()->CurrentBuffer() : nullptr, rci);
  ClearChangeFlag(chDisplayList);
}

TVector TNuvProxyObject::UnscaledHalfExtents() const {
  if (!FMasterObject || FQuerying) return TNuvBaseSceneObject::UnscaledHalfExtents();
  FQuerying = true;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{FQuerying};
  return FMasterObject->UnscaledHalfExtents();
}

bool TNuvProxyObject::IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint,
                                   TVector* hitNormal) {
  if (!FMasterObject || FQuerying) return false;
  FQuerying = true;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{FQuerying};
  TNuvBaseSceneObject* master = FMasterObject;
  // The proxy's axes stand for the master's own axes; with the master's transformation
  // applied on top (pooTransformation), for the axes of the master's parent.
  TMatrix masterFrame = master->AbsoluteMatrix();
  TMatrix masterFrameInverse = master->InvAbsoluteMatrix();
  if ((FProxyOptions & (pooObjects | pooTransformation)) == (pooObjects | pooTransformation)) {
    TMatrix localInverse = master->LocalMatrix();
    Mat4Invert(localInverse);
    masterFrame = Mat4Multiply(localInverse, masterFrame);
    masterFrameInverse = Mat4Multiply(masterFrameInverse, master->LocalMatrix());
  }
  const TMatrix toMaster = Mat4Multiply(InvAbsoluteMatrix(), masterFrame);
  const TMatrix fromMaster = Mat4Multiply(masterFrameInverse, AbsoluteMatrix());
  const TVector start = Mat4TransformVec4({rayStart.X, rayStart.Y, rayStart.Z, 1}, toMaster);
  TVector vector = Mat4TransformVec4({rayVector.X, rayVector.Y, rayVector.Z, 0}, toMaster);
  Vec4Normalize(vector);
  TVector point{}, normal{};
  if (!master->IntersectRay(start, vector, &point, &normal)) return false;
  if (hitNormal) {
    TVector n = Mat4TransformVec4({normal.X, normal.Y, normal.Z, 0}, fromMaster);
    Vec4Normalize(n);
    *hitNormal = n;
  }
  if (hitPoint) *hitPoint = Mat4TransformVec4({point.X, point.Y, point.Z, 1}, fromMaster);
  return true;
}

std::unique_ptr<TNuvSilhouette> TNuvProxyObject::BuildSilhouette(const TSilhouetteRequest& request) {
  if (!FMasterObject || FQuerying) return nullptr;
  FQuerying = true;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{FQuerying};
  return FMasterObject->BuildSilhouette(request);
}

// =======================================================================================
// Direct-render object

TNuvDirectOpenGL::TNuvDirectOpenGL(TComponent* owner) : TNuvImmaterialSceneObject(owner) {
  FObjectStyle |= sfDirectRender | sfResetStateAfter;
}

void TNuvDirectOpenGL::SetUseBuildList(bool value) {
  if (value == FUseBuildList) return;
  FUseBuildList = value;
  if (value)
    FObjectStyle &= static_cast<TNuvObjectStyle>(~sfDirectRender);
  else
    FObjectStyle |= sfDirectRender;
  // A list compiled before the handler last ran directly no longer matches it.
  GeometryChanged();
}

void TNuvDirectOpenGL::EmitGeometry(TRenderContextInfo& rci) {
  if (!OnRender) return;
  SetTexCoordMapping(mtcmNull);
  SetTexCoordMapping(mtcmMain);
  OnRender(rci);
}

void TNuvDirectOpenGL::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvDirectOpenGL*>(source)) SetUseBuildList(src->FUseBuildList);
  TNuvImmaterialSceneObject::Assign(source);
}

// =======================================================================================
// Start-up: the unit's streamable classes, so declarations can name them

namespace {

const struct TNuvProxyStartUp {
  TNuvProxyStartUp() {
    RegisterSceneObjectClass<TNuvProxyObject>();
    // It reacts only to the removal of the object it is linked to (its master).
    TComponent::NoteLinksOnlyClass(typeid(TNuvProxyObject));
    RegisterSceneObjectClass<TNuvDirectOpenGL>();
  }
} gProxyStartUp;

}  // namespace

// Named by the hub unit's start-up anchor, so that a program linking the library keeps
// this object, and with it the registrations above.
extern "C" void NuvProxyStartUpAnchor() {}

}  // namespace nuv
