// OpenSceneGraph's cull traversal over a two-level tree of transforms, behind an interface
// free of OpenSceneGraph and OpenGL headers.
#pragma once

#include <array>
#include <memory>
#include <vector>

/// A 4x4 matrix in row-vector layout (translation in elements 12..14).
using TOsgMatrix = std::array<float, 16>;

/// The tree: one top transform, groups below it and, below each group, its leaves.
struct TOsgTreeDesc {
  TOsgMatrix Top{};
  std::vector<TOsgMatrix> Groups;
  std::vector<TOsgMatrix> Leaves;  // group g owns Leaves[g * LeavesPerGroup ...]
  int LeavesPerGroup = 0;
  float HalfExtent = 0.5f;         // every leaf is a box of this half extent
  bool GroupsDrawn = true;         // the top and the groups are boxes too (or grouping nodes)
};

/// The camera: a perspective frustum and a view from Eye along Direction.
struct TOsgCameraDesc {
  double Left = 0, Right = 0, Bottom = 0, Top = 0, Near = 0, Far = 0;
  double Eye[3]{}, Direction[3]{}, Up[3]{};
  int Width = 0, Height = 0;
};

class TOsgCull {
public:
  TOsgCull(const TOsgTreeDesc& tree, const TOsgCameraDesc& camera);
  ~TOsgCull();
  /// One cull traversal with the render-graph sort; answers the number of leaves drawn.
  int Cull();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
