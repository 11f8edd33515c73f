// Silhouettes for shadow volumes: the edges between faces turned towards a viewpoint and
// faces turned away, optionally with the caps (the faces turned away), and the face and
// edge adjacency of closed triangle meshes that derives them.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <Nuv/Geometry.h>
#include <Nuv/VectorLists.h>

namespace NUV_EXPORT nuv {

/// What a silhouette is asked for. The viewpoint is in the object's local axes; Style 0 is
/// a light at a point, 1 a parallel light (read by the scene objects' generic answer only).
struct TSilhouetteRequest {
  TAffineVector Viewpoint{};
  TAffineVector LightDirection{};  // carried along; no operation reads it
  std::uint8_t Style = 0;
  bool CapsRequired = false;
};

/// A silhouette: its vertices (points, w = 1), its edges (two vertex indexes each) and,
/// with caps, its cap triangles (three vertex indexes each). Belongs to whoever asked.
class TNuvSilhouette {
public:
  TNuvSilhouette();
  ~TNuvSilhouette();
  TNuvSilhouette(const TNuvSilhouette&) = delete;
  TNuvSilhouette& operator=(const TNuvSilhouette&) = delete;

  TVectorList* Vertices() const { return FVertices.get(); }
  TIntegerList* Indices() const { return FIndices.get(); }
  TIntegerList* CapIndices() const { return FCapIndices.get(); }
  /// A copy of the request for whoever keeps the silhouette; nothing here fills it.
  TSilhouetteRequest Request;

  /// Empties the three lists, keeping their capacity.
  void ClearSilhouette();

private:
  std::unique_ptr<TVectorList> FVertices;
  std::unique_ptr<TIntegerList> FIndices;
  std::unique_ptr<TIntegerList> FCapIndices;
};

/// The interface of mesh adjacencies that produce silhouettes; answers nothing itself.
class TBaseConnectivity {
public:
  explicit TBaseConnectivity(bool precomputeFaceNormals) : FPrecomputeFaceNormals(precomputeFaceNormals) {}
  virtual ~TBaseConnectivity() = default;
  TBaseConnectivity(const TBaseConnectivity&) = delete;
  TBaseConnectivity& operator=(const TBaseConnectivity&) = delete;

  bool PrecomputeFaceNormals() const { return FPrecomputeFaceNormals; }
  virtual int EdgeCount() const { return 0; }
  virtual int FaceCount() const { return 0; }
  /// Fills `silhouette` (created when null) for the request; appends to what it holds
  /// when `addToSilhouette`, else clears it first.
  virtual void CreateSilhouette(const TSilhouetteRequest& /*request*/, std::unique_ptr<TNuvSilhouette>& /*silhouette*/,
                                bool /*addToSilhouette*/) {}

protected:
  bool FPrecomputeFaceNormals;
};

/// Face and edge adjacency of a triangle mesh, built as faces are added. Each edge knows
/// its two vertices and up to two faces (-1 for a missing second face). Lookups of edges
/// and of unique vertices go through hash indexes kept beside the lists, so building is
/// linear in the number of faces.
class TConnectivity : public TBaseConnectivity {
public:
  explicit TConnectivity(bool precomputeFaceNormals);
  ~TConnectivity() override;

  int EdgeCount() const override { return FEdgeVertices->Count() / 2; }
  int FaceCount() const override { return FFaceVisibility->Count(); }
  int VertexCount() const { return FVertices->Count(); }
  /// Releases all lists (count and capacity 0) and the indexes.
  virtual void Clean();

  /// Appends a mesh vertex as it is (no uniqueness test); returns its index.
  int AddVertex(const TAffineVector& v);
  /// The same edge (either order) takes `face` as its second face; a new edge gets
  /// (face, -1). A pair shared by more than two faces keeps the last as its second face.
  void AddIndexedEdge(int vertexA, int vertexB, int face);
  /// A triangle of existing vertices; its normal is stored when precomputing. Returns the
  /// new face's index.
  int AddIndexedFace(int vertex0, int vertex1, int vertex2);
  /// Looks each corner up bit for bit (or appends it), then adds (p0, p1, p2) and
  /// (p2, p3, p0). Returns the first face's index.
  int AddQuad(const TAffineVector& p0, const TAffineVector& p1, const TAffineVector& p2, const TAffineVector& p3);

  void CreateSilhouette(const TSilhouetteRequest& request, std::unique_ptr<TNuvSilhouette>& silhouette,
                        bool addToSilhouette) override;

  // The lists, read-only for callers.
  const TIntegerList& FaceVisibility() const { return *FFaceVisibility; }
  const TIntegerList& FaceVertexIndex() const { return *FFaceVertexIndex; }
  const TAffineVectorList& FaceNormal() const { return *FFaceNormal; }
  const TIntegerList& EdgeVertices() const { return *FEdgeVertices; }
  const TIntegerList& EdgeFaces() const { return *FEdgeFaces; }
  const TAffineVectorList& Vertices() const { return *FVertices; }

private:
  int UniqueVertex(const TAffineVector& v);
  int UseVertex(int meshIndex, TNuvSilhouette& silhouette);

  std::unique_ptr<TIntegerList> FFaceVisibility;
  std::unique_ptr<TIntegerList> FFaceVertexIndex;
  std::unique_ptr<TAffineVectorList> FFaceNormal;
  std::unique_ptr<TIntegerList> FEdgeVertices;
  std::unique_ptr<TIntegerList> FEdgeFaces;
  std::unique_ptr<TIntegerList> FVertexMemory;
  std::unique_ptr<TAffineVectorList> FVertices;

  // Open-addressing indexes: slot -> edge index (keyed by the unordered vertex pair) and
  // slot -> vertex index (keyed by the vertex's bits); -1 marks an empty slot.
  std::vector<std::int32_t> FEdgeSlots;
  std::vector<std::int32_t> FVertexSlots;
  int FIndexedVertices = 0;  // vertices [0, n) are in the vertex index (filled when AddQuad needs it)
};

}  // namespace nuv
