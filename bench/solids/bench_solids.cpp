// The solids in bulk and the connectivity behind silhouettes, each against a hand-written
// reference in the same run:
//  - 10,000 solids (cubes, frustrums, dodecahedra, planes, spheres, teapots), each in its
//    own display list, in a grid in view: the engine's frame against a program that calls
//    the same lists under the same matrices into a pbuffer of the same size (goal 1.1x);
//  - TConnectivity on a closed sphere of 100,000 triangles: building it, and one
//    silhouette from a point, against flat loops over the same arrays with an edge map in
//    a hash table and one dot product per face (goal 2x).
// Each side is checked before it is timed; runs alternate and the medians are compared.
#include "BenchGoals.h"
#include "BenchTiming.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <Nuv/NuvGLXContext.h>
#include "OpenGL12Calls.h"
#include <Nuv/NuvObjects.h>
#include <Nuv/NuvScene.h>
#include <Nuv/NuvSilhouette.h>

// Xlib last: its macros (None, Bool, Status) collide with names in other headers.
#include <X11/Xlib.h>
#include <GL/glxtokens.h>

using namespace nuv;

namespace {

// The goals this run checks (BenchGoals.h): a missed one fails the run.
TBenchGoals Goals;

constexpr int kSize = 1024;
constexpr int kGrid = 100;  // kGrid x kGrid objects
constexpr int kMeshRuns = 15;


// std::exit does not unwind the stack, so a failed check skips the destructors of the caller's
// locals and leaves contexts and pbuffers to the end of the process.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_solids: %s\n", what);
  std::exit(1);
}

// ---------------------------------------------------------------------------------------
// 10,000 display lists

struct TDrawItem {
  // Passed to OpenGL as sixteen consecutive floats starting at Matrix[0].X.
  TMatrix Matrix;
  TVector Diffuse;
  // The name belongs to the engine's context; the reference only calls it and does not delete it.
  GLuint List;
};

// The reference: its own pbuffer of the engine's config, a context sharing the engine's
// lists, the same state, light and matrices, then one glCallList per object.
class TReference {
public:
  // Borrows the display and leaves the new context not current; Frame and Pixels make it current
  // themselves. The matrices are copied, so the reference keeps the camera as it was at this
  // moment.
  TReference(TNuvGLXContext& engine, const TMatrix& projection, const TMatrix& view, const TVector& toLight,
             std::vector<TDrawItem> items)
      : FDisplay(engine.DisplayHandle()), FProjection(projection), FView(view), FToLight(toLight),
        FItems(std::move(items)) {
    const int attribs[] = {GLX_PBUFFER_WIDTH, kSize, GLX_PBUFFER_HEIGHT, kSize, 0};
    FPbuffer = glXCreatePbuffer(FDisplay, engine.FBConfig(), attribs);
    // The fourth argument shares display lists with the engine's context. Without it the names in
    // FItems would mean nothing here, and glCallList on an undefined list draws nothing and raises
    // no error.
    FContext = glXCreateNewContext(FDisplay, engine.FBConfig(), GLX_RGBA_TYPE, engine.RenderContextHandle(), 1);
    if (!FPbuffer || !FContext) Fail("no reference context");
  }
  // The context is released first, because GLX puts off destroying a context while it is current.
  // The display stays open for its owner.
  ~TReference() {
    glXMakeContextCurrent(FDisplay, 0, 0, nullptr);
    glXDestroyContext(FDisplay, FContext);
    glXDestroyPbuffer(FDisplay, FPbuffer);
  }
  // Sets all the state it depends on in each call, so a frame does not rely on what the previous
  // one left behind.
  void Frame() {
    glXMakeContextCurrent(FDisplay, FPbuffer, FPbuffer, FContext);
    glViewport(0, 0, kSize, kSize);
    static const GLfloat ambient[4] = {0.2f, 0.2f, 0.2f, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    // Dodecahedra and teapots are scaled by 1.6 and 1.5. A scale of 1.6 in the model-view matrix
    // would leave unit normals 1 / 1.6 = 0.625 long and dim the diffuse light; this restores their
    // length.
    glEnable(GL_NORMALIZE);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_LIGHTING);
    // Unlike the default GL_LESS, a later fragment at equal depth wins, which decides the pixels
    // where surfaces coincide.
    glDepthFunc(GL_LEQUAL);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(&FProjection[0].X);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(&FView[0].X);
    static const GLfloat white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
    glEnable(GL_LIGHT0);
    // OpenGL transforms the position by the model-view matrix current at this call, so the view
    // must already be loaded and no object matrix applied. The w of 0 makes it a direction.
    glLightfv(GL_LIGHT0, GL_POSITION, &FToLight.X);
    glLightfv(GL_LIGHT0, GL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_SPECULAR, white);
    const TVector* last = nullptr;
    for (const TDrawItem& item : FItems) {
      // The null pointer forces the first colour out, then only a change is sent. Items come in
      // grid order with kinds 0, 1, 2 and so on, so neighbours differ in colour and here each item
      // sends its own.
      if (!last || std::memcmp(last, &item.Diffuse, sizeof(TVector)) != 0) {
        glMaterialfv(GL_FRONT, GL_DIFFUSE, &item.Diffuse.X);
        last = &item.Diffuse;
      }
      // The push and pop keep the bare view matrix underneath; without them each object's matrix
      // would pile onto the one before.
      glPushMatrix();
      glMultMatrixf(&item.Matrix[0].X);
      glCallList(item.List);
      glPopMatrix();
    }
    // Waits until the drawing is done. Without it the timer in BenchLists would stop once the
    // commands were queued.
    glFinish();
  }
  std::vector<std::uint8_t> Pixels() {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(kSize) * kSize * 4);
    glXMakeContextCurrent(FDisplay, FPbuffer, FPbuffer, FContext);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    const std::size_t row = kSize * 4;  // top row first, as the memory viewer reports it
    // Swaps row 0 with 1023, down to row 511 with 512. Going over all the rows would swap each
    // pair back again.
    for (int y = 0; y < kSize / 2; ++y)
      std::swap_ranges(p.begin() + y * row, p.begin() + (y + 1) * row, p.begin() + (kSize - 1 - y) * row);
    return p;
  }

private:
  Display* FDisplay;
  GLXPbuffer FPbuffer = 0;
  GLXContext FContext = nullptr;
  TMatrix FProjection, FView;
  TVector FToLight;
  std::vector<TDrawItem> FItems;
};

// glFinish acts on the context current in this thread, so the engine's context is activated around
// it. Both sides thus end their timed part at the same point, with the picture finished.
void EngineFrame(TNuvMemoryViewer& viewer) {
  viewer.Render();
  TNuvContext* context = viewer.Buffer()->RenderingContext();
  context->Activate();
  glFinish();
  context->Deactivate();
}

// Counts pixels with a non-zero red, green or blue byte. Alpha is left out because an opaque black
// background has it set: (0, 0, 0, 255) is unlit, (0, 0, 3, 255) is lit.
long LitPixels(const std::vector<std::uint8_t>& p) {
  long n = 0;
  for (std::size_t i = 0; i < p.size(); i += 4) n += (p[i] | p[i + 1] | p[i + 2]) != 0;
  return n;
}

// The parent keeps the new object, and BenchLists releases them all through FreeChildren. Any kind
// outside 0 to 4 gives a teapot.
TNuvSceneObject* MakeSolid(TNuvBaseSceneObject* parent, int kind) {
  switch (kind) {
    case 0: {
      auto* cube = parent->CreateChild<TNuvCube>();
      cube->SetObjectStyle(cube->ObjectStyle() & ~sfDirectRender);  // compiled, like the others
      return cube;
    }
    case 1: return parent->CreateChild<TNuvFrustrum>();
    case 2: {
      auto* d = parent->CreateChild<TNuvDodecahedron>();
      d->Scale()->SetDirection(1.6f, 1.6f, 1.6f);
      return d;
    }
    case 3: {
      auto* plane = parent->CreateChild<TNuvPlane>();
      // Cleared for the same reason as on the cube: BenchLists demands a distinct, non-zero list
      // name from each object.
      plane->SetObjectStyle(plane->ObjectStyle() & ~sfDirectRender);
      return plane;
    }
    case 4: {
      auto* sphere = parent->CreateChild<TNuvSphere>();
      sphere->SetSlices(12);
      sphere->SetStacks(8);
      return sphere;
    }
    default: {
      auto* teapot = parent->CreateChild<TNuvTeapot>();
      teapot->Scale()->SetDirection(1.5f, 1.5f, 1.5f);
      return teapot;
    }
  }
}

// With teapots, their evaluated patches dominate the frame; without them (the sixth kind is
// then a second cube) the per-object cost of the walk shows more.
void BenchLists(Display* display, bool teapots) {
  // Frames with teapots take seconds on a software driver; the lighter ones get more pairs.
  const int framePairs = teapots ? 7 : 25;
  TNuvScene scene(nullptr);
  auto* camera = scene.Cameras()->CreateChild<TNuvCamera>();
  camera->SetDepthOfView(1000);
  // The outermost centres lie 49.5 units from the axis, so from 42 units away they are about 50
  // degrees off it horizontally. Moving the camera closer can push them out of view and fail the
  // corner check.
  camera->Position()->SetPosition(0, 0, 42);
  camera->Direction()->SetDirection(0, 0, -1);
  // Shared by both sides: the engine takes X, Y and Z as the light's direction, the reference
  // passes the whole vector to OpenGL. A change on one side alone would make the pictures differ.
  const TVector toLight{0.3f, 0.5f, 1, 0};
  auto* light = scene.Objects()->CreateChild<TNuvLightSource>();
  light->SetLightStyle(lsParallel);
  light->SpotDirection()->SetDirection(toLight.X, toLight.Y, toLight.Z);
  static const TVector colours[6] = {{1, 0.2f, 0.2f, 1}, {0.2f, 1, 0.2f, 1}, {0.2f, 0.4f, 1, 1},
                                     {1, 1, 0.2f, 1},    {1, 0.2f, 1, 1},    {0.2f, 1, 1, 1}};
  std::vector<TNuvSceneObject*> objects;
  for (int j = 0; j < kGrid; ++j)
    for (int i = 0; i < kGrid; ++i) {
      // Counts through the grid row by row, so row 1 starts at 100 % 6 = 4 and the kinds shift
      // from row to row.
      const int kind = (i + j * kGrid) % 6;
      TNuvSceneObject* o = MakeSolid(scene.Objects(), kind == 5 && !teapots ? 0 : kind);
      // Centres the grid on the origin: index 0 lands at -49.5 and index 99 at 49.5, one unit
      // apart.
      o->Position()->SetPosition(static_cast<float>(i) - (kGrid - 1) / 2.0f, static_cast<float>(j) - (kGrid - 1) / 2.0f, 0);
      // Varies the turn from object to object; i = 10, j = 3 gives (370 + 33) % 360 = 43 degrees.
      o->SetTurnAngle(static_cast<float>((i * 37 + j * 11) % 360));
      o->SetPitchAngle(25);
      o->Material()->FrontProperties()->Diffuse()->SetColor(colours[kind]);
      // The order is j * kGrid + i, which the corner check indexes by and which becomes the
      // reference's drawing order.
      objects.push_back(o);
    }

  TNuvMemoryViewer viewer(nullptr);
  viewer.SetWidth(kSize);
  viewer.SetHeight(kSize);
  viewer.SetCamera(camera);
  viewer.Buffer()->SetBackgroundColor(clBlack);
  viewer.Buffer()->SetViewport(0, 0, kSize, kSize);
  viewer.Buffer()->CreateContext(TNuvDevice{display, 0}, true);
  EngineFrame(viewer);  // compiles every list once
  const std::vector<std::uint8_t> engineImage = viewer.ReadPixelsRGBA();

  // The reference needs the display, FBConfig and context handle that the GLX class offers, so
  // another kind of context cannot be compared.
  auto* context = dynamic_cast<TNuvGLXContext*>(viewer.Buffer()->RenderingContext());
  if (!context) Fail("the engine does not render through GLX");
  std::vector<TDrawItem> items;
  // Display lists belong to a context, so the engine's must be current while their names are asked
  // for.
  context->Activate();
  TRenderContextInfo rci{};
  for (TNuvSceneObject* o : objects) {
    const GLuint list = o->CompiledList(rci);  // the list of the first frame, not compiled again
    // The local matrix is enough because the solids hang directly under scene.Objects(); a nested
    // object would need its parents' matrices too.
    items.push_back({o->LocalMatrix(), o->Material()->FrontProperties()->Diffuse()->Color(), list});
  }
  context->Deactivate();
  std::vector<GLuint> names;
  for (const auto& item : items) names.push_back(item.List);
  // Sorting brings equal names together for std::unique and puts 0, which is never a valid list,
  // at the front: {3, 1, 3} becomes {1, 3, 3} and is rejected.
  std::sort(names.begin(), names.end());
  if (std::unique(names.begin(), names.end()) != names.end() || names.front() == 0) Fail("lists are not one per object");

  TReference reference(*context, viewer.Buffer()->ProjectionMatrix(), viewer.Buffer()->ModelViewMatrix(), toLight,
                       std::move(items));
  reference.Frame();
  const std::vector<std::uint8_t> referenceImage = reference.Pixels();
  // Counts pixels, not channels: the break stops at the first channel more than 2 steps apart. The
  // bytes are promoted to int before the subtraction, so 3 - 5 is -2 and does not wrap.
  long differing = 0;
  for (std::size_t i = 0; i < engineImage.size(); i += 4)
    for (int k = 0; k < 3; ++k)
      if (std::abs(engineImage[i + k] - referenceImage[i + k]) > 2) {
        ++differing;
        break;
      }
  const long lit = LitPixels(engineImage);
  // Every corner object of the grid is in the picture.
  int corners = 0;
  for (TNuvSceneObject* o : {objects.front(), objects[kGrid - 1], objects[kGrid * (kGrid - 1)], objects.back()}) {
    // Takes the object's centre to clip space; after division by W the picture spans -1 to 1 on
    // both axes. Only the centre is tested, so an object's rim may still cross the border.
    const TVector eye = Mat4TransformVec4(o->AbsPosition(), viewer.Buffer()->ModelViewMatrix());
    const TVector clip = Mat4TransformVec4(eye, viewer.Buffer()->ProjectionMatrix());
    corners += std::fabs(clip.X / clip.W) < 1 && std::fabs(clip.Y / clip.W) < 1;
  }
  std::printf("check: %ld lit pixels, %ld differ from the reference, %d of 4 grid corners in view\n", lit, differing,
              corners);
  if (corners != 4) Fail("the grid is not in view");
  // At least 104,857 of the 1,048,576 pixels must be lit. Without this, two black pictures would
  // pass as equal.
  if (lit < kSize * kSize / 10) Fail("the engine drew too little");
  // Allows one differing pixel per thousand lit ones, rounded down: 300,000 lit pixels allow 300.
  if (differing > lit / 1000) Fail("the engine's picture differs from the reference");

  std::vector<double> engine, handWritten;
  // Which side goes first alternates, so neither always inherits the other's caches.
  for (int i = 0; i < framePairs; ++i) {
    for (int side = 0; side < 2; ++side) {
      // In pair 0 the engine goes first, in pair 1 the reference, and so on by turns.
      const bool engineSide = (side == 0) == (i % 2 == 0);
      auto t0 = TClock::now();
      if (engineSide)
        EngineFrame(viewer);
      else
        reference.Frame();
      (engineSide ? engine : handWritten).push_back(Seconds(t0, TClock::now()));
    }
  }
  const double e = Median(engine), r = Median(handWritten);
  std::printf("draw %d solids%s, a display list each (%dx%d, %d frame pairs): engine %.2f ms, hand-written %.2f ms, "
              "ratio %.3f (goal <= 1.1)\n",
              kGrid * kGrid, teapots ? " with teapots" : " without teapots", kSize, kSize, framePairs, e * 1e3, r * 1e3,
              e / r);
  Goals.AtMost(std::string("solids") + (teapots ? " with teapots" : " without teapots") + ": engine / hand-written",
               e / r, 1.1);
  // The solids go while the context holding their lists still exists. After this the pointers in
  // objects dangle and must not be used.
  scene.Objects()->FreeChildren();
  viewer.Buffer()->DestroyContext();
}

// ---------------------------------------------------------------------------------------
// Connectivity of a closed sphere of 100,000 triangles

struct TMesh {
  std::vector<TAffineVector> Vertices;
  std::vector<std::int32_t> Faces;  // three indexes each
};

// Gives 2 * slices * (stacks - 1) triangles: for 250 and 201, two caps of 250 and 199 bands of 500
// make 100,000. The vertices are the top pole at index 0, stacks - 1 rings, then the bottom pole,
// 50,002 in all.
TMesh Sphere(int slices, int stacks) {
  TMesh m;
  m.Vertices.push_back({0, 1, 0});
  for (int j = 1; j < stacks; ++j)
    for (int i = 0; i < slices; ++i) {
      const double phi = M_PI * j / stacks, theta = 2 * M_PI * i / slices;
      m.Vertices.push_back({static_cast<float>(std::sin(phi) * std::cos(theta)), static_cast<float>(std::cos(phi)),
                            static_cast<float>(-std::sin(phi) * std::sin(theta))});
    }
  m.Vertices.push_back({0, -1, 0});
  const int bottom = static_cast<int>(m.Vertices.size()) - 1;
  // The modulo closes each ring: with 250 slices, ring(1, 250) is ring(1, 0), vertex 1. Duplicate
  // vertices along the seam would leave open edges there and fail the closed-mesh check.
  const auto ring = [&](int j, int i) { return 1 + (j - 1) * slices + (i % slices); };
  const auto face = [&](int a, int b, int c) { m.Faces.insert(m.Faces.end(), {a, b, c}); };
  // The faces wind counter-clockwise seen from outside, so normals point outwards and two
  // neighbours walk their shared edge in opposite directions. Silhouette's edge directions rest on
  // this.
  for (int i = 0; i < slices; ++i) face(0, ring(1, i), ring(1, i + 1));
  for (int j = 1; j < stacks - 1; ++j)
    for (int i = 0; i < slices; ++i) {
      face(ring(j, i), ring(j + 1, i), ring(j + 1, i + 1));
      face(ring(j, i), ring(j + 1, i + 1), ring(j, i + 1));
    }
  for (int i = 0; i < slices; ++i) face(ring(stacks - 1, i), bottom, ring(stacks - 1, i + 1));
  return m;
}

// The flat reference: normals, an edge map keyed by the vertex pair, edge and face arrays.
struct TFlatConnectivity {
  std::vector<TAffineVector> Normals;
  // Two entries per edge, at 2 * e and 2 * e + 1. The vertices keep the direction in which the
  // first face walks the edge; the second face is -1 while none has been found.
  std::vector<std::int32_t> EdgeVertices, EdgeFaces;
  std::vector<std::uint8_t> Visible;
  // For each mesh vertex its index in OutVertices, or -1 if the current silhouette has not used it
  // yet.
  std::vector<std::int32_t> Memory;
  std::vector<TVector> OutVertices;
  std::vector<std::int32_t> OutIndices;

  // Numbers edges in the order the faces first meet them. BenchConnectivity compares the arrays
  // with the engine's byte by byte, so another order would fail even with the same adjacency.
  void Build(const TMesh& m) {
    const std::size_t faces = m.Faces.size() / 3;
    Normals.clear();
    EdgeVertices.clear();
    EdgeFaces.clear();
    Normals.reserve(faces);
    // A closed mesh has 1.5 edges per face and each takes two entries, so three per face is exact:
    // 300,000 for 100,000 faces.
    EdgeVertices.reserve(faces * 3);
    EdgeFaces.reserve(faces * 3);
    std::unordered_map<std::uint64_t, std::int32_t> edges;
    edges.reserve(faces * 3 / 2);
    for (std::size_t f = 0; f < faces; ++f) {
      const std::int32_t* v = &m.Faces[3 * f];
      Normals.push_back(TriangleNormal(m.Vertices[v[0]], m.Vertices[v[1]], m.Vertices[v[2]]));
      for (int k = 0; k < 3; ++k) {
        const std::int32_t a = v[k], b = v[(k + 1) % 3];
        // The larger index goes in the upper 32 bits, so both directions of an edge share one key:
        // 3 to 7 and 7 to 3 both give 7 << 32 | 3.
        const std::uint64_t key = static_cast<std::uint64_t>(std::max(a, b)) << 32 | static_cast<std::uint32_t>(std::min(a, b));
        // Offers the next free edge number; if the key is already there, nothing is inserted and
        // the iterator leads to the edge's existing number.
        const auto [it, added] = edges.try_emplace(key, static_cast<std::int32_t>(EdgeVertices.size() / 2));
        if (added) {
          EdgeVertices.insert(EdgeVertices.end(), {a, b});
          EdgeFaces.insert(EdgeFaces.end(), {static_cast<std::int32_t>(f), -1});
        } else {
          EdgeFaces[2 * it->second + 1] = static_cast<std::int32_t>(f);
        }
      }
    }
    // The contents are filled by Silhouette, which also takes its face count from this size.
    Visible.resize(faces);
  }

  // Gives a vertex its output index on first use and the same index afterwards, so shared corners
  // are stored once. Memory must have been reset for this silhouette.
  std::int32_t Use(const TMesh& m, std::int32_t i) {
    if (Memory[i] < 0) {
      Memory[i] = static_cast<std::int32_t>(OutVertices.size());
      const TAffineVector& p = m.Vertices[i];
      OutVertices.push_back({p.X, p.Y, p.Z, 1});
    }
    return Memory[i];
  }

  // Needs a Build of the same mesh first. Clearing the outputs keeps their capacity, so repeated
  // calls can reuse the memory.
  void Silhouette(const TMesh& m, const TAffineVector& eye) {
    OutVertices.clear();
    OutIndices.clear();
    Memory.assign(m.Vertices.size(), -1);
    // A face is visible when the eye's projection on its normal, measured from its first vertex,
    // is not negative; an eye exactly in the face's plane counts as seeing it.
    const std::size_t faces = Visible.size();
    for (std::size_t f = 0; f < faces; ++f)
      Visible[f] = ProjectOnAxis(eye, m.Vertices[m.Faces[3 * f]], Normals[f]) >= 0;
    const std::size_t edges = EdgeVertices.size() / 2;
    for (std::size_t e = 0; e < edges; ++e) {
      const std::int32_t f0 = EdgeFaces[2 * e], f1 = EdgeFaces[2 * e + 1];
      // An edge between two faces counts only where one is visible and the other is not. Testing
      // for -1 first keeps an open edge from indexing Visible with -1.
      if (f1 != -1 && Visible[f0] == Visible[f1]) continue;
      const std::int32_t a = EdgeVertices[2 * e], b = EdgeVertices[2 * e + 1];
      if (Visible[f0]) {
        // An open edge is dropped when its only face is visible and kept when that face is hidden.
        if (f1 == -1) continue;
        // The pair is reversed here because the first face walks a to b and is the visible one. In
        // both branches the output then runs against the visible face's direction. The order of
        // the Use calls also sets the vertex numbering that is compared with the engine's.
        const std::int32_t ub = Use(m, b), ua = Use(m, a);
        OutIndices.insert(OutIndices.end(), {ub, ua});
      } else {
        const std::int32_t ua = Use(m, a), ub = Use(m, b);
        OutIndices.insert(OutIndices.end(), {ua, ub});
      }
    }
  }
};

// Vertices go in before faces, in mesh order, because the faces refer to them by index.
void BuildEngine(const TMesh& m, TConnectivity& c) {
  c.Clean();
  for (const auto& v : m.Vertices) c.AddVertex(v);
  for (std::size_t f = 0; f < m.Faces.size(); f += 3) c.AddIndexedFace(m.Faces[f], m.Faces[f + 1], m.Faces[f + 2]);
}

void BenchConnectivity() {
  const TMesh mesh = Sphere(250, 201);
  const int faces = static_cast<int>(mesh.Faces.size() / 3);
  if (faces != 100'000) Fail("the sphere is not 100,000 triangles");
  // About 3.25 from the centre, well outside the unit sphere. From the centre itself all faces
  // would point away and there would be no silhouette.
  const TAffineVector eye{2.5f, 1.2f, -1.7f};
  TSilhouetteRequest request;
  request.Viewpoint = eye;

  // Check: the same adjacency and the same silhouette, item for item.
  TConnectivity engine(true);
  BuildEngine(mesh, engine);
  TFlatConnectivity flat;
  flat.Build(mesh);
  // Three edges per triangle, each shared by two, make 150,000. Matching sizes must be settled
  // before the memcmp calls below, which take their lengths from the flat arrays.
  if (engine.FaceCount() != faces || engine.EdgeCount() != faces * 3 / 2 ||
      engine.EdgeCount() != static_cast<int>(flat.EdgeVertices.size() / 2))
    Fail("the engine's adjacency has the wrong size");
  if (std::memcmp(engine.EdgeVertices().List(), flat.EdgeVertices.data(), flat.EdgeVertices.size() * 4) != 0 ||
      std::memcmp(engine.EdgeFaces().List(), flat.EdgeFaces.data(), flat.EdgeFaces.size() * 4) != 0)
    Fail("the engine's edges differ from the reference");
  for (int e = 0; e < engine.EdgeCount(); ++e)
    if (engine.EdgeFaces().ItemAt(2 * e + 1) == -1) Fail("the sphere is not closed");
  std::unique_ptr<TNuvSilhouette> silhouette;
  engine.CreateSilhouette(request, silhouette, false);
  flat.Silhouette(mesh, eye);
  // The counts are compared before the bytes, so memcmp does not run past a shorter list. The
  // minimum of 200 indexes, or 100 edges, keeps two empty results from passing; 16 is the size of
  // a four-float vertex.
  if (silhouette->Indices()->Count() != static_cast<int>(flat.OutIndices.size()) || flat.OutIndices.size() < 200 ||
      std::memcmp(silhouette->Indices()->List(), flat.OutIndices.data(), flat.OutIndices.size() * 4) != 0 ||
      silhouette->Vertices()->Count() != static_cast<int>(flat.OutVertices.size()) ||
      std::memcmp(silhouette->Vertices()->List(), flat.OutVertices.data(), flat.OutVertices.size() * 16) != 0)
    Fail("the engine's silhouette differs from the reference");
  std::printf("check: %d faces, %d edges, silhouette of %d edges and %d vertices, equal to the reference\n", faces,
              engine.EdgeCount(), silhouette->Indices()->Count() / 2, silhouette->Vertices()->Count());

  std::vector<double> buildEngine, buildFlat, silEngine, silFlat;
  for (int run = 0; run < kMeshRuns; ++run) {
    {
      // Both builds start from new objects in each run, and the objects are destroyed after t2, so
      // their release is not timed.
      TConnectivity fresh(true);
      auto t0 = TClock::now();
      BuildEngine(mesh, fresh);
      auto t1 = TClock::now();
      TFlatConnectivity other;
      other.Build(mesh);
      auto t2 = TClock::now();
      buildEngine.push_back(Seconds(t0, t1));
      buildFlat.push_back(Seconds(t1, t2));
    }
    auto t0 = TClock::now();
    // The silhouettes, unlike the builds, reuse the objects from the check, so the adjacency is
    // already there and only the extraction is timed.
    engine.CreateSilhouette(request, silhouette, false);
    auto t1 = TClock::now();
    flat.Silhouette(mesh, eye);
    auto t2 = TClock::now();
    silEngine.push_back(Seconds(t0, t1));
    silFlat.push_back(Seconds(t1, t2));
  }
  // The median keeps a single disturbed run from deciding the result.
  const double be = Median(buildEngine), bf = Median(buildFlat), se = Median(silEngine), sf = Median(silFlat);
  std::printf("build connectivity of 100,000 triangles (%d runs): engine %.2f ms, flat loop %.2f ms, ratio %.3f "
              "(goal <= 2)\n",
              kMeshRuns, be * 1e3, bf * 1e3, be / bf);
  std::printf("one silhouette from a point (%d runs): engine %.3f ms, flat loop %.3f ms, ratio %.3f (goal <= 2)\n",
              kMeshRuns, se * 1e3, sf * 1e3, se / sf);
  Goals.AtMost("connectivity of 100,000 triangles: engine / flat loop", be / bf, 2);
  Goals.AtMost("silhouette: engine / flat loop", se / sf, 2);
}

}  // namespace

// The connectivity part needs no display and goes first. The GLX class must be registered before
// BenchLists creates its viewer's context, which has to be a GLX one.
int main() {
  BenchConnectivity();
  Display* display = OpenNuvDisplay();
  if (!LoadOpenGL()) Fail("cannot load the OpenGL libraries");
  RegisterNuvGLXContextClass();
  BenchLists(display, false);
  BenchLists(display, true);
  return Goals.Exit();
}
