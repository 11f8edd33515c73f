// Scene objects: the tree with change notification, placement and cached matrices, the
// render walk with culling and sorting; the material-bearing objects and the scene's roots;
// the class registry of scene objects.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <Nuv/Geometry.h>
#include <Nuv/GeometryBB.h>
#include <Nuv/NuvBehaviours.h>
#include <Nuv/NuvContext.h>
#include <Nuv/NuvMisc.h>
#include <Nuv/NuvSilhouette.h>
#include <Nuv/NuvTexture.h>
#include <Nuv/XCollection.h>

namespace NUV_EXPORT nuv {

class TNuvScene;
class TNuvSceneBuffer;
class TNuvCamera;
class TNuvLightSource;

// ---------------------------------------------------------------------------------------
// Scene objects

enum TNuvObjectStyleFlag : std::uint8_t {
  sfDirectRender = 1 << 0,    // geometry emitted every frame, no display list
  sfResetStateAfter = 1 << 1, // may change GL state behind the caches; reset them after
  sfNoDepthTest = 1 << 2,     // renders with the depth test off
  sfNoCulling = 1 << 3,       // never removed by visibility culling
};
using TNuvObjectStyle = std::uint8_t;

enum TNuvChangeFlag : std::uint8_t {
  chLocalMatrix = 1 << 0,
  chAbsoluteMatrix = 1 << 1,
  chInverseMatrix = 1 << 2,
  chDisplayList = 1 << 3,
};
using TNuvChangeFlags = std::uint8_t;

enum TTransformationMode : std::uint8_t { tmLocal, tmParentNoPos, tmParentWithPos };

/// The base of every object in a scene. Owns its children, its placement coordinates and
/// its display-list handle; `Parent` and `Scene` are references kept by the tree operations.
class TNuvBaseSceneObject : public TNuvUpdateAbleComponent, public INuvCoordinatesOwner, public INuvGeometryOwner {
public:
  explicit TNuvBaseSceneObject(TComponent* owner);
  ~TNuvBaseSceneObject() override;
  /// Scene objects are allocated one after the other in blocks of their own, in large pages
  /// once there are many: the render walk reads every object it draws each frame, and
  /// objects scattered over ordinary pages cost a TLB miss each.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

  // Tree ------------------------------------------------------------------------------
  int Count() const { return static_cast<int>(FChildren.size()); }
  TNuvBaseSceneObject* Children(int index) const;
  /// The children in order, as a list of their own (the tree may change while it is read).
  std::vector<TNuvBaseSceneObject*> ChildList() const;
  /// Position in the parent's children, -1 without parent. Setting moves it (clamped).
  int Index() const;
  void SetIndex(int value);
  TNuvBaseSceneObject* Parent() const { return FParent; }
  TNuvScene* Scene() const { return FScene; }
  void SetScene(TNuvScene* value);

  void AppendChild(TNuvBaseSceneObject* child);
  void InsertChild(int index, TNuvBaseSceneObject* child);
  void RemoveChild(TNuvBaseSceneObject* child, bool keepChildren);
  void Reparent(TNuvBaseSceneObject* newParent);
  /// A new child owned (as a component) by this object, appended / inserted first.
  template <class T> T* CreateChild() {
    NoteChildClass<T>();
    auto* child = new T(this);
    ComponentConstructed(child);
    AppendChild(child);
    return child;
  }
  template <class T> T* CreateChildFirst() {
    NoteChildClass<T>();
    auto* child = new T(this);
    ComponentConstructed(child);
    InsertChild(0, child);
    return child;
  }
  void FreeChildren();
  void FreeCamerasBelow();
  /// Notes T's way of handling notifications once (a class registered nowhere, a program's
  /// own, is then skipped by the owners as registered ones are).
  template <class T> static void NoteChildClass() {
    static const bool noted = (TComponent::NoteNotificationClass<T>(), true);
    (void)noted;
  }

  // Change notification ---------------------------------------------------------------
  void SignalChange(TObject* sender) override;
  virtual void BeginUpdate() { ++FUpdateCount; }
  virtual void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  /// The geometry changed: the display list is out of date; the scene repaints.
  virtual void GeometryChanged();
  /// Position, orientation or scale changed: matrices are out of date here and below.
  void PlacementChanged();

  // Display list ----------------------------------------------------------------------
  virtual GLuint CompiledList(struct TRenderContextInfo& rci);
  virtual void ReleaseHandle();
  void ReleaseHandles();
  TNuvListHandle& ListHandle() { return FListHandle; }

  // Placement -------------------------------------------------------------------------
  TNuvCoordinates* Position() const { return &FPosition; }
  TNuvCoordinates* Direction() const { return &FDirection; }
  TNuvCoordinates* Up() const { return &FUp; }
  TNuvCoordinates* Scale() const { return &FScale; }
  /// Copies the value of `value` (see the placement rules: an all-zero direction is ignored).
  /// Direction and Up stay orthonormal: a new Direction is kept as given (normalised) and Up
  /// is turned to be perpendicular to it; a new Up (SetUp, or Up()->Set...) is kept and
  /// Direction is turned instead, so SetUp re-orthogonalises Direction.
  void SetPosition(const TNuvCoordinates* value);
  void SetDirection(const TNuvCoordinates* value);
  void SetUp(const TNuvCoordinates* value);
  void SetScale(const TNuvCoordinates* value);
  /// Rotations in degrees, wrapped into -180..180. Setting one turns Direction and Up by the
  /// difference from the stored angle, right-handed about an axis of the reference frame (the
  /// object's own; the parent's when TransformationMode is not tmLocal): TurnAngle about Up
  /// (on a default object +90 takes Direction from +Z to +X), PitchAngle about Direction x Up,
  /// the object's -X (+90 raises Direction from +Z to +Y, towards Up), RollAngle about
  /// Direction (+90 takes Up from +Y to -X). Setting Direction or Up directly leaves the
  /// stored angles as they are.
  float PitchAngle() const { return FRotation.X(); }
  float TurnAngle() const { return FRotation.Y(); }
  float RollAngle() const { return FRotation.Z(); }
  void SetPitchAngle(float value);
  void SetTurnAngle(float value);
  void SetRollAngle(float value);
  TTransformationMode TransformationMode() const { return FTransformationMode; }
  void SetTransformationMode(TTransformationMode value) { FTransformationMode = value; }

  /// The local matrix, rebuilt first when out of date.
  const TMatrix& LocalMatrix();
  void SetLocalMatrix(const TMatrix& m);
  /// Absolute matrix of the object; recomputed only when this object or an ancestor moved.
  const TMatrix& AbsoluteMatrix();
  const TMatrix& InvAbsoluteMatrix();
  TMatrix AbsMatrix() { return AbsoluteMatrix(); }
  TMatrix InvAbsMatrix() { return InvAbsoluteMatrix(); }
  TVector AbsPosition();
  TVector AbsDirection();
  TVector AbsUp();
  TVector LocalToAbs(const TVector& v);
  TVector AbsToLocal(const TVector& v);

  virtual TVector AbsoluteCenterPoint() { return AbsPosition(); }
  virtual TVector UnscaledHalfExtents() const { return {0.5f, 0.5f, 0.5f, 0}; }
  TVector HalfExtents() const;
  float BoundingRadius() const;
  float UnscaledBoundingRadius() const;
  /// Box around the object and its descendants, in its own axes, scaled by its Scale. Kept
  /// from one call to the next until a descendant's placement or geometry changes.
  TAxisBox HierarchicalBox();
  /// The sphere hierarchical culling tests, in absolute coordinates: centred on the
  /// hierarchical box placed where the object is (by its absolute matrix), around that box
  /// or around the object's own box and its children's spheres, whichever is smaller.
  void PlacedBoxSphere(TAffineVector& centre, float& radius);
  /// True when RenderContent with renderSelf False draws more than the children (the
  /// base draws only them): the walk then never skips the object when it is culled. A
  /// class that overrides RenderContent to draw something in that case answers True.
  virtual bool DrawsWhenCulled() const { return false; }
  virtual bool ContainsPoint(const TVector& point);
  /// True when the ray meets the object; hitPoint / hitNormal receive the nearest hit and
  /// are left alone on a miss. This base test meets the bounding sphere (AbsPosition,
  /// BoundingRadius), with the normal from its centre; the sphere, plane, cube, disk,
  /// cylinder, annulus and torus answer for their own surface, a proxy asks its master,
  /// cameras, lights and the dummy cube never hit, and every other class (cone, arrow line,
  /// points, lines, sprite...) keeps the sphere. A degenerate ray (a zero vector,
  /// a NaN or infinite start or vector) never hits.
  virtual bool IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint = nullptr,
                            TVector* hitNormal = nullptr);
  virtual std::unique_ptr<TNuvSilhouette> BuildSilhouette(const TSilhouetteRequest& request);
  /// Moves the object on a sphere around `other`'s absolute position (degrees).
  void OrbitAroundObject(TNuvBaseSceneObject* other, float pitchDelta, float turnDelta);
  void CoordinatesChanged(TNuvCoordinates* sender) override;
  void OwnedGeometryChanged() override { GeometryChanged(); }

  // Rendering -------------------------------------------------------------------------
  /// The per-object entry of the render walk: visibility, culling, matrix, content.
  void RenderObject(TRenderContextInfo& rci);
  virtual void RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren);
  virtual void RenderChildRange(int first, int last, TRenderContextInfo& rci);
  /// Asks the processor to fetch what the render walk reads of this object.
  void PrefetchWalkData() const;
  /// Asks the processor to fetch what drawing the object reads beyond that: what lies in
  /// the object, or (`pointees`, called later) what that points to. Nothing here.
  virtual void PrefetchDrawData(bool /*pointees*/) const {}
  /// Issues the object's geometry; nothing here.
  virtual void EmitGeometry(TRenderContextInfo& /*rci*/) {}
  virtual bool IsBlended() { return false; }
  void DrawAxes(TRenderContextInfo& rci, std::uint16_t pattern);

  // Properties ------------------------------------------------------------------------
  bool Visible() const { return FVisible; }
  void SetVisible(bool value);
  bool ShowAxes() const { return FShowAxes; }
  void SetShowAxes(bool value);
  TNuvObjectsSorting ObjectsSorting() const { return FObjectsSorting; }
  void SetObjectsSorting(TNuvObjectsSorting value);
  TNuvVisibilityCulling VisibilityCulling() const { return FVisibilityCulling; }
  void SetVisibilityCulling(TNuvVisibilityCulling value);
  TNuvObjectStyle ObjectStyle() const { return FObjectStyle; }
  void SetObjectStyle(TNuvObjectStyle value) {
    FObjectStyle = value;
    CullDataChanged();
  }
  TNuvChangeFlags ChangeFlags() const { return FChangeFlags; }
  void ClearChangeFlag(TNuvChangeFlag flag) { FChangeFlags &= static_cast<TNuvChangeFlags>(~flag); }
  float TagFloat = 0;
  std::intptr_t Tag = 0;
  // OnProgress is declared at the end: the fields the render walk reads follow Tag.

  void StepProgress(const TProgressTimes& times) override;
  void Assign(TPersistent* source) override;

  // Behaviours and effects ------------------------------------------------------------
  /// Both created on first access and owned; most objects have neither.
  TNuvBehaviours* Behaviours();
  TNuvObjectEffects* Effects();
  /// The collections as they are: null until first accessed.
  TNuvBehaviours* BehavioursIfAssigned() const { return FBehaviours.get(); }
  TNuvObjectEffects* EffectsIfAssigned() const { return FEffects.get(); }
  void SetBehaviours(TNuvBehaviours* value) { Behaviours()->Assign(value); }
  void SetEffects(TNuvObjectEffects* value) { Effects()->Assign(value); }
  /// At least one effect (without creating the collection).
  bool HasEffects() const { return FEffects && FEffects->Count() > 0; }

  // Streaming -------------------------------------------------------------------------
  /// "BehavioursData" and "EffectsData", each written when its collection holds items.
  void DefineProperties(TFiler& filer) override;
  /// Parent assignment while reading a declaration: cameras go to a scene's camera root,
  /// other objects to its object root, scene objects to that object.
  void SetParentComponent(TComponent* parent);
  void Loaded() override;
  /// Called with the object whenever a scene object is renamed; unassigned by default.
  static std::function<void(TNuvBaseSceneObject*)> OnSceneObjectRename;
  void SetName(const std::string& name) override;

protected:
  /// Marks this object's absolute matrices and those below it out of date.
  void InvalidateAbsoluteMatrices();
  /// The extents (UnscaledHalfExtents) may have changed: the hierarchical boxes of the
  /// object and its ancestors are out of date. GeometryChanged calls it.
  void BoundsChanged();
  /// What the parent keeps of the object for culling (see TCullRecords) is out of date.
  void CullDataChanged() {
    if (FParent) {
      FParent->FCullRecords.Flags[FIndexInParent] |= kNewCullEntry;
      ++FParent->FCullDataChanges;
    }
  }
  /// Set by classes whose extents follow other objects without notice (a proxy's follow
  /// its master): boxes that contain such an object are computed afresh every time.
  bool FExtentsUnnotified = false;
  void RebuildLocalMatrix();
  /// Renders with the depth test suspended when the object asks for it.
  void RenderContentWithDepthRule(TRenderContextInfo& rci, bool renderSelf, bool renderChildren);
  bool IsLoading() const { return HasState(csLoading) || HasState(csReading); }

  TNuvObjectStyle FObjectStyle = 0;
  /// Set by TNuvSceneRootObject: a root counts as no parent for placement. A flag rather
  /// than a type test, since every absolute-matrix rebuild asks.
  bool FIsSceneRoot = false;
  TNuvChangeFlags FChangeFlags = chLocalMatrix | chAbsoluteMatrix | chInverseMatrix | chDisplayList;
  /// For IsBlended overrides that cache their answer: the answer and the material blending
  /// generation it was taken at (0: none). Here, as the sorting walk asks every child.
  bool FBlendedAnswer = false;
  std::uint64_t FBlendedGeneration = 0;

private:
  void SetAngle(int index, float value);
  void AdoptIfOwnedByAnObject(TNuvBaseSceneObject* child);
  /// The hierarchical box before the final scaling, from the cache when it is valid.
  const TAxisBox& UnscaledHierarchicalBox();
  /// Renumbers FIndexInParent of the children from `first` on.
  void RenumberChildren(std::size_t first);

  // What a parent keeps of each child for culling, in the children's order: the walk
  // decides on a culled child from it alone, without reading the child (each child is a
  // heap block of its own, so reading it is a cache and TLB miss). Refreshed from the child
  // when it is marked stale (placement, extents, visibility, style, children changed).
  enum : std::uint8_t {
    ceStale = 1 << 0,     // the flags and the object-based sphere are out of date
    ceBoxStale = 1 << 1,  // the hierarchical sphere is out of date
    ceInvisible = 1 << 2, // not Visible: neither it nor its children draw
    cePlain = 1 << 3,     // culled, it has nothing to do but its children (no sfNoCulling,
                          // sfNoDepthTest, DrawsWhenCulled or unnotified extents)
    ceLeaf = 1 << 4,      // no children
    ceBoxCached = 1 << 5, // the hierarchical sphere holds (its box is a cached one)
    kNewCullEntry = ceStale | ceBoxStale,
  };
  // Field by field (a structure of arrays), so that the walk tests four or eight children's
  // spheres with one load of each field.
  struct TCullRecords {
    std::vector<std::uint8_t> Flags;
    std::vector<float> X, Y, Z, Radius;              // object-based: AbsPosition and the radius RenderObject tests
    std::vector<float> BoxX, BoxY, BoxZ, BoxRadius;  // hierarchical: PlacedBoxSphere
    std::size_t Size() const { return Flags.size(); }
    /// A record marked out of date at `index` (the end: appended).
    void Insert(std::size_t index);
    void Erase(std::size_t index);
    TAffineVector Centre(std::size_t i) const { return {X[i], Y[i], Z[i]}; }
    TAffineVector BoxCentre(std::size_t i) const { return {BoxX[i], BoxY[i], BoxZ[i]}; }
  };
  void RefreshCullEntry(std::size_t index);
  void RefreshCullBox(std::size_t index);
  /// Whether the walk may pass over child `index` without rendering it: invisible, or
  /// culled when being culled leaves nothing to do. `widen`: see HierarchicalCullRadius.
  bool SkipsChild(std::size_t index, const TRenderContextInfo& rci, float widen);
  /// The cull flags of `count` (at most 64) children from `first` on, after refreshing the
  /// out-of-date records (and, with `boxes`, the boxes hierarchical culling reads).
  void GatherCullFlags(std::size_t first, std::size_t count, bool boxes, std::uint8_t (&flags)[64]);
  /// SkipsChild's answers under object-based culling for `count` (at most 64) children from
  /// `first` on, one bit each.
  /// `inView` receives the children it found in view (plain leaves whose sphere is in the
  /// view cone), one bit each likewise.
  std::uint64_t ObjectBasedSkips(std::size_t first, std::size_t count, const TRenderContextClip& clip,
                                 std::uint64_t& inView);
  /// The same under hierarchical culling (`widen`: see HierarchicalWidening).
  std::uint64_t HierarchicalSkips(std::size_t first, std::size_t count, const TRenderContextClip& clip, float widen,
                                  std::uint64_t& inView);
  /// RenderObject; `knownInView`: the parent's walk has just found the object in view, from
  /// a cull record not marked since, and it is not tested again.
  void RenderObject(TRenderContextInfo& rci, bool knownInView);
  /// Notes a change to FChildren; `gone`, when given, leaves the sorted walk's list.
  void ChildrenChanged(const TNuvBaseSceneObject* gone);

  // What the render walk reads for every object comes first, together, on as few cache
  // lines as may be (from the protected fields above to the local matrix): the parent's
  // walk reaches a drawn child through these alone.
  std::uint32_t FIndexInParent = 0;  // this object's place in FParent's lists
  bool FVisible = true;
  bool FShowAxes = false;
  TTransformationMode FTransformationMode = tmLocal;
  TNuvObjectsSorting FObjectsSorting = osInherited;
  TNuvVisibilityCulling FVisibilityCulling = vcInherited;
  TNuvBaseSceneObject* FParent = nullptr;
  std::uint64_t FWalkStamp = 0;  // the parent's walk that last visited this object
  std::vector<std::unique_ptr<TNuvBaseSceneObject>> FChildren;
  std::unique_ptr<TNuvObjectEffects> FEffects;
  TMatrix FLocalMatrix;
  TCullRecords FCullRecords;  // one per child
  // The unscaled hierarchical box; valid until BoundsChanged here or below.
  bool FBoxValid = false;
  bool FBoxUnnotified = false;  // the box contains an object with FExtentsUnnotified
  TAxisBox FUnscaledBox{};
  TAffineVector FContentCentre{};  // the centre of FUnscaledBox
  float FContentRadius = 0;        // a sphere around the content about it
  /// The scale as of the last local-matrix rebuild, W its length: what the object-based
  /// cull needs without reading the coordinates.
  TVector FCullScale{1, 1, 1, 1};
  TMatrix FAbsoluteMatrix;
  TMatrix FInvAbsoluteMatrix;
  TNuvListHandle FListHandle;
  // Held in the object itself (the render walk reads them for every object); mutable as
  // the accessors hand them out for change from const objects too.
  mutable TNuvCoordinates FPosition, FDirection, FUp, FScale, FRotation;
  bool FInCoordinatesChanged = false;
  TNuvScene* FScene = nullptr;
  int FUpdateCount = 0;
  std::vector<std::pair<float, TNuvBaseSceneObject*>> FSortWork;  // reused between frames
  std::uint32_t FChildrenChanges = 0;  // counts changes to FChildren, for a walk in progress
  std::uint32_t FCullDataChanges = 0;  // counts records of FCullRecords marked out of date, likewise
  std::unique_ptr<TNuvBehaviours> FBehaviours;

public:
  TNuvProgressEvent OnProgress;
};

/// A scene object that may bear a material, applied around its geometry.
class TNuvCustomSceneObject : public TNuvBaseSceneObject {
public:
  explicit TNuvCustomSceneObject(TComponent* owner);
  ~TNuvCustomSceneObject() override;
  /// The material (every such object has one).
  TNuvMaterial* Material() { return &FMaterial; }
  void SetMaterial(TNuvMaterial* value);

  bool IsBlended() override;
  /// The material and its texture.
  void PrefetchDrawData(bool pointees) const override;
  void RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  void ReleaseHandle() override;
  void Assign(TPersistent* source) override;

private:
  TNuvMaterial FMaterial;  // in place, next to the base's fields: the walk applies it for every drawn object

public:
  std::string Hint;
};

/// Publishes the common placement and display properties, but no material.
class TNuvImmaterialSceneObject : public TNuvCustomSceneObject {
public:
  using TNuvCustomSceneObject::TNuvCustomSceneObject;
};

/// The base of most primitives: also publishes the material.
class TNuvSceneObject : public TNuvImmaterialSceneObject {
public:
  using TNuvImmaterialSceneObject::TNuvImmaterialSceneObject;
};

/// One of the scene's two roots; draws nothing itself, counts as no parent for placement.
class TNuvSceneRootObject : public TNuvBaseSceneObject {
public:
  explicit TNuvSceneRootObject(TComponent* owner);
};

/// Registers a scene-object class so that copies of trees (Assign) and declarations can
/// create it by its class name.
void RegisterSceneObjectClass(const std::string& className,
                              std::function<TNuvBaseSceneObject*(TComponent* owner)> create);
template <class T> void RegisterSceneObjectClass(const std::string& className) {
  TComponent::NoteNotificationClass<T>();
  RegisterSceneObjectClass(className, [](TComponent* owner) { return new T(owner); });
}
/// Registers T under its own class name (ClassNameOf).
template <class T> void RegisterSceneObjectClass() { RegisterSceneObjectClass<T>(ClassNameOf(typeid(T))); }
/// A new object of the registered class `className` owned by `owner`; EClassNotFound
/// ("Class %s not found") for an unknown name.
TNuvBaseSceneObject* CreateSceneObject(const std::string& className, TComponent* owner);
/// The names of the registered scene-object classes, in alphabetical order.
std::vector<std::string> RegisteredSceneObjectClasses();

/// The three stippled axis lines of DrawAxes, each from -length to +length (x red, y green,
/// z blue, the negative half at half intensity), with their attributes saved and restored.
void DrawAxesLines(const TRenderContextInfo& rci, std::uint16_t pattern, float length);

}  // namespace nuv
