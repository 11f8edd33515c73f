// Sphere, quadric set-up and points on the recording GL: the exact calls they issue.
#include <Nuv/NuvObjects.h>
#include "OpenGL12Calls.h"
#include "MessageOf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "RecordedPrimitives.h"
#include "RecordingGL.h"
#include <Nuv/XOpenGL.h>

using namespace nuv;

namespace {

using TVertex = TRecordedVertex;
using TPrimitive = TRecordedPrimitive;
std::vector<TPrimitive> Primitives(const TRecordingGL& gl) { return RecordedPrimitives(gl); }

// Allows 1e-6 because positions and normals come from float sines and cosines. The trace text
// tells which of several vectors in a test was wrong.
void ExpectNear(const TAffineVector& a, const TAffineVector& b, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(a.X, b.X, 1e-6);
  EXPECT_NEAR(a.Y, b.Y, 1e-6);
  EXPECT_NEAR(a.Z, b.Z, 1e-6);
}

// Gives each test a fresh recorder and a zeroed render context. The derived points fixture
// inherits the same set-up.
class NuvObjectsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Texture coordinates reach the recorder through the dispatch's main-unit mode.
    SetTexCoordMapping(mtcmNull);
    SetTexCoordMapping(mtcmMain);
  }
  // SetTexCoordMapping is a free function whose setting outlasts the fixture object, so it is put
  // back for the tests that follow.
  void TearDown() override { SetTexCoordMapping(mtcmNull); }
  TRecordingGL gl;
  TRenderContextInfo rci{};
};

// ---------------------------------------------------------------------------------------
// Sphere

TEST_F(NuvObjectsTest, DefaultSphereStripsRunFromTheNorthPoleToTheSouthPole) {
  TNuvSphere sphere(nullptr);
  EXPECT_EQ(sphere.Radius(), 0.5f);
  sphere.EmitGeometry(rci);
  const auto prims = Primitives(gl);
  // A default sphere has 16 stacks, one strip each. A strip alternates between its upper and lower
  // ring over 16 slices plus the repeated seam: 2 * 17 = 34 vertices.
  ASSERT_EQ(prims.size(), 16u);
  for (const auto& p : prims) {
    EXPECT_EQ(p.Mode, static_cast<GLenum>(GL_TRIANGLE_STRIP));
    EXPECT_EQ(p.Vertices.size(), 34u);
  }
  // Positions lie on the unit sphere although the radius is 0.5, since glScalef applies the radius
  // later. That is why y is 1 here.
  const TVertex& first = prims.front().Vertices.front();
  ExpectNear(first.P, {0, 1, 0}, "first position");
  ExpectNear(first.N, {0, 1, 0}, "first normal");
  EXPECT_EQ(first.S, 0);
  EXPECT_EQ(first.T, 1);
  const TVertex& last = prims.back().Vertices.back();
  ExpectNear(last.P, {0, -1, 0}, "last position");
  // The seam is sent twice, with s = 0 at the start and s = 1 at the end; sharing one vertex would
  // squeeze the whole image into the last slice.
  EXPECT_EQ(last.S, 1);
  EXPECT_NEAR(last.T, 0, 1e-6);
  // The unit sphere is scaled to the radius inside a saved matrix and polygon state.
  EXPECT_EQ(gl.Texts({"glPushAttrib", "glPushMatrix", "glScalef", "glPopMatrix", "glPopAttrib"}),
            (TStrings{"glPushAttrib(GL_POLYGON_BIT)", "glPushMatrix()", "glScalef(0.5, 0.5, 0.5)", "glPopMatrix()",
                      "glPopAttrib()"}));
  // Outside normals use the winding GL already has, so the front face is not touched.
  EXPECT_EQ(gl.Count("glFrontFace"), 0);
}

TEST_F(NuvObjectsTest, GlobeTextureLandsOnItsMeridiansAndPoles) {
  TNuvSphere sphere(nullptr);
  sphere.SetRadius(5);
  sphere.SetSlices(32);
  sphere.SetStacks(32);
  sphere.EmitGeometry(rci);
  const auto prims = Primitives(gl);
  std::size_t vertices = 0;
  for (const auto& p : prims) vertices += p.Vertices.size();
  // 32 strips of 2 * 33 vertices.
  EXPECT_EQ(vertices, 2112u);
  // Fourth strip: every vertex lies where its (s, t) says on the globe image.
  for (const TVertex& v : prims[3].Vertices) {
    // s goes once round the axis and t from pole to pole: s = 0.25 gives theta = 90 degrees, and t
    // = 0.5 gives phi = 0, the equator.
    const double theta = v.S * 2 * M_PI, phi = (v.T - 0.5) * M_PI;
    ExpectNear(v.P, {static_cast<float>(std::cos(phi) * std::sin(theta)), static_cast<float>(std::sin(phi)),
                     static_cast<float>(std::cos(phi) * std::cos(theta))},
               "position of (s, t)");
    // On the unit sphere the outward normal equals the position.
    ExpectNear(v.N, v.P, "outward unit normal");
  }
  // s = 0 on +Z, s = 0.25 on +X; t = 1 at +Y.
  const TVertex& onX = prims[3].Vertices[2 * 8];
  // Vertices come in pairs, so index 16 is the upper vertex of slice 8, and 8 / 32 = 0.25.
  EXPECT_EQ(onX.S, 0.25f);
  // The upper ring of the fourth strip lies 3 * 180 / 32 = 16.875 degrees from the pole. Its
  // radius is about 0.29, just above the limit.
  EXPECT_GT(onX.P.X, 0.25f);
  EXPECT_NEAR(onX.P.Z, 0, 1e-6);
  EXPECT_GT(prims[3].Vertices[0].P.Z, 0.25f);
}

TEST_F(NuvObjectsTest, HalfSphereStretchesTheTextureOverItsSector) {
  TNuvSphere sphere(nullptr);
  // Limits the longitude to 0..180 degrees. The texture still runs from 0 to 1, so s is measured
  // over the sector and not over the full circle.
  sphere.SetStop(180);
  sphere.SetSlices(4);
  sphere.SetStacks(2);
  sphere.EmitGeometry(rci);
  const auto prims = Primitives(gl);
  ASSERT_EQ(prims.size(), 2u);
  const TVertex& end = prims[0].Vertices.back();  // lower ring of the first strip at 180 degrees
  EXPECT_EQ(end.S, 1);
  // With two stacks the first strip ends at the equator, half way down the image.
  EXPECT_EQ(end.T, 0.5f);
  ExpectNear(end.P, {0, 0, -1}, "the -Z meridian");
}

struct TCapCase {
  const char* name;
  int top, bottom;
  TCapType topCap, bottomCap;
  // The number of triangle fans expected, one for each cap that is really drawn.
  int fans;
};

TEST_F(NuvObjectsTest, CapsOnlyCloseACut) {
  // A cap needs both a cut and a cap type. The second case sets a flat bottom cap, but the bottom
  // is still at -90, so nothing is drawn for it.
  const TCapCase cases[] = {
      {"full sphere ignores caps", 90, -90, ctFlat, ctCenter, 0},
      {"top cut without cap", 45, -90, ctNone, ctFlat, 0},
      {"top cut, flat cap", 45, -90, ctFlat, ctNone, 1},
      {"both cut, both capped", 45, -30, ctCenter, ctFlat, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gl.Clear();
    TNuvSphere sphere(nullptr);
    sphere.SetTop(c.top);
    sphere.SetBottom(c.bottom);
    sphere.SetTopCap(c.topCap);
    sphere.SetBottomCap(c.bottomCap);
    sphere.EmitGeometry(rci);
    int fans = 0;
    for (const auto& p : Primitives(gl))
      if (p.Mode == GL_TRIANGLE_FAN) {
        ++fans;
        // The centre plus 17 rim vertices, where the last repeats the first to close the 16
        // slices.
        EXPECT_EQ(p.Vertices.size(), 18u);
      }
    EXPECT_EQ(fans, c.fans);
  }
}

TEST_F(NuvObjectsTest, FlatAndCentredCapGeometry) {
  const float s45 = static_cast<float>(std::sin(45 * M_PI / 180)), c45 = static_cast<float>(std::cos(45 * M_PI / 180));
  {
    SCOPED_TRACE("flat top cap at 45 degrees");
    TNuvSphere sphere(nullptr);
    sphere.SetTop(45);
    sphere.SetTopCap(ctFlat);
    sphere.EmitGeometry(rci);
    // The top cap is the first primitive sent and the bottom cap the last, which is why this block
    // takes front() and the next one back().
    const TPrimitive fan = Primitives(gl).front();
    ASSERT_EQ(fan.Mode, static_cast<GLenum>(GL_TRIANGLE_FAN));
    ExpectNear(fan.Vertices[0].P, {0, s45, 0}, "centre on the cut plane");
    // The cap shows a disc of the texture around (0.5, 0.5) with radius 0.5, so the rim vertex at
    // theta = 0 gets t = 1.
    EXPECT_EQ(fan.Vertices[0].S, 0.5f);
    EXPECT_EQ(fan.Vertices[0].T, 0.5f);
    for (const TVertex& v : fan.Vertices) ExpectNear(v.N, {0, 1, 0}, "flat normal");
    // Rim from Start: (0, sin, cos) at theta 0, then towards +X.
    ExpectNear(fan.Vertices[1].P, {0, s45, c45}, "first rim vertex");
    EXPECT_EQ(fan.Vertices[1].S, 0.5f);
    EXPECT_EQ(fan.Vertices[1].T, 1.0f);
    EXPECT_GT(fan.Vertices[2].P.X, 0);
  }
  {
    SCOPED_TRACE("centred bottom cap at -30 degrees, walked backwards");
    gl.Clear();
    TNuvSphere sphere(nullptr);
    sphere.SetBottom(-30);
    sphere.SetBottomCap(ctCenter);
    sphere.EmitGeometry(rci);
    const TPrimitive fan = Primitives(gl).back();
    ASSERT_EQ(fan.Mode, static_cast<GLenum>(GL_TRIANGLE_FAN));
    ExpectNear(fan.Vertices[0].P, {0, 0, 0}, "centre at the origin");
    ExpectNear(fan.Vertices[0].N, {0, -1, 0}, "centre normal down");
    const TVertex& rim = fan.Vertices[2];  // theta = 360 - 22.5 degrees: on the -X side
    EXPECT_LT(rim.P.X, 0);
    // The rim point has length 1 and y = -0.5, so the part of the downward vector at right angles
    // to it has length sqrt(1 - 0.25), about 0.87. Normalising it would break this comparison.
    const TAffineVector expected = Vec3PerpendicularPart({0, -1, 0}, rim.P);
    ExpectNear(rim.N, expected, "cone normal, not normalised");
  }
}

// Turning the normals inwards also needs the opposite winding, otherwise the inner faces would be
// treated as back faces. The winding is set to clockwise for the drawing and then returned to
// counter-clockwise.
TEST_F(NuvObjectsTest, InsideSphereReversesNormalsAndWindingForTheCallOnly) {
  TNuvSphere sphere(nullptr);
  sphere.SetNormalDirection(ndInside);
  sphere.SetTop(60);
  sphere.SetTopCap(ctFlat);
  sphere.EmitGeometry(rci);
  EXPECT_EQ(gl.Texts({"glFrontFace"}), (TStrings{"glFrontFace(GL_CW)", "glFrontFace(GL_CCW)"}));
  const auto prims = Primitives(gl);
  // The flat cap comes first, and seen from inside its normal points down. The first strip follows
  // as prims[1].
  ExpectNear(prims[0].Vertices[0].N, {0, -1, 0}, "cap centre");
  for (const TVertex& v : prims[1].Vertices) ExpectNear(v.N, {-v.P.X, -v.P.Y, -v.P.Z}, "inward normal");
  // A second call finds the winding as the first left it.
  gl.Clear();
  sphere.EmitGeometry(rci);
  EXPECT_EQ(gl.Texts({"glFrontFace"}), (TStrings{"glFrontFace(GL_CW)", "glFrontFace(GL_CCW)"}));
}

// Zero is raised to 1, while negative values are kept and simply make the loops run empty.
TEST_F(NuvObjectsTest, SlicesAndStacksEdgeValues) {
  TNuvSphere sphere(nullptr);
  sphere.SetSlices(0);
  EXPECT_EQ(sphere.Slices(), 1);
  sphere.SetStacks(0);
  EXPECT_EQ(sphere.Stacks(), 1);
  sphere.SetSlices(-1);
  sphere.SetStacks(3);
  sphere.EmitGeometry(rci);
  // With slices = -1 the loop over the stacks still opens and closes a strip three times, without
  // vertices. With negative stacks even that is skipped.
  EXPECT_EQ(gl.Count("glBegin"), 3);  // empty strips
  EXPECT_EQ(gl.Count("glEnd"), 3);
  EXPECT_EQ(gl.Count("glVertex3fv"), 0);
  gl.Clear();
  sphere.SetStacks(-2);
  sphere.EmitGeometry(rci);
  EXPECT_EQ(gl.Count("glBegin"), 0);
}

TEST_F(NuvObjectsTest, SphereSettersCompareAndGuardTheLongitudeOrder) {
  TNuvSphere sphere(nullptr);
  // Clears the display list flag before the call, so the result tells whether this one setter
  // marked the object as changed.
  const auto changedBy = [&](auto&& set) {
    sphere.ClearChangeFlag(chDisplayList);
    set();
    return (sphere.ChangeFlags() & chDisplayList) != 0;
  };
  // 0.5 is the default radius, and setting an equal value must not force the display list to be
  // rebuilt.
  EXPECT_FALSE(changedBy([&] { sphere.SetRadius(0.5f); }));
  EXPECT_TRUE(changedBy([&] { sphere.SetRadius(2); }));
  EXPECT_TRUE(changedBy([&] { sphere.SetNormals(nsFlat); }));  // no visible effect, still a change
  EXPECT_FALSE(changedBy([&] { sphere.SetNormals(nsFlat); }));
  EXPECT_TRUE(changedBy([&] { sphere.SetStop(200); }));
  EXPECT_TRUE(changedBy([&] { sphere.SetStart(100); }));

  // Start may not pass Stop: 201 against 200 asserts, and the old value of 100 stays. SetStop
  // guards the same rule from the other side.
  const std::string startText = MessageOf([&] { sphere.SetStart(201); });
  EXPECT_NE(startText.find("Assertion failure"), std::string::npos) << startText;
  EXPECT_NE(startText.find("Source/NuvObjects"), std::string::npos) << startText;
  EXPECT_EQ(sphere.Start(), 100);
  EXPECT_NE(MessageOf([&] { sphere.SetStop(99); }).find("Source/NuvObjects"), std::string::npos);
  EXPECT_EQ(sphere.Stop(), 200);
  sphere.SetStart(200);  // equal limits are allowed
  EXPECT_EQ(sphere.Start(), 200);
  // Latitudes behave differently from longitudes: a value out of range is clamped to 90 or -90
  // without an assertion.
  sphere.SetTop(120);
  EXPECT_EQ(sphere.Top(), 90);
  sphere.SetBottom(-91);
  EXPECT_EQ(sphere.Bottom(), -90);
}

TEST_F(NuvObjectsTest, SphereAssignCopiesShapeButNotCaps) {
  TNuvSphere a(nullptr), b(nullptr);
  a.SetRadius(3);
  a.SetSlices(7);
  a.SetStacks(9);
  a.SetTop(40);
  a.SetBottom(-20);
  a.SetStop(270);
  a.SetStart(30);
  a.SetTopCap(ctFlat);
  a.SetNormalDirection(ndInside);
  a.SetNormals(nsNone);
  b.Assign(&a);
  EXPECT_EQ(b.Radius(), 3);
  EXPECT_EQ(b.Slices(), 7);
  EXPECT_EQ(b.Stacks(), 9);
  EXPECT_EQ(b.Top(), 40);
  EXPECT_EQ(b.Bottom(), -20);
  EXPECT_EQ(b.Start(), 30);
  EXPECT_EQ(b.Stop(), 270);
  // The source has a flat top cap, but the copy keeps its default. Code that needs the caps must
  // set them after Assign.
  EXPECT_EQ(b.TopCap(), ctNone);
  EXPECT_EQ(b.NormalDirection(), ndInside);
  EXPECT_EQ(b.Normals(), nsNone);
}

TEST_F(NuvObjectsTest, SphereExtentsAndRayHits) {
  TNuvSphere sphere(nullptr);
  sphere.SetRadius(-2);
  // The extents use the absolute radius, so a negative radius still gives a valid box.
  const TVector e = sphere.UnscaledHalfExtents();
  EXPECT_EQ(e.X, 2);
  EXPECT_EQ(e.Y, 2);
  EXPECT_EQ(e.Z, 2);
  EXPECT_EQ(e.W, 0);

  sphere.SetRadius(2);
  sphere.Position()->SetPosition(1, 2, 3);
  sphere.Scale()->SetDirection(1.5f, 1.5f, 1.5f);
  TVector hit{}, normal{};
  // The direction has length 4, so the hit point must not depend on a unit vector. The sphere is
  // centred at z = 3 with radius 2 * 1.5 = 3, and the ray coming down from z = 13 meets it at 6.
  ASSERT_TRUE(sphere.IntersectRay({1, 2, 13, 1}, {0, 0, -4, 0}, &hit, &normal));
  EXPECT_NEAR(hit.X, 1, 1e-5);
  EXPECT_NEAR(hit.Y, 2, 1e-5);
  EXPECT_NEAR(hit.Z, 6, 1e-5);  // radius 2 scaled by 1.5
  EXPECT_NEAR(normal.X, 0, 1e-5);
  EXPECT_NEAR(normal.Z, 3, 1e-5);  // not normalised: radius times scale
  EXPECT_EQ(normal.W, 0);
  // Both output pointers may be left out when only the yes or no matters.
  ASSERT_TRUE(sphere.IntersectRay({1, 2, 13, 1}, {0, 0, -1, 0}));  // no outputs asked for

  TVector untouched{7, 7, 7, 7};
  // The ray passes 9 units beside the centre of a sphere of radius 3. On a miss the outputs keep
  // their old contents, so callers must test the result before they use them.
  EXPECT_FALSE(sphere.IntersectRay({10, 2, 13, 1}, {0, 0, -1, 0}, &untouched, &untouched));
  EXPECT_EQ(untouched.X, 7);
  EXPECT_EQ(untouched.W, 7);
}

// ---------------------------------------------------------------------------------------
// Quadric set-up

TEST_F(NuvObjectsTest, PrepareQuadricMapsNormalsAndOrientation) {
  struct Case {
    const char* name;
    TNormalSmoothing normals;
    TNormalDirection direction;
    const char *mode, *orientation, *inverted;
  };
  const Case cases[] = {
      {"flat outside", nsFlat, ndOutside, "GLU_FLAT", "GLU_OUTSIDE", "GLU_INSIDE"},
      {"smooth inside", nsSmooth, ndInside, "GLU_SMOOTH", "GLU_INSIDE", "GLU_OUTSIDE"},
      {"none outside", nsNone, ndOutside, "GLU_NONE", "GLU_OUTSIDE", "GLU_INSIDE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gl.Clear();
    TNuvQuadricObject q(nullptr);
    q.SetNormals(c.normals);
    q.SetNormalDirection(c.direction);
    GLUquadric* quadric = gluNewQuadric();
    q.PrepareQuadric(quadric);
    // Leaves the quadric inverted on purpose. The second PrepareQuadric must then set the complete
    // state again and not rely on defaults.
    q.ApplyInvertedQuadricOrientation(quadric);
    gl.Clear();
    q.PrepareQuadric(quadric);
    const TStrings texts = gl.Texts();
    // The four settings are draw style, normals, orientation and texture, in that order. Args[0]
    // is the quadric handle, so the value is found in Args[1].
    ASSERT_EQ(texts.size(), 4u);
    // Argument text after the handle: "gluQuadricDrawStyle(ptr, GLU_FILL)".
    const auto arg = [](const std::string& t) { return t.substr(t.find(", ") + 2, t.size() - t.find(", ") - 3); };
    EXPECT_EQ(gl.Calls()[0].Name, "gluQuadricDrawStyle");
    EXPECT_EQ(gl.Calls()[0].Args[1], GLU_FILL);
    EXPECT_EQ(gl.Calls()[1].Name, "gluQuadricNormals");
    EXPECT_EQ(gl.Calls()[2].Name, "gluQuadricOrientation");
    EXPECT_EQ(gl.Calls()[3].Name, "gluQuadricTexture");
    EXPECT_EQ(gl.Calls()[3].Args[1], GL_TRUE);
    // Turns the names in the case table into the recorded numbers; at() throws on a name that is
    // missing here.
    const std::map<std::string, double> values = {{"GLU_FLAT", GLU_FLAT},     {"GLU_SMOOTH", GLU_SMOOTH},
                                                  {"GLU_NONE", GLU_NONE},     {"GLU_INSIDE", GLU_INSIDE},
                                                  {"GLU_OUTSIDE", GLU_OUTSIDE}};
    EXPECT_EQ(gl.Calls()[1].Args[1], values.at(c.mode)) << arg(texts[1]);
    EXPECT_EQ(gl.Calls()[2].Args[1], values.at(c.orientation)) << arg(texts[2]);
    gl.Clear();
    q.ApplyInvertedQuadricOrientation(quadric);
    // The inverted call sends the opposite orientation, as needed for faces that look the other
    // way on the same quadric.
    EXPECT_EQ(gl.Calls()[0].Args[1], values.at(c.inverted));
  }
}

// ---------------------------------------------------------------------------------------
// Points

class NuvPointsTest : public NuvObjectsTest {
protected:
  TNuvPoints points{nullptr};
  // Point i is (i, 2i, -1), so each one can be recognised: a later test expects Y = 6 at index 3.
  void AddPositions(int n) {
    for (int i = 0; i < n; ++i) points.Positions()->Add(TAffineVector{static_cast<float>(i), 2.0f * i, -1.0f});
  }
  // Colour i starts at red 0.25 * i, which makes the first one (0, 0.5, 1, 1) and the second one
  // easy to tell apart.
  void AddColors(int n) {
    for (int i = 0; i < n; ++i) points.Colors()->Add(TVector{0.25f * i, 0.5f, 1.0f - 0.1f * i, 1});
  }
};

TEST_F(NuvPointsTest, ExactCallsOfAColouredRoundCloud) {
  AddPositions(3);
  AddColors(3);
  points.SetSize(4);
  points.SetStyle(psRound);
  points.EmitGeometry(rci);
  // The order matters. Lighting, blending, alpha test and point smoothing change after
  // glPushAttrib(GL_ENABLE_BIT), so glPopAttrib brings them back. The vertex and colour arrays are
  // client state, which that push does not save, so they are switched off by hand.
  EXPECT_EQ(gl.Texts(), (TStrings{
                            "glColorPointer(4, GL_FLOAT, 0, ptr)",
                            "glEnableClientState(GL_COLOR_ARRAY)",
                            "glPushAttrib(GL_ENABLE_BIT)",
                            "glDisable(GL_LIGHTING)",
                            "glVertexPointer(3, GL_FLOAT, 0, ptr)",
                            "glEnableClientState(GL_VERTEX_ARRAY)",
                            "glPointSize(4)",
                            "glEnable(GL_POINT_SMOOTH)",
                            "glEnable(GL_ALPHA_TEST)",
                            "glAlphaFunc(GL_GREATER, 0.5)",
                            "glDisable(GL_BLEND)",
                            "glDrawArrays(GL_POINTS, 0, 3)",
                            "glDisableClientState(GL_VERTEX_ARRAY)",
                            "glDisableClientState(GL_COLOR_ARRAY)",
                            "glPopAttrib()",
                        }))
      << gl.Dump();
}

TEST_F(NuvPointsTest, EachStyleSetsItsStateInsideTheSavedEnables) {
  struct Case {
    const char* name;
    TNuvPointStyle style;
    TStrings state;
  };
  const Case cases[] = {
      {"square", psSquare, {"glDisable(GL_BLEND)"}},
      {"round",
       psRound,
       {"glEnable(GL_POINT_SMOOTH)", "glEnable(GL_ALPHA_TEST)", "glAlphaFunc(GL_GREATER, 0.5)", "glDisable(GL_BLEND)"}},
      {"smooth",
       psSmooth,
       {"glEnable(GL_POINT_SMOOTH)", "glEnable(GL_ALPHA_TEST)", "glAlphaFunc(GL_NOTEQUAL, 0)", "glEnable(GL_BLEND)",
        "glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)"}},
      {"smooth additive",
       psSmoothAdditive,
       {"glEnable(GL_POINT_SMOOTH)", "glEnable(GL_ALPHA_TEST)", "glAlphaFunc(GL_NOTEQUAL, 0)", "glEnable(GL_BLEND)",
        "glBlendFunc(GL_SRC_ALPHA, GL_ONE)"}},
  };
  AddPositions(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    points.SetStyle(c.style);
    gl.Clear();
    points.EmitGeometry(rci);
    const TStrings all = gl.Texts();
    const auto size = std::find(all.begin(), all.end(), "glPointSize(1)");
    const auto draw = std::find(all.begin(), all.end(), "glDrawArrays(GL_POINTS, 0, 2)");
    // Both searches must succeed before the iterators are used as a range.
    ASSERT_TRUE(size != all.end() && draw != all.end()) << gl.Dump();
    // Takes what lies between the point size and the draw call, which is exactly the part that
    // depends on the style.
    EXPECT_EQ(TStrings(size + 1, draw), c.state);
    EXPECT_EQ(all.back(), "glPopAttrib()");  // restores the enables after the draw
  }
}

TEST_F(NuvPointsTest, ListLengthsDecideColoursAndCount) {
  const TStrings arrays{"glColorPointer(4, GL_FLOAT, 0, ptr)", "glEnableClientState(GL_COLOR_ARRAY)",
                        "glEnableClientState(GL_VERTEX_ARRAY)", "glDisableClientState(GL_VERTEX_ARRAY)",
                        "glDisableClientState(GL_COLOR_ARRAY)"};
  struct Case {
    const char* name;
    int positions, colors;
    TStrings colorCalls;
    const char* draw;
  };
  // No colour means white for the whole cloud and a single colour is sent once for all points.
  // From several colours on, an array is used, and the draw count is the smaller of the two lists:
  // 10 positions with 3 colours draw 3 points, so the colour array is never read past its end.
  const Case cases[] = {
      {"empty: one white point at the origin", 0, 0,
       {"glColor4f(1, 1, 1, 1)", "glEnableClientState(GL_VERTEX_ARRAY)", "glDisableClientState(GL_VERTEX_ARRAY)"},
       "glDrawArrays(GL_POINTS, 0, 1)"},
      {"one colour for all", 3, 1,
       {"glColor4fv([0, 0.5, 1, 1])", "glEnableClientState(GL_VERTEX_ARRAY)",
        "glDisableClientState(GL_VERTEX_ARRAY)"},
       "glDrawArrays(GL_POINTS, 0, 3)"},
      {"fewer colours than positions", 10, 3, arrays, "glDrawArrays(GL_POINTS, 0, 3)"},
      {"more colours than positions", 2, 5, arrays, "glDrawArrays(GL_POINTS, 0, 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    points.Positions()->ResetToEmpty();
    points.Colors()->ResetToEmpty();
    AddPositions(c.positions);
    AddColors(c.colors);
    gl.Clear();
    points.EmitGeometry(rci);
    // Texts with a list of names returns just those calls in order, so style and size calls do not
    // disturb the comparison.
    EXPECT_EQ(gl.Texts({"glColor4f", "glColor4fv", "glColorPointer", "glEnableClientState", "glDisableClientState"}),
              c.colorCalls);
    EXPECT_TRUE(gl.Contains(c.draw)) << gl.Dump();
  }
}

TEST_F(NuvPointsTest, NoZWriteLocksAndParametersWrapTheDraw) {
  // Switches the extensions on by hand, so that the test does not depend on what a driver reports.
  GLExt.EXT_compiled_vertex_array = true;
  GLExt.ARB_point_parameters = true;
  // Arrays are locked from 65 points on; 64 is the largest count that is drawn without a lock.
  AddPositions(65);
  points.SetNoZWrite(true);
  TNuvPointParameters* pp = points.PointParameters();
  pp->SetEnabled(true);
  pp->SetMinSize(2);
  pp->SetMaxSize(40);
  pp->SetFadeTresholdSize(3);
  pp->DistanceAttenuation()->SetDirection(1, 0.5f, 0.25f);
  points.EmitGeometry(rci);
  // The settings nest: depth mask outside, point parameters within it, the lock directly round the
  // draw. After the draw the parameters go back to 0, 128, 1 and [1, 0, 0], so later points are
  // not affected.
  EXPECT_EQ(gl.Texts({"glDepthMask", "glPointParameterfARB", "glPointParameterfvARB", "glLockArraysEXT",
                      "glDrawArrays", "glUnlockArraysEXT"}),
            (TStrings{
                "glDepthMask(GL_FALSE)",
                "glPointParameterfARB(GL_POINT_SIZE_MIN_ARB, 2)",
                "glPointParameterfARB(GL_POINT_SIZE_MAX_ARB, 40)",
                "glPointParameterfARB(GL_POINT_FADE_THRESHOLD_SIZE_ARB, 3)",
                "glPointParameterfvARB(GL_POINT_DISTANCE_ATTENUATION_ARB, [1, 0.5, 0.25])",
                "glLockArraysEXT(0, 65)",
                "glDrawArrays(GL_POINTS, 0, 65)",
                "glUnlockArraysEXT()",
                "glPointParameterfARB(GL_POINT_SIZE_MIN_ARB, 0)",
                "glPointParameterfARB(GL_POINT_SIZE_MAX_ARB, 128)",
                "glPointParameterfARB(GL_POINT_FADE_THRESHOLD_SIZE_ARB, 1)",
                "glPointParameterfvARB(GL_POINT_DISTANCE_ATTENUATION_ARB, [1, 0, 0])",
                "glDepthMask(GL_TRUE)",
            }))
      << gl.Dump();

  struct Case {
    const char* name;
    int positions;
    bool cva, pointParameters, enabled;
    // parameterCalls is 8 when parameters are active: four calls before the draw and four that
    // reset them. They need both the extension and Enabled.
    int locks, parameterCalls;
  };
  const Case cases[] = {
      {"64 points are not locked", 64, true, true, true, 0, 8},
      {"no compiled arrays", 65, false, true, true, 0, 8},
      {"parameters unsupported", 65, true, false, true, 1, 0},
      {"parameters disabled", 65, true, true, false, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    points.Positions()->ResetToEmpty();
    AddPositions(c.positions);
    GLExt.EXT_compiled_vertex_array = c.cva;
    GLExt.ARB_point_parameters = c.pointParameters;
    pp->SetEnabled(c.enabled);
    gl.Clear();
    points.EmitGeometry(rci);
    EXPECT_EQ(gl.Count("glLockArraysEXT"), c.locks);
    EXPECT_EQ(gl.Count("glUnlockArraysEXT"), c.locks);
    EXPECT_EQ(gl.Count("glPointParameterfARB") + gl.Count("glPointParameterfvARB"), c.parameterCalls);
  }
}

TEST_F(NuvPointsTest, UnknownStyleFailsWithBalancedState) {
  AddPositions(2);
  AddColors(2);
  // A value outside the enum reaches the style selection after arrays and attributes are already
  // set up. The failure must still undo them, or the next object would draw with leftover state.
  points.SetStyle(static_cast<TNuvPointStyle>(7));
  const std::string text = MessageOf([&] { points.EmitGeometry(rci); });
  EXPECT_NE(text.find("Source/NuvObjects"), std::string::npos) << text;
  EXPECT_EQ(gl.Count("glDrawArrays"), 0);
  EXPECT_EQ(gl.Count("glPushAttrib"), gl.Count("glPopAttrib"));
  EXPECT_EQ(gl.Count("glEnableClientState"), gl.Count("glDisableClientState"));
}

// Static points may be kept in a display list, so the direct rendering flag is dropped. The flag
// against culling stays in both states.
TEST_F(NuvPointsTest, StaticDecidesDirectRendering) {
  EXPECT_TRUE(points.ObjectStyle() & sfDirectRender);
  EXPECT_TRUE(points.ObjectStyle() & sfNoCulling);
  points.SetStatic(true);
  EXPECT_FALSE(points.ObjectStyle() & sfDirectRender);
  EXPECT_TRUE(points.ObjectStyle() & sfNoCulling);
  points.SetStatic(false);
  EXPECT_TRUE(points.ObjectStyle() & sfDirectRender);
}

TEST_F(NuvPointsTest, AssignCopiesListsSizeAndStyleOnly) {
  AddPositions(4);
  AddColors(2);
  points.SetSize(6);
  points.SetStyle(psSmooth);
  points.SetNoZWrite(true);
  points.SetStatic(true);
  points.PointParameters()->SetMaxSize(10);
  TNuvPoints copy(nullptr);
  copy.Assign(&points);
  EXPECT_EQ(copy.Positions()->Count(), 4);
  EXPECT_EQ(copy.Positions()->ItemAt(3).Y, 6);
  EXPECT_EQ(copy.Colors()->Count(), 2);
  EXPECT_EQ(copy.Colors()->ItemAt(1).X, 0.25f);
  EXPECT_EQ(copy.Size(), 6);
  EXPECT_EQ(copy.Style(), psSmooth);
  EXPECT_FALSE(copy.NoZWrite());
  EXPECT_FALSE(copy.Static());
  // The source was given 10, but the copy still has the default 128: point parameters, like
  // NoZWrite and Static, are left to the caller.
  EXPECT_EQ(copy.PointParameters()->MaxSize(), 128);
}

// ---------------------------------------------------------------------------------------
// Point parameters

TEST(NuvPointParameters, SizesClampAndAssignSkipsEnabled) {
  TNuvPointParameters a(nullptr), b(nullptr);
  // Negative sizes are raised to 0, not refused.
  a.SetMinSize(-5);
  EXPECT_EQ(a.MinSize(), 0);
  a.SetMaxSize(-1);
  EXPECT_EQ(a.MaxSize(), 0);
  a.SetMaxSize(64);
  a.SetFadeTresholdSize(2.5f);
  a.SetEnabled(true);
  a.DistanceAttenuation()->SetDirection(0, 1, 2);
  b.Assign(&a);
  EXPECT_EQ(b.MaxSize(), 64);
  EXPECT_EQ(b.FadeTresholdSize(), 2.5f);
  EXPECT_EQ(b.DistanceAttenuation()->Z(), 2);
  // Enabled stays off in the copy although the source has it on, so assigning parameters never
  // switches them on.
  EXPECT_FALSE(b.Enabled());
  TNuvColor other(nullptr);
  b.Assign(&other);  // ignored, no exception
  EXPECT_EQ(b.MaxSize(), 64);
}

TEST(NuvPointParameters, ChangesReachTheScene) {
  int changes = 0;
  TNuvPoints points(nullptr);
  points.PointParameters()->OnChanged = [&](TObject*) { ++changes; };
  points.PointParameters()->SetEnabled(true);
  // Setting the same value again raises no event, so the three calls give two changes.
  points.PointParameters()->SetEnabled(true);
  points.PointParameters()->SetMinSize(1);
  EXPECT_EQ(changes, 2);
}

// Returns the object's properties as bytes. WriteEnd adds the closing zero, so an object with
// nothing to store gives a string of one zero byte.
std::string Written(TPersistent& object) {
  TMemoryStream stream;
  TBinaryPropertyWriter writer(stream);
  writer.WriteProperties(object);
  writer.WriteEnd();
  return stream.Bytes();
}

TEST(NuvPointParameters, PointParamsIsWrittenOnlyWhenNotDefault) {
  TNuvPointParameters p(nullptr);
  EXPECT_EQ(Written(p), std::string(1, '\0'));
  p.SetEnabled(true);  // not part of the property
  EXPECT_EQ(Written(p), std::string(1, '\0'));

  struct Case {
    const char* name;
    float min, max, fade;
  };
  // The first three cases move a single value away from the defaults 0, 128 and 1. One difference
  // is enough to write all three values.
  const Case cases[] = {{"min", 1.5f, 128, 1}, {"max", 0, 64, 1}, {"fade", 0, 128, 0.25f}, {"all", 2, 96, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNuvPointParameters q(nullptr);
    q.SetMinSize(c.min);
    q.SetMaxSize(c.max);
    q.SetFadeTresholdSize(c.fade);
    const std::string bytes = Written(q);
    const std::string name = "\x0BPointParams";
    // 12 bytes of name with its length, 1 of type, 4 of payload length, 12 for three floats and 1
    // closing zero: 30 in all.
    ASSERT_EQ(bytes.size(), name.size() + 1 + 4 + 12 + 1);
    EXPECT_EQ(bytes.substr(0, name.size()), name);
    EXPECT_EQ(bytes[name.size()], 10);
    std::uint32_t length = 0;
    // Copied with memcpy because the number lies at an odd offset in the string, where reading
    // through a cast pointer would not be allowed.
    std::memcpy(&length, bytes.data() + name.size() + 1, 4);
    EXPECT_EQ(length, 12u);
    float sizes[3];
    std::memcpy(sizes, bytes.data() + name.size() + 5, 12);
    EXPECT_EQ(sizes[0], c.min);
    EXPECT_EQ(sizes[1], c.max);
    EXPECT_EQ(sizes[2], c.fade);

    // Reads the bytes into a new object with default values, so a value that was not restored
    // shows up against the case.
    TNuvPointParameters r(nullptr);
    TMemoryStream in(bytes);
    TBinaryPropertyReader reader(in);
    reader.ReadProperties(r);
    EXPECT_EQ(r.MinSize(), c.min);
    EXPECT_EQ(r.MaxSize(), c.max);
    EXPECT_EQ(r.FadeTresholdSize(), c.fade);
  }
}

TEST(NuvPointParameters, ShortPointParamsPayloadFails) {
  const std::string name = "\x0BPointParams";
  // The payload announces and holds 8 bytes where three floats need 12. The four length bytes are
  // given with an explicit count because they contain zeros.
  std::string bytes = name + '\x0A' + std::string("\x08\x00\x00\x00", 4) + std::string(8, '\0') + '\0';
  TMemoryStream in(bytes);
  TNuvPointParameters r(nullptr);
  TBinaryPropertyReader reader(in);
  EXPECT_THROW(reader.ReadProperties(r), EReadError);
  // No size may have changed before the failure. This is stricter than the coordinates reader,
  // which accepts a short payload and fills what it covers.
  EXPECT_EQ(r.MaxSize(), 128);
}

TEST(NuvObjectsRegistry, ClassesAreRegisteredAtStartUp) {
  for (const char* name : {"TNuvSphere", "TNuvPoints"}) {
    SCOPED_TRACE(name);
    // The test registers nothing itself, so creation by name works only if both classes were
    // registered before it ran. Without an owner the caller has to delete the object, hence the
    // unique_ptr.
    std::unique_ptr<TNuvBaseSceneObject> object(CreateSceneObject(name, nullptr));
    EXPECT_EQ(object->ClassName(), name);
  }
}

}  // namespace
