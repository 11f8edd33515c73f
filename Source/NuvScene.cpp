#include <Nuv/NuvScene.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "OpenGL12Calls.h"
#include <Nuv/XOpenGL.h>
#include <Nuv/NuvPictures.h>

#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>

#include <sys/mman.h>

namespace nuv {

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
// Behaviours and effects

std::function<void(TNuvBaseBehaviour*)> TNuvBaseBehaviour::OnBehaviourRename;

TNuvBaseSceneObject* TNuvBaseBehaviour::OwnerBaseSceneObject() const {
  return Owner() ? dynamic_cast<TNuvBaseSceneObject*>(Owner()->GetOwner()) : nullptr;
}

void TNuvBaseBehaviour::SetName(const std::string& name) {
  TXCollectionItem::SetName(name);
  if (OnBehaviourRename) OnBehaviourRename(this);
}

void TNuvBaseBehaviour::WriteData(TVirtualWriter& writer) const {
  TXCollectionItem::WriteData(writer);
  writer.WriteInteger(0);
}

void TNuvBaseBehaviour::ReadData(TVirtualReader& reader) {
  TXCollectionItem::ReadData(reader);
  const std::int32_t version = reader.ReadInteger();
  NUV_ASSERT(version == 0);
}

// The kind of item must match the collection: an effect among behaviours would never be
// drawn, and a stream written with it could not be read back.
TNuvBehaviour::TNuvBehaviour(TXCollection* owner) : TNuvBaseBehaviour(owner) {
  NUV_ASSERT_MSG(!dynamic_cast<TNuvObjectEffects*>(owner), "A behaviour cannot be added to TNuvObjectEffects");
}

TNuvObjectEffect::TNuvObjectEffect(TXCollection* owner) : TNuvBaseBehaviour(owner) {
  NUV_ASSERT_MSG(!dynamic_cast<TNuvBehaviours*>(owner), "An effect cannot be added to TNuvBehaviours");
}

TNuvBehaviours::TNuvBehaviours(TPersistent* owner) : TXCollection(owner) {
  NUV_ASSERT(dynamic_cast<TNuvBaseSceneObject*>(owner) != nullptr);
}

bool TNuvBehaviours::AcceptsClass(const TXCollectionItemClass* itemClass) const {
  return !itemClass->InheritsFrom(XClassOf<TNuvObjectEffect>()) && TXCollection::AcceptsClass(itemClass);
}

void TNuvBehaviours::StepProgress(const TProgressTimes& times) {
  for (int i = 0; i < Count(); ++i) Items(i)->StepProgress(times);
}

TNuvObjectEffects::TNuvObjectEffects(TPersistent* owner) : TXCollection(owner) {
  NUV_ASSERT(dynamic_cast<TNuvBaseSceneObject*>(owner) != nullptr);
}

bool TNuvObjectEffects::AcceptsClass(const TXCollectionItemClass* itemClass) const {
  return itemClass->InheritsFrom(XClassOf<TNuvObjectEffect>()) && TXCollection::AcceptsClass(itemClass);
}

void TNuvObjectEffects::StepProgress(const TProgressTimes& times) {
  for (int i = 0; i < Count(); ++i) Items(i)->StepProgress(times);
}

void TNuvObjectEffects::RenderPreEffects(TNuvSceneBuffer* buffer, TRenderContextInfo& rci) {
  for (int i = 0; i < Count(); ++i)
    if (auto* effect = dynamic_cast<TNuvObjectPreEffect*>(Items(i))) effect->Render(buffer, rci);
}

void TNuvObjectEffects::RenderPostEffects(TNuvSceneBuffer* buffer, TRenderContextInfo& rci) {
  for (int i = 0; i < Count(); ++i) {
    TNuvObjectEffect* item = Items(i);
    if (auto* effect = dynamic_cast<TNuvObjectPostEffect*>(item))
      effect->Render(buffer, rci);
    else if (auto* after = dynamic_cast<TNuvObjectAfterEffect*>(item); after && buffer)
      buffer->QueueAfterEffect(after);
  }
}

TNuvObjectAfterEffect::~TNuvObjectAfterEffect() {
  for (TNuvSceneBuffer* buffer : FQueuedOn) buffer->ForgetAfterEffect(this);
}

// =======================================================================================
// TNuvBaseSceneObject

namespace {

// Where scene objects live: consecutive slices of blocks, each size (in 64-byte grains)
// with a list of the slices freed for reuse. The first blocks are small and in ordinary
// pages; once a scene has many objects the blocks are 2 MiB in large pages, so that a walk
// over a hundred thousand objects needs few TLB entries. Blocks are never given back.
// Under AddressSanitizer, objects come from the ordinary heap so that it can watch them.
class TSceneObjectPool {
public:
  void* Allocate(std::size_t size) {
    const std::size_t grains = (size + kGrain - 1) / kGrain, bytes = grains * kGrain;
    if (bytes > kLargeBlock / 8) return ::operator new(size);
    const std::lock_guard<std::mutex> guard(FLock);
    if (grains < FFree.size() && !FFree[grains].empty()) {
      void* p = FFree[grains].back();
      FFree[grains].pop_back();
      return p;
    }
    if (static_cast<std::size_t>(FEnd - FNext) < bytes) NewBlock();
    void* p = FNext;
    FNext += bytes;
    return p;
  }
  void Release(void* p, std::size_t size) noexcept {
    const std::size_t grains = (size + kGrain - 1) / kGrain;
    if (grains * kGrain > kLargeBlock / 8) {
      ::operator delete(p);
      return;
    }
    const std::lock_guard<std::mutex> guard(FLock);
    try {
      if (FFree.size() <= grains) FFree.resize(grains + 1);
      FFree[grains].push_back(p);
    } catch (...) {
      // Without room to note it, the slice is lost; nothing else goes wrong.
    }
  }

private:
  static constexpr std::size_t kGrain = 64;
  static constexpr std::size_t kSmallBlock = 64 << 10, kLargeBlock = 2 << 20;
  static constexpr int kSmallBlocks = 8;  // then scenes are large

  void NewBlock() {
    const bool large = FBlocks >= kSmallBlocks;
    const std::size_t size = large ? kLargeBlock : kSmallBlock;
    auto* block = static_cast<char*>(::operator new(size, std::align_val_t{large ? kLargeBlock : kGrain}));
#ifdef MADV_HUGEPAGE
    if (large) madvise(block, size, MADV_HUGEPAGE);  // a hint: ordinary pages otherwise
#endif
    ++FBlocks;
    FNext = block;
    FEnd = block + size;
  }

  std::mutex FLock;
  std::vector<std::vector<void*>> FFree;
  char *FNext = nullptr, *FEnd = nullptr;
  int FBlocks = 0;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooledObjects = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooledObjects = false;
#else
constexpr bool kPooledObjects = true;
#endif
#else
constexpr bool kPooledObjects = true;
#endif

TSceneObjectPool& SceneObjectPool() {
  static auto* pool = new TSceneObjectPool;  // never destroyed: objects may go at exit
  return *pool;
}

}  // namespace

void* TNuvBaseSceneObject::operator new(std::size_t size) {
  if constexpr (!kPooledObjects) return ::operator new(size);
  return SceneObjectPool().Allocate(size);
}

void TNuvBaseSceneObject::operator delete(void* p, std::size_t size) noexcept {
  if (!p) return;
  if constexpr (!kPooledObjects) {
    ::operator delete(p);
    return;
  }
  SceneObjectPool().Release(p, size);
}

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
  FCullEntries.push_back(TCullEntry{{}, 0, {}, 0, kNewCullEntry});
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
  FCullEntries.insert(FCullEntries.begin() + index, TCullEntry{{}, 0, {}, 0, kNewCullEntry});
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
    FCullEntries.erase(FCullEntries.begin() + static_cast<std::ptrdiff_t>(index));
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
    FCullEntries.pop_back();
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
  NUV_ASSERT(FListHandle.Handle() != 0);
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
  NUV_ASSERT(style == 0 || style == 1);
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

namespace {

// The cone test measures a sphere's distance from the cone across, at the depth of its
// centre, which exceeds its distance from the cone's surface by up to the factor
// sqrt(1 + k^2), k the (widened) cone's slope: a large sphere can be culled while a part of
// it is in view. Hierarchical culling tests the sphere of an object with children with its
// radius widened by that factor across (the depth tests need no widening), so that a
// subtree goes only when nothing in it would be kept by its own test.
float HierarchicalWidening(const TRenderContextClip& clip) {
  const float k = 1.1f * clip.Radius;
  return std::sqrt(1 + k * k);
}

bool GroupOutsideViewCone(const TAffineVector& centre, float radius, float widen, const TRenderContextClip& clip) {
  const TAffineVector v = Vec3Sub(centre, Vec3FromVec4(clip.Origin));
  const TAffineVector dir = Vec3FromVec4(clip.Direction);
  const float d = Vec3Dot(v, dir);
  const bool behind = d + radius <= 0, beyond = d - radius >= clip.FarDistance;
  const float across = radius * widen;
  const float cone = 1.1f * d * clip.Radius + across;
  const bool besideCone = Vec3DistanceSq(v, Vec3Scaled(dir, d)) > cone * cone;
  const bool aroundEye = Vec3LengthSq(v) > across * across;
  return behind | beyond | (d > 0 ? besideCone : aroundEye);
}

}  // namespace

void TNuvBaseSceneObject::RefreshCullEntry(std::size_t index) {
  TNuvBaseSceneObject* child = FChildren[index].get();
  TCullEntry& entry = FCullEntries[index];
  std::uint8_t flags = entry.Flags & (ceBoxStale | ceBoxCached);
  if (!child->FVisible) {
    flags |= ceInvisible;
  } else {
    if (child->FChildren.empty()) flags |= ceLeaf;
    if (!(child->FObjectStyle & (sfNoCulling | sfNoDepthTest)) && !child->FExtentsUnnotified &&
        !child->DrawsWhenCulled())
      flags |= cePlain;
    // As RenderObject computes it. The absolute matrix first: bringing it up to date also
    // refreshes FCullScale.
    const TVector centre = child->AbsPosition();
    TVector e = child->UnscaledHalfExtents();
    Vec4MulComponents(e, child->FCullScale);
    entry.Centre = Vec3FromVec4(centre);
    entry.Radius = MaxOfThree(e.X, e.Y, e.Z) * child->FCullScale.W;
  }
  entry.Flags = flags;
}

void TNuvBaseSceneObject::RefreshCullBox(std::size_t index) {
  TNuvBaseSceneObject* child = FChildren[index].get();
  TCullEntry& entry = FCullEntries[index];
  child->PlacedBoxSphere(entry.BoxCentre, entry.BoxRadius);
  // A box computed afresh every time is taken afresh every time.
  if (child->FBoxUnnotified)
    entry.Flags &= static_cast<std::uint8_t>(~ceBoxCached);
  else
    entry.Flags = static_cast<std::uint8_t>((entry.Flags & ~ceBoxStale) | ceBoxCached);
}

inline bool TNuvBaseSceneObject::SkipsChild(std::size_t index, const TRenderContextInfo& rci, float widen) {
  TCullEntry& entry = FCullEntries[index];
  if (entry.Flags & ceStale) RefreshCullEntry(index);
  if (entry.Flags & ceInvisible) return true;
  if (!(entry.Flags & cePlain)) return false;
  switch (rci.CullMode) {
    case vcObjectBased:
      // A culled object with children still renders them.
      return (entry.Flags & ceLeaf) && SphereOutsideViewCone(entry.Centre, entry.Radius, rci.Clip);
    case vcHierarchical:
      if (entry.Flags & ceBoxStale) RefreshCullBox(index);
      if (!(entry.Flags & ceBoxCached)) return false;
      return entry.Flags & ceLeaf ? SphereOutsideViewCone(entry.BoxCentre, entry.BoxRadius, rci.Clip)
                                  : GroupOutsideViewCone(entry.BoxCentre, entry.BoxRadius, widen, rci.Clip);
    default: return false;
  }
}

namespace {

// Bit k set where flags[k] has every one of `bits` (which is not 0).
std::uint64_t FlagsWith(const std::uint8_t (&flags)[64], std::uint8_t bits) {
  std::uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i b = _mm_set1_epi8(static_cast<char>(bits));
  for (std::size_t k = 0; k < 64; k += 16) {
    const __m128i f = _mm_load_si128(reinterpret_cast<const __m128i*>(flags + k));
    const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(f, b), b));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(found)) << k;
  }
#else
  for (std::size_t k = 0; k < 64; ++k) mask |= static_cast<std::uint64_t>((flags[k] & bits) == bits) << k;
#endif
  return mask;
}

// Bit k set where sphere k of `count` (at most 64) is outside the view cone: four singles
// each (centre X, Y, Z, radius) at `first` + k `stride` bytes, four at a time.
std::uint64_t SpheresOutsideViewCone(const void* first, std::size_t stride, std::size_t count,
                                     const TRenderContextClip& clip) {
  const char* at = static_cast<const char*>(first);
  std::uint64_t outside = 0;
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4)
    outside |= static_cast<std::uint64_t>(SpheresOutsideViewCone4(at + k * stride, stride, clip)) << k;
  for (; k < count; ++k) {
    float s[4];
    std::memcpy(s, at + k * stride, sizeof s);
    outside |= static_cast<std::uint64_t>(SphereOutsideViewCone(TAffineVector{s[0], s[1], s[2]}, s[3], clip)) << k;
  }
  return outside;
}

}  // namespace

void TNuvBaseSceneObject::GatherCullFlags(std::size_t first, std::size_t count, bool boxes,
                                          std::uint8_t (&flags)[64]) {
  // Out-of-date records (and, for `boxes`, the out-of-date boxes of plain shown children)
  // are refreshed first, child by child in order as SkipsChild does.
  const auto gather = [&] {
    for (std::size_t k = 0; k < count; ++k) flags[k] = FCullEntries[first + k].Flags;
  };
  gather();
  std::uint64_t refresh = FlagsWith(flags, ceStale);
  if (boxes) refresh |= FlagsWith(flags, cePlain | ceBoxStale) & ~FlagsWith(flags, ceInvisible);
  if (!refresh) return;
  for (std::size_t k = 0; k < count; ++k) {
    if (FCullEntries[first + k].Flags & ceStale) RefreshCullEntry(first + k);
    const std::uint8_t f = FCullEntries[first + k].Flags;
    if (boxes && !(f & ceInvisible) && (f & cePlain) && (f & ceBoxStale)) RefreshCullBox(first + k);
  }
  gather();
}

std::uint64_t TNuvBaseSceneObject::HierarchicalSkips(std::size_t first, std::size_t count,
                                                      const TRenderContextClip& clip, float widen,
                                                      std::uint64_t& inView) {
  // SkipsChild's answers under hierarchical culling, bit k for child first + k: invisible,
  // or plain with a cached box whose sphere (a leaf's) or widened sphere (a group's) is
  // outside the view cone.
  alignas(16) std::uint8_t flags[64] = {};
  GatherCullFlags(first, count, true, flags);
  const TCullEntry* entries = FCullEntries.data() + first;
  const std::uint64_t invisible = FlagsWith(flags, ceInvisible), leaves = FlagsWith(flags, ceLeaf);
  const std::uint64_t tested = FlagsWith(flags, cePlain | ceBoxCached) & ~invisible;
  static_assert(offsetof(TCullEntry, BoxRadius) == offsetof(TCullEntry, BoxCentre) + 3 * sizeof(float),
                "the four-sphere test reads a centre and its radius as four singles");
  std::uint64_t outside = SpheresOutsideViewCone(&entries->BoxCentre, sizeof(TCullEntry), count, clip) & leaves;
  for (std::uint64_t groups = tested & ~leaves; groups; groups &= groups - 1) {
    const auto g = static_cast<std::size_t>(std::countr_zero(groups));
    outside |= static_cast<std::uint64_t>(GroupOutsideViewCone(entries[g].BoxCentre, entries[g].BoxRadius, widen, clip))
               << g;
  }
  inView = tested & ~outside;
  return invisible | (tested & outside);
}

std::uint64_t TNuvBaseSceneObject::ObjectBasedSkips(std::size_t first, std::size_t count,
                                                     const TRenderContextClip& clip, std::uint64_t& inView) {
  // SkipsChild's answers under object-based culling, bit k for child first + k: invisible,
  // or a plain leaf outside the view cone; without a branch on the answers.
  alignas(16) std::uint8_t flags[64] = {};
  GatherCullFlags(first, count, false, flags);
  const std::uint64_t invisible = FlagsWith(flags, ceInvisible), plainLeaf = FlagsWith(flags, cePlain | ceLeaf);
  static_assert(offsetof(TCullEntry, Radius) == offsetof(TCullEntry, Centre) + 3 * sizeof(float),
                "the four-sphere test reads a centre and its radius as four singles");
  const std::uint64_t outside =
      SpheresOutsideViewCone(&FCullEntries[first].Centre, sizeof(TCullEntry), count, clip);
  inView = plainLeaf & ~outside & ~invisible;
  return invisible | (plainLeaf & outside);
}

void TNuvBaseSceneObject::RenderObject(TRenderContextInfo& rci) { RenderObject(rci, false); }

void TNuvBaseSceneObject::RenderObject(TRenderContextInfo& rci, bool knownInView) {
  if (!FVisible) return;
  bool renderSelf = true, renderChildren = true;
  // What the parent keeps of this object, when it is up to date (as it is when the
  // parent's walk has just looked at it).
  TCullEntry* entry = FParent ? &FParent->FCullEntries[FIndexInParent] : nullptr;
  switch (rci.CullMode) {
    case vcInherited:
    case vcNone: break;
    case vcObjectBased:
      if (!(FObjectStyle & sfNoCulling) && !knownInView) {
        if (entry && !(entry->Flags & ceStale)) {
          renderSelf = !SphereOutsideViewCone(entry->Centre, entry->Radius, rci.Clip);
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
        if (entry && (entry->Flags & (ceBoxStale | ceBoxCached)) == ceBoxCached) {
          centre = entry->BoxCentre;
          radius = entry->BoxRadius;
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
  glMultMatrixf(&LocalMatrix()[0].X);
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

void TNuvBaseSceneObject::RenderContentWithDepthRule(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  if ((FObjectStyle & sfNoDepthTest) && BufferDepthTest(rci)) {
    DisableCap(rci.EnabledCaps, gcDepthTest);
    RenderContent(rci, renderSelf, renderChildren);
    EnableCap(rci.EnabledCaps, gcDepthTest);
  } else {
    RenderContent(rci, renderSelf, renderChildren);
  }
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
    NUV_ASSERT(false);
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
      const char* records = reinterpret_cast<const char*>(FCullEntries.data() + next);
      for (std::size_t offset = 0; offset < count * sizeof(TCullEntry); offset += 64) __builtin_prefetch(records + offset);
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
        if (!(FCullEntries[index].Flags & ceStale)) continue;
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
  if (value == FVisible) return;
  FVisible = value;
  CullDataChanged();
  SignalChange(this);
}

void TNuvBaseSceneObject::SetShowAxes(bool value) {
  if (value == FShowAxes) return;
  FShowAxes = value;
  SignalChange(this);
}

void TNuvBaseSceneObject::SetObjectsSorting(TNuvObjectsSorting value) {
  if (value == FObjectsSorting) return;
  FObjectsSorting = value;
  SignalChange(this);
}

void TNuvBaseSceneObject::SetVisibilityCulling(TNuvVisibilityCulling value) {
  if (value == FVisibilityCulling) return;
  FVisibilityCulling = value;
  SignalChange(this);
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
  if (value == FProxyOptions) return;
  FProxyOptions = value;
  GeometryChanged();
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
// Light source

TNuvLightSource::TNuvLightSource(TComponent* owner) : TNuvBaseSceneObject(owner) {
  FAmbient = std::make_unique<TNuvColor>(this);
  FAmbient->SetInitialColor(ColorBlack);
  FDiffuse = std::make_unique<TNuvColor>(this);
  FDiffuse->SetInitialColor(ColorWhite);
  FSpecular = std::make_unique<TNuvColor>(this);
  FSpecular->SetInitialColor(ColorBlack);
  FSpotDirection = std::make_unique<TNuvCoordinates>(this, TVector{0, 0, -1, 0}, ckVector);
}

TNuvLightSource::~TNuvLightSource() {
  // Leave the registry while this is still a light: the base destructor no longer knows.
  if (Scene()) Scene()->UnregisterLight(this);
}

void TNuvLightSource::SetLightStyle(TLightStyle value) {
  if (value == FLightStyle) return;
  FLightStyle = value;
  SignalChange(this);
}

void TNuvLightSource::SetShining(bool value) {
  if (value == FShining) return;
  FShining = value;
  SignalChange(this);
}

void TNuvLightSource::SetAmbient(const TNuvColor* value) { FAmbient->SetColor(value->Color()); }
void TNuvLightSource::SetDiffuse(const TNuvColor* value) { FDiffuse->SetColor(value->Color()); }
void TNuvLightSource::SetSpecular(const TNuvColor* value) { FSpecular->SetColor(value->Color()); }

#define NUV_LIGHT_SETTER(Name, Field)              \
  void TNuvLightSource::Set##Name(float value) {   \
    if (value == Field) return;                    \
    Field = value;                                 \
    SignalChange(this);                            \
  }
NUV_LIGHT_SETTER(ConstAttenuation, FConstAttenuation)
NUV_LIGHT_SETTER(LinearAttenuation, FLinearAttenuation)
NUV_LIGHT_SETTER(QuadraticAttenuation, FQuadraticAttenuation)
NUV_LIGHT_SETTER(SpotExponent, FSpotExponent)
#undef NUV_LIGHT_SETTER

void TNuvLightSource::SetSpotCutOff(float value) {
  if (!((value >= 0 && value <= 90) || value == 180)) return;
  if (value == FSpotCutOff) return;
  FSpotCutOff = value;
  SignalChange(this);
}

void TNuvLightSource::SetSpotDirection(const TNuvCoordinates* value) {
  FSpotDirection->Assign(const_cast<TNuvCoordinates*>(value));
  FSpotDirection->SetCoordinate(3, 0);
  SignalChange(this);
}

void TNuvLightSource::RenderContent(TRenderContextInfo& rci, bool /*renderSelf*/, bool renderChildren) {
  if (renderChildren && Count() > 0) RenderChildRange(0, Count() - 1, rci);
}

void TNuvLightSource::CoordinatesChanged(TNuvCoordinates* sender) {
  TNuvBaseSceneObject::CoordinatesChanged(sender);
  if (sender == FSpotDirection.get()) PlacementChanged();
}

// =======================================================================================
// Camera

TNuvCamera::TNuvCamera(TComponent* owner) : TNuvBaseSceneObject(owner) {
  TNuvCoordinates initial(nullptr, TVector{0, 0, -1, 0}, ckFree);
  Direction()->Assign(&initial);
}

TNuvCamera::~TNuvCamera() {
  // Viewers and buffers let go of the camera while it is still a camera.
  SendFreeNotifications();
  SetTargetObject(nullptr);
}

void TNuvCamera::SetFocalLength(float value) {
  if (value <= 0) value = 1;
  if (value == FFocalLength) return;
  FFocalLength = value;
  if (!IsLoading()) PlacementChanged();
}

void TNuvCamera::SetDepthOfView(float value) {
  if (value == FDepthOfView) return;
  FDepthOfView = value;
  if (!IsLoading()) PlacementChanged();
}

void TNuvCamera::SetSceneScale(float value) {
  if (value == 0) value = 1;
  if (value == FSceneScale) return;
  FSceneScale = value;
  SignalChange(this);
}

void TNuvCamera::SetCameraStyle(TNuvCameraStyle value) {
  if (value == FCameraStyle) return;
  FCameraStyle = value;
  SignalChange(this);
}

void TNuvCamera::SetTargetObject(TNuvBaseSceneObject* value) {
  if (value == FTargetObject) return;
  if (FTargetObject) RemoveFreeNotification(FTargetObject);
  FTargetObject = value;
  if (FTargetObject) FreeNotification(FTargetObject);
  if (!IsLoading() && !HasState(csDestroying)) PlacementChanged();
}

void TNuvCamera::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component == FTargetObject) FTargetObject = nullptr;
  TNuvBaseSceneObject::Notification(component, operation);
}

void TNuvCamera::ApplyProjection(const TRectangle& viewport, int width, int height, int dpi) {
  if (width < 1 || height < 1) return;
  if (FCameraStyle == csOrtho2D) {
    gluOrtho2D(0, width, 0, height);
    FNearPlane = -1;
    FViewPortRadius = std::sqrt(static_cast<float>(width) * width + static_cast<float>(height) * height) / 2;
    return;
  }
  if (FCameraStyle == csCustom) {
    FViewPortRadius = std::sqrt(static_cast<float>(width) * width + static_cast<float>(height) * height) / 2;
    if (OnCustomPerspective) OnCustomPerspective(viewport, width, height, dpi, FViewPortRadius);
    return;
  }
  const double w = width, h = height;
  const double maxDim = std::max(w, h);
  double qx, qy;
  if (FCameraStyle == csOrthogonal) {
    qx = 100.0 / (w * FFocalLength * FSceneScale);
    qy = 100.0 / (h * FFocalLength * FSceneScale);
  } else {
    qx = 1.0 / (w * FSceneScale);
    qy = 1.0 / (h * FSceneScale);
  }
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
    default: NUV_ASSERT(false);
  }
  FViewPortRadius = static_cast<float>(std::sqrt(right * right + top * top) / FNearPlane);
}

void TNuvCamera::ApplyView() {
  if (OnCustomView) {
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
    const TVector d = Mat4TransformVec4(Direction()->Value(), parentMatrix);
    const TVector u = Mat4TransformVec4(Up()->Value(), parentMatrix);
    FAbsViewDirection = d;
    gluLookAt(p.X, p.Y, p.Z, p.X + d.X, p.Y + d.Y, p.Z + d.Z, u.X, u.Y, u.Z);
  }
  ClearChangeFlag(chDisplayList);
}

void TNuvCamera::ScaleDistanceToTarget(float factor) {
  if (!FTargetObject) return;
  const TVector t = FTargetObject->AbsPosition();
  const TVector p = AbsPosition();
  TVector v = Vec4Sub(p, t);
  Vec4Scale(v, factor - 1);
  TVector position = Vec4Add(p, v);
  if (Parent()) position = Parent()->AbsToLocal(position);
  Position()->SetPosition(position.X, position.Y, position.Z);
}

void TNuvCamera::RenderContent(TRenderContextInfo& rci, bool /*renderSelf*/, bool renderChildren) {
  if (renderChildren && Count() > 0) RenderChildRange(0, Count() - 1, rci);
}

// =======================================================================================
// Scene

TNuvScene::TNuvScene(TComponent* owner) : TNuvUpdateAbleComponent(owner), FLights(8, nullptr) {
  FObjects = new TNuvSceneRootObject(this);
  FObjects->SetName("ObjectRoot");
  FObjects->SetScene(this);
  FCameras = new TNuvSceneRootObject(this);
  FCameras->SetName("CameraRoot");
  FCameras->SetScene(this);
}

TNuvScene::~TNuvScene() {
  // Listeners hear of the scene while it is whole; from here on it is destroying and
  // signals nothing (IsUpdating).
  SendFreeNotifications();
  // Buffers still registered forget this scene while their cameras still exist.
  for (auto* buffer : std::vector<TNuvSceneBuffer*>(FBuffers)) buffer->SceneDestroyed(this);
  FObjects->ReleaseHandles();
  delete FCameras;
  FCameras = nullptr;
  delete FObjects;
  FObjects = nullptr;
}

void TNuvScene::Progress(double deltaTime, double newTime) {
  const TProgressTimes times{deltaTime, newTime};
  FObjects->StepProgress(times);
  FCameras->StepProgress(times);
}

void TNuvScene::EndUpdate() {
  NUV_ASSERT_MSG(FUpdateCount >= 1, "Unbalanced Begin/EndUpdate");
  if (--FUpdateCount == 0) SignalChange(this);
}

bool TNuvScene::IsUpdating() const {
  return FUpdateCount != 0 || HasState(csLoading) || HasState(csReading) || HasState(csDestroying);
}

void TNuvScene::SignalChange(TObject* /*sender*/) {
  if (IsUpdating()) return;
  for (auto* buffer : std::vector<TNuvSceneBuffer*>(FBuffers)) buffer->SignalChange(this);
}

void TNuvScene::AddBuffer(TNuvSceneBuffer* buffer) {
  if (std::find(FBuffers.begin(), FBuffers.end(), buffer) != FBuffers.end()) return;
  FBuffers.push_back(buffer);
  if (FBuffers.size() == 1)
    FBaseContext = buffer->RenderingContext();
  else if (buffer->RenderingContext() && FBaseContext)
    buffer->RenderingContext()->ShareListsWith(FBaseContext);
}

void TNuvScene::RemoveBuffer(TNuvSceneBuffer* buffer) {
  const auto it = std::find(FBuffers.begin(), FBuffers.end(), buffer);
  if (it == FBuffers.end()) return;
  FBuffers.erase(it);
  FBaseContext = FBuffers.empty() ? nullptr : FBuffers.front()->RenderingContext();
  if (FCurrentBuffer == buffer) FCurrentBuffer = nullptr;
}

void TNuvScene::RegisterLight(TNuvLightSource* light) {
  if (std::find(FLights.begin(), FLights.end(), light) != FLights.end()) return;
  const auto slot = std::find(FLights.begin(), FLights.end(), nullptr);
  if (slot == FLights.end()) return;
  *slot = light;
  light->SetLightID(GL_LIGHT0 + static_cast<GLenum>(slot - FLights.begin()));
}

void TNuvScene::UnregisterLight(TNuvLightSource* light) {
  const auto slot = std::find(FLights.begin(), FLights.end(), light);
  if (slot != FLights.end()) *slot = nullptr;
}

void TNuvScene::RegisterLightsIn(TNuvBaseSceneObject* subtree) {
  if (auto* light = dynamic_cast<TNuvLightSource*>(subtree)) RegisterLight(light);
  for (auto* child : subtree->ChildList()) RegisterLightsIn(child);
}

void TNuvScene::UnregisterLightsIn(TNuvBaseSceneObject* subtree) {
  if (auto* light = dynamic_cast<TNuvLightSource*>(subtree)) UnregisterLight(light);
  for (auto* child : subtree->ChildList()) UnregisterLightsIn(child);
}

namespace {
void FindHit(TNuvBaseSceneObject* object, const TVector& rayStart, const TVector& rayVector, float& best,
             TNuvBaseSceneObject*& bestObject, TVector& bestPoint, TVector& bestNormal) {
  for (auto* child : object->ChildList()) {
    if (!child->Visible()) continue;
    TVector point{}, normal{};
    if (child->IntersectRay(rayStart, rayVector, &point, &normal)) {
      const float d = Vec3DistanceSq(rayStart, point);
      if (d < best) {
        best = d;
        bestObject = child;
        bestPoint = point;
        bestNormal = normal;
      }
    }
    FindHit(child, rayStart, rayVector, best, bestObject, bestPoint, bestNormal);
  }
}
}  // namespace

TNuvBaseSceneObject* TNuvScene::FindNearestRayHit(const TVector& rayStart, const TVector& rayVector,
                                                   TVector* hitPoint, TVector* hitNormal) {
  float best = 1e20f;
  TNuvBaseSceneObject* bestObject = nullptr;
  TVector point{}, normal{};
  FindHit(FObjects, rayStart, rayVector, best, bestObject, point, normal);
  if (bestObject) {
    if (hitPoint) *hitPoint = point;
    if (hitNormal) *hitNormal = normal;
  }
  return bestObject;
}

void TNuvScene::PrepareSceneLights(int maxLights) {
  const int n = std::min(static_cast<int>(FLights.size()), maxLights);
  glPushMatrix();
  int i = 0;
  for (; i < n; ++i) {
    TNuvLightSource* light = FLights[static_cast<std::size_t>(i)];
    if (!light) {
      glDisable(GL_LIGHT0 + static_cast<GLenum>(i));
      continue;
    }
    if (!light->Shining()) {
      glDisable(light->LightID());
      continue;
    }
    const GLenum id = light->LightID();
    glEnable(id);
    glPopMatrix();
    glPushMatrix();
    light->LocalMatrix();
    if (light->LightStyle() == lsParallel) {
      glMultMatrixf(&light->AbsoluteMatrix()[0].X);
      glLightfv(id, GL_POSITION, light->SpotDirection()->DataPointer());
    } else {
      if (light->Parent()) glMultMatrixf(&light->Parent()->AbsoluteMatrix()[0].X);
      glLightfv(id, GL_POSITION, light->Position()->DataPointer());
    }
    glLightfv(id, GL_AMBIENT, &light->Ambient()->Color().X);
    glLightfv(id, GL_DIFFUSE, &light->Diffuse()->Color().X);
    glLightfv(id, GL_SPECULAR, &light->Specular()->Color().X);
    if (light->LightStyle() == lsSpot) {
      if (light->SpotCutOff() != 180) {
        glLightfv(id, GL_SPOT_DIRECTION, light->SpotDirection()->DataPointer());
        const float exponent = light->SpotExponent();
        glLightfv(id, GL_SPOT_EXPONENT, &exponent);
      }
      const float cutOff = light->SpotCutOff();
      glLightfv(id, GL_SPOT_CUTOFF, &cutOff);
    } else {
      glLightf(id, GL_SPOT_CUTOFF, 180);
    }
    const float c = light->ConstAttenuation(), l = light->LinearAttenuation(), q = light->QuadraticAttenuation();
    glLightfv(id, GL_CONSTANT_ATTENUATION, &c);
    glLightfv(id, GL_LINEAR_ATTENUATION, &l);
    glLightfv(id, GL_QUADRATIC_ATTENUATION, &q);
  }
  glPopMatrix();
  for (i = n; i < maxLights; ++i) glDisable(GL_LIGHT0 + static_cast<GLenum>(i));
}

void TNuvScene::SetObjectsSorting(TNuvObjectsSorting value) {
  if (value == osInherited) value = osRenderBlendedLast;
  if (value == FObjectsSorting) return;
  FObjectsSorting = value;
  SignalChange(this);
}

void TNuvScene::SetVisibilityCulling(TNuvVisibilityCulling value) {
  if (value == vcInherited) value = vcNone;
  if (value == FVisibilityCulling) return;
  FVisibilityCulling = value;
  SignalChange(this);
}

void ResetNuvStateCaches() {
  ResetMaterialColorCache();
  ResetPolygonModeCache();
  ResetTextureBindingCache();
  ResetFrontFace();
}

void TNuvScene::RenderScene(TNuvSceneBuffer* buffer, int viewportWidth, int viewportHeight) {
  ResetNuvStateCaches();
  buffer->ClearAfterEffects();
  FCurrentBuffer = buffer;
  TRenderContextInfo rci{};
  rci.Scene = this;
  rci.SortMode = FObjectsSorting;
  rci.CullMode = FVisibilityCulling;
  rci.CullFaces = buffer->FaceCulling();
  rci.AmbientColor = buffer->AmbientColor()->Color();
  rci.EyePosition = buffer->CameraPosition();
  TNuvCamera* camera = buffer->Camera();
  if (camera) {
    rci.EyeDirection = camera->AbsViewDirection();
    rci.EyeDirection.W = 0;
    Vec4Normalize(rci.EyeDirection);
    rci.Clip.Radius = camera->ViewPortRadius();
    rci.Clip.FarDistance = camera->NearPlane() + camera->DepthOfView();
  }
  rci.Clip.Origin = rci.EyePosition;
  rci.Clip.Direction = rci.EyeDirection;
  rci.ViewportWidth = viewportWidth;
  rci.ViewportHeight = viewportHeight;
  rci.Dpi = buffer->RenderDpi();
  rci.ModelView = &buffer->ModelViewMatrix();
  rci.EnabledCaps = buffer->EnabledCaps();
  rci.SkipMaterials = buffer->ContextOptions() & roNoColorBuffer;
  const GLboolean color = rci.SkipMaterials ? GL_FALSE : GL_TRUE;
  glColorMask(color, color, color, color);
  FObjects->RenderObject(rci);
  buffer->RenderAfterEffects(rci);
  DisableCap(rci.EnabledCaps, gcBlend);
  DisableCap(rci.EnabledCaps, gcTexture2D);
  buffer->SetEnabledCaps(rci.EnabledCaps);
}

// =======================================================================================
// Fog environment

TNuvFogEnvironment::TNuvFogEnvironment(TPersistent* owner) : TNuvUpdateAbleObject(owner) {
  if (!dynamic_cast<TNuvSceneBuffer*>(owner)) throw EConvertError("Invalid class typecast");
  FFogColor = std::make_unique<TNuvColor>(this);
  FFogColor->SetInitialColor(ColorBlack);
}

void TNuvFogEnvironment::SetFogColor(const TNuvColor* value) {
  if (!value) return;
  FFogColor->Assign(const_cast<TNuvColor*>(value));
}

#define NUV_FOG_SETTER(Type, Name, Field) \
  void TNuvFogEnvironment::Set##Name(Type value) { \
    if (value == Field) return;                   \
    Field = value;                                \
    SignalChange(this);                           \
  }
NUV_FOG_SETTER(float, FogStart, FFogStart)
NUV_FOG_SETTER(float, FogEnd, FFogEnd)
NUV_FOG_SETTER(TFogMode, FogMode, FFogMode)
NUV_FOG_SETTER(TFogDistance, FogDistance, FFogDistance)
#undef NUV_FOG_SETTER

bool TNuvFogEnvironment::IsAtDefaultValues() const {
  return Vec4Equal(FFogColor->Color(), ColorBlack) && FFogStart == 10 && FFogEnd == 1000 && FFogMode == fmLinear &&
         FFogDistance == fdDefault;
}

void TNuvFogEnvironment::SignalChange(TObject* sender) {
  FChanged = true;
  TNuvUpdateAbleObject::SignalChange(sender);
}

void TNuvFogEnvironment::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TNuvFogEnvironment*>(source);
  if (!src) return TNuvUpdateAbleObject::Assign(source);
  FFogColor->SetInitialColor(src->FFogColor->Color());
  FFogStart = src->FFogStart;
  FFogEnd = src->FFogEnd;
  FFogMode = src->FFogMode;
  FFogDistance = src->FFogDistance;
  FChanged = true;
  SignalChange(this);
}

void TNuvFogEnvironment::Apply() {
  auto* buffer = static_cast<TNuvSceneBuffer*>(Owner());
  if (!FChanged || !buffer->RenderingContext()) return;
  TNuvContext* context = buffer->RenderingContext();
  context->Activate();
  struct Done {
    TNuvContext* c;
    bool& changed;
    ~Done() {
      changed = false;
      c->Deactivate();
    }
  } done{context, FChanged};
  static const GLint modes[] = {GL_LINEAR, GL_EXP, GL_EXP2};
  glFogi(GL_FOG_MODE, modes[FFogMode]);
  if (FFogMode != fmLinear) glFogf(GL_FOG_DENSITY, FFogColor->Color().W);
  glFogfv(GL_FOG_COLOR, &FFogColor->Color().X);
  glFogf(GL_FOG_START, FFogStart);
  glFogf(GL_FOG_END, FFogEnd);
  if (GLExt.NV_fog_distance) {
    static GLint defaultMode = -1;
    switch (FFogDistance) {
      case fdEyeRadial: glFogi(GL_FOG_DISTANCE_MODE_NV, GL_EYE_RADIAL_NV); break;
      case fdEyePlane: glFogi(GL_FOG_DISTANCE_MODE_NV, GL_EYE_PLANE_ABSOLUTE_NV); break;
      case fdDefault:
        if (defaultMode < 0)
          glGetIntegerv(GL_FOG_DISTANCE_MODE_NV, &defaultMode);
        else
          glFogi(GL_FOG_DISTANCE_MODE_NV, defaultMode);
        break;
      default: NUV_ASSERT(false);
    }
  }
}

// =======================================================================================
// Scene buffer

std::function<std::int64_t()> TNuvSceneBuffer::PerformanceCounter = [] {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
};
std::int64_t TNuvSceneBuffer::PerformanceFrequency = 1000000000;

TVector WinColorToVector(TColor color, float alpha) {
  if (color & 0x80000000u) {
    // System colours: fixed values on this platform.
    switch (color & 0xFF) {
      case 5: color = 0xFFFFFF; break;   // window
      case 8: color = 0x000000; break;   // window text
      default: color = 0xF0F0F0; break;  // button face and the rest
    }
  }
  return {static_cast<float>(color & 0xFF) / 255.0f, static_cast<float>((color >> 8) & 0xFF) / 255.0f,
          static_cast<float>((color >> 16) & 0xFF) / 255.0f, alpha};
}

TNuvSceneBuffer::TNuvSceneBuffer(TPersistent* owner) : TNuvUpdateAbleObject(owner) {
  FAmbientColor = std::make_unique<TNuvColor>(this);
  FAmbientColor->SetInitialColor(ColorGray20);
  FFogEnvironment = std::make_unique<TNuvFogEnvironment>(this);
}

TNuvSceneBuffer::~TNuvSceneBuffer() {
  ClearAfterEffects();
  if (TNuvScene* scene = CameraScene()) scene->RemoveBuffer(this);
  FCamera = nullptr;
  DestroyContext();
}

// Each after-effect knows the buffers that queued it, so that freeing it (with its object,
// perhaps by another effect in the middle of a frame) takes it out of their queues.
void TNuvSceneBuffer::QueueAfterEffect(TNuvObjectAfterEffect* effect) {
  FAfterEffects.push_back(effect);
  auto& on = effect->FQueuedOn;
  if (std::find(on.begin(), on.end(), this) == on.end()) on.push_back(this);
}

void TNuvSceneBuffer::ClearAfterEffects() {
  for (TNuvObjectAfterEffect* effect : FAfterEffects) std::erase(effect->FQueuedOn, this);
  FAfterEffects.clear();
  FAfterEffectNext = 0;
}

void TNuvSceneBuffer::ForgetAfterEffect(TNuvObjectAfterEffect* effect) {
  // Entries removed before the cursor move it back, so the entry due next stays next.
  std::size_t kept = 0, next = FAfterEffectNext;
  for (std::size_t i = 0; i < FAfterEffects.size(); ++i) {
    if (FAfterEffects[i] == effect) {
      if (i < FAfterEffectNext) --next;
      continue;
    }
    FAfterEffects[kept++] = FAfterEffects[i];
  }
  FAfterEffects.resize(kept);
  FAfterEffectNext = next;
}

void TNuvSceneBuffer::RenderAfterEffects(TRenderContextInfo& rci) {
  // The cursor is a member: ForgetAfterEffect keeps it right when an after-effect frees
  // queued ones; ones it queues are drawn too.
  for (FAfterEffectNext = 0; FAfterEffectNext < FAfterEffects.size();) {
    TNuvObjectAfterEffect* effect = FAfterEffects[FAfterEffectNext++];
    effect->Render(this, rci);
  }
}

TNuvScene* TNuvSceneBuffer::CameraScene() const { return FCamera ? FCamera->Scene() : nullptr; }

void TNuvSceneBuffer::SceneDestroyed(TNuvScene* scene) {
  if (CameraScene() == scene || !FCamera) FCamera = nullptr;
}

#define NUV_BUFFER_SETTER(Type, Name, Field, Notify) \
  void TNuvSceneBuffer::Set##Name(Type value) {      \
    if (value == Field) return;                      \
    Field = value;                                   \
    Notify;                                          \
  }
NUV_BUFFER_SETTER(TColor, BackgroundColor, FBackgroundColor, SignalChange(this))
NUV_BUFFER_SETTER(TContextOptions, ContextOptions, FContextOptions, StructuralChange())
NUV_BUFFER_SETTER(bool, DepthTest, FDepthTest, SignalChange(this))
NUV_BUFFER_SETTER(bool, FaceCulling, FFaceCulling, SignalChange(this))
NUV_BUFFER_SETTER(bool, Lighting, FLighting, SignalChange(this))
NUV_BUFFER_SETTER(bool, FogEnable, FFogEnable, SignalChange(this))
NUV_BUFFER_SETTER(TNuvAntiAliasing, AntiAliasing, FAntiAliasing, StructuralChange())
NUV_BUFFER_SETTER(TNuvDepthPrecision, DepthPrecision, FDepthPrecision, StructuralChange())
NUV_BUFFER_SETTER(TNuvColorDepth, ColorDepth, FColorDepth, StructuralChange())
NUV_BUFFER_SETTER(TNuvShadeModel, ShadeModel, FShadeModel, SignalChange(this))
#undef NUV_BUFFER_SETTER

void TNuvSceneBuffer::SetDeviceDpi(int value) {
  value = std::max(value, 1);
  if (value == FDeviceDpi) return;
  FDeviceDpi = value;
  SignalChange(this);
}

void TNuvSceneBuffer::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TNuvSceneBuffer*>(source);
  if (!src) return TNuvUpdateAbleObject::Assign(source);
  if (src == this) return;
  SetBackgroundColor(src->FBackgroundColor);
  SetAmbientColor(src->FAmbientColor.get());
  SetContextOptions(src->FContextOptions);
  SetDepthTest(src->FDepthTest);
  SetFaceCulling(src->FFaceCulling);
  SetLighting(src->FLighting);
  SetFogEnable(src->FFogEnable);
  SetFogEnvironment(src->FFogEnvironment.get());
  SetAntiAliasing(src->FAntiAliasing);
  SetDepthPrecision(src->FDepthPrecision);
  SetColorDepth(src->FColorDepth);
  SetShadeModel(src->FShadeModel);
}

void TNuvSceneBuffer::SetFogEnvironment(const TNuvFogEnvironment* value) {
  FFogEnvironment->Assign(const_cast<TNuvFogEnvironment*>(value));
  SignalChange(this);
}

void TNuvSceneBuffer::SignalChange(TObject* /*sender*/) {
  if (OnChange) OnChange(this);
}

void TNuvSceneBuffer::StructuralChange() {
  if (OnStructuralChange) OnStructuralChange(this);
}

void TNuvSceneBuffer::SetCamera(TNuvCamera* value) {
  if (value == FCamera) return;
  if (TNuvScene* scene = CameraScene()) scene->RemoveBuffer(this);
  FCamera = nullptr;
  if (value && value->Scene()) {
    FCamera = value;
    FCamera->PlacementChanged();
  }
  SignalChange(this);
}

void TNuvSceneBuffer::PrepareContextSettings() {
  TNuvContext& c = *FRenderingContext;
  static const int colorBits[] = {24, 8, 16, 24};
  c.SetColorBitCount((FContextOptions & roNoColorBuffer) ? 0 : colorBits[FColorDepth]);
  TNuvContextFlags flags = 0;
  if (FContextOptions & roDoubleBuffer) flags |= cfDoubleBuffered;
  if (FContextOptions & roStereo) flags |= cfStereo;
  c.SetContextFlags(flags);
  static const int depthBits[] = {24, 16, 24, 32};
  c.SetDepthBitCount(depthBits[FDepthPrecision]);
  c.SetStencilBitCount((FContextOptions & roStencilBuffer) ? 8 : 0);
  c.SetAlphaBitCount((FContextOptions & roDestinationAlpha) ? 8 : 0);
  c.SetAccumBitCount(0);
  c.SetAuxBufferCount(0);
  c.SetAntiAliasing(FAntiAliasing);
  if (OnPrepareContext) OnPrepareContext(this);
}

void TNuvSceneBuffer::ClearColorFromBackground() {
  const TVector c = WinColorToVector(FBackgroundColor, 1);
  glClearColor(c.X, c.Y, c.Z, 1);
}

void TNuvSceneBuffer::CreateContext(const TNuvDevice& device, bool offscreen) {
  DestroyContext();
  FRendering = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{FRendering};
  FRenderingContext = ContextManager()->NewContext();
  if (!FRenderingContext)
    throw ENuvContext("Failed to create RenderingContext. No rendering context class is "
                      "registered with the context manager: link NuvPlatform, or call "
                      "RegisterNuvGLXContextClass() (NuvGLXContext.h) first.");
  PrepareContextSettings();
  try {
    if (offscreen)
      FRenderingContext->CreateOffscreen(device, FViewport.Width, FViewport.Height);
    else
      FRenderingContext->CreateOnDevice(device);
  } catch (...) {
    FRenderingContext.reset();
    throw;
  }
  FRenderingContext->Activate();
  struct Deactivate {
    TNuvContext* c;
    ~Deactivate() { c->Deactivate(); }
  } deactivate{FRenderingContext.get()};
  FMaxLights = -1;
  FRedBits = -1;
  if (!OpenGLVersion1_1) throw EOpenGLError("Need at least OpenGL version 1.1");
  glViewport(0, 0, FViewport.Width, FViewport.Height);
  SetupRenderingState();
  ClearColorFromBackground();
}

void TNuvSceneBuffer::DestroyContext() {
  if (!FRenderingContext) return;
  if (TNuvScene* scene = CameraScene()) scene->RemoveBuffer(this);
  FRenderingContext.reset();
  FMaxLights = -1;
  FRedBits = -1;
}

void TNuvSceneBuffer::Resize(int width, int height) {
  FViewport.Width = std::max(width, 1);
  FViewport.Height = std::max(height, 1);
  if (FRenderingContext) {
    FRenderingContext->Activate();
    glViewport(0, 0, FViewport.Width, FViewport.Height);
    FRenderingContext->Deactivate();
  }
}

void TNuvSceneBuffer::SetViewport(int left, int top, int width, int height) {
  FViewport = {left, top, std::max(width, 1), std::max(height, 1)};
  SignalChange(this);
}

int TNuvSceneBuffer::MaxLights() {
  if (FMaxLights < 0) {
    GLint n = 8;
    glGetIntegerv(GL_MAX_LIGHTS, &n);
    FMaxLights = n;
  }
  return FMaxLights;
}

void TNuvSceneBuffer::SetupRenderingState() {
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, &FAmbientColor->Color().X);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, (FContextOptions & roTwoSideLighting) ? GL_TRUE : GL_FALSE);
  glEnable(GL_NORMALIZE);
  FEnabledCaps |= 1u << gcNormalize;
  const auto apply = [&](bool on, GLenum cap, TNuvGLCap bit) {
    if (on) {
      glEnable(cap);
      FEnabledCaps |= 1u << bit;
    } else {
      glDisable(cap);
      FEnabledCaps &= ~(1u << bit);
    }
  };
  apply(FDepthTest, GL_DEPTH_TEST, gcDepthTest);
  apply(FFaceCulling, GL_CULL_FACE, gcCullFace);
  apply(FLighting, GL_LIGHTING, gcLighting);
  apply(FFogEnable, GL_FOG, gcFog);
  if (FRedBits < 0) {
    GLint redBits = 8;
    glGetIntegerv(GL_RED_BITS, &redBits);
    FRedBits = redBits;
  }
  apply(FRedBits < 8, GL_DITHER, gcDither);
  glDepthFunc(GL_LEQUAL);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  switch (FShadeModel) {
    case smDefault:
    case smSmooth: glShadeModel(GL_SMOOTH); break;
    case smFlat: glShadeModel(GL_FLAT); break;
    default: NUV_ASSERT(false);
  }
}

void TNuvSceneBuffer::Render() {
  if (FRendering || !FRenderingContext) return;
  if (TNuvScene* scene = CameraScene()) {
    FCamera->AbsoluteMatrix();
    scene->AddBuffer(this);
  }
  FRenderingContext->Activate();
  FRendering = true;
  FRenderDpi = FDeviceDpi;
  {
    struct Finish {
      TNuvSceneBuffer* b;
      ~Finish() {
        b->FRendering = false;
        b->FRenderingContext->Deactivate();
      }
    } finish{this};
    DrainGLErrors();
    SetupRenderingState();
    ClearColorFromBackground();
    RaiseOnGLError();
    GLbitfield bits = GL_DEPTH_BUFFER_BIT;
    if (!(FContextOptions & (roNoColorBuffer | roNoColorBufferClear))) bits |= GL_COLOR_BUFFER_BIT;
    if (FContextOptions & roStencilBuffer) bits |= GL_STENCIL_BUFFER_BIT;
    glClear(bits);
    RaiseOnGLError();
    DoBaseRender();
    RaiseOnGLError();
    glFlush();
    FRenderingContext->SwapBuffers();
    // Frame statistics: the first frame has no previous reading, so the second counts twice.
    // 64-bit ticks: a nanosecond counter passes 2^32 in 4.3 seconds.
    ++FFrameCount;
    const std::int64_t counter = PerformanceCounter();
    if (FFrameCount > 1) {
      const auto delta = static_cast<std::uint64_t>(counter - FLastCounter);
      FTicks += FFrameCount == 2 ? 2 * delta : delta;
    }
    FLastCounter = counter;
    if (FTicks != 0)
      FFramesPerSecond = static_cast<float>(static_cast<double>(FFrameCount) * PerformanceFrequency / FTicks);
    RaiseOnGLError();
  }
  auto* ownerComponent = dynamic_cast<TComponent*>(Owner());
  if (AfterRender && ownerComponent && !ownerComponent->HasState(csDesigning)) AfterRender(this);
}

void TNuvSceneBuffer::DoBaseRender() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  if (FCamera) FCamera->ApplyProjection(FViewport, FViewport.Width, FViewport.Height, FRenderDpi);
  glGetFloatv(GL_PROJECTION_MATRIX, &FProjectionMatrix[0].X);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  TNuvScene* scene = CameraScene();
  if (FCamera) {
    if (scene) scene->SetCurrentCamera(FCamera);
    FCamera->ApplyView();
    FCameraAbsolutePosition = FCamera->AbsPosition();
  }
  glGetFloatv(GL_MODELVIEW_MATRIX, &FModelViewMatrix[0].X);
  // Through mtcmNull, so that mtcmMain takes the table's entries afresh every frame.
  SetTexCoordMapping(mtcmNull);
  SetTexCoordMapping(mtcmMain);
  if (OnPrepareFrame) OnPrepareFrame(this);
  auto* ownerComponent = dynamic_cast<TComponent*>(Owner());
  const bool userEvents = ownerComponent && !ownerComponent->HasState(csDesigning);
  if (BeforeRender && userEvents) BeforeRender(this);
  if (scene) {
    scene->PrepareSceneLights(MaxLights());
    if (FFogEnable) {
      glEnable(GL_FOG);
      FEnabledCaps |= 1u << gcFog;
      FFogEnvironment->Apply();
    } else {
      glDisable(GL_FOG);
      FEnabledCaps &= ~(1u << gcFog);
    }
    scene->RenderScene(this, FViewport.Width, FViewport.Height);
  }
  if (PostRender && userEvents) PostRender(this);
  NUV_ASSERT_MSG(FModelViewStack.empty(), "Unbalance Push/PopModelViewMatrix.");
}

void TNuvSceneBuffer::PushModelViewMatrix(const TMatrix& m) {
  FModelViewStack.push_back(FModelViewMatrix);
  FModelViewMatrix = m;
}

void TNuvSceneBuffer::PopModelViewMatrix() {
  NUV_ASSERT_MSG(!FModelViewStack.empty(), "Unbalanced PopModelViewMatrix");
  FModelViewMatrix = FModelViewStack.back();
  FModelViewStack.pop_back();
}

void TNuvSceneBuffer::ResetFrameStatistics() {
  FFrameCount = 0;
  FTicks = 0;
  FFramesPerSecond = 0;
}

// =======================================================================================
// Viewers without a window

TNuvNonVisualViewer::TNuvNonVisualViewer(TComponent* owner) : TComponent(owner) {
  FBuffer = std::make_unique<TNuvSceneBuffer>(this);
  FBuffer->OnChange = [this](TObject* sender) { BufferChanged(sender); };
  FBuffer->OnStructuralChange = [this](TObject* sender) { BufferStructuralChanged(sender); };
  FBuffer->OnPrepareContext = [this](TNuvSceneBuffer*) { PrepareContext(); };
}

TNuvNonVisualViewer::~TNuvNonVisualViewer() { FBuffer.reset(); }

void TNuvNonVisualViewer::SetWidth(int value) {
  FWidth = value <= 0 ? 1 : value;
  BufferStructuralChanged(this);
}

void TNuvNonVisualViewer::SetHeight(int value) {
  FHeight = value <= 0 ? 1 : value;
  BufferStructuralChanged(this);
}

void TNuvNonVisualViewer::SetCamera(TNuvCamera* camera) {
  if (TNuvCamera* old = FBuffer->Camera()) RemoveFreeNotification(old);
  FBuffer->SetCamera(camera);
  if (TNuvCamera* now = FBuffer->Camera()) FreeNotification(now);
}

void TNuvNonVisualViewer::BufferStructuralChanged(TObject* /*sender*/) { FBuffer->DestroyContext(); }

void TNuvNonVisualViewer::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component == FBuffer->Camera()) FBuffer->SetCamera(nullptr);
  TComponent::Notification(component, operation);
}

void TNuvNonVisualViewer::CopyPictureToTexture(TNuvTexture* texture, int xSrc, int ySrc, int width, int height,
                                               int xDest, int yDest) {
  TNuvContext* context = FBuffer->RenderingContext();
  if (!texture) return;
  if (!context)
    throw ENuvContext("No picture to copy: the viewer has no rendering context; call Render() "
                      "first");
  if (width < 0 || height < 0) width = FWidth, height = FHeight;
  context->Activate();
  struct Deactivate {
    TNuvContext* c;
    ~Deactivate() { c->Deactivate(); }
  } deactivate{context};
  const bool cube = texture->Image()->TextureTarget() == GL_TEXTURE_CUBE_MAP_ARB;
  const unsigned bindTarget = cube ? GL_TEXTURE_CUBE_MAP_ARB : GL_TEXTURE_2D;
  const unsigned target = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB : GL_TEXTURE_2D;
  if (texture->Handle().Handle() == 0) {
    texture->Handle().Allocate();
    glBindTexture(bindTarget, texture->Handle().Handle());
    texture->SendParameters(bindTarget);
    // The picture whole, at its own size: RGBA rows are 4-byte aligned whatever the width.
    std::vector<std::uint8_t> pixels(std::size_t(FWidth) * std::size_t(FHeight) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, FWidth, FHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const GLint format = texture->ChooseInternalFormat();
    const TNuvMinFilter filter = texture->MinFilter();
    if (filter == miNearest || filter == miLinear) {
      glTexImage2D(target, 0, format, FWidth, FHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    } else if (GLExt.SGIS_generate_mipmap && target == GL_TEXTURE_2D) {
      glTexParameteri(target, GL_GENERATE_MIPMAP_SGIS, 1);
      glTexImage2D(target, 0, format, FWidth, FHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    } else {
      gluBuild2DMipmaps(target, format, FWidth, FHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    texture->ClearChangeFlags();  // the picture is the texture's image now
  } else {
    glBindTexture(bindTarget, texture->Handle().Handle());
    glCopyTexSubImage2D(target, 0, xDest, yDest, xSrc, ySrc, width, height);
  }
  DrainGLErrors();
}

void TNuvMemoryViewer::Render() {
  if (!Buffer()->RenderingContext()) {
    Buffer()->SetViewport(0, 0, Width(), Height());
    Buffer()->CreateContext(TNuvDevice{}, true);
  }
  Buffer()->Render();
  FRenderedContext = Buffer()->RenderingContext();
}

void TNuvMemoryViewer::BufferStructuralChanged(TObject* sender) {
  FRenderedContext = nullptr;
  TNuvNonVisualViewer::BufferStructuralChanged(sender);
}

std::vector<std::uint8_t> TNuvMemoryViewer::ReadPixelsRGBA() {
  TNuvContext* context = Buffer()->RenderingContext();
  // A context that has not rendered holds no picture: reading it would hand out blank or
  // stale bytes that look like a rendering fault.
  if (!context || context != FRenderedContext)
    throw ENuvContext(Format("No picture to read: the memory viewer has not rendered since "
                             "its context was %s; call Render() first",
                             context ? "created" : "released (or it never had one)"));
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(Width()) * Height() * 4);
  context->Activate();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, Width(), Height(), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  context->Deactivate();
  // OpenGL reads bottom row first; callers get the picture top row first.
  const std::size_t row = static_cast<std::size_t>(Width()) * 4;
  for (int y = 0; y < Height() / 2; ++y)
    std::swap_ranges(pixels.begin() + y * row, pixels.begin() + (y + 1) * row,
                     pixels.begin() + (Height() - 1 - y) * row);
  return pixels;
}

void TNuvMemoryViewer::SavePictureToPNG(const std::string& fileName) {
  const std::vector<std::uint8_t> pixels = ReadPixelsRGBA();
  SavePNG(fileName, Width(), Height(), pixels.data(), false);
}

// =======================================================================================
// Start-up: the unit's streamable classes, so declarations can name them.

namespace {
struct TNuvSceneStartUp {
  TNuvSceneStartUp() {
    TComponent::NoteNotificationClass<TNuvSceneObject>();
    TComponent::NoteNotificationClass<TNuvSceneRootObject>();
    RegisterSceneObjectClass<TNuvLightSource>("TNuvLightSource");
    RegisterSceneObjectClass<TNuvCamera>("TNuvCamera");
    RegisterSceneObjectClass<TNuvProxyObject>("TNuvProxyObject");
    // Each reacts only to the removal of the object it is linked to (target, master).
    TComponent::NoteLinksOnlyClass(typeid(TNuvCamera));
    TComponent::NoteLinksOnlyClass(typeid(TNuvProxyObject));
    RegisterSceneObjectClass<TNuvDirectOpenGL>("TNuvDirectOpenGL");
    RegisterClass("TNuvScene", [] { return std::unique_ptr<TPersistent>(new TNuvScene(nullptr)); });
    RegisterClass("TNuvMemoryViewer", [] { return std::unique_ptr<TPersistent>(new TNuvMemoryViewer(nullptr)); });
  }
} NuvSceneStartUp;
}  // namespace

}  // namespace nuv
