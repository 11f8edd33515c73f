#include <Nuv/NuvBaseSceneObject.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>

#include <Nuv/NuvScene.h>
#include <Nuv/NuvStore.h>
#include "OpenGL12Calls.h"
#include "Private/NuvCulling.h"
#include <Nuv/XOpenGL.h>

namespace nuv {

// The assertions of the scene family name its unit, Source/NuvScene.
#undef NUV_ASSERTION_FILE
#define NUV_ASSERTION_FILE "Source/NuvScene.cpp"

std::function<void(TNuvBaseSceneObject*)> TNuvBaseSceneObject::OnSceneObjectRename;

namespace {

constexpr TVector kPositionDefault{0, 0, 0, 1};
constexpr TVector kDirectionDefault{0, 0, 1, 0};
constexpr TVector kUpDefault{0, 1, 0, 0};
constexpr TVector kScaleDefault{1, 1, 1, 0};

// Whether the buffer rendering this walk has its depth test on.
bool BufferDepthTest(const TRenderContextInfo& rci) {
  const TNuvSceneBuffer* buffer = rci.Scene ? rci.Scene->CurrentBuffer() : nullptr;
  return buffer ? buffer->DepthTest() : true;
}

// The right-hand axis of a direction/up pair, with the fall-backs used when they are
// (nearly) parallel.
TAffineVector RightOf(const TAffineVector& direction, const TAffineVector& up) {
  TAffineVector right = Vec3Cross(direction, up);
  if (Vec3Length(right) < 1e-5f) {
    right = Vec3Cross(TAffineVector{0, 0, 1}, up);
    if (Vec3Length(right) < 1e-5f) right = Vec3Cross(TAffineVector{1, 0, 0}, up);
  }
  return right;
}

}  // namespace

// =======================================================================================
// TNuvBaseSceneObject

TNuvBaseSceneObject::TNuvBaseSceneObject(TComponent* owner)
    : TNuvUpdateAbleComponent(owner),
      FLocalMatrix(IdentityMatrix),
      FAbsoluteMatrix(IdentityMatrix),
      FInvAbsoluteMatrix(IdentityMatrix),
      FPosition(this, kPositionDefault, ckPoint),
      FDirection(this, kDirectionDefault, ckVector),
      FUp(this, kUpDefault, ckVector),
      FScale(this, kScaleDefault, ckVector),
      FRotation(this, TVector{0, 0, 0, 1}, ckFree) {}

TNuvBaseSceneObject::~TNuvBaseSceneObject() {
  SendFreeNotifications();
  FreeCamerasBelow();
  // The items may still ask for their object: they go while it is whole.
  FEffects.reset();
  FBehaviours.reset();
  if (FParent) FParent->RemoveChild(this, false);
  if (!FChildren.empty()) FreeChildren();
}

TNuvBaseSceneObject* TNuvBaseSceneObject::Children(int index) const {
  if (index < 0 || index >= Count()) throw EListError("Invalid list index");
  return FChildren[static_cast<std::size_t>(index)].get();
}

std::vector<TNuvBaseSceneObject*> TNuvBaseSceneObject::ChildList() const {
  std::vector<TNuvBaseSceneObject*> list;
  list.reserve(FChildren.size());
  for (const auto& child : FChildren) list.push_back(child.get());
  return list;
}

int TNuvBaseSceneObject::Index() const {
  if (!FParent) return -1;
  const auto& list = FParent->FChildren;
  const auto it = std::find_if(list.begin(), list.end(), [this](const auto& c) { return c.get() == this; });
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TNuvBaseSceneObject::SetIndex(int value) {
  if (!FParent) return;
  auto& list = FParent->FChildren;
  value = std::clamp(value, 0, static_cast<int>(list.size()) - 1);
  const int current = Index();
  if (value == current) return;
  // Taken out and put back through the tree operations, so that lights re-register and
  // the placement is marked changed as with any insertion.
  TNuvBaseSceneObject* parent = FParent;
  if (FScene) FScene->BeginUpdate();
  parent->RemoveChild(this, false);
  parent->InsertChild(value, this);
  if (FScene) FScene->EndUpdate();
}

void TNuvBaseSceneObject::SetScene(TNuvScene* value) {
  if (value == FScene) return;
  ReleaseHandles();
  FScene = value;
  for (auto& child : FChildren) child->SetScene(value);
}

void TNuvBaseSceneObject::AdoptIfOwnedByAnObject(TNuvBaseSceneObject* child) {
  // A child made by an object is owned by it; ownership follows it to its new parent, so
  // freeing the old parent does not free a child that has moved on.
  if (child->Owner() != this && dynamic_cast<TNuvBaseSceneObject*>(child->Owner())) InsertComponent(child);
}

void TNuvBaseSceneObject::AppendChild(TNuvBaseSceneObject* child) {
  if (child->FParent) child->FParent->RemoveChild(child, false);  // one parent owns it
  AdoptIfOwnedByAnObject(child);
  if (FScene) FScene->RegisterLightsIn(child);
  FChildren.emplace_back(child);
  FCullRecords.Insert(FCullRecords.Size());
  ChildrenChanged(nullptr);
  child->FParent = this;
  child->FIndexInParent = static_cast<std::uint32_t>(FChildren.size() - 1);
  BoundsChanged();
  child->SetScene(FScene);
  PlacementChanged();
}

void TNuvBaseSceneObject::InsertChild(int index, TNuvBaseSceneObject* child) {
  if (child->FParent) child->FParent->RemoveChild(child, false);
  AdoptIfOwnedByAnObject(child);
  index = std::clamp(index, 0, Count());
  FChildren.emplace(FChildren.begin() + index, child);
  FCullRecords.Insert(static_cast<std::size_t>(index));
  ChildrenChanged(nullptr);
  child->FParent = this;
  RenumberChildren(static_cast<std::size_t>(index));
  BoundsChanged();
  if (child->FScene != FScene) child->ReleaseHandles();
  child->SetScene(FScene);
  if (FScene) FScene->RegisterLightsIn(child);
  child->PlacementChanged();
}

void TNuvBaseSceneObject::RemoveChild(TNuvBaseSceneObject* child, bool keepChildren) {
  if (FScene) FScene->UnregisterLightsIn(child);
  const auto it = std::find_if(FChildren.begin(), FChildren.end(), [child](const auto& c) { return c.get() == child; });
  if (it != FChildren.end()) {
    (void)it->release();  // the caller has it now
    const auto index = static_cast<std::size_t>(it - FChildren.begin());
    FChildren.erase(it);
    FCullRecords.Erase(index);
    ChildrenChanged(child);
    RenumberChildren(index);
    BoundsChanged();
  }
  child->FParent = nullptr;
  child->FIndexInParent = 0;
  if (keepChildren) {
    BeginUpdate();
    while (child->Count() > 0) child->FChildren.front()->Reparent(this);
    EndUpdate();
  } else {
    SignalChange(this);
  }
}

void TNuvBaseSceneObject::Reparent(TNuvBaseSceneObject* newParent) {
  if (FParent) FParent->RemoveChild(this, false);
  if (newParent)
    newParent->AppendChild(this);
  else
    SetScene(nullptr);
}

void TNuvBaseSceneObject::FreeChildren() {
  FreeCamerasBelow();
  if (FScene) FScene->UnregisterLightsIn(this);
  while (!FChildren.empty()) {
    std::unique_ptr<TNuvBaseSceneObject> child = std::move(FChildren.back());
    FChildren.pop_back();
    FCullRecords.Erase(FCullRecords.Size() - 1);
    ChildrenChanged(child.get());
    child->FParent = nullptr;
    child.reset();
  }
  BoundsChanged();
}

void TNuvBaseSceneObject::ChildrenChanged(const TNuvBaseSceneObject* gone) {
  ++FChildrenChanges;
  // Only while a sorted walk is in progress (it empties the list when done).
  if (gone)
    for (auto& entry : FSortWork)
      if (entry.second == gone) entry.second = nullptr;
}

void TNuvBaseSceneObject::RenumberChildren(std::size_t first) {
  for (std::size_t i = first; i < FChildren.size(); ++i) FChildren[i]->FIndexInParent = static_cast<std::uint32_t>(i);
}

void TNuvBaseSceneObject::FreeCamerasBelow() {
  std::size_t i = 0;
  while (i < FChildren.size()) {
    TNuvBaseSceneObject* child = FChildren[i].get();
    child->FreeCamerasBelow();
    if (dynamic_cast<TNuvCamera*>(child)) {
      RemoveChild(child, true);
      const std::unique_ptr<TNuvBaseSceneObject> freed(child);
    } else {
      ++i;
    }
  }
}

// Change notification -------------------------------------------------------------------

void TNuvBaseSceneObject::SignalChange(TObject* /*sender*/) {
  if (FScene && FUpdateCount == 0 && !IsLoading()) FScene->SignalChange(this);
}

void TNuvBaseSceneObject::EndUpdate() {
  NUV_ASSERT_MSG(FUpdateCount >= 1, "Unbalanced Begin/EndUpdate");
  if (--FUpdateCount == 0) SignalChange(this);
}

void TNuvBaseSceneObject::GeometryChanged() {
  BoundsChanged();
  if (!(FChangeFlags & chDisplayList)) {
    FChangeFlags |= chDisplayList;
    SignalChange(this);
  } else if (FObjectStyle & sfDirectRender) {
    SignalChange(this);
  }
}

void TNuvBaseSceneObject::PlacementChanged() {
  // The parent's box holds this object placed by its local matrix.
  CullDataChanged();
  if (FParent) FParent->BoundsChanged();
  if (FChangeFlags & chLocalMatrix) return;
  FChangeFlags |= chLocalMatrix;
  InvalidateAbsoluteMatrices();
  if (!IsLoading()) SignalChange(this);
}

void TNuvBaseSceneObject::BoundsChanged() {
  // A box out of date has all its ancestors' out of date too, so the walk up stops at the
  // first one found so.
  for (TNuvBaseSceneObject* o = this; o; o = o->FParent) {
    o->CullDataChanged();
    if (!o->FBoxValid) break;
    o->FBoxValid = false;
  }
}

void TNuvBaseSceneObject::InvalidateAbsoluteMatrices() {
  constexpr TNuvChangeFlags both = chAbsoluteMatrix | chInverseMatrix;
  if ((FChangeFlags & both) == both) return;  // then the cull entry is stale already
  FChangeFlags |= both;
  CullDataChanged();
  for (auto& child : FChildren) child->InvalidateAbsoluteMatrices();
}

// Display list --------------------------------------------------------------------------

GLuint TNuvBaseSceneObject::CompiledList(TRenderContextInfo& rci) {
  if (FListHandle.Handle() != 0 && !(FChangeFlags & chDisplayList)) return FListHandle.Handle();
  FChangeFlags &= static_cast<TNuvChangeFlags>(~chDisplayList);
  if (FListHandle.Handle() == 0) FListHandle.Allocate();
  NUV_ASSERT_RULE(FListHandle.Handle() != 0, "the display list must be allocated in a current context");
  glNewList(FListHandle.Handle(), GL_COMPILE);
  try {
    EmitGeometry(rci);
  } catch (...) {
    glEndList();
    throw;
  }
  glEndList();
  return FListHandle.Handle();
}

void TNuvBaseSceneObject::ReleaseHandle() { FListHandle.Release(); }

void TNuvBaseSceneObject::ReleaseHandles() {
  for (auto& child : FChildren) child->ReleaseHandles();
  ReleaseHandle();
}

// Placement -----------------------------------------------------------------------------

void TNuvBaseSceneObject::SetPosition(const TNuvCoordinates* value) {
  FPosition.SetPosition(value->X(), value->Y(), value->Z());
}

void TNuvBaseSceneObject::SetDirection(const TNuvCoordinates* value) {
  if (value->X() != 0 || value->Y() != 0 || value->Z() != 0)
    FDirection.SetDirection(value->X(), value->Y(), value->Z());
}

void TNuvBaseSceneObject::SetUp(const TNuvCoordinates* value) {
  if (value->X() != 0 || value->Y() != 0 || value->Z() != 0) FUp.SetDirection(value->X(), value->Y(), value->Z());
}

void TNuvBaseSceneObject::SetScale(const TNuvCoordinates* value) {
  FScale.Assign(const_cast<TNuvCoordinates*>(value));
  PlacementChanged();
}

void TNuvBaseSceneObject::CoordinatesChanged(TNuvCoordinates* sender) {
  if (FInCoordinatesChanged) return;
  FInCoordinatesChanged = true;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{FInCoordinatesChanged};
  if (sender == &FDirection) {
    if (FDirection.Magnitude() == 0) FDirection.SetDirection(0, 0, 1);
    FDirection.MakeUnit();
    const TAffineVector right = RightOf(FDirection.Affine(), FUp.Affine());
    TAffineVector up = Vec3Cross(right, FDirection.Affine());
    Vec3Normalize(up);
    FUp.SetDirection(up.X, up.Y, up.Z);
  } else if (sender == &FUp) {
    if (FUp.Magnitude() == 0) FUp.SetDirection(0, 1, 0);
    FUp.MakeUnit();
    const TAffineVector right = RightOf(FDirection.Affine(), FUp.Affine());
    TAffineVector direction = Vec3Cross(FUp.Affine(), right);
    Vec3Normalize(direction);
    FDirection.SetDirection(direction.X, direction.Y, direction.Z);
  }
  PlacementChanged();
}

void TNuvBaseSceneObject::SetPitchAngle(float value) { SetAngle(0, value); }
void TNuvBaseSceneObject::SetTurnAngle(float value) { SetAngle(1, value); }
void TNuvBaseSceneObject::SetRollAngle(float value) { SetAngle(2, value); }

void TNuvBaseSceneObject::SetAngle(int index, float value) {
  const float current = FRotation.Value()[index];
  if (value == current) return;
  if (!IsLoading()) {
    FInCoordinatesChanged = true;
    struct Guard {
      bool& flag;
      ~Guard() { flag = false; }
    } guard{FInCoordinatesChanged};
    const bool useParent = FTransformationMode != tmLocal && FParent;
    const TAffineVector refUp = useParent ? FParent->Up()->Affine() : FUp.Affine();
    const TAffineVector refDirection = useParent ? FParent->Direction()->Affine() : FDirection.Affine();
    TAffineVector axis = index == 0 ? Vec3Cross(refDirection, refUp) : index == 1 ? refUp : refDirection;
    const TMatrix r = Mat4AxisRotation(axis, DegreesToRadians(current - value));
    TVector up = Mat4TransformVec4(FUp.Value(), r);
    Vec4Normalize(up);
    FUp.SetDirection(up.X, up.Y, up.Z);
    TVector direction = Mat4TransformVec4(FDirection.Value(), r);
    Vec4Normalize(direction);
    FDirection.SetDirection(direction.X, direction.Y, direction.Z);
    if (FTransformationMode == tmParentWithPos) {
      const TVector p = Mat4TransformVec4(FPosition.Value(), r);
      TNuvCoordinates raw(nullptr, p, ckFree);
      FPosition.Assign(&raw);  // written without notification
    }
    PlacementChanged();
  }
  TVector v = FRotation.Value();
  v[index] = WrapDegrees(value);
  TNuvCoordinates wrapped(nullptr, v, ckFree);
  FRotation.Assign(&wrapped);
}

void TNuvBaseSceneObject::RebuildLocalMatrix() {
  const TVector& s = FScale.Value();
  const TAffineVector up = FUp.Affine(), dir = FDirection.Affine();
  const TAffineVector right = Vec3Cross(up, dir);
  FLocalMatrix[0] = {right.X * s.X, right.Y * s.X, right.Z * s.X, 0};
  FLocalMatrix[1] = {up.X * s.Y, up.Y * s.Y, up.Z * s.Y, 0};
  FLocalMatrix[2] = {dir.X * s.Z, dir.Y * s.Z, dir.Z * s.Z, 0};
  const TVector& p = FPosition.Value();
  FLocalMatrix[3] = {p.X, p.Y, p.Z, 1};
  FCullScale = {s.X, s.Y, s.Z, Vec3Length(s)};
  FChangeFlags = static_cast<TNuvChangeFlags>((FChangeFlags & ~chLocalMatrix) | chAbsoluteMatrix | chInverseMatrix);
}

const TMatrix& TNuvBaseSceneObject::LocalMatrix() {
  if (FChangeFlags & chLocalMatrix) RebuildLocalMatrix();
  return FLocalMatrix;
}

void TNuvBaseSceneObject::SetLocalMatrix(const TMatrix& m) {
  FLocalMatrix = m;
  TVector d = m[2], u = m[1];
  d.W = 0;
  u.W = 0;
  Vec4Normalize(d);
  Vec4Normalize(u);
  TNuvCoordinates rawD(nullptr, d, ckFree), rawU(nullptr, u, ckFree);
  FDirection.Assign(&rawD);
  FUp.Assign(&rawU);
  FScale.SetValue({Vec3Length(m[0]), Vec3Length(m[1]), Vec3Length(m[2]), 0});
  TNuvCoordinates rawP(nullptr, m[3], ckFree);
  FPosition.Assign(&rawP);
  PlacementChanged();
}

const TMatrix& TNuvBaseSceneObject::AbsoluteMatrix() {
  if (FChangeFlags & (chAbsoluteMatrix | chLocalMatrix)) {
    const TMatrix& local = LocalMatrix();
    if (!FParent || FParent->FIsSceneRoot)
      FAbsoluteMatrix = local;
    else
      Mat4Multiply(local, FParent->AbsoluteMatrix(), FAbsoluteMatrix);
    FChangeFlags = static_cast<TNuvChangeFlags>((FChangeFlags & ~chAbsoluteMatrix) | chInverseMatrix);
  }
  return FAbsoluteMatrix;
}

const TMatrix& TNuvBaseSceneObject::InvAbsoluteMatrix() {
  if (FChangeFlags & (chInverseMatrix | chLocalMatrix | chAbsoluteMatrix)) {
    const TVector& s = FScale.Value();
    const TVector one{1, 1, 1, 0};
    if (std::memcmp(&s, &one, 3 * sizeof(float)) == 0) {
      const TMatrix inverse = Mat4InvertConformal(LocalMatrix());
      if (FParent)
        Mat4Multiply(FParent->InvAbsoluteMatrix(), inverse, FInvAbsoluteMatrix);
      else
        FInvAbsoluteMatrix = inverse;
    } else {
      FInvAbsoluteMatrix = AbsoluteMatrix();
      Mat4Invert(FInvAbsoluteMatrix);
    }
    FChangeFlags &= static_cast<TNuvChangeFlags>(~chInverseMatrix);
  }
  return FInvAbsoluteMatrix;
}

TVector TNuvBaseSceneObject::AbsPosition() { return AbsoluteMatrix()[3]; }

TVector TNuvBaseSceneObject::AbsDirection() {
  TVector v = AbsoluteMatrix()[2];
  Vec4Normalize(v);
  return v;
}

TVector TNuvBaseSceneObject::AbsUp() {
  TVector v = AbsoluteMatrix()[1];
  Vec4Normalize(v);
  return v;
}

TVector TNuvBaseSceneObject::LocalToAbs(const TVector& v) { return Mat4TransformVec4(v, AbsoluteMatrix()); }
TVector TNuvBaseSceneObject::AbsToLocal(const TVector& v) { return Mat4TransformVec4(v, InvAbsoluteMatrix()); }

TVector TNuvBaseSceneObject::HalfExtents() const {
  TVector e = UnscaledHalfExtents();
  Vec4MulComponents(e, FScale.Value());
  return e;
}

float TNuvBaseSceneObject::BoundingRadius() const {
  const TVector e = HalfExtents();
  return MaxOfThree(e.X, e.Y, e.Z);
}

float TNuvBaseSceneObject::UnscaledBoundingRadius() const {
  const TVector e = UnscaledHalfExtents();
  return MaxOfThree(e.X, e.Y, e.Z);
}

namespace {

// At least the most a vector's length grows under the 3 x 3 part of m: the square root of
// a bound on the largest eigenvalue of m m^T (the largest row sum of its absolute values).
// Exact for orthogonal rows, as placements give.
float Stretch(const TMatrix& m) {
  const TAffineVector r0 = Vec3FromVec4(m[0]), r1 = Vec3FromVec4(m[1]), r2 = Vec3FromVec4(m[2]);
  const float g01 = std::fabs(Vec3Dot(r0, r1)), g02 = std::fabs(Vec3Dot(r0, r2)), g12 = std::fabs(Vec3Dot(r1, r2));
  return std::sqrt(MaxOfThree(Vec3LengthSq(r0) + g01 + g02, Vec3LengthSq(r1) + g01 + g12, Vec3LengthSq(r2) + g02 + g12));
}

}  // namespace

const TAxisBox& TNuvBaseSceneObject::UnscaledHierarchicalBox() {
  if (FBoxValid) return FUnscaledBox;
  const TVector e = UnscaledHalfExtents();
  TAxisBox box{{-e.X, -e.Y, -e.Z}, {e.X, e.Y, e.Z}};
  bool unnotified = FExtentsUnnotified;
  for (auto& child : FChildren) {
    TAxisBox childBox = child->UnscaledHierarchicalBox();
    unnotified = unnotified || child->FBoxUnnotified;
    BoxTransform(childBox, child->LocalMatrix());
    BoxUnion(box, childBox);
  }
  // Also a sphere about the box's centre around the object's own box and its children's
  // spheres: tighter than the box's corners when the content is not box-shaped.
  const TAffineVector middle = Vec3Scaled(Vec3Add(box.Min, box.Max), 0.5f);
  float radius = Vec3Length(TAffineVector{std::fabs(middle.X) + e.X, std::fabs(middle.Y) + e.Y, std::fabs(middle.Z) + e.Z});
  for (auto& child : FChildren) {
    const TMatrix& local = child->LocalMatrix();
    const TAffineVector centre = Mat4TransformPoint(child->FContentCentre, local);
    radius = std::max(radius, Vec3Distance(centre, middle) + child->FContentRadius * Stretch(local));
  }
  FUnscaledBox = box;
  FContentCentre = middle;
  FContentRadius = radius;
  FBoxUnnotified = unnotified;
  FBoxValid = !unnotified;
  return FUnscaledBox;
}

void TNuvBaseSceneObject::PlacedBoxSphere(TAffineVector& centre, float& radius) {
  const TAxisBox& box = UnscaledHierarchicalBox();
  const TMatrix& m = AbsoluteMatrix();
  const TAffineVector middle = Vec3Scaled(Vec3Add(box.Min, box.Max), 0.5f);
  const TAffineVector half = Vec3Scaled(Vec3Sub(box.Max, box.Min), 0.5f);
  centre = Mat4TransformPoint(middle, m);
  // The placed box is a parallelepiped with corners at centre +- x +- y +- z: the radius
  // reaches the farthest of the four pairs of opposite corners.
  const TAffineVector x = Vec3Scaled(Vec3FromVec4(m[0]), half.X), y = Vec3Scaled(Vec3FromVec4(m[1]), half.Y),
                      z = Vec3Scaled(Vec3FromVec4(m[2]), half.Z);
  const TAffineVector xpy = Vec3Add(x, y), xmy = Vec3Sub(x, y);
  const float r2 = std::max(std::max(Vec3LengthSq(Vec3Add(xpy, z)), Vec3LengthSq(Vec3Sub(xpy, z))),
                            std::max(Vec3LengthSq(Vec3Add(xmy, z)), Vec3LengthSq(Vec3Sub(xmy, z))));
  // Or the sphere around the content, when that is smaller: both hold everything.
  radius = std::min(std::sqrt(r2), FContentRadius * Stretch(m));
}

TAxisBox TNuvBaseSceneObject::HierarchicalBox() {
  TAxisBox box = UnscaledHierarchicalBox();
  BoxScale(box, FScale.Affine());
  return box;
}

bool TNuvBaseSceneObject::ContainsPoint(const TVector& point) {
  // AbsToLocal already undoes the scale, so the local point is compared with the unscaled
  // extents (comparing it with the scaled ones would count the scale twice).
  const TVector local = AbsToLocal(point);
  const TVector e = UnscaledHalfExtents();
  return std::abs(local.X) <= e.X && std::abs(local.Y) <= e.Y && std::abs(local.Z) <= e.Z;
}

bool TNuvBaseSceneObject::IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint,
                                       TVector* hitNormal) {
  if (DegenerateRay(rayStart, rayVector)) return false;
  const TVector centre = AbsPosition();
  TVector hit1{}, hit2{};
  if (RaySphereIntersect(rayStart, rayVector, centre, BoundingRadius(), hit1, hit2) == 0) return false;
  if (hitPoint) *hitPoint = hit1;
  if (hitNormal) {
    TVector n = Vec4Sub(hit1, centre);
    Vec4Normalize(n);
    *hitNormal = n;
  }
  return true;
}

std::unique_ptr<TNuvSilhouette> TNuvBaseSceneObject::BuildSilhouette(const TSilhouetteRequest& request) {
  const int style = request.Style;
  NUV_ASSERT_RULE(style == 0 || style == 1, "the silhouette style must be 0 (omni) or 1 (parallel)");
  const float r = UnscaledBoundingRadius();
  const float d = Vec3Length(request.Viewpoint);
  float radius = r;
  if (style == 0) {
    const float t = std::sqrt(d * d - r * r);
    const float m = (d * d + r * r - t * t) / (2 * t);
    radius = std::sqrt(r * r + m * m);
  }
  TAffineVector a = Vec3Cross(request.Viewpoint, TAffineVector{1, 0, 0});
  if (Vec3Length(a) < 0.001f) a = Vec3Cross(request.Viewpoint, TAffineVector{0, 1, 0});
  TAffineVector b = Vec3Cross(request.Viewpoint, a);
  Vec3Normalize(a);
  Vec3Normalize(b);
  auto s = std::make_unique<TNuvSilhouette>();
  constexpr float step = 0.2991993f;
  for (int i = 0; i < 21; ++i) {
    const float c = 0.98f * radius * std::cos(i * step), sn = 0.98f * radius * std::sin(i * step);
    s->Vertices()->AddPoint(Vec3Combine(a, b, c, sn));
    s->Indices()->Add(i, (i + 1) % 21);
    if (request.CapsRequired) s->CapIndices()->Add(21, i, (i + 1) % 21);
  }
  if (request.CapsRequired) s->Vertices()->AddPoint(0, 0, 0);
  return s;
}

void TNuvBaseSceneObject::OrbitAroundObject(TNuvBaseSceneObject* other, float pitchDelta, float turnDelta) {
  if (!other) return;
  const TVector t = other->AbsPosition();
  const TVector p = AbsPosition();
  const TVector offset = Vec4Sub(p, t);
  const float dist = Vec3Length(offset);
  TVector n = offset;
  Vec4Normalize(n);
  const TVector u = AbsUp();
  TVector right = Vec4Cross(u, n);
  if (Vec3Length(right) < 0.001f)
    right = {1, 0, 0, 0};
  else
    Vec4Normalize(right);
  const float angle = ClampSingle(ArcCosine(Vec3Dot(u, n)) + DegreesToRadians(pitchDelta), 0.025f, 3.1165926f);
  TVector d = u;
  Vec4RotateAboutAxis(d, right, -angle);
  Vec4RotateAboutAxis(d, u, -DegreesToRadians(turnDelta));
  Vec4Scale(d, dist);
  TVector position = Vec4Add(p, Vec4Sub(d, offset));
  if (FParent) position = FParent->AbsToLocal(position);
  FPosition.SetPosition(position.X, position.Y, position.Z);
  PlacementChanged();
}

// Rendering ---------------------------------------------------------------------------

inline bool TNuvBaseSceneObject::SkipsChild(std::size_t index, const TRenderContextInfo& rci, float widen) {
  TCullRecords& records = FCullRecords;
  const std::uint8_t& flags = records.Flags[index];
  if (flags & ceStale) RefreshCullEntry(index);
  if (flags & ceInvisible) return true;
  if (!(flags & cePlain)) return false;
  switch (rci.CullMode) {
    case vcObjectBased:
      // A culled object with children still renders them.
      return (flags & ceLeaf) && SphereOutsideViewCone(records.Centre(index), records.Radius[index], rci.Clip);
    case vcHierarchical:
      if (flags & ceBoxStale) RefreshCullBox(index);
      if (!(flags & ceBoxCached)) return false;
      return flags & ceLeaf
                 ? SphereOutsideViewCone(records.BoxCentre(index), records.BoxRadius[index], rci.Clip)
                 : GroupOutsideViewCone(records.BoxCentre(index), records.BoxRadius[index], widen, rci.Clip);
    default: return false;
  }
}

// Used in this unit alone, for every drawn object: inline.
inline void TNuvBaseSceneObject::RenderContentWithDepthRule(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  if ((FObjectStyle & sfNoDepthTest) && BufferDepthTest(rci)) {
    DisableCap(rci.EnabledCaps, gcDepthTest);
    RenderContent(rci, renderSelf, renderChildren);
    EnableCap(rci.EnabledCaps, gcDepthTest);
  } else {
    RenderContent(rci, renderSelf, renderChildren);
  }
}

void TNuvBaseSceneObject::RenderObject(TRenderContextInfo& rci) { RenderObject(rci, false); }

void TNuvBaseSceneObject::RenderObject(TRenderContextInfo& rci, bool knownInView) {
  if (!FVisible) return;
  bool renderSelf = true, renderChildren = true;
  // What the parent keeps of this object, when it is up to date (as it is when the
  // parent's walk has just looked at it).
  TCullRecords* records = FParent ? &FParent->FCullRecords : nullptr;
  const std::size_t at = FIndexInParent;
  switch (knownInView ? vcNone : rci.CullMode) {
    case vcInherited:
    case vcNone: break;
    case vcObjectBased:
      if (!(FObjectStyle & sfNoCulling) && !knownInView) {
        if (records && !(records->Flags[at] & ceStale)) {
          renderSelf = !SphereOutsideViewCone(records->Centre(at), records->Radius[at], rci.Clip);
        } else {
          // The absolute matrix first: bringing it up to date also refreshes FCullScale.
          const TVector centre = AbsPosition();
          TVector e = UnscaledHalfExtents();
          Vec4MulComponents(e, FCullScale);
          renderSelf = !SphereOutsideViewCone(centre, MaxOfThree(e.X, e.Y, e.Z) * FCullScale.W, rci.Clip);
        }
      }
      break;
    case vcHierarchical:
      if (!(FObjectStyle & sfNoCulling) && !knownInView) {
        // The box is in the object's own axes; the view cone is in absolute coordinates:
        // the box is tested where the object places it.
        TAffineVector centre;
        float radius;
        if (records && (records->Flags[at] & (ceBoxStale | ceBoxCached)) == ceBoxCached) {
          centre = records->BoxCentre(at);
          radius = records->BoxRadius[at];
        } else {
          PlacedBoxSphere(centre, radius);
        }
        renderSelf = renderChildren =
            FChildren.empty() ? !SphereOutsideViewCone(centre, radius, rci.Clip)
                              : !GroupOutsideViewCone(centre, radius, HierarchicalWidening(rci.Clip), rci.Clip);
      }
      break;
    default:
      NUV_ASSERT_MSG(false, "Unknown visibility culling option");
  }
  glPushMatrix();
  if (FChangeFlags & chLocalMatrix) RebuildLocalMatrix();
  glMultMatrixf(&FLocalMatrix[0].X);
  if (renderSelf) {
    if (FShowAxes) DrawAxes(rci, 0xCCCC);
    // An empty effects list renders exactly as none.
    TNuvSceneBuffer* effectsBuffer = nullptr;
    const bool effects = HasEffects();
    if (effects) {
      effectsBuffer = rci.Scene ? rci.Scene->CurrentBuffer() : nullptr;
      glPushMatrix();
      FEffects->RenderPreEffects(effectsBuffer, rci);
      glPopMatrix();
      glPushMatrix();
    }
    RenderContentWithDepthRule(rci, true, renderChildren);
    if (FObjectStyle & sfResetStateAfter) ResetNuvStateCaches();
    if (effects) {
      FEffects->RenderPostEffects(effectsBuffer, rci);
      glPopMatrix();
    }
  } else {
    RenderContentWithDepthRule(rci, false, renderChildren);
  }
  glPopMatrix();
}

void TNuvBaseSceneObject::RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  if (renderSelf) {
    if ((FObjectStyle & sfDirectRender) || rci.EmitDirect)
      EmitGeometry(rci);
    else
      glCallList(CompiledList(rci));
  }
  if (renderChildren && !FChildren.empty()) RenderChildRange(0, Count() - 1, rci);
}

void TNuvBaseSceneObject::PrefetchWalkData() const {
  // What RenderObject reads of an object it does not pass over, each field by its own
  // address, so that no field order is assumed (fields on one cache line cost one fetch):
  // the virtual table pointer, the style, flags and visibility, the effects and the local
  // matrix. Not the absolute matrix: the parent's cull entry stands for it.
  __builtin_prefetch(this);
  __builtin_prefetch(&FObjectStyle);
  __builtin_prefetch(&FChangeFlags);
  __builtin_prefetch(&FVisible);
  __builtin_prefetch(&FEffects);
  __builtin_prefetch(&FLocalMatrix[0]);
}

void TNuvBaseSceneObject::RenderChildRange(int first, int last, TRenderContextInfo& rci) {
  const TNuvVisibilityCulling savedCull = rci.CullMode;
  if (FVisibilityCulling != vcInherited) rci.CullMode = FVisibilityCulling;
  if (first > last || last >= Count() || first < 0) {
    rci.CullMode = savedCull;
    return;
  }
  const TNuvObjectsSorting savedSort = rci.SortMode;
  if (first < last && FObjectsSorting != osInherited) rci.SortMode = FObjectsSorting;
  const TNuvObjectsSorting sortMode = first < last ? rci.SortMode : osNone;
  if (sortMode != osRenderBlendedLast && sortMode != osRenderFarthestFirst && sortMode != osNone &&
      sortMode != osInherited) {
    rci.SortMode = savedSort;
    rci.CullMode = savedCull;
    NUV_ASSERT_RULE(false, "the sort mode must be one of the declared modes");
    return;
  }
  const bool sorting = sortMode == osRenderBlendedLast || sortMode == osRenderFarthestFirst;
  const bool blendedOnly = sortMode == osRenderBlendedLast;
  const float widen = rci.CullMode == vcHierarchical ? HierarchicalWidening(rci.Clip) : 1.0f;
  if (sorting) FSortWork.clear();
  // Rendering a child may add, free or move its siblings (an effect may): the walk notices
  // by the change count and goes on over the children it has not visited yet, found by the
  // stamp a visit leaves.
  static std::atomic<std::uint64_t> walks{0};
  const std::uint64_t stamp = walks.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::uint32_t changes = FChildrenChanges;
  const bool whole = first == 0 && last == Count() - 1;
  const auto visit = [&](TNuvBaseSceneObject* child, bool knownInView = false) {
    child->FWalkStamp = stamp;
    if (!sorting || (blendedOnly && !child->IsBlended())) {
      child->RenderObject(rci, knownInView);
      return;
    }
    if (!child->Visible()) return;
    const float key = Vec3DistanceSq(child->AbsoluteCenterPoint(), rci.EyePosition) + (blendedOnly ? 1.0f : 0.0f);
    FSortWork.emplace_back(key, child);
  };
  // In blocks: first the children the walk passes over are found from the cull entries
  // alone, and the others are fetched ahead (each is a heap block of its own), then those
  // are rendered in order.
  constexpr int kBlock = 64;
  bool changed = false;
  // Decides which children of the block from `start` the walk passes over (bit k: child
  // start + k), fetches ahead what it reads of the others, and notes the count of marked
  // records before (the decisions refresh every record of the block; a record marked out of
  // date from there on moves the count).
  struct TBlock {
    int Start = 0, End = -1;
    std::uint64_t Passed = 0;
    std::uint32_t CullChanges = 0;
    std::uint64_t InView = 0;  // found in view (object-based or hierarchical culling)
  };
  const auto decide = [&](int start) {
    TBlock block{start, std::min(last, start + kBlock - 1), 0, FCullDataChanges, 0};
    if (block.End < last) {
      // The next block's cull records and child pointers are fetched while this one is
      // decided and the one before it drawn: the walk reads them in bursts, which the
      // processor does not foresee.
      const auto next = static_cast<std::size_t>(block.End + 1),
                 count = static_cast<std::size_t>(std::min(last - block.End, kBlock));
      const auto ahead = [count](const auto& lane, std::size_t from) {
        const char* at = reinterpret_cast<const char*>(lane.data() + from);
        for (std::size_t offset = 0; offset < count * sizeof(lane[0]); offset += 64) __builtin_prefetch(at + offset);
      };
      ahead(FCullRecords.Flags, next);
      if (rci.CullMode == vcHierarchical) {
        for (const auto* lane : {&FCullRecords.BoxX, &FCullRecords.BoxY, &FCullRecords.BoxZ, &FCullRecords.BoxRadius})
          ahead(*lane, next);
      } else {
        for (const auto* lane : {&FCullRecords.X, &FCullRecords.Y, &FCullRecords.Z, &FCullRecords.Radius})
          ahead(*lane, next);
      }
      const char* pointers = reinterpret_cast<const char*>(FChildren.data() + next);
      for (std::size_t offset = 0; offset < count * sizeof(FChildren[0]); offset += 64) __builtin_prefetch(pointers + offset);
    }
    const int width = block.End - start + 1;
    const std::uint64_t all = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
    if (rci.CullMode == vcObjectBased || rci.CullMode == vcHierarchical) {
      const auto from = static_cast<std::size_t>(start), count = static_cast<std::size_t>(width);
      block.Passed = rci.CullMode == vcObjectBased
                         ? ObjectBasedSkips(from, count, rci.Clip, block.InView)
                         : HierarchicalSkips(from, count, rci.Clip, widen, block.InView);
      for (std::uint64_t ahead = ~block.Passed & all; ahead; ahead &= ahead - 1)
        FChildren[static_cast<std::size_t>(start + std::countr_zero(ahead))]->PrefetchWalkData();
    } else {
      for (int i = start; i <= block.End; ++i) {
        if (SkipsChild(static_cast<std::size_t>(i), rci, widen))
          block.Passed |= std::uint64_t{1} << (i - start);
        else
          FChildren[static_cast<std::size_t>(i)]->PrefetchWalkData();
      }
    }
    return block;
  };
  // Each block is decided while the one before it is drawn, so that what is fetched for
  // its children has arrived when they are drawn.
  TBlock next = decide(first);
  while (next.Start <= last && !changed) {
    const TBlock current = next;
    next = current.End < last ? decide(current.End + 1) : TBlock{last + 1};
    const int start = current.Start, end = current.End;
    const std::uint64_t passed = current.Passed;
    const std::uint32_t cullChanges = current.CullChanges;
    const int width = end - start + 1;
    const std::uint64_t all = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
    // What drawing reads beyond the walk's fields is fetched ahead too: what lies in the
    // object (a material, say) three drawn children ahead, once the object's first lines
    // (fetched above) have arrived, and what that points to (a texture) one drawn child ahead.
    const std::uint64_t drawn = ~passed & all;
    std::uint64_t inObject = drawn, pointedTo = drawn;
    auto prefetchNext = [&](std::uint64_t& mask, bool pointees) {
      if (!mask) return;
      FChildren[static_cast<std::size_t>(start + std::countr_zero(mask))]->PrefetchDrawData(pointees);
      mask &= mask - 1;
    };
    for (int n = 0; n < 3; ++n) prefetchNext(inObject, false);
    // While no record is marked out of date, the decisions hold: from one drawn child to the
    // next. After that, child by child: rendering a sibling may have changed a passed child,
    // which is then decided again.
    std::uint64_t toVisit = drawn;
    int i = start;
    while (toVisit && FCullDataChanges == cullChanges) {
      i = start + std::countr_zero(toVisit);
      toVisit &= toVisit - 1;
      prefetchNext(inObject, false);
      prefetchNext(pointedTo, true);
      visit(FChildren[static_cast<std::size_t>(i)].get(), (current.InView >> (i - start)) & 1);
      ++i;
      if (FChildrenChanges != changes) {
        changed = true;
        break;
      }
    }
    if (changed || FCullDataChanges == cullChanges) continue;
    for (; i <= end; ++i) {
      const auto index = static_cast<std::size_t>(i);
      if ((drawn >> (i - start)) & 1) {
        prefetchNext(inObject, false);
        prefetchNext(pointedTo, true);
      }
      if ((passed >> (i - start)) & 1) {
        if (!(FCullRecords.Flags[index] & ceStale)) continue;
        if (SkipsChild(index, rci, widen)) continue;
      }
      visit(FChildren[index].get());
      if (FChildrenChanges != changes) {
        changed = true;
        break;
      }
    }
  }
  if (changed && whole) {
    // The rest, over the list as it is now: each child not visited yet, decided afresh;
    // after each further change from the start again (the stamps skip what was visited).
    // (A part of the list has no such rest: its walk ends at the change.)
    for (std::size_t index = 0; index < FChildren.size();) {
      TNuvBaseSceneObject* child = FChildren[index].get();
      if (child->FWalkStamp == stamp || SkipsChild(index, rci, widen)) {
        ++index;
        continue;
      }
      const std::uint32_t before = FChildrenChanges;
      visit(child);
      index = FChildrenChanges != before ? 0 : index + 1;
    }
  }
  if (sorting) {
    // Farthest first: the largest key renders first. A child freed meanwhile has left the
    // list (its entry is empty).
    if (FSortWork.size() > 1)
      std::sort(FSortWork.begin(), FSortWork.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t k = 0; k < FSortWork.size(); ++k)
      if (TNuvBaseSceneObject* child = FSortWork[k].second) child->RenderObject(rci);
    FSortWork.clear();
  }
  rci.SortMode = savedSort;
  rci.CullMode = savedCull;
}

void TNuvBaseSceneObject::DrawAxes(TRenderContextInfo& rci, std::uint16_t pattern) {
  // As long as the view of the buffer rendering this walk is deep.
  float length = 100;
  const TNuvSceneBuffer* buffer = FScene ? FScene->CurrentBuffer() : nullptr;
  if (buffer && buffer->Camera()) length = buffer->Camera()->DepthOfView();
  DrawAxesLines(rci, pattern, length);
}

void DrawAxesLines(const TRenderContextInfo& rci, std::uint16_t pattern, float length) {
  glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_LINE_BIT);
  glDisable(GL_LIGHTING);
  glEnable(GL_LINE_STIPPLE);
  if (!rci.SkipBlending) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  glLineWidth(1);
  glLineStipple(1, pattern);
  glBegin(GL_LINES);
  glColor3f(0.5f, 0, 0); glVertex3f(-length, 0, 0);
  glColor3f(1, 0, 0);    glVertex3f(length, 0, 0);
  glColor3f(0, 0.5f, 0); glVertex3f(0, -length, 0);
  glColor3f(0, 1, 0);    glVertex3f(0, length, 0);
  glColor3f(0, 0, 0.5f); glVertex3f(0, 0, -length);
  glColor3f(0, 0, 1);    glVertex3f(0, 0, length);
  glEnd();
  glPopAttrib();
}

// Properties -------------------------------------------------------------------------

void TNuvBaseSceneObject::SetVisible(bool value) {
  StoreAndSignal(FVisible, value, [this] { CullDataChanged(); SignalChange(this); });
}

void TNuvBaseSceneObject::SetShowAxes(bool value) {
  StoreAndSignal(FShowAxes, value, [this] { SignalChange(this); });
}

void TNuvBaseSceneObject::SetObjectsSorting(TNuvObjectsSorting value) {
  StoreAndSignal(FObjectsSorting, value, [this] { SignalChange(this); });
}

void TNuvBaseSceneObject::SetVisibilityCulling(TNuvVisibilityCulling value) {
  StoreAndSignal(FVisibilityCulling, value, [this] { SignalChange(this); });
}

void TNuvBaseSceneObject::StepProgress(const TProgressTimes& times) {
  for (int i = Count() - 1; i >= 0; --i) FChildren[static_cast<std::size_t>(i)]->StepProgress(times);
  if (FBehaviours) FBehaviours->StepProgress(times);
  if (FEffects) FEffects->StepProgress(times);
  if (OnProgress) OnProgress(this, times.deltaTime, times.newTime);
}

TNuvBehaviours* TNuvBaseSceneObject::Behaviours() {
  if (!FBehaviours) FBehaviours = std::make_unique<TNuvBehaviours>(this);
  return FBehaviours.get();
}

TNuvObjectEffects* TNuvBaseSceneObject::Effects() {
  if (!FEffects) FEffects = std::make_unique<TNuvObjectEffects>(this);
  return FEffects.get();
}

void TNuvBaseSceneObject::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TNuvBaseSceneObject*>(source);
  if (!src) {
    TNuvUpdateAbleComponent::Assign(source);
    return;
  }
  ReleaseHandles();
  FVisible = src->FVisible;
  SetLocalMatrix(src->LocalMatrix());
  FShowAxes = src->FShowAxes;
  FObjectsSorting = src->FObjectsSorting;
  FVisibilityCulling = src->FVisibilityCulling;
  FRotation.Assign(&src->FRotation);
  FTransformationMode = src->FTransformationMode;
  FreeChildren();
  SetScene(src->FScene);
  if (FScene) FScene->BeginUpdate();
  for (auto& srcChild : src->FChildren) {
    TNuvBaseSceneObject* child = CreateSceneObject(srcChild->ClassName(), this);
    AppendChild(child);
    child->Assign(srcChild.get());
  }
  if (FScene) FScene->EndUpdate();
  OnProgress = src->OnProgress;
  if (src->FBehaviours)
    Behaviours()->Assign(src->FBehaviours.get());
  else
    FBehaviours.reset();
  if (src->FEffects)
    Effects()->Assign(src->FEffects.get());
  else
    FEffects.reset();
  Tag = src->Tag;
  TagFloat = src->TagFloat;
  BoundsChanged();  // the visibility and, for the classes that copy theirs, the extents
}

// Streaming --------------------------------------------------------------------------

void TNuvBaseSceneObject::SetParentComponent(TComponent* parent) {
  if (FParent) FParent->RemoveChild(this, false);
  if (auto* scene = dynamic_cast<TNuvScene*>(parent)) {
    if (dynamic_cast<TNuvCamera*>(this))
      scene->CameraRoot()->AppendChild(this);
    else
      scene->ObjectRoot()->AppendChild(this);
  } else if (auto* object = dynamic_cast<TNuvBaseSceneObject*>(parent)) {
    object->AppendChild(this);
  } else {
    SetScene(nullptr);
  }
}

void TNuvBaseSceneObject::Loaded() {
  TNuvUpdateAbleComponent::Loaded();
  FPosition.SetCoordinate(3, 1);
  if (FBehaviours) FBehaviours->NotifyAfterLoad();
  if (FEffects) FEffects->NotifyAfterLoad();
}

void TNuvBaseSceneObject::DefineProperties(TFiler& filer) {
  TNuvUpdateAbleComponent::DefineProperties(filer);
  // Each payload is the collection's own stream, through a buffered writer (reader) of
  // its own over the property's bytes.
  const auto define = [&filer](const char* name, auto& collection, auto create) {
    filer.DefineBinaryProperty(
        name,
        [create](TStream& stream) {
          TBinaryReader reader(stream);
          create()->ReadData(reader);
        },
        [&collection](TStream& stream) {
          TBinaryWriter writer(stream);
          collection->WriteData(writer);
        },
        collection && collection->Count() > 0);
  };
  define("BehavioursData", FBehaviours, [this] { return Behaviours(); });
  define("EffectsData", FEffects, [this] { return Effects(); });
}

void TNuvBaseSceneObject::SetName(const std::string& name) {
  if (name == Name()) return;
  TNuvUpdateAbleComponent::SetName(name);
  if (OnSceneObjectRename) OnSceneObjectRename(this);
}

// =======================================================================================
// Class registry of scene objects

namespace {
std::map<std::string, std::function<TNuvBaseSceneObject*(TComponent*)>, std::less<>>& SceneObjectClasses() {
  static std::map<std::string, std::function<TNuvBaseSceneObject*(TComponent*)>, std::less<>> classes;
  return classes;
}
}  // namespace

void RegisterSceneObjectClass(const std::string& className,
                              std::function<TNuvBaseSceneObject*(TComponent* owner)> create) {
  SceneObjectClasses()[className] = std::move(create);
  RegisterClass(className, nullptr);
}

TNuvBaseSceneObject* CreateSceneObject(const std::string& className, TComponent* owner) {
  const auto& classes = SceneObjectClasses();
  const auto it = classes.find(className);
  if (it == classes.end()) throw EClassNotFound(Format("Class %s not found", className.c_str()));
  return it->second(owner);
}

std::vector<std::string> RegisteredSceneObjectClasses() {
  std::vector<std::string> names;
  for (const auto& [name, create] : SceneObjectClasses()) names.push_back(name);
  return names;
}

// =======================================================================================
// Material-bearing objects and roots

TNuvCustomSceneObject::TNuvCustomSceneObject(TComponent* owner)
    : TNuvBaseSceneObject(owner), FMaterial(this) {}

TNuvCustomSceneObject::~TNuvCustomSceneObject() = default;

void TNuvCustomSceneObject::SetMaterial(TNuvMaterial* value) {
  FMaterial.Assign(value);
  SignalChange(this);
}

bool TNuvCustomSceneObject::IsBlended() {
  // The material's answer follows its library link, which is a walk through other objects;
  // it is taken again only after some material's blending or link changed.
  const std::uint64_t generation = TNuvMaterial::BlendingGeneration();
  if (FBlendedGeneration != generation) {
    FBlendedAnswer = FMaterial.IsBlended();
    FBlendedGeneration = generation;
  }
  return FBlendedAnswer;
}

void TNuvCustomSceneObject::PrefetchDrawData(bool pointees) const {
  // What applying the material reads: the material's fields, then its texture unless that
  // is disabled (applying the material then reads nothing of it).
  if (!pointees) {
    FMaterial.PrefetchApplyData();
  } else if (const TNuvTexture* texture = FMaterial.TextureDisabled() ? nullptr : FMaterial.Texture()) {
    const char* t = reinterpret_cast<const char*>(texture);
    for (std::size_t offset = 0; offset < sizeof(TNuvTexture); offset += 64) __builtin_prefetch(t + offset);
  }
}

void TNuvCustomSceneObject::RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  if (renderSelf) {
    if (rci.SkipMaterials) {
      TNuvBaseSceneObject::RenderContent(rci, true, false);
    } else {
      FMaterial.Apply(rci);
      do {
        TNuvBaseSceneObject::RenderContent(rci, true, false);
      } while (FMaterial.Unapply(rci));
    }
  }
  if (renderChildren && Count() > 0) RenderChildRange(0, Count() - 1, rci);
}

void TNuvCustomSceneObject::ReleaseHandle() {
  TNuvBaseSceneObject::ReleaseHandle();
  FMaterial.ReleaseTextureObject();
}

void TNuvCustomSceneObject::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvCustomSceneObject*>(source)) {
    FMaterial.Assign(&src->FMaterial);
    Hint = src->Hint;
  }
  TNuvBaseSceneObject::Assign(source);
}

TNuvSceneRootObject::TNuvSceneRootObject(TComponent* owner) : TNuvBaseSceneObject(owner) {
  FObjectStyle |= sfDirectRender;
  FIsSceneRoot = true;
}

// =======================================================================================
// Start-up: the unit's notification classes; the scene families' anchors

namespace {

const struct TNuvBaseSceneObjectStartUp {
  TNuvBaseSceneObjectStartUp() {
    TComponent::NoteNotificationClass<TNuvSceneObject>();
    TComponent::NoteNotificationClass<TNuvSceneRootObject>();
  }
} gBaseSceneObjectStartUp;

}  // namespace

extern "C" void NuvProxyStartUpAnchor();
extern "C" void NuvLightsStartUpAnchor();
extern "C" void NuvCameraStartUpAnchor();
extern "C" void NuvSceneStartUpAnchor();
extern "C" void NuvMemoryViewerStartUpAnchor();

// Any program with scene objects links this object; naming the scene families' anchors
// keeps their objects, and with them their class registrations, in it too.
extern "C" void NuvSceneObjectsStartUpAnchor() {
  NuvProxyStartUpAnchor();
  NuvLightsStartUpAnchor();
  NuvCameraStartUpAnchor();
  NuvSceneStartUpAnchor();
  NuvMemoryViewerStartUpAnchor();
}

}  // namespace nuv
