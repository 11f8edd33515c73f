// Connectivity and silhouettes: adjacency built face by face, silhouettes of a cube seen
// from known points, open edges, caps, appending, and a larger mesh against a brute-force
// count made independently here.
#include <Nuv/NuvSilhouette.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>

using namespace nuv;

namespace {

// The unit cube around the origin as six quads, each wound counter-clockwise seen from
// outside (so TriangleNormal points outwards).
void AddCube(TConnectivity& c, float h = 0.5f) {
  const TAffineVector p[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                              {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
  c.AddQuad(p[4], p[5], p[6], p[7]);  // +Z
  c.AddQuad(p[1], p[0], p[3], p[2]);  // -Z
  c.AddQuad(p[5], p[1], p[2], p[6]);  // +X
  c.AddQuad(p[0], p[4], p[7], p[3]);  // -X
  c.AddQuad(p[7], p[6], p[2], p[3]);  // +Y
  c.AddQuad(p[0], p[1], p[5], p[4]);  // -Y
}

TSilhouetteRequest From(float x, float y, float z, bool caps = false) {
  TSilhouetteRequest r;
  r.Viewpoint = {x, y, z};
  r.CapsRequired = caps;
  return r;
}

// Every vertex starts exactly one edge and ends exactly one: the edges form closed loops.
bool ClosedOutline(const TNuvSilhouette& s) {
  std::map<int, int> starts, ends;
  for (int i = 0; i < s.Indices()->Count(); i += 2) {
    ++starts[s.Indices()->ItemAt(i)];
    ++ends[s.Indices()->ItemAt(i + 1)];
  }
  if (starts.size() != ends.size()) return false;
  for (const auto& [v, n] : starts)
    if (n != 1 || ends[v] != 1) return false;
  return true;
}

TEST(TBaseConnectivity, AnswersNothingAndLeavesTheSilhouetteAlone) {
  TBaseConnectivity base(true);
  EXPECT_TRUE(base.PrecomputeFaceNormals());
  EXPECT_EQ(base.EdgeCount(), 0);
  EXPECT_EQ(base.FaceCount(), 0);
  std::unique_ptr<TNuvSilhouette> s;
  base.CreateSilhouette(From(0, 0, 1), s, false);
  EXPECT_FALSE(s);
}

TEST(TConnectivity, CubeFromSixQuadsHasEightVerticesTwelveFacesEighteenEdges) {
  TConnectivity c(true);
  AddCube(c);
  EXPECT_EQ(c.VertexCount(), 8);
  EXPECT_EQ(c.FaceCount(), 12);
  EXPECT_EQ(c.EdgeCount(), 18);
  // A closed mesh: every edge has two faces.
  for (int e = 0; e < c.EdgeCount(); ++e) EXPECT_NE(c.EdgeFaces().ItemAt(2 * e + 1), -1) << "edge " << e;
  // The first quad's faces and their outward normal.
  EXPECT_EQ(c.FaceVertexIndex().ItemAt(0), 0);
  EXPECT_EQ(c.FaceVertexIndex().ItemAt(3), 2);
  EXPECT_EQ(c.FaceVertexIndex().ItemAt(5), 0);
  EXPECT_EQ(c.FaceNormal().ItemAt(1).Z, 1);
}

TEST(TConnectivity, EdgesAreFoundInEitherOrderAndAThirdFaceReplacesTheSecond) {
  TConnectivity c(false);
  for (int i = 0; i < 4; ++i) c.AddVertex({static_cast<float>(i), 0, 0});
  c.AddIndexedEdge(0, 1, 7);
  c.AddIndexedEdge(1, 0, 8);
  c.AddIndexedEdge(0, 1, 9);
  c.AddIndexedEdge(2, 3, 10);
  ASSERT_EQ(c.EdgeCount(), 2);
  EXPECT_EQ(c.EdgeVertices().ItemAt(0), 0);
  EXPECT_EQ(c.EdgeVertices().ItemAt(1), 1);
  EXPECT_EQ(c.EdgeFaces().ItemAt(0), 7);
  EXPECT_EQ(c.EdgeFaces().ItemAt(1), 9);
  EXPECT_EQ(c.EdgeFaces().ItemAt(3), -1);
  EXPECT_EQ(c.FaceNormal().Count(), 0);  // no normals kept without precomputing
}

TEST(TConnectivity, QuadCornersAreMatchedBitForBit) {
  TConnectivity c(false);
  c.AddVertex({0, 0, 0});
  c.AddVertex({0, 0, 0});  // a duplicate added directly stays
  const int first = c.AddQuad({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-0.0f, 1, 0});
  EXPECT_EQ(first, 0);
  EXPECT_EQ(c.VertexCount(), 5);  // the first (0, 0, 0) is reused; -0 is not +0
  EXPECT_EQ(c.FaceVertexIndex().ItemAt(0), 0);
  EXPECT_EQ(c.FaceVertexIndex().ItemAt(5), 0);
  EXPECT_EQ(c.AddQuad({1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}), 2);
  EXPECT_EQ(c.VertexCount(), 7);
  c.Clean();
  EXPECT_EQ(c.VertexCount(), 0);
  EXPECT_EQ(c.FaceCount(), 0);
  EXPECT_EQ(c.EdgeCount(), 0);
  EXPECT_EQ(c.AddQuad({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}), 0);
  EXPECT_EQ(c.VertexCount(), 4);
}

struct TCubeView {
  const char* name;
  TAffineVector from;
  int edges, vertices, capTriangles, capVertices;
};

TEST(TConnectivity, CubeSilhouettesFromKnownPoints) {
  const TCubeView views[] = {
      // On the axis through a face: the four edges of that face; ten faces turned away.
      {"face on", {0, 0, 5}, 4, 4, 10, 8},
      {"face on below", {0, -3, 0}, 4, 4, 10, 8},
      // Off a vertical edge: the outline of two faces.
      {"edge on", {5, 0, 5}, 6, 6, 8, 8},
      // Off a corner: three faces, a hexagon.
      {"corner", {4, 5, 6}, 6, 6, 6, 7},
      // In the plane of the +X face: that face counts as turned towards the point.
      {"grazing", {0.5f, 0, 5}, 6, 6, 8, 8},
  };
  for (const auto& v : views) {
    SCOPED_TRACE(v.name);
    TConnectivity c(true);
    AddCube(c);
    std::unique_ptr<TNuvSilhouette> s;
    c.CreateSilhouette(From(v.from.X, v.from.Y, v.from.Z), s, false);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Indices()->Count(), 2 * v.edges);
    EXPECT_EQ(s->Vertices()->Count(), v.vertices);
    EXPECT_EQ(s->CapIndices()->Count(), 0);
    EXPECT_TRUE(ClosedOutline(*s));
    for (int i = 0; i < s->Vertices()->Count(); ++i) EXPECT_EQ(s->Vertices()->ItemAt(i).W, 1);
    int visible = 0;
    for (int f = 0; f < c.FaceCount(); ++f) visible += c.FaceVisibility().ItemAt(f);
    EXPECT_EQ(visible, 12 - v.capTriangles);

    // The same request with caps, into the same silhouette (cleared first).
    c.CreateSilhouette(From(v.from.X, v.from.Y, v.from.Z, true), s, false);
    EXPECT_EQ(s->Indices()->Count(), 2 * v.edges);
    EXPECT_EQ(s->CapIndices()->Count(), 3 * v.capTriangles);
    EXPECT_EQ(s->Vertices()->Count(), v.capVertices);
    EXPECT_TRUE(ClosedOutline(*s));
  }
}

TEST(TConnectivity, FaceOnSilhouetteIsTheNearFaceWoundAgainstIt) {
  TConnectivity c(true);
  AddCube(c);
  std::unique_ptr<TNuvSilhouette> s;
  c.CreateSilhouette(From(0, 0, 5), s, false);
  // Every silhouette vertex lies on the near face, and the loop runs clockwise seen from
  // the viewpoint (edges of the visible face are reversed).
  ASSERT_EQ(s->Vertices()->Count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s->Vertices()->ItemAt(i).Z, 0.5f);
  float area = 0;
  for (int i = 0; i < s->Indices()->Count(); i += 2) {
    const TVector a = s->Vertices()->ItemAt(s->Indices()->ItemAt(i));
    const TVector b = s->Vertices()->ItemAt(s->Indices()->ItemAt(i + 1));
    area += a.X * b.Y - b.X * a.Y;
  }
  EXPECT_FLOAT_EQ(area, -2);  // twice the signed area: clockwise
}

TEST(TConnectivity, OpenEdgesBelongToTheSilhouetteOnlyWhenTheirFaceIsTurnedAway) {
  TConnectivity c(false);
  c.AddVertex({0, 0, 0});
  c.AddVertex({1, 0, 0});
  c.AddVertex({0, 1, 0});
  c.AddIndexedFace(0, 1, 2);  // normal +Z
  std::unique_ptr<TNuvSilhouette> s;
  c.CreateSilhouette(From(0, 0, 1), s, false);
  EXPECT_EQ(s->Indices()->Count(), 0);
  EXPECT_EQ(s->Vertices()->Count(), 0);
  c.CreateSilhouette(From(0, 0, -1), s, false);
  EXPECT_EQ(s->Indices()->Count(), 6);
  EXPECT_EQ(s->Vertices()->Count(), 3);
  EXPECT_EQ(s->Indices()->ItemAt(0), 0);  // (a, b) as stored
  EXPECT_EQ(s->Indices()->ItemAt(1), 1);
}

TEST(TConnectivity, AddingToASilhouetteAppendsWithOwnVertexCopies) {
  TConnectivity c(true);
  AddCube(c);
  std::unique_ptr<TNuvSilhouette> s;
  c.CreateSilhouette(From(0, 0, 5), s, true);
  c.CreateSilhouette(From(0, 0, 5), s, true);
  ASSERT_EQ(s->Vertices()->Count(), 8);
  ASSERT_EQ(s->Indices()->Count(), 16);
  for (int i = 0; i < 8; ++i) {
    EXPECT_LT(s->Indices()->ItemAt(i), 4);
    EXPECT_EQ(s->Indices()->ItemAt(8 + i), s->Indices()->ItemAt(i) + 4);
  }
  s->ClearSilhouette();
  EXPECT_EQ(s->Vertices()->Count(), 0);
  EXPECT_GE(s->Vertices()->Capacity(), 8);
}

// A closed UV sphere of stacks x slices quads (triangles at the poles), built through
// AddVertex / AddIndexedFace, against an edge map and face tests made here.
TEST(TConnectivity, SphereSilhouetteMatchesABruteForceCount) {
  constexpr int stacks = 24, slices = 32;
  std::vector<TAffineVector> vertices;
  vertices.push_back({0, 1, 0});
  for (int j = 1; j < stacks; ++j)
    for (int i = 0; i < slices; ++i) {
      const double phi = M_PI * j / stacks, theta = 2 * M_PI * i / slices;
      vertices.push_back({static_cast<float>(std::sin(phi) * std::cos(theta)), static_cast<float>(std::cos(phi)),
                          static_cast<float>(-std::sin(phi) * std::sin(theta))});
    }
  vertices.push_back({0, -1, 0});
  const int bottom = static_cast<int>(vertices.size()) - 1;
  const auto ring = [&](int j, int i) { return 1 + (j - 1) * slices + (i % slices); };
  std::vector<std::array<int, 3>> faces;
  for (int i = 0; i < slices; ++i) faces.push_back({0, ring(1, i), ring(1, i + 1)});
  for (int j = 1; j < stacks - 1; ++j)
    for (int i = 0; i < slices; ++i) {
      faces.push_back({ring(j, i), ring(j + 1, i), ring(j + 1, i + 1)});
      faces.push_back({ring(j, i), ring(j + 1, i + 1), ring(j, i + 1)});
    }
  for (int i = 0; i < slices; ++i) faces.push_back({ring(stacks - 1, i), bottom, ring(stacks - 1, i + 1)});

  for (const bool precompute : {true, false}) {
    SCOPED_TRACE(precompute ? "precomputed normals" : "normals per call");
    TConnectivity c(precompute);
    for (const auto& v : vertices) c.AddVertex(v);
    for (const auto& f : faces) c.AddIndexedFace(f[0], f[1], f[2]);

    std::map<std::pair<int, int>, std::vector<int>> edgeFaces;
    for (int f = 0; f < static_cast<int>(faces.size()); ++f)
      for (int k = 0; k < 3; ++k) {
        const int a = faces[f][k], b = faces[f][(k + 1) % 3];
        edgeFaces[{std::min(a, b), std::max(a, b)}].push_back(f);
      }
    EXPECT_EQ(c.FaceCount(), static_cast<int>(faces.size()));
    ASSERT_EQ(c.EdgeCount(), static_cast<int>(edgeFaces.size()));

    const TAffineVector eye{3, 1.5f, 2};
    std::vector<bool> facing;
    for (const auto& f : faces) {
      const TAffineVector n = TriangleNormal(vertices[f[0]], vertices[f[1]], vertices[f[2]]);
      facing.push_back(ProjectOnAxis(eye, vertices[f[0]], n) >= 0);
    }
    std::set<std::pair<int, int>> expected;
    std::set<int> expectedVertices;
    for (const auto& [edge, fs] : edgeFaces) {
      ASSERT_EQ(fs.size(), 2u);
      if (facing[fs[0]] != facing[fs[1]]) {
        expected.insert(edge);
        expectedVertices.insert(edge.first);
        expectedVertices.insert(edge.second);
      }
    }
    ASSERT_GT(expected.size(), 20u);

    std::unique_ptr<TNuvSilhouette> s;
    c.CreateSilhouette(From(eye.X, eye.Y, eye.Z), s, false);
    std::set<std::pair<int, int>> got;
    for (int i = 0; i < s->Indices()->Count(); i += 2) {
      const TVector a = s->Vertices()->ItemAt(s->Indices()->ItemAt(i));
      const TVector b = s->Vertices()->ItemAt(s->Indices()->ItemAt(i + 1));
      int ia = -1, ib = -1;
      for (int v = 0; v < static_cast<int>(vertices.size()); ++v) {
        if (vertices[v].X == a.X && vertices[v].Y == a.Y && vertices[v].Z == a.Z) ia = v;
        if (vertices[v].X == b.X && vertices[v].Y == b.Y && vertices[v].Z == b.Z) ib = v;
      }
      got.insert({std::min(ia, ib), std::max(ia, ib)});
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(s->Vertices()->Count(), static_cast<int>(expectedVertices.size()));
    EXPECT_TRUE(ClosedOutline(*s));
  }
}

}  // namespace
