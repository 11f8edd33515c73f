// Node collections: notification of the owner, stored values, the plane normal, the
// spline, and the tessellated fill through the real GLU tessellator behind the recording GL.
#include <Nuv/NuvMisc.h>
#include "MessageOf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "RecordingGL.h"
#include <Nuv/Spline.h>
#include <Nuv/XOpenGL.h>

using namespace nuv;

namespace {

// Exact comparison without a tolerance: it suits values that are passed through unchanged, and a
// NaN component never matches.
bool Same(const TAffineVector& a, const TAffineVector& b) { return a.X == b.X && a.Y == b.Y && a.Z == b.Z; }
testing::AssertionResult SameList(const std::vector<TAffineVector>& a, const std::vector<TAffineVector>& b) {
  // Sizes are compared first because the loop indexes b with the positions of a.
  if (a.size() != b.size()) return testing::AssertionFailure() << a.size() << " vertices, not " << b.size();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!Same(a[i], b[i]))
      return testing::AssertionFailure() << "vertex " << i << ": " << a[i].X << ", " << a[i].Y << ", " << a[i].Z;
  return testing::AssertionSuccess();
}

// Ends the chain: SignalChange records the sender and does not call the base class, so each entry
// in senders is one call from the collection under test.
class TCountingOwner : public TNuvUpdateAbleComponent {
public:
  using TNuvUpdateAbleComponent::TNuvUpdateAbleComponent;
  std::vector<TObject*> senders;
  void SignalChange(TObject* sender) override { senders.push_back(sender); }
};

// The six signals are Add, SetX, SetZ, AddNode, Move and Delete, one for each.
TEST(NuvNodes, EditsSignalTheOwnerWithTheCollectionAsSender) {
  TCountingOwner owner(nullptr);
  TNuvNodes nodes(&owner);
  TNuvNode* node = nodes.Add();
  ASSERT_EQ(owner.senders.size(), 1u) << "adding signals through Update";
  EXPECT_EQ(owner.senders[0], &nodes);
  node->SetX(2);
  EXPECT_EQ(owner.senders.size(), 2u) << "one signal per coordinate";
  node->SetZ(-1);
  nodes.AddNode(1, 2, 3);
  // Brings the second node to the front, so Delete(0) removes (1, 2, 3) and the node edited first
  // is left at index 0 with X = 2 and Z = -1.
  nodes.Move(1, 0);
  nodes.Delete(0);
  EXPECT_EQ(owner.senders.size(), 6u);
  EXPECT_EQ(nodes.Items(0)->Coords().X, 2);
  EXPECT_EQ(nodes.Items(0)->Coords().Z, -1);
}

TEST(NuvNodes, UpdateBlockMutesEditsAndClosesWithTwoSignals) {
  TCountingOwner owner(nullptr);
  TNuvNodes nodes(&owner);
  nodes.BeginUpdate();
  nodes.BeginUpdate();
  // Both the added node and the edit of its Y fall inside the nested blocks, so neither reaches
  // the owner.
  nodes.AddNode(1, 0, 0)->SetY(3);
  nodes.Add();
  nodes.EndUpdate();
  EXPECT_TRUE(owner.senders.empty()) << "inner block closed: still muted";
  nodes.EndUpdate();
  EXPECT_EQ(owner.senders.size(), 2u) << "Update, then EndUpdate's own signal";
  nodes.EndUpdate();  // unbalanced: reported as a change, and the collection is not muted after it
  owner.senders.clear();
  // Proves that the extra EndUpdate did not leave the update count below zero in a way that mutes
  // later edits.
  nodes.Items(0)->SetX(5);
  EXPECT_EQ(owner.senders.size(), 1u);
}

TEST(NuvNodes, OwnersThatAreNotUpdateAbleComponentsAreNotTold) {
  TComponent plain(nullptr);
  TNuvNodes nodes(&plain);
  nodes.AddNode(1, 2, 3)->SetX(4);  // nothing to tell, nothing fails
  TNuvNodes orphan(nullptr);
  orphan.Add()->SetY(1);
  EXPECT_EQ(orphan.Items(0)->Y(), 1);
}

// Assign replaces the old content: a starts with one node and ends with the two of b. The work
// runs in one update block, so the number of signals does not grow with the number of nodes.
TEST(NuvNodes, AssignCopiesNodesWithoutSignallingThem) {
  TCountingOwner owner(nullptr);
  TNuvNodes a(&owner), b(nullptr);
  b.AddNode(1, 2, 3);
  b.AddNode(-4, 5, -6);
  a.AddNode(9, 9, 9);
  owner.senders.clear();
  a.Assign(&b);
  ASSERT_EQ(a.Count(), 2);
  EXPECT_EQ(a.Items(1)->Affine().X, -4);
  EXPECT_EQ(a.Items(1)->Affine().Z, -6);
  EXPECT_EQ(owner.senders.size(), 2u) << "one update block: Update and EndUpdate";

  owner.senders.clear();
  // Compare this with SetX, which signals: code that assigns to a single node has to notify the
  // owner itself if a redraw is needed.
  a.Items(0)->Assign(b.Items(1));
  EXPECT_EQ(a.Items(0)->Y(), 5);
  EXPECT_TRUE(owner.senders.empty()) << "a node's Assign does not signal";
  TNuvCoordinates notANode(nullptr);
  EXPECT_EQ(MessageOf([&] { a.Items(0)->Assign(&notANode); }), "Cannot assign a TNuvCoordinates to a TNuvNode");
}

// The stored tests look at each coordinate separately, so (1, 0, 2) stores X and Z and leaves Y
// out.
TEST(NuvNodes, CoordinatesAreStoredOnlyWhenNotZero) {
  TNuvNodes nodes(nullptr);
  const TNuvNode* zero = nodes.AddNode(0, 0, 0);
  EXPECT_FALSE(zero->IsXStored() || zero->IsYStored() || zero->IsZStored());
  const TNuvNode* n = nodes.AddNode(1, 0, 2);
  EXPECT_TRUE(n->IsXStored());
  EXPECT_FALSE(n->IsYStored());
  EXPECT_TRUE(n->IsZStored());
}

TEST(NuvNodes, DisplayNameListsTheCoordinatesWithFourDecimals) {
  TNuvNodes nodes(nullptr);
  EXPECT_EQ(nodes.AddNode(1, 2.5f, -3)->GetDisplayName(), "1.0000; 2.5000; -3.0000");
}

// A node of another collection cannot tell its owner: the cast fails, the value is kept.
class TForeignNodes : public TCollection {
protected:
  // Hands the node a collection that is not a TNuvNodes, which is the type the setter casts to
  // when it wants to notify.
  std::unique_ptr<TCollectionItem> NewItem() override { return std::make_unique<TNuvNode>(this); }
};

TEST(NuvNodes, NodeOfAForeignCollectionFailsTheCast) {
  TForeignNodes foreign;
  auto* node = static_cast<TNuvNode*>(foreign.Add());
  EXPECT_EQ(MessageOf([&] { node->SetX(1); }), "Invalid class typecast");
}

TEST(NuvNodes, PlaneNormalOfTheFirstThreeNodes) {
  struct Case {
    const char* name;
    std::vector<TAffineVector> nodes;
    TAffineVector normal;
  };
  // Only the first three nodes count. The fourth node (5, 5, 0) does not alter the clockwise
  // result, and (0, 1, 0) does not rescue the collinear one. The result has unit length: in "yz"
  // the sides 2 and 3 give a cross product of 6, yet X is 1. Fewer than three nodes, or three on
  // one line, give the zero vector.
  const Case cases[] = {
      {"two nodes", {{0, 0, 0}, {1, 0, 0}}, {0, 0, 0}},
      {"xy counter-clockwise", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 1}},
      {"xy clockwise", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {5, 5, 0}}, {0, 0, -1}},
      {"yz", {{0, 0, 0}, {0, 2, 0}, {0, 0, 3}}, {1, 0, 0}},
      {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 1, 0}}, {0, 0, 0}},
      {"all equal", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNuvNodes nodes(nullptr);
    for (const auto& p : c.nodes) nodes.AddNode(p.X, p.Y, p.Z);
    const TAffineVector n = nodes.PlaneNormal();
    EXPECT_FLOAT_EQ(n.X, c.normal.X);
    EXPECT_FLOAT_EQ(n.Y, c.normal.Y);
    EXPECT_FLOAT_EQ(n.Z, c.normal.Z);
  }
}

TEST(NuvNodes, SplinePassesThroughTheNodesInOrder) {
  TNuvNodes nodes(nullptr);
  const TAffineVector points[] = {{0, 0, 0}, {1, 2, -1}, {3, 1, 2}, {4, -2, 0}};
  for (const auto& p : points) nodes.AddNode(p.X, p.Y, p.Z);
  const std::unique_ptr<TCubicSpline> spline = nodes.CreateSpline();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // The spline parameter is the node index, so i = 2 must return the third node and the valid
    // range here runs from 0 to 3.
    const TAffineVector v = spline->EvaluateAffine(static_cast<float>(i));
    EXPECT_NEAR(v.X, points[i].X, 1e-5);
    EXPECT_NEAR(v.Y, points[i].Y, 1e-5);
    EXPECT_NEAR(v.Z, points[i].Z, 1e-5);
  }
  EXPECT_EQ(spline->EvaluateW(1.5f), 0) << "no W curve";
}

// ---------------------------------------------------------------------------------------
// Tessellation

struct TTriangle {
  // Corners in drawing order, so that the sign of the area tells the facing.
  TAffineVector A, B, C;
  float S[3], T[3];  // texture coordinates current at each vertex
};

// Reads the first three recorded numbers. It serves both gluTessVertex, the input of the
// tessellator, and glVertex3fv, its output.
TAffineVector VertexOf(const TNuvGLCall& c) {
  return {static_cast<float>(c.Data[0]), static_cast<float>(c.Data[1]), static_cast<float>(c.Data[2])};
}

// The triangles the recorded glBegin/glVertex3fv/glEnd calls draw.
std::vector<TTriangle> Triangles(const TRecordingGL& gl) {
  // Replays the recorded calls as a small state machine: glBegin sets the mode and empties the
  // vertex list, and each vertex may complete one triangle.
  std::vector<TTriangle> out;
  GLenum mode = 0;
  std::vector<TAffineVector> v;
  std::vector<std::pair<float, float>> st;
  // Kept across glBegin, as GL keeps its current texture coordinate: a vertex without a call of
  // its own takes the last one set.
  float s = 0, t = 0;
  for (const TNuvGLCall& c : gl.Calls()) {
    if (c.Name == "glBegin") {
      mode = static_cast<GLenum>(c.Args[0]);
      v.clear();
      st.clear();
    } else if (c.Name == "glTexCoord2f") {
      s = static_cast<float>(c.Args[0]);
      t = static_cast<float>(c.Args[1]);
    } else if (c.Name == "glVertex3fv") {
      v.push_back(VertexOf(c));
      st.push_back({s, t});
      const std::size_t n = v.size();
      std::size_t i0 = 0, i1 = 0, i2 = 0;
      bool emit = false;
      // Separate triangles complete at every third vertex, for example n = 6 gives vertices 3, 4
      // and 5.
      if (mode == GL_TRIANGLES && n % 3 == 0) {
        i0 = n - 3, i1 = n - 2, i2 = n - 1, emit = true;
      } else if (mode == GL_TRIANGLE_FAN && n >= 3) {
        // A fan joins the first vertex to the latest two, so n = 4 gives 0, 2 and 3.
        i0 = 0, i1 = n - 2, i2 = n - 1, emit = true;
      } else if (mode == GL_TRIANGLE_STRIP && n >= 3) {
        // Every other strip triangle is listed with its first two vertices swapped.
        if (n % 2 == 1)
          i0 = n - 3, i1 = n - 2, i2 = n - 1;
        else
          i0 = n - 2, i1 = n - 3, i2 = n - 1;
        // For n = 3 the strip gives 0, 1, 2, and for n = 4 it gives 2, 1, 3. The swap keeps the
        // same facing for the whole strip; without it the signed areas would cancel out.
        emit = true;
      }
      if (emit)
        out.push_back({v[i0], v[i1], v[i2], {st[i0].first, st[i1].first, st[i2].first},
                       {st[i0].second, st[i1].second, st[i2].second}});
    }
  }
  return out;
}

// Signed area in the XY plane: positive for counter-clockwise triangles.
float SignedArea(const TTriangle& t) {
  // Half the cross product of the edges from A. (0, 0), (1, 0), (0, 1) gives 0.5, and swapping the
  // last two corners gives -0.5. Z is ignored, so it only fits outlines parallel to the XY plane.
  return 0.5f * ((t.B.X - t.A.X) * (t.C.Y - t.A.Y) - (t.C.X - t.A.X) * (t.B.Y - t.A.Y));
}

// Runs the GLU tessellator for real while the GL calls are recorded. Tests can therefore compare
// what went in, through TessVertices, with what was drawn, through Triangles.
class NuvNodesTessellation : public ::testing::Test {
protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so no test goes on without a
    // tessellator.
    ASSERT_TRUE(gl.UseRealTessellator());
    SetTexCoordMapping(mtcmNull);
    SetTexCoordMapping(mtcmMain);
  }
  // Runs after each test of the fixture, also after the one that ends in an assertion, so a
  // tessellator leaked on that path is caught as well.
  void TearDown() override {
    SetTexCoordMapping(mtcmNull);
    EXPECT_EQ(gl.LiveTessellators(), 0) << "the tessellator is deleted";
    EXPECT_EQ(gl.PendingErrors(), 0);
  }
  void Add(std::initializer_list<TAffineVector> points) {
    for (const auto& p : points) nodes.AddNode(p.X, p.Y, p.Z);
  }
  // Lists the vertices as handed to the tessellator, before it splits or combines anything, in the
  // order of the calls.
  std::vector<TAffineVector> TessVertices() const {
    std::vector<TAffineVector> out;
    for (const TNuvGLCall& c : gl.Calls())
      if (c.Name == "gluTessVertex") out.push_back(VertexOf(c));
    return out;
  }
  TRecordingGL gl;
  TNuvNodes nodes{nullptr};
};

TEST_F(NuvNodesTessellation, FewerThanThreeNodesCallNothing) {
  Add({{0, 0, 0}, {1, 0, 0}});
  nodes.RenderTessellatedPolygon(true);
  // An empty record means that the node count is checked before a tessellator is created.
  EXPECT_TRUE(gl.Calls().empty()) << gl.Dump();
}

TEST_F(NuvNodesTessellation, SquareGoesThroughTheTessellatorInOrder) {
  Add({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  const TAffineVector normal{0, 0, 1};
  nodes.RenderTessellatedPolygon(false, &normal);
  // Callbacks and normal have to be in place before the polygon begins. The given normal is used
  // twice, for lighting through glNormal3fv and as the tessellation plane through gluTessNormal.
  const TStrings setUp = {"gluNewTess()",
                          "gluTessCallback(ptr, GLU_TESS_BEGIN, ptr)",
                          "gluTessCallback(ptr, GLU_TESS_VERTEX, ptr)",
                          "gluTessCallback(ptr, GLU_TESS_END, ptr)",
                          "gluTessCallback(ptr, GLU_TESS_ERROR, ptr)",
                          "gluTessCallback(ptr, GLU_TESS_COMBINE, ptr)",
                          "glNormal3fv([0, 0, 1])",
                          "gluTessNormal(ptr, 0, 0, 1)",
                          "gluTessBeginPolygon(ptr, null)",
                          "gluTessBeginContour(ptr)",
                          "gluTessVertex(ptr, [0, 0, 0], ptr)",
                          "gluTessVertex(ptr, [1, 0, 0], ptr)",
                          "gluTessVertex(ptr, [1, 1, 0], ptr)",
                          "gluTessVertex(ptr, [0, 1, 0], ptr)",
                          "gluTessEndContour(ptr)",
                          "gluTessEndPolygon(ptr)"};
  const TStrings texts = gl.Texts();
  ASSERT_GE(texts.size(), setUp.size() + 1);
  // How GLU groups its triangles is left open: only the set-up before them and the deletion after
  // them are compared word for word, and the drawing itself is judged by its area.
  EXPECT_EQ(TStrings(texts.begin(), texts.begin() + static_cast<long>(setUp.size())), setUp);
  EXPECT_EQ(texts.back(), "gluDeleteTess(ptr)");
  EXPECT_EQ(gl.Count("glBegin"), gl.Count("glEnd"));
  EXPECT_EQ(gl.Count("glTexCoord2f"), 0) << "not textured";
  float area = 0;
  for (const auto& t : Triangles(gl)) {
    EXPECT_GT(SignedArea(t), 0) << "counter-clockwise about the given normal";
    area += SignedArea(t);
  }
  EXPECT_FLOAT_EQ(area, 1);
}

TEST_F(NuvNodesTessellation, TexturedVerticesTakeTheirXAndYAsTextureCoordinates) {
  Add({{0, 0, 0.5f}, {2, 0, 0.5f}, {2, 3, 0.5f}});
  nodes.RenderTessellatedPolygon(true);
  const auto triangles = Triangles(gl);
  ASSERT_EQ(triangles.size(), 1u) << gl.Dump();
  const TTriangle& t = triangles[0];
  // The corner at which GLU starts is not assumed; each corner is checked against its own texture
  // coordinates.
  const TAffineVector v[3] = {t.A, t.B, t.C};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.S[i], v[i].X);
    EXPECT_EQ(t.T[i], v[i].Y);
    EXPECT_EQ(v[i].Z, 0.5f);
  }
  EXPECT_EQ(gl.Count("glNormal3fv"), 0) << "no normal given";
  EXPECT_EQ(gl.Count("gluTessNormal"), 0);
}

TEST_F(NuvNodesTessellation, ConcaveOutlineIsCoveredExactlyOnce) {
  // An L: the notch (1..2, 1..2) stays open.
  Add({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}});
  // The first three nodes (0, 0), (2, 0), (2, 1) turn left, so the normal is +Z and the areas
  // below are positive. Starting the outline at the inner corner would turn the normal round.
  const TAffineVector normal = nodes.PlaneNormal();
  nodes.RenderTessellatedPolygon(false, &normal);
  float area = 0;
  for (const auto& t : Triangles(gl)) {
    area += SignedArea(t);
    // No triangle reaches into the notch: its centroid stays outside it.
    const float cx = (t.A.X + t.B.X + t.C.X) / 3, cy = (t.A.Y + t.B.Y + t.C.Y) / 3;
    EXPECT_FALSE(cx > 1 && cy > 1) << cx << ", " << cy;
  }
  // The full 2 by 2 square has area 4 and the notch takes 1. Overlapping triangles would push the
  // sum above 3.
  EXPECT_FLOAT_EQ(area, 3);
}

TEST_F(NuvNodesTessellation, ReverseOrderPassesTheNodesBackwardsAndTurnsTheFaces) {
  Add({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  // No normal is given, so GLU derives the facing from the direction of the contour, and reversing
  // the nodes is enough to turn the face.
  nodes.RenderTessellatedPolygon(false, nullptr, 1, true);
  EXPECT_TRUE(SameList(TessVertices(), {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}));
  float area = 0;
  for (const auto& t : Triangles(gl)) area += SignedArea(t);
  EXPECT_FLOAT_EQ(area, -1) << "clockwise in XY: the face looks the other way";
}

TEST_F(NuvNodesTessellation, SplineDivisionsPassTheSplinePoints) {
  Add({{0, 0, 0}, {2, 0, 0}, {3, 2, 0}, {1, 3, 0}, {-1, 1, 0}});
  const std::unique_ptr<TCubicSpline> spline = nodes.CreateSpline();
  for (const bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reverse" : "forward");
    gl.Clear();
    nodes.RenderTessellatedPolygon(false, nullptr, 4, reverse);
    const auto vertices = TessVertices();
    // Five nodes make four spans of 4 divisions, 16 steps, and the closing end point brings the
    // total to 17.
    ASSERT_EQ(vertices.size(), 17u);
    for (int k = 0; k <= 16; ++k) {
      // Each step is a quarter, which a float holds exactly, so the exact comparison is fair.
      // Forward, k = 16 evaluates at 4, the last node; in reverse, k = 0 starts there.
      const TAffineVector expected = spline->EvaluateAffine(static_cast<float>(reverse ? 16 - k : k) * 0.25f);
      EXPECT_TRUE(Same(vertices[static_cast<std::size_t>(k)], expected)) << k;
    }
  }
  gl.Clear();
  nodes.RenderTessellatedPolygon(false, nullptr, 1);
  EXPECT_EQ(TessVertices().size(), 5u) << "one division: the nodes themselves";
}

TEST_F(NuvNodesTessellation, SelfCrossingOutlineGetsCombinedVertices) {
  // A bow tie crossing itself at (1, 1).
  Add({{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}});
  nodes.RenderTessellatedPolygon(true);
  bool centre = false;
  float area = 0;
  for (const auto& t : Triangles(gl)) {
    // The outline's net signed area is zero because its two loops run in opposite directions, so
    // the test does not rely on a facing and adds absolute values.
    area += std::fabs(SignedArea(t));
    for (const TAffineVector& v : {t.A, t.B, t.C})
      if (Same(v, {1, 1, 0})) centre = true;
  }
  EXPECT_TRUE(centre) << "the crossing is a vertex of its own\n" << gl.Dump();
  // Each triangle has a vertical side of length 2 and its tip at (1, 1), a height of 1.
  EXPECT_FLOAT_EQ(area, 2) << "two triangles of area 1";
}

TEST_F(NuvNodesTessellation, MoreCrossingsThanThePoolHoldsStillDraw) {
  // The heptagram {7/3} crosses itself 14 times with 7 nodes, more than the pool's 7 slots.
  std::set<std::pair<float, float>> nodePoints;
  for (int i = 0; i < 7; ++i) {
    // Stepping by three visits the circle points 0, 3, 6, 2, 5, 1, 4, which draws the star in one
    // closed line.
    const double a = 2 * M_PI * (3 * i % 7) / 7;
    const float x = static_cast<float>(std::cos(a)), y = static_cast<float>(std::sin(a));
    nodes.AddNode(x, y, 0);
    nodePoints.insert({x, y});
  }
  nodes.RenderTessellatedPolygon(false);
  // A set, because neighbouring triangles send the same crossing several times and it must count
  // once.
  std::set<std::pair<float, float>> combined;
  for (const TNuvGLCall& c : gl.Calls())
    if (c.Name == "glVertex3fv") {
      const TAffineVector v = VertexOf(c);
      // Chords of the unit circle cannot leave it, so a combined vertex outside would mean damaged
      // data. The margin allows for float rounding.
      EXPECT_LE(v.X * v.X + v.Y * v.Y, 1.0001f) << "inside the circle of the nodes";
      if (!nodePoints.count({v.X, v.Y})) combined.insert({v.X, v.Y});
    }
  // All 14 crossings must come out as distinct points. If a slot were reused while its vertex was
  // still waiting to be drawn, some would be lost or replaced.
  EXPECT_EQ(combined.size(), 14u) << gl.Dump();
}

TEST_F(NuvNodesTessellation, DegenerateOutlinesDrawNoArea) {
  struct Case {
    const char* name;
    std::vector<TAffineVector> points;
  };
  const Case cases[] = {
      {"collinear", {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}}},
      {"all equal", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}},
      {"back and forth", {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNuvNodes degenerate(nullptr);
    for (const auto& p : c.points) degenerate.AddNode(p.X, p.Y, p.Z);
    gl.Clear();
    const TAffineVector normal = degenerate.PlaneNormal();
    EXPECT_TRUE(Vec3IsZero(normal));
    // Passes no normal, since the one computed above is zero and gives the tessellator no plane.
    degenerate.RenderTessellatedPolygon(true, nullptr);
    float area = 0;
    for (const auto& t : Triangles(gl)) area += std::fabs(SignedArea(t));
    EXPECT_EQ(area, 0);
    EXPECT_EQ(gl.Count("glBegin"), gl.Count("glEnd"));
  }
}

TEST_F(NuvNodesTessellation, NonFiniteCoordinatesDrawNothing) {
  Add({{0, 0, 0}, {1, 0, 0}, {1, NAN, 0}, {0, 1, 0}});
  nodes.RenderTessellatedPolygon(true);
  // Replaces the NaN of the same node by infinity. The record is checked once after both calls, so
  // neither value may get as far as creating a tessellator.
  nodes.Items(2)->SetY(INFINITY);
  nodes.RenderTessellatedPolygon(true);
  EXPECT_TRUE(gl.Calls().empty()) << gl.Dump();
}

// The tessellator reports an error from inside gluTessEndPolygon.
GLUtesselator* gFailingTess = nullptr;
// The replacements below are lambdas without captures, because the GL table holds plain function
// pointers. What they need to share has to live at namespace scope.
void (*gErrorCallback)(GLenum) = nullptr;
decltype(TOpenGLTable::gluTessCallback) gRealCallback = nullptr;
decltype(TOpenGLTable::gluTessEndPolygon) gRealEndPolygon = nullptr;

TEST_F(NuvNodesTessellation, TessellatorErrorFailsTheAssertionAfterCleaningUp) {
  // Saved before the table entries are replaced, as the replacements call the real functions
  // through these copies.
  gRealCallback = GL.gluTessCallback;
  gRealEndPolygon = GL.gluTessEndPolygon;
  GL.gluTessCallback = [](GLUtesselator* t, GLenum which, _GLUfuncptr f) {
    // Keeps the error callback when it is registered and still passes the registration on, so the
    // tessellator works normally.
    if (which == GLU_TESS_ERROR) gErrorCallback = reinterpret_cast<void (*)(GLenum)>(f);
    gRealCallback(t, which, f);
  };
  GL.gluTessEndPolygon = [](GLUtesselator* t) {
    // The real polygon is finished first; the two errors then arrive as if GLU had raised them
    // before returning.
    gRealEndPolygon(t);
    gErrorCallback(GLU_TESS_NEED_COMBINE_CALLBACK);
    gErrorCallback(GLU_TESS_MISSING_END_POLYGON);  // only the first is reported
  };
  Add({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  try {
    nodes.RenderTessellatedPolygon(false);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), Format("%d: unknown error", GLU_TESS_NEED_COMBINE_CALLBACK));
    EXPECT_EQ(e.Source(), "Source/NuvMisc");
  }
  const TStrings end = gl.Texts();
  // Guards the index size() - 2 below.
  ASSERT_GE(end.size(), 2u);
  EXPECT_EQ(end[end.size() - 2], "gluDeleteTess(ptr)") << "released before the assertion";
  // The error text is looked up only after the tessellator is gone, so the report does not depend
  // on it.
  EXPECT_EQ(end.back(), Format("gluErrorString(%s)", GLEnumText(GLU_TESS_NEED_COMBINE_CALLBACK).c_str()));
}

}  // namespace
