// The simple objects: the dummy cube (a grouping node), the plane and the sprite.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <Nuv/NuvBaseSceneObject.h>

namespace NUV_EXPORT nuv {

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
  bool IsXScopeStored() const { return FXScope != 1; }
  bool IsYScopeStored() const { return FYScope != 1; }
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
  bool IsAlphaChannelStored() const { return FAlphaChannel != 1; }
  bool NoZWrite() const { return FNoZWrite; }
  void SetNoZWrite(bool value);

  void Assign(TPersistent* source) override;
  void EmitGeometry(TRenderContextInfo& rci) override;

private:
  float FWidth = 1, FHeight = 1;
  float FRotation = 0;
  float FAlphaChannel = 1;
  bool FNoZWrite = false;
};

}  // namespace nuv
