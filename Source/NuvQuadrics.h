// The curved primitives: the quadric base (normals, outside, GLU set-up), the
// latitude/longitude sphere, and the disk, cone, cylinder, annulus, arrow line and torus.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <Nuv/NuvBaseSceneObject.h>
#include <Nuv/NuvPrimitives.h>

namespace NUV_EXPORT nuv {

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

}  // namespace nuv
