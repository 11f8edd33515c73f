// Lines: the appearance of line-drawing objects and polylines or curves through nodes.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <Nuv/NuvBaseSceneObject.h>
#include <Nuv/VectorLists.h>

namespace NUV_EXPORT nuv {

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
  /// Nodes read before a NodeColor that differs take it as they would on a change.
  void Loaded() override;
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

}  // namespace nuv
