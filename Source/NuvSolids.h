// The closed solids: cube, frustrum, dodecahedron and teapot.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <Nuv/NuvBaseSceneObject.h>
#include <Nuv/NuvPrimitives.h>

namespace NUV_EXPORT nuv {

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

}  // namespace nuv
