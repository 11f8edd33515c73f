// The engine's change-notification backbone: update-able property objects and components,
// the coordinates property, the enumerations several units share, and small file helpers.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <Nuv/BaseClasses.h>
#include <Nuv/Geometry.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace NUV_EXPORT nuv {

class TCubicSpline;

/// Elapsed and total time handed to progress traversals, in seconds.
struct TProgressTimes {
  double deltaTime = 0;
  double newTime = 0;
};
using TNuvProgressEvent = std::function<void(TObject* Sender, double deltaTime, double newTime)>;

enum TNuvMinFilter : std::uint8_t {
  miNearest, miLinear, miNearestMipmapNearest, miLinearMipmapNearest, miNearestMipmapLinear,
  miLinearMipmapLinear
};
enum TNuvMagFilter : std::uint8_t { maNearest, maLinear };
enum TNuvObjectsSorting : std::uint8_t { osInherited, osNone, osRenderFarthestFirst, osRenderBlendedLast };
enum TNuvVisibilityCulling : std::uint8_t { vcInherited, vcNone, vcObjectBased, vcHierarchical };

/// A property object that reports its changes up its owner chain. The owner is
/// referenced, never owned, and never changes.
class TNuvUpdateAbleObject : public TPersistent {
public:
  explicit TNuvUpdateAbleObject(TPersistent* owner) : FOwner(owner) {}
  /// Tells the owner (an update-able object or component) and then OnChanged; nothing
  /// while an update is open or without an owner.
  virtual void SignalChange(TObject* sender);
  TPersistent* Owner() const { return FOwner; }
  TPersistent* GetOwner() const override { return FOwner; }
  /// Open and close an update: changes in between are not signalled; closing the last
  /// one signals once.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  TNotifyEvent OnChanged;

protected:
  TPersistent* FOwner;
  int FUpdateCount = 0;
};

/// A component that takes part in the progress traversal.
class TNuvCadenceAbleComponent : public TComponent {
public:
  using TComponent::TComponent;
  virtual void StepProgress(const TProgressTimes& /*times*/) {}
};

/// A component that receives change signals; the base passes them to an owner of the
/// same kind.
class TNuvUpdateAbleComponent : public TNuvCadenceAbleComponent {
public:
  using TNuvCadenceAbleComponent::TNuvCadenceAbleComponent;
  virtual void SignalChange(TObject* sender);
};

enum TNuvCoordinatesKind : std::uint8_t { ckPoint, ckVector, ckFree };

class TNuvCoordinates;

/// Implemented by owners (scene objects) that take coordinate changes directly instead of
/// through the owner chain.
class INuvCoordinatesOwner {
public:
  virtual ~INuvCoordinatesOwner() = default;
  virtual void CoordinatesChanged(TNuvCoordinates* sender) = 0;
};

/// A 4-component vector property (positions, directions, scales...). Every setter stores,
/// then signals, without comparing. Streams as the 16-byte binary property "Coordinates";
/// reading it stores the value and signals nothing (no kind rule, no owner told). Owners
/// react in their Loaded, after the whole stream is read: a scene object sets its Position's
/// w to 1 there, which marks its matrices out of date; a Direction and Up read from a stream
/// are taken as read, not made orthonormal again.
class TNuvCoordinates : public TNuvUpdateAbleObject {
public:
  /// The initial value is stored as given (no kind rule applied).
  TNuvCoordinates(TPersistent* owner, const TVector& initial, TNuvCoordinatesKind kind);
  explicit TNuvCoordinates(TPersistent* owner) : TNuvCoordinates(owner, TVector{}, ckFree) {}

  TNuvCoordinatesKind Kind() const { return FKind; }
  float X() const { return FCoords.X; }
  float Y() const { return FCoords.Y; }
  float Z() const { return FCoords.Z; }
  void SetX(float v) { SetCoordinate(0, v); }
  void SetY(float v) { SetCoordinate(1, v); }
  void SetZ(float v) { SetCoordinate(2, v); }
  /// Component [index] := value, then signal.
  void SetCoordinate(int index, float value);
  /// Not allowed on ckPoint coordinates (assertion).
  void SetDirection(float x, float y, float z);
  void SetDirectionW(float x, float y, float z, float w);
  /// Not allowed on ckVector coordinates (assertion).
  void SetPosition(float x, float y, float z);
  /// Copies v, then w := 1 (ckPoint), 0 (ckVector) or unchanged (ckFree).
  void SetValue(const TVector& v);
  const TVector& Value() const { return FCoords; }
  TAffineVector Affine() const { return {FCoords.X, FCoords.Y, FCoords.Z}; }
  /// The four stored singles, for OpenGL calls that take them in place.
  const float* DataPointer() const { return &FCoords.X; }
  /// x, y, z scaled to unit length, w := 0 (whatever the kind).
  void MakeUnit();
  float Magnitude() const;
  /// Bit-for-bit equality of the four components.
  bool SameAs(const TVector& v) const;
  /// From coordinates: the four components, no signal, no kind rule.
  void Assign(TPersistent* source) override;
  void SignalChange(TObject* sender) override;
  void DefineProperties(TFiler& filer) override;

protected:
  TNuvCoordinatesKind FKind;
  TVector FCoords;

private:
  void ReadData(TStream& stream);
  void WriteData(TStream& stream) const;
};

/// Coordinates with a published W as well.
class TNuvCoordinates4 : public TNuvCoordinates {
public:
  using TNuvCoordinates::TNuvCoordinates;
  float W() const { return FCoords.W; }
  void SetW(float v) { SetCoordinate(3, v); }
};

/// Creates the file through the file-stream factory and writes the string's bytes.
void SaveStringToFile(const std::string& fileName, const std::string& text);
/// The file's whole content, or an empty string when it does not exist.
std::string LoadStringFromFile(const std::string& fileName);
/// The file's size in bytes, or 0 when it does not exist.
std::int64_t SizeOfFile(const std::string& fileName);
/// The smallest power of two >= n; 1 for n <= 1. Requires n <= 2^30.
int RoundUpToPowerOfTwo(int n);

// ---------------------------------------------------------------------------------------
// Render walk record and the OpenGL state caches it carries

/// A rectangle of pixels: viewports and pick regions.
struct TRectangle {
  std::int32_t Left = 0, Top = 0, Width = 0, Height = 0;
};

/// The capabilities whose enabled state the engine caches, in bit order.
enum TNuvGLCap : std::uint8_t {
  gcAlphaTest, gcAutoNormal, gcBlend, gcColorMaterial, gcCullFace, gcDepthTest, gcDither, gcFog,
  gcLighting, gcLineSmooth, gcLineStipple, gcLogicOp, gcNormalize, gcPointSmooth, gcPolygonSmooth,
  gcPolygonStipple, gcScissorTest, gcStencilTest, gcTexture1D, gcTexture2D, gcTextureCubeMap
};
using TNuvGLCaps = std::uint32_t;

/// The OpenGL enum of a cached capability.
unsigned GLCapEnum(TNuvGLCap cap);
/// glEnable only when the capability is not already recorded as enabled; then records it.
void EnableCap(TNuvGLCaps& caps, TNuvGLCap cap);
/// glDisable only when the capability is recorded as enabled; then clears it.
void DisableCap(TNuvGLCaps& caps, TNuvGLCap cap);
inline bool HasCap(TNuvGLCaps caps, TNuvGLCap cap) { return (caps >> cap) & 1u; }

class TNuvScene;

/// What travels down one render walk. Zero-filled at the start of each walk.
struct TRenderContextInfo {
  TNuvScene* Scene = nullptr;
  TVector EyePosition;
  TVector EyeDirection;
  TMatrix* ModelView = nullptr;
  std::int32_t ViewportWidth = 0, ViewportHeight = 0;
  std::int32_t Dpi = 0;
  std::int32_t FogSuspensions = 0;
  std::int32_t LightingSuspensions = 0;
  TNuvObjectsSorting SortMode = osInherited;
  TNuvVisibilityCulling CullMode = vcInherited;
  TNuvGLCaps EnabledCaps = 0;
  TRenderContextClip Clip;
  TVector AmbientColor;
  bool CullFaces = false;
  bool SkipMaterials = false;
  bool SkipBlending = false;
  bool EmitDirect = false;
};

/// Toggles the cached winding and sends glFrontFace for the new one (counter-clockwise at start).
void InvertFrontFace();
/// glFrontFace(GL_CCW) and the cached winding back to counter-clockwise.
void ResetFrontFace();

// ---------------------------------------------------------------------------------------
// Node collections: the editable point lists of lines and polygons

class TNuvNodes;

/// One point of a node collection, owned by it. X, Y, Z are stored (in declarations) only
/// when they are not 0; w is kept but not published.
class TNuvNode : public TCollectionItem {
public:
  explicit TNuvNode(TCollection* collection) : TCollectionItem(collection) {}
  float X() const { return FCoords.X; }
  float Y() const { return FCoords.Y; }
  float Z() const { return FCoords.Z; }
  void SetX(float value) { SetCoordinate(0, value); }
  void SetY(float value) { SetCoordinate(1, value); }
  void SetZ(float value) { SetCoordinate(2, value); }
  /// Stores component `index` (0..2), then signals the owning TNuvNodes (EConvertError
  /// "Invalid class typecast" when the collection is of another kind).
  void SetCoordinate(int index, float value);
  bool IsXStored() const { return FCoords.X != 0; }
  bool IsYStored() const { return FCoords.Y != 0; }
  bool IsZStored() const { return FCoords.Z != 0; }
  const TVector& Coords() const { return FCoords; }
  TAffineVector Affine() const { return {FCoords.X, FCoords.Y, FCoords.Z}; }
  /// The four coordinates in place, for OpenGL calls.
  const float* DataPointer() const { return &FCoords.X; }
  /// From another node: the four coordinates, no signal.
  void Assign(TPersistent* source) override;
  /// "X; Y; Z" with four decimals each.
  std::string GetDisplayName() const override;

protected:
  friend class TNuvNodes;
  TVector FCoords;
};

/// An owned collection of nodes (TNuvNode unless a subclass makes other items). Edits are
/// reported to an owner that is an update-able component through its SignalChange.
class TNuvNodes : public TCollection {
public:
  explicit TNuvNodes(TPersistent* owner) : FOwner(owner) {}
  TPersistent* GetOwner() const override { return FOwner; }
  TNuvNode* Items(int index) const { return static_cast<TNuvNode*>(TCollection::Items(index)); }
  TNuvNode* Add() { return static_cast<TNuvNode*>(TCollection::Add()); }
  /// A new node at (x, y, z), added with one signal.
  TNuvNode* AddNode(float x, float y, float z);

  /// Tells the owner (outside update blocks, when it is an update-able component).
  virtual void SignalChange();
  /// Closing the outermost block signals twice: once through Update, once here.
  void EndUpdate() override;
  /// Unit normal of nodes 0, 1, 2; (0, 0, 0) with fewer than three nodes or when those
  /// three do not span a plane.
  TAffineVector PlaneNormal() const;
  /// A cubic spline through the nodes in order (X, Y, Z; at least two nodes). Caller owns it.
  std::unique_ptr<TCubicSpline> CreateSpline() const;
  /// Fills the outline through the GLU tessellator (context current, outside glBegin/glEnd).
  /// Nothing with fewer than three nodes or with a non-finite coordinate. textured: (s, t) = (x, y) for every vertex.
  /// splineDivisions > 1 rounds the outline with the nodes' spline. A tessellation error
  /// fails an assertion naming the GLU error, after the tessellator has been released.
  void RenderTessellatedPolygon(bool textured, const TAffineVector* normal = nullptr, int splineDivisions = 1,
                                bool reverseOrder = false);

protected:
  void Update(TCollectionItem* item) override;
  std::unique_ptr<TCollectionItem> NewItem() override { return std::make_unique<TNuvNode>(this); }

private:
  TPersistent* FOwner;  // referenced
};

}  // namespace nuv
