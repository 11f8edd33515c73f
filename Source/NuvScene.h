// The scene graph: scene objects in a tree with change notification, placement and cached
// matrices, the render walk with culling and sorting, the camera, light sources, the scene
// with its roots and light registry, and the scene buffer that renders a frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <Nuv/Geometry.h>
#include <Nuv/GeometryBB.h>
#include <Nuv/NuvContext.h>
#include <Nuv/NuvMisc.h>
#include <Nuv/NuvSilhouette.h>
#include <Nuv/NuvTexture.h>
#include <Nuv/XCollection.h>

namespace nuv {

class TNuvScene;
class TNuvSceneBuffer;
class TNuvCamera;
class TNuvLightSource;
class TNuvBaseSceneObject;
class TNuvObjectAfterEffect;

// ---------------------------------------------------------------------------------------
// Behaviours and effects

/// Common base of the items a scene object carries: a stream version of its own and a
/// progress hook. The collection that holds an item owns it.
class TNuvBaseBehaviour : public TXCollectionItem {
  NUV_XCOLLECTION_ITEM(TNuvBaseBehaviour, TXCollectionItem)
  explicit TNuvBaseBehaviour(TXCollection* owner) : TXCollectionItem(owner) {}
  /// Called by the object's progress walk; nothing here.
  virtual void StepProgress(const TProgressTimes& /*times*/) {}
  /// The scene object whose collection holds the item, or null.
  TNuvBaseSceneObject* OwnerBaseSceneObject() const;
  /// Renames, then calls OnBehaviourRename when one is installed.
  void SetName(const std::string& name) override;
  /// The inherited data, then this class's version 0, then the subclass's data.
  void WriteData(TVirtualWriter& writer) const override;
  /// A version other than 0 fails an assertion.
  void ReadData(TVirtualReader& reader) override;
  /// Called with every behaviour or effect that is renamed; unassigned by default.
  static std::function<void(TNuvBaseBehaviour*)> OnBehaviourRename;
};

/// Base of behaviours: items that only take part in the progress walk. Refuses to be
/// created in an effects collection.
class TNuvBehaviour : public TNuvBaseBehaviour {
  NUV_XCOLLECTION_ITEM(TNuvBehaviour, TNuvBaseBehaviour)
  explicit TNuvBehaviour(TXCollection* owner);
};

/// Base of effects: behaviours that also draw around their object. Refuses to be created
/// in a behaviours collection.
class TNuvObjectEffect : public TNuvBaseBehaviour {
  NUV_XCOLLECTION_ITEM(TNuvObjectEffect, TNuvBaseBehaviour)
  explicit TNuvObjectEffect(TXCollection* owner);
  /// Draws the effect; nothing here.
  virtual void Render(TNuvSceneBuffer* /*buffer*/, TRenderContextInfo& /*rci*/) {}
};

/// Drawn before the object's content, in a matrix of its own.
class TNuvObjectPreEffect : public TNuvObjectEffect {
  NUV_XCOLLECTION_ITEM(TNuvObjectPreEffect, TNuvObjectEffect)
  using TNuvObjectEffect::TNuvObjectEffect;
};

/// Drawn right after the object's content, in the object's matrix.
class TNuvObjectPostEffect : public TNuvObjectEffect {
  NUV_XCOLLECTION_ITEM(TNuvObjectPostEffect, TNuvObjectEffect)
  using TNuvObjectEffect::TNuvObjectEffect;
};

/// Queued on the buffer and drawn after the whole tree, without the object's matrix.
class TNuvObjectAfterEffect : public TNuvObjectEffect {
  NUV_XCOLLECTION_ITEM(TNuvObjectAfterEffect, TNuvObjectEffect)
  using TNuvObjectEffect::TNuvObjectEffect;
  /// Leaves the queue of every buffer it is queued on (it may go in the middle of a frame).
  ~TNuvObjectAfterEffect() override;

private:
  friend class TNuvSceneBuffer;
  std::vector<TNuvSceneBuffer*> FQueuedOn;  // the buffers whose queue holds it
};

/// A scene object's behaviours; owns them. Its owner must be a scene object.
class TNuvBehaviours : public TXCollection {
public:
  explicit TNuvBehaviours(TPersistent* owner);
  const TXCollectionItemClass* ItemClass() const override { return XClassOf<TNuvBehaviour>(); }
  /// What the base accepts, except effect classes.
  bool AcceptsClass(const TXCollectionItemClass* itemClass) const override;
  TNuvBehaviour* Items(int index) const { return static_cast<TNuvBehaviour*>(TXCollection::Items(index)); }
  /// StepProgress of every item, in index order.
  void StepProgress(const TProgressTimes& times);
};

/// A scene object's effects; owns them. Its owner must be a scene object.
class TNuvObjectEffects : public TXCollection {
public:
  explicit TNuvObjectEffects(TPersistent* owner);
  const TXCollectionItemClass* ItemClass() const override { return XClassOf<TNuvObjectEffect>(); }
  /// Only effect classes the base accepts.
  bool AcceptsClass(const TXCollectionItemClass* itemClass) const override;
  TNuvObjectEffect* Items(int index) const { return static_cast<TNuvObjectEffect*>(TXCollection::Items(index)); }
  void StepProgress(const TProgressTimes& times);
  /// Render of every pre-effect, in index order.
  void RenderPreEffects(TNuvSceneBuffer* buffer, TRenderContextInfo& rci);
  /// Render of every post-effect, in index order; after-effects go to the buffer's queue
  /// instead (and nowhere without a buffer).
  void RenderPostEffects(TNuvSceneBuffer* buffer, TRenderContextInfo& rci);
};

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
  void SetPosition(const TNuvCoordinates* value);
  void SetDirection(const TNuvCoordinates* value);
  void SetUp(const TNuvCoordinates* value);
  void SetScale(const TNuvCoordinates* value);
  /// Rotations about the object's own X (pitch), Y (turn) and Z (roll) axes, in degrees.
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
  /// True when the ray meets the object; hitPoint / hitNormal receive the nearest hit.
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
  TNuvProgressEvent OnProgress;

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
  /// What the parent keeps of the object for culling (see TCullEntry) is out of date.
  void CullDataChanged() {
    if (FParent) {
      FParent->FCullEntries[FIndexInParent].Flags |= kNewCullEntry;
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
  struct TCullEntry {
    TAffineVector Centre;     // object-based: AbsPosition and the radius RenderObject tests
    float Radius;
    TAffineVector BoxCentre;  // hierarchical: PlacedBoxSphere
    float BoxRadius;
    std::uint8_t Flags;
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

  // What the render walk reads for every object comes first, together.
  std::uint32_t FIndexInParent = 0;  // this object's place in FParent's lists
  bool FVisible = true;
  bool FShowAxes = false;
  TTransformationMode FTransformationMode = tmLocal;
  TNuvObjectsSorting FObjectsSorting = osInherited;
  TNuvVisibilityCulling FVisibilityCulling = vcInherited;
  TNuvBaseSceneObject* FParent = nullptr;
  std::uint64_t FWalkStamp = 0;  // the parent's walk that last visited this object
  std::vector<std::unique_ptr<TNuvBaseSceneObject>> FChildren;
  std::vector<TCullEntry> FCullEntries;  // one per child
  std::unique_ptr<TNuvObjectEffects> FEffects;
  // The unscaled hierarchical box; valid until BoundsChanged here or below.
  bool FBoxValid = false;
  bool FBoxUnnotified = false;  // the box contains an object with FExtentsUnnotified
  TAxisBox FUnscaledBox{};
  TAffineVector FContentCentre{};  // the centre of FUnscaledBox
  float FContentRadius = 0;        // a sphere around the content about it
  /// The scale as of the last local-matrix rebuild, W its length: what the object-based
  /// cull needs without reading the coordinates.
  TVector FCullScale{1, 1, 1, 1};
  TMatrix FLocalMatrix;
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
  std::uint32_t FCullDataChanges = 0;  // counts records of FCullEntries marked out of date, likewise
  std::unique_ptr<TNuvBehaviours> FBehaviours;
};

/// A scene object that may bear a material, applied around its geometry.
class TNuvCustomSceneObject : public TNuvBaseSceneObject {
public:
  explicit TNuvCustomSceneObject(TComponent* owner);
  ~TNuvCustomSceneObject() override;
  /// The material (every such object has one).
  TNuvMaterial* Material() { return &FMaterial; }
  void SetMaterial(TNuvMaterial* value);
  std::string Hint;

  bool IsBlended() override;
  /// The material and its texture.
  void PrefetchDrawData(bool pointees) const override;
  void RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  void ReleaseHandle() override;
  void Assign(TPersistent* source) override;

private:
  TNuvMaterial FMaterial;  // in place: the walk applies it for every drawn object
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

// ---------------------------------------------------------------------------------------
// Proxy and direct-render objects

enum TNuvProxyObjectOption : std::uint8_t {
  pooEffects = 1 << 0,        // the master's post-effects are drawn too
  pooObjects = 1 << 1,        // the master (and its children) are drawn
  pooTransformation = 1 << 2, // with the master's local matrix on top of the proxy's
};
using TNuvProxyObjectOptions = std::uint8_t;

/// Draws another object, its master, a second time in its own place, then its own
/// children. The master is referenced, cleared by free notification. A proxy reached again
/// while it draws (a cycle of proxies, or a proxy below its own master) draws nothing.
class TNuvProxyObject : public TNuvBaseSceneObject {
public:
  explicit TNuvProxyObject(TComponent* owner);
  TNuvBaseSceneObject* MasterObject() const { return FMasterObject; }
  void SetMasterObject(TNuvBaseSceneObject* value);
  TNuvProxyObjectOptions ProxyOptions() const { return FProxyOptions; }
  void SetProxyOptions(TNuvProxyObjectOptions value);

  void Assign(TPersistent* source) override;
  void RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  /// The master's, or the base answer without one.
  TVector UnscaledHalfExtents() const override;
  /// True: a culled proxy still draws its master's children.
  bool DrawsWhenCulled() const override { return true; }
  /// The master's answer for the ray carried into the master's frame, the hit carried
  /// back to where the proxy draws it; False without a master.
  bool IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint = nullptr,
                    TVector* hitNormal = nullptr) override;
  /// The master's, or none.
  std::unique_ptr<TNuvSilhouette> BuildSilhouette(const TSilhouetteRequest& request) override;

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TNuvBaseSceneObject* FMasterObject = nullptr;
  TNuvProxyObjectOptions FProxyOptions = pooEffects | pooObjects | pooTransformation;
  bool FRendering = false;         // re-entry guard of the drawing
  mutable bool FQuerying = false;  // the same for the questions asked of the master
};

/// The handler that draws a TNuvDirectOpenGL.
using TDirectRenderEvent = std::function<void(TRenderContextInfo& rci)>;

/// An object whose geometry is drawn by a handler: every frame, or (UseBuildList) once
/// into its display list, replayed until GeometryChanged.
class TNuvDirectOpenGL : public TNuvImmaterialSceneObject {
public:
  explicit TNuvDirectOpenGL(TComponent* owner);
  TDirectRenderEvent OnRender;
  bool UseBuildList() const { return FUseBuildList; }
  void SetUseBuildList(bool value);
  void EmitGeometry(TRenderContextInfo& rci) override;
  void Assign(TPersistent* source) override;

private:
  bool FUseBuildList = false;
};

// ---------------------------------------------------------------------------------------
// Light source

enum TLightStyle : std::uint8_t { lsSpot, lsOmni, lsParallel };

/// One OpenGL light; its place in the tree gives its position or direction. Owns its
/// colours and spot direction; its light number comes from the scene's registry.
/// Defaults: lsSpot (with SpotCutOff 180 it shines in every direction from Position),
/// Shining, Ambient (0, 0, 0, 1), Diffuse (1, 1, 1, 1), Specular (0, 0, 0, 1),
/// attenuation 1 + 0 d + 0 d^2, SpotExponent 0, SpotDirection (0, 0, -1). An lsParallel
/// light arrives along SpotDirection (turned with the light's absolute orientation), from
/// infinitely far: its Position does not matter. A light shines only while it is in the
/// scene (under Objects() or Cameras()); the buffer adds AmbientColor (0.2 grey) to all.
class TNuvLightSource : public TNuvBaseSceneObject {
public:
  explicit TNuvLightSource(TComponent* owner);
  ~TNuvLightSource() override;

  TLightStyle LightStyle() const { return FLightStyle; }
  void SetLightStyle(TLightStyle value);
  bool Shining() const { return FShining; }
  void SetShining(bool value);
  TNuvColor* Ambient() const { return FAmbient.get(); }
  TNuvColor* Diffuse() const { return FDiffuse.get(); }
  TNuvColor* Specular() const { return FSpecular.get(); }
  void SetAmbient(const TNuvColor* value);
  void SetDiffuse(const TNuvColor* value);
  void SetSpecular(const TNuvColor* value);
  float ConstAttenuation() const { return FConstAttenuation; }
  void SetConstAttenuation(float value);
  float LinearAttenuation() const { return FLinearAttenuation; }
  void SetLinearAttenuation(float value);
  float QuadraticAttenuation() const { return FQuadraticAttenuation; }
  void SetQuadraticAttenuation(float value);
  /// Half angle of the spot cone, in degrees. Accepted only in 0..90 or exactly 180 (no
  /// cone); other values are ignored.
  float SpotCutOff() const { return FSpotCutOff; }
  void SetSpotCutOff(float value);
  float SpotExponent() const { return FSpotExponent; }
  void SetSpotExponent(float value);
  TNuvCoordinates* SpotDirection() const { return FSpotDirection.get(); }
  void SetSpotDirection(const TNuvCoordinates* value);
  /// GL_LIGHT0 + registry slot, given by the scene; 0 before the first registration.
  GLenum LightID() const { return FLightID; }
  void SetLightID(GLenum value) { FLightID = value; }

  GLuint CompiledList(TRenderContextInfo&) override { return 0; }
  void RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  bool IntersectRay(const TVector&, const TVector&, TVector* = nullptr, TVector* = nullptr) override { return false; }
  std::unique_ptr<TNuvSilhouette> BuildSilhouette(const TSilhouetteRequest&) override { return nullptr; }
  void CoordinatesChanged(TNuvCoordinates* sender) override;

private:
  TLightStyle FLightStyle = lsSpot;
  bool FShining = true;
  std::unique_ptr<TNuvColor> FAmbient, FDiffuse, FSpecular;
  float FConstAttenuation = 1, FLinearAttenuation = 0, FQuadraticAttenuation = 0;
  float FSpotCutOff = 180, FSpotExponent = 0;
  std::unique_ptr<TNuvCoordinates> FSpotDirection;
  GLenum FLightID = 0;
};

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

// ---------------------------------------------------------------------------------------
// Scene

/// One scene: the object and camera trees, the light registry, the buffers that render it
/// and the scene-wide sorting and culling modes. Owns its two roots.
class TNuvScene : public TNuvUpdateAbleComponent {
public:
  explicit TNuvScene(TComponent* owner);
  ~TNuvScene() override;

  TNuvSceneRootObject* Objects() const { return FObjects; }
  TNuvSceneRootObject* Cameras() const { return FCameras; }
  TNuvSceneRootObject* ObjectRoot() const { return FObjects; }
  TNuvSceneRootObject* CameraRoot() const { return FCameras; }

  /// Steps the object root, then the camera root.
  void Progress(double deltaTime, double newTime);
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  bool IsUpdating() const;
  void SignalChange(TObject* sender) override;

  void AddBuffer(TNuvSceneBuffer* buffer);
  void RemoveBuffer(TNuvSceneBuffer* buffer);
  const std::vector<TNuvSceneBuffer*>& Buffers() const { return FBuffers; }
  TNuvContext* BaseContext() const { return FBaseContext; }

  void RegisterLight(TNuvLightSource* light);
  void UnregisterLight(TNuvLightSource* light);
  void RegisterLightsIn(TNuvBaseSceneObject* subtree);
  void UnregisterLightsIn(TNuvBaseSceneObject* subtree);
  const std::vector<TNuvLightSource*>& Lights() const { return FLights; }

  virtual TNuvBaseSceneObject* FindNearestRayHit(const TVector& rayStart, const TVector& rayVector,
                                                  TVector* hitPoint = nullptr, TVector* hitNormal = nullptr);
  /// Sets up the registered lights for a frame (model-view holding the camera's view).
  void PrepareSceneLights(int maxLights);
  /// The render entry of a frame (called by the buffer).
  void RenderScene(TNuvSceneBuffer* buffer, int viewportWidth, int viewportHeight);

  TNuvObjectsSorting ObjectsSorting() const { return FObjectsSorting; }
  void SetObjectsSorting(TNuvObjectsSorting value);
  TNuvVisibilityCulling VisibilityCulling() const { return FVisibilityCulling; }
  void SetVisibilityCulling(TNuvVisibilityCulling value);
  TNuvProgressEvent OnProgress;

  TNuvCamera* CurrentCamera() const { return FCurrentCamera; }
  void SetCurrentCamera(TNuvCamera* camera) { FCurrentCamera = camera; }
  TNuvSceneBuffer* CurrentBuffer() const { return FCurrentBuffer; }

private:
  TNuvSceneRootObject* FObjects = nullptr;  // owned (component children of the scene)
  TNuvSceneRootObject* FCameras = nullptr;
  std::vector<TNuvLightSource*> FLights;
  std::vector<TNuvSceneBuffer*> FBuffers;
  TNuvContext* FBaseContext = nullptr;
  TNuvCamera* FCurrentCamera = nullptr;
  TNuvSceneBuffer* FCurrentBuffer = nullptr;
  TNuvObjectsSorting FObjectsSorting = osRenderBlendedLast;
  TNuvVisibilityCulling FVisibilityCulling = vcNone;
  int FUpdateCount = 0;
};

// ---------------------------------------------------------------------------------------
// Scene buffer

enum TContextOption : std::uint16_t {
  roDoubleBuffer = 1 << 0,
  roStencilBuffer = 1 << 1,
  roRenderToWindow = 1 << 2,
  roTwoSideLighting = 1 << 3,
  roStereo = 1 << 4,
  roDestinationAlpha = 1 << 5,
  roNoColorBuffer = 1 << 6,
  roNoColorBufferClear = 1 << 7,
};
using TContextOptions = std::uint16_t;

enum TNuvDepthPrecision : std::uint8_t { dpDefault, dp16bits, dp24bits, dp32bits };
enum TNuvColorDepth : std::uint8_t { cdDefault, cd8bits, cd16bits, cd24bits };
enum TNuvShadeModel : std::uint8_t { smDefault, smSmooth, smFlat };
enum TFogMode : std::uint8_t { fmLinear, fmExp, fmExp2 };
enum TFogDistance : std::uint8_t { fdDefault, fdEyeRadial, fdEyePlane };

/// A window-system colour value (0x00BBGGRR); clBtnFace resolves to 0xF0F0F0.
using TColor = std::uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = 0x8000000F;

/// The fog settings of a buffer; its owner must be a TNuvSceneBuffer.
class TNuvFogEnvironment : public TNuvUpdateAbleObject {
public:
  explicit TNuvFogEnvironment(TPersistent* owner);
  TNuvColor* FogColor() const { return FFogColor.get(); }
  void SetFogColor(const TNuvColor* value);
  float FogStart() const { return FFogStart; }
  void SetFogStart(float value);
  float FogEnd() const { return FFogEnd; }
  void SetFogEnd(float value);
  TFogMode FogMode() const { return FFogMode; }
  void SetFogMode(TFogMode value);
  TFogDistance FogDistance() const { return FFogDistance; }
  void SetFogDistance(TFogDistance value);
  /// Whether every setting is at its default (then it is not streamed).
  bool IsAtDefaultValues() const;
  void SignalChange(TObject* sender) override;
  void Assign(TPersistent* source) override;
  /// Sends the settings to OpenGL when they changed since the last time.
  void Apply();

private:
  std::unique_ptr<TNuvColor> FFogColor;
  float FFogStart = 10, FFogEnd = 1000;
  TFogMode FFogMode = fmLinear;
  TFogDistance FFogDistance = fdDefault;
  bool FChanged = true;
};

/// Renders one scene through one camera into one rendering context, which it owns. Owned
/// by its viewer; the camera is referenced. Each frame projects through the camera as if
/// the picture (the viewport, in pixels) were shown at 96 dpi, so the angle of view grows
/// with the picture size (see TNuvCamera::FocalLength). Defaults: BackgroundColor
/// clBtnFace (light grey), AmbientColor 0.2 grey, depth test, face culling and lighting on.
class TNuvSceneBuffer : public TNuvUpdateAbleObject {
public:
  explicit TNuvSceneBuffer(TPersistent* owner);
  ~TNuvSceneBuffer() override;

  // Settings ---------------------------------------------------------------------------
  TColor BackgroundColor() const { return FBackgroundColor; }
  void SetBackgroundColor(TColor value);
  TNuvColor* AmbientColor() const { return FAmbientColor.get(); }
  void SetAmbientColor(const TNuvColor* value) { FAmbientColor->Assign(const_cast<TNuvColor*>(value)); }
  TContextOptions ContextOptions() const { return FContextOptions; }
  void SetContextOptions(TContextOptions value);
  bool DepthTest() const { return FDepthTest; }
  void SetDepthTest(bool value);
  bool FaceCulling() const { return FFaceCulling; }
  void SetFaceCulling(bool value);
  bool Lighting() const { return FLighting; }
  void SetLighting(bool value);
  bool FogEnable() const { return FFogEnable; }
  void SetFogEnable(bool value);
  TNuvFogEnvironment* FogEnvironment() const { return FFogEnvironment.get(); }
  void SetFogEnvironment(const TNuvFogEnvironment* value);
  TNuvAntiAliasing AntiAliasing() const { return FAntiAliasing; }
  void SetAntiAliasing(TNuvAntiAliasing value);
  TNuvDepthPrecision DepthPrecision() const { return FDepthPrecision; }
  void SetDepthPrecision(TNuvDepthPrecision value);
  TNuvColorDepth ColorDepth() const { return FColorDepth; }
  void SetColorDepth(TNuvColorDepth value);
  TNuvShadeModel ShadeModel() const { return FShadeModel; }
  void SetShadeModel(TNuvShadeModel value);

  TNotifyEvent OnChange, OnStructuralChange, BeforeRender, PostRender, AfterRender;
  TNotifyEvent OnPrepareFrame;
  /// Called after the context's settings are chosen and before it is created.
  std::function<void(TNuvSceneBuffer*)> OnPrepareContext;

  // Camera, context, viewport ----------------------------------------------------------
  TNuvCamera* Camera() const { return FCamera; }
  /// Takes the camera only when it belongs to a scene (it is under the scene's Cameras()
  /// or Objects() root): a camera not yet attached is not taken, Camera() stays null and
  /// frames show only the background. Attach the camera, then set it.
  void SetCamera(TNuvCamera* value);
  TNuvContext* RenderingContext() const { return FRenderingContext.get(); }
  /// Creates the rendering context on `device`, or off screen at the viewport's size.
  void CreateContext(const TNuvDevice& device, bool offscreen);
  void DestroyContext();
  void Resize(int width, int height);
  void SetViewport(int left, int top, int width, int height);
  const TRectangle& Viewport() const { return FViewport; }
  int Width() const { return FViewport.Width; }
  int Height() const { return FViewport.Height; }
  bool Rendering() const { return FRendering; }

  /// Renders one frame: state, clear, projection, view, lights, objects, swap.
  void Render();
  /// From another buffer: the published settings, through their setters (so the change
  /// events follow); not the events, the camera or the context.
  void Assign(TPersistent* source) override;
  void SignalChange(TObject* sender) override;
  void StructuralChange();

  void PushModelViewMatrix(const TMatrix& m);
  void PopModelViewMatrix();
  TMatrix& ModelViewMatrix() { return FModelViewMatrix; }
  const TMatrix& ProjectionMatrix() const { return FProjectionMatrix; }
  const TVector& CameraPosition() const { return FCameraAbsolutePosition; }
  /// The resolution every frame assumes (pixels per inch), the lens model's DPI.
  static constexpr int RenderResolution = 96;
  int RenderDpi() const { return FRenderDpi; }
  /// Pixels per inch of the device the viewport is measured in: 96, or 96 times the scale of
  /// a scaled screen, so that the camera's field of view does not change with the scale.
  int DeviceDpi() const { return FDeviceDpi; }
  /// Values below 1 become 1; a change signals.
  void SetDeviceDpi(int value);
  TNuvGLCaps EnabledCaps() const { return FEnabledCaps; }
  void SetEnabledCaps(TNuvGLCaps caps) { FEnabledCaps = caps; }
  /// GL_MAX_LIGHTS of the context (read once per context).
  int MaxLights();

  float FramesPerSecond() const { return FFramesPerSecond; }
  int FrameCount() const { return FFrameCount; }
  void ResetFrameStatistics();
  /// The performance counter the frame statistics read; replaceable for tests.
  static std::function<std::int64_t()> PerformanceCounter;
  static std::int64_t PerformanceFrequency;

  /// Called by a scene that is being destroyed while this buffer is registered with it.
  void SceneDestroyed(TNuvScene* scene);

  /// The after-effects queued during the current frame, drawn once the tree is done.
  /// An after-effect that is freed leaves the queue at once.
  const std::vector<TNuvObjectAfterEffect*>& AfterEffects() const { return FAfterEffects; }
  void QueueAfterEffect(TNuvObjectAfterEffect* effect);
  void ClearAfterEffects();
  /// Renders the queue in order, including what the after-effects queue meanwhile; one
  /// freed before its turn is skipped.
  void RenderAfterEffects(TRenderContextInfo& rci);

private:
  friend class TNuvObjectAfterEffect;
  /// Removes every entry of `effect` from the queue.
  void ForgetAfterEffect(TNuvObjectAfterEffect* effect);
  void PrepareContextSettings();
  void SetupRenderingState();
  void DoBaseRender();
  void ClearColorFromBackground();
  TNuvScene* CameraScene() const;

  TColor FBackgroundColor = clBtnFace;
  std::unique_ptr<TNuvColor> FAmbientColor;
  TContextOptions FContextOptions = roDoubleBuffer | roRenderToWindow;
  bool FDepthTest = true, FFaceCulling = true, FLighting = true, FFogEnable = false;
  std::unique_ptr<TNuvFogEnvironment> FFogEnvironment;
  TNuvAntiAliasing FAntiAliasing = aaDefault;
  TNuvDepthPrecision FDepthPrecision = dpDefault;
  TNuvColorDepth FColorDepth = cdDefault;
  TNuvShadeModel FShadeModel = smDefault;

  TNuvCamera* FCamera = nullptr;
  TNuvScene* FCameraSceneAtRegistration = nullptr;
  std::unique_ptr<TNuvContext> FRenderingContext;
  TRectangle FViewport{0, 0, 1, 1};
  bool FRendering = false;
  TNuvGLCaps FEnabledCaps = 0;
  TMatrix FProjectionMatrix{}, FModelViewMatrix{};
  std::vector<TMatrix> FModelViewStack;
  std::vector<TNuvObjectAfterEffect*> FAfterEffects;  // referenced; emptied at each frame start
  std::size_t FAfterEffectNext = 0;                    // next entry RenderAfterEffects draws
  TVector FCameraAbsolutePosition{};
  int FRenderDpi = RenderResolution;
  int FDeviceDpi = RenderResolution;
  int FMaxLights = -1;
  int FRedBits = -1;  // of the context, asked once: a query is a state validation in the driver
  int FFrameCount = 0;
  std::uint64_t FTicks = 0;
  std::int64_t FLastCounter = 0;
  float FFramesPerSecond = 0;
};

/// Converts a window-system colour (system colours resolved) to RGBA with `alpha`.
TVector WinColorToVector(TColor color, float alpha);

// ---------------------------------------------------------------------------------------
// Viewers without a window

/// A viewer that renders into an off-screen context. Owns its buffer.
class TNuvNonVisualViewer : public TComponent {
public:
  explicit TNuvNonVisualViewer(TComponent* owner);
  ~TNuvNonVisualViewer() override;
  TNuvSceneBuffer* Buffer() const { return FBuffer.get(); }
  /// Assigns the settings of `value` into the owned buffer.
  void SetBuffer(const TNuvSceneBuffer* value) { FBuffer->Assign(const_cast<TNuvSceneBuffer*>(value)); }
  /// The buffer's frame events, published here.
  const TNotifyEvent& BeforeRender() const { return FBuffer->BeforeRender; }
  void SetBeforeRender(TNotifyEvent value) { FBuffer->BeforeRender = std::move(value); }
  const TNotifyEvent& PostRender() const { return FBuffer->PostRender; }
  void SetPostRender(TNotifyEvent value) { FBuffer->PostRender = std::move(value); }
  const TNotifyEvent& AfterRender() const { return FBuffer->AfterRender; }
  void SetAfterRender(TNotifyEvent value) { FBuffer->AfterRender = std::move(value); }
  TNuvCamera* Camera() const { return FBuffer->Camera(); }
  /// Follows the camera's lifetime: freeing it leaves the viewer without a camera. A
  /// camera in no scene is not taken (TNuvSceneBuffer::SetCamera).
  void SetCamera(TNuvCamera* camera);
  int Width() const { return FWidth; }
  void SetWidth(int value);
  int Height() const { return FHeight; }
  void SetHeight(int value);
  virtual void BufferChanged(TObject* /*sender*/) {}
  virtual void BufferStructuralChanged(TObject* sender);
  virtual void Render() = 0;
  /// Copies the picture's rectangle (whole picture for a negative width or height) into
  /// the texture at (xDest, yDest); a texture without an OpenGL object gets the whole
  /// picture as its image. Needs a rendered context: ENuvContext without any context
  /// (before the first Render, or after a structural change).
  virtual void CopyPictureToTexture(TNuvTexture* texture, int xSrc = 0, int ySrc = 0, int width = -1,
                                    int height = -1, int xDest = 0, int yDest = 0);
  virtual void PrepareContext() {}

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  std::unique_ptr<TNuvSceneBuffer> FBuffer;
  int FWidth = 256, FHeight = 256;
};

/// Renders into a GLX pbuffer of Width x Height; the picture can be read back.
class TNuvMemoryViewer : public TNuvNonVisualViewer {
public:
  using TNuvNonVisualViewer::TNuvNonVisualViewer;
  /// Creates the off-screen context when there is none (Width x Height, on the display of
  /// $DISPLAY), then renders one frame. Without a camera the frame is only cleared to the
  /// buffer's BackgroundColor: set a camera that is in the scene first (see SetCamera).
  void Render() override;
  /// Also forgets the rendered picture: the context is rebuilt at the next Render.
  void BufferStructuralChanged(TObject* sender) override;
  /// The rendered picture as RGBA bytes, top row first (Width * Height * 4 bytes).
  /// ENuvContext when the current context has not rendered yet (before the first Render,
  /// or after a change of Width, Height or another structural setting).
  std::vector<std::uint8_t> ReadPixelsRGBA();
  /// Writes the rendered picture as a PNG file (the same failure as ReadPixelsRGBA).
  void SavePictureToPNG(const std::string& fileName);

private:
  TNuvContext* FRenderedContext = nullptr;  // the context the last Render drew into
};

/// Registers a scene-object class so that copies of trees (Assign) and declarations can
/// create it by its class name.
void RegisterSceneObjectClass(const std::string& className,
                              std::function<TNuvBaseSceneObject*(TComponent* owner)> create);
template <class T> void RegisterSceneObjectClass(const std::string& className) {
  TComponent::NoteNotificationClass<T>();
  RegisterSceneObjectClass(className, [](TComponent* owner) { return new T(owner); });
}
/// A new object of the registered class `className` owned by `owner`; EClassNotFound
/// ("Class %s not found") for an unknown name.
TNuvBaseSceneObject* CreateSceneObject(const std::string& className, TComponent* owner);
/// The names of the registered scene-object classes, in alphabetical order.
std::vector<std::string> RegisteredSceneObjectClasses();

/// The three stippled axis lines of DrawAxes, each from -length to +length (x red, y green,
/// z blue, the negative half at half intensity), with their attributes saved and restored.
void DrawAxesLines(const TRenderContextInfo& rci, std::uint16_t pattern, float length);

/// Resets the engine's OpenGL state caches (material colours, polygon modes, texture
/// bindings, front face), as every render pass and sfResetStateAfter objects do.
void ResetNuvStateCaches();

}  // namespace nuv
