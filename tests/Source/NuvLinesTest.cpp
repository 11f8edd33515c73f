// Lines and polygons on the recording GL: appearance state, the joins (straight, cubic
// spline, Bezier evaluator, NURBS), node colours and markers, and the polygon's two faces
// through the real GLU tessellator.
#include <Nuv/NuvObjects.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "RecordingGL.h"
#include <Nuv/Spline.h>
#include <Nuv/XOpenGL.h>

using namespace nuv;

namespace {

// Each test emits an object into the recording GL and compares the recorded call texts. The
// context is value-initialised, so SkipBlending starts out false and the blending calls appear
// unless a test turns it on.
class NuvLinesTest : public ::testing::Test {
protected:
  // The state caches outlive a single test. Left as they were, they could suppress or change calls
  // that the expected lists spell out in full.
  void SetUp() override { ResetNuvStateCaches(); }
  // The recording is cleared first, so the texts returned here, and each later Count, Find or
  // Contains on gl, describe this one emission and not the sum of several.
  TStrings Emit(TNuvBaseSceneObject& object) {
    gl.Clear();
    object.EmitGeometry(rci);
    return gl.Texts();
  }
  // The flag stays set until ClearChangeFlag is called. A test therefore clears it just before the
  // edit it examines; otherwise building the object would already have left it set.
  static bool Dirty(TNuvBaseSceneObject& o) { return (o.ChangeFlags() & chDisplayList) != 0; }
  TRecordingGL gl;
  TRenderContextInfo rci{};
};

// Nodes are appended to those already present, so a second call on the same object lengthens the
// line and does not replace it.
TNuvLines* WithNodes(TNuvLines& lines, std::initializer_list<TAffineVector> points) {
  for (const auto& p : points) lines.Nodes()->AddNode(p.X, p.Y, p.Z);
  return &lines;
}

// This push comes first in a line's recording, and its matching glPopAttrib closes the line part
// before any markers are drawn.
const std::string kStyle = "glPushAttrib(GL_CURRENT_BIT|GL_LINE_BIT|GL_ENABLE_BIT|GL_COLOR_BUFFER_BIT)";

TEST_F(NuvLinesTest, DefaultsAndSetterRules) {
  TNuvLines lines(nullptr);
  EXPECT_EQ(lines.LineColor()->Color().X, 1);
  EXPECT_EQ(lines.LineColor()->Color().W, 1);
  EXPECT_EQ(lines.LinePattern(), 0xFFFF);
  EXPECT_EQ(lines.LineWidth(), 1);
  EXPECT_FALSE(lines.AntiAliased());
  EXPECT_EQ(lines.NodesAspect(), lnaAxes);
  EXPECT_TRUE(Vec4Equal(lines.NodeColor()->Color(), TVector{0, 0, 1, 1}));
  EXPECT_TRUE(Vec4Equal(lines.PreviousNodeColor(), TVector{0, 0, 1, 1}));
  EXPECT_EQ(lines.Division(), 10);
  EXPECT_EQ(lines.SplineMode(), lsmLines);
  EXPECT_EQ(lines.Options(), 0);
  EXPECT_EQ(lines.NodeSize(), 1);
  EXPECT_EQ(lines.NURBSOrder, 0);
  EXPECT_EQ(lines.NURBSTolerance, 50);
  EXPECT_EQ(lines.NURBSKnots()->Count(), 0);
  // The stored checks tell whether a value differs from its default. Both are false for the
  // initial 1 and turn true below, after 0.25 and 3 are set.
  EXPECT_FALSE(lines.IsLineWidthStored() || lines.IsNodeSizeStored());

  // Divisions below 1 are raised to 1, so 0 and -4 both read back as 1.
  lines.SetDivision(0);
  EXPECT_EQ(lines.Division(), 1);
  lines.SetDivision(-4);
  EXPECT_EQ(lines.Division(), 1);
  // Here 1 is a replacement and not a lower bound: 0 and -2 turn into 1, yet 0.25 is kept as it
  // is.
  lines.SetNodeSize(0);
  EXPECT_EQ(lines.NodeSize(), 1);
  lines.SetNodeSize(-2);
  EXPECT_EQ(lines.NodeSize(), 1);
  lines.SetNodeSize(0.25f);
  EXPECT_EQ(lines.NodeSize(), 0.25f);
  EXPECT_TRUE(lines.IsNodeSizeStored());
  lines.SetLineWidth(3);
  EXPECT_TRUE(lines.IsLineWidthStored());

  // The setters above have marked the list as changed, so the flag has to be cleared before equal
  // values can show that they leave it alone.
  lines.ClearChangeFlag(chDisplayList);
  lines.SetLinePattern(0xFFFF);
  lines.SetAntiAliased(false);
  lines.SetSplineMode(lsmLines);
  EXPECT_FALSE(Dirty(lines)) << "equal values change nothing";
  lines.SetLinePattern(0x00FF);
  EXPECT_TRUE(Dirty(lines));
  lines.ClearChangeFlag(chDisplayList);
  // No setter of the line is called here. The colour object itself has to pass the change on to
  // the line that owns it.
  lines.LineColor()->SetRed(0.5f);
  EXPECT_TRUE(Dirty(lines)) << "editing the colour in place";
}

TEST_F(NuvLinesTest, NodeEditsInvalidateTheLines) {
  TNuvLines lines(nullptr);
  // Each edit below takes a different route to the line's flag: a coordinate, the colour object
  // inside the node, and removal from the collection. The flag is cleared between them so that one
  // edit cannot hide the silence of the next.
  TNuvLinesNode* node = lines.Nodes()->AddNode(1, 2, 3);
  lines.ClearChangeFlag(chDisplayList);
  node->SetY(5);
  EXPECT_TRUE(Dirty(lines));
  lines.ClearChangeFlag(chDisplayList);
  node->Color()->SetGreen(1);
  EXPECT_TRUE(Dirty(lines)) << "a node's colour";
  lines.ClearChangeFlag(chDisplayList);
  lines.Nodes()->Delete(0);
  EXPECT_TRUE(Dirty(lines));
}

// The aspect is left at its default of axes, so an empty recording proves that the markers are
// skipped along with the line, and that not even an attribute push is left behind.
TEST_F(NuvLinesTest, FewerThanTwoNodesDrawNothingNotEvenMarkers) {
  TNuvLines lines(nullptr);
  EXPECT_TRUE(Emit(lines).empty());
  WithNodes(lines, {{1, 2, 3}});
  EXPECT_TRUE(Emit(lines).empty());
}

TEST_F(NuvLinesTest, StraightLinesWithTheirAppearance) {
  TNuvLines lines(nullptr);
  lines.SetNodesAspect(lnaInvisible);
  WithNodes(lines, {{0, 0, 0}, {1, 2, 3}, {-1, 0.5f, 2}});
  EXPECT_EQ(Emit(lines), (TStrings{kStyle, "glDisable(GL_LIGHTING)", "glDisable(GL_LINE_SMOOTH)", "glLineWidth(1)",
                                   "glColor3fv([1, 1, 1])", "glBegin(GL_LINE_STRIP)", "glVertex3fv([0, 0, 0])",
                                   "glVertex3fv([1, 2, 3])", "glVertex3fv([-1, 0.5, 2])", "glEnd()", "glPopAttrib()"}));
  // A pattern other than 0xFFFF turns stippling on, and 0xF0F0 is recorded in decimal as 61680.
  // The blend calls appear twice in the expected list, once with the stipple and once just before
  // the colour. With alpha at 0.5 the colour goes out through glColor4fv in place of glColor3fv.
  lines.SetLinePattern(0xF0F0);
  lines.SetAntiAliased(true);
  lines.SetLineWidth(2.5f);
  lines.LineColor()->SetColor({1, 0.5f, 0.25f, 0.5f});
  EXPECT_EQ(Emit(lines),
            (TStrings{kStyle, "glDisable(GL_LIGHTING)", "glEnable(GL_LINE_STIPPLE)", "glEnable(GL_BLEND)",
                      "glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)", "glLineStipple(1, 61680)",
                      "glEnable(GL_LINE_SMOOTH)", "glLineWidth(2.5)", "glEnable(GL_BLEND)",
                      "glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)", "glColor4fv([1, 0.5, 0.25, 0.5])",
                      "glBegin(GL_LINE_STRIP)", "glVertex3fv([0, 0, 0])", "glVertex3fv([1, 2, 3])",
                      "glVertex3fv([-1, 0.5, 2])", "glEnd()", "glPopAttrib()"}));
}

TEST_F(NuvLinesTest, NodeColoursColourTheLine) {
  TNuvLines lines(nullptr);
  lines.SetNodesAspect(lnaInvisible);
  // Options is a set held in an integer and the enumerator is a bit position, hence the shift.
  lines.SetOptions(1 << loUseNodeColorForLines);
  WithNodes(lines, {{0, 0, 0}, {1, 0, 0}});
  // Only the second node is recoloured. The first keeps the default blue, which is why the
  // recording starts with [0, 0, 1, 1].
  lines.Nodes()->Items(1)->Color()->SetColor({1, 0, 0, 1});
  Emit(lines);
  EXPECT_EQ(gl.Texts({"glColor4fv", "glVertex3fv"}),
            (TStrings{"glColor4fv([0, 0, 1, 1])", "glVertex3fv([0, 0, 0])", "glColor4fv([1, 0, 0, 1])",
                      "glVertex3fv([1, 0, 0])"}));
  // Along a spline the colour runs between the nodes of each interval.
  lines.SetSplineMode(lsmCubicSpline);
  // One interval in four divisions gives five points. At a quarter of the way the colour is three
  // parts blue and one part red, [0.25, 0, 0.75, 1], and the last point has exactly the second
  // node's colour.
  lines.SetDivision(4);
  Emit(lines);
  const TStrings colours = gl.Texts({"glColor4fv"});
  EXPECT_EQ(colours, (TStrings{"glColor4fv([0, 0, 1, 1])", "glColor4fv([0.25, 0, 0.75, 1])",
                               "glColor4fv([0.5, 0, 0.5, 1])", "glColor4fv([0.75, 0, 0.25, 1])",
                               "glColor4fv([1, 0, 0, 1])"}));
}

TEST_F(NuvLinesTest, CubicSplinePassesItsPoints) {
  TNuvLines lines(nullptr);
  lines.SetNodesAspect(lnaInvisible);
  lines.SetSplineMode(lsmCubicSpline);
  lines.SetDivision(3);
  WithNodes(lines, {{0, 0, 0}, {1, 2, 0}, {3, 1, -1}, {4, 4, 2}});
  // The reference spline is built from the same nodes, so the loop checks where the line samples
  // the curve and not the spline mathematics.
  const std::unique_ptr<TCubicSpline> spline = lines.Nodes()->CreateSpline();
  Emit(lines);
  // Four nodes make three intervals, and three divisions of each plus the closing point make 3 * 3
  // + 1 = 10 vertices.
  ASSERT_EQ(gl.Count("glVertex3fv"), 10);
  for (int a = 0; a < 10; ++a) {
    // The spline parameter counts nodes, so vertex a lies at a / 3: vertex 3 is at parameter 1,
    // the second node, and vertex 9 at parameter 3, the last one.
    const TAffineVector p = spline->EvaluateAffine(static_cast<float>(a) * (1.0f / 3));
    const TNuvGLCall* c = gl.Find("glVertex3fv", a);
    EXPECT_FLOAT_EQ(c->Data[0], p.X) << a;
    EXPECT_FLOAT_EQ(c->Data[1], p.Y) << a;
    EXPECT_FLOAT_EQ(c->Data[2], p.Z) << a;
  }
  lines.SetDivision(1);
  Emit(lines);
  EXPECT_EQ(gl.Count("glVertex3fv"), 4) << "one division: the plain polyline";
}

TEST_F(NuvLinesTest, BezierGoesThroughTheEvaluator) {
  TNuvLines lines(nullptr);
  lines.SetNodesAspect(lnaInvisible);
  lines.SetSplineMode(lsmBezierSpline);
  lines.SetDivision(4);
  WithNodes(lines, {{0, 0, 0}, {1, 2, 0}, {3, 1, -1}});
  const TStrings texts = Emit(lines);
  // All three nodes form a single curve, so the map has order 3 with a stride of three floats. The
  // divisions apply to the whole curve and not to each interval: four of them give five
  // evaluations from 0 to 1. The first pop closes the evaluator push and the second closes the
  // line style.
  const TStrings expected = {"glPushAttrib(GL_EVAL_BIT)",
                             "glMap1f(GL_MAP1_VERTEX_3, 0, 1, 3, 3, [0, 0, 0, 1, 2, 0, 3, 1, -1])",
                             "glEnable(GL_MAP1_VERTEX_3)",
                             "glBegin(GL_LINE_STRIP)",
                             "glEvalCoord1f(0)",
                             "glEvalCoord1f(0.25)",
                             "glEvalCoord1f(0.5)",
                             "glEvalCoord1f(0.75)",
                             "glEvalCoord1f(1)",
                             "glEnd()",
                             "glPopAttrib()",
                             "glPopAttrib()"};
  // The tail is found by stepping back from the end, which is only valid when the recording is at
  // least as long as the expected list. It must be longer, because the style calls come first.
  ASSERT_GT(texts.size(), expected.size());
  EXPECT_EQ(TStrings(texts.end() - static_cast<long>(expected.size()), texts.end()), expected);
  // More control points than the driver's highest evaluator order: no curve, no error.
  gl.SetInteger(GL_MAX_EVAL_ORDER, {2});
  Emit(lines);
  // Three nodes need order 3 and the driver now reports 2, so the curve is left out, while the
  // attribute pushes must still be balanced.
  EXPECT_EQ(gl.Count("glMap1f"), 0);
  EXPECT_EQ(gl.Count("glBegin"), 0);
  EXPECT_EQ(gl.Count("glPushAttrib"), gl.Count("glPopAttrib"));
}

// With one division a Bezier line is the polyline of its nodes, which needs no evaluator:
// drawn however many nodes there are, within the driver's highest order or beyond it.
TEST_F(NuvLinesTest, BezierWithOneDivisionDrawsItsNodesWhateverTheirNumber) {
  TNuvLines lines(nullptr);
  lines.SetNodesAspect(lnaInvisible);
  lines.SetSplineMode(lsmBezierSpline);
  lines.SetDivision(1);
  WithNodes(lines, {{0, 0, 0}, {1, 2, 0}, {3, 1, -1}});
  // The orders lie above, at and below the three that these nodes would need, so the limit is seen
  // to play no part in the result.
  for (const int order : {8, 3, 2}) {
    SCOPED_TRACE(order);
    gl.SetInteger(GL_MAX_EVAL_ORDER, {order});
    Emit(lines);
    EXPECT_EQ(gl.Count("glBegin"), 1);
    EXPECT_EQ(gl.Texts({"glVertex3fv"}),
              (TStrings{"glVertex3fv([0, 0, 0])", "glVertex3fv([1, 2, 0])", "glVertex3fv([3, 1, -1])"}));
    EXPECT_EQ(gl.Count("glEvalCoord1f"), 0);
    EXPECT_EQ(gl.Count("glPushAttrib"), gl.Count("glPopAttrib"));
  }
}

// The constructor prepares a curve that GLU accepts, and each test then changes one aspect of it.
// TearDown runs after every test in the group, so a renderer left alive on any path, drawn or
// refused, fails that test.
class NuvNurbsTest : public NuvLinesTest {
protected:
  NuvNurbsTest() {
    lines.SetNodesAspect(lnaInvisible);
    lines.SetSplineMode(lsmNURBSCurve);
    WithNodes(lines, {{0, 0, 0}, {1, 2, 0}, {3, 1, 0}, {4, 0, 0}});
    lines.NURBSOrder = 3;
    // A curve needs as many knots as nodes plus order, here 4 + 3 = 7. Repeating 0 and 1 three
    // times, as often as the order, makes the curve start at the first node and end at the last;
    // the 0.5 between them splits it into two spans.
    for (float k : {0.f, 0.f, 0.f, 0.5f, 1.f, 1.f, 1.f}) lines.NURBSKnots()->Add(k);
  }
  void TearDown() override { EXPECT_EQ(gl.LiveNurbsRenderers(), 0) << "the renderer is deleted"; }
  TNuvLines lines{nullptr};
};

TEST_F(NuvNurbsTest, CurveGoesToGLUWithItsKnotsAndNodes) {
  // The value differs from the default of 50, so the sampling property shows that the field is
  // really passed on.
  lines.NURBSTolerance = 25;
  const TStrings texts = Emit(lines);
  EXPECT_EQ(gl.Count("glBegin"), 0) << "no line strip of its own";
  // The texts keep the order of the calls, so this also checks that the properties are set before
  // the curve begins and that the renderer is deleted after it ends. The 7 is the knot count; the
  // first 3 is the stride in floats and the second is the order.
  EXPECT_EQ(gl.Texts({"gluNewNurbsRenderer", "gluNurbsProperty", "gluBeginCurve", "gluNurbsCurve", "gluEndCurve",
                      "gluDeleteNurbsRenderer"}),
            (TStrings{"gluNewNurbsRenderer()", Format("gluNurbsProperty(ptr, GLU_SAMPLING_TOLERANCE, 25)"),
                      Format("gluNurbsProperty(ptr, GLU_DISPLAY_MODE, %d)", GLU_FILL), "gluBeginCurve(ptr)",
                      "gluNurbsCurve(ptr, 7, [0, 0, 0, 0.5, 1, 1, 1], 3, [0, 0, 0, 1, 2, 0, 3, 1, 0, 4, 0, 0], 3, "
                      "GL_MAP1_VERTEX_3)",
                      "gluEndCurve(ptr)", "gluDeleteNurbsRenderer(ptr)"}));
  EXPECT_EQ(texts.front(), kStyle);
  EXPECT_EQ(texts.back(), "glPopAttrib()");
}

TEST_F(NuvNurbsTest, NoCurveWithoutOrderOrKnotsOrWithKnotsThatDoNotFit) {
  struct Case {
    const char* name;
    std::function<void(TNuvLines&)> spoil;
    bool renderer;  // a renderer is made (and deleted) though nothing is drawn
  };
  // The first two cases are refused before a renderer is made, the others after. One knot more
  // makes 8 - 3 = 5 control points where only four nodes exist; order 9 exceeds both the nodes and
  // the seven knots; and setting the fourth knot to 2 gives 0, 0, 0, 2, 1, 1, 1, which falls after
  // the 2.
  const Case cases[] = {
      {"no knots", [](TNuvLines& l) { l.NURBSKnots()->ResetToEmpty(); }, false},
      {"order 0", [](TNuvLines& l) { l.NURBSOrder = 0; }, false},
      {"a knot too many", [](TNuvLines& l) { l.NURBSKnots()->Add(1); }, true},
      {"order beyond the nodes", [](TNuvLines& l) { l.NURBSOrder = 9; }, true},
      {"decreasing knots", [](TNuvLines& l) { l.NURBSKnots()->List()[3] = 2; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils a copy of its own, so the fixture's curve stays valid for the next one.
    TNuvLines spoilt(nullptr);
    spoilt.Assign(&lines);
    // Order and knots are copied explicitly, so the cases do not depend on Assign carrying them
    // over.
    spoilt.NURBSOrder = lines.NURBSOrder;
    spoilt.NURBSKnots()->Assign(lines.NURBSKnots());
    c.spoil(spoilt);
    // Assign brings the fixture's invisible aspect along, so axes are switched on again. Each
    // marker is moved to its node by one glTranslatef, which gives the four counted below.
    spoilt.SetNodesAspect(lnaAxes);
    Emit(spoilt);
    EXPECT_EQ(gl.Count("gluNurbsCurve"), 0);
    EXPECT_EQ(gl.Count("gluNewNurbsRenderer"), c.renderer ? 1 : 0);
    EXPECT_EQ(gl.LiveNurbsRenderers(), 0);
    EXPECT_EQ(gl.Count("glTranslatef"), 4) << "the markers are still drawn";
  }
}

// GLU takes knot count - order control points from the node array and reads no further: a
// shorter knot list draws the curve of the first nodes.
TEST_F(NuvNurbsTest, ShorterKnotListsDrawTheCurveOfTheFirstNodes) {
  struct Case {
    const char* name;
    int order;
    std::vector<float> knots;
  };
  // Knots minus order gives the control points used: 6 - 3 = 3, 5 - 2 = 3 and 4 - 2 = 2, each
  // fewer than the four nodes of the fixture.
  const Case cases[] = {
      {"a knot too few: three nodes of four", 3, {0, 0, 0, 1, 1, 1}},
      {"order 2 over three nodes of four", 2, {0, 0, 0.5f, 1, 1}},
      {"order 2 over two nodes", 2, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.NURBSOrder = c.order;
    // The fixture's own line is reused, so the knots of the previous case have to go before the
    // new ones are added.
    lines.NURBSKnots()->ResetToEmpty();
    for (const float k : c.knots) lines.NURBSKnots()->Add(k);
    Emit(lines);
    const TStrings curves = gl.Texts({"gluNurbsCurve"});
    ASSERT_EQ(curves.size(), 1u);
    // A find result of 0 means that the text starts with this prefix, which holds the knot count;
    // the next check looks for the order just before the map type.
    EXPECT_EQ(curves[0].find(Format("gluNurbsCurve(ptr, %d, ", int(c.knots.size()))), 0u) << curves[0];
    EXPECT_NE(curves[0].find(Format("], %d, GL_MAP1_VERTEX_3)", c.order)), std::string::npos) << curves[0];
  }
}

TEST_F(NuvNurbsTest, OneDivisionDrawsThePolyline) {
  // A single division overrides the NURBS mode: no renderer is made, although order and knots are
  // valid, and the four nodes are joined directly.
  lines.SetDivision(1);
  Emit(lines);
  EXPECT_EQ(gl.Count("gluNewNurbsRenderer"), 0);
  EXPECT_EQ(gl.Count("glVertex3fv"), 4);
}

TEST_F(NuvLinesTest, MarkersOfEachAspect) {
  TNuvLines lines(nullptr);
  WithNodes(lines, {{1, 2, 3}, {-1, 0, 4}});
  lines.Nodes()->Items(1)->Color()->SetColor({1, 0.5f, 0, 1});
  // Everything up to and including the first glPopAttrib is cut off, leaving only the markers.
  // This works because the line here is straight; a Bezier line would record the evaluator's pop
  // first.
  const auto markers = [&] {
    const TStrings all = Emit(lines);
    const auto end = std::find(all.begin(), all.end(), "glPopAttrib()");  // the line style's
    return TStrings(end + 1, all.end());
  };
  // Axes: DrawAxes' lines, NodeSize long, stippled 0xCCCC.
  lines.SetNodeSize(2);
  TStrings axes = markers();
  ASSERT_FALSE(axes.empty());
  EXPECT_EQ(axes[0], "glPushAttrib(GL_ENABLE_BIT)");
  EXPECT_EQ(axes[1], "glEnable(GL_BLEND)");
  EXPECT_EQ(axes[2], "glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)");
  EXPECT_EQ(axes[3], "glPushMatrix()");
  EXPECT_EQ(axes[4], "glTranslatef(1, 2, 3)");
  EXPECT_EQ(axes.back(), "glPopAttrib()");
  // Each marker has three axis lines, so two nodes give 2 * 6 = 12 vertices. The line's own points
  // go out as glVertex3fv and are not counted. Each axis reaches half of NodeSize to either side,
  // from -1 to 1 for a size of 2, and 0xCCCC is recorded as 52428.
  EXPECT_EQ(gl.Count("glVertex3f"), 12);
  EXPECT_TRUE(gl.Contains("glLineStipple(1, 52428)"));
  EXPECT_TRUE(gl.Contains("glVertex3f(-1, 0, 0)") && gl.Contains("glVertex3f(0, 0, 1)"));
  EXPECT_TRUE(gl.Contains("glTranslatef(-1, 0, 4)"));

  // The context is shared by every emission in the test, so the flag is put back afterwards.
  rci.SkipBlending = true;
  axes = markers();
  EXPECT_EQ(std::count(axes.begin(), axes.end(), "glEnable(GL_BLEND)"), 0);
  rci.SkipBlending = false;

  // Cube: the wireframe cube in the node's colour.
  lines.SetNodesAspect(lnaCube);
  const TStrings cube = markers();
  gl.Clear();
  // The reference is recorded by calling the cube routine directly with the second node's colour
  // and the node size. Its whole sequence must then occur unbroken among the markers.
  EmitWireframeCube(false, TVector{1, 0.5f, 0, 1}, 2);
  const TStrings direct = gl.Texts();
  EXPECT_NE(std::search(cube.begin(), cube.end(), direct.begin(), direct.end()), cube.end());

  // Dodecahedron: the material colours, then the unit dodecahedron scaled to NodeSize.
  lines.SetNodesAspect(lnaDodecahedron);
  // Material colours go through a state cache. Without a fresh one, a glMaterialfv call could be
  // left out because its colour is already current.
  ResetNuvStateCaches();
  const TStrings dodeca = markers();
  EXPECT_TRUE(std::find(dodeca.begin(), dodeca.end(), "glMaterialfv(GL_FRONT, GL_DIFFUSE, [1, 0.5, 0, 1])") !=
              dodeca.end());
  EXPECT_EQ(std::count(dodeca.begin(), dodeca.end(), "glScalef(2, 2, 2)"), 2);
  gl.Clear();
  EmitDodecahedron();
  const TStrings unit = gl.Texts();
  // An empty sequence matches at every position, so the count below would mean nothing if the
  // reference had recorded no calls.
  ASSERT_FALSE(unit.empty());
  int found = 0;
  // The search resumes one call after each match, so every occurrence is counted. The reference
  // contains no scaling, which shows that the size comes from the glScalef checked above and not
  // from altered vertices.
  for (auto at = dodeca.begin(); (at = std::search(at, dodeca.end(), unit.begin(), unit.end())) != dodeca.end();
       ++at)
    ++found;
  EXPECT_EQ(found, 2) << "the unit dodecahedron at each node";
  lines.SetNodeSize(1);
  const TStrings plain = markers();
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "glScalef(2, 2, 2)"), 0);
}

TEST_F(NuvLinesTest, NodeColourFollowersAndAssign) {
  TNuvLines lines(nullptr);
  WithNodes(lines, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  lines.Nodes()->Items(1)->Color()->SetColor(ColorYellow);
  // A node's colour counts as stored once it differs from the default, so the recoloured node
  // reports true and the untouched one false.
  EXPECT_FALSE(lines.Nodes()->Items(0)->IsColorStored());
  EXPECT_TRUE(lines.Nodes()->Items(1)->IsColorStored());
  TNuvColor red(nullptr, ColorRed);
  // Nodes still showing the previous shared colour move to the new one: the first and third go
  // from blue to red, while the yellow one is left alone. PreviousNodeColor then becomes red,
  // ready for the next comparison.
  lines.SetNodeColor(&red);
  EXPECT_TRUE(Vec4Equal(lines.Nodes()->Items(0)->Color()->Color(), ColorRed)) << "followed";
  EXPECT_TRUE(Vec4Equal(lines.Nodes()->Items(1)->Color()->Color(), ColorYellow)) << "kept its own";
  EXPECT_TRUE(Vec4Equal(lines.Nodes()->Items(2)->Color()->Color(), ColorRed));
  EXPECT_TRUE(Vec4Equal(lines.PreviousNodeColor(), ColorRed));
  EXPECT_TRUE(Vec4Equal(lines.Nodes()->AddNode(0, 0, 0)->Color()->Color(), ColorRed)) << "new nodes take it";
  lines.Nodes()->Items(2)->Color()->SetColor(ColorBlue);  // the target's default colour

  TNuvLines copy(nullptr);
  // The copy starts with a spline mode that the source does not have, so reading lsmLines
  // afterwards proves that Assign also overwrites with default values.
  copy.SetSplineMode(lsmCubicSpline);
  lines.SetDivision(7);
  lines.SetNodesAspect(lnaCube);
  lines.SetLineWidth(4);
  copy.Assign(&lines);
  ASSERT_EQ(copy.Nodes()->Count(), 4);
  // The third entry is the delicate one. Blue is the copy's own shared colour before Assign, so a
  // node copied as blue would look like a follower and turn red if the shared colour were changed
  // after the nodes were in place. It must stay blue.
  const TVector expected[] = {ColorRed, ColorYellow, ColorBlue, ColorRed};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(copy.Nodes()->Items(i)->X(), lines.Nodes()->Items(i)->X());
    EXPECT_TRUE(Vec4Equal(copy.Nodes()->Items(i)->Color()->Color(), expected[i]));
  }
  EXPECT_TRUE(Vec4Equal(copy.NodeColor()->Color(), ColorRed));
  EXPECT_EQ(copy.Division(), 7);
  EXPECT_EQ(copy.SplineMode(), lsmLines);
  EXPECT_EQ(copy.NodesAspect(), lnaCube);
  EXPECT_EQ(copy.LineWidth(), 4);
}

TEST_F(NuvLinesTest, ExtentsAreTheLargestNodeCoordinates) {
  TNuvLines lines(nullptr);
  EXPECT_TRUE(Vec4Equal(lines.UnscaledHalfExtents(), TVector{0, 0, 0, 0}));
  // The result is the largest absolute value on each axis, and each comes from a different node: 3
  // from x = -3, 5 from y = -5 and 2 from z = -2. The fourth component stays 0, and an empty line
  // gives all zeros.
  WithNodes(lines, {{1, -5, 0.5f}, {-3, 2, 0}, {0.5f, 1, -2}});
  EXPECT_TRUE(Vec4Equal(lines.UnscaledHalfExtents(), TVector{3, 5, 2, 0}));
}

// ---------------------------------------------------------------------------------------
// Polygon

class NuvPolygonTest : public NuvLinesTest {
protected:
  // The base setup runs first to clear the caches. A failed ASSERT here keeps the test body from
  // running without the real tessellator. The mapping is global state, set to main so that texture
  // coordinates are recorded, and put back to null in TearDown.
  void SetUp() override {
    NuvLinesTest::SetUp();
    ASSERT_TRUE(gl.UseRealTessellator());
    SetTexCoordMapping(mtcmNull);
    SetTexCoordMapping(mtcmMain);
  }
  void TearDown() override {
    SetTexCoordMapping(mtcmNull);
    EXPECT_EQ(gl.LiveTessellators(), 0);
  }
  // Points are appended, so calling this twice extends the outline; the test below uses that to go
  // from one node to two.
  static void Outline(TNuvPolygon& p, std::initializer_list<TAffineVector> points) {
    for (const auto& v : points) p.Nodes()->AddNode(v.X, v.Y, v.Z);
  }
};

TEST_F(NuvPolygonTest, FewNodesDrawNothing) {
  TNuvPolygon polygon(nullptr);
  Outline(polygon, {{0, 0, 0}});
  EXPECT_TRUE(Emit(polygon).empty());
  Outline(polygon, {{1, 0, 0}});
  EXPECT_TRUE(Emit(polygon).empty()) << "two nodes: the tessellation draws nothing";
}

TEST_F(NuvPolygonTest, SquareHasATopAndABottomFace) {
  TNuvPolygon polygon(nullptr);
  Outline(polygon, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  Emit(polygon);
  // Counterclockwise in the xy plane gives the normal +z. The bottom face takes the same nodes in
  // reverse with the normal negated, so it is counterclockwise when seen from below. Negating 0
  // yields -0, and because texts are compared, the sign has to be written out.
  EXPECT_EQ(gl.Texts({"glNormal3fv", "gluTessNormal", "gluTessVertex"}),
            (TStrings{"glNormal3fv([0, 0, 1])", "gluTessNormal(ptr, 0, 0, 1)", "gluTessVertex(ptr, [0, 0, 0], ptr)",
                      "gluTessVertex(ptr, [1, 0, 0], ptr)", "gluTessVertex(ptr, [1, 1, 0], ptr)",
                      "gluTessVertex(ptr, [0, 1, 0], ptr)", "glNormal3fv([-0, -0, -1])",
                      "gluTessNormal(ptr, -0, -0, -1)", "gluTessVertex(ptr, [0, 1, 0], ptr)",
                      "gluTessVertex(ptr, [1, 1, 0], ptr)", "gluTessVertex(ptr, [1, 0, 0], ptr)",
                      "gluTessVertex(ptr, [0, 0, 0], ptr)"}));
  // Each face has its own tessellator; with only the bottom part selected below, the count falls
  // to one.
  EXPECT_EQ(gl.Count("gluNewTess"), 2);
  // Every vertex is textured with its x and y.
  float s = -1, t = -1;
  for (const TNuvGLCall& c : gl.Calls()) {
    if (c.Name == "glTexCoord2f") {
      s = static_cast<float>(c.Args[0]);
      t = static_cast<float>(c.Args[1]);
    } else if (c.Name == "glVertex3fv") {
      EXPECT_EQ(s, c.Data[0]);
      EXPECT_EQ(t, c.Data[1]);
      // The square has no coordinate of -1, so resetting both values makes the next vertex fail
      // unless it was given texture coordinates of its own.
      s = t = -1;
    }
  }
  polygon.SetParts(1 << ppBottom);
  Emit(polygon);
  EXPECT_EQ(gl.Count("gluNewTess"), 1);
  EXPECT_TRUE(gl.Contains("glNormal3fv([-0, -0, -1])"));
}

TEST_F(NuvPolygonTest, DivisionAndSplineMode) {
  TNuvPolygon polygon(nullptr);
  EXPECT_EQ(polygon.Division(), 10);
  EXPECT_EQ(polygon.Parts(), kAllPolygonParts);
  polygon.SetDivision(0);
  EXPECT_EQ(polygon.Division(), 1);
  polygon.SetDivision(-5);
  EXPECT_EQ(polygon.Division(), 1);
  Outline(polygon, {{0, 0, 0}, {2, 0, 0}, {3, 2, 0}, {1, 3, 0}, {-1, 1, 0}});
  polygon.SetDivision(4);
  Emit(polygon);
  // Five nodes on each of two faces give ten vertices; the division of 4 has no effect on straight
  // edges.
  EXPECT_EQ(gl.Count("gluTessVertex"), 10) << "lsmLines: the nodes, per face";
  for (const TLineSplineMode mode : {lsmCubicSpline, lsmBezierSpline, lsmNURBSCurve}) {
    SCOPED_TRACE(mode);
    polygon.SetSplineMode(mode);
    Emit(polygon);
    // Five nodes have four intervals, and 4 * 4 + 1 = 17 points per face; the closing edge from
    // last node to first is not subdivided. The Bezier and NURBS modes give the same count, and
    // the NURBS mode needs no knots here.
    EXPECT_EQ(gl.Count("gluTessVertex"), 34) << "17 spline points per face";
  }
}

TEST_F(NuvPolygonTest, CollinearOutlineGivesNoNormalAndNoArea) {
  TNuvPolygon polygon(nullptr);
  // All points lie on one line, so they define no plane. The normal calls are then left out
  // altogether, not sent with a zero vector.
  Outline(polygon, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  Emit(polygon);
  EXPECT_EQ(gl.Count("glNormal3fv"), 0);
  EXPECT_EQ(gl.Count("gluTessNormal"), 0);
  EXPECT_EQ(gl.Count("glBegin"), gl.Count("glEnd"));
}

// Counts the change signals and then forwards them, so the scene behaves as usual while the test
// watches.
class TCountingScene : public TNuvScene {
public:
  using TNuvScene::TNuvScene;
  int Changes = 0;
  void SignalChange(TObject* sender) override {
    ++Changes;
    TNuvScene::SignalChange(sender);
  }
};

TEST_F(NuvPolygonTest, NodeEditsInvalidateTheListAndReachTheScene) {
  TCountingScene scene(nullptr);
  // The polygon is created inside the scene's object tree, since a node edit has to travel through
  // the polygon up to the scene.
  auto* polygon = scene.Objects()->CreateChild<TNuvPolygon>();
  Outline(*polygon, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  polygon->ClearChangeFlag(chDisplayList);
  // Building the outline may already have signalled, so the counter is reset after it. The check
  // below asks for more than zero because one edit may signal more than once.
  scene.Changes = 0;
  polygon->Nodes()->Items(1)->SetX(3);
  EXPECT_TRUE(Dirty(*polygon));
  EXPECT_GT(scene.Changes, 0);
}

TEST_F(NuvPolygonTest, AssignCopiesOutlineAndSettings) {
  TNuvPolygon a(nullptr), b(nullptr);
  Outline(a, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  a.SetDivision(3);
  a.SetSplineMode(lsmCubicSpline);
  a.SetParts(1 << ppTop);
  a.Position()->SetPosition(1, 2, 3);
  b.Assign(&a);
  ASSERT_EQ(b.Nodes()->Count(), 3);
  EXPECT_EQ(b.Nodes()->Items(1)->X(), 1);
  // The copy must hold nodes of its own; with a shared collection, editing one polygon would
  // change the other.
  EXPECT_NE(b.Nodes(), a.Nodes()) << "its own collection";
  EXPECT_EQ(b.Division(), 3);
  EXPECT_EQ(b.SplineMode(), lsmCubicSpline);
  EXPECT_EQ(b.Parts(), 1 << ppTop);
  EXPECT_EQ(b.Position()->X(), 1) << "the scene object's copy too";
}

TEST_F(NuvPolygonTest, ClassesAreRegistered) {
  for (const char* name : {"TNuvLines", "TNuvPolygon"}) {
    SCOPED_TRACE(name);
    // The factory hands over a new object, which the unique_ptr deletes at the end of each pass.
    std::unique_ptr<TNuvBaseSceneObject> object(CreateSceneObject(name, nullptr));
    EXPECT_EQ(object->ClassName(), name);
  }
  // The two base classes are not registered, so looking them up by name yields null.
  EXPECT_EQ(FindClass("TNuvPolygonBase"), nullptr);
  EXPECT_EQ(FindClass("TNuvLineBase"), nullptr);
}

}  // namespace
