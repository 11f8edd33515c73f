// The GLU-drawn primitives, the torus, polygons and lines on a real driver: rendered off
// screen and probed where their shapes must and must not cover.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include <Nuv/NuvObjects.h>
#include "NuvOffscreenScene.h"
#include <Nuv/NuvTexture.h>

using namespace nuv;

namespace {

using TRGB = std::array<int, 3>;

// A point outside the picture answers {-1, -1, -1}, a colour no pixel can have, so a probe that
// misses the image counts neither as covered nor as background. The height follows from four bytes
// a pixel: 160,000 bytes at a width of 200 give 200 rows.
TRGB At(const std::vector<std::uint8_t>& pixels, int width, int x, int y) {
  const int height = static_cast<int>(pixels.size() / 4) / width;
  if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1};
  const std::uint8_t* p = TNuvOffscreenScene::Pixel(pixels, width, x, y);
  return {p[0], p[1], p[2]};
}

// A scene seen from +Z with a 10-unit wide view: one pixel in the middle of the object plane
// is about a twentieth of a unit.
class NuvPrimitivesGL : public ::testing::Test {
protected:
  NuvPrimitivesGL() : s(200, 200) { s.Camera->Position()->SetPosition(0, 0, 20); }
  // Lit by its own emission, so that coverage shows in full white whatever the normals.
  static void Glowing(TNuvCustomSceneObject* object, const TVector& color = ColorWhite) {
    // Front and back are set alike, so that a probe need not care which side of a surface it sees.
    object->Material()->FrontProperties()->Emission()->SetColor(color);
    object->Material()->BackProperties()->Emission()->SetColor(color);
  }
  // Projects with the camera as it is now but reads the picture of the last Render(), so a test
  // that moves the camera or changes an object must render again before it probes. All three
  // channels have to pass 128: an object glowing in pure red would not count as covered.
  bool Covered(const TAffineVector& p) {
    const TPixelPosition at = s.Project(p);
    const TRGB c = At(pixels, s.Width, at.X, at.Y);
    return c[0] > 128 && c[1] > 128 && c[2] > 128;
  }
  // Stricter than the opposite of Covered: the pixel must be exactly black, so a dim or partly
  // covered one satisfies neither. It relies on the scene being cleared to black.
  bool Background(const TAffineVector& p) {
    const TPixelPosition at = s.Project(p);
    return At(pixels, s.Width, at.X, at.Y) == TRGB{0, 0, 0};
  }
  void Render() { pixels = s.Render(); }
  TNuvOffscreenScene s;
  std::vector<std::uint8_t> pixels;
};

TEST_F(NuvPrimitivesGL, TorusShowsItsHole) {
  auto* torus = s.Scene.Objects()->CreateChild<TNuvTorus>();
  // The tube reaches from 1.5 to 2.5 units from the centre. So 1.2 is still in the hole, 2 and 2.3
  // are on the ring, (1.41, -1.41) is on it too at a distance of 1.99, and 2.8 is past it.
  torus->SetMajorRadius(2);
  torus->SetMinorRadius(0.5f);
  Glowing(torus);
  Render();
  EXPECT_TRUE(Background({0, 0, 0})) << "the hole";
  EXPECT_TRUE(Background({1.2f, 0, 0}));
  for (const TAffineVector& p : {TAffineVector{2, 0, 0}, {-2, 0, 0}, {0, 2.3f, 0}, {1.41f, -1.41f, 0}})
    EXPECT_TRUE(Covered(p)) << p.X << ", " << p.Y;
  EXPECT_TRUE(Background({2.8f, 0, 0})) << "outside";
}

TEST_F(NuvPrimitivesGL, ArrowLineHasItsHeadsAtTheRequestedEnds) {
  struct Case {
    const char* name;
    TArrowLineParts parts;
    bool top, bottom;
  };
  // The parts are a set with one bit for each part; the rod is in all three cases, so that only
  // the heads differ.
  const Case cases[] = {{"top head", (1 << alLine) | (1 << alTopArrow), true, false},
                        {"bottom head", (1 << alLine) | (1 << alBottomArrow), false, true},
                        {"both heads", (1 << alLine) | (1 << alTopArrow) | (1 << alBottomArrow), true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Frees the arrow of the case before, whose heads would otherwise still be in the picture.
    s.Scene.Objects()->FreeChildren();
    auto* arrow = s.Scene.Objects()->CreateChild<TNuvArrowLine>();
    arrow->Direction()->SetDirection(1, 0, 0);  // its Z axis, the top head's way, along world +X
    arrow->SetHeight(4);
    arrow->SetBottomRadius(0.2f);
    arrow->SetTopRadius(0.2f);
    // With a height of 4 the rod ends at x = 2, and a head of height 1 narrows from 0.6 there to
    // nothing at x = 3. At x = 2.2 its radius is 0.6 x 0.8 = 0.48, so the probe at y = 0.4 hits
    // the head but passes beside a rod of radius 0.2. At x = 2.8 about 0.12 is left, enough for a
    // probe on the axis, and 3.1 is beyond the tip.
    arrow->SetTopArrowHeadHeight(1);
    arrow->SetTopArrowHeadRadius(0.6f);
    arrow->SetBottomArrowHeadHeight(1);
    arrow->SetBottomArrowHeadRadius(0.6f);
    arrow->SetSlices(24);
    arrow->SetParts(c.parts);
    Glowing(arrow);
    Render();
    EXPECT_TRUE(Covered({0, 0.1f, 0})) << "the rod";
    EXPECT_TRUE(Background({0, 0.4f, 0})) << "beside the rod";
    // Stacked heads sit beyond the ends at x = +-2, their bases 0.6 wide.
    EXPECT_EQ(Covered({2.2f, 0.4f, 0}), c.top) << "top end";
    EXPECT_EQ(Covered({-2.2f, 0.4f, 0}), c.bottom) << "bottom end";
    EXPECT_EQ(Covered({2.8f, 0, 0}), c.top) << "top tip";
    EXPECT_TRUE(Background({3.1f, 0, 0}));
    EXPECT_TRUE(Background({-3.1f, 0, 0}));
  }
}

TEST_F(NuvPrimitivesGL, SolidsCoverTheirOutlines) {
  auto* cylinder = s.Scene.Objects()->CreateChild<TNuvCylinder>();
  cylinder->Position()->SetPosition(-3, 0, 0);
  cylinder->SetHeight(3);
  cylinder->SetBottomRadius(1);
  cylinder->SetTopRadius(1);
  cylinder->SetAlignment(caBottom);  // from y = 0 up to y = 3
  auto* cone = s.Scene.Objects()->CreateChild<TNuvCone>();
  cone->SetHeight(2);
  cone->SetBottomRadius(1);
  auto* annulus = s.Scene.Objects()->CreateChild<TNuvAnnulus>();
  annulus->Position()->SetPosition(3, 0, 0);
  annulus->SetPitchAngle(90);  // its axis towards the camera: the hole shows
  annulus->SetTopRadius(1);
  annulus->SetBottomRadius(1);
  annulus->SetTopInnerRadius(0.5f);
  annulus->SetBottomInnerRadius(0.5f);
  auto* disk = s.Scene.Objects()->CreateChild<TNuvDisk>();
  disk->Position()->SetPosition(0, -3, 0);
  disk->SetInnerRadius(0.4f);
  disk->SetOuterRadius(1);
  disk->SetSlices(32);
  for (TNuvCustomSceneObject* o : std::initializer_list<TNuvCustomSceneObject*>{cylinder, cone, annulus, disk})
    Glowing(o);
  Render();
  EXPECT_TRUE(Covered({-3, 0.2f, 0}) && Covered({-3, 2.8f, 0}) && Covered({-3.8f, 1.5f, 0}));
  EXPECT_TRUE(Background({-3, -0.2f, 0})) << "nothing below a bottom-aligned cylinder";
  // The cone is centred on its position, from y = -1 to y = 1. Its radius is 0.95 at y = -0.9, so
  // x = 0.8 is inside, and only 0.1 at y = 0.8, where the same x is well outside.
  EXPECT_TRUE(Covered({0, -0.8f, 0}) && Covered({0.8f, -0.9f, 0}) && Covered({0, 0.8f, 0}));
  EXPECT_TRUE(Background({0.8f, 0.8f, 0})) << "beside the cone's apex";
  // Both annulus probes are 0.75 from its axis, between the radii 0.5 and 1; the disk's are 0.7
  // from its centre, between 0.4 and 1.
  EXPECT_TRUE(Covered({3.75f, 0, 0}) && Covered({3, 0.75f, 0}));
  EXPECT_TRUE(Background({3, 0, 0})) << "the annulus's hole";
  EXPECT_TRUE(Covered({0.7f, -3, 0}) && Covered({0, -3.7f, 0}));
  EXPECT_TRUE(Background({0, -3, 0})) << "the disk's hole";
}

TEST_F(NuvPrimitivesGL, BadCountsAndRadiiDrawNothingAndLeaveNoError) {
  auto* cylinder = s.Scene.Objects()->CreateChild<TNuvCylinder>();
  cylinder->SetSlices(0);
  cylinder->SetStacks(-1);
  auto* cone = s.Scene.Objects()->CreateChild<TNuvCone>();
  cone->SetBottomRadius(-1);
  cone->SetHeight(-2);
  auto* disk = s.Scene.Objects()->CreateChild<TNuvDisk>();
  disk->SetSlices(-4);
  disk->SetLoops(0);
  auto* annulus = s.Scene.Objects()->CreateChild<TNuvAnnulus>();
  annulus->SetTopRadius(-0.5f);
  annulus->SetBottomInnerRadius(-1);
  annulus->SetSlices(1);
  auto* arrow = s.Scene.Objects()->CreateChild<TNuvArrowLine>();
  arrow->SetHeight(-1);
  arrow->SetTopArrowHeadRadius(-0.3f);
  arrow->SetStacks(0);
  auto* torus = s.Scene.Objects()->CreateChild<TNuvTorus>();
  torus->SetMajorRadius(0);
  torus->SetMinorRadius(0);
  for (TNuvCustomSceneObject* o :
       std::initializer_list<TNuvCustomSceneObject*>{cylinder, cone, disk, annulus, arrow, torus})
    Glowing(o);
  // An assertion that ends the test: if the frame threw, pixels would still be empty and the count
  // below would find nothing lit and pass.
  ASSERT_NO_THROW(Render()) << "the frame checks for driver errors";
  int lit = 0;
  // The red channel is enough, since everything here glows white.
  for (std::size_t i = 0; i < pixels.size(); i += 4) lit += pixels[i] != 0;
  EXPECT_EQ(lit, 0) << "GLU refuses each part as it stands; the flat torus has no area";
}

TEST_F(NuvPrimitivesGL, ConcavePolygonFillsExactlyItsInside) {
  // A U: the notch between the arms (x 1..3, y 1..4) stays background.
  auto* polygon = s.Scene.Objects()->CreateChild<TNuvPolygon>();
  // A fan of triangles from the first node would not do for this outline: the one through (-4,
  // -4), (4, 4) and (3, 4) would cover (2.5, 3), which lies in the notch. The probes between the
  // arms catch such a filling.
  for (const TAffineVector& p : {TAffineVector{-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {3, 4, 0}, {3, 1, 0}, {-3, 1, 0},
                                 {-3, 4, 0}, {-4, 4, 0}})
    polygon->Nodes()->AddNode(p.X, p.Y, p.Z);
  Glowing(polygon);
  Render();
  for (const TAffineVector& p : {TAffineVector{0, 0, 0}, {-3.5f, 3.5f, 0}, {3.5f, 3.5f, 0}, {0, -3.5f, 0}})
    EXPECT_TRUE(Covered(p)) << p.X << ", " << p.Y;
  for (const TAffineVector& p : {TAffineVector{0, 2.5f, 0}, {-2.5f, 1.5f, 0}, {2.5f, 3.5f, 0}, {0, 3.9f, 0}})
    EXPECT_TRUE(Background(p)) << "inside the notch: " << p.X << ", " << p.Y;
  EXPECT_TRUE(Background({4.5f, 0, 0})) << "outside";
  // Only the top face: seen from below it is culled away with face culling on.
  polygon->SetParts(1 << ppTop);
  s.Viewer.Buffer()->SetFaceCulling(true);
  // The camera goes to the other side and has to be turned as well, or it would look away from the
  // polygon and the black pixel below would say nothing about culling.
  s.Camera->Position()->SetPosition(0, 0, -20);
  s.Camera->Direction()->SetDirection(0, 0, 1);
  Render();
  EXPECT_TRUE(Background({0, 0, 0})) << "the top face looks up +Z";
  // Same camera, same culling, other face: this also shows that the black pixel before came from
  // the culled face and not from a view that missed the polygon.
  polygon->SetParts(1 << ppBottom);
  Render();
  EXPECT_TRUE(Covered({0, 0, 0})) << "the bottom face looks down -Z";
}

TEST_F(NuvPrimitivesGL, NurbsCurvePassesThroughItsClampedEndPoints) {
  auto* lines = s.Scene.Objects()->CreateChild<TNuvLines>();
  lines->SetNodesAspect(lnaInvisible);
  lines->SetLineWidth(3);
  lines->SetSplineMode(lsmNURBSCurve);
  const TAffineVector points[] = {{-4, -3, 0}, {-3, 4, 0}, {3, 4, 0}, {4, -3, 0}};
  for (const auto& p : points) lines->Nodes()->AddNode(p.X, p.Y, p.Z);
  // Four control points at order 4 take 4 + 4 = 8 knots. Repeating the end knots four times clamps
  // the curve to its first and last control points.
  lines->NURBSOrder = 4;
  for (float k : {0.f, 0.f, 0.f, 0.f, 1.f, 1.f, 1.f, 1.f}) lines->NURBSKnots()->Add(k);  // a cubic Bezier
  // The order is assigned as a plain field and the knots go straight into their list, so the
  // object is told of the change here.
  lines->GeometryChanged();
  Render();
  // Rasterisation leaves out a strip's very last pixel: probe just inside each end.
  const auto bezier = [&](float t) {
    // The Bernstein weights of a cubic. At t = 0.5 they are 1/8, 3/8, 3/8 and 1/8, which gives y =
    // (-3 + 12 + 12 - 3) / 8 = 2.25, the middle probed below. At t = 0.997 the point is about 0.06
    // units from the end, a little over one pixel.
    const float u = 1 - t, w[4] = {u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t};
    TAffineVector p{};
    for (int i = 0; i < 4; ++i) Vec3AddScaled(p, points[i], w[i]);
    return p;
  };
  EXPECT_TRUE(Covered(points[0])) << "first control point";
  EXPECT_TRUE(Covered(bezier(0.997f))) << "a pixel before the last control point";
  EXPECT_TRUE(Covered({0, 2.25f, 0})) << "the curve's middle, (p0 + 3 p1 + 3 p2 + p3) / 8";
  EXPECT_TRUE(Background(points[1]) && Background(points[2])) << "inner control points are not passed";
  EXPECT_TRUE(Background({0, -3, 0})) << "no straight closing line";
}

TEST_F(NuvPrimitivesGL, LinesJoinTheirNodesInTheirColours) {
  auto* lines = s.Scene.Objects()->CreateChild<TNuvLines>();
  lines->SetNodesAspect(lnaInvisible);
  lines->SetLineWidth(3);
  lines->SetOptions(1 << loUseNodeColorForLines);
  // Two red nodes make the first segment plain red, so it can be compared exactly. The second runs
  // from red to green over 4 units: at y = 3.9 it is 97.5 % green, about 249 of green and 6 of
  // red, well within the limits below.
  lines->Nodes()->AddNode(-4, 0, 0)->Color()->SetColor(ColorRed);
  lines->Nodes()->AddNode(0, 0, 0)->Color()->SetColor(ColorRed);
  lines->Nodes()->AddNode(0, 4, 0)->Color()->SetColor({0, 1, 0, 1});
  Render();
  const TPixelPosition left = s.Project({-3, 0, 0});
  EXPECT_EQ(At(pixels, s.Width, left.X, left.Y), (TRGB{255, 0, 0}));
  const TPixelPosition up = s.Project({0, 3.9f, 0});
  const TRGB top = At(pixels, s.Width, up.X, up.Y);
  EXPECT_GT(top[1], 200);
  EXPECT_LT(top[0], 60) << "the colour runs towards the last node's";
  EXPECT_TRUE(Background({-2, 2, 0}));
}

TEST_F(NuvPrimitivesGL, NodeMarkersOfEachAspect) {
  // These markers do not glow: the solid ones need a light, placed where the camera is so that the
  // side in view is lit.
  auto* light = s.Scene.Objects()->CreateChild<TNuvLightSource>();
  light->Position()->SetPosition(0, 0, 20);
  auto* lines = s.Scene.Objects()->CreateChild<TNuvLines>();
  TNuvColor black(nullptr, ColorBlack);
  lines->SetLineColor(&black);  // the line itself vanishes on the black background
  // A cube of size 2 around the node at x = -3 spans x from -4 to -2 and y from -1 to 1, which
  // puts the probed corner at (-4, 1).
  lines->SetNodeSize(2);
  lines->Nodes()->AddNode(-3, 0, 0)->Color()->SetColor({0, 1, 0, 1});
  lines->Nodes()->AddNode(3, 0, 0)->Color()->SetColor({1, 0, 0, 1});
  lines->SetNodesAspect(lnaCube);
  Render();
  // The wire cube's outline, 2 wide, in the node's colour; nothing inside it.
  const TPixelPosition corner = s.Project({-4, 1, 0}), edge = s.Project({-3, 1, 0});
  // (The edge falls between two pixel rows: each shows about half of it.)
  const auto green = [&](const TPixelPosition& p) {
    // Arrays compare element by element, red first. With no red in either row the greener one
    // wins; a row with any red wins over it and fails the test for zero red.
    const TRGB c = std::max(At(pixels, s.Width, p.X, p.Y), At(pixels, s.Width, p.X, p.Y - 1));
    return c[0] == 0 && c[2] == 0 && c[1] > 100;
  };
  EXPECT_TRUE(green(edge)) << "top edge, in the node's colour";
  EXPECT_TRUE(green(corner));
  EXPECT_TRUE(Background({-3.5f, 0.5f, 0})) << "a wire cube is hollow";
  lines->SetNodesAspect(lnaDodecahedron);
  Render();
  // A solid of about 0.52 x NodeSize radius, lit in the node's diffuse colour.
  const TPixelPosition right = s.Project({3, 0, 0});
  const TRGB centre = At(pixels, s.Width, right.X, right.Y);
  EXPECT_GT(centre[0], 100);
  EXPECT_LT(centre[1], 40);
  // Asks only for a pixel that is not black, as a green marker could never pass Covered. With a
  // radius of about 1.04, y = 0.5 is on the solid and y = 1.3 is off it.
  EXPECT_FALSE(Background({-3, 0.5f, 0}));
  EXPECT_TRUE(Background({-3, 1.3f, 0})) << "beyond the dodecahedron";
  lines->SetNodesAspect(lnaInvisible);
  Render();
  EXPECT_TRUE(Background({-3, 0.5f, 0}) && Background({3, 0, 0}));
}

}  // namespace
