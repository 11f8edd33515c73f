// A million points through the engine against a minimal hand-written GLX program, and the
// rebuild of the points' lists from a million collected markers. Each side is checked
// before it is timed; runs alternate and the medians are compared. Prints the ratios.
#include "BenchGoals.h"
#include "BenchTiming.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <Nuv/NuvGLXContext.h>
#include "OpenGL12Calls.h"
#include <Nuv/NuvObjects.h>
#include <Nuv/NuvScene.h>
#include "PlanetData.h"

// Xlib last: its macros (None, Bool, Status) collide with names in other headers.
#include <X11/Xlib.h>
#include <GL/glxtokens.h>

using namespace nuv;

namespace {

// The goals this run checks (BenchGoals.h): a missed one fails the run.
TBenchGoals Goals;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kPoints = 1'000'000;
constexpr int kFramePairs = 11;
constexpr int kRebuildRuns = 15;


// Ends the process at once with status 1, for a broken setup or a wrong result that would make the
// timings meaningless. A missed goal goes to Goals instead and lets the run continue.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_objects: %s\n", what);
  std::exit(1);
}

// The reference: one pbuffer, one context, the arrays in client memory, one draw a frame,
// the same state and matrices as the engine's frame.
class TReference {
public:
  // The matrices are copied, but the positions and colours are kept as bare pointers: the caller's
  // arrays must outlive this object and must not be reallocated while it draws.
  TReference(Display* display, const TMatrix& projection, const TMatrix& modelView, const TAffineVector* positions,
             const TVector* colors, int n, float size)
      : FDisplay(display), FProjection(projection), FModelView(modelView), FPositions(positions), FColors(colors),
        FCount(n), FSize(size) {
    // Pairs of attribute and value, ended by 0. The colour and depth sizes are minimums, so the
    // chosen config may have more bits.
    const int attribs[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
                           GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 24, 0};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attribs, &count);
    if (!configs || count == 0) Fail("no pbuffer config");
    const int pbufferAttribs[] = {GLX_PBUFFER_WIDTH, kWidth, GLX_PBUFFER_HEIGHT, kHeight, 0};
    FPbuffer = glXCreatePbuffer(display, configs[0], pbufferAttribs);
    // The context shares no objects with another one, and the last argument asks for direct
    // rendering.
    FContext = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, 1);
    // This frees only the array returned by glXChooseFBConfig, so it has to come after the last
    // use of configs[0].
    XFree(configs);
    if (!FPbuffer || !FContext) Fail("no reference context");
  }
  ~TReference() {
    // The context is released first, because GLX puts off destroying a context that is still
    // current.
    glXMakeContextCurrent(FDisplay, 0, 0, nullptr);
    glXDestroyContext(FDisplay, FContext);
    glXDestroyPbuffer(FDisplay, FPbuffer);
  }
  void Frame() {
    // The engine's frames run between these and use another context, so this one is made current
    // every time. The switch is therefore part of the measured frame.
    glXMakeContextCurrent(FDisplay, FPbuffer, FPbuffer, FContext);
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(&FProjection[0].X);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(&FModelView[0].X);
    // Smoothing puts a point's edge coverage into alpha, and the alpha test then drops fragments
    // at 0.5 or below. This cuts round points without blending.
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    glPointSize(FSize);
    // A stride of 0 means tightly packed items, three floats a position and four a colour. The
    // memory is read when glDrawArrays runs, not here.
    glVertexPointer(3, GL_FLOAT, 0, FPositions);
    glColorPointer(4, GL_FLOAT, 0, FColors);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glDrawArrays(GL_POINTS, 0, FCount);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    // Waits until the drawing is complete; otherwise the clock would measure only the queueing of
    // commands.
    glFinish();
  }
  std::vector<std::uint8_t> Pixels() {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(kWidth) * kHeight * 4);
    glXMakeContextCurrent(FDisplay, FPbuffer, FPbuffer, FContext);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    // Top row first, as the memory viewer reports it.
    const std::size_t row = kWidth * 4;
    // OpenGL returns the bottom row first. Swapping row 0 with 1079, and so on up to 539 with 540,
    // turns the picture over in place.
    for (int y = 0; y < kHeight / 2; ++y)
      std::swap_ranges(p.begin() + y * row, p.begin() + (y + 1) * row, p.begin() + (kHeight - 1 - y) * row);
    return p;
  }

private:
  Display* FDisplay;
  GLXPbuffer FPbuffer = 0;
  GLXContext FContext = nullptr;
  TMatrix FProjection, FModelView;
  const TAffineVector* FPositions;
  const TVector* FColors;
  int FCount;
  float FSize;
};

// The engine's context is made current again for glFinish, so the time covers completed drawing
// just as in TReference::Frame. It is then released before the reference takes its turn.
void EngineFrame(TNuvMemoryViewer& viewer) {
  viewer.Render();
  TNuvContext* context = viewer.Buffer()->RenderingContext();
  context->Activate();
  glFinish();
  context->Deactivate();
}

// A pixel is lit when red, green or blue is not zero. Alpha is left out, since an opaque black
// background would count as lit.
long LitPixels(const std::vector<std::uint8_t>& p) {
  long n = 0;
  for (std::size_t i = 0; i < p.size(); i += 4) n += (p[i] | p[i + 1] | p[i + 2]) != 0;
  return n;
}

void BenchDraw(Display* display) {
  TNuvScene scene(nullptr);
  auto* camera = scene.Cameras()->CreateChild<TNuvCamera>();
  // From 11 units away the sphere of radius 5 lies wholly in front of the camera, its nearest
  // point 6 units off.
  camera->Position()->SetPosition(0, 0, 11);
  camera->Direction()->SetDirection(0, 0, -1);
  auto* points = scene.Objects()->CreateChild<TNuvPoints>();
  points->SetStyle(psRound);
  points->SetSize(4);
  points->Positions()->Reserve(kPoints);
  points->Colors()->Reserve(kPoints);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0, 1);
  for (int i = 0; i < kPoints; ++i) {
    // On a sphere of radius 5, like the globe's markers.
    const float z = 2 * u(rng) - 1, a = 6.2831853f * u(rng), r = std::sqrt(1 - z * z);
    // The height z is uniform and r is the radius of the circle at that height, so the points are
    // spread evenly: z = 0.6 gives r = 0.8, that is y = 3 on a circle of radius 4.
    points->Positions()->Add(TAffineVector{5 * r * std::cos(a), 5 * z, 5 * r * std::sin(a)});
    // Alpha must stay above 0.5, or the alpha test would remove even fully covered pixels.
    points->Colors()->Add(TVector{u(rng), u(rng), u(rng), 1});
  }
  points->GeometryChanged();
  TNuvMemoryViewer viewer(nullptr);
  viewer.SetWidth(kWidth);
  viewer.SetHeight(kHeight);
  viewer.SetCamera(camera);
  // Black matches the reference's clear colour and lets LitPixels count the points alone.
  viewer.Buffer()->SetBackgroundColor(clBlack);
  viewer.Buffer()->SetViewport(0, 0, kWidth, kHeight);
  viewer.Buffer()->CreateContext(TNuvDevice{display, 0}, true);

  // This frame is not timed. It has to come before the reference is built, which takes its
  // matrices from the viewer's buffer.
  EngineFrame(viewer);
  const std::vector<std::uint8_t> engineImage = viewer.ReadPixelsRGBA();
  // The reference draws from the very lists the engine's points hold, so the points must not be
  // changed from here on.
  TReference reference(display, viewer.Buffer()->ProjectionMatrix(), viewer.Buffer()->ModelViewMatrix(),
                       points->Positions()->List(), points->Colors()->List(), kPoints, 4);
  reference.Frame();
  const std::vector<std::uint8_t> referenceImage = reference.Pixels();
  // Both draw the same picture: same points, state and matrices.
  long differing = 0;
  // Compares red, green and blue and skips alpha.
  for (std::size_t i = 0; i < engineImage.size(); i += 4)
    differing += std::memcmp(&engineImage[i], &referenceImage[i], 3) != 0;
  const long lit = LitPixels(engineImage);
  std::printf("check: %ld lit pixels, %ld differ from the reference\n", lit, differing);
  // At 1920x1080 this asks for at least 51,840 lit pixels, so two equally empty pictures cannot
  // pass as a match.
  if (lit < kWidth * kHeight / 40) Fail("the engine drew too little");
  // One lit pixel in a thousand may differ: with 200,000 lit, up to 200.
  if (differing > lit / 1000) Fail("the engine's picture differs from the reference");

  std::vector<double> engine, handWritten;
  // Each pair runs back to back, so a change in the machine's speed touches both sides.
  for (int i = 0; i < kFramePairs; ++i) {
    auto t0 = TClock::now();
    EngineFrame(viewer);
    auto t1 = TClock::now();
    reference.Frame();
    auto t2 = TClock::now();
    engine.push_back(Seconds(t0, t1));
    handWritten.push_back(Seconds(t1, t2));
  }
  const double e = Median(engine), r = Median(handWritten);
  std::printf("draw 1,000,000 points (psRound, a colour each, %dx%d): engine %.1f ms, hand-written %.1f ms, "
              "ratio %.3f (goal <= 1.05)\n",
              kWidth, kHeight, e * 1e3, r * 1e3, e / r);
  Goals.AtMost("1,000,000 points: engine / hand-written", e / r, 1.05);
  viewer.Buffer()->DestroyContext();
}

// The application's rebuild: collect the shown markers, then refill the points' lists.
void Rebuild(const TMarkerList& markers, double date, TMarkerPoints& collected, TNuvPoints& points) {
  CollectMarkerPoints(markers, date, 5.0f, collected);
  // The count of positions is used for the colours too, so both arrays must have the same length.
  const int n = static_cast<int>(collected.Positions.size());
  points.Positions()->ResetToEmpty();
  points.Positions()->AddArray(collected.Positions.data(), n);
  points.Colors()->ResetToEmpty();
  points.Colors()->AddArray(collected.Colors.data(), n);
  points.GeometryChanged();
}

void BenchRebuild() {
  TMarkerList markers;
  markers.Reserve(kPoints);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> lat(-90, 90), lon(-180, 180);
  for (int i = 0; i < kPoints; ++i) {
    TMarkerPosition& m = markers.Add();
    m.Latitude = lat(rng);
    m.Longitude = lon(rng);
    m.Kind = static_cast<std::uint8_t>(i % 3);
    // Dates run from 30000 to 30999, all below the date of 40000 used for collecting, so no marker
    // is filtered out and the counts can be checked against kPoints.
    m.MarkerDate = 30000 + i % 1000;
  }
  const double date = 40000;  // after every marker: all are shown

  TMarkerPoints collected;
  {
    TNuvPoints fresh(nullptr);
    Rebuild(markers, date, collected, fresh);
    if (fresh.Positions()->Count() != kPoints || fresh.Colors()->Count() != kPoints) Fail("rebuild lost points");
    // A capacity equal to the count shows that the list was sized to fit; growth by steps would
    // normally leave spare room.
    if (fresh.Positions()->Capacity() != kPoints || fresh.Colors()->Capacity() != kPoints)
      Fail("the lists were not sized once");
    // The last marker must land in the last slot, bit for bit, which also shows that the order was
    // kept.
    const TAffineVector expected = MarkerToSpherePoint(markers.Objects(kPoints - 1), 5);
    if (std::memcmp(&fresh.Positions()->List()[kPoints - 1], &expected, sizeof expected) != 0)
      Fail("rebuild misplaced a point");
  }

  // Collection alone, the full rebuild into fresh lists (one allocation each) and into the
  // lists of the previous rebuild, and the same lists grown one item at a time.
  std::vector<double> collectOnly, rebuildFresh, rebuildReused, grownByItem;
  // Lives across all runs, unlike the lists called fresh and grown. It is still empty in the first
  // run, and the median keeps that one run from deciding the result.
  TNuvPoints reused(nullptr);
  for (int run = 0; run < kRebuildRuns; ++run) {
    auto t0 = TClock::now();
    CollectMarkerPoints(markers, date, 5.0f, collected);
    auto t1 = TClock::now();
    {
      TNuvPoints fresh(nullptr);
      // The clock starts after construction and is read before the block ends, so creating and
      // freeing the object is not counted.
      auto a = TClock::now();
      Rebuild(markers, date, collected, fresh);
      rebuildFresh.push_back(Seconds(a, TClock::now()));
    }
    // Taken after the block, so that freeing the fresh lists does not fall into the reused
    // rebuild's time.
    auto t2 = TClock::now();
    Rebuild(markers, date, collected, reused);
    auto t3 = TClock::now();
    {
      TNuvPoints grown(nullptr);
      auto a = TClock::now();
      // Collecting is timed here as well, because Rebuild includes it and the two are compared.
      CollectMarkerPoints(markers, date, 5.0f, collected);
      for (std::size_t i = 0; i < collected.Positions.size(); ++i) {
        grown.Positions()->Add(collected.Positions[i]);
        grown.Colors()->Add(collected.Colors[i]);
      }
      grownByItem.push_back(Seconds(a, TClock::now()));
    }
    collectOnly.push_back(Seconds(t0, t1));
    rebuildReused.push_back(Seconds(t2, t3));
  }
  // These figures are only printed; the goal that can fail the run is set in BenchDraw.
  const double c = Median(collectOnly), f = Median(rebuildFresh), r = Median(rebuildReused), g = Median(grownByItem);
  std::printf("rebuild lists from 1,000,000 markers: collect %.2f ms, rebuild into fresh lists %.2f ms (%.2fx "
              "collect), into reused lists %.2f ms (%.2fx collect); item-by-item growth %.2f ms (%.2fx the fresh "
              "rebuild)\n",
              c * 1e3, f * 1e3, f / c, r * 1e3, r / c, g * 1e3, g / f);
}

}  // namespace

int main() {
  Display* display = OpenNuvDisplay();
  // The libraries are loaded before BenchDraw creates a context or makes an OpenGL call.
  if (!LoadOpenGL()) Fail("cannot load the OpenGL libraries");
  RegisterNuvGLXContextClass();
  BenchRebuild();
  BenchDraw(display);
  return Goals.Exit();
}
