// Polygons: flat filled outlines of nodes.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <Nuv/NuvBaseSceneObject.h>
#include <Nuv/NuvLines.h>

namespace NUV_EXPORT nuv {

// ---------------------------------------------------------------------------------------
// Polygons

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
