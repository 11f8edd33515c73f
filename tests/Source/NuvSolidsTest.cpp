// Dummy cube, plane, sprite, cube, frustrum, dodecahedron and teapot on the recording GL:
// their exact calls, setters, streamed bytes, ray hits and silhouettes.
#include "NuvObjects.h"
#include "MessageOf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "NullContext.h"
#include "RecordingGL.h"
#include "XOpenGL.h"

namespace {

// One emitted vertex with the texture coordinate and normal current when it was sent.
struct TVertex {
  float S, T;
  TAffineVector N, P;
};
struct TPrimitive {
  GLenum Mode;
  std::vector<TVertex> Vertices;
};

float F(double v) { return static_cast<float>(v); }

// Replays the recorded immediate-mode calls into primitives.
std::vector<TPrimitive> Primitives(const TRecordingGL& gl) {
  std::vector<TPrimitive> out;
  float s = 0, t = 0;
  TAffineVector n{};
  for (const TNuvGLCall& c : gl.Calls()) {
    if (c.Name == "glBegin") {
      out.push_back({static_cast<GLenum>(c.Args[0]), {}});
    } else if (c.Name == "glTexCoord2f") {
      s = F(c.Args[0]);
      t = F(c.Args[1]);
    } else if (c.Name == "glTexCoord2fv") {
      s = F(c.Data[0]);
      t = F(c.Data[1]);
    } else if (c.Name == "glNormal3f") {
      n = {F(c.Args[0]), F(c.Args[1]), F(c.Args[2])};
    } else if (c.Name == "glNormal3fv") {
      n = {F(c.Data[0]), F(c.Data[1]), F(c.Data[2])};
    } else if (c.Name == "glVertex3f" || c.Name == "glVertex3fv" || c.Name == "glVertex2f") {
      const std::vector<double>& v = c.Name == "glVertex3fv" ? c.Data : c.Args;
      const TAffineVector p{F(v[0]), F(v[1]), v.size() > 2 ? F(v[2]) : 0.0f};
      if (!out.empty()) out.back().Vertices.push_back({s, t, n, p});
    }
  }
  return out;
}

::testing::AssertionResult Near(const TAffineVector& a, const TAffineVector& b, float tolerance = 1e-5f) {
  if (std::fabs(a.X - b.X) <= tolerance && std::fabs(a.Y - b.Y) <= tolerance && std::fabs(a.Z - b.Z) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.X << ", " << a.Y << ", " << a.Z << ") is not (" << b.X << ", "
                                       << b.Y << ", " << b.Z << ")";
}
TAffineVector V3(const TVector& v) { return {v.X, v.Y, v.Z}; }

std::string Written(TPersistent& object) {
  TMemoryStream stream;
  TBinaryPropertyWriter writer(stream);
  writer.WriteProperties(object);
  writer.WriteEnd();
  return stream.Bytes();
}
std::string LE32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Floats(std::initializer_list<float> values) {
  std::string s;
  for (float v : values) s.append(reinterpret_cast<const char*>(&v), 4);
  return s;
}

class NuvSolidsTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetTexCoordMapping(mtcmNull);
    SetTexCoordMapping(mtcmMain);
  }
  void TearDown() override { SetTexCoordMapping(mtcmNull); }
  TRecordingGL gl;
  TRenderContextInfo rci{};
};

// ---------------------------------------------------------------------------------------
// Wire cube and dummy cube

TEST_F(NuvSolidsTest, DottedWireCubeExactCalls) {
  EmitWireframeCube(true, {1, 0.5f, 0.25f, 1}, 2);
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
  EXPECT_EQ(gl.Texts(), expected);
}

TEST_F(NuvSolidsTest, WireCubeCoversTheTwelveEdgesOnce) {
  EmitWireframeCube(false, {1, 1, 1, 1}, 1);
  EXPECT_EQ(gl.Count("glLineStipple"), 0);
  EXPECT_FALSE(gl.Contains("glEnable(GL_BLEND)"));
  std::set<std::pair<std::array<float, 3>, std::array<float, 3>>> edges;
  const auto prims = Primitives(gl);
  ASSERT_EQ(prims.size(), 2u);
  const auto add = [&](const TAffineVector& a, const TAffineVector& b) {
    std::array<float, 3> x{a.X, a.Y, a.Z}, y{b.X, b.Y, b.Z};
    // An edge of the cube differs from its other end in exactly one coordinate.
    EXPECT_EQ((x[0] != y[0]) + (x[1] != y[1]) + (x[2] != y[2]), 1);
    edges.insert({std::min(x, y), std::max(x, y)});
  };
  for (std::size_t i = 1; i < prims[0].Vertices.size(); ++i) add(prims[0].Vertices[i - 1].P, prims[0].Vertices[i].P);
  for (std::size_t i = 0; i < prims[1].Vertices.size(); i += 2) add(prims[1].Vertices[i].P, prims[1].Vertices[i + 1].P);
  EXPECT_EQ(edges.size(), 12u);
}

TEST_F(NuvSolidsTest, DummyCubeDrawsOnlyAtDesignTimeOrWhenAskedTo) {
  TNuvDummyCube cube(nullptr);
  EXPECT_TRUE(cube.ObjectStyle() & sfDirectRender);
  cube.EmitGeometry(rci);
  EXPECT_TRUE(gl.Calls().empty());
  cube.SetDesigning(true);
  cube.EmitGeometry(rci);
  EXPECT_TRUE(gl.Contains("glLineStipple(1, 52428)"));
  EXPECT_TRUE(gl.Contains("glColor4fv([1, 1, 1, 1])"));
  cube.SetDesigning(false);
  cube.SetVisibleAtRunTime(true);
  cube.SetCubeSize(4);
  TNuvColor red(nullptr, {1, 0, 0, 1});
  cube.SetEdgeColor(&red);
  gl.Clear();
  cube.EmitGeometry(rci);
  EXPECT_TRUE(gl.Contains("glLineStipple(1, 52428)"));  // dotted at run time too
  EXPECT_TRUE(gl.Contains("glVertex3f(2, -2, -2)"));
  EXPECT_TRUE(gl.Contains("glColor4fv([1, 0, 0, 1])"));
}

TEST_F(NuvSolidsTest, DummyCubeExtentsCentreAndCopies) {
  TNuvDummyCube cube(nullptr);
  cube.SetCubeSize(-3);
  EXPECT_EQ(cube.UnscaledHalfExtents().X, 1.5f);
  EXPECT_EQ(cube.UnscaledHalfExtents().W, 0);
  EXPECT_FALSE(cube.IntersectRay({0, 0, 5, 1}, {0, 0, -1, 0}));
  cube.Position()->SetPosition(1, 1, 1);
  EXPECT_EQ(V3(cube.AbsoluteCenterPoint()).X, 1);
  auto* a = cube.CreateChild<TNuvDummyCube>();
  auto* b = cube.CreateChild<TNuvDummyCube>();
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
  EXPECT_NE(copy.EdgeColor(), cube.EdgeColor());
  EXPECT_TRUE(copy.VisibleAtRunTime());
  EXPECT_EQ(copy.Count(), 2);
}

TEST_F(NuvSolidsTest, AmalgamateAddsResetStateAndFreesTheListWhenOff) {
  TNuvDummyCube cube(nullptr);
  cube.SetAmalgamate(true);
  EXPECT_TRUE(cube.ObjectStyle() & sfResetStateAfter);
  cube.SetAmalgamate(false);
  EXPECT_FALSE(cube.ObjectStyle() & sfResetStateAfter);
}

// A scene rendered on the recording GL through a null context.
struct AmalgamationFixture : NuvSolidsTest {
  AmalgamationFixture() {
    OpenGLVersion1_1 = true;
    RegisterNullContextClass();
    camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
    camera->Position()->SetPosition(0, 0, 10);
    buffer.SetViewport(0, 0, 64, 64);
    buffer.CreateContext(TNuvDevice{}, true);
    buffer.SetCamera(camera);
  }
  ~AmalgamationFixture() override {
    scene.Objects()->FreeChildren();
    buffer.DestroyContext();
  }
  TNuvScene scene{nullptr};
  TNuvSceneBuffer buffer{nullptr};
  TNuvCamera* camera = nullptr;
};

TEST_F(AmalgamationFixture, FirstFrameCompilesTheSubtreeLaterFramesReplayIt) {
  auto* group = scene.Objects()->CreateChild<TNuvDummyCube>();
  auto* plane = group->CreateChild<TNuvPlane>();
  auto* inner = group->CreateChild<TNuvDummyCube>();
  inner->SetVisibleAtRunTime(true);
  group->SetAmalgamate(true);
  gl.Clear();
  buffer.Render();
  // One list, holding the plane's quad and the inner wire cube, called at once.
  EXPECT_EQ(gl.Count("glNewList"), 1) << gl.Dump();
  const GLuint list = group->AmalgamationList();
  ASSERT_NE(list, 0u);
  EXPECT_TRUE(gl.Contains(Format("glNewList(%u, GL_COMPILE)", list)));
  EXPECT_TRUE(gl.Contains(Format("glCallList(%u)", list)));
  EXPECT_EQ(gl.Count("glCallList"), 1);  // the plane emits directly into the group's list
  EXPECT_EQ(gl.Count("glLineStipple"), 1);
  EXPECT_EQ(gl.Count("glVertex2f"), 4);

  gl.Clear();
  buffer.Render();
  EXPECT_EQ(gl.Count("glNewList"), 0);
  EXPECT_EQ(gl.Count("glVertex2f"), 0);
  EXPECT_TRUE(gl.Contains(Format("glCallList(%u)", list)));

  // The cube's own GeometryChanged frees the list; the next frame compiles anew.
  plane->SetWidth(3);  // a child's change alone keeps the list
  EXPECT_EQ(group->AmalgamationList(), list);
  group->GeometryChanged();
  EXPECT_EQ(group->AmalgamationList(), 0u);
  EXPECT_EQ(gl.LiveLists().count(list), 0u);
  gl.Clear();
  buffer.Render();
  EXPECT_EQ(gl.Count("glNewList"), 1);
  EXPECT_TRUE(gl.Contains("glVertex2f(1.5, 0.5)"));

  group->SetAmalgamate(false);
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
  EXPECT_EQ(prims[0].Vertices[0].S, 1);
  EXPECT_EQ(prims[0].Vertices[0].T, 0.5f);
  EXPECT_EQ(prims[0].Vertices[2].S, 0);
}

TEST_F(NuvSolidsTest, PlaneMeshEmitsOneStripPerRow) {
  TNuvPlane plane(nullptr);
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
    EXPECT_EQ(p.Vertices.size(), 6u);
  }
  // Row 1: upper edge y = 0.5 first, lower y = -0.5; texture t follows the rows.
  const auto& row = prims[1].Vertices;
  EXPECT_TRUE(Near(row[0].P, {-1, 0.5f, 0}));
  EXPECT_TRUE(Near(row[1].P, {-1, -0.5f, 0}));
  EXPECT_TRUE(Near(row[5].P, {1, -0.5f, 0}));
  EXPECT_FLOAT_EQ(row[0].T, 6 / 3.0f * 1);  // (j + 1) dv with t1 = 3 tiles x scope 1
  EXPECT_FLOAT_EQ(row[1].T, 1);
  EXPECT_FLOAT_EQ(row[4].S, 2);
  // Counter-clockwise seen from +Z: the first triangle turns left.
  const TAffineVector a = row[0].P, b = row[1].P, c = row[2].P;
  EXPECT_GT((b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X), 0);
}

TEST_F(NuvSolidsTest, PlaneSettersCapScopesAndCompare) {
  TNuvPlane plane(nullptr);
  EXPECT_TRUE(plane.ObjectStyle() & sfDirectRender);
  EXPECT_EQ(plane.Style(), psSingleQuad | psTileTexture);
  plane.SetXScope(3);
  EXPECT_EQ(plane.XScope(), 1);
  plane.SetYScope(0.25f);
  EXPECT_EQ(plane.YScope(), 0.25f);
  plane.SetWidth(-6);
  plane.SetHeight(2);
  EXPECT_EQ(plane.UnscaledHalfExtents().X, 3);
  EXPECT_EQ(plane.UnscaledHalfExtents().Y, 1);
  EXPECT_EQ(plane.UnscaledHalfExtents().Z, 0);
  TNuvPlane copy(nullptr);
  copy.Assign(&plane);
  EXPECT_EQ(copy.Width(), -6);
  EXPECT_EQ(copy.Height(), 2);
  EXPECT_EQ(copy.YScope(), 1);  // not copied
}

struct TRay {
  const char* name;
  TVector start, direction;
  bool hit;
  TAffineVector point, normal;
};

TEST_F(NuvSolidsTest, PlaneRayHits) {
  TNuvPlane plane(nullptr);
  plane.SetWidth(2);
  plane.SetHeight(1);
  plane.Position()->SetPosition(0, 0, 1);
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
  EXPECT_TRUE(Near(V3(s->Vertices()->ItemAt(1)), {2, -1, 0}));
  EXPECT_TRUE(Near(V3(s->Vertices()->ItemAt(3)), {-2, 1, 0}));
  EXPECT_EQ(s->Vertices()->ItemAt(3).W, 1);
  const std::int32_t edges[] = {0, 1, 1, 2, 2, 3, 3, 0};
  ASSERT_EQ(s->Indices()->Count(), 8);
  EXPECT_EQ(std::memcmp(s->Indices()->List(), edges, sizeof edges), 0);
  EXPECT_EQ(s->CapIndices()->Count(), 0);
  request.CapsRequired = true;
  s = plane.BuildSilhouette(request);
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
  gl.SetFloat(GL_MODELVIEW_MATRIX, std::vector<GLfloat>(mv, mv + 16));
  TNuvSprite sprite(nullptr);
  sprite.SetWidth(4);
  sprite.SetHeight(2);
  sprite.EmitGeometry(rci);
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
  sprite.SetRotation(90);
  sprite.EmitGeometry(rci);
  const auto prims = Primitives(gl);
  ASSERT_EQ(prims[0].Vertices.size(), 4u);
  // A quarter turn counter-clockwise: the (1, 1) corner moves from (1, 1) to (-1, 1).
  EXPECT_TRUE(Near(prims[0].Vertices[0].P, {-1, 1, 0}));
  EXPECT_TRUE(Near(prims[0].Vertices[1].P, {-1, -1, 0}));
  EXPECT_TRUE(Near(prims[0].Vertices[2].P, {1, -1, 0}));
  EXPECT_TRUE(Near(prims[0].Vertices[3].P, {1, 1, 0}));
  EXPECT_EQ(prims[0].Vertices[0].S, 1);
  EXPECT_EQ(prims[0].Vertices[0].T, 1);
}

TEST_F(NuvSolidsTest, SpriteAlphaAndDepthWrites) {
  gl.SetFloat(GL_MODELVIEW_MATRIX, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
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
  ASSERT_EQ(state.size(), 5u) << gl.Dump();
  EXPECT_NE(state[0].find("GL_DIFFUSE"), std::string::npos);
  EXPECT_NE(state[0].find(", 0.5])"), std::string::npos);
  EXPECT_EQ(state[1], "glDepthMask(GL_FALSE)");
  EXPECT_EQ(state[2], "glBegin(GL_QUADS)");
  EXPECT_EQ(state[4], "glDepthMask(GL_TRUE)");
  sprite.SetAlphaChannel(7);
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
  scene.AddBuffer(&buffer);
  buffer.OnChange = [&](TObject*) { ++changes; };
  sprite->SetWidth(1);  // unchanged
  EXPECT_EQ(changes, 0);
  sprite->SetWidth(3);
  sprite->SetRotation(10);
  sprite->SetNoZWrite(false);  // signals even when unchanged
  EXPECT_EQ(changes, 3);
  scene.RemoveBuffer(&buffer);
}

// ---------------------------------------------------------------------------------------
// Registry

TEST(NuvSolidsRegistry, ClassesAreRegisteredAtStartUp) {
  for (const char* name : {"TNuvDummyCube", "TNuvPlane", "TNuvSprite"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<TNuvBaseSceneObject> object(CreateSceneObject(name, nullptr));
    EXPECT_EQ(object->ClassName(), name);
  }
}

}  // namespace
