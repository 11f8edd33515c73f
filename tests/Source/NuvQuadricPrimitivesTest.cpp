// Disk, cone, cylinder, annulus, arrow line and torus: setters, extents, the exact GLU and
// matrix calls they issue, and their ray tests against hits found by marching the ray
// through each solid's inside test.
#include <Nuv/NuvObjects.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>

#include "RecordingGL.h"
#include <Nuv/XOpenGL.h>

using namespace nuv;

namespace {

// The recorded set-up of a quadric with default normals. Tests compare whole call lists, so both
// the text and the order count. Entry 3 is the orientation, which the cone test replaces by index,
// so a call added before it would shift that index.
const TStrings kPrepare = {"gluNewQuadric()", "gluQuadricDrawStyle(ptr, GLU_FILL)",
                           "gluQuadricNormals(ptr, GLU_SMOOTH)", "gluQuadricOrientation(ptr, GLU_OUTSIDE)",
                           "gluQuadricTexture(ptr, GL_TRUE)"};
// GLU's disks face +Z and its cylinders face away from the axis when the orientation is outside. A
// bottom cap or an inner wall has to face the other way, which is why the expected lists below
// switch to inside in the middle of a draw.
const std::string kOutside = "gluQuadricOrientation(ptr, GLU_OUTSIDE)";
const std::string kInside = "gluQuadricOrientation(ptr, GLU_INSIDE)";

// Wraps the calls specific to one shape in the shared set-up and the final delete, so a test
// spells out only what differs. It works on a copy, so kPrepare stays the same for the next case.
TStrings Prepared(TStrings body) {
  TStrings all = kPrepare;
  all.insert(all.end(), body.begin(), body.end());
  all.push_back("gluDeleteQuadric(ptr)");
  return all;
}

class NuvQuadricPrimitives : public ::testing::Test {
protected:
  TStrings Emit(TNuvBaseSceneObject& object) {
    // Clearing first makes the returned list hold this one draw only, so a test can emit several
    // times. The log is not cleared afterwards, which lets tests go on to query gl.Count() and
    // gl.Calls().
    gl.Clear();
    object.EmitGeometry(rci);
    return gl.Texts();
  }
  // gtest builds a new fixture for each test, so neither the recorded calls nor the render context
  // carry over from one test to the next.
  TRecordingGL gl;
  TRenderContextInfo rci{};
};

// ---------------------------------------------------------------------------------------
// Properties

TEST_F(NuvQuadricPrimitives, DefaultsOfTheConstructors) {
  TNuvDisk disk(nullptr);
  EXPECT_EQ(disk.StartAngle(), 0);
  EXPECT_EQ(disk.SweepAngle(), 360);
  EXPECT_EQ(disk.OuterRadius(), 0.5f);
  EXPECT_EQ(disk.InnerRadius(), 0);
  EXPECT_EQ(disk.Slices(), 16);
  EXPECT_EQ(disk.Loops(), 2);
  TNuvCylinder cylinder(nullptr);
  EXPECT_EQ(cylinder.BottomRadius(), 0.5f);
  EXPECT_EQ(cylinder.TopRadius(), 0.5f);
  EXPECT_EQ(cylinder.Height(), 1);
  EXPECT_EQ(cylinder.Slices(), 16);
  EXPECT_EQ(cylinder.Stacks(), 4);
  EXPECT_EQ(cylinder.Loops(), 1);
  EXPECT_EQ(cylinder.Parts(), kAllCylinderParts);
  EXPECT_EQ(cylinder.Alignment(), caCenter);
  TNuvCone cone(nullptr);
  EXPECT_EQ(cone.Parts(), kAllConeParts);
  TNuvAnnulus annulus(nullptr);
  EXPECT_EQ(annulus.Parts(), kAllAnnulusParts);
  EXPECT_EQ(annulus.BottomInnerRadius(), 0.3f);
  EXPECT_EQ(annulus.TopInnerRadius(), 0.3f);
  EXPECT_EQ(annulus.TopRadius(), 0.5f);
  TNuvArrowLine arrow(nullptr);
  EXPECT_EQ(arrow.BottomRadius(), 0.1f);
  EXPECT_EQ(arrow.Height(), 1);
  EXPECT_EQ(arrow.TopRadius(), 0.1f);
  // Parts are sets of bits, one bit per enum value. By default an arrow has its rod and top head
  // but no bottom head, although the sizes of the bottom head are already filled in.
  EXPECT_EQ(arrow.Parts(), (1 << alLine) | (1 << alTopArrow));
  EXPECT_EQ(arrow.TopArrowHeadHeight(), 0.5f);
  EXPECT_EQ(arrow.TopArrowHeadRadius(), 0.2f);
  EXPECT_EQ(arrow.BottomArrowHeadHeight(), 0.5f);
  EXPECT_EQ(arrow.BottomArrowHeadRadius(), 0.2f);
  EXPECT_EQ(arrow.HeadStackingStyle(), ahssStacked);
  TNuvTorus torus(nullptr);
  EXPECT_EQ(torus.Rings(), 25u);
  EXPECT_EQ(torus.Sides(), 15u);
  EXPECT_EQ(torus.MinorRadius(), 0.1f);
  EXPECT_EQ(torus.MajorRadius(), 0.4f);
  // The stored queries answer false while a count still has its constructor default. The next test
  // shows them turning true once Rings or Loops has changed.
  EXPECT_FALSE(disk.IsSlicesStored() || disk.IsLoopsStored() || cylinder.IsSlicesStored() ||
               cylinder.IsStacksStored() || cylinder.IsLoopsStored() || torus.IsRingsStored() || torus.IsSidesStored());
}

TEST_F(NuvQuadricPrimitives, SettersInvalidateTheListOnlyForNewValuesAndKeepTheirRules) {
  TNuvTorus torus(nullptr);
  TNuvCylinder cylinder(nullptr);
  // Clears the display list flag, runs one setter and reports whether the flag came back. Without
  // the clearing, a flag left by construction or by an earlier setter would look like a result of
  // this one.
  const auto dirtyAfter = [](TNuvBaseSceneObject& o, const std::function<void()>& set) {
    o.ClearChangeFlag(chDisplayList);
    set();
    return (o.ChangeFlags() & chDisplayList) != 0;
  };
  EXPECT_FALSE(dirtyAfter(torus, [&] { torus.SetRings(25); }));
  // The request for 1 is raised to 2. The flag is set because the stored value really moves, from
  // 25 to 2.
  EXPECT_TRUE(dirtyAfter(torus, [&] { torus.SetRings(1); }));
  EXPECT_EQ(torus.Rings(), 2u);
  EXPECT_TRUE(torus.IsRingsStored());
  EXPECT_TRUE(dirtyAfter(torus, [&] { torus.SetSides(0); }));
  EXPECT_EQ(torus.Sides(), 3u);
  // Rings and Sides read back as unsigned, so a negative that was converted before being limited
  // would turn into a huge count. The limits of 2 and 3 have to hold for -1 and -7 as well.
  torus.SetRings(-1);
  torus.SetSides(-7);
  EXPECT_EQ(torus.Rings(), 2u) << "negative counts are raised too";
  EXPECT_EQ(torus.Sides(), 3u);
  // Loops follows a different rule from the torus counts: a bad value is dropped, not raised. The
  // old value 1 stays, so there is nothing to redraw and the flag stays clear.
  EXPECT_FALSE(dirtyAfter(cylinder, [&] { cylinder.SetLoops(0); }));
  EXPECT_FALSE(dirtyAfter(cylinder, [&] { cylinder.SetLoops(-3); }));
  EXPECT_EQ(cylinder.Loops(), 1) << "Loops of 0 or less are ignored";
  EXPECT_TRUE(dirtyAfter(cylinder, [&] { cylinder.SetLoops(3); }));
  EXPECT_TRUE(cylinder.IsLoopsStored());
  EXPECT_FALSE(dirtyAfter(cylinder, [&] { cylinder.SetTopRadius(0.5f); }));
  EXPECT_TRUE(dirtyAfter(cylinder, [&] { cylinder.SetTopRadius(-2); }));
  EXPECT_EQ(cylinder.TopRadius(), -2) << "radii are not validated";
  // Slices has no lower limit, unlike Loops: 0 is stored and invalidates the list like any other
  // new value.
  EXPECT_TRUE(dirtyAfter(cylinder, [&] { cylinder.SetSlices(0); }));
  EXPECT_EQ(cylinder.Slices(), 0);
}

// Extents are magnitudes, so negative radii must come out positive. Heights count by half, because
// the extent is measured from the middle of the shape to its edge.
TEST_F(NuvQuadricPrimitives, UnscaledHalfExtents) {
  TNuvDisk disk(nullptr);
  disk.SetOuterRadius(-2);
  TNuvCone cone(nullptr);
  cone.SetBottomRadius(-0.7f);
  cone.SetHeight(3);
  TNuvCylinder cylinder(nullptr);
  cylinder.SetTopRadius(-0.9f);
  cylinder.SetHeight(4);
  // With this alignment the solid spans Y 0 to 4, yet the expected Y extent below remains 4 / 2 =
  // 2, as if it were centred.
  cylinder.SetAlignment(caBottom);
  TNuvAnnulus annulus(nullptr);
  annulus.SetBottomRadius(1.5f);
  annulus.SetHeight(2);
  TNuvTorus torus(nullptr);
  torus.SetMajorRadius(-1);
  torus.SetMinorRadius(0.25f);
  TNuvArrowLine arrow(nullptr);
  struct Case {
    const char* name;
    TNuvBaseSceneObject* object;
    TVector extents;
  };
  // The cylinder takes the larger magnitude of its radii, max(0.5, 0.9) = 0.9, and the annulus
  // likewise max(1.5, 0.5) = 1.5. The torus lies in the XY plane: 1 + 0.25 = 1.25 across and only
  // the tube's 0.25 along Z. A disk has no thickness.
  const Case cases[] = {{"disk", &disk, {2, 2, 0, 0}},
                        {"cone", &cone, {0.7f, 1.5f, 0.7f, 0}},
                        {"cylinder, whatever the alignment", &cylinder, {0.9f, 2, 0.9f, 0}},
                        {"annulus", &annulus, {1.5f, 1, 1.5f, 0}},
                        {"torus", &torus, {1.25f, 1.25f, 0.25f, 0}},
                        {"arrow line: the base answer", &arrow, {0.5f, 0.5f, 0.5f, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TVector e = c.object->UnscaledHalfExtents();
    EXPECT_FLOAT_EQ(e.X, c.extents.X);
    EXPECT_FLOAT_EQ(e.Y, c.extents.Y);
    EXPECT_FLOAT_EQ(e.Z, c.extents.Z);
    EXPECT_EQ(e.W, 0);
  }
}

TEST_F(NuvQuadricPrimitives, AssignCopiesWhatEachClassCopies) {
  // Each setting is given a value that differs from its default and from its neighbours. A field
  // that Assign skipped, or copied from the wrong source, would therefore show up.
  TNuvCylinder a(nullptr), b(nullptr);
  a.SetBottomRadius(2);
  a.SetTopRadius(3);
  a.SetHeight(4);
  a.SetSlices(5);
  a.SetStacks(6);
  a.SetLoops(7);
  a.SetParts(1 << cySides);
  a.SetAlignment(caTop);
  a.SetNormals(nsFlat);
  b.Assign(&a);
  EXPECT_EQ(b.BottomRadius(), 2);
  EXPECT_EQ(b.TopRadius(), 3);
  EXPECT_EQ(b.Height(), 4);
  EXPECT_EQ(b.Slices(), 5);
  EXPECT_EQ(b.Stacks(), 6);
  EXPECT_EQ(b.Loops(), 7);
  EXPECT_EQ(b.Parts(), 1 << cySides);
  EXPECT_EQ(b.Alignment(), caCenter) << "the alignment is not copied";
  EXPECT_EQ(b.Normals(), nsFlat);

  // The four radii are all different, so mixing up top with bottom or inner with outer fails a
  // check.
  TNuvAnnulus c(nullptr), d(nullptr);
  c.SetParts(1 << anTop);
  c.SetTopRadius(0.9f);
  c.SetTopInnerRadius(0.1f);
  c.SetBottomRadius(0.8f);
  c.SetBottomInnerRadius(0.2f);
  d.Assign(&c);
  EXPECT_EQ(d.Parts(), 1 << anTop);
  EXPECT_EQ(d.TopRadius(), 0.9f);
  EXPECT_EQ(d.TopInnerRadius(), 0.1f);
  EXPECT_EQ(d.BottomRadius(), 0.8f);
  EXPECT_EQ(d.BottomInnerRadius(), 0.2f);

  // The head sizes of the two ends differ for the same reason: copying the top head into the
  // bottom one would be noticed.
  TNuvArrowLine e(nullptr), f(nullptr);
  e.SetParts(1 << alBottomArrow);
  e.SetTopRadius(0.3f);
  e.SetTopArrowHeadHeight(0.4f);
  e.SetTopArrowHeadRadius(0.6f);
  e.SetBottomArrowHeadHeight(0.7f);
  e.SetBottomArrowHeadRadius(0.8f);
  e.SetHeadStackingStyle(ahssCentered);
  f.Assign(&e);
  EXPECT_EQ(f.Parts(), 1 << alBottomArrow);
  EXPECT_EQ(f.TopRadius(), 0.3f);
  EXPECT_EQ(f.TopArrowHeadHeight(), 0.4f);
  EXPECT_EQ(f.TopArrowHeadRadius(), 0.6f);
  EXPECT_EQ(f.BottomArrowHeadHeight(), 0.7f);
  EXPECT_EQ(f.BottomArrowHeadRadius(), 0.8f);
  EXPECT_EQ(f.HeadStackingStyle(), ahssCentered);

  TNuvDisk g(nullptr), h(nullptr);
  g.SetStartAngle(10);
  g.SetSweepAngle(20);
  g.SetOuterRadius(3);
  g.SetInnerRadius(1);
  g.SetSlices(7);
  g.SetLoops(4);
  h.Assign(&g);
  EXPECT_EQ(h.StartAngle(), 10);
  EXPECT_EQ(h.SweepAngle(), 20);
  EXPECT_EQ(h.OuterRadius(), 3);
  EXPECT_EQ(h.InnerRadius(), 1);
  EXPECT_EQ(h.Slices(), 7);
  EXPECT_EQ(h.Loops(), 4);

  TNuvCone i(nullptr), j(nullptr);
  i.SetParts(1 << coBottom);
  i.SetHeight(9);
  j.Assign(&i);
  EXPECT_EQ(j.Parts(), 1 << coBottom);
  EXPECT_EQ(j.Height(), 9);
}

TEST_F(NuvQuadricPrimitives, ClassesAreRegisteredForStreaming) {
  for (const char* name : {"TNuvCylinder", "TNuvCone", "TNuvTorus", "TNuvDisk", "TNuvAnnulus", "TNuvArrowLine"}) {
    SCOPED_TRACE(name);
    // The object is created from its class name alone and has no owner, so the unique_ptr deletes
    // it.
    std::unique_ptr<TNuvBaseSceneObject> object(CreateSceneObject(name, nullptr));
    EXPECT_EQ(object->ClassName(), name);
  }
  EXPECT_EQ(FindClass("TNuvCylinderBase"), nullptr) << "bases are not registered";
  // A copied tree recreates each child by its class and copies its settings; the torus has
  // no copy of its own, so its radii stay at their defaults.
  TNuvSceneObject source(nullptr), copy(nullptr);
  source.CreateChild<TNuvCylinder>()->SetTopRadius(0.25f);
  source.CreateChild<TNuvTorus>()->SetMajorRadius(2);
  copy.Assign(&source);
  ASSERT_EQ(copy.Count(), 2);
  // The casts prove that the copies have the right dynamic class and that the order of the
  // children is kept: the cylinder was created first, so it is child 0.
  auto* cylinder = dynamic_cast<TNuvCylinder*>(copy.Children(0));
  auto* torus = dynamic_cast<TNuvTorus*>(copy.Children(1));
  // This has to be an ASSERT, because the checks after it dereference both pointers.
  ASSERT_TRUE(cylinder && torus);
  EXPECT_EQ(cylinder->TopRadius(), 0.25f);
  EXPECT_EQ(torus->MajorRadius(), 0.4f);
}

// ---------------------------------------------------------------------------------------
// Calls

TEST_F(NuvQuadricPrimitives, DiskIsOnePartialDisk) {
  TNuvDisk disk(nullptr);
  disk.SetInnerRadius(0.25f);
  disk.SetStartAngle(30);
  disk.SetSweepAngle(90);
  disk.SetLoops(3);
  // The arguments are inner radius, outer radius, slices, loops, start angle and sweep. The 0.5
  // and 16 are constructor defaults. No matrix calls are expected, as GLU already draws a disk in
  // the XY plane around the origin.
  EXPECT_EQ(Emit(disk), Prepared({"gluPartialDisk(ptr, 0.25, 0.5, 16, 3, 30, 90)"}));
}

TEST_F(NuvQuadricPrimitives, ConeTurnsGLUsZIntoY) {
  TNuvCone cone(nullptr);
  cone.SetHeight(2);
  cone.SetBottomRadius(0.75f);
  cone.SetLoops(2);
  // gluCylinder grows from Z = 0 towards +Z. Turning by -90 degrees about X sends +Z to +Y, and
  // the shift by -Height / 2 = -1 then centres the cone. The base is drawn last with the
  // orientation inverted so that it faces down. The cone records glRotated where the cylinder
  // records glRotatef, and exact comparison tells them apart.
  EXPECT_EQ(Emit(cone), Prepared({"glPushMatrix()", "glRotated(-90, 1, 0, 0)", "glTranslatef(0, 0, -1)",
                                  "gluCylinder(ptr, 0.75, 0, 2, 16, 4)", kInside, "gluDisk(ptr, 0, 0.75, 16, 2)",
                                  "glPopMatrix()"}));
  cone.SetParts(1 << coBottom);
  // Turning the normals inwards swaps both orientations: the set-up now uses inside, and the base,
  // which is the opposite of the set-up, uses outside.
  cone.SetNormalDirection(ndInside);
  TStrings expected = {"glPushMatrix()", "glRotated(-90, 1, 0, 0)", "glTranslatef(0, 0, -1)", kOutside,
                       "gluDisk(ptr, 0, 0.75, 16, 2)", "glPopMatrix()"};
  TStrings prepared = Prepared(expected);
  prepared[3] = kInside;  // the inside-out set-up
  EXPECT_EQ(Emit(cone), prepared);
}

TEST_F(NuvQuadricPrimitives, CylinderByAlignmentAndParts) {
  struct Case {
    const char* name;
    TCylinderAlignment alignment;
    TCylinderParts parts;
    TStrings body;
  };
  // The shift along the axis is -Height / 2 = -1.5 when centred and -Height = -3 for caTop, while
  // caBottom issues no translation at all. The top cap gets its own matrix level at Z = 3, and
  // must be drawn before the orientation is inverted for the bottom cap, or it would face into the
  // solid.
  const Case cases[] = {
      {"centre, all parts", caCenter, kAllCylinderParts,
       {"glPushMatrix()", "glRotatef(-90, 1, 0, 0)", "glTranslatef(0, 0, -1.5)", "gluCylinder(ptr, 0.5, 0.25, 3, 16, 4)",
        "glPushMatrix()", "glTranslatef(0, 0, 3)", "gluDisk(ptr, 0, 0.25, 16, 1)", "glPopMatrix()", kInside,
        "gluDisk(ptr, 0, 0.5, 16, 1)", "glPopMatrix()"}},
      {"top end, sides only", caTop, 1 << cySides,
       {"glPushMatrix()", "glRotatef(-90, 1, 0, 0)", "glTranslatef(0, 0, -3)", "gluCylinder(ptr, 0.5, 0.25, 3, 16, 4)",
        "glPopMatrix()"}},
      {"bottom end, bottom only", caBottom, 1 << cyBottom,
       {"glPushMatrix()", "glRotatef(-90, 1, 0, 0)", kInside, "gluDisk(ptr, 0, 0.5, 16, 1)", "glPopMatrix()"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cylinder for each case keeps the alignment and parts of one case out of the next.
    TNuvCylinder cylinder(nullptr);
    cylinder.SetHeight(3);
    cylinder.SetTopRadius(0.25f);
    cylinder.SetAlignment(c.alignment);
    cylinder.SetParts(c.parts);
    EXPECT_EQ(Emit(cylinder), Prepared(c.body));
  }
}

TEST_F(NuvQuadricPrimitives, AnnulusWallsAndRings) {
  TNuvAnnulus annulus(nullptr);
  annulus.SetHeight(2);
  annulus.SetBottomRadius(0.6f);
  annulus.SetBottomInnerRadius(0.4f);
  // The inner wall comes after the bottom ring so that both share a single switch to inside: the
  // ring then faces down and the wall faces the axis. The rings are disks with a hole, from 0.3 to
  // 0.5 at the top and from 0.4 to 0.6 at the bottom.
  EXPECT_EQ(Emit(annulus),
            Prepared({"glPushMatrix()", "glRotatef(-90, 1, 0, 0)", "glTranslatef(0, 0, -1)",
                      "gluCylinder(ptr, 0.6, 0.5, 2, 16, 4)", "glPushMatrix()", "glTranslatef(0, 0, 2)",
                      "gluDisk(ptr, 0.3, 0.5, 16, 1)", "glPopMatrix()", kInside, "gluDisk(ptr, 0.4, 0.6, 16, 1)",
                      "gluCylinder(ptr, 0.4, 0.3, 2, 16, 4)", "glPopMatrix()"}));
  annulus.SetParts((1 << anOuterSides) | (1 << anTop));
  EXPECT_EQ(Emit(annulus), Prepared({"glPushMatrix()", "glRotatef(-90, 1, 0, 0)", "glTranslatef(0, 0, -1)",
                                     "gluCylinder(ptr, 0.6, 0.5, 2, 16, 4)", "glPushMatrix()",
                                     "glTranslatef(0, 0, 2)", "gluDisk(ptr, 0.3, 0.5, 16, 1)", "glPopMatrix()",
                                     "glPopMatrix()"}))
      << "no inverted orientation without inner walls or bottom";
}

// The arrow runs along Z, so there is no turn into Y as for the cylinder. A bottom head is the
// same drawing as a top head after a turn of 180 degrees about X.
TEST_F(NuvQuadricPrimitives, ArrowLineHeadsByStackingStyle) {
  const TStrings topHead = {"glPushMatrix()", "glTranslatef(0, 0, 0.5)", "gluCylinder(ptr, 0.2, 0, 0.5, 16, 4)",
                            kInside, "gluDisk(ptr, 0.1, 0.2, 16, 1)", "glPopMatrix()"};
  struct Case {
    const char* name;
    TArrowHeadStackingStyle style;
    TArrowLineParts parts;
    TStrings body;
  };
  // With Height 1 and heads of 0.5, a stacked head starts at the rod's end, 0.5. A centred one
  // starts at 0.5 - 0.25 = 0.25 and leaves a rod of 1 - 2 * 0.25 = 0.5. An included one starts at
  // 0.5 - 0.5 = 0, so two heads leave 1 - 2 * 0.5 = 0 and the rod is skipped. Outside is set again
  // before later pieces, because a head's base disk leaves the orientation at inside.
  const Case cases[] = {
      {"stacked, line and top head", ahssStacked, (1 << alLine) | (1 << alTopArrow),
       {"glPushMatrix()", "glTranslatef(0, 0, 0.5)", "gluCylinder(ptr, 0.2, 0, 0.5, 16, 4)", kInside,
        "gluDisk(ptr, 0.1, 0.2, 16, 1)", "glPopMatrix()", "glPushMatrix()", "glTranslatef(0, 0, -0.5)", kOutside,
        "gluCylinder(ptr, 0.1, 0.1, 1, 16, 4)", kInside, "gluDisk(ptr, 0, 0.1, 16, 1)", "glPopMatrix()"}},
      {"centered, both heads", ahssCentered, (1 << alLine) | (1 << alTopArrow) | (1 << alBottomArrow),
       {"glPushMatrix()", "glTranslatef(0, 0, 0.25)", "gluCylinder(ptr, 0.2, 0, 0.5, 16, 4)", kInside,
        "gluDisk(ptr, 0.1, 0.2, 16, 1)", "glPopMatrix()", "glPushMatrix()", "glRotatef(180, 1, 0, 0)",
        "glTranslatef(0, 0, 0.25)", kOutside, "gluCylinder(ptr, 0.2, 0, 0.5, 16, 4)", kInside,
        "gluDisk(ptr, 0.1, 0.2, 16, 1)", "glPopMatrix()", "glPushMatrix()", "glTranslatef(0, 0, -0.25)", kOutside,
        "gluCylinder(ptr, 0.1, 0.1, 0.5, 16, 4)", "glPopMatrix()"}},
      {"included, both heads: no rod is left", ahssIncluded,
       (1 << alLine) | (1 << alTopArrow) | (1 << alBottomArrow),
       {"glPushMatrix()", "glTranslatef(0, 0, 0)", "gluCylinder(ptr, 0.2, 0, 0.5, 16, 4)", kInside,
        "gluDisk(ptr, 0.1, 0.2, 16, 1)", "glPopMatrix()", "glPushMatrix()", "glRotatef(180, 1, 0, 0)",
        "glTranslatef(0, 0, 0)", kOutside, "gluCylinder(ptr, 0.2, 0, 0.5, 16, 4)", kInside,
        "gluDisk(ptr, 0.1, 0.2, 16, 1)", "glPopMatrix()"}},
      {"head without rod closes its base", ahssStacked, 1 << alBottomArrow,
       {"glPushMatrix()", "glRotatef(180, 1, 0, 0)", "glTranslatef(0, 0, 0.5)", kOutside,
        "gluCylinder(ptr, 0.2, 0, 0.5, 16, 4)", kInside, "gluDisk(ptr, 0, 0.2, 16, 1)", "glPopMatrix()"}},
      {"rod alone has both end disks", ahssStacked, 1 << alLine,
       {"glPushMatrix()", "glTranslatef(0, 0, -0.5)", kOutside, "gluCylinder(ptr, 0.1, 0.1, 1, 16, 4)",
        "glPushMatrix()", "glTranslatef(0, 0, 1)", "gluDisk(ptr, 0, 0.1, 16, 1)", "glPopMatrix()", kInside,
        "gluDisk(ptr, 0, 0.1, 16, 1)", "glPopMatrix()"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNuvArrowLine arrow(nullptr);
    arrow.SetHeadStackingStyle(c.style);
    // The parts also decide the caps. Where head and rod meet, the head's base is a ring from 0.1
    // to 0.2 and the rod has no disk at that end. Without the rod the ring becomes a full disk
    // from 0.
    arrow.SetParts(c.parts);
    EXPECT_EQ(Emit(arrow), Prepared(c.body));
  }
}

TEST_F(NuvQuadricPrimitives, BadCountsAndRadiiGoToGLUAsTheyAre) {
  TNuvCylinder cylinder(nullptr);
  cylinder.SetSlices(0);
  cylinder.SetStacks(-2);
  cylinder.SetBottomRadius(-1);
  cylinder.SetParts(1 << cySides);
  // The radius -1, 0 slices and -2 stacks must reach GLU unchanged. The shift of -0.5 is half the
  // default height of 1.
  EXPECT_EQ(Emit(cylinder), Prepared({"glPushMatrix()", "glRotatef(-90, 1, 0, 0)", "glTranslatef(0, 0, -0.5)",
                                      "gluCylinder(ptr, -1, 0.5, 1, 0, -2)", "glPopMatrix()"}));
  // Even with such arguments the matrix stack has to end at the depth it started from, or whatever
  // is drawn next would inherit this transform.
  EXPECT_EQ(gl.Count("glPushMatrix"), gl.Count("glPopMatrix"));
}

TEST_F(NuvQuadricPrimitives, TorusStripsWalkTheRingsWithTextureAndNormals) {
  // The mapping is set through a free function and not through the torus or the fixture, so it
  // outlives both. It has to be put back to mtcmNull after the draw to keep texture coordinates
  // out of later tests.
  SetTexCoordMapping(mtcmNull);
  SetTexCoordMapping(mtcmMain);
  TNuvTorus torus(nullptr);
  torus.SetRings(4);
  torus.SetSides(3);
  torus.SetMajorRadius(2);
  torus.SetMinorRadius(0.5f);
  Emit(torus);
  SetTexCoordMapping(mtcmNull);
  EXPECT_EQ(gl.Count("glBegin"), 4);
  // With 3 sides a strip has 4 pairs, since the first tube position is repeated to close the tube.
  // That gives 4 rings * 4 pairs * 2 vertices = 32.
  EXPECT_EQ(gl.Count("glVertex3f"), 4 * 2 * 4) << "Sides + 1 pairs per ring";
  EXPECT_EQ(gl.Count("gluNewQuadric"), 0);
  // Every vertex lies on the torus, its normal points from the centre circle to it, and its
  // texture coordinate is (ring position / Rings, tube position / Sides).
  float s = 0, t = 0;
  TAffineVector n{};
  int index = 0;
  // Replays the log the way GL reads it: texture coordinate and normal are current state that the
  // next vertex picks up. Each vertex is therefore checked against the latest values recorded
  // before it.
  for (const TNuvGLCall& c : gl.Calls()) {
    if (c.Name == "glTexCoord2f") {
      s = static_cast<float>(c.Args[0]);
      t = static_cast<float>(c.Args[1]);
    } else if (c.Name == "glNormal3f") {
      n = {static_cast<float>(c.Args[0]), static_cast<float>(c.Args[1]), static_cast<float>(c.Args[2])};
    } else if (c.Name == "glVertex3f") {
      SCOPED_TRACE(index);
      const TAffineVector p{static_cast<float>(c.Args[0]), static_cast<float>(c.Args[1]), static_cast<float>(c.Args[2])};
      const float radial = std::sqrt(p.X * p.X + p.Y * p.Y);
      // The point of the centre circle nearest to the vertex, found by stretching its XY part to
      // the major radius 2. The division cannot hit zero, as the tube comes no closer to the axis
      // than 2 - 0.5 = 1.5.
      const TAffineVector centre{p.X / radial * 2, p.Y / radial * 2, 0};
      const TAffineVector out = Vec3Sub(p, centre);
      EXPECT_NEAR(Vec3Length(out), 0.5f, 1e-5);
      // The offset from the centre circle must equal the normal times the minor radius. As that
      // offset has length 0.5, this also fixes the normal's length at 1.
      EXPECT_NEAR(out.X, n.X * 0.5f, 1e-5);
      EXPECT_NEAR(out.Y, n.Y * 0.5f, 1e-5);
      EXPECT_NEAR(out.Z, n.Z * 0.5f, 1e-5);
      // A ring has 8 vertices in 4 pairs. Vertex 13, for example, is in ring 1, pair 2, and comes
      // second in its pair, so s = (1 + 0) / 4 = 0.25 and t = (3 - 2) / 3 = 1/3.
      const int ring = index / 8, pair = (index % 8) / 2;
      const bool first = index % 2 == 0;  // the vertex at the ring's far angle comes first
      EXPECT_NEAR(s, (ring + (first ? 1 : 0)) / 4.0f, 1e-6);
      // t falls from 1 at pair 0 to 0 at pair 3. Those two pairs share a position, so the seam
      // needs both vertices to carry the two ends of the texture.
      EXPECT_NEAR(t, (3 - pair) / 3.0f, 1e-6);
      // Ring angle k * 90 degrees runs from +X towards -Y.
      const double angle = std::atan2(-p.Y, p.X);
      const double expected = (ring + (first ? 1 : 0)) * M_PI / 2;
      // Compares the angles modulo a full turn. The far edge of the last ring is expected at 2 pi
      // while atan2 gives about 0, and the remainder treats the two as equal.
      EXPECT_NEAR(std::remainder(angle - expected, 2 * M_PI), 0, 1e-5);
      ++index;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Ray tests

struct TRayHit {
  bool Hit = false;
  TVector Point, Normal;
};

TRayHit Cast(TNuvBaseSceneObject& object, const TVector& start, const TVector& vector) {
  TRayHit r;
  // The 7s are markers: a test that finds them after a miss knows that IntersectRay wrote nothing
  // to its outputs.
  r.Point = {7, 7, 7, 7};
  r.Normal = {7, 7, 7, 7};
  r.Hit = object.IntersectRay(start, vector, &r.Point, &r.Normal);
  return r;
}

// The first point along the ray where the inside test changes, found by small steps and
// then bisection: a reference that shares nothing with the closed-form tests.
bool MarchedHit(const std::function<bool(const TVector&)>& inside, const TVector& start, const TVector& vector,
                TVector& hit) {
  // Steps are computed in double and rounded to float only for the finished point, so errors do
  // not pile up along the ray.
  const auto at = [&](double t) {
    return TVector{static_cast<float>(start.X + t * vector.X), static_cast<float>(start.Y + t * vector.Y),
                   static_cast<float>(start.Z + t * vector.Z), 1};
  };
  // Dividing by the vector's length makes a step 0.001 units of distance however long the vector
  // is: a vector of length 2.5 advances t by 0.0004. The search ends after 40 units. A ray that
  // enters and leaves within one step goes unnoticed, so new cases should cut clearly through the
  // solid or miss it.
  const double step = 1e-3 / Vec3Length(vector);
  const bool startInside = inside(at(0));
  for (double t = step; t < 40 / Vec3Length(vector); t += step) {
    // Only a change from the starting state counts, so a ray that starts inside the solid reports
    // its way out, and one that starts outside reports its way in.
    if (inside(at(t)) == startInside) continue;
    // lo always has the starting state and hi the changed one, so the surface stays between them.
    // Forty halvings shrink the step far below what a float can tell apart.
    double lo = t - step, hi = t;
    for (int i = 0; i < 40; ++i) {
      const double mid = (lo + hi) / 2;
      (inside(at(mid)) == startInside ? lo : hi) = mid;
    }
    hit = at(hi);
    return true;
  }
  return false;
}

struct TRayCase {
  const char* name;
  TVector start, vector;
};

// Compares IntersectRay with the marched hit in world space. Both lambdas work in the object's own
// space, so the same pair also serves objects that have been moved, turned or scaled.
void ExpectMatchesMarch(TNuvBaseSceneObject& object, const std::function<bool(const TVector&)>& insideLocal,
                        const TRayCase& c, const std::function<TVector(const TVector&)>& normalAt) {
  SCOPED_TRACE(c.name);
  const auto inside = [&](const TVector& world) { return insideLocal(object.AbsToLocal(world)); };
  TVector expected{};
  const bool marched = MarchedHit(inside, c.start, c.vector, expected);
  const TRayHit got = Cast(object, c.start, c.vector);
  // If the two disagree about a hit, there is no point to compare, so the ASSERT leaves this
  // helper. The caller still goes on to its next case.
  ASSERT_EQ(got.Hit, marched);
  if (!marched) {
    EXPECT_EQ(got.Point.X, 7) << "a miss leaves the outputs alone";
    return;
  }
  EXPECT_NEAR(got.Point.X, expected.X, 2e-4);
  EXPECT_NEAR(got.Point.Y, expected.Y, 2e-4);
  EXPECT_NEAR(got.Point.Z, expected.Z, 2e-4);
  // The expected normal is worked out at the reported point and carried to world space without
  // normalising. Its W of 0 marks it as a direction, and a scaled object scales its length too.
  const TVector n = object.LocalToAbs(normalAt(object.AbsToLocal(got.Point)));
  EXPECT_NEAR(got.Normal.X, n.X, 2e-3);
  EXPECT_NEAR(got.Normal.Y, n.Y, 2e-3);
  EXPECT_NEAR(got.Normal.Z, n.Z, 2e-3);
  EXPECT_EQ(got.Normal.W, 0);
}

// Ray tests never fail: a zero, NaN or infinite vector, or a NaN or infinite start, is
// no hit for every class that answers rays, and the outputs are left alone.
TEST(NuvRays, DegenerateRaysAreNoHitForEveryClass) {
  struct Class {
    const char* name;
    std::function<std::unique_ptr<TNuvBaseSceneObject>()> make;
  };
  // Turns a type into a factory. The type_identity tag carries the class without building an
  // object, so creation waits until make() is called inside that class's trace.
  const auto of = [](auto tag) {
    using T = typename decltype(tag)::type;
    return [] { return std::unique_ptr<TNuvBaseSceneObject>(new T(nullptr)); };
  };
  const Class classes[] = {
      {"scene object (bounding sphere)", of(std::type_identity<TNuvSceneObject>{})},
      {"sphere", of(std::type_identity<TNuvSphere>{})},
      {"plane", of(std::type_identity<TNuvPlane>{})},
      {"cube", of(std::type_identity<TNuvCube>{})},
      {"dummy cube", of(std::type_identity<TNuvDummyCube>{})},
      {"sprite", of(std::type_identity<TNuvSprite>{})},
      {"frustrum", of(std::type_identity<TNuvFrustrum>{})},
      {"dodecahedron", of(std::type_identity<TNuvDodecahedron>{})},
      {"teapot", of(std::type_identity<TNuvTeapot>{})},
      {"disk", of(std::type_identity<TNuvDisk>{})},
      {"cone", of(std::type_identity<TNuvCone>{})},
      {"cylinder", of(std::type_identity<TNuvCylinder>{})},
      {"annulus", of(std::type_identity<TNuvAnnulus>{})},
      {"arrow line", of(std::type_identity<TNuvArrowLine>{})},
      {"torus", of(std::type_identity<TNuvTorus>{})},
      {"points", of(std::type_identity<TNuvPoints>{})},
      {"lines", of(std::type_identity<TNuvLines>{})},
      {"polygon", of(std::type_identity<TNuvPolygon>{})},
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Comparisons with NaN are false, so a rejection written as "if t < 0" lets NaN through. Rays
  // with one NaN component and with all of them catch different forms of that. The infinite ones
  // can produce NaN on the way, as in inf - inf or inf * 0.
  const TRayCase rays[] = {
      {"zero vector", {0, 0, 3, 1}, {0, 0, 0, 0}},
      {"zero vector at the centre", {0, 0, 0, 1}, {0, 0, 0, 0}},
      {"NaN vector", {0, 0, 3, 1}, {nan, 0, -1, 0}},
      {"all-NaN vector", {0, 0, 3, 1}, {nan, nan, nan, 0}},
      {"infinite vector", {0, 0, 3, 1}, {0, 0, -inf, 0}},
      {"NaN start", {nan, 0, 3, 1}, {0, 0, -1, 0}},
      {"all-NaN start", {nan, nan, nan, 1}, {0, 0, -1, 0}},
      {"infinite start", {0, 0, inf, 1}, {0, 0, -1, 0}},
      {"infinitely far behind", {0, 0, -inf, 1}, {0, 0, 1, 0}},
  };
  for (const Class& c : classes) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<TNuvBaseSceneObject> object = c.make();
    for (const TRayCase& r : rays) {
      SCOPED_TRACE(r.name);
      // Declared outside the macro because EXPECT_NO_THROW runs its statement in a scope of its
      // own, and the checks below need the result.
      TRayHit hit;
      EXPECT_NO_THROW(hit = Cast(*object, r.start, r.vector));
      EXPECT_FALSE(hit.Hit);
      EXPECT_EQ(hit.Point.X, 7) << "a miss leaves the outputs alone";
      EXPECT_EQ(hit.Normal.X, 7);
    }
  }
}

TEST(NuvQuadricRays, DiskHitsItsRingOnly) {
  TNuvDisk disk(nullptr);
  struct Case {
    const char* name;
    TVector start, vector;
    bool hit;
  };
  const Case cases[] = {{"through the disk", {0.3f, 0, 1, 1}, {0, 0, -1, 0}, true},
                        {"beyond the outer radius", {0.6f, 0, 1, 1}, {0, 0, -1, 0}, false},
                        {"from behind", {0.2f, 0.1f, -1, 1}, {0, 0, 2, 0}, true},
                        {"away from the plane", {0.3f, 0, 1, 1}, {0, 0, 1, 0}, false},
                        {"parallel to the plane", {0, 0, 0.5f, 1}, {1, 0, 0, 0}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TRayHit r = Cast(disk, c.start, c.vector);
    EXPECT_EQ(r.Hit, c.hit);
    // Rays that hit run parallel to Z, so the hit keeps the X and Y of the start. The normal is +Z
    // even for the ray coming from behind.
    if (!c.hit) continue;
    EXPECT_FLOAT_EQ(r.Point.X, c.start.X);
    EXPECT_FLOAT_EQ(r.Point.Y, c.start.Y);
    EXPECT_NEAR(r.Point.Z, 0, 1e-6);
    EXPECT_FLOAT_EQ(r.Normal.Z, 1);
  }
  disk.SetSweepAngle(90);
  EXPECT_TRUE(Cast(disk, {0.3f, 0, 1, 1}, {0, 0, -1, 0}).Hit) << "sectors are not considered";
  // The ray passes 0.3 from the centre, which is now less than the inner radius of 0.35.
  disk.SetInnerRadius(0.35f);
  EXPECT_FALSE(Cast(disk, {0.3f, 0, 1, 1}, {0, 0, -1, 0}).Hit) << "the hole";
  // Moved and turned: the plane follows the object.
  disk.Position()->SetPosition(1, 2, 3);
  // The disk now faces +X around (1, 2, 3). The ray at Y 2, Z 3.4 crosses its plane 0.4 from the
  // centre, between the radii 0.35 and 0.5, so it hits at X = 1.
  disk.Direction()->SetDirection(1, 0, 0);
  const TRayHit r = Cast(disk, {5, 2, 3.4f, 1}, {-1, 0, 0, 0});
  ASSERT_TRUE(r.Hit);
  EXPECT_FLOAT_EQ(r.Point.X, 1);
  EXPECT_FLOAT_EQ(r.Normal.X, 1);
}

TEST(NuvQuadricRays, CylinderAgainstTheMarchedSolid) {
  TNuvCylinder cylinder(nullptr);
  cylinder.SetHeight(2);
  cylinder.SetTopRadius(0.5f);
  // The reference solid in local space: 0.25 is the squared radius 0.5, and the caps lie at half
  // of Height 2 on either side of 0.
  const auto inside = [](const TVector& p) { return p.X * p.X + p.Z * p.Z <= 0.25f && p.Y >= -1 && p.Y <= 1; };
  // Decides by Y whether the hit is on a cap. The tolerance absorbs rounding in the hit point. On
  // the side the expected normal is the radial vector itself, with length 0.5 instead of 1.
  const auto normal = [](const TVector& p) -> TVector {
    if (std::fabs(p.Y - 1) < 1e-4f) return {0, 1, 0, 0};
    if (std::fabs(p.Y + 1) < 1e-4f) return {0, -1, 0, 0};
    return {p.X, 0, p.Z, 0};
  };
  // The slanted cases are chosen by where they cross a cap plane. From (1, 3, 0) the ray reaches Y
  // = 1 at t = 2 with X = 1 - 0.8 = 0.2, inside the radius. From inside, the upward ray reaches Y
  // = 1 at t = 1 with X = 0.15 and leaves through the top cap.
  const TRayCase cases[] = {
      {"side, from +X", {3, 0.2f, 0, 1}, {-1, 0, 0, 0}},
      {"side, slanted", {2, -0.5f, 1, 1}, {-1, 0.1f, -0.5f, 0}},
      {"top cap from above", {0.1f, 4, 0.2f, 1}, {0, -1, 0, 0}},
      {"bottom cap from below, long vector", {-0.2f, -3, 0.1f, 1}, {0, 2.5f, 0, 0}},
      {"slanted into the top cap", {1, 3, 0, 1}, {-0.4f, -1, 0.05f, 0}},
      {"from inside, upwards", {0.1f, 0, 0.1f, 1}, {0.05f, 1, 0, 0}},
      {"from inside, sideways", {0, 0.3f, 0.1f, 1}, {1, 0, 0.2f, 0}},
      {"misses past the side", {3, 0, 0.6f, 1}, {-1, 0, 0, 0}},
      {"points away", {3, 0, 0, 1}, {1, 0, 0, 0}},
      {"over the top", {3, 1.5f, 0, 1}, {-1, 0.01f, 0, 0}},
  };
  for (const auto& c : cases) ExpectMatchesMarch(cylinder, inside, c, normal);

  // Turned on its side and moved: the same solid along the world X axis.
  cylinder.Position()->SetPosition(0, 5, 0);
  // Rolling by 90 degrees lays the local Y axis along world X. The ray from above then meets the
  // side near Y = 5.49, and the ray along X meets a cap at X = -1.
  cylinder.SetRollAngle(90);
  const TRayCase moved[] = {{"moved, side", {0, 8, 0.1f, 1}, {0, -1, 0, 0}},
                            {"moved, cap", {-4, 5.1f, 0, 1}, {1, 0, 0, 0}}};
  for (const auto& c : moved) ExpectMatchesMarch(cylinder, inside, c, normal);
}

// The ray test is a straight cylinder of TopRadius, caps and side alike, whatever the
// BottomRadius (narrower or wider) the drawing tapers to.
TEST(NuvQuadricRays, CylinderRayTestIgnoresTheBottomRadius) {
  const auto inside = [](const TVector& p) { return p.X * p.X + p.Z * p.Z <= 0.25f && p.Y >= -1 && p.Y <= 1; };
  const auto normal = [](const TVector& p) -> TVector {
    if (std::fabs(p.Y - 1) < 1e-4f) return {0, 1, 0, 0};
    if (std::fabs(p.Y + 1) < 1e-4f) return {0, -1, 0, 0};
    return {p.X, 0, p.Z, 0};
  };
  // Two cases separate the radii when the bottom is 1. The ray at Z 0.7 would meet the tapered
  // wall, which is 0.75 wide at mid-height, and (0.6, 0.3) lies about 0.67 from the axis, within
  // the drawn base. Both must miss, as only 0.5 counts.
  const TRayCase cases[] = {
      {"side near the bottom, from +X", {3, -0.8f, 0, 1}, {-1, 0, 0, 0}},
      {"side near the top, from -Z", {0.1f, 0.8f, -3, 1}, {0, 0, 1, 0}},
      {"side, slanted", {2, -0.5f, 1, 1}, {-1, 0.1f, -0.5f, 0}},
      {"bottom cap from below inside TopRadius", {0.3f, -3, 0.2f, 1}, {0, 1, 0, 0}},
      {"below, between the two radii", {0.6f, -3, 0.3f, 1}, {0, 1, 0, 0}},
      {"from inside near the bottom, sideways", {0.1f, -0.9f, 0, 1}, {1, 0, 0.1f, 0}},
      {"past the top radius at mid-height", {3, 0, 0.7f, 1}, {-1, 0, 0, 0}},
  };
  // Wider than the top, narrower, and a point: the expected hits are the same for all three.
  for (const float bottom : {1.0f, 0.2f, 0.0f}) {
    SCOPED_TRACE(bottom);
    TNuvCylinder cylinder(nullptr);
    cylinder.SetHeight(2);
    cylinder.SetTopRadius(0.5f);
    cylinder.SetBottomRadius(bottom);
    for (const auto& c : cases) ExpectMatchesMarch(cylinder, inside, c, normal);
  }
}

TEST(NuvQuadricRays, CylinderEdgeCases) {
  TNuvCylinder cylinder(nullptr);
  // Parallel to the caps above the top: nothing; at mid-height towards the axis: the side.
  EXPECT_FALSE(Cast(cylinder, {3, 0.6f, 0, 1}, {-1, 0, 0, 0}).Hit);
  TRayHit r = Cast(cylinder, {3, 0, 0, 1}, {-1, 0, 0, 0});
  ASSERT_TRUE(r.Hit);
  EXPECT_FLOAT_EQ(r.Point.X, 0.5f);
  EXPECT_FLOAT_EQ(r.Normal.X, 0.5f) << "radial, not normalised";
  // A tangent ray grazing the side touches it at one point.
  r = Cast(cylinder, {3, 0, 0.5f, 1}, {-1, 0, 0, 0});
  ASSERT_TRUE(r.Hit);
  // The ray's distance from the axis equals the radius 0.5, so entry and exit fall together at X =
  // 0.
  EXPECT_NEAR(r.Point.X, 0, 1e-6);
  EXPECT_FLOAT_EQ(r.Point.Z, 0.5f);
  // caBottom: the caps are at 0 and Height.
  cylinder.SetAlignment(caBottom);
  r = Cast(cylinder, {0.1f, 5, 0, 1}, {0, -1, 0, 0});
  ASSERT_TRUE(r.Hit);
  EXPECT_FLOAT_EQ(r.Point.Y, 1);
  r = Cast(cylinder, {0.1f, -5, 0, 1}, {0, 1, 0, 0});
  ASSERT_TRUE(r.Hit);
  EXPECT_FLOAT_EQ(r.Point.Y, 0);
  EXPECT_FLOAT_EQ(r.Normal.Y, -1);
  // Without caps a ray along the axis passes through.
  cylinder.SetParts(1 << cySides);
  EXPECT_FALSE(Cast(cylinder, {0, -5, 0, 1}, {0, 1, 0, 0}).Hit);
  cylinder.SetParts(0);
  // At Y 0.5 the ray is halfway up the caBottom cylinder and would hit its side, so the miss comes
  // from the empty set of parts alone.
  EXPECT_FALSE(Cast(cylinder, {3, 0.5f, 0, 1}, {-1, 0, 0, 0}).Hit);
}

TEST(NuvQuadricRays, AnnulusAgainstTheMarchedSolid) {
  TNuvAnnulus annulus(nullptr);
  annulus.SetHeight(2);
  // Only the top radii are set. The bottom ones keep their defaults of 0.5 and 0.3, yet the
  // reference is a straight tube from 0.5 to 1, because the ray test goes by the top radii over
  // the full height.
  annulus.SetTopRadius(1);
  annulus.SetTopInnerRadius(0.5f);
  const auto inside = [](const TVector& p) {
    const float d2 = p.X * p.X + p.Z * p.Z;
    return d2 <= 1 && d2 >= 0.25f && p.Y >= -1 && p.Y <= 1;
  };
  // One radial vector serves both walls, so the normal expected on the inner wall points away from
  // the axis as well.
  const auto normal = [](const TVector& p) -> TVector {
    if (std::fabs(p.Y - 1) < 1e-4f) return {0, 1, 0, 0};
    if (std::fabs(p.Y + 1) < 1e-4f) return {0, -1, 0, 0};
    return {p.X, 0, p.Z, 0};
  };
  // The slanted ray reaches Y = 1 at t = 2 with X = 2 - 0.9 = 1.1, just past the rim. Its first
  // hit is therefore the outer wall, at t = 1 / 0.45, or about 2.22, where Y is about 0.78. The
  // ray starting in the hole begins outside the solid and enters it at X = 0.5.
  const TRayCase cases[] = {
      {"outer wall", {3, 0.3f, 0.2f, 1}, {-1, 0, 0, 0}},
      {"ring from above", {0.7f, 4, 0, 1}, {0, -1, 0, 0}},
      {"ring from below", {0, -4, -0.8f, 1}, {0, 1, 0, 0}},
      {"through the hole along the axis", {0, -4, 0, 1}, {0, 1, 0, 0}},
      {"slanted onto the ring", {2, 3, 0, 1}, {-0.45f, -1, 0, 0}},
      {"from the hole onto the inner wall", {0, 0.2f, 0, 1}, {1, 0.1f, 0, 0}},
      {"from inside the wall outwards", {0.75f, 0, 0, 1}, {1, 0, 0, 0}},
      {"misses", {3, 0, 1.2f, 1}, {-1, 0, 0, 0}},
  };
  for (const auto& c : cases) ExpectMatchesMarch(annulus, inside, c, normal);
  // Upwards through the ring: the bottom cap, facing down.
  const TRayHit r = Cast(annulus, {0.75f, -4, 0, 1}, {0, 1, 0, 0});
  ASSERT_TRUE(r.Hit);
  EXPECT_FLOAT_EQ(r.Point.Y, -1);
  EXPECT_FLOAT_EQ(r.Normal.Y, -1);
}

TEST(NuvQuadricRays, TorusAgainstTheMarchedSolid) {
  TNuvTorus torus(nullptr);
  torus.SetMajorRadius(1);
  torus.SetMinorRadius(0.25f);
  // q is the distance in the XY plane from the centre circle of radius 1. Together with Z it gives
  // the distance from the tube's middle, compared with 0.25 squared = 0.0625.
  const auto inside = [](const TVector& p) {
    const float q = std::sqrt(p.X * p.X + p.Y * p.Y) - 1;
    return q * q + p.Z * p.Z <= 0.0625f;
  };
  // Subtracts the nearest point of the centre circle, which leaves a vector of length 0.25
  // pointing out of the tube. l is zero only on the axis, and no point of this torus lies there.
  const auto normal = [](const TVector& p) -> TVector {
    const float l = std::sqrt(p.X * p.X + p.Y * p.Y);
    return {p.X - p.X / l, p.Y - p.Y / l, p.Z, 0};
  };
  const TRayCase cases[] = {
      {"along X through the tube", {3, 0, 0, 1}, {-1, 0, 0, 0}},
      {"down the axis through the hole", {0, 0, 3, 1}, {0, 0, -1, 0}},
      {"down onto the tube", {0, 1.1f, 3, 1}, {0, 0, -2, 0}},
      {"slanted", {2, 2, 1, 1}, {-1, -0.8f, -0.4f, 0}},
      {"from inside the tube", {1, 0, 0.1f, 1}, {0.3f, 0.2f, 1, 0}},
      {"from the hole outwards", {0, 0, 0, 1}, {0, 1, 0, 0}},
      {"line misses", {3, 0, 1, 1}, {-1, 0, 0, 0}},
      {"torus only behind the start", {3, 0, 0, 1}, {1, 0, 0, 0}},
  };
  for (const auto& c : cases) ExpectMatchesMarch(torus, inside, c, normal);
  torus.Position()->SetPosition(-2, 1, 0.5f);
  // Scaling by 2 doubles the expected normal as well, from 0.25 to 0.5 in length. The ray starts
  // at (0, 0, 2.25) in local space and meets the tube from the hole's side near Y 0.83.
  torus.Scale()->SetDirection(2, 2, 2);
  const TRayCase moved[] = {{"moved and scaled", {-2, 1, 5, 1}, {0.01f, 1, -2.5f, 0}}};
  for (const auto& c : moved) ExpectMatchesMarch(torus, inside, c, normal);
}

TEST(NuvQuadricRays, TorusRaysGrazingTheTop) {
  TNuvTorus torus(nullptr);
  torus.SetMajorRadius(1);
  torus.SetMinorRadius(0.25f);
  // Along the top of the tube (z just below r) the ray enters near x = 1 on the near side.
  TVector point{}, normal{};
  ASSERT_TRUE(torus.IntersectRay({3, 0, 0.2499f, 1}, {-1, 0, 0, 0}, &point, &normal));
  // At this height the ray cuts the tube for only sqrt(0.25^2 - 0.2499^2), about 0.007, on either
  // side of X = 1. The entry is thus near 1.007, and the far side of the ring has a similar pair
  // of crossings near -1 that must not be picked.
  EXPECT_NEAR(point.X, 1, 0.01);
  EXPECT_NEAR(point.Z, 0.2499f, 1e-5);
  EXPECT_GT(normal.Z, 0.24f) << "the normal points up out of the tube";
  // Just above the top: nothing.
  EXPECT_FALSE(torus.IntersectRay({3, 0, 0.2501f, 1}, {-1, 0, 0, 0}));
}

}  // namespace
