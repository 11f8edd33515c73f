// A star-shaped outline of 100,000 nodes filled through the node collection's tessellated
// polygon against a minimal direct use of the GLU tessellator on the same points. Both
// drive the real GLU tessellator; the GL calls of their callbacks go to sinks, so that only
// the tessellation and the callbacks are timed. Before timing, each side's triangles must
// cover exactly the outline's area (GLU's sort picks pivots from a running seed, so the two
// may split the same outline differently); runs alternate and the medians are compared.
#include "BenchGoals.h"
#include "BenchTiming.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <Nuv/NuvMisc.h>
#include "OpenGL12Calls.h"

using namespace nuv;

namespace {

// The goals this run checks (BenchGoals.h): a missed one fails the run.
TBenchGoals Goals;

constexpr int kNodes = 100'000;
constexpr int kRunPairs = 9;


[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_tessellation: %s\n", what);
  std::exit(1);
}

// What the sinks saw: primitives, vertices, and the area of the triangles they make (fans,
// strips and lists turned into triangles), which must be the outline's area.
struct TOutput {
  long Primitives = 0, Vertices = 0;
  double Area = 0;
};
TOutput gOut;
GLenum gMode = 0;
long gInPrimitive = 0;
TAffineVector gFirst, gPrevious, gBeforePrevious;

double TriangleArea(const TAffineVector& a, const TAffineVector& b, const TAffineVector& c) {
  return 0.5 * ((double(b.X) - a.X) * (double(c.Y) - a.Y) - (double(c.X) - a.X) * (double(b.Y) - a.Y));
}

void SinkBegin(GLenum mode) {
  ++gOut.Primitives;
  gMode = mode;
  gInPrimitive = 0;
}
void SinkEnd() {}
void SinkVertex3fv(const GLfloat* v) {
  const TAffineVector p{v[0], v[1], v[2]};
  ++gOut.Vertices;
  const long n = gInPrimitive++;
  if (gMode == GL_TRIANGLES && n % 3 == 2) gOut.Area += TriangleArea(gBeforePrevious, gPrevious, p);
  if (gMode == GL_TRIANGLE_FAN && n >= 2) gOut.Area += TriangleArea(gFirst, gPrevious, p);
  if (gMode == GL_TRIANGLE_STRIP && n >= 2)
    gOut.Area += n % 2 == 0 ? TriangleArea(gBeforePrevious, gPrevious, p) : TriangleArea(gPrevious, gBeforePrevious, p);
  if (n == 0) gFirst = p;
  gBeforePrevious = gPrevious;
  gPrevious = p;
}
void SinkNormal3fv(const GLfloat*) {}

// The reference: the caller's own doubles, the float positions as vertex data, combined
// vertices from a vector reserved beforehand.
std::vector<TAffineVector> gCombined;
void RefBegin(GLenum mode) { glBegin(mode); }
void RefEnd() { glEnd(); }
void RefVertex(void* data) { glVertex3fv(static_cast<const GLfloat*>(data)); }
void RefError(GLenum) { Fail("reference tessellation error"); }
void RefCombine(GLdouble c[3], void*[4], GLfloat[4], void** out) {
  if (gCombined.size() == gCombined.capacity()) Fail("reference pool too small");
  gCombined.push_back({static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])});
  *out = &gCombined.back();
}

void Reference(const std::vector<double>& coords, std::vector<TAffineVector>& points) {
  gCombined.clear();
  gCombined.reserve(points.size());
  GLUtesselator* tess = gluNewTess();
  gluTessCallback(tess, GLU_TESS_BEGIN, reinterpret_cast<_GLUfuncptr>(&RefBegin));
  gluTessCallback(tess, GLU_TESS_VERTEX, reinterpret_cast<_GLUfuncptr>(&RefVertex));
  gluTessCallback(tess, GLU_TESS_END, reinterpret_cast<_GLUfuncptr>(&RefEnd));
  gluTessCallback(tess, GLU_TESS_ERROR, reinterpret_cast<_GLUfuncptr>(&RefError));
  gluTessCallback(tess, GLU_TESS_COMBINE, reinterpret_cast<_GLUfuncptr>(&RefCombine));
  glNormal3fv(nullptr);
  gluTessNormal(tess, 0, 0, 1);
  gluTessBeginPolygon(tess, nullptr);
  gluTessBeginContour(tess);
  for (std::size_t i = 0; i < points.size(); ++i)
    gluTessVertex(tess, const_cast<GLdouble*>(&coords[3 * i]), &points[i]);
  gluTessEndContour(tess);
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);
}

TOutput Run(const std::function<void()>& f, double& seconds) {
  gOut = {};
  const auto t0 = TClock::now();
  f();
  seconds = Seconds(t0, TClock::now());
  return gOut;
}

}  // namespace

int main() {
  if (!LoadOpenGL()) Fail("OpenGL libraries not loaded");
  // The tessellator is GLU's own code and needs no context; the GL calls go to the sinks.
  GL.glBegin = &SinkBegin;
  GL.glEnd = &SinkEnd;
  GL.glVertex3fv = &SinkVertex3fv;
  GL.glNormal3fv = &SinkNormal3fv;

  // A five-pointed star, r = 1 + 0.5 cos 5a, counter-clockwise about +Z: concave between
  // the points, every node visible from the centre. (A saw-tooth of 100,000 spikes would
  // measure GLU's sweep on tens of thousands of edges open at once, the same on both sides.)
  TNuvNodes nodes(nullptr);
  std::vector<TAffineVector> points(kNodes);
  std::vector<double> coords(3 * kNodes);
  nodes.BeginUpdate();
  for (int i = 0; i < kNodes; ++i) {
    const double a = 2 * M_PI * i / kNodes, r = 1 + 0.5 * std::cos(5 * a);
    const TAffineVector p{static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)), 0};
    nodes.AddNode(p.X, p.Y, p.Z);
    points[static_cast<std::size_t>(i)] = p;
    for (int k = 0; k < 3; ++k) coords[static_cast<std::size_t>(3 * i + k)] = p[k];
  }
  nodes.EndUpdate();
  const TAffineVector normal{0, 0, 1};

  const auto engine = [&] { nodes.RenderTessellatedPolygon(false, &normal); };
  const auto reference = [&] { Reference(coords, points); };
  double t = 0;
  const TOutput a = Run(engine, t), b = Run(reference, t);
  double area = 0;  // the outline's own, by the shoelace formula
  for (int i = 0; i < kNodes; ++i) {
    const TAffineVector& p = points[static_cast<std::size_t>(i)];
    const TAffineVector& q = points[static_cast<std::size_t>((i + 1) % kNodes)];
    area += 0.5 * (double(p.X) * q.Y - double(q.X) * p.Y);
  }
  for (const TOutput* o : {&a, &b})
    if (std::fabs(o->Area - area) > 1e-6 * area || o->Vertices < kNodes) {
      std::fprintf(stderr, "%s: area %.9g of %.9g, %ld vertices\n", o == &a ? "engine" : "reference", o->Area, area,
                   o->Vertices);
      Fail("a tessellation does not cover the outline");
    }
  std::vector<double> engineTimes, referenceTimes;
  // Which side runs first alternates, so that neither always finds the other's memory warm.
  for (int i = 0; i < kRunPairs; ++i)
    for (int side = 0; side < 2; ++side) {
      const bool engineNow = (side == 0) == (i % 2 == 0);
      Run(engineNow ? std::function<void()>(engine) : std::function<void()>(reference), t);
      (engineNow ? engineTimes : referenceTimes).push_back(t);
    }
  const double e = Median(engineTimes), r = Median(referenceTimes);
  std::printf("five-pointed star of %d nodes, area %.6f: %ld primitives, %ld vertices\n", kNodes, area, a.Primitives,
              a.Vertices);
  std::printf("engine    %.2f ms (median of %d)\n", e * 1e3, kRunPairs);
  std::printf("reference %.2f ms (median of %d)\n", r * 1e3, kRunPairs);
  std::printf("ratio engine / reference: %.3f (goal <= 1.2)\n", e / r);
  Goals.AtMost("tessellation: engine / reference", e / r, 1.2);
  return Goals.Exit();
}
