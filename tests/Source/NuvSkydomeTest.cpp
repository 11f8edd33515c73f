// Sky dome bands, stars and the camera-centred dome render on the recording GL.
#include <Nuv/NuvSkydome.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "RecordingGL.h"

using namespace nuv;

namespace {

// The generator is process-wide: what a fresh process scatters first is captured during
// start-up, before any test can draw.
struct TFirstStar {
  // The generator's state as read just before the first scatter. Keeping it lets a test tell a
  // wrong starting seed apart from a wrong formula for the star.
  std::uint32_t StateBefore;
  float RA, Dec;
};
// The lambda runs during the dynamic initialisation of this namespace-scope constant, so its
// result is fixed before main starts the tests. Moving the scatter into a test body would make the
// result depend on which tests ran earlier. Fields are filled in declaration order: state, RA,
// Dec.
const TFirstStar gFirstStar = [] {
  TSkyDomeStars stars(nullptr);
  const std::uint32_t before = RandomState();
  stars.ScatterRandomStars(1, clWhite, false);
  return TFirstStar{before, stars.Items(0)->RA, stars.Items(0)->Dec};
}();

// Predicts the generator's state after a number of draws without touching the real one. Unsigned
// 32-bit arithmetic wraps modulo 2^32, which the recurrence relies on. From 0 one draw gives 1 and
// two give 134775814; zero draws return the state unchanged.
std::uint32_t Advance(std::uint32_t state, int draws) {
  for (int i = 0; i < draws; ++i) state = state * 134775813u + 1u;
  return state;
}

TEST(NuvSkydomeStars, FirstStarOfAFreshProcessIsAtTheNadir) {
  EXPECT_EQ(gFirstStar.StateBefore, 0u);
  // One draw from state 0 gives state 1, so the uniform value is 1 / 2^32. Mapping it from [0, 1)
  // to [-1, 1) gives 2 / 2^32 - 1, barely above -1.
  const double z = 2.0 / 4294967296.0 - 1;
  // Exact equality works because the arcsine is taken in double and narrowed to float once at the
  // end. Doing the arithmetic in float would round in other places.
  EXPECT_EQ(gFirstStar.RA, static_cast<float>(std::asin(z)));
  // On the unit dome that is the nadir to within single precision.
  EXPECT_EQ(static_cast<float>(std::sin(gFirstStar.RA)), -1.0f);
  // Second draw: state 134775814.
  EXPECT_FLOAT_EQ(gFirstStar.Dec, static_cast<float>(134775814.0 / 4294967296.0 * 6.2831855f - M_PI));
}

TEST(NuvSkydomeStars, ScatterDrawsTwicePerStarInOrder) {
  TSkyDomeStars stars(nullptr);
  // Other tests draw from the same generator, so the expectations are built from whatever state it
  // has now, not from a fixed seed.
  const std::uint32_t start = RandomState();
  // A zero or negative count must add no star and also make no draw, since a stray draw would
  // shift the stars of later scatters.
  stars.ScatterRandomStars(0, clWhite, false);
  stars.ScatterRandomStars(-3, clWhite, false);
  EXPECT_EQ(stars.Count(), 0);
  EXPECT_EQ(RandomState(), start);

  stars.ScatterRandomStars(3, 0x123456, false);
  ASSERT_EQ(stars.Count(), 3);
  // Three stars at two draws each move the generator six steps. The colour is passed in and takes
  // no draw.
  EXPECT_EQ(RandomState(), Advance(start, 6));
  // Star i uses draws 2i + 1 and 2i + 2, so the middle star, index 1, comes from draws 3 and 4.
  // Checking a middle star shows that the draws are interleaved per star, not taken as a block of
  // heights followed by a block of azimuths.
  const double u1 = Advance(start, 3) / 4294967296.0, u2 = Advance(start, 4) / 4294967296.0;
  const double z = 2 * u1 - 1;
  EXPECT_FLOAT_EQ(stars.Items(1)->RA, static_cast<float>(std::asin(z)));
  EXPECT_FLOAT_EQ(stars.Items(1)->Dec, static_cast<float>(u2 * 6.2831855f - M_PI));
  EXPECT_EQ(stars.Items(2)->Color, 0x123456u);
  EXPECT_EQ(stars.Items(2)->Magnitude, 0);
}

TEST(NuvSkydomeStars, UpperHalfAndSpread) {
  TSkyDomeStars stars(nullptr);
  stars.ScatterRandomStars(2000, clWhite, true);
  int high = 0;
  for (int i = 0; i < stars.Count(); ++i) {
    const TSkyDomeStar* s = stars.Items(i);
    ASSERT_GE(s->RA, 0);
    // The small slack covers Dec being stored as a float: pi rounded to single precision differs
    // from the double M_PI by about 1e-7.
    ASSERT_GE(s->Dec, -M_PI - 1e-6);
    ASSERT_LT(s->Dec, M_PI + 1e-6);
    // The sine of 30 degrees is 0.5, the middle of the range 0 to 1 that the upper half spans.
    // With 2000 stars the count has a standard deviation of about 22, so the margin of 120 below
    // is wider than five deviations.
    if (std::sin(s->RA) >= 0.5) ++high;
  }
  // Uniform in sine of elevation: about half lie above 30 degrees.
  EXPECT_NEAR(high, 1000, 120);
}

TEST(NuvSkydomeStars, DirectionsAssignAndDisplayName) {
  TSkyDomeStars stars(nullptr);
  TSkyDomeStar* s = stars.Add();
  s->RA = 0.5f;
  s->Dec = -2.0f;
  s->Magnitude = 3;
  s->Color = 0x00FF00;
  stars.ComputeDirections();
  // The expected formulas use RA as the elevation, whose sine is Z, and Dec as the azimuth around
  // the Z axis. A change to either role has to be made in the scatter as well as in the
  // directions.
  EXPECT_NEAR(s->CachedDirection.X, std::cos(-2.0) * std::cos(0.5), 1e-6);
  EXPECT_NEAR(s->CachedDirection.Y, std::sin(-2.0) * std::cos(0.5), 1e-6);
  EXPECT_NEAR(s->CachedDirection.Z, std::sin(0.5), 1e-6);
  // Both angles are printed with one decimal, padded on the left to five characters, which is
  // where the uneven runs of spaces come from.
  EXPECT_EQ(s->GetDisplayName(), "RA:   0.5 / Dec:  -2.0");
  TSkyDomeStar* t = stars.Add();
  // ComputeDirections is not called again after this, so the equal Z below shows that the cached
  // direction arrives through Assign. The index stays 1: a star keeps its own place in the
  // collection when it takes over another's values.
  t->Assign(s);
  EXPECT_EQ(t->Magnitude, 3);
  EXPECT_EQ(t->Color, 0x00FF00u);
  EXPECT_EQ(t->CachedDirection.Z, s->CachedDirection.Z);
  EXPECT_EQ(t->Index(), 1);

  TSkyDomeStars copy(nullptr);
  copy.Assign(&stars);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(1)->Dec, -2.0f);
}

// Googletest builds a new fixture object for each test, so every test that uses it starts with its
// own recorder and a value-initialised render context.
class NuvSkydomeGLTest : public ::testing::Test {
protected:
  TRecordingGL gl;
  TRenderContextInfo rci{};
};

TEST_F(NuvSkydomeGLTest, StarsBatchOneRunPerColourChange) {
  TSkyDomeStars stars(nullptr);
  struct Case {
    const char* name;
    std::vector<TColor> colors;
    int runs;
  };
  const Case cases[] = {
      {"alternating", {clWhite, 0x0000FF, clWhite, 0x0000FF}, 4},
      {"sorted", {clWhite, clWhite, 0x0000FF, 0x0000FF, 0x0000FF}, 2},
      {"one colour", {0x808080, 0x808080, 0x808080}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One collection serves all the cases, so the previous case's stars have to go or they would
    // add to the run and vertex counts.
    stars.Clear();
    for (TColor color : c.colors) {
      TSkyDomeStar* s = stars.Add();
      s->Color = color;
      // Count already includes the star just added, so the elevations are 0.25, 0.5, 0.75 and so
      // on. The first star's 0.25 is used again in the vertex check after the loop.
      s->RA = 0.25f * stars.Count();
    }
    gl.Clear();
    stars.EmitGeometry(rci, false);
    // A run ends where the colour differs from the previous star's. Stars are not sorted first:
    // the alternating case has two colours but needs four runs.
    EXPECT_EQ(gl.Count("glBegin"), c.runs);
    EXPECT_EQ(gl.Count("glEnd"), c.runs);
    EXPECT_EQ(gl.Count("glColor4fv"), c.runs);
    EXPECT_EQ(gl.Count("glVertex3fv"), static_cast<int>(c.colors.size()));
    // The point size is set once before the first run and put back to 1 after the last, whatever
    // the number of runs, so the larger size does not leak into later drawing.
    EXPECT_EQ(gl.Calls().front().Text, "glPointSize(1.2)");
    EXPECT_EQ(gl.Calls().back().Text, "glPointSize(1)");
  }
  // The first run: colour, then the run, then the star's unit direction.
  EXPECT_EQ(gl.Texts({"glColor4fv", "glBegin"}),
            (TStrings{"glColor4fv([0.501961, 0.501961, 0.501961, 1])", "glBegin(GL_POINTS)"}));
  // The log still holds the last case of the loop, with its single grey run: 0x80 is 128, and 128
  // / 255 is 0.501961. Find without an index gives the first matching call, here the star with RA
  // 0.25.
  const TNuvGLCall* v = gl.Find("glVertex3fv");
  EXPECT_NEAR(v->Data[2], std::sin(0.25), 1e-6);

  stars.Clear();
  gl.Clear();
  stars.EmitGeometry(rci, false);
  EXPECT_TRUE(gl.Calls().empty()) << "no stars: not even the point size";
}

TEST_F(NuvSkydomeGLTest, TwinkleGivesEachStarItsOwnBrightness) {
  TSkyDomeStars stars(nullptr);
  // Two white stars and a red one form two runs, so the expected number of colour calls is 2 + 3 =
  // 5. The low byte of a TColor is red, which is why 0x0000FF appears as (1, 0, 0) below.
  for (TColor color : {clWhite, clWhite, TColor{0x0000FF}}) stars.Add()->Color = color;
  const std::uint32_t start = RandomState();
  stars.EmitGeometry(rci, true);
  EXPECT_EQ(gl.Count("glColor4fv"), 0);
  // One colour per run and one per star, each a draw of the generator.
  ASSERT_EQ(gl.Count("glColor3fv"), 5);
  EXPECT_EQ(RandomState(), Advance(start, 5));
  std::uint32_t state = start;
  // Base colours in call order: the white run, its two stars, the red run, its one star. The run's
  // own colour takes a draw too, so leaving it out would shift the brightness of each later star.
  const std::vector<double> base[] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 0, 0}, {1, 0, 0}};
  for (int i = 0; i < 5; ++i) {
    state = Advance(state, 1);
    // The factor ranges from 0.4 up to just under 1, so a twinkling star dims but does not go out.
    // The three channels share one factor, which keeps the hue.
    const double f = 0.4 + 0.6 * (state / 4294967296.0);
    const TNuvGLCall* c = gl.Find("glColor3fv", i);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c->Data[k], base[i][k] * f, 1e-6) << i;
  }
}

// ---------------------------------------------------------------------------------------
// Bands

TEST(NuvSkydomeBands, SettersClampDragAndNotify) {
  TNuvSkyDome dome(nullptr);
  TSkyDomeBand* band = dome.Bands()->Add();
  // Clears the display-list flag, runs the setter and reports whether the flag came back. Clearing
  // first keeps a flag left by an earlier setter from counting as this one's notification.
  const auto notifies = [&](auto&& set) {
    dome.ClearChangeFlag(chDisplayList);
    set();
    return (dome.ChangeFlags() & chDisplayList) != 0;
  };
  // Two rules act at once: 100 is clamped to 90, and because the stop angle may not lie below the
  // start, it is moved up to 90 as well.
  EXPECT_TRUE(notifies([&] { band->SetStartAngle(100); }));
  EXPECT_EQ(band->StartAngle(), 90);
  EXPECT_EQ(band->StopAngle(), 90);
  // The same rule from the other side: a stop of -20 lies below the start of 90, so the start is
  // pulled down to -20.
  EXPECT_TRUE(notifies([&] { band->SetStopAngle(-20); }));
  EXPECT_EQ(band->StopAngle(), -20);
  EXPECT_EQ(band->StartAngle(), -20);
  EXPECT_TRUE(notifies([&] { band->SetStopAngle(-20); }));  // no comparison: every call notifies
  // Three slices are the fewest that enclose an area around the axis, and one stack is the fewest
  // that gives a band any height. Smaller values are raised to these minimums.
  band->SetSlices(1);
  EXPECT_EQ(band->Slices(), 3);
  band->SetStacks(0);
  EXPECT_EQ(band->Stacks(), 1);
  // Changing a colour object in place must reach the dome too, although no setter of the band
  // itself is called.
  EXPECT_TRUE(notifies([&] { band->StartColor()->SetRed(0.5f); }));
  // The leading 2 is the band's index: a plain dome starts with two bands at 0 and 1, and this one
  // was added after them.
  EXPECT_EQ(band->GetDisplayName(), "2: -20.0\u00B0 - -20.0\u00B0");
  // Only another band can be copied into a band.
  TSkyDomeStars stars(nullptr);
  // A hand-written try block is used because the exception's message is checked as well as its
  // type. ADD_FAILURE covers the case where Assign returns normally.
  try {
    band->Assign(stars.Add());
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TSkyDomeStar to a TSkyDomeBand");
  }
  // The rejected Assign must leave the band as it was.
  EXPECT_EQ(band->StopAngle(), -20);
}

TEST(NuvSkydomeBands, DefaultDomeAndAssign) {
  TNuvSkyDome dome(nullptr);
  ASSERT_EQ(dome.Bands()->Count(), 2);
  const TSkyDomeBand* low = dome.Bands()->Items(0);
  const TSkyDomeBand* high = dome.Bands()->Items(1);
  EXPECT_EQ(low->StartAngle(), 0);
  EXPECT_EQ(low->StopAngle(), 15);
  EXPECT_TRUE(Vec4Equal(low->StartColor()->Color(), ColorWhite));
  EXPECT_TRUE(Vec4Equal(low->StopColor()->Color(), ColorBlue));
  EXPECT_EQ(low->Stacks(), 1);
  EXPECT_EQ(high->StopAngle(), 90);
  EXPECT_TRUE(Vec4Equal(high->StopColor()->Color(), ColorNightBlue));
  EXPECT_EQ(high->Slices(), 12);
  EXPECT_EQ(high->Stacks(), 4);
  EXPECT_TRUE(dome.ObjectStyle() & sfDirectRender);
  EXPECT_TRUE(dome.ObjectStyle() & sfNoCulling);
  EXPECT_EQ(dome.Stars()->Count(), 0);

  TNuvSkyDome other(nullptr);
  other.Bands()->Items(1)->SetStacks(7);
  // Only the stop angle is set, yet the copy is later expected to start at -10 as well, because
  // the stop drags the start down with it.
  other.Bands()->Add()->SetStopAngle(-10);
  other.Stars()->ScatterRandomStars(5, clWhite, true);
  // Assign replaces the contents: the target's two default bands become three and do not add up to
  // five.
  dome.Assign(&other);
  ASSERT_EQ(dome.Bands()->Count(), 3);
  EXPECT_EQ(dome.Bands()->Items(1)->Stacks(), 7);
  EXPECT_EQ(dome.Bands()->Items(2)->StartAngle(), -10);
  // A copied band must belong to the target's own collection. If it still pointed at the source,
  // its changes would notify the wrong dome.
  EXPECT_EQ(dome.Bands()->Items(2)->Collection(), dome.Bands());
  ASSERT_EQ(dome.Stars()->Count(), 5);
  EXPECT_EQ(dome.Stars()->Items(4)->RA, other.Stars()->Items(4)->RA);
}

TEST(NuvSkydomeBands, OptionsToggleDirectRendering) {
  TNuvSkyDome dome(nullptr);
  // Twinkling draws new random brightness each time the stars are emitted. A display list would
  // replay one set of colours, so the option has to switch direct rendering on.
  dome.SetOptions(sdoTwinkle);
  EXPECT_TRUE(dome.ObjectStyle() & sfDirectRender);
  // A dome with default options already has the direct-render style, so clearing the options is
  // the step that shows the setter can also remove it.
  dome.SetOptions(0);
  EXPECT_FALSE(dome.ObjectStyle() & sfDirectRender);
}

// Vertices of a band as (elevation, azimuth) in degrees, with the colour current for each.
struct TBandVertex {
  double Elevation, Azimuth;
  std::vector<double> Color;
};
// One glBegin call's mode together with the vertices sent until the next one.
struct TBandPrimitive {
  GLenum Mode;
  std::vector<TBandVertex> Vertices;
};
// Replays the recorded calls and groups vertices by glBegin. The colour carries over between
// vertices and primitives, as it does in GL, so each vertex is stored with the last one set. A
// vertex recorded before any glBegin would access the back of an empty vector.
std::vector<TBandPrimitive> BandPrimitives(const TRecordingGL& gl) {
  std::vector<TBandPrimitive> out;
  std::vector<double> color;
  for (const TNuvGLCall& c : gl.Calls()) {
    if (c.Name == "glBegin") out.push_back({static_cast<GLenum>(c.Args[0]), {}});
    if (c.Name == "glColor4fv") color = c.Data;
    if (c.Name == "glVertex4fv" || c.Name == "glVertex3f") {
      // The recorder keeps scalar arguments in Args and pointed-to arrays in Data, so the two
      // vertex calls are read from different places.
      const std::vector<double>& v = c.Name == "glVertex3f" ? c.Args : c.Data;
      if (c.Name == "glVertex4fv") {
        EXPECT_EQ(v[3], 1);
      }
      // Rounding can push a unit vector's Z slightly past 1, where asin returns NaN. Clamping
      // turns that into exactly 90 or -90 degrees.
      const double e = std::asin(std::clamp(v[2], -1.0, 1.0)) * 180 / M_PI;
      double a = std::atan2(v[1], v[0]) * 180 / M_PI;
      // atan2 returns negative angles for the second half turn, so -60 becomes 300. The small
      // threshold keeps an azimuth that rounding put just below 0 from turning into almost 360.
      if (a < -1e-3) a += 360;
      out.back().Vertices.push_back({e, a, color});
    }
  }
  return out;
}

TEST_F(NuvSkydomeGLTest, BandGeometry) {
  TNuvSkyDome dome(nullptr);
  TSkyDomeBands& bands = *dome.Bands();
  // The default bands are removed so that the log holds just the calls of the band under test.
  bands.Clear();
  TSkyDomeBand* band = bands.Add();

  {
    SCOPED_TRACE("equal angles draw nothing");
    band->SetStartAngle(30);
    band->SetStopAngle(30);
    band->EmitGeometry(rci);
    EXPECT_TRUE(gl.Calls().empty());
  }
  {
    SCOPED_TRACE("a whole-sky band with one stack is a fan from the nadir");
    band->SetStartAngle(-90);
    band->SetStopAngle(90);
    band->StartColor()->SetColor({0.2f, 0.4f, 0.6f, 1});
    band->StopColor()->SetColor({1, 0.8f, 0.2f, 0.5f});
    gl.Clear();
    band->EmitGeometry(rci);
    const auto prims = BandPrimitives(gl);
    ASSERT_EQ(prims.size(), 1u);
    EXPECT_EQ(prims[0].Mode, static_cast<GLenum>(GL_TRIANGLE_FAN));
    // One apex plus 13 rim vertices: the default 12 slices need a thirteenth vertex that repeats
    // the first direction to close the circle.
    ASSERT_EQ(prims[0].Vertices.size(), 14u);
    EXPECT_NEAR(prims[0].Vertices[0].Elevation, -90, 1e-3);
    EXPECT_NEAR(prims[0].Vertices[0].Color[1], 0.4, 1e-6);
    // The tolerance is wide because arcsine is very steep near 1: a single-precision rounding of Z
    // there already amounts to a few hundredths of a degree.
    EXPECT_NEAR(prims[0].Vertices[1].Elevation, 90, 0.05);
    // The stop colour has alpha 0.5, so this also shows that alpha is carried along with the other
    // channels.
    EXPECT_NEAR(prims[0].Vertices[1].Color[3], 0.5, 1e-6);
  }
  {
    SCOPED_TRACE("0 to 90 in 4 stacks: three strips, then a fan around the zenith");
    // The stop angle is still 90 from the previous block, which makes the band 0 to 90 and each of
    // the four stacks 22.5 degrees high.
    band->SetStartAngle(0);
    band->SetStacks(4);
    band->SetSlices(6);
    band->StartColor()->SetColor({0, 0, 0, 1});
    band->StopColor()->SetColor({1, 0.5f, 0, 1});
    gl.Clear();
    band->EmitGeometry(rci);
    const auto prims = BandPrimitives(gl);
    ASSERT_EQ(prims.size(), 4u);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(prims[i].Mode, static_cast<GLenum>(GL_TRIANGLE_STRIP));
      // Six slices need seven columns to close the ring, and each column sends a lower and an
      // upper vertex: 2 * 7 = 14. Even indices are the lower edge, odd ones the upper.
      ASSERT_EQ(prims[i].Vertices.size(), 14u);
      const TBandVertex& lower = prims[i].Vertices[2];  // j = 1: 60 degrees of azimuth
      const TBandVertex& upper = prims[i].Vertices[3];
      EXPECT_NEAR(lower.Elevation, 22.5 * i, 1e-4);
      EXPECT_NEAR(upper.Elevation, 22.5 * (i + 1), 1e-4);
      EXPECT_NEAR(lower.Azimuth, 60, 1e-4);
      // Colours are interpolated by stack: red goes from 0 to 1 in steps of 0.25 and green from 0
      // to 0.5 in steps of 0.125. The middle strip, i = 1, runs from red 0.25 to 0.5.
      EXPECT_NEAR(lower.Color[0], 0.25 * i, 1e-6);
      EXPECT_NEAR(upper.Color[1], 0.125 * (i + 1), 1e-6);
    }
    const TBandPrimitive& fan = prims[3];
    ASSERT_EQ(fan.Mode, static_cast<GLenum>(GL_TRIANGLE_FAN));
    // The apex plus seven rim vertices, the seventh closing the ring of six slices.
    ASSERT_EQ(fan.Vertices.size(), 8u);
    EXPECT_NEAR(fan.Vertices[0].Elevation, 90, 1e-3);
    EXPECT_NEAR(fan.Vertices[0].Color[0], 1, 1e-6);
    // The closing direction may be read back as 0 or as 360 degrees depending on rounding.
    // Comparing the cosine accepts both.
    EXPECT_NEAR(std::cos(fan.Vertices[1].Azimuth * M_PI / 180), 1, 1e-6);  // backwards from the last slice
    EXPECT_NEAR(fan.Vertices[2].Azimuth, 300, 1e-3);
    EXPECT_NEAR(fan.Vertices[1].Elevation, 67.5, 1e-4);
    EXPECT_NEAR(fan.Vertices[1].Color[0], 0.75, 1e-6);
  }
}

TEST_F(NuvSkydomeGLTest, DomeDrawsBandsUnderStarsCentredOnTheCamera) {
  TNuvScene scene(nullptr);
  auto* camera = scene.Cameras()->CreateChild<TNuvCamera>();
  // The dome is scaled from this depth: the glScalef expected below is 190, which is 0.95 of 200.
  camera->SetDepthOfView(200);
  auto* dome = scene.Objects()->CreateChild<TNuvSkyDome>();
  // A position away from the origin shows that it is cancelled: the expected calls translate by
  // (-7, -8, -9) before multiplying the dome's own matrix with (7, 8, 9), so the dome ends up
  // centred on the eye at (4, 5, 6).
  dome->Position()->SetPosition(7, 8, 9);
  dome->SetOptions(sdoTwinkle);  // emitted directly: no display list, no context needed
  dome->Stars()->ScatterRandomStars(3, clWhite, false);
  TNuvSceneBuffer buffer(nullptr);
  buffer.SetCamera(camera);
  scene.SetCurrentCamera(camera);
  scene.RenderScene(&buffer, 64, 64);  // makes the buffer the scene's current one
  // The matrix is set after RenderScene, so the values checked below come from here and not from
  // the camera. The translation 1, 2, 3 makes it recognisable in the expected glLoadMatrixf.
  buffer.ModelViewMatrix() = IdentityMatrix;
  buffer.ModelViewMatrix()[3] = {1, 2, 3, 1};
  const TMatrix saved = buffer.ModelViewMatrix();

  rci.Scene = &scene;
  rci.ModelView = &buffer.ModelViewMatrix();
  rci.EyePosition = {4, 5, 6, 1};
  // Without the reset, a fill mode remembered from the render above could suppress the
  // glPolygonMode call that the expected sequence contains.
  ResetPolygonModeCache();
  gl.Clear();
  dome->RenderContent(rci, true, true);

  const TStrings all = gl.Texts();
  // This has to be an ASSERT: copying the first twelve entries from a shorter list would run past
  // its end.
  ASSERT_GT(all.size(), 12u);
  const TStrings head(all.begin(), all.begin() + 12);
  EXPECT_EQ(head, (TStrings{
                      "glPushAttrib(GL_ENABLE_BIT)",
                      "glDisable(GL_LIGHTING)",
                      "glDisable(GL_DEPTH_TEST)",
                      "glDisable(GL_FOG)",
                      "glDisable(GL_CULL_FACE)",
                      "glDepthMask(GL_FALSE)",
                      "glLoadMatrixf([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1])",
                      "glPolygonMode(GL_FRONT_AND_BACK, GL_FILL)",
                      "glTranslatef(4, 5, 6)",
                      "glScalef(190, 190, 190)",
                      "glTranslatef(-7, -8, -9)",
                      "glMultMatrixf([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1])",
                  }))
      << gl.Dump();
  // Bands first, then the stars, then the depth mask and enables come back.
  const TStrings tail = gl.Texts({"glBegin", "glDepthMask", "glPopAttrib"});
  EXPECT_EQ(tail.back(), "glPopAttrib()");
  EXPECT_EQ(tail[tail.size() - 2], "glDepthMask(GL_TRUE)");
  EXPECT_EQ(tail[tail.size() - 3], "glBegin(GL_POINTS)");
  EXPECT_EQ(gl.Count("glBegin"), 1 + 4 + 1);  // one strip, three strips and a fan, one star run
  // The buffer's model-view copy is back to what it was.
  EXPECT_TRUE(std::memcmp(&buffer.ModelViewMatrix(), &saved, sizeof saved) == 0);
}

// A child whose drawing fails.
class TFailingObject : public TNuvBaseSceneObject {
public:
  // The direct-render style makes the child's EmitGeometry run as part of the parent's
  // RenderContent, so the exception passes through the dome's own clean-up.
  explicit TFailingObject(TComponent* owner) : TNuvBaseSceneObject(owner) { FObjectStyle |= sfDirectRender; }
  void EmitGeometry(TRenderContextInfo&) override { throw EConvertError("child failed"); }
};

TEST_F(NuvSkydomeGLTest, ModelViewCopyIsRestoredWhenAChildFails) {
  TNuvScene scene(nullptr);
  auto* camera = scene.Cameras()->CreateChild<TNuvCamera>();
  auto* dome = scene.Objects()->CreateChild<TNuvSkyDome>();
  dome->SetOptions(sdoTwinkle);
  TNuvSceneBuffer buffer(nullptr);
  buffer.SetCamera(camera);
  scene.SetCurrentCamera(camera);
  scene.RenderScene(&buffer, 64, 64);
  // The child is added only after RenderScene, which is needed to make the buffer current and
  // would otherwise already run into the failing object.
  dome->CreateChild<TFailingObject>();
  buffer.ModelViewMatrix() = IdentityMatrix;
  rci.Scene = &scene;
  rci.ModelView = &buffer.ModelViewMatrix();
  gl.Clear();
  EXPECT_THROW(dome->RenderContent(rci, true, true), EConvertError);
  EXPECT_TRUE(std::memcmp(&buffer.ModelViewMatrix(), &IdentityMatrix, sizeof(TMatrix)) == 0);
  // Attribute pushes and pops must balance even though the exception cuts the drawing short.
  EXPECT_EQ(gl.Count("glPushAttrib"), gl.Count("glPopAttrib"));
  // The stack must still be usable after the failure. This push is matched by the pop that
  // follows, which leaves the stack at the depth the dome returned it to.
  EXPECT_NO_THROW(buffer.PushModelViewMatrix(IdentityMatrix));
  buffer.PopModelViewMatrix();
  // Nothing left on the buffer's stack: one more pop is unbalanced.
  EXPECT_THROW(buffer.PopModelViewMatrix(), EAssertionFailed);
}

// ---------------------------------------------------------------------------------------
// Earth sky dome

// The model written out again in double precision, independently of the engine.
struct TEarthModel {
  // SunZenith is the sun's angle from straight up, in radians. D is the unit direction to the sun;
  // its Y is 0, so the sun stands at azimuth 0. The three colours and two exponents depend on
  // elevation and turbidity alone.
  double SunZenith, Sun[4], Haze[4], Sky[4], HazeExp, SunExp, D[3];
  TEarthModel(double elevation, double turbidity) {
    SunZenith = (90 - elevation) * M_PI / 180;
    // Takes blue out of a low sun. With the sun on the horizon g is 1 and the sun is pure yellow,
    // (1, 1, 0); overhead g is about 0.009 and it is nearly white.
    const double g = std::exp(-3 * (M_PI / 2 - SunZenith));
    // Darkens haze and sky as the sun moves away from a zenith angle of 0.5 radians, where n is 0.
    // Nothing is clamped: at elevation -90, n is about 1.88 and the haze channels come out near
    // -0.88.
    const double n = 1 - std::cos(SunZenith - 0.5);
    const double sun[4] = {1, 1, 1 - g, 1}, haze[4] = {1 - n, 1 - n, 1 - n, 1}, sky[4] = {0, 0, 1 - n, 1};
    std::copy(sun, sun + 4, Sun);
    std::copy(haze, haze + 4, Haze);
    std::copy(sky, sky + 4, Sky);
    // Turbidity is kept within 1 to 120, so 121 minus it is at least 1 and the root is real. At
    // the default 15 the exponents are about -20.6 for haze and -106 for the sun; a higher
    // turbidity brings both closer to 0 and spreads haze and glow wider.
    HazeExp = -2 * std::sqrt(121 - turbidity);
    SunExp = -(121 - turbidity);
    D[0] = std::sin(SunZenith);
    D[1] = 0;
    D[2] = std::cos(SunZenith);
  }
  // The colour seen along the unit direction v.
  std::vector<double> ColorAlong(const double v[3]) const {
    const double theta = std::acos(std::clamp(v[2], -1.0, 1.0));
    // The dot product of two unit vectors is the cosine of the angle between them, so the value
    // passed on is 0 towards the sun and 2 directly opposite.
    const double cosine = v[0] * D[0] + v[1] * D[1] + v[2] * D[2];
    return ColorAt(theta, 1 - cosine);
  }
  std::vector<double> ColorAt(double theta, double s) const {
    // t is the elevation in radians. On the horizon t is 0, the first exponential is 1 and the
    // haze colour applies in full. With s = 0 the second exponential is 1 and the result is the
    // sun's colour whatever the haze.
    const double t = M_PI / 2 - theta;
    std::vector<double> c(4);
    for (int i = 0; i < 4; ++i) {
      const double skyHaze = Sky[i] + (Haze[i] - Sky[i]) * std::exp(HazeExp * t);
      c[i] = skyHaze + (Sun[i] - skyHaze) * std::exp(SunExp * s * (1 + t));
    }
    return c;
  }
};

// Within `tolerance`, relative for channels beyond 1 (the model extrapolates past black).
void ExpectColor(const float* got, const std::vector<double>& expected, double tolerance) {
  for (int i = 0; i < 4; ++i) {
    // The max with 1 keeps the tolerance absolute for ordinary colours and scales it for large
    // ones: an expected -40 with tolerance 2e-5 allows 8e-4.
    const double e = expected[static_cast<std::size_t>(i)];
    EXPECT_NEAR(got[i], e, tolerance * std::max(1.0, std::abs(e))) << "channel " << i;
  }
}

// The emitted sky: primitives with their vertices (x, y, z) and the colour of each.
struct TSkyVertex {
  double V[3];
  float Color[4];
};
struct TSkyPrimitive {
  GLenum Mode;
  std::vector<TSkyVertex> Vertices;
};
// Works like the band version but keeps the colours as floats, the form that the colour comparison
// takes by pointer. Until the first glColor4fv the colour is all zeros.
std::vector<TSkyPrimitive> SkyPrimitives(const TRecordingGL& gl) {
  std::vector<TSkyPrimitive> out;
  float color[4] = {};
  for (const auto& c : gl.Calls()) {
    if (c.Name == "glBegin") out.push_back({static_cast<GLenum>(c.Args[0]), {}});
    if (c.Name == "glColor4fv")
      for (int i = 0; i < 4; ++i) color[i] = static_cast<float>(c.Data[static_cast<std::size_t>(i)]);
    if (c.Name == "glVertex4fv") {
      EXPECT_EQ(c.Data[3], 1);
      TSkyVertex v{{c.Data[0], c.Data[1], c.Data[2]}, {color[0], color[1], color[2], color[3]}};
      out.back().Vertices.push_back(v);
    }
  }
  return out;
}

// Degrees above the horizon. The result cannot exceed 90, so a point carried over the zenith to
// 100 degrees reads as 80; a test that needs the full angle has to work it out from X and Z.
double ElevationOf(const TSkyVertex& v) { return std::asin(std::clamp(v.V[2], -1.0, 1.0)) * 180 / M_PI; }
// In radians, unlike the elevation above, and between -pi and pi.
double AzimuthOf(const TSkyVertex& v) { return std::atan2(v.V[1], v.V[0]); }

TEST(NuvEarthSkyDome, DefaultsAndClamping) {
  TNuvEarthSkyDome dome(nullptr);
  EXPECT_EQ(dome.Bands()->Count(), 0);
  EXPECT_EQ(dome.SunElevation(), 75);
  EXPECT_EQ(dome.Turbidity(), 15);
  EXPECT_EQ(dome.Slices(), 48);
  EXPECT_EQ(dome.Stacks(), 24);
  EXPECT_FALSE(dome.IsSlicesStored());
  EXPECT_FALSE(dome.IsStacksStored());
  EXPECT_TRUE(Vec4Equal(dome.SunZenithColor()->Color(), ColorWhite));
  EXPECT_TRUE(Vec4Equal(dome.SunDawnColor()->Color(), {1, 0.498039f, 0, 1}));
  EXPECT_TRUE(Vec4Equal(dome.HazeColor()->Color(), ColorWhite));
  EXPECT_TRUE(Vec4Equal(dome.SkyColor()->Color(), ColorBlue));
  EXPECT_TRUE(Vec4Equal(dome.NightColor()->Color(), ColorBlack));
  EXPECT_TRUE(dome.ObjectStyle() & sfNoCulling);

  // Integer settings are converted to float so that one table can hold the getters of both kinds.
  struct Case { const char* name; std::function<void()> set; std::function<float()> get; float expected; };
  const Case cases[] = {
      {"elevation above", [&] { dome.SetSunElevation(120); }, [&] { return dome.SunElevation(); }, 90},
      {"elevation below", [&] { dome.SetSunElevation(-95); }, [&] { return dome.SunElevation(); }, -90},
      {"turbidity 0", [&] { dome.SetTurbidity(0); }, [&] { return dome.Turbidity(); }, 1},
      {"turbidity above", [&] { dome.SetTurbidity(500); }, [&] { return dome.Turbidity(); }, 120},
      {"slices 3", [&] { dome.SetSlices(3); }, [&] { return float(dome.Slices()); }, 6},
      {"slices 7", [&] { dome.SetSlices(7); }, [&] { return float(dome.Slices()); }, 7},
      {"stacks 0", [&] { dome.SetStacks(0); }, [&] { return float(dome.Stacks()); }, 1},
  };
  // The cases share one dome and run in order. They leave 7 slices and 1 stack, both different
  // from the defaults, which is what makes the two stored checks after the loop true.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    EXPECT_EQ(c.get(), c.expected);
  }
  EXPECT_TRUE(dome.IsSlicesStored());
  EXPECT_TRUE(dome.IsStacksStored());
  // The caller owns the object the factory creates, so it goes straight into a unique_ptr.
  std::unique_ptr<TNuvBaseSceneObject> made(CreateSceneObject("TNuvEarthSkyDome", nullptr));
  EXPECT_EQ(made->ClassName(), "TNuvEarthSkyDome");
}

TEST(NuvEarthSkyDome, CachedColoursAndExponentsFollowTheSunAndTurbidity) {
  TNuvEarthSkyDome dome(nullptr);
  for (double elevation : {90.0, 75.0, 30.0, 5.0, 0.0, -10.0, -60.0, -90.0})
    for (double turbidity : {1.0, 15.0, 60.0, 120.0}) {
      SCOPED_TRACE(testing::Message() << "elevation " << elevation << ", turbidity " << turbidity);
      // The same dome is reused for the whole grid, so each pass also checks that the setters
      // recompute the cached values and leave nothing behind from the previous pair.
      dome.SetSunElevation(static_cast<float>(elevation));
      dome.SetTurbidity(static_cast<float>(turbidity));
      const TEarthModel m(elevation, turbidity);
      // Passing the address of X relies on the vector's four floats lying next to each other in
      // memory.
      ExpectColor(&dome.CachedSunColor().X, {m.Sun, m.Sun + 4}, 1e-6);
      ExpectColor(&dome.CachedHazeColor().X, {m.Haze, m.Haze + 4}, 1e-6);
      ExpectColor(&dome.CachedSkyColor().X, {m.Sky, m.Sky + 4}, 1e-6);
      EXPECT_NEAR(dome.HazeExponent(), m.HazeExp, 1e-5);
      EXPECT_NEAR(dome.SunExponent(), m.SunExp, 1e-6);
      // At the sun's own direction, where it is in the sky, the glow is whole: the sun's
      // colour. (Below the horizon the haze term grows without bound; nothing is drawn there.)
      if (elevation >= 0) {
        // A second argument of 0 means looking straight at the sun, so the result is compared both
        // with the plain sun colour and with the full formula.
        const TVector atSun = dome.SkyColorAt(static_cast<float>(m.SunZenith), 0);
        ExpectColor(&atSun.X, {m.Sun, m.Sun + 4}, 1e-6);
        ExpectColor(&atSun.X, m.ColorAt(m.SunZenith, 0), 1e-6);
      }
      // Higher in the sky, away from the sun, the formulas once more.
      const TVector away = dome.SkyColorAt(0.7f, 0.2f);
      ExpectColor(&away.X, m.ColorAt(0.7f, 0.2f), 1e-5);
    }
  // The colour settings are stored, not used: the model's colours stay.
  dome.SetSunElevation(20);
  // Taken by value, so the later comparison is with the colour as it was before the settings
  // changed.
  const TVector before = dome.CachedSkyColor();
  TNuvColor red(nullptr, ColorRed);
  dome.SetSkyColor(&red);
  dome.NightColor()->SetColor(ColorYellow);
  EXPECT_TRUE(Vec4Equal(dome.SkyColor()->Color(), ColorRed));
  EXPECT_TRUE(Vec4Equal(dome.CachedSkyColor(), before));
}

TEST_F(NuvSkydomeGLTest, EarthSkyColoursAtTheZenithAndAlongTheHorizon) {
  for (double elevation : {75.0, 30.0, 8.0, -3.0, -40.0})
    for (double turbidity : {2.0, 15.0, 100.0}) {
      SCOPED_TRACE(testing::Message() << "elevation " << elevation << ", turbidity " << turbidity);
      TNuvEarthSkyDome dome(nullptr);
      dome.SetSunElevation(static_cast<float>(elevation));
      dome.SetTurbidity(static_cast<float>(turbidity));
      gl.Clear();
      dome.EmitGeometry(rci);
      const auto prims = SkyPrimitives(gl);
      // The default 24 stacks give one primitive each.
      ASSERT_EQ(prims.size(), 24u);
      const TEarthModel m(elevation, turbidity);
      // The zenith: the apex of the final fan.
      ASSERT_EQ(prims.back().Mode, static_cast<GLenum>(GL_TRIANGLE_FAN));
      const TSkyVertex& apex = prims.back().Vertices.front();
      EXPECT_EQ(apex.V[2], 1);
      // Straight up theta is 0, and the cosine of the angle to the sun is just the Z of its
      // direction, hence 1 - D[2].
      ExpectColor(apex.Color, m.ColorAt(0, 1 - m.D[2]), 2e-5);
      // The lowest ring, 1 degree up: below the sun (k = h) and opposite it (k = 0, 2h).
      const std::vector<TSkyVertex>& ring = prims.front().Vertices;
      // The default 48 slices need 49 columns, each a lower and an upper vertex. The lower vertex
      // of column k is at index 2k, so the column below the sun, k = 24, is at 48.
      ASSERT_EQ(ring.size(), 2u * 49);
      const double c1 = std::cos(M_PI / 180), s1 = std::sin(M_PI / 180);
      const struct { const char* name; std::size_t index; double v[3]; } probes[] = {
          {"below the sun", 2 * 24, {c1, 0, s1}},
          {"opposite, from -pi", 0, {-c1, 0, s1}},
          {"opposite, to +pi", 2 * 48, {-c1, 0, s1}},
      };
      for (const auto& p : probes) {
        SCOPED_TRACE(p.name);
        const TSkyVertex& v = ring[p.index];
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(v.V[i], p.v[i], 1e-6);
        ExpectColor(v.Color, m.ColorAlong(p.v), 2e-5);
      }
      // Every vertex: the colour of its own direction.
      for (const auto& prim : prims)
        for (const auto& v : prim.Vertices) {
          // The recorded vertices were rounded to single precision, so they are brought back to
          // unit length before the model takes an arccosine and a dot product from them.
          const double len = std::sqrt(v.V[0] * v.V[0] + v.V[1] * v.V[1] + v.V[2] * v.V[2]);
          const double unit[3] = {v.V[0] / len, v.V[1] / len, v.V[2] / len};
          const std::vector<double> expected = m.ColorAlong(unit);
          // An ASSERT ends the test at the first mismatch; otherwise one wrong formula would be
          // reported for thousands of vertices.
          for (int i = 0; i < 4; ++i) ASSERT_NEAR(v.Color[i], expected[static_cast<std::size_t>(i)], 1e-4);
        }
    }
}

TEST_F(NuvSkydomeGLTest, EarthSkyCrowdsItsBandsAndSlicesAroundTheSun) {
  TNuvEarthSkyDome dome(nullptr);
  dome.SetSunElevation(45);
  dome.EmitGeometry(rci);
  auto prims = SkyPrimitives(gl);
  ASSERT_EQ(prims.size(), 24u);
  // Rings of 49 vertices from azimuth -pi round to +pi (one direction, whichever way the
  // rounding of pi puts the two ends), closer together near the sun.
  const std::vector<TSkyVertex>& strip = prims[5].Vertices;
  ASSERT_EQ(strip.size(), 98u);
  EXPECT_NEAR(std::abs(AzimuthOf(strip.front())), M_PI, 1e-6);
  EXPECT_NEAR(std::abs(AzimuthOf(strip.back())), M_PI, 1e-6);
  // Entries 0 and 96 are the lower vertices of the first and last columns. They must coincide or
  // the ring would show a gap opposite the sun.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(strip[0].V[i], strip[96].V[i], 1e-6);
  EXPECT_NEAR(AzimuthOf(strip[48]), 0, 1e-7);
  // Compares the first column step away from the sun, k = 24 to 25, with a step near the far side,
  // k = 1 to 2. Evenly spaced slices would make the two equal.
  const double nearSun = AzimuthOf(strip[50]) - AzimuthOf(strip[48]);
  const double farSide = AzimuthOf(strip[4]) - AzimuthOf(strip[2]);
  EXPECT_GT(nearSun, 0);
  EXPECT_GT(farSide, 50 * nearSun);
  // Band edges from 1 degree up, each band starting where the one below ends; the first
  // has no height; the gaps shrink towards 1 + 89 * e (e = 45/90) and widen above it.
  std::vector<double> lower, upper;
  // Stops before the last primitive, which is the fan: its first vertex is the apex, not a lower
  // edge.
  for (std::size_t i = 0; i + 1 < prims.size(); ++i) {
    ASSERT_EQ(prims[i].Mode, static_cast<GLenum>(GL_TRIANGLE_STRIP)) << i;
    lower.push_back(ElevationOf(prims[i].Vertices[0]));
    upper.push_back(ElevationOf(prims[i].Vertices[1]));
  }
  lower.push_back(ElevationOf(prims.back().Vertices[1]));  // the fan's rim
  for (std::size_t i = 0; i + 1 < lower.size(); ++i) EXPECT_NEAR(upper[i], lower[i + 1], 1e-4) << i;
  EXPECT_NEAR(lower[0], 1, 1e-4);
  EXPECT_NEAR(upper[0], 1, 1e-4);
  // With the sun at 45 degrees the formula gives 45.5, and the edge with index 13 lies there.
  EXPECT_NEAR(lower[13], 1 + 89 * 0.5, 1e-3);
  // The comparison starts at edge 1 because edges 0 and 1 are both at 1 degree. The first gap with
  // any height must be over ten times the one just below the sun; the next check does the same for
  // the gaps above it.
  EXPECT_GT(lower[2] - lower[1], 10 * (lower[13] - lower[12]));
  EXPECT_GT(lower[23] - lower[22], 10 * (lower[14] - lower[13]));

  // lastTop is measured in degrees from the horizon opposite the sun and may pass 90. For the
  // five-stack case it is 1 + 89 * 2.5 = 223.5, well over the zenith and down the other side.
  struct Case { const char* name; float elevation; int stacks; int strips, fans; double lastTop; };
  const Case cases[] = {
      {"sun below the horizon: even bands", -20, 6, 5, 1, 90},
      {"odd stacks: the last band passes the zenith as a strip", 45, 5, 4, 1, 1 + 89 * (0.5 + 4 * 0.5)},
      {"two stacks", 45, 2, 1, 1, 90},
      {"three stacks", 45, 3, 2, 1, 90},
      {"one stack ends at the sun's band", 45, 1, 1, 0, 1 + 89 * 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dome.SetSunElevation(c.elevation);
    dome.SetStacks(c.stacks);
    gl.Clear();
    dome.EmitGeometry(rci);
    // This replaces the vector that the strip reference above points into, so that reference must
    // not be used from here on.
    prims = SkyPrimitives(gl);
    int strips = 0, fans = 0;
    for (const auto& p : prims) {
      (p.Mode == GL_TRIANGLE_FAN ? fans : strips) += 1;
      for (const auto& v : p.Vertices)
        for (double x : v.V) ASSERT_TRUE(std::isfinite(x));
    }
    EXPECT_EQ(strips, c.strips);
    EXPECT_EQ(fans, c.fans);
    // The top edge of the last band as an elevation counted on over the zenith: its vertex
    // at k = 0 (azimuth -pi) is (-cos e, 0, sin e).
    const TSkyVertex& top = prims.back().Mode == GL_TRIANGLE_FAN ? prims.back().Vertices[0] : prims.back().Vertices[1];
    // Negating X turns -cos e back into cos e, so atan2 recovers the full angle. For 223.5 degrees
    // it returns -136.5, and adding 360 restores the value.
    double over = std::atan2(top.V[2], -top.V[0]) * 180 / M_PI;
    if (over < 0) over += 360;
    EXPECT_NEAR(over, c.lastTop, 1e-3);
    if (c.elevation <= 0)
      for (std::size_t i = 1; i < prims.size(); ++i) {
        // The rim of a fan starts at index 1, the lower edge of a strip at index 0. With six even
        // stacks the second band starts at 1 + 89 / 6, about 15.8 degrees.
        const TSkyVertex& bottom = prims[i].Vertices[prims[i].Mode == GL_TRIANGLE_FAN ? 1 : 0];
        EXPECT_NEAR(ElevationOf(bottom), 1 + 89.0 * static_cast<double>(i) / c.stacks, 1e-3);
      }
  }
}

TEST_F(NuvSkydomeGLTest, EarthSkyIsCompiledOncePerChangeUnderBandsAndStars) {
  TNuvEarthSkyDome dome(nullptr);
  // Two stacks give the shortest sky with both kinds of primitive, one strip and one fan, so the
  // expected list of glBegin calls stays small.
  dome.SetStacks(2);
  dome.SetSlices(6);
  // Bands added later and stars come after the computed sky.
  TSkyDomeBand* band = dome.Bands()->Add();
  band->SetStartAngle(10);
  band->SetStopAngle(20);
  dome.Stars()->ScatterRandomStars(3, clWhite, false);
  dome.EmitGeometry(rci);
  TStrings begins = gl.Texts({"glBegin"});
  EXPECT_EQ(begins, (TStrings{"glBegin(GL_TRIANGLE_STRIP)", "glBegin(GL_TRIANGLE_FAN)",
                              "glBegin(GL_TRIANGLE_STRIP)", "glBegin(GL_POINTS)"}));

  // A sun change, a turbidity change, a colour change: each marks the list out of date.
  struct Case { const char* name; std::function<void()> change; };
  const Case cases[] = {
      {"sun", [&] { dome.SetSunElevation(10); }},
      {"the same sun again", [&] { dome.SetSunElevation(10); }},
      {"turbidity", [&] { dome.SetTurbidity(40); }},
      {"colour", [&] { dome.HazeColor()->SetColor(ColorRed); }},
      {"slices", [&] { dome.SetSlices(12); }},
      {"stacks", [&] { dome.SetStacks(12); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag is cleared before each change, so the same-sun case shows that setting an unchanged
    // value still marks the list.
    dome.ClearChangeFlag(chDisplayList);
    c.change();
    EXPECT_TRUE(dome.ChangeFlags() & chDisplayList);
  }

  TNuvEarthSkyDome copy(nullptr);
  // The cases above left the dome with sun 10, turbidity 40, red haze and 12 slices and stacks.
  // These values differ from the defaults, so a property that Assign skipped would show up below.
  copy.Assign(&dome);
  EXPECT_EQ(copy.SunElevation(), 10);
  EXPECT_EQ(copy.Turbidity(), 40);
  EXPECT_EQ(copy.Slices(), 12);
  EXPECT_EQ(copy.Stacks(), 12);
  EXPECT_TRUE(Vec4Equal(copy.HazeColor()->Color(), ColorRed));
  // The cached colour has to match too: copying the settings without bringing the computed values
  // up to date would leave the copy drawing its old sky.
  EXPECT_TRUE(Vec4Equal(copy.CachedHazeColor(), dome.CachedHazeColor()));
  EXPECT_EQ(copy.Bands()->Count(), 1);
  EXPECT_EQ(copy.Stars()->Count(), 3);
}

TEST(NuvSkydomeRegistry, DomeIsRegisteredAtStartUp) {
  // The lookup is by class name, and this test registers nothing itself, so it succeeds only if
  // registration has already happened.
  std::unique_ptr<TNuvBaseSceneObject> object(CreateSceneObject("TNuvSkyDome", nullptr));
  EXPECT_EQ(object->ClassName(), "TNuvSkyDome");
}

}  // namespace
