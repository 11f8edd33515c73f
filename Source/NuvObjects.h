// Geometric primitives: the quadric base of the curved objects, the latitude/longitude
// sphere, point clouds drawn from client-side arrays, and the simple and closed solids.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <Nuv/NuvScene.h>
#include <Nuv/VectorLists.h>

namespace nuv {

enum TNormalSmoothing : std::uint8_t { nsFlat, nsSmooth, nsNone };
/// Which side of a surface is its outside; shared by the primitives.
enum TNormalDirection : std::uint8_t { ndInside, ndOutside };
enum TCapType : std::uint8_t { ctNone, ctCenter, ctFlat };
/// Latitudes in degrees, -90..90, and longitudes in degrees, 0..360.
using TAngleLimit1 = std::int8_t;
using TAngleLimit2 = std::uint16_t;

// ---------------------------------------------------------------------------------------
// Quadric objects

/// The base of the curved primitives: how normals are made and which side faces out, and
/// the set-up of GLU quadric objects for the primitives that draw through GLU.
class TNuvQuadricObject : public TNuvSceneObject {
public:
  explicit TNuvQuadricObject(TComponent* owner);

  TNormalSmoothing Normals() const { return FNormals; }
  void SetNormals(TNormalSmoothing value);
  TNormalDirection NormalDirection() const { return FNormalDirection; }
  void SetNormalDirection(TNormalDirection value);
  void Assign(TPersistent* source) override;

  /// Fill style, the normal mode, the orientation and texture coordinates on `quadric`.
  void PrepareQuadric(GLUquadric* quadric) const;
  void ApplyQuadricOrientation(GLUquadric* quadric) const;
  /// The opposite orientation, for parts that face the other way (bottoms, inner walls).
  void ApplyInvertedQuadricOrientation(GLUquadric* quadric) const;

private:
  TNormalSmoothing FNormals = nsSmooth;
  TNormalDirection FNormalDirection = ndOutside;
};

// ---------------------------------------------------------------------------------------
// Sphere

/// A latitude/longitude sphere, Y the polar axis, longitude from +Z towards +X; it can be
/// cut to a band of latitudes and a sector of longitudes and closed with caps. Drawn with
/// its own immediate-mode tessellation (no GLU); one normal per vertex.
class TNuvSphere : public TNuvQuadricObject {
public:
  explicit TNuvSphere(TComponent* owner);

  float Radius() const { return FRadius; }
  void SetRadius(float value);
  /// A 0 is stored as 1; negative values are kept (and emit nothing).
  int Slices() const { return FSlices; }
  void SetSlices(int value);
  int Stacks() const { return FStacks; }
  void SetStacks(int value);
  /// Latitude limits, degrees; values outside -90..90 are clamped.
  TAngleLimit1 Top() const { return FTop; }
  void SetTop(int value);
  TAngleLimit1 Bottom() const { return FBottom; }
  void SetBottom(int value);
  /// Longitude limits, degrees, clamped to 0..360. Start must stay <= Stop (assertion).
  TAngleLimit2 Start() const { return FStart; }
  void SetStart(int value);
  TAngleLimit2 Stop() const { return FStop; }
  void SetStop(int value);
  TCapType TopCap() const { return FTopCap; }
  void SetTopCap(TCapType value);
  TCapType BottomCap() const { return FBottomCap; }
  void SetBottomCap(TCapType value);

  void Assign(TPersistent* source) override;
  TVector UnscaledHalfExtents() const override;
  /// Tests the full sphere (limits and caps ignored). The hit normal is the direction from
  /// the centre through the hit, Radius times the absolute scale long (not normalised).
  bool IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint = nullptr,
                    TVector* hitNormal = nullptr) override;
  void EmitGeometry(TRenderContextInfo& rci) override;

private:
  float FRadius = 0.5f;
  int FSlices = 16, FStacks = 16;
  TAngleLimit1 FTop = 90, FBottom = -90;
  TAngleLimit2 FStart = 0, FStop = 360;
  TCapType FTopCap = ctNone, FBottomCap = ctNone;
};

// ---------------------------------------------------------------------------------------
// Points

enum TNuvPointStyle : std::uint8_t { psSquare, psRound, psSmooth, psSmoothAdditive };

/// Distance attenuation of point sizes through GL_ARB_point_parameters. Owned by its
/// points object; owns its attenuation coordinates. The three sizes stream together as the
/// 12-byte binary property "PointParams" (written only when one differs from its default).
class TNuvPointParameters : public TNuvUpdateAbleObject {
public:
  explicit TNuvPointParameters(TPersistent* owner);
  ~TNuvPointParameters() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  /// Negative sizes are stored as 0.
  float MinSize() const { return FMinSize; }
  void SetMinSize(float value);
  float MaxSize() const { return FMaxSize; }
  void SetMaxSize(float value);
  float FadeTresholdSize() const { return FFadeTresholdSize; }
  void SetFadeTresholdSize(float value);
  /// Constant, linear and quadratic coefficients (x, y, z).
  TNuvCoordinates* DistanceAttenuation() const { return FDistanceAttenuation.get(); }
  void SetDistanceAttenuation(const TNuvCoordinates* value);

  /// Copies the sizes and the attenuation (not Enabled) from another parameter set; any
  /// other source is ignored.
  void Assign(TPersistent* source) override;
  void DefineProperties(TFiler& filer) override;
  /// Sends the parameters (when enabled and supported); Unapply sends the GL defaults.
  void Apply() const;
  void Unapply() const;

private:
  void SetSize(float& field, float value);
  bool FEnabled = false;
  float FMinSize = 0, FMaxSize = 128, FFadeTresholdSize = 1;
  std::unique_ptr<TNuvCoordinates> FDistanceAttenuation;
};

struct TNuvPointsComposition;

/// A cloud of points: one per position, coloured per point (or all alike), drawn with one
/// glDrawArrays from the lists. Owns the lists and the point parameters. After editing the
/// lists directly, call GeometryChanged.
class TNuvPoints : public TNuvImmaterialSceneObject {
public:
  explicit TNuvPoints(TComponent* owner);
  ~TNuvPoints() override;

  TAffineVectorList* Positions() const { return FPositions.get(); }
  TVectorList* Colors() const { return FColors.get(); }
  float Size() const { return FSize; }
  void SetSize(float value);
  TNuvPointStyle Style() const { return FStyle; }
  void SetStyle(TNuvPointStyle value);
  TNuvPointParameters* PointParameters() const { return FPointParameters.get(); }
  void SetPointParameters(const TNuvPointParameters* value);
  bool NoZWrite() const { return FNoZWrite; }
  void SetNoZWrite(bool value);
  /// True: compiled into the display list; False (default): emitted every frame.
  bool Static() const { return FStatic; }
  void SetStatic(bool value);
  /// Above this many points (0, the default: never), a directly rendered cloud (not one
  /// being recorded into a display list) drawn with depth writes and test (GL_LESS or
  /// GL_LEQUAL) and without point parameters draws per frame only the points that can
  /// show: for psSquare and psRound the nearest point of each pixel of their footprints
  /// (and every translucent round point), for the blended styles every point that passes
  /// the depth test somewhere when drawn. The others never reach the picture, so dense
  /// clouds keep it at a fraction of the rasterisation cost. On the software rasteriser,
  /// in a plain state, the kept points are composed on the CPU instead (see Composed).
  int ReduceAbove() const { return FReduceAbove; }
  void SetReduceAbove(int value);
  /// The radius of an opaque sphere about the cloud's origin drawn before it (0, the
  /// default: none). The reduction leaves out the points it hides from the eye; give at
  /// most the radius of the sphere's inscribed ball, so that no point that shows is lost.
  float ReduceOccluderRadius() const { return FReduceOccluderRadius; }
  void SetReduceOccluderRadius(float value);
  /// Points drawn by the last emission (all of them unless the reduction engaged): those
  /// the reduction keeps, also when it composes them on the CPU.
  int DrawnCount() const { return FDrawnCount; }
  /// True when the last emission composed the reduced cloud on the CPU: in the plain state
  /// (depth test and writes, nothing else on the fragments) of the software rasteriser,
  /// with opaque points for the smoothed styles.
  bool Composed() const { return FComposed; }

  void Assign(TPersistent* source) override;
  void EmitGeometry(TRenderContextInfo& rci) override;

private:
  // Fills FDrawPositions / FDrawColors with the selected points of the first n; false when
  // the selection cannot apply (no usable matrices or viewport).
  bool SelectScreenCells(int n, bool perPointColors);
  // The reduction of a cloud drawn in the plain state of the software rasteriser: the
  // points are composed on the CPU against the depth below them (read back) into one
  // rectangle of colour and depth, drawn with two glDrawPixels. False, having drawn
  // nothing, when the state is not one the composition reproduces.
  bool ComposeReducedCloud(int n, int colorCount);

  std::unique_ptr<TAffineVectorList> FPositions;
  std::unique_ptr<TVectorList> FColors;
  float FSize = 1;
  TNuvPointStyle FStyle = psSquare;
  std::unique_ptr<TNuvPointParameters> FPointParameters;
  bool FNoZWrite = false;
  bool FStatic = false;
  int FReduceAbove = 0;
  float FReduceOccluderRadius = 0;
  int FDrawnCount = 0;
  bool FComposed = false;
  // Per-frame scratch of the reduction, kept to avoid reallocating each frame.
  std::vector<std::uint64_t> FCellKeys;
  std::vector<std::uint8_t> FSelected;
  std::vector<TAffineVector> FDrawPositions;
  std::vector<TVector> FDrawColors;
  std::unique_ptr<TNuvPointsComposition> FComposition;
};

// ---------------------------------------------------------------------------------------
// Dummy cube, plane and sprite

/// The twelve edges of an axis-aligned cube of edge `size` around the origin, unlit in
/// `color`, optionally dotted and blended; the GL state it changes is saved and restored.
void EmitWireframeCube(bool dotted, const TVector& color, float size);

/// An invisible grouping node, drawn as a dotted wire cube at design time (and at run time
/// with VisibleAtRunTime). With Amalgamate it compiles itself and its whole subtree into
/// one private display list, replayed until the cube's GeometryChanged frees it.
class TNuvDummyCube : public TNuvImmaterialSceneObject {
public:
  explicit TNuvDummyCube(TComponent* owner);
  ~TNuvDummyCube() override;

  float CubeSize() const { return FCubeSize; }
  void SetCubeSize(float value);
  TNuvColor* EdgeColor() const { return FEdgeColor.get(); }
  void SetEdgeColor(const TNuvColor* value);
  bool VisibleAtRunTime() const { return FVisibleAtRunTime; }
  void SetVisibleAtRunTime(bool value);
  bool Amalgamate() const { return FAmalgamate; }
  void SetAmalgamate(bool value);
  /// The private list (0 until the first amalgamated frame).
  GLuint AmalgamationList() const { return FAmalgamationList.Handle(); }

  void Assign(TPersistent* source) override;
  /// Without children the absolute position; with children the mean of theirs.
  TVector AbsoluteCenterPoint() override;
  TVector UnscaledHalfExtents() const override;
  bool IntersectRay(const TVector&, const TVector&, TVector* = nullptr, TVector* = nullptr) override { return false; }
  void EmitGeometry(TRenderContextInfo& rci) override;
  void RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  /// While amalgamating: the list holds the whole subtree and is drawn even when culled.
  bool DrawsWhenCulled() const override { return FAmalgamate; }
  void GeometryChanged() override;
  void ReleaseHandle() override;

private:
  float FCubeSize = 1;
  std::unique_ptr<TNuvColor> FEdgeColor;
  bool FVisibleAtRunTime = false;
  bool FAmalgamate = false;
  TNuvListHandle FAmalgamationList;
};

enum TPlaneStyle : std::uint8_t { psSingleQuad = 1 << 0, psTileTexture = 1 << 1 };
using TPlaneStyles = std::uint8_t;

/// A flat rectangle in the local XY plane facing +Z, one quad or a mesh of tiles, with
/// texture tiling, offsets and scopes.
class TNuvPlane : public TNuvSceneObject {
public:
  explicit TNuvPlane(TComponent* owner);

  float XOffset() const { return FXOffset; }
  void SetXOffset(float value);
  float YOffset() const { return FYOffset; }
  void SetYOffset(float value);
  /// Texture extent per tile; values above 1 are stored as 1.
  float XScope() const { return FXScope; }
  void SetXScope(float value);
  float YScope() const { return FYScope; }
  void SetYScope(float value);
  float Width() const { return FWidth; }
  void SetWidth(float value);
  float Height() const { return FHeight; }
  void SetHeight(float value);
  std::uint32_t XTiles() const { return FXTiles; }
  void SetXTiles(std::uint32_t value);
  std::uint32_t YTiles() const { return FYTiles; }
  void SetYTiles(std::uint32_t value);
  TPlaneStyles Style() const { return FStyle; }
  void SetStyle(TPlaneStyles value);

  /// Copies Width and Height only.
  void Assign(TPersistent* source) override;
  TVector UnscaledHalfExtents() const override;
  /// Hits the rectangle from either side; the normal is the plane's absolute direction,
  /// turned towards the ray's start.
  bool IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint = nullptr,
                    TVector* hitNormal = nullptr) override;
  std::unique_ptr<TNuvSilhouette> BuildSilhouette(const TSilhouetteRequest& request) override;
  void EmitGeometry(TRenderContextInfo& rci) override;

private:
  void SetValue(float& field, float value);
  float FXOffset = 0, FYOffset = 0;
  float FXScope = 1, FYScope = 1;
  float FWidth = 1, FHeight = 1;
  std::uint32_t FXTiles = 1, FYTiles = 1;
  TPlaneStyles FStyle = psSingleQuad | psTileTexture;
};

/// A rectangle that always faces the camera: rebuilt every frame from the model-view
/// matrix, optionally rotated in the view plane and with its own alpha.
class TNuvSprite : public TNuvSceneObject {
public:
  explicit TNuvSprite(TComponent* owner);

  float Width() const { return FWidth; }
  void SetWidth(float value);
  float Height() const { return FHeight; }
  void SetHeight(float value);
  /// Degrees, in the view plane.
  float Rotation() const { return FRotation; }
  void SetRotation(float value);
  /// Alpha given to the front diffuse colour; clamped to 0..1.
  float AlphaChannel() const { return FAlphaChannel; }
  void SetAlphaChannel(float value);
  bool NoZWrite() const { return FNoZWrite; }
  void SetNoZWrite(bool value);

  void Assign(TPersistent* source) override;
  void EmitGeometry(TRenderContextInfo& rci) override;

private:
  void SetValue(float& field, float value);
  float FWidth = 1, FHeight = 1;
  float FRotation = 0;
  float FAlphaChannel = 1;
  bool FNoZWrite = false;
};

// ---------------------------------------------------------------------------------------
// Cube, frustrum, dodecahedron and teapot

enum TCubePart : std::uint8_t {
  cpTop = 1 << 0,
  cpBottom = 1 << 1,
  cpFront = 1 << 2,
  cpBack = 1 << 3,
  cpLeft = 1 << 4,
  cpRight = 1 << 5,
};
using TCubeParts = std::uint8_t;
constexpr TCubeParts kAllCubeParts = cpTop | cpBottom | cpFront | cpBack | cpLeft | cpRight;

/// An axis-aligned box around the origin with selectable faces. The three sizes stream
/// together as the 12-byte binary property "CubeSize" (written only when one is not 1).
class TNuvCube : public TNuvSceneObject {
public:
  explicit TNuvCube(TComponent* owner);

  float CubeWidth() const { return FCubeWidth; }
  void SetCubeWidth(float value);
  float CubeHeight() const { return FCubeHeight; }
  void SetCubeHeight(float value);
  float CubeDepth() const { return FCubeDepth; }
  void SetCubeDepth(float value);
  TCubeParts Parts() const { return FParts; }
  void SetParts(TCubeParts value);
  /// ndInside turns the normals (not the winding) inwards.
  TNormalDirection NormalDirection() const { return FNormalDirection; }
  void SetNormalDirection(TNormalDirection value);

  void DefineProperties(TFiler& filer) override;
  void Assign(TPersistent* source) override;
  TVector UnscaledHalfExtents() const override;
  /// The first face, in the order +X, +Y, +Z, -X, -Y, -Z of the axes the ray runs along,
  /// whose plane the ray's line meets inside the box (also behind the start).
  bool IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint = nullptr,
                    TVector* hitNormal = nullptr) override;
  /// Through a TConnectivity of the present faces.
  std::unique_ptr<TNuvSilhouette> BuildSilhouette(const TSilhouetteRequest& request) override;
  void EmitGeometry(TRenderContextInfo& rci) override;

private:
  void SetSize(float& field, float value);
  float FCubeWidth = 1, FCubeHeight = 1, FCubeDepth = 1;
  TCubeParts FParts = kAllCubeParts;
  TNormalDirection FNormalDirection = ndOutside;
};

enum TFrustrumPart : std::uint8_t {
  fpTop = 1 << 0,
  fpBottom = 1 << 1,
  fpFront = 1 << 2,
  fpBack = 1 << 3,
  fpLeft = 1 << 4,
  fpRight = 1 << 5,
};
using TFrustrumParts = std::uint8_t;
constexpr TFrustrumParts kAllFrustrumParts = fpTop | fpBottom | fpFront | fpBack | fpLeft | fpRight;

/// A truncated pyramid standing on the XZ plane: a BaseWidth x BaseDepth base, an apex
/// ApexHeight above it, cut at Height. The four sizes stream together as the 16-byte
/// binary property "FrustrumSize" (written only when they differ from 1, 1, 1, 0.5).
class TNuvFrustrum : public TNuvSceneObject {
public:
  explicit TNuvFrustrum(TComponent* owner);

  /// Negative values and the present value are ignored.
  float ApexHeight() const { return FApexHeight; }
  /// Lowers Height to the new apex when needed.
  void SetApexHeight(float value);
  float BaseDepth() const { return FBaseDepth; }
  void SetBaseDepth(float value);
  float BaseWidth() const { return FBaseWidth; }
  void SetBaseWidth(float value);
  float Height() const { return FHeight; }
  /// Raises ApexHeight to the new cut when needed.
  void SetHeight(float value);
  TFrustrumParts Parts() const { return FParts; }
  void SetParts(TFrustrumParts value);
  TNormalDirection NormalDirection() const { return FNormalDirection; }
  void SetNormalDirection(TNormalDirection value);

  void DefineProperties(TFiler& filer) override;
  void Assign(TPersistent* source) override;
  void EmitGeometry(TRenderContextInfo& rci) override;

private:
  float FApexHeight = 1, FBaseDepth = 1, FBaseWidth = 1, FHeight = 0.5f;
  TFrustrumParts FParts = kAllFrustrumParts;
  TNormalDirection FNormalDirection = ndOutside;
};

/// The regular dodecahedron of the node markers, circumradius about 0.52: twelve
/// pentagon fans with flat outward normals inside a saved matrix.
void EmitDodecahedron();

/// A dodecahedron of fixed size (EmitDodecahedron).
class TNuvDodecahedron : public TNuvSceneObject {
public:
  using TNuvSceneObject::TNuvSceneObject;
  void EmitGeometry(TRenderContextInfo& rci) override;
};

/// The classic teapot, drawn through OpenGL evaluators from its Bezier patches.
class TNuvTeapot : public TNuvSceneObject {
public:
  explicit TNuvTeapot(TComponent* owner);
  /// Evaluator grid resolution per patch; values below 2 draw as 2.
  int Grid() const { return FGrid; }
  void SetGrid(int value);
  void EmitGeometry(TRenderContextInfo& rci) override;

private:
  int FGrid = 5;
};

// =======================================================================================
// Disk, cylinder, cone, annulus, torus, arrow line

/// A flat disk, ring or sector in the XY plane facing +Z, drawn by gluPartialDisk. Angles
/// in degrees, GLU's convention (0 on +Y, 90 on +X). No value is validated.
class TNuvDisk : public TNuvQuadricObject {
public:
  explicit TNuvDisk(TComponent* owner);
  float StartAngle() const { return FStartAngle; }
  void SetStartAngle(float value);
  float SweepAngle() const { return FSweepAngle; }
  void SetSweepAngle(float value);
  float OuterRadius() const { return FOuterRadius; }
  void SetOuterRadius(float value);
  float InnerRadius() const { return FInnerRadius; }
  void SetInnerRadius(float value);
  int Slices() const { return FSlices; }
  void SetSlices(int value);
  int Loops() const { return FLoops; }
  void SetLoops(int value);
  bool IsSlicesStored() const { return FSlices != 16; }
  bool IsLoopsStored() const { return FLoops != 2; }

  void Assign(TPersistent* source) override;
  TVector UnscaledHalfExtents() const override;
  /// The plane of the disk between InnerRadius and OuterRadius (sector angles ignored).
  bool IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint = nullptr,
                    TVector* hitNormal = nullptr) override;
  void EmitGeometry(TRenderContextInfo& rci) override;

private:
  float FStartAngle = 0, FSweepAngle = 360, FOuterRadius = 0.5f, FInnerRadius = 0;
  int FSlices = 16, FLoops = 2;
};

/// What the solids around the Y axis share (never drawn by itself).
class TNuvCylinderBase : public TNuvQuadricObject {
public:
  explicit TNuvCylinderBase(TComponent* owner);
  float BottomRadius() const { return FBottomRadius; }
  void SetBottomRadius(float value);
  float Height() const { return FHeight; }
  void SetHeight(float value);
  int Slices() const { return FSlices; }
  void SetSlices(int value);
  int Stacks() const { return FStacks; }
  void SetStacks(int value);
  /// Values of 0 or less are ignored.
  int Loops() const { return FLoops; }
  void SetLoops(int value);
  bool IsSlicesStored() const { return FSlices != 16; }
  bool IsStacksStored() const { return FStacks != 4; }
  bool IsLoopsStored() const { return FLoops != 1; }
  void Assign(TPersistent* source) override;

protected:
  float FBottomRadius = 0.5f;
  int FSlices = 16, FStacks = 4, FLoops = 1;
  float FHeight = 1;
};

enum TConePart : std::uint8_t { coSides, coBottom };
using TConeParts = std::uint8_t;  // bits 1 << TConePart
constexpr TConeParts kAllConeParts = (1 << coSides) | (1 << coBottom);

/// A cone along Y: base circle at y = -Height/2, apex at +Height/2.
class TNuvCone : public TNuvCylinderBase {
public:
  explicit TNuvCone(TComponent* owner);
  TConeParts Parts() const { return FParts; }
  void SetParts(TConeParts value);
  void Assign(TPersistent* source) override;
  TVector UnscaledHalfExtents() const override;
  void EmitGeometry(TRenderContextInfo& rci) override;

private:
  TConeParts FParts = kAllConeParts;
};

enum TCylinderPart : std::uint8_t { cySides, cyBottom, cyTop };
using TCylinderParts = std::uint8_t;  // bits 1 << TCylinderPart
constexpr TCylinderParts kAllCylinderParts = (1 << cySides) | (1 << cyBottom) | (1 << cyTop);
enum TCylinderAlignment : std::uint8_t { caCenter, caTop, caBottom };

/// A cylinder (or truncated cone) along Y; Alignment puts the origin in the middle, at the
/// top end or at the bottom end.
class TNuvCylinder : public TNuvCylinderBase {
public:
  explicit TNuvCylinder(TComponent* owner);
  TCylinderParts Parts() const { return FParts; }
  void SetParts(TCylinderParts value);
  float TopRadius() const { return FTopRadius; }
  void SetTopRadius(float value);
  TCylinderAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TCylinderAlignment value);
  void Assign(TPersistent* source) override;
  TVector UnscaledHalfExtents() const override;
  /// Caps and side as a straight cylinder of TopRadius; the normal of a side hit is radial
  /// and not normalised. Parameters count in units of the given ray vector.
  bool IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint = nullptr,
                    TVector* hitNormal = nullptr) override;
  void EmitGeometry(TRenderContextInfo& rci) override;

private:
  TCylinderParts FParts = kAllCylinderParts;
  float FTopRadius = 0.5f;
  TCylinderAlignment FAlignment = caCenter;
};

enum TAnnulusPart : std::uint8_t { anInnerSides, anOuterSides, anBottom, anTop };
using TAnnulusParts = std::uint8_t;  // bits 1 << TAnnulusPart
constexpr TAnnulusParts kAllAnnulusParts = (1 << anInnerSides) | (1 << anOuterSides) | (1 << anBottom) | (1 << anTop);

/// A tube with a wall, centred on the origin along Y. BottomRadius and TopRadius are the
/// outer radii.
class TNuvAnnulus : public TNuvCylinderBase {
public:
  explicit TNuvAnnulus(TComponent* owner);
  TAnnulusParts Parts() const { return FParts; }
  void SetParts(TAnnulusParts value);
  float BottomInnerRadius() const { return FBottomInnerRadius; }
  void SetBottomInnerRadius(float value);
  float TopInnerRadius() const { return FTopInnerRadius; }
  void SetTopInnerRadius(float value);
  float TopRadius() const { return FTopRadius; }
  void SetTopRadius(float value);
  void Assign(TPersistent* source) override;
  TVector UnscaledHalfExtents() const override;
  /// Caps and walls as a straight tube of TopInnerRadius .. TopRadius.
  bool IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint = nullptr,
                    TVector* hitNormal = nullptr) override;
  void EmitGeometry(TRenderContextInfo& rci) override;

private:
  TAnnulusParts FParts = kAllAnnulusParts;
  float FBottomInnerRadius = 0.3f, FTopInnerRadius = 0.3f, FTopRadius = 0.5f;
};

enum TArrowLinePart : std::uint8_t { alLine, alTopArrow, alBottomArrow };
using TArrowLineParts = std::uint8_t;  // bits 1 << TArrowLinePart
enum TArrowHeadStackingStyle : std::uint8_t { ahssStacked, ahssCentered, ahssIncluded };

/// A rod along Z with cone heads (the top head towards +Z).
class TNuvArrowLine : public TNuvCylinderBase {
public:
  explicit TNuvArrowLine(TComponent* owner);
  TArrowLineParts Parts() const { return FParts; }
  void SetParts(TArrowLineParts value);
  float TopRadius() const { return FTopRadius; }
  void SetTopRadius(float value);
  float TopArrowHeadHeight() const { return FTopArrowHeadHeight; }
  void SetTopArrowHeadHeight(float value);
  float TopArrowHeadRadius() const { return FTopArrowHeadRadius; }
  void SetTopArrowHeadRadius(float value);
  float BottomArrowHeadHeight() const { return FBottomArrowHeadHeight; }
  void SetBottomArrowHeadHeight(float value);
  float BottomArrowHeadRadius() const { return FBottomArrowHeadRadius; }
  void SetBottomArrowHeadRadius(float value);
  TArrowHeadStackingStyle HeadStackingStyle() const { return FHeadStackingStyle; }
  void SetHeadStackingStyle(TArrowHeadStackingStyle value);
  void Assign(TPersistent* source) override;
  void EmitGeometry(TRenderContextInfo& rci) override;

private:
  void SetSingle(float& field, float value);
  TArrowLineParts FParts = (1 << alLine) | (1 << alTopArrow);
  float FTopRadius = 0.1f, FTopArrowHeadHeight = 0.5f, FTopArrowHeadRadius = 0.2f;
  float FBottomArrowHeadHeight = 0.5f, FBottomArrowHeadRadius = 0.2f;
  TArrowHeadStackingStyle FHeadStackingStyle = ahssStacked;
};

/// A torus in the XY plane around Z, drawn with its own quad strips (no GLU).
class TNuvTorus : public TNuvSceneObject {
public:
  explicit TNuvTorus(TComponent* owner);
  /// At least 2: smaller values, negative ones too, are raised to 2.
  unsigned Rings() const { return FRings; }
  void SetRings(int value);
  /// At least 3, the same way.
  unsigned Sides() const { return FSides; }
  void SetSides(int value);
  float MinorRadius() const { return FMinorRadius; }
  void SetMinorRadius(float value);
  float MajorRadius() const { return FMajorRadius; }
  void SetMajorRadius(float value);
  bool IsRingsStored() const { return FRings != 25; }
  bool IsSidesStored() const { return FSides != 15; }

  TVector UnscaledHalfExtents() const override;
  /// The nearest hit in front of the ray start (the exit point from inside the tube); the
  /// normal points from the tube's centre circle, about MinorRadius long.
  bool IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint = nullptr,
                    TVector* hitNormal = nullptr) override;
  void EmitGeometry(TRenderContextInfo& rci) override;

private:
  unsigned FRings = 25, FSides = 15;
  float FMinorRadius = 0.1f, FMajorRadius = 0.4f;
};

// =======================================================================================
// Lines and polygons

enum TLineNodesAspect : std::uint8_t { lnaInvisible, lnaAxes, lnaCube, lnaDodecahedron };
enum TLineSplineMode : std::uint8_t { lsmLines, lsmCubicSpline, lsmBezierSpline, lsmNURBSCurve };
enum TLinesOption : std::uint8_t { loUseNodeColorForLines };
using TLinesOptions = std::uint8_t;  // bits 1 << TLinesOption

/// The appearance of line-drawing objects: colour (alpha below 1 blends), stipple pattern
/// (0xFFFF is solid), width and smoothing. Owns its colour.
class TNuvLineBase : public TNuvImmaterialSceneObject {
public:
  explicit TNuvLineBase(TComponent* owner);
  ~TNuvLineBase() override;
  TNuvColor* LineColor() const { return FLineColor.get(); }
  /// Copies the colour value (no comparison).
  void SetLineColor(const TNuvColor* value);
  std::uint16_t LinePattern() const { return FLinePattern; }
  void SetLinePattern(std::uint16_t value);
  float LineWidth() const { return FLineWidth; }
  void SetLineWidth(float value);
  bool IsLineWidthStored() const { return FLineWidth != 1; }
  bool AntiAliased() const { return FAntiAliased; }
  void SetAntiAliased(bool value);
  /// From another line base: the appearance only (nothing of the scene object).
  void Assign(TPersistent* source) override;
  /// Saves the colour-buffer, enable, line and current groups and sets the appearance;
  /// RevertLineStyle restores them.
  void ApplyLineStyle() const;
  void RevertLineStyle() const;

private:
  std::unique_ptr<TNuvColor> FLineColor;
  std::uint16_t FLinePattern = 0xFFFF;
  float FLineWidth = 1;
  bool FAntiAliased = false;
};

class TNuvLines;

/// A node of lines, with a colour of its own: at creation the lines' NodeColor, stored
/// only when it differs from it.
class TNuvLinesNode : public TNuvNode {
public:
  explicit TNuvLinesNode(TCollection* collection);
  ~TNuvLinesNode() override;
  TNuvColor* Color() const { return FColor.get(); }
  void SetColor(const TNuvColor* value);
  bool IsColorStored() const;
  /// The coordinates as a node's Assign does, and the colour from another lines node.
  void Assign(TPersistent* source) override;

private:
  TNuvLines* Lines() const;
  std::unique_ptr<TNuvColor> FColor;
};

/// The nodes of lines: every edit invalidates the owning lines' geometry.
class TNuvLinesNodes : public TNuvNodes {
public:
  using TNuvNodes::TNuvNodes;
  TNuvLinesNode* Items(int index) const { return static_cast<TNuvLinesNode*>(TNuvNodes::Items(index)); }
  TNuvLinesNode* Add() { return static_cast<TNuvLinesNode*>(TNuvNodes::Add()); }
  TNuvLinesNode* AddNode(float x, float y, float z) { return static_cast<TNuvLinesNode*>(TNuvNodes::AddNode(x, y, z)); }
  void SignalChange() override;

protected:
  std::unique_ptr<TCollectionItem> NewItem() override { return std::make_unique<TNuvLinesNode>(this); }
};

/// A polyline or smooth curve through its nodes, with optional markers at the nodes and
/// colours per node. Owns its nodes, its node colour and its knot list.
class TNuvLines : public TNuvLineBase {
public:
  explicit TNuvLines(TComponent* owner);
  ~TNuvLines() override;
  TNuvLinesNodes* Nodes() const { return FNodes.get(); }
  /// Copies the nodes.
  void SetNodes(TNuvLinesNodes* value);
  TLineNodesAspect NodesAspect() const { return FNodesAspect; }
  void SetNodesAspect(TLineNodesAspect value);
  /// The colour of new nodes; nodes that still have the previous one follow its changes.
  TNuvColor* NodeColor() const { return FNodeColor.get(); }
  void SetNodeColor(const TNuvColor* value);
  const TVector& PreviousNodeColor() const { return FPreviousNodeColor; }
  /// Curve segments per node interval, at least 1.
  int Division() const { return FDivision; }
  void SetDivision(int value);
  TLineSplineMode SplineMode() const { return FSplineMode; }
  void SetSplineMode(TLineSplineMode value);
  TLinesOptions Options() const { return FOptions; }
  void SetOptions(TLinesOptions value);
  /// Marker size; values of 0 or less become 1.
  float NodeSize() const { return FNodeSize; }
  void SetNodeSize(float value);
  bool IsNodeSizeStored() const { return FNodeSize != 1; }
  /// The NURBS curve (lsmNURBSCurve with Division >= 2): drawn when the order is above 0
  /// and the knot list holds node count + order knots.
  int NURBSOrder = 0;
  float NURBSTolerance = 50;
  TSingleList* NURBSKnots() const { return FNURBSKnots.get(); }

  void Assign(TPersistent* source) override;
  /// The largest absolute node coordinate on each axis.
  TVector UnscaledHalfExtents() const override;
  void EmitGeometry(TRenderContextInfo& rci) override;

private:
  void NodeColorChanged();
  void EmitCurve();
  void EmitMarkers(TRenderContextInfo& rci);
  std::unique_ptr<TNuvLinesNodes> FNodes;
  TLineNodesAspect FNodesAspect = lnaAxes;
  std::unique_ptr<TNuvColor> FNodeColor;
  int FDivision = 10;
  TLineSplineMode FSplineMode = lsmLines;
  TLinesOptions FOptions = 0;
  float FNodeSize = 1;
  TVector FPreviousNodeColor{0, 0, 1, 1};
  std::unique_ptr<TSingleList> FNURBSKnots;
};

/// The base of objects whose shape is an outline of nodes; any edit of the nodes
/// invalidates the geometry. Owns its node collection.
class TNuvPolygonBase : public TNuvSceneObject {
public:
  explicit TNuvPolygonBase(TComponent* owner);
  ~TNuvPolygonBase() override;
  /// Spline steps between two nodes in the spline modes, at least 1.
  int Division() const { return FDivision; }
  void SetDivision(int value);
  /// lsmLines: straight edges; any other mode rounds the outline with the nodes' spline.
  TLineSplineMode SplineMode() const { return FSplineMode; }
  void SetSplineMode(TLineSplineMode value);
  TNuvNodes* Nodes() const { return FNodes.get(); }
  /// Copies the nodes into the object's own collection.
  void SetNodes(TNuvNodes* value);
  void SignalChange(TObject* sender) override;
  void Assign(TPersistent* source) override;

protected:
  using TNodeCollectionMaker = std::unique_ptr<TNuvNodes> (*)(TNuvPolygonBase* owner);
  /// For derived classes whose outline has nodes of another class.
  TNuvPolygonBase(TComponent* owner, TNodeCollectionMaker makeNodeCollection);
  /// A collection of TNuvNode owned by `owner`.
  static std::unique_ptr<TNuvNodes> MakeNodeCollection(TNuvPolygonBase* owner);

private:
  std::unique_ptr<TNuvNodes> FNodes;
  int FDivision = 10;
  TLineSplineMode FSplineMode = lsmLines;
};

enum TPolygonPart : std::uint8_t { ppTop, ppBottom };
using TPolygonParts = std::uint8_t;  // bits 1 << TPolygonPart
constexpr TPolygonParts kAllPolygonParts = (1 << ppTop) | (1 << ppBottom);

/// A flat filled outline, textured with (s, t) = (x, y): the top face with the nodes in
/// order and the plane normal of the first three, the bottom face reversed.
class TNuvPolygon : public TNuvPolygonBase {
public:
  explicit TNuvPolygon(TComponent* owner);
  ~TNuvPolygon() override;
  TPolygonParts Parts() const { return FParts; }
  void SetParts(TPolygonParts value);
  void Assign(TPersistent* source) override;
  void EmitGeometry(TRenderContextInfo& rci) override;

private:
  TPolygonParts FParts = kAllPolygonParts;
};

}  // namespace nuv
