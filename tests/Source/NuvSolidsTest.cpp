// Dummy cube, plane, sprite, cube, frustrum, dodecahedron and teapot on the recording GL:
// their exact calls, setters, streamed bytes, ray hits and silhouettes.
#include <Nuv/NuvObjects.h>
#include "MessageOf.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <set>

#include "NullContext.h"
#include "NuvTeapotData.h"
#include "RecordedPrimitives.h"
#include "RecordingGL.h"
#include <Nuv/XOpenGL.h>

using namespace nuv;

namespace {

using TVertex = TRecordedVertex;
using TPrimitive = TRecordedPrimitive;
// Works from the calls gl holds at that moment, so a test that emits twice clears gl in between.
// Otherwise the blocks of the first emission would come first and the indices used below would
// point at old vertices.
std::vector<TPrimitive> Primitives(const TRecordingGL& gl) { return RecordedPrimitives(gl); }

::testing::AssertionResult Near(const TAffineVector& a, const TAffineVector& b, float tolerance = 1e-5f) {
  // The tolerance is absolute, applies to each component on its own and includes the limit itself.
  // A NaN component fails, since comparisons with NaN are false.
  if (std::fabs(a.X - b.X) <= tolerance && std::fabs(a.Y - b.Y) <= tolerance && std::fabs(a.Z - b.Z) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.X << ", " << a.Y << ", " << a.Z << ") is not (" << b.X << ", "
                                       << b.Y << ", " << b.Z << ")";
}
// Drops W, so a test that cares whether it got a point (W = 1) or a direction (W = 0) checks W
// separately.
TAffineVector V3(const TVector& v) { return {v.X, v.Y, v.Z}; }

// Streams the properties and then the end mark. An object whose properties are at their defaults
// comes out as that mark alone, a single zero byte, which the streaming tests below rely on.
std::string Written(TPersistent& object) {
  TMemoryStream stream;
  TBinaryPropertyWriter writer(stream);
  writer.WriteProperties(object);
  writer.WriteEnd();
  return stream.Bytes();
}
// Copies the value's own memory, so the bytes are little-endian on a little-endian host: 12
// becomes 0C 00 00 00.
std::string LE32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// Appends the raw four bytes of each value in the order given, with no count in front: two values
// make 8 bytes, three make 12.
std::string Floats(std::initializer_list<float> values) {
  std::string s;
  for (float v : values) s.append(reinterpret_cast<const char*>(&v), 4);
  return s;
}

// Gives each test a fresh recorder. The emitting functions are not passed gl, yet their calls land
// in it, so it has to exist before anything is drawn.
class NuvSolidsTest : public ::testing::Test {
protected:
  // The mapping is set through a free function and so outlives the fixture object. It passes
  // through mtcmNull before mtcmMain, whatever the previous test left behind.
  void SetUp() override {
    SetTexCoordMapping(mtcmNull);
    SetTexCoordMapping(mtcmMain);
  }
  // Puts the mapping back to mtcmNull so that later tests do not inherit mtcmMain.
  void TearDown() override { SetTexCoordMapping(mtcmNull); }
  TRecordingGL gl;
  TRenderContextInfo rci{};
};

// ---------------------------------------------------------------------------------------
// Wire cube and dummy cube

TEST_F(NuvSolidsTest, DottedWireCubeExactCalls) {
  // The last argument is the edge length: 2 puts the corners at plus and minus 1.
  EmitWireframeCube(true, {1, 0.5f, 0.25f, 1}, 2);
  // The strip has ten vertices and so draws nine edges, and GL_LINES adds the remaining three,
  // which makes the cube's twelve. State is changed after glPushAttrib and given back by
  // glPopAttrib at the end.
  const TStrings expected = {
      "glPushAttrib(GL_CURRENT_BIT|GL_LINE_BIT|GL_LIGHTING_BIT|GL_ENABLE_BIT|GL_COLOR_BUFFER_BIT)",
      "glDisable(GL_LIGHTING)",
      "glEnable(GL_LINE_SMOOTH)",
      "glEnable(GL_LINE_STIPPLE)",
      "glEnable(GL_BLEND)",
      "glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)",
      "glLineStipple(1, 52428)",
      "glLineWidth(1)",
      // The material colour cache is reset: GL_COLOR_MATERIAL will change them behind it.
      "glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, [0.2, 0.2, 0.2, 1])",
      "glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, [0.8, 0.8, 0.8, 1])",
      "glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, [0, 0, 0, 1])",
      "glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, [0, 0, 0, 1])",
      "glMateriali(GL_FRONT_AND_BACK, GL_SHININESS, 0)",
      "glColorMaterial(GL_FRONT_AND_BACK, GL_EMISSION)",
      "glEnable(GL_COLOR_MATERIAL)",
      "glColor4fv([1, 0.5, 0.25, 1])",
      "glBegin(GL_LINE_STRIP)",
      "glVertex3f(1, -1, -1)", "glVertex3f(1, 1, -1)", "glVertex3f(1, 1, 1)", "glVertex3f(1, -1, 1)",
      "glVertex3f(1, -1, -1)", "glVertex3f(-1, -1, -1)", "glVertex3f(-1, -1, 1)", "glVertex3f(-1, 1, 1)",
      "glVertex3f(-1, 1, -1)", "glVertex3f(1, 1, -1)",
      "glEnd()",
      "glBegin(GL_LINES)",
      "glVertex3f(1, 1, 1)", "glVertex3f(-1, 1, 1)", "glVertex3f(-1, -1, -1)", "glVertex3f(-1, 1, -1)",
      "glVertex3f(1, -1, 1)", "glVertex3f(-1, -1, 1)",
      "glEnd()",
      "glPopAttrib()",
  };
  // Compares the complete list, so an extra, missing or reordered call fails here even if the
  // picture would look the same.
  EXPECT_EQ(gl.Texts(), expected);
}

TEST_F(NuvSolidsTest, WireCubeCoversTheTwelveEdgesOnce) {
  EmitWireframeCube(false, {1, 1, 1, 1}, 1);
  // Without dots neither the stipple pattern nor blending may be set up.
  EXPECT_EQ(gl.Count("glLineStipple"), 0);
  EXPECT_FALSE(gl.Contains("glEnable(GL_BLEND)"));
  // Keys are exact float coordinates. That works because the corners lie at plus and minus 0.5,
  // which floats represent exactly.
  std::set<std::pair<std::array<float, 3>, std::array<float, 3>>> edges;
  const auto prims = Primitives(gl);
  ASSERT_EQ(prims.size(), 2u);
  const auto add = [&](const TAffineVector& a, const TAffineVector& b) {
    // Each comparison counts as 0 or 1. A sum of 0 would be a segment without length, 2 or 3 a
    // diagonal across a face or through the cube.
    std::array<float, 3> x{a.X, a.Y, a.Z}, y{b.X, b.Y, b.Z};
    // An edge of the cube differs from its other end in exactly one coordinate.
    EXPECT_EQ((x[0] != y[0]) + (x[1] != y[1]) + (x[2] != y[2]), 1);
    // Sorting the two ends makes an edge drawn from a to b and one drawn from b to a the same key.
    edges.insert({std::min(x, y), std::max(x, y)});
  };
  // In a strip each vertex after the first closes a segment with its predecessor, while in
  // GL_LINES the vertices pair up without sharing, hence the step of 2 in the next loop.
  for (std::size_t i = 1; i < prims[0].Vertices.size(); ++i) add(prims[0].Vertices[i - 1].P, prims[0].Vertices[i].P);
  for (std::size_t i = 0; i < prims[1].Vertices.size(); i += 2) add(prims[1].Vertices[i].P, prims[1].Vertices[i + 1].P);
  EXPECT_EQ(edges.size(), 12u);
}

TEST_F(NuvSolidsTest, DummyCubeDrawsOnlyAtDesignTimeOrWhenAskedTo) {
  TNuvDummyCube cube(nullptr);
  EXPECT_TRUE(cube.ObjectStyle() & sfDirectRender);
  cube.EmitGeometry(rci);
  // Neither designing nor visible at run time, so not even a state call may be made.
  EXPECT_TRUE(gl.Calls().empty());
  cube.SetDesigning(true);
  cube.EmitGeometry(rci);
  EXPECT_TRUE(gl.Contains("glLineStipple(1, 52428)"));
  EXPECT_TRUE(gl.Contains("glColor4fv([1, 1, 1, 1])"));
  // Design mode goes off again so that the drawing below can be due to VisibleAtRunTime alone.
  cube.SetDesigning(false);
  cube.SetVisibleAtRunTime(true);
  cube.SetCubeSize(4);
  TNuvColor red(nullptr, {1, 0, 0, 1});
  cube.SetEdgeColor(&red);
  // Without this the stipple call from the design-time drawing would satisfy the check below.
  gl.Clear();
  cube.EmitGeometry(rci);
  EXPECT_TRUE(gl.Contains("glLineStipple(1, 52428)"));  // dotted at run time too
  // Size 4 puts the corners 2 away from the centre.
  EXPECT_TRUE(gl.Contains("glVertex3f(2, -2, -2)"));
  EXPECT_TRUE(gl.Contains("glColor4fv([1, 0, 0, 1])"));
}

TEST_F(NuvSolidsTest, DummyCubeExtentsCentreAndCopies) {
  TNuvDummyCube cube(nullptr);
  cube.SetCubeSize(-3);
  // The extents take the absolute size, 3 / 2 = 1.5, although the size itself stays at -3, as the
  // copy shows further down.
  EXPECT_EQ(cube.UnscaledHalfExtents().X, 1.5f);
  EXPECT_EQ(cube.UnscaledHalfExtents().W, 0);
  // The ray runs straight through the middle of the cube and still misses: a dummy cube does not
  // take part in ray hits.
  EXPECT_FALSE(cube.IntersectRay({0, 0, 5, 1}, {0, 0, -1, 0}));
  cube.Position()->SetPosition(1, 1, 1);
  // With no children the centre is the cube's own absolute position.
  EXPECT_EQ(V3(cube.AbsoluteCenterPoint()).X, 1);
  auto* a = cube.CreateChild<TNuvDummyCube>();
  auto* b = cube.CreateChild<TNuvDummyCube>();
  // Child positions are relative to the cube at (1, 1, 1). In absolute coordinates the centres are
  // (3, 1, 1) and (1, 5, 1), and their mean is (2, 3, 1).
  a->Position()->SetPosition(2, 0, 0);
  b->Position()->SetPosition(0, 4, 0);
  // The mean of the children's centres, in absolute coordinates.
  EXPECT_TRUE(Near(V3(cube.AbsoluteCenterPoint()), {2, 3, 1}));

  RegisterSceneObjectClass<TNuvDummyCube>("TNuvDummyCube");
  TNuvDummyCube copy(nullptr);
  TNuvColor blue(nullptr, {0, 0, 1, 1});
  cube.SetEdgeColor(&blue);
  cube.SetVisibleAtRunTime(true);
  copy.Assign(&cube);
  EXPECT_EQ(copy.CubeSize(), -3);
  EXPECT_EQ(copy.EdgeColor()->Blue(), 1);
  // Same colour, different object: changing the edge colour of the copy must not reach the source.
  EXPECT_NE(copy.EdgeColor(), cube.EdgeColor());
  EXPECT_TRUE(copy.VisibleAtRunTime());
  // Assign brings the two children along as well as the properties.
  EXPECT_EQ(copy.Count(), 2);
}

TEST_F(NuvSolidsTest, AmalgamateAddsResetStateAndFreesTheListWhenOff) {
  TNuvDummyCube cube(nullptr);
  cube.SetAmalgamate(true);
  // The style flag follows the property both ways. Leaving it set after switching off would keep
  // the object marked for a state reset it no longer needs.
  EXPECT_TRUE(cube.ObjectStyle() & sfResetStateAfter);
  cube.SetAmalgamate(false);
  EXPECT_FALSE(cube.ObjectStyle() & sfResetStateAfter);
}

// A scene rendered on the recording GL through a null context.
struct AmalgamationFixture : NuvSolidsTest {
  // Builds the smallest setup that can render: the null context class is registered before
  // CreateContext is called, and the buffer gets its viewport and a camera ten units up the Z axis
  // from the origin.
  AmalgamationFixture() {
    OpenGLVersion1_1 = true;
    RegisterNullContextClass();
    camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
    camera->Position()->SetPosition(0, 0, 10);
    buffer.SetViewport(0, 0, 64, 64);
    buffer.CreateContext(TNuvDevice{}, true);
    buffer.SetCamera(camera);
  }
  // The order matters: the scene objects go first, while the context still exists, because a group
  // may hold a display list that has to be released. The context follows.
  ~AmalgamationFixture() override {
    scene.Objects()->FreeChildren();
    buffer.DestroyContext();
  }
  TNuvScene scene{nullptr};
  TNuvSceneBuffer buffer{nullptr};
  // Points to a child of the scene's camera root. The fixture does not delete it itself.
  TNuvCamera* camera = nullptr;
};

TEST_F(AmalgamationFixture, FirstFrameCompilesTheSubtreeLaterFramesReplayIt) {
  // Left invisible at run time, so the group adds no lines of its own. The single glLineStipple
  // counted below therefore comes from the inner cube.
  auto* group = scene.Objects()->CreateChild<TNuvDummyCube>();
  auto* plane = group->CreateChild<TNuvPlane>();
  auto* inner = group->CreateChild<TNuvDummyCube>();
  inner->SetVisibleAtRunTime(true);
  group->SetAmalgamate(true);
  // Drops whatever the setup recorded, so that the counts below belong to one frame.
  gl.Clear();
  buffer.Render();
  // One list, holding the plane's quad and the inner wire cube, called at once.
  EXPECT_EQ(gl.Count("glNewList"), 1) << gl.Dump();
  // The list comes into being during rendering. Zero stands for having none, which is what the
  // checks after GeometryChanged look for.
  const GLuint list = group->AmalgamationList();
  ASSERT_NE(list, 0u);
  EXPECT_TRUE(gl.Contains(Format("glNewList(%u, GL_COMPILE)", list)));
  EXPECT_TRUE(gl.Contains(Format("glCallList(%u)", list)));
  EXPECT_EQ(gl.Count("glCallList"), 1);  // the plane emits directly into the group's list
  EXPECT_EQ(gl.Count("glLineStipple"), 1);
  // The plane's four corners are recorded while the list is being compiled, not a second time when
  // it is called.
  EXPECT_EQ(gl.Count("glVertex2f"), 4);

  gl.Clear();
  buffer.Render();
  EXPECT_EQ(gl.Count("glNewList"), 0);
  // No vertices in the second frame: the subtree is replayed from the list without the children
  // emitting again.
  EXPECT_EQ(gl.Count("glVertex2f"), 0);
  EXPECT_TRUE(gl.Contains(Format("glCallList(%u)", list)));

  // The cube's own GeometryChanged frees the list; the next frame compiles anew.
  plane->SetWidth(3);  // a child's change alone keeps the list
  // Until the group is told, a frame would replay the plane at its old width. Code that changes a
  // child of an amalgamated group has to call GeometryChanged on the group itself.
  EXPECT_EQ(group->AmalgamationList(), list);
  group->GeometryChanged();
  EXPECT_EQ(group->AmalgamationList(), 0u);
  // Checks that the list is gone from the GL as well. Resetting the number alone would leak it.
  EXPECT_EQ(gl.LiveLists().count(list), 0u);
  gl.Clear();
  buffer.Render();
  EXPECT_EQ(gl.Count("glNewList"), 1);
  // The new list has the plane's new width: 3 / 2 = 1.5, with the default height 1 giving 0.5.
  EXPECT_TRUE(gl.Contains("glVertex2f(1.5, 0.5)"));

  group->SetAmalgamate(false);
  // Switching off frees the list at once, without waiting for a frame.
  EXPECT_EQ(group->AmalgamationList(), 0u);
  gl.Clear();
  buffer.Render();
  EXPECT_EQ(gl.Count("glVertex2f"), 4);  // the plane draws for itself again
}

TEST_F(AmalgamationFixture, InvisibleDummyCubeStillRendersItsChildren) {
  auto* group = scene.Objects()->CreateChild<TNuvDummyCube>();
  group->CreateChild<TNuvPlane>();
  gl.Clear();
  buffer.Render();
  EXPECT_EQ(gl.Count("glLineStipple"), 0);
  // The group draws nothing itself and must not cut off its subtree: the plane's four corners
  // still arrive.
  EXPECT_EQ(gl.Count("glVertex2f"), 4);
}

// ---------------------------------------------------------------------------------------
// Plane

TEST_F(NuvSolidsTest, PlaneSingleQuadExactCalls) {
  TNuvPlane plane(nullptr);
  plane.SetWidth(4);
  plane.SetHeight(2);
  plane.SetXTiles(2);
  plane.SetYTiles(3);
  plane.SetXOffset(0.25f);
  plane.SetYScope(0.5f);
  // S runs from the offset 0.25 to 0.25 + 2 tiles x scope 1 = 2.25, T from 0 to 3 tiles x scope
  // 0.5 = 1.5. The corners are half the sizes out, at x = 2 and y = 1.
  plane.EmitGeometry(rci);
  EXPECT_EQ(gl.Texts(), (TStrings{"glNormal3fv([0, 0, 1])", "glBegin(GL_QUADS)", "glTexCoord2f(2.25, 1.5)",
                                  "glVertex2f(2, 1)", "glTexCoord2f(0.25, 1.5)", "glVertex2f(-2, 1)",
                                  "glTexCoord2f(0.25, 0)", "glVertex2f(-2, -1)", "glTexCoord2f(2.25, 0)",
                                  "glVertex2f(2, -1)", "glEnd()"}));
  // Without tiling the texture runs from 0 to the scopes.
  plane.SetStyle(psSingleQuad);
  gl.Clear();
  plane.EmitGeometry(rci);
  const auto prims = Primitives(gl);
  ASSERT_EQ(prims.size(), 1u);
  // The offset of 0.25 and the tile counts are still set but no longer count: S ends at the X
  // scope 1, T at the Y scope 0.5.
  EXPECT_EQ(prims[0].Vertices[0].S, 1);
  EXPECT_EQ(prims[0].Vertices[0].T, 0.5f);
  EXPECT_EQ(prims[0].Vertices[2].S, 0);
}

TEST_F(NuvSolidsTest, PlaneMeshEmitsOneStripPerRow) {
  TNuvPlane plane(nullptr);
  // Leaving out psSingleQuad selects the mesh, with one strip per Y tile.
  plane.SetStyle(psTileTexture);
  plane.SetXTiles(2);
  plane.SetYTiles(3);
  plane.SetWidth(2);
  plane.SetHeight(3);
  plane.EmitGeometry(rci);
  const auto prims = Primitives(gl);
  ASSERT_EQ(prims.size(), 3u);
  for (const auto& p : prims) {
    EXPECT_EQ(p.Mode, static_cast<GLenum>(GL_TRIANGLE_STRIP));
    // Two tiles across have three column borders, with an upper and a lower vertex on each: 6.
    EXPECT_EQ(p.Vertices.size(), 6u);
  }
  // Row 1: upper edge y = 0.5 first, lower y = -0.5; texture t follows the rows.
  const auto& row = prims[1].Vertices;
  // Rows count from the bottom. Height 3 in three rows starts at y = -1.5, so row 1 spans -0.5 to
  // 0.5.
  EXPECT_TRUE(Near(row[0].P, {-1, 0.5f, 0}));
  EXPECT_TRUE(Near(row[1].P, {-1, -0.5f, 0}));
  EXPECT_TRUE(Near(row[5].P, {1, -0.5f, 0}));
  // For row j = 1 the step dv is 3 / 3 = 1, so the upper edge has T = 2 and the lower edge T = 1.
  EXPECT_FLOAT_EQ(row[0].T, 6 / 3.0f * 1);  // (j + 1) dv with t1 = 3 tiles x scope 1
  EXPECT_FLOAT_EQ(row[1].T, 1);
  // Vertex 4 is the upper one on the third column border, where S has gone through both tiles.
  EXPECT_FLOAT_EQ(row[4].S, 2);
  // Counter-clockwise seen from +Z: the first triangle turns left.
  const TAffineVector a = row[0].P, b = row[1].P, c = row[2].P;
  // The Z component of the cross product of the edges a-b and a-c. Here it is 0 x 0 - (-1) x 1 =
  // 1, and a clockwise strip would give a negative value.
  EXPECT_GT((b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X), 0);
}

TEST_F(NuvSolidsTest, PlaneSettersCapScopesAndCompare) {
  TNuvPlane plane(nullptr);
  EXPECT_TRUE(plane.ObjectStyle() & sfDirectRender);
  EXPECT_EQ(plane.Style(), psSingleQuad | psTileTexture);
  plane.SetXScope(3);
  // A scope above 1 is cut to 1, while 0.25 below passes through unchanged.
  EXPECT_EQ(plane.XScope(), 1);
  plane.SetYScope(0.25f);
  EXPECT_EQ(plane.YScope(), 0.25f);
  plane.SetWidth(-6);
  plane.SetHeight(2);
  // A negative width still gives positive extents, but the property keeps its sign, as the copy's
  // -6 shows.
  EXPECT_EQ(plane.UnscaledHalfExtents().X, 3);
  EXPECT_EQ(plane.UnscaledHalfExtents().Y, 1);
  EXPECT_EQ(plane.UnscaledHalfExtents().Z, 0);
  TNuvPlane copy(nullptr);
  copy.Assign(&plane);
  EXPECT_EQ(copy.Width(), -6);
  EXPECT_EQ(copy.Height(), 2);
  EXPECT_EQ(copy.YScope(), 1);  // not copied
}

// One ray case, shared by the plane and cube tests. Starts carry W = 1 and directions W = 0, and
// directions need not have unit length. For a miss, point and normal are left empty and not looked
// at.
struct TRay {
  const char* name;
  TVector start, direction;
  bool hit;
  TAffineVector point, normal;
};

// The properties stored only away from their default say so, the plane's scopes and the
// sprite's alpha among them.
TEST_F(NuvSolidsTest, StoredPredicatesAreTrueExactlyAwayFromTheDefault) {
  TNuvPlane plane(nullptr);
  TNuvSprite sprite(nullptr);
  // Pairs each predicate with its setter so that one loop can take the three properties through
  // the same steps. The closures hold references to plane and sprite and must not outlive them.
  struct Case {
    const char* name;
    std::function<bool()> stored;
    std::function<void(float)> set;
    float other;
  };
  const Case cases[] = {
      {"plane XScope", [&] { return plane.IsXScopeStored(); }, [&](float v) { plane.SetXScope(v); }, 0.5f},
      {"plane YScope", [&] { return plane.IsYScopeStored(); }, [&](float v) { plane.SetYScope(v); }, 0.25f},
      {"sprite AlphaChannel", [&] { return sprite.IsAlphaChannelStored(); }, [&](float v) { sprite.SetAlphaChannel(v); },
       0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.stored()) << "at the default";
    // The order covers both directions: away from the default, back to it, and then above it,
    // where the setter caps 3 to 1 and the predicate has to judge the capped value.
    c.set(c.other);
    EXPECT_TRUE(c.stored());
    c.set(1);
    EXPECT_FALSE(c.stored()) << "back at the default";
    c.set(3);
    EXPECT_FALSE(c.stored()) << "capped at the default 1";
  }
}

TEST_F(NuvSolidsTest, PlaneRayHits) {
  TNuvPlane plane(nullptr);
  plane.SetWidth(2);
  plane.SetHeight(1);
  plane.Position()->SetPosition(0, 0, 1);
  // The slanted ray reaches z = 1 after two steps of its direction, at (0.5, 0.2). The normal
  // turns to the side the ray comes from. The border belongs to the plane and has no tolerance: x
  // = 1 hits, 1.00001 does not.
  const TRay rays[] = {
      {"straight from the front", {0.5f, 0.25f, 5, 1}, {0, 0, -2, 0}, true, {0.5f, 0.25f, 1}, {0, 0, 1}},
      {"slanted from behind", {0, 0, -1, 1}, {0.25f, 0.1f, 1, 0}, true, {0.5f, 0.2f, 1}, {0, 0, -1}},
      {"onto the corner", {1, 0.5f, 3, 1}, {0, 0, -1, 0}, true, {1, 0.5f, 1}, {0, 0, 1}},
      {"missing by a hair", {1.00001f, 0, 3, 1}, {0, 0, -1, 0}, false, {}, {}},
      {"away from it", {0, 0, 3, 1}, {0, 0, 1, 0}, false, {}, {}},
      {"parallel to it", {0, 0, 3, 1}, {1, 0, 0, 0}, false, {}, {}},
      {"in its plane", {-5, 0, 1, 1}, {1, 0, 0, 0}, false, {}, {}},
  };
  for (const auto& r : rays) {
    SCOPED_TRACE(r.name);
    TVector point{}, normal{};
    ASSERT_EQ(plane.IntersectRay(r.start, r.direction, &point, &normal), r.hit);
    // After a miss there is no point or normal to compare.
    if (!r.hit) continue;
    EXPECT_TRUE(Near(V3(point), r.point));
    EXPECT_EQ(point.W, 1);
    EXPECT_TRUE(Near(V3(normal), r.normal));
  }
}

TEST_F(NuvSolidsTest, PlaneSilhouetteIsItsOutline) {
  TNuvPlane plane(nullptr);
  plane.SetWidth(4);
  plane.SetHeight(2);
  TSilhouetteRequest request;
  request.Viewpoint = {0, 0, 5};
  auto s = plane.BuildSilhouette(request);
  ASSERT_EQ(s->Vertices()->Count(), 4);
  // Checks two opposite corners, which pins down both the starting corner and the direction of the
  // loop.
  EXPECT_TRUE(Near(V3(s->Vertices()->ItemAt(1)), {2, -1, 0}));
  EXPECT_TRUE(Near(V3(s->Vertices()->ItemAt(3)), {-2, 1, 0}));
  EXPECT_EQ(s->Vertices()->ItemAt(3).W, 1);
  // Index pairs, one per edge. The last pair leads from corner 3 back to 0, which closes the
  // outline.
  const std::int32_t edges[] = {0, 1, 1, 2, 2, 3, 3, 0};
  ASSERT_EQ(s->Indices()->Count(), 8);
  EXPECT_EQ(std::memcmp(s->Indices()->List(), edges, sizeof edges), 0);
  // Caps are left out until the request asks for them.
  EXPECT_EQ(s->CapIndices()->Count(), 0);
  request.CapsRequired = true;
  s = plane.BuildSilhouette(request);
  // Two triangles share the diagonal from 0 to 2 and reuse the outline's four vertices.
  const std::int32_t caps[] = {0, 1, 2, 2, 3, 0};
  ASSERT_EQ(s->CapIndices()->Count(), 6);
  EXPECT_EQ(std::memcmp(s->CapIndices()->List(), caps, sizeof caps), 0);
}

// ---------------------------------------------------------------------------------------
// Sprite

TEST_F(NuvSolidsTest, SpriteIsBuiltFromTheModelViewAxes) {
  // A model-view whose rotation turns the eye's right into object -Z and up into +X, with
  // a scale of 2 that must not change the sprite's size.
  const float mv[16] = {0, 0, 2, 0, 2, 0, 0, 0, 0, 2, 0, 0, 1, 2, -10, 1};
  // The sprite reads its axes from the current model-view matrix, so the matrix has to be in the
  // recorder before EmitGeometry runs. The array is column-major, and the last four values, the
  // translation, do not enter the corners.
  gl.SetFloat(GL_MODELVIEW_MATRIX, std::vector<GLfloat>(mv, mv + 16));
  TNuvSprite sprite(nullptr);
  sprite.SetWidth(4);
  sprite.SetHeight(2);
  sprite.EmitGeometry(rci);
  // At full alpha and with depth writes left on, the sprite touches neither the depth mask nor the
  // material.
  EXPECT_EQ(gl.Count("glDepthMask"), 0);
  EXPECT_EQ(gl.Count("glMaterialfv"), 0);
  const auto prims = Primitives(gl);
  ASSERT_EQ(prims.size(), 1u);
  ASSERT_EQ(prims[0].Vertices.size(), 4u);
  EXPECT_EQ(prims[0].Mode, static_cast<GLenum>(GL_QUADS));
  // vx = (M00, M10, M20) = (0, 2, 0) -> (0, 2, 0) for width 4; vy = (M01, M11, M21) =
  // (0, 0, 2) -> (0, 0, 1) for height 2.
  const TVertex expected[] = {{1, 1, {}, {0, 2, 1}}, {0, 1, {}, {0, -2, 1}}, {0, 0, {}, {0, -2, -1}},
                              {1, 0, {}, {0, 2, -1}}};
  // Compares texture corner and position. The normals in the expected table are blank and play no
  // part.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(prims[0].Vertices[i].S, expected[i].S);
    EXPECT_EQ(prims[0].Vertices[i].T, expected[i].T);
    EXPECT_TRUE(Near(prims[0].Vertices[i].P, expected[i].P));
  }
}

TEST_F(NuvSolidsTest, SpriteRotationTurnsTheCornersInTheViewPlane) {
  gl.SetFloat(GL_MODELVIEW_MATRIX, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -10, 1});
  TNuvSprite sprite(nullptr);
  sprite.SetWidth(2);
  sprite.SetHeight(2);
  // The angle is in degrees.
  sprite.SetRotation(90);
  sprite.EmitGeometry(rci);
  const auto prims = Primitives(gl);
  ASSERT_EQ(prims[0].Vertices.size(), 4u);
  // A quarter turn counter-clockwise: the (1, 1) corner moves from (1, 1) to (-1, 1).
  EXPECT_TRUE(Near(prims[0].Vertices[0].P, {-1, 1, 0}));
  EXPECT_TRUE(Near(prims[0].Vertices[1].P, {-1, -1, 0}));
  EXPECT_TRUE(Near(prims[0].Vertices[2].P, {1, -1, 0}));
  EXPECT_TRUE(Near(prims[0].Vertices[3].P, {1, 1, 0}));
  // The texture coordinates stay with their corners. Were they turned as well, the picture on the
  // sprite would not appear rotated.
  EXPECT_EQ(prims[0].Vertices[0].S, 1);
  EXPECT_EQ(prims[0].Vertices[0].T, 1);
}

TEST_F(NuvSolidsTest, SpriteAlphaAndDepthWrites) {
  gl.SetFloat(GL_MODELVIEW_MATRIX, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  // With a stale cache the diffuse colour might count as already set and no glMaterialfv would be
  // sent. The Clear that follows removes the calls made by the reset itself, so the order of these
  // two lines matters.
  ResetMaterialColorCache();
  gl.Clear();
  TNuvSprite sprite(nullptr);
  EXPECT_EQ(sprite.ObjectStyle() & (sfDirectRender | sfNoCulling), sfDirectRender | sfNoCulling);
  sprite.SetAlphaChannel(-1);
  EXPECT_EQ(sprite.AlphaChannel(), 0);
  sprite.SetAlphaChannel(0.5f);
  sprite.SetNoZWrite(true);
  sprite.EmitGeometry(rci);
  const TStrings state = gl.Texts({"glMaterialfv", "glDepthMask", "glBegin", "glEnd"});
  // One material call, the depth mask off, glBegin, glEnd, and the depth mask on again.
  ASSERT_EQ(state.size(), 5u) << gl.Dump();
  EXPECT_NE(state[0].find("GL_DIFFUSE"), std::string::npos);
  // Alpha is the fourth component of the diffuse colour, so the array must end in 0.5.
  EXPECT_NE(state[0].find(", 0.5])"), std::string::npos);
  EXPECT_EQ(state[1], "glDepthMask(GL_FALSE)");
  EXPECT_EQ(state[2], "glBegin(GL_QUADS)");
  // Depth writes come back on after the quad. If they stayed off, whatever is drawn next would
  // leave no depth.
  EXPECT_EQ(state[4], "glDepthMask(GL_TRUE)");
  sprite.SetAlphaChannel(7);
  // Alpha is held between 0 and 1: -1 became 0 above, and 7 becomes 1 here.
  EXPECT_EQ(sprite.AlphaChannel(), 1);

  TNuvSprite copy(nullptr);
  sprite.SetRotation(30);
  copy.Assign(&sprite);
  EXPECT_EQ(copy.Rotation(), 30);
  EXPECT_EQ(copy.AlphaChannel(), 1);
  EXPECT_TRUE(copy.NoZWrite());
}

TEST_F(NuvSolidsTest, SpriteSettersRepaintWithoutInvalidatingAList) {
  TNuvScene scene(nullptr);
  auto* sprite = scene.Objects()->CreateChild<TNuvSprite>();
  int changes = 0;
  TNuvSceneBuffer buffer(nullptr);
  // Changes reach the buffer, and through it the counter, only once the scene knows the buffer.
  scene.AddBuffer(&buffer);
  buffer.OnChange = [&](TObject*) { ++changes; };
  // 1 is already the width, so the setter returns without a signal.
  sprite->SetWidth(1);  // unchanged
  EXPECT_EQ(changes, 0);
  sprite->SetWidth(3);
  sprite->SetRotation(10);
  sprite->SetNoZWrite(false);  // signals even when unchanged
  // One signal each from the width, the rotation and NoZWrite.
  EXPECT_EQ(changes, 3);
  // The buffer was declared after the scene and is destroyed before it. Taking it out first keeps
  // the scene from holding a pointer to a dead buffer.
  scene.RemoveBuffer(&buffer);
}

// ---------------------------------------------------------------------------------------
// Cube

struct TFace {
  // The outward normal. The test negates it for ndInside.
  TAffineVector Normal;
  // In the order they are emitted, as S, T, a blank normal and the position.
  TVertex Corners[4];
};

// The faces of a 2 x 4 x 6 cube in emission order, written out by hand.
const TFace kCubeFaces[] = {
    {{0, 0, 1}, {{1, 1, {}, {1, 2, 3}}, {0, 1, {}, {-1, 2, 3}}, {0, 0, {}, {-1, -2, 3}}, {1, 0, {}, {1, -2, 3}}}},
    {{0, 0, -1}, {{0, 1, {}, {1, 2, -3}}, {0, 0, {}, {1, -2, -3}}, {1, 0, {}, {-1, -2, -3}}, {1, 1, {}, {-1, 2, -3}}}},
    {{-1, 0, 0}, {{1, 1, {}, {-1, 2, 3}}, {0, 1, {}, {-1, 2, -3}}, {0, 0, {}, {-1, -2, -3}}, {1, 0, {}, {-1, -2, 3}}}},
    {{1, 0, 0}, {{0, 1, {}, {1, 2, 3}}, {0, 0, {}, {1, -2, 3}}, {1, 0, {}, {1, -2, -3}}, {1, 1, {}, {1, 2, -3}}}},
    {{0, 1, 0}, {{0, 1, {}, {-1, 2, -3}}, {0, 0, {}, {-1, 2, 3}}, {1, 0, {}, {1, 2, 3}}, {1, 1, {}, {1, 2, -3}}}},
    {{0, -1, 0}, {{0, 0, {}, {-1, -2, -3}}, {1, 0, {}, {1, -2, -3}}, {1, 1, {}, {1, -2, 3}}, {0, 1, {}, {-1, -2, 3}}}},
};
// Runs parallel to kCubeFaces: entry f is the part bit that switches on face f. The two have to be
// reordered together.
const TCubeParts kFaceParts[] = {cpFront, cpBack, cpLeft, cpRight, cpTop, cpBottom};

// Whether a quad winds counter-clockwise seen from the side `outward` points to.
bool CounterClockwiseFrom(const TAffineVector* q, const TAffineVector& outward) {
  // Looks at the first three corners, so it serves triangles as well as flat quads. For the front
  // face the edges are (-2, 0, 0) and (-2, -4, 0), their cross product is (0, 0, 8), and the dot
  // product with (0, 0, 1) is positive.
  return Vec3Dot(Vec3Cross(Vec3Sub(q[1], q[0]), Vec3Sub(q[2], q[0])), outward) > 0;
}

TEST_F(NuvSolidsTest, CubeFacesInOrderWithTheirNormalsAndTextureCorners) {
  struct Case {
    const char* name;
    TCubeParts parts;
    TNormalDirection direction;
  };
  const Case cases[] = {{"all outside", kAllCubeParts, ndOutside},
                        {"all inside", kAllCubeParts, ndInside},
                        {"top and left", cpTop | cpLeft, ndOutside},
                        {"front, back, bottom", cpFront | cpBack | cpBottom, ndInside},
                        {"right only", cpRight, ndOutside}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNuvCube cube(nullptr);
    cube.SetCubeWidth(2);
    cube.SetCubeHeight(4);
    cube.SetCubeDepth(6);
    cube.SetParts(c.parts);
    cube.SetNormalDirection(c.direction);
    gl.Clear();
    cube.EmitGeometry(rci);
    const auto prims = Primitives(gl);
    ASSERT_EQ(prims.size(), 1u);
    EXPECT_EQ(prims[0].Mode, static_cast<GLenum>(GL_QUADS));
    // ndInside changes the sign of the normals and nothing else. Positions, texture corners and
    // winding are expected to be the same.
    const float sign = c.direction == ndInside ? -1.0f : 1.0f;
    // Counts the emitted vertices across faces. Parts that are off do not advance it, so "top and
    // left" expects left at 0 to 3 and top at 4 to 7, in table order whatever the order in the
    // mask.
    std::size_t v = 0;
    for (int f = 0; f < 6; ++f) {
      if (!(c.parts & kFaceParts[f])) continue;
      // Stops the test before the inner loop would read past the end when a face is missing.
      ASSERT_LE(v + 4, prims[0].Vertices.size());
      TAffineVector corners[4];
      for (int k = 0; k < 4; ++k, ++v) {
        const TVertex& got = prims[0].Vertices[v];
        const TVertex& want = kCubeFaces[f].Corners[k];
        EXPECT_TRUE(Near(got.P, want.P)) << "face " << f << " corner " << k;
        EXPECT_EQ(got.S, want.S);
        EXPECT_EQ(got.T, want.T);
        EXPECT_TRUE(Near(got.N, Vec3Scaled(kCubeFaces[f].Normal, sign)));
        corners[k] = got.P;
      }
      // The winding faces outwards whatever the normals say.
      EXPECT_TRUE(CounterClockwiseFrom(corners, kCubeFaces[f].Normal)) << "face " << f;
    }
    // Nothing may follow the last expected face, and the next check wants one texture coordinate
    // per vertex.
    EXPECT_EQ(v, prims[0].Vertices.size());
    EXPECT_EQ(gl.Count("glTexCoord2fv"), static_cast<int>(v));
  }
}

TEST_F(NuvSolidsTest, CubeWithoutPartsEmitsAnEmptyQuadsPair) {
  TNuvCube cube(nullptr);
  cube.SetParts(0);
  cube.EmitGeometry(rci);
  // With no parts the begin and end calls still come, with nothing between them and no normal.
  EXPECT_EQ(gl.Texts(), (TStrings{"glBegin(GL_QUADS)", "glEnd()"}));
}

TEST_F(NuvSolidsTest, CubeSettersExtentsAndAssign) {
  TNuvCube cube(nullptr);
  EXPECT_TRUE(cube.ObjectStyle() & sfDirectRender);
  EXPECT_EQ(cube.Parts(), kAllCubeParts);
  EXPECT_EQ(cube.NormalDirection(), ndOutside);
  cube.SetCubeWidth(3);
  cube.SetCubeHeight(5);
  cube.SetCubeDepth(7);
  // Half of each size, with W = 0 since this is an extent and not a point.
  const TVector e = cube.UnscaledHalfExtents();
  EXPECT_EQ(e.X, 1.5f);
  EXPECT_EQ(e.Y, 2.5f);
  EXPECT_EQ(e.Z, 3.5f);
  EXPECT_EQ(e.W, 0);
  cube.SetParts(cpTop);
  cube.SetNormalDirection(ndInside);
  TNuvCube copy(nullptr);
  copy.Assign(&cube);
  EXPECT_EQ(copy.CubeWidth(), 3);
  EXPECT_EQ(copy.CubeHeight(), 5);
  EXPECT_EQ(copy.CubeDepth(), 7);
  EXPECT_EQ(copy.Parts(), cpTop);
  EXPECT_EQ(copy.NormalDirection(), ndInside);
}

TEST(NuvCubeStreaming, CubeSizeIsTwelveBytesWrittenOnlyWhenNotOne) {
  TNuvCube plain(nullptr);
  EXPECT_EQ(Written(plain), std::string(1, '\0'));
  // The length byte 8 followed by the name. The literal is split because C is a hexadecimal digit
  // and would otherwise be read as part of the \x escape.
  const std::string name = "\x08" "CubeSize";
  struct Case {
    const char* name;
    float w, h, d;
  };
  // The first three cases move one size away from 1, which must be enough to write all three. The
  // -3 also shows that the sign survives.
  const Case cases[] = {{"width", 2, 1, 1}, {"height", 1, 0.5f, 1}, {"depth", 1, 1, -3}, {"all", 0.25f, 8, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNuvCube cube(nullptr);
    cube.SetCubeWidth(c.w);
    cube.SetCubeHeight(c.h);
    cube.SetCubeDepth(c.d);
    const std::string bytes = Written(cube);
    // Name, the byte 0A, a four-byte length of 12, width, height and depth as floats, then the end
    // mark: 9 + 1 + 4 + 12 + 1 = 27 bytes.
    EXPECT_EQ(bytes, name + '\x0A' + LE32(12) + Floats({c.w, c.h, c.d}) + '\0');
    TNuvCube read(nullptr);
    TMemoryStream in(bytes);
    TBinaryPropertyReader reader(in);
    reader.ReadProperties(read);
    EXPECT_EQ(read.CubeWidth(), c.w);
    EXPECT_EQ(read.CubeHeight(), c.h);
    EXPECT_EQ(read.CubeDepth(), c.d);
  }
  // A payload shorter than three floats is refused and leaves the sizes alone.
  TMemoryStream in(name + '\x0A' + LE32(8) + Floats({2, 3}) + '\0');
  TNuvCube read(nullptr);
  TBinaryPropertyReader reader(in);
  EXPECT_THROW(reader.ReadProperties(read), EReadError);
  // The short payload begins with 2, yet the width is still 1: the length is refused before any
  // size is taken over.
  EXPECT_EQ(read.CubeWidth(), 1);
}

TEST_F(NuvSolidsTest, CubeRayHits) {
  // A 2 x 4 x 6 cube centred at (10, 0, 0): faces at x = 9 and 11, y = +-2, z = +-3.
  TNuvCube cube(nullptr);
  cube.SetCubeWidth(2);
  cube.SetCubeHeight(4);
  cube.SetCubeDepth(6);
  cube.Position()->SetPosition(10, 0, 0);
  // The slanted ray gets to (9, 1, 2) after exactly one step. The diagonal one meets three faces
  // at once and reports the X face. The tolerance lies between 0.0003, which hits, and 0.001,
  // which does not. The last two rays show that a hit may lie behind the start, so a caller who
  // wants hits ahead has to check the distance.
  const TRay rays[] = {
      {"through the +Z face", {10.5f, 1, 20, 1}, {0, 0, -3, 0}, true, {10.5f, 1, 3}, {0, 0, 1}},
      {"through the -X face, slanted", {0, 0, 0, 1}, {9, 1, 2, 0}, true, {9, 1, 2}, {-1, 0, 0}},
      {"through the top from above", {10, 9, 0, 1}, {0, -1, 0, 0}, true, {10, 2, 0}, {0, 1, 0}},
      {"along an edge", {20, 2, 3, 1}, {-1, 0, 0, 0}, true, {11, 2, 3}, {1, 0, 0}},
      {"onto a corner, diagonally", {13, 4, 5, 1}, {-1, -1, -1, 0}, true, {11, 2, 3}, {1, 0, 0}},
      {"inside the tolerance", {20, 2.0003f, 0, 1}, {-1, 0, 0, 0}, true, {11, 2.0003f, 0}, {1, 0, 0}},
      {"missing by a hair", {20, 2.001f, 0, 1}, {-1, 0, 0, 0}, false, {}, {}},
      {"passing beside", {20, 0, 3.01f, 1}, {-1, 0, 0, 0}, false, {}, {}},
      // From inside, along +X: the face the ray's line enters by, behind the start.
      {"from the centre along +X", {10, 0, 0, 1}, {1, 0, 0, 0}, true, {9, 0, 0}, {-1, 0, 0}},
      {"from beyond the far face", {15, 0, 0, 1}, {1, 0, 0, 0}, true, {9, 0, 0}, {-1, 0, 0}},
  };
  for (const auto& r : rays) {
    SCOPED_TRACE(r.name);
    TVector point{}, normal{};
    ASSERT_EQ(cube.IntersectRay(r.start, r.direction, &point, &normal), r.hit);
    if (!r.hit) continue;
    EXPECT_TRUE(Near(V3(point), r.point, 2e-5f));
    EXPECT_EQ(point.W, 1);
    EXPECT_TRUE(Near(V3(normal), r.normal));
    EXPECT_EQ(normal.W, 0);
  }
  // Point and normal are optional, and a caller may ask for the yes or no alone.
  EXPECT_TRUE(cube.IntersectRay({10.5f, 1, 20, 1}, {0, 0, -1, 0}));  // no outputs asked for
}

TEST_F(NuvSolidsTest, TurnedCubeRayHitsInItsOwnAxes) {
  TNuvCube cube(nullptr);
  cube.SetCubeWidth(4);
  cube.Direction()->SetDirection(1, 0, 0);  // local +Z along absolute +X, local +X along -Z
  TVector point{}, normal{};
  // Unturned, the ray would stop at the default depth's face, z = 0.5. Turned, the width of 4 lies
  // along absolute Z and the hit is at z = 2. Point and normal come back in absolute axes.
  ASSERT_TRUE(cube.IntersectRay({0, 0, 10, 1}, {0, 0, -1, 0}, &point, &normal));
  EXPECT_TRUE(Near(V3(point), {0, 0, 2}));  // the local +X face, half the width out
  EXPECT_TRUE(Near(V3(normal), {0, 0, 1}));
}

TEST_F(NuvSolidsTest, CubeSilhouettesFromKnownPoints) {
  struct Case {
    const char* name;
    TCubeParts parts;
    TAffineVector from;
    int edges, vertices, caps;
  };
  // The number of caps is two triangles per face turned away. Face on, five faces are turned away:
  // 10. Off a corner three are: 6. Off a vertical edge four are: 8. An edge belongs to the outline
  // where a face turned away meets one facing the viewpoint or meets nothing.
  const Case cases[] = {
      {"face on", kAllCubeParts, {0, 0, 5}, 4, 4, 10},
      {"off a corner", kAllCubeParts, {3, 4, 5}, 6, 6, 6},
      {"off a vertical edge", kAllCubeParts, {-5, 0, -5}, 6, 6, 8},
      // The front missing: every remaining face is turned away, and the open rim of the
      // box is the silhouette.
      {"open front, from the front", kAllCubeParts & ~cpFront, {0, 0, 5}, 4, 4, 10},
      // Only the top, seen from below: one quad turned away, its four open edges.
      {"lid from below", cpTop, {0, -5, 0}, 4, 4, 2},
      {"lid from above", cpTop, {0, 5, 0}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNuvCube cube(nullptr);
    cube.SetCubeWidth(2);
    cube.SetCubeHeight(3);
    cube.SetCubeDepth(4);
    cube.SetParts(c.parts);
    TSilhouetteRequest request;
    request.Viewpoint = c.from;
    auto s = cube.BuildSilhouette(request);
    ASSERT_TRUE(s);
    // Two indices per edge, while the vertices are shared between neighbouring edges.
    EXPECT_EQ(s->Indices()->Count(), 2 * c.edges);
    EXPECT_EQ(s->Vertices()->Count(), c.vertices);
    EXPECT_EQ(s->CapIndices()->Count(), 0);
    // Silhouette vertices are corners of the box.
    for (int i = 0; i < s->Vertices()->Count(); ++i) {
      const TVector v = s->Vertices()->ItemAt(i);
      EXPECT_EQ(std::fabs(v.X), 1);
      EXPECT_EQ(std::fabs(v.Y), 1.5f);
      EXPECT_EQ(std::fabs(v.Z), 2);
    }
    // The second request differs in the caps alone, so the outline can be checked first without
    // the extra vertices and triangles that caps bring.
    request.CapsRequired = true;
    s = cube.BuildSilhouette(request);
    EXPECT_EQ(s->CapIndices()->Count(), 3 * c.caps);
    // The caps are the faces turned away: each cap triangle lies in a face plane of the
    // box and faces away from the viewpoint; two triangles per capped face.
    std::map<std::array<float, 4>, int> cappedFaces;
    for (int i = 0; i < s->CapIndices()->Count(); i += 3) {
      const TAffineVector a = V3(s->Vertices()->ItemAt(s->CapIndices()->ItemAt(i)));
      const TAffineVector b = V3(s->Vertices()->ItemAt(s->CapIndices()->ItemAt(i + 1)));
      const TAffineVector d = V3(s->Vertices()->ItemAt(s->CapIndices()->ItemAt(i + 2)));
      const TAffineVector n = TriangleNormal(a, b, d);
      // The vector from the triangle to the viewpoint and the normal point to opposite sides,
      // hence a negative product.
      EXPECT_LT(Vec3Dot(Vec3Sub(c.from, a), n), 0) << "cap " << i / 3 << " faces the viewpoint";
      ++cappedFaces[{n.X, n.Y, n.Z, Vec3Dot(a, n)}];
    }
    // For the lid seen from above there are no caps and both numbers are 0.
    EXPECT_EQ(static_cast<int>(cappedFaces.size()), c.caps / 2);
    for (const auto& [plane, triangles] : cappedFaces) EXPECT_EQ(triangles, 2);
  }
}

// ---------------------------------------------------------------------------------------
// Frustrum

TEST_F(NuvSolidsTest, FrustrumFacesAreSlantedQuadsWithPerpendicularOutwardNormals) {
  TNuvFrustrum f(nullptr);
  f.SetBaseWidth(4);
  f.SetBaseDepth(2);
  f.SetApexHeight(3);
  f.SetHeight(1.5f);
  // The cut at 1.5 is halfway to the apex at 3, so the top is half as large as the base: half
  // sizes 2 and 1 at y = 0 shrink to 1 and 0.5.
  f.EmitGeometry(rci);
  const auto prims = Primitives(gl);
  ASSERT_EQ(prims.size(), 1u);
  ASSERT_EQ(prims[0].Vertices.size(), 24u);
  // Front face, as emitted: the cut (half sizes 1 and 0.5 at y = 1.5) then the base.
  const auto& v = prims[0].Vertices;
  EXPECT_TRUE(Near(v[0].P, {1, 1.5f, 0.5f}));
  EXPECT_TRUE(Near(v[1].P, {-1, 1.5f, 0.5f}));
  EXPECT_TRUE(Near(v[2].P, {-2, 0, 1}));
  EXPECT_TRUE(Near(v[3].P, {2, 0, 1}));
  EXPECT_EQ(v[0].S, 1);
  EXPECT_EQ(v[0].T, 1);
  EXPECT_EQ(v[2].S, 0);
  EXPECT_EQ(v[2].T, 0);
  // A point inside the solid, halfway up. The outward test below measures from here.
  const TAffineVector centre{0, 0.75f, 0};
  for (int face = 0; face < 6; ++face) {
    SCOPED_TRACE(face);
    const TAffineVector* q[4] = {&v[4 * face].P, &v[4 * face + 1].P, &v[4 * face + 2].P, &v[4 * face + 3].P};
    const TAffineVector n = v[4 * face].N;
    EXPECT_NEAR(Vec3Length(n), 1, 1e-5);
    // With all four edges perpendicular to the normal, the quad is flat and the normal belongs to
    // it. The modulo brings the last edge back to corner 0.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(Vec3Dot(Vec3Sub(*q[(k + 1) % 4], *q[k]), n), 0, 1e-5);
    const TAffineVector mid = Vec3Scaled(Vec3Add(Vec3Add(*q[0], *q[1]), Vec3Add(*q[2], *q[3])), 0.25f);
    // Seen from the inner point the middle of the face lies in the direction of the normal, so the
    // normal points out.
    EXPECT_GT(Vec3Dot(Vec3Sub(mid, centre), n), 0);
    const TAffineVector corners[4] = {*q[0], *q[1], *q[2], *q[3]};
    EXPECT_TRUE(CounterClockwiseFrom(corners, n));
  }
  // Inwards: the same quads, negated normals.
  f.SetNormalDirection(ndInside);
  gl.Clear();
  f.EmitGeometry(rci);
  const auto inside = Primitives(gl);
  // v still refers to the first emission: prims holds its own vertices, which clearing gl does not
  // touch.
  for (std::size_t i = 0; i < v.size(); ++i) {
    EXPECT_TRUE(Near(inside[0].Vertices[i].P, v[i].P));
    EXPECT_TRUE(Near(inside[0].Vertices[i].N, Vec3Scaled(v[i].N, -1)));
  }
}

TEST_F(NuvSolidsTest, FrustrumPartsAndTheCompletePyramid) {
  TNuvFrustrum f(nullptr);
  f.SetParts(fpLeft | fpBottom);
  f.EmitGeometry(rci);
  auto prims = Primitives(gl);
  ASSERT_EQ(prims[0].Vertices.size(), 8u);
  // At the default sizes of 1 and the default cut at 0.5 the top's half sizes are 0.25. Left comes
  // first, and bottom starts at vertex 4.
  EXPECT_TRUE(Near(prims[0].Vertices[0].P, {-0.25f, 0.5f, 0.25f}));
  EXPECT_TRUE(Near(prims[0].Vertices[4].N, {0, -1, 0}));
  // Cut at the apex: no top, the four sides meet in a point.
  f.SetParts(kAllFrustrumParts);
  f.SetHeight(1);
  gl.Clear();
  f.EmitGeometry(rci);
  prims = Primitives(gl);
  // Five quads instead of six: the top is left out though its bit is set, because at the apex it
  // has no area. The bottom therefore starts at vertex 16.
  ASSERT_EQ(prims[0].Vertices.size(), 20u);
  EXPECT_TRUE(Near(prims[0].Vertices[0].P, {0, 1, 0}));
  EXPECT_TRUE(Near(prims[0].Vertices[16].N, {0, -1, 0}));
}

TEST_F(NuvSolidsTest, FrustrumSettersKeepTheCutBelowTheApex) {
  TNuvFrustrum f(nullptr);
  EXPECT_EQ(f.Height(), 0.5f);
  // Negative sizes are ignored, not made positive: the depth below stays 1 and does not become
  // 0.5.
  f.SetBaseWidth(-1);
  EXPECT_EQ(f.BaseWidth(), 1);
  f.SetBaseDepth(-0.5f);
  EXPECT_EQ(f.BaseDepth(), 1);
  f.SetApexHeight(0.25f);
  EXPECT_EQ(f.ApexHeight(), 0.25f);
  // Lowering the apex below the cut pulls the cut down with it, from 0.5 to 0.25.
  EXPECT_EQ(f.Height(), 0.25f);
  f.SetHeight(2);
  // The other way round, raising the cut above the apex pushes the apex up, so the height never
  // exceeds the apex height in either setter.
  EXPECT_EQ(f.ApexHeight(), 2);
  EXPECT_EQ(f.Height(), 2);
  f.SetHeight(-1);
  EXPECT_EQ(f.Height(), 2);
  f.SetParts(fpTop);
  f.SetNormalDirection(ndInside);
  TNuvFrustrum copy(nullptr);
  copy.Assign(&f);
  EXPECT_EQ(copy.ApexHeight(), 2);
  EXPECT_EQ(copy.Height(), 2);
  EXPECT_EQ(copy.Parts(), fpTop);
  EXPECT_EQ(copy.NormalDirection(), ndInside);
}

TEST(NuvFrustrumStreaming, FrustrumSizeIsSixteenBytesInItsOrder) {
  TNuvFrustrum plain(nullptr);
  EXPECT_EQ(Written(plain), std::string(1, '\0'));
  TNuvFrustrum f(nullptr);
  f.SetApexHeight(4);
  f.SetBaseDepth(2);
  f.SetBaseWidth(3);
  f.SetHeight(1);
  const std::string bytes = Written(f);
  // The values go out as apex height, base depth, base width and height, not in the order of the
  // setters. The literal is split because F is a hexadecimal digit.
  EXPECT_EQ(bytes, std::string("\x0C" "FrustrumSize") + '\x0A' + LE32(16) + Floats({4, 2, 3, 1}) + '\0');
  TNuvFrustrum read(nullptr);
  TMemoryStream in(bytes);
  TBinaryPropertyReader reader(in);
  reader.ReadProperties(read);
  EXPECT_EQ(read.ApexHeight(), 4);
  EXPECT_EQ(read.BaseDepth(), 2);
  EXPECT_EQ(read.BaseWidth(), 3);
  EXPECT_EQ(read.Height(), 1);
  // Only the height differing from its default is enough to write all four.
  TNuvFrustrum low(nullptr);
  low.SetHeight(0.25f);
  // The floats start at byte 18: 1 length byte, 12 letters, the byte 0A and a four-byte length
  // come before them.
  EXPECT_EQ(Written(low).substr(18, 16), Floats({1, 1, 1, 0.25f}));
}

// ---------------------------------------------------------------------------------------
// Dodecahedron

TEST_F(NuvSolidsTest, DodecahedronIsTwelveFlatOutwardPentagonsInAScaledMatrix) {
  EmitDodecahedron();
  // The size is applied through the matrix, so the vertices recorded below are unscaled and lie at
  // a distance of the square root of 3 from the centre.
  EXPECT_EQ(gl.Texts({"glPushMatrix", "glScalef", "glPopMatrix"}),
            (TStrings{"glPushMatrix()", "glScalef(0.3, 0.3, 0.3)", "glPopMatrix()"}));
  EXPECT_EQ(gl.Count("glNormal3fv"), 12);
  const auto prims = Primitives(gl);
  ASSERT_EQ(prims.size(), 12u);
  // Compares exact floats, so the faces must use identical values for a corner they share.
  std::set<std::array<float, 3>> distinct;
  for (const auto& p : prims) {
    EXPECT_EQ(p.Mode, static_cast<GLenum>(GL_TRIANGLE_FAN));
    ASSERT_EQ(p.Vertices.size(), 5u);
    TAffineVector centroid{};
    for (const auto& v : p.Vertices) {
      // A fifth of each corner adds up to the centre of the pentagon.
      centroid = Vec3Add(centroid, Vec3Scaled(v.P, 0.2f));
      EXPECT_NEAR(Vec3Length(v.P), std::sqrt(3.0f), 1e-5);  // all on the circumsphere
      distinct.insert({v.P.X, v.P.Y, v.P.Z});
    }
    const TAffineVector n = p.Vertices[0].N;
    EXPECT_NEAR(Vec3Length(n), 1, 1e-6);
    // Flat, perpendicular to its normal, which points away from the centre.
    for (const auto& v : p.Vertices) EXPECT_NEAR(Vec3Dot(Vec3Sub(v.P, centroid), n), 0, 1e-5);
    // For this circumsphere the faces of a regular dodecahedron lie about 1.376 from the centre. A
    // normal pointing inwards would give a negative value.
    EXPECT_GT(Vec3Dot(centroid, n), 1.2f);
    // Each fan winds counter-clockwise seen from outside.
    const TAffineVector q[3] = {p.Vertices[0].P, p.Vertices[1].P, p.Vertices[2].P};
    EXPECT_TRUE(CounterClockwiseFrom(q, n));
  }
  // Twelve pentagons have 60 corners, and three faces meet at each: 60 / 3 = 20.
  EXPECT_EQ(distinct.size(), 20u);
  TNuvDodecahedron object(nullptr);
  gl.Clear();
  object.EmitGeometry(rci);
  EXPECT_EQ(gl.Count("glBegin"), 12);
}

// ---------------------------------------------------------------------------------------
// Teapot

// The data file kept beside the engine's table, read here on its own.
struct TTeapotFile {
  // Sixteen indices into Points per patch, four rows of four.
  std::vector<std::array<int, 16>> Patches;
  std::vector<std::array<float, 3>> Points;
};

// Reads two sections, each opened by a line that starts with its name. If the file cannot be
// opened the result is empty, which the size checks in the tests catch.
TTeapotFile ReadTeapotFile() {
  TTeapotFile file;
  std::ifstream in(std::string(NUV_TEST_SOURCE_DIR) + "/Source/data/Teapot.txt");
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    if (line.rfind("patches", 0) == 0 || line.rfind("points", 0) == 0) {
      // Takes the first word as the section name and ignores the rest of the heading.
      words >> section;
      continue;
    }
    if (section == "patches") {
      std::array<int, 16> p{};
      for (int& i : p) words >> i;
      file.Patches.push_back(p);
    } else {
      std::string x, y, z;
      // Converts the text straight to float, so the values can be compared with the table exactly.
      words >> x >> y >> z;
      file.Points.push_back({std::strtof(x.c_str(), nullptr), std::strtof(y.c_str(), nullptr),
                             std::strtof(z.c_str(), nullptr)});
    }
  }
  return file;
}

TEST(NuvTeapotData, TableMatchesTheDataFile) {
  const TTeapotFile file = ReadTeapotFile();
  // The sizes are asserted first because the loops below index the file's vectors by the table's
  // counts.
  ASSERT_EQ(file.Patches.size(), static_cast<std::size_t>(kTeapotPatchCount));
  ASSERT_EQ(file.Points.size(), static_cast<std::size_t>(kTeapotPointCount));
  EXPECT_EQ(kTeapotPatchCount, 10);
  EXPECT_EQ(kTeapotPointCount, 127);
  for (int p = 0; p < kTeapotPatchCount; ++p)
    for (int i = 0; i < 16; ++i) EXPECT_EQ(kTeapotPatches[p][i], file.Patches[p][i]) << "patch " << p << " index " << i;
  for (int i = 0; i < kTeapotPointCount; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(kTeapotPoints[i][c], file.Points[i][c]) << "point " << i;
}

TEST_F(NuvSolidsTest, TeapotEvaluatesEachPatchAndItsMirrorsInsideSavedState) {
  const TTeapotFile file = ReadTeapotFile();
  ASSERT_EQ(file.Patches.size(), 10u);
  // Puts the front-face state at a known start, so that the glFrontFace calls expected below do
  // not depend on earlier tests. Clearing afterwards drops anything the reset recorded.
  ResetFrontFace();
  gl.Clear();
  TNuvTeapot teapot(nullptr);
  EXPECT_EQ(teapot.Grid(), 5);
  teapot.EmitGeometry(rci);
  const TStrings frame = gl.Texts({"glPushMatrix", "glTranslatef", "glRotatef", "glScalef", "glPushAttrib",
                                   "glFrontFace", "glEnable", "glPopAttrib", "glPopMatrix"});
  // The rotation by -90 degrees about X takes the data's +Z to +Y. The winding is set back to
  // GL_CCW before glPopAttrib, and the two pops undo the pushes in reverse order.
  EXPECT_EQ(frame, (TStrings{"glPushMatrix()", "glTranslatef(0, -0.25, 0)", "glRotatef(-90, 1, 0, 0)",
                             "glScalef(0.15, 0.15, 0.15)", "glPushAttrib(GL_POLYGON_BIT|GL_ENABLE_BIT|GL_EVAL_BIT)",
                             "glFrontFace(GL_CW)", "glEnable(GL_AUTO_NORMAL)", "glEnable(GL_MAP2_VERTEX_3)",
                             "glEnable(GL_MAP2_TEXTURE_COORD_2)", "glFrontFace(GL_CCW)", "glPopAttrib()",
                             "glPopMatrix()"}));
  EXPECT_EQ(gl.Count("glMapGrid2f"), 10);
  // Ten texture maps, ten patches as stored, two more copies for each of the first six, and one
  // further mirror for all ten: 42. Without the texture maps 32 remain, one per glEvalMesh2.
  EXPECT_EQ(gl.Count("glMap2f"), 10 + 10 + 6 * 2 + 10);
  EXPECT_EQ(gl.Count("glEvalMesh2"), 32);
  EXPECT_EQ(gl.Find("glMapGrid2f")->Text, "glMapGrid2f(5, 0, 1, 5, 0, 1)");
  EXPECT_EQ(gl.Find("glEvalMesh2")->Text, "glEvalMesh2(GL_FILL, 0, 5, 0, 5)");

  // Walk the calls: per patch a grid, the texture map, then the maps it evaluates.
  int patch = -1;
  std::vector<std::vector<double>> maps;
  // Runs when the next patch begins and once more after the loop, because a patch is complete only
  // when its last map has been seen.
  const auto check = [&] {
    if (patch < 0) return;
    SCOPED_TRACE(patch);
    // The first six patches appear in four copies, the other four in two: 6 x 4 + 4 x 2 = 32.
    ASSERT_EQ(maps.size(), patch < 6 ? 4u : 2u);
    for (std::size_t m = 0; m < maps.size(); ++m) {
      ASSERT_EQ(maps[m].size(), 48u);
      // Copy m: 0 as stored, 1 columns reversed and y negated, 2 columns reversed and x
      // negated, 3 x and y negated.
      const bool reverse = m == 1 || m == 2;
      const float sx = m >= 2 ? -1.0f : 1.0f, sy = m == 1 || m == 3 ? -1.0f : 1.0f;
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) {
          // In a reversed copy column k = 0 comes from the stored column 3.
          const auto& p = file.Points[file.Patches[patch][j * 4 + (reverse ? 3 - k : k)]];
          // Three values per point and four points per row make 12 values from one row to the
          // next.
          const double* got = &maps[m][(j * 4 + k) * 3];
          EXPECT_EQ(got[0], p[0] * sx) << "map " << m << " j " << j << " k " << k;
          EXPECT_EQ(got[1], p[1] * sy);
          EXPECT_EQ(got[2], p[2]);
        }
    }
  };
  for (const TNuvGLCall& c : gl.Calls()) {
    if (c.Name == "glMapGrid2f") {
      check();
      ++patch;
      maps.clear();
    } else if (c.Name == "glMap2f" && c.Args[0] == GL_MAP2_TEXTURE_COORD_2) {
      EXPECT_EQ(c.Text, "glMap2f(GL_MAP2_TEXTURE_COORD_2, 0, 1, 2, 2, 0, 1, 4, 2, [0, 0, 1, 0, 0, 1, 1, 1])");
    } else if (c.Name == "glMap2f") {
      // The last argument is left out of the comparison. The control points are checked from the
      // call's Data instead.
      EXPECT_EQ(std::vector<double>(c.Args.begin(), c.Args.end() - 1),
                (std::vector<double>{GL_MAP2_VERTEX_3, 0, 1, 3, 4, 0, 1, 12, 4}));
      maps.push_back(c.Data);
    }
  }
  // Checks the tenth patch, which no further glMapGrid2f follows.
  check();
  EXPECT_EQ(patch, 9);
}

TEST_F(NuvSolidsTest, TeapotGridBelowTwoDrawsAsTwo) {
  TNuvTeapot teapot(nullptr);
  teapot.SetGrid(1);
  // The property keeps the 1 it was given, and the lower limit of 2 applies when drawing.
  EXPECT_EQ(teapot.Grid(), 1);
  teapot.EmitGeometry(rci);
  const TStrings once = gl.Texts({"glMapGrid2f", "glEvalMesh2"});
  teapot.SetGrid(2);
  gl.Clear();
  teapot.EmitGeometry(rci);
  // Identical calls for both grids, in number as well as in arguments.
  EXPECT_EQ(gl.Texts({"glMapGrid2f", "glEvalMesh2"}), once);
  EXPECT_EQ(once[0], "glMapGrid2f(2, 0, 1, 2, 0, 1)");
  EXPECT_EQ(once[1], "glEvalMesh2(GL_FILL, 0, 2, 0, 2)");
}

// ---------------------------------------------------------------------------------------
// The generic silhouette of objects without one of their own

TEST(NuvBaseSilhouette, TwentyOneSidedRingAcrossTheViewpointWithAFanOfCaps) {
  TNuvSphere sphere(nullptr);
  sphere.SetRadius(1);
  TSilhouetteRequest request;
  request.Viewpoint = {0, 0, 10};
  request.Style = 1;  // parallel light: the ring has the bounding radius, times 0.98
  auto s = sphere.BuildSilhouette(request);
  // One vertex per side, and two indices per edge make 42.
  ASSERT_EQ(s->Vertices()->Count(), 21);
  ASSERT_EQ(s->Indices()->Count(), 42);
  EXPECT_EQ(s->CapIndices()->Count(), 0);
  for (int i = 0; i < 21; ++i) {
    const TVector v = s->Vertices()->ItemAt(i);
    EXPECT_NEAR(std::hypot(v.X, v.Y), 0.98f, 1e-5);
    EXPECT_NEAR(v.Z, 0, 1e-6);  // perpendicular to the viewpoint
    EXPECT_EQ(v.W, 1);
    // The modulo closes the ring: edge 20 ends at vertex 0.
    EXPECT_EQ(s->Indices()->ItemAt(2 * i + 1), (i + 1) % 21);
  }
  request.CapsRequired = true;
  s = sphere.BuildSilhouette(request);
  // The caps need one more vertex, the centre, appended at index 21 so that the ring's indices
  // stay as they were.
  ASSERT_EQ(s->Vertices()->Count(), 22);
  EXPECT_TRUE(Near(V3(s->Vertices()->ItemAt(21)), {0, 0, 0}));
  // One triangle per side, 21 x 3 = 63. The last begins at entry 60 with the centre and ends at
  // vertex 0, closing the fan.
  ASSERT_EQ(s->CapIndices()->Count(), 63);
  EXPECT_EQ(s->CapIndices()->ItemAt(60), 21);
  EXPECT_EQ(s->CapIndices()->ItemAt(62), 0);
}

// ---------------------------------------------------------------------------------------
// Registry

TEST(NuvSolidsRegistry, ClassesAreRegisteredAtStartUp) {
  for (const char* name : {"TNuvDummyCube", "TNuvPlane", "TNuvSprite", "TNuvCube", "TNuvFrustrum", "TNuvDodecahedron", "TNuvTeapot"}) {
    SCOPED_TRACE(name);
    // Creates each object from its name with no parent, so the pointer here owns it and frees it
    // at the end of the pass.
    std::unique_ptr<TNuvBaseSceneObject> object(CreateSceneObject(name, nullptr));
    EXPECT_EQ(object->ClassName(), name);
  }
}

}  // namespace
