/*
 * Stores a triangle mesh as vertices, faces and shared edges, and derives from it the outline seen
 * from a viewpoint. Faces are added first, each registering its three edges; two hash tables find
 * an existing edge or vertex without scanning the lists. CreateSilhouette then marks each face as
 * visible or not, and emits the edges where the marking changes, plus the hidden faces as caps if
 * asked. It writes the visibility and vertex-memory lists of the connectivity object, so one
 * object cannot serve two such calls at the same time.
 */
#include <Nuv/NuvSilhouette.h>

#include <cstring>

namespace nuv {

namespace {

// Spreads the key over all bits, because the tables use only the low ones. In an edge key those
// hold the smaller vertex, so without mixing all edges sharing it would start at the same slot.
std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

std::uint64_t EdgeKey(int a, int b) {
  // Ordering the ends makes the key independent of direction: (7, 3) and (3, 7) both give 7 in the
  // high half and 3 in the low half.
  const auto lo = static_cast<std::uint32_t>(a < b ? a : b), hi = static_cast<std::uint32_t>(a < b ? b : a);
  return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

std::uint64_t VertexHash(const TAffineVector& v) {
  std::uint32_t bits[3];
  std::memcpy(bits, &v, sizeof bits);
  return Mix((static_cast<std::uint64_t>(bits[0]) << 32 | bits[1]) ^ Mix(bits[2]));
}

// Appends with geometric growth (the single-item Add grows by a fixed step).
template <class TList, class T> void Append(TList& list, const T& item) { list.AddArray(&item, 1); }

// An open-addressing table of indexes into some list, -1 for empty; `keyOf` gives the
// key of a stored index. Doubles when half full.
template <class TKeyOf>
void Regrow(std::vector<std::int32_t>& slots, int stored, const TKeyOf& hashOf) {
  // Makes room for one more entry at no more than half load, so a probe always meets an empty slot
  // and ends. With 64 slots, 31 stored entries still fit one more; 32 stored give 66 > 64 and the
  // table grows to 128.
  if (static_cast<std::size_t>(stored + 1) * 2 <= slots.size()) return;
  // Starting at 64 and doubling keeps the size a power of two, which the mask needs.
  std::vector<std::int32_t> grown(slots.empty() ? 64 : slots.size() * 2, -1);
  const std::size_t mask = grown.size() - 1;
  for (const std::int32_t index : slots) {
    if (index < 0) continue;
    // Every index is placed anew, since its slot depends on the mask. No comparison is needed: the
    // stored entries are already distinct.
    std::size_t i = hashOf(index) & mask;
    while (grown[i] >= 0) i = (i + 1) & mask;
    grown[i] = index;
  }
  slots.swap(grown);
}

}  // namespace

// =======================================================================================
// TNuvSilhouette

TNuvSilhouette::TNuvSilhouette()
    : FVertices(std::make_unique<TVectorList>()),
      FIndices(std::make_unique<TIntegerList>()),
      FCapIndices(std::make_unique<TIntegerList>()) {}

TNuvSilhouette::~TNuvSilhouette() = default;

void TNuvSilhouette::ClearSilhouette() {
  // The three lists are emptied together, as both index lists refer to positions in the vertex
  // list.
  FVertices->ResetToEmpty();
  FIndices->ResetToEmpty();
  FCapIndices->ResetToEmpty();
}

// =======================================================================================
// TConnectivity

TConnectivity::TConnectivity(bool precomputeFaceNormals)
    : TBaseConnectivity(precomputeFaceNormals),
      FFaceVisibility(std::make_unique<TIntegerList>()),
      FFaceVertexIndex(std::make_unique<TIntegerList>()),
      FFaceNormal(std::make_unique<TAffineVectorList>()),
      FEdgeVertices(std::make_unique<TIntegerList>()),
      FEdgeFaces(std::make_unique<TIntegerList>()),
      FVertexMemory(std::make_unique<TIntegerList>()),
      FVertices(std::make_unique<TAffineVectorList>()) {}

TConnectivity::~TConnectivity() { Clean(); }

void TConnectivity::Clean() {
  FFaceVisibility->ReleaseAll();
  FFaceVertexIndex->ReleaseAll();
  FFaceNormal->ReleaseAll();
  FEdgeVertices->ReleaseAll();
  FEdgeFaces->ReleaseAll();
  FVertexMemory->ReleaseAll();
  FVertices->ReleaseAll();
  // Swapping with a temporary gives the memory back, which clear() need not do.
  std::vector<std::int32_t>().swap(FEdgeSlots);
  std::vector<std::int32_t>().swap(FVertexSlots);
  // Must be reset with the slots, or UniqueVertex would take new vertices as already indexed.
  FIndexedVertices = 0;
}

// Appends without looking for an equal vertex; the hash index catches up at the next UniqueVertex.
int TConnectivity::AddVertex(const TAffineVector& v) { return FVertices->AddArray(&v, 1); }

void TConnectivity::AddIndexedEdge(int vertexA, int vertexB, int face) {
  const std::uint64_t key = EdgeKey(vertexA, vertexB);
  const std::int32_t* edgeVertices = FEdgeVertices->List();
  if (!FEdgeSlots.empty()) {
    const std::size_t mask = FEdgeSlots.size() - 1;
    for (std::size_t i = Mix(key) & mask; FEdgeSlots[i] >= 0; i = (i + 1) & mask) {
      const int e = FEdgeSlots[i];
      // The edge is already known, whichever way it is walked. The new face goes into the second
      // place, and the stored direction stays that of the first face.
      if (EdgeKey(edgeVertices[2 * e], edgeVertices[2 * e + 1]) == key) {
        FEdgeFaces->SetItemAt(2 * e + 1, face);
        return;
      }
    }
  }
  // Read before the append, so it is the index of the new edge.
  const int edge = EdgeCount();
  const std::int32_t vertices[2] = {vertexA, vertexB}, faces[2] = {face, -1};
  FEdgeVertices->AddArray(vertices, 2);
  FEdgeFaces->AddArray(faces, 2);
  // The lambda fetches the list pointer on each call, because the append above may have moved the
  // storage.
  const TIntegerList& list = *FEdgeVertices;
  Regrow(FEdgeSlots, edge, [&](int e) { return Mix(EdgeKey(list.List()[2 * e], list.List()[2 * e + 1])); });
  // Computed again because Regrow may have enlarged the table.
  const std::size_t mask = FEdgeSlots.size() - 1;
  std::size_t i = Mix(key) & mask;
  while (FEdgeSlots[i] >= 0) i = (i + 1) & mask;
  FEdgeSlots[i] = edge;
}

int TConnectivity::AddIndexedFace(int vertex0, int vertex1, int vertex2) {
  const std::int32_t corners[3] = {vertex0, vertex1, vertex2};
  FFaceVertexIndex->AddArray(corners, 3);
  // The normal is taken from the current positions, so the three vertices must exist before the
  // face is added.
  if (FPrecomputeFaceNormals) {
    const TAffineVector* v = FVertices->List();
    Append(*FFaceNormal, TriangleNormal(v[vertex0], v[vertex1], v[vertex2]));
  }
  // The count before the append is the new face's index; one visibility entry per face keeps the
  // lists in step.
  const int face = FFaceVisibility->Count();
  Append(*FFaceVisibility, std::int32_t{0});
  AddIndexedEdge(vertex0, vertex1, face);
  AddIndexedEdge(vertex1, vertex2, face);
  AddIndexedEdge(vertex2, vertex0, face);
  return face;
}

int TConnectivity::UniqueVertex(const TAffineVector& v) {
  const TAffineVector* list = FVertices->List();
  const auto hashOf = [&](int i) { return VertexHash(FVertices->List()[i]); };
  // Vertices appended with AddVertex since the last lookup join the index first; the
  // first of equal vertices stays the one found.
  while (FIndexedVertices < FVertices->Count()) {
    // FIndexedVertices counts vertices examined, including duplicates that got no slot, so it
    // never understates the load.
    Regrow(FVertexSlots, FIndexedVertices, hashOf);
    const TAffineVector& p = FVertices->List()[FIndexedVertices];
    const std::size_t mask = FVertexSlots.size() - 1;
    std::size_t i = VertexHash(p) & mask;
    bool present = false;
    // Runs on to the empty slot even after a match, and that slot is where a new vertex goes.
    for (; FVertexSlots[i] >= 0; i = (i + 1) & mask)
      if (Vec3Equal(FVertices->List()[FVertexSlots[i]], p)) present = true;
    if (!present) FVertexSlots[i] = FIndexedVertices;
    ++FIndexedVertices;
  }
  list = FVertices->List();
  if (!FVertexSlots.empty()) {
    const std::size_t mask = FVertexSlots.size() - 1;
    for (std::size_t i = VertexHash(v) & mask; FVertexSlots[i] >= 0; i = (i + 1) & mask)
      if (Vec3Equal(list[FVertexSlots[i]], v)) return FVertexSlots[i];
  }
  const int index = AddVertex(v);
  Regrow(FVertexSlots, FIndexedVertices, hashOf);
  const std::size_t mask = FVertexSlots.size() - 1;
  std::size_t i = VertexHash(v) & mask;
  while (FVertexSlots[i] >= 0) i = (i + 1) & mask;
  FVertexSlots[i] = index;
  FIndexedVertices = index + 1;
  return index;
}

int TConnectivity::AddQuad(const TAffineVector& p0, const TAffineVector& p1, const TAffineVector& p2,
                           const TAffineVector& p3) {
  // Equal corners share an index, which is what lets neighbouring quads share edges.
  const int i0 = UniqueVertex(p0), i1 = UniqueVertex(p1), i2 = UniqueVertex(p2), i3 = UniqueVertex(p3);
  const int first = AddIndexedFace(i0, i1, i2);
  // Both triangles contain the diagonal between i0 and i2, walked in opposite directions, so a
  // quad with four distinct corners has that edge with two faces. The second face's index is the
  // returned one plus 1.
  AddIndexedFace(i2, i3, i0);
  return first;
}

int TConnectivity::UseVertex(int meshIndex, TNuvSilhouette& silhouette) {
  if (FVertexMemory->Count() < meshIndex + 1) {
    const int old = FVertexMemory->Count();
    FVertexMemory->SetCount(meshIndex + 1);
    // Bytes of 0xFF make each new 32-bit entry -1, meaning not used yet.
    std::memset(FVertexMemory->List() + old, 0xFF, static_cast<std::size_t>(meshIndex + 1 - old) * sizeof(std::int32_t));
  }
  std::int32_t& slot = FVertexMemory->List()[meshIndex];
  if (slot != -1) return slot;
  const TAffineVector& v = FVertices->List()[meshIndex];
  // The position is taken before the append. When adding to an existing silhouette it starts after
  // the earlier vertices, so indices already emitted stay valid.
  slot = silhouette.Vertices()->Count();
  Append(*silhouette.Vertices(), TVector{v.X, v.Y, v.Z, 1});
  return slot;
}

void TConnectivity::CreateSilhouette(const TSilhouetteRequest& request, std::unique_ptr<TNuvSilhouette>& silhouette,
                                     bool addToSilhouette) {
  if (!silhouette)
    silhouette = std::make_unique<TNuvSilhouette>();
  else if (!addToSilhouette)
    silhouette->ClearSilhouette();
  TNuvSilhouette& out = *silhouette;
  // Sized once to the mesh: every use() then finds its entry, -1 until first used.
  FVertexMemory->ResetToEmpty();
  if (FVertices->Count() > 0) {
    FVertexMemory->SetCount(FVertices->Count());
    std::memset(FVertexMemory->List(), 0xFF, static_cast<std::size_t>(FVertices->Count()) * sizeof(std::int32_t));
  }

  const int faces = FaceCount();
  const std::int32_t* corners = FFaceVertexIndex->List();
  const TAffineVector* vertices = FVertices->List();
  const TAffineVector* normals = FPrecomputeFaceNormals ? FFaceNormal->List() : nullptr;
  std::int32_t* visibility = FFaceVisibility->List();
  for (int f = 0; f < faces; ++f) {
    const int i0 = corners[3 * f], i1 = corners[3 * f + 1], i2 = corners[3 * f + 2];
    const TAffineVector& q0 = vertices[i0];
    const TAffineVector n = normals ? normals[f] : TriangleNormal(q0, vertices[i1], vertices[i2]);
    const float d = ProjectOnAxis(request.Viewpoint, q0, n);
    // A viewpoint exactly in the face's plane, d = 0, counts as visible and yields no cap.
    visibility[f] = d >= 0 ? 1 : 0;
    if (request.CapsRequired && d < 0) {
      const std::int32_t cap[3] = {UseVertex(i0, out), UseVertex(i1, out), UseVertex(i2, out)};
      out.CapIndices()->AddArray(cap, 3);
    }
  }

  const int edges = EdgeCount();
  const std::int32_t* edgeVertices = FEdgeVertices->List();
  const std::int32_t* edgeFaces = FEdgeFaces->List();
  for (int e = 0; e < edges; ++e) {
    const int f0 = edgeFaces[2 * e], f1 = edgeFaces[2 * e + 1];
    const bool visible0 = visibility[f0] != 0;
    // Two faces marked alike have no outline between them. An edge with a single face goes on to
    // the next test.
    if (f1 != -1 && visible0 == (visibility[f1] != 0)) continue;
    const int a = edgeVertices[2 * e], b = edgeVertices[2 * e + 1];
    if (visible0) {
      // An edge with only one face is skipped when that face is visible and emitted when it is
      // hidden.
      if (f1 == -1) continue;
      // Reversed, because the stored direction is that of the visible face. With consistent
      // winding, the pair in both branches follows the hidden face.
      const std::int32_t pair[2] = {UseVertex(b, out), UseVertex(a, out)};
      out.Indices()->AddArray(pair, 2);
    } else {
      const std::int32_t pair[2] = {UseVertex(a, out), UseVertex(b, out)};
      out.Indices()->AddArray(pair, 2);
    }
  }
}

}  // namespace nuv
