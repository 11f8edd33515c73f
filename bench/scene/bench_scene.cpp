// One frame of the scene walk over 100,000 placed objects (100 groups of 1,000 under one top
// object) with object-based culling, every OpenGL entry point a no-op, so that only the
// engine's own work is timed. Compared in the same run with three flat loops (the matrix
// products and the same sphere test; the sphere test alone over the same cached matrices the
// engine keeps; the same spheres packed four wide, tested four at a time) and with
// OpenSceneGraph's cull traversal over an equivalent tree of transforms. Also times a placement change on the top object (every
// cached matrix below goes out of date) followed by a frame.
// Then a grouped scene (each group a compact cluster, most of them out of view): its frame
// with hierarchical culling against the same frame object by object, which must draw exactly
// the same objects, and against OpenSceneGraph's cull of the same tree.
#include "BenchGoals.h"
#include "BenchTiming.h"
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "NullContext.h"
#include <Nuv/NuvScene.h>
#include <Nuv/OpenGL12.h>

#ifdef NUV_HAVE_OSG
#include "OsgCull.h"

using namespace nuv;
#endif

namespace {

constexpr int kGroups = 100;
constexpr int kLeavesPerGroup = 1000;
constexpr int kWidth = 1024, kHeight = 768;

// ---------------------------------------------------------------------------------------
// OpenGL that does nothing: every entry answers its type's zero.

template <class T> T Nothing() {
  if constexpr (!std::is_void_v<T>) return T{};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define NUV_NOOP_STUB(ret, name, params, args) \
  ret Noop_##name params { return Nothing<ret>(); }
NUV_GL_CORE_ENTRIES(NUV_NOOP_STUB)
NUV_GLU_ENTRIES(NUV_NOOP_STUB)
NUV_GLX_ENTRIES(NUV_NOOP_STUB)
NUV_GL_EXTENSION_ENTRIES(NUV_NOOP_STUB)
NUV_GLX_EXTENSION_ENTRIES(NUV_NOOP_STUB)
#undef NUV_NOOP_STUB
#pragma GCC diagnostic pop

void InstallNoopGL() {
#define NUV_NOOP_INSTALL(ret, name, params, args) GL.name = &Noop_##name;
  NUV_GL_CORE_ENTRIES(NUV_NOOP_INSTALL)
  NUV_GLU_ENTRIES(NUV_NOOP_INSTALL)
  NUV_GLX_ENTRIES(NUV_NOOP_INSTALL)
  NUV_GL_EXTENSION_ENTRIES(NUV_NOOP_INSTALL)
  NUV_GLX_EXTENSION_ENTRIES(NUV_NOOP_INSTALL)
#undef NUV_NOOP_INSTALL
  OpenGLVersion1_0 = OpenGLVersion1_1 = true;
}

// ---------------------------------------------------------------------------------------
// The scene

// Emits no geometry, but marks itself (by Tag) as drawn when the walk reaches it.
std::vector<std::uint8_t>* DrawnMarks = nullptr;
long DrawnCount = 0;

class TBenchObject : public TNuvSceneObject {
public:
  explicit TBenchObject(TComponent* owner) : TNuvSceneObject(owner) { SetObjectStyle(sfDirectRender); }
  void EmitGeometry(TRenderContextInfo&) override {
    if (!Counts) return;
    ++DrawnCount;
    if (DrawnMarks) (*DrawnMarks)[static_cast<std::size_t>(Tag)] = 1;
  }
  bool Counts = true;  // false: a grouping node, which has nothing to draw
};

struct TPlacementSource {
  std::mt19937 Random{20240611};
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(Random); }
  void Place(TNuvBaseSceneObject* o, float spread, float scaleLo, float scaleHi, bool inBall = false) {
    if (inBall) {
      float x, y, z;
      do {
        x = Uniform(-spread, spread), y = Uniform(-spread, spread), z = Uniform(-spread, spread);
      } while (x * x + y * y + z * z > spread * spread);
      o->Position()->SetPosition(x, y, z);
    } else {
      o->Position()->SetPosition(Uniform(-spread, spread), Uniform(-spread, spread), Uniform(-spread, spread));
    }
    o->Direction()->SetDirection(Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1));
    if (scaleLo != 1 || scaleHi != 1)
      o->Scale()->SetValue({Uniform(scaleLo, scaleHi), Uniform(scaleLo, scaleHi), Uniform(scaleLo, scaleHi), 0});
  }
};

// The objects in walk order: top, groups, leaves; each knows its parent's index (-1: none).
struct TFlatTree {
  std::vector<TMatrix> Local, Absolute;
  std::vector<int> Parent;
  std::vector<float> Radius;
  std::vector<std::uint8_t> Visible;
};

// Where the groups' objects lie. Interleaved: each group's objects spread over the whole
// volume (groups by kind, not by place), so no group can be culled as a whole and every
// traversal visits every object; objects are scaled. Grouped: each group is a compact
// cluster (its objects in a ball of radius LeafSpread about its place), which lets a
// hierarchical cull skip whole groups; the groups and the top are
// grouping nodes that draw nothing, and nothing is scaled, so that an object's own test is
// the same sphere under both cullings: object-based culling tests BoundingRadius times the
// length of the object's own Scale, hierarchical culling a sphere around the box placed by
// the absolute matrix, which also carries the ancestors' scales; with unit scales both are
// the sphere of radius |UnscaledHalfExtents| at AbsPosition.
struct TLayout {
  float GroupSpread, LeafSpread;
  float DepthOfView;
  bool Grouped;
};
constexpr TLayout kInterleaved{40, 500, 280, false};
constexpr TLayout kGrouped{850, 60, 280, true};

struct TBenchScene {
  TNuvScene Scene{nullptr};
  TNuvSceneBuffer Buffer{nullptr};
  TNuvCamera* Camera = nullptr;
  TBenchObject* Top = nullptr;
  std::vector<TBenchObject*> Objects;  // by Tag

  explicit TBenchScene(const TLayout& layout) {
    TPlacementSource source;
    Scene.BeginUpdate();
    Scene.SetVisibilityCulling(vcObjectBased);
    Top = Scene.ObjectRoot()->CreateChild<TBenchObject>();
    Top->Position()->SetPosition(5, -3, 2);
    Top->Direction()->SetDirection(0.1f, 0.05f, 1);
    Top->Counts = !layout.Grouped;
    Objects.push_back(Top);
    std::vector<TBenchObject*> groups;
    for (int g = 0; g < kGroups; ++g) {
      auto* group = Top->CreateChild<TBenchObject>();
      if (layout.Grouped)
        source.Place(group, layout.GroupSpread, 1, 1);
      else
        source.Place(group, layout.GroupSpread, 0.8f, 1.25f);
      group->Counts = !layout.Grouped;
      groups.push_back(group);
      Objects.push_back(group);
    }
    for (auto* group : groups)
      for (int i = 0; i < kLeavesPerGroup; ++i) {
        auto* leaf = group->CreateChild<TBenchObject>();
        if (layout.Grouped)
          source.Place(leaf, layout.LeafSpread, 1, 1, true);
        else
          source.Place(leaf, layout.LeafSpread, 0.5f, 2.0f);
        Objects.push_back(leaf);
      }
    for (std::size_t i = 0; i < Objects.size(); ++i) Objects[i]->Tag = static_cast<std::intptr_t>(i);
    Camera = Scene.CameraRoot()->CreateChild<TNuvCamera>();
    Camera->Direction()->SetDirection(0.3f, 0.2f, -1);
    Camera->SetDepthOfView(layout.DepthOfView);
    Scene.EndUpdate();
    Buffer.SetViewport(0, 0, kWidth, kHeight);
    Buffer.CreateContext(TNuvDevice{}, true);
    Buffer.SetCamera(Camera);
  }

  // The clip the walk culls against, as the scene derives it from the camera.
  TRenderContextClip Clip() {
    TRenderContextClip clip;
    clip.Origin = Camera->AbsPosition();
    clip.Direction = Camera->AbsViewDirection();
    clip.Direction.W = 0;
    Vec4Normalize(clip.Direction);
    clip.Radius = Camera->ViewPortRadius();
    clip.FarDistance = Camera->NearPlane() + Camera->DepthOfView();
    return clip;
  }

  TFlatTree Flatten() {
    TFlatTree flat;
    for (auto* o : Objects) {
      flat.Local.push_back(o->LocalMatrix());
      flat.Radius.push_back(o->BoundingRadius() * Vec3Length(o->Scale()->Value()));
      const auto* parent = dynamic_cast<const TBenchObject*>(o->Parent());
      flat.Parent.push_back(parent ? static_cast<int>(parent->Tag) : -1);
    }
    flat.Absolute.resize(Objects.size());
    flat.Visible.resize(Objects.size());
    return flat;
  }
};

// The floor: each local matrix into its parent's absolute one, then the sphere test.
int FlatCull(TFlatTree& flat, const TRenderContextClip& clip) {
  int visible = 0;
  const std::size_t n = flat.Local.size();
  for (std::size_t i = 0; i < n; ++i) {
    const int parent = flat.Parent[i];
    if (parent < 0)
      flat.Absolute[i] = flat.Local[i];
    else
      Mat4Multiply(flat.Local[i], flat.Absolute[static_cast<std::size_t>(parent)], flat.Absolute[i]);
    const bool in = !SphereOutsideViewCone(flat.Absolute[i][3], flat.Radius[i], clip);
    flat.Visible[i] = in;
    visible += in;
  }
  return visible;
}

// The sphere test alone, over the absolute matrices FlatCull left (the engine, too, keeps its
// matrices from frame to frame while nothing moves).
int CachedCull(TFlatTree& flat, const TRenderContextClip& clip) {
  int visible = 0;
  const std::size_t n = flat.Absolute.size();
  for (std::size_t i = 0; i < n; ++i) {
    const bool in = !SphereOutsideViewCone(Vec3FromVec4(flat.Absolute[i][3]), flat.Radius[i], clip);
    flat.Visible[i] = in;
    visible += in;
  }
  return visible;
}

// The same spheres packed four wide: a block holds four centres' X's, Y's and Z's and their
// radii, so that one block is one SSE test of four spheres (the operations of
// SpheresOutsideViewCone4, which answers as the one-sphere test does). The last block is
// padded with spheres that never count.
struct TSphereBlock {
  alignas(16) float X[4], Y[4], Z[4], R[4];
};
struct TPackedSpheres {
  std::vector<TSphereBlock> Blocks;
  std::vector<std::uint8_t> InView;  // a block's bits: which of its spheres are in view
  std::size_t Count = 0;
};

TPackedSpheres Pack(const TFlatTree& flat) {
  TPackedSpheres p;
  p.Count = flat.Absolute.size();
  p.Blocks.assign((p.Count + 3) / 4, TSphereBlock{});
  p.InView.assign(p.Blocks.size(), 0);
  for (std::size_t i = 0; i < p.Count; ++i) {
    TSphereBlock& b = p.Blocks[i / 4];
    b.X[i % 4] = flat.Absolute[i][3].X;
    b.Y[i % 4] = flat.Absolute[i][3].Y;
    b.Z[i % 4] = flat.Absolute[i][3].Z;
    b.R[i % 4] = flat.Radius[i];
  }
  return p;
}

int PackedCull(TPackedSpheres& p, const TRenderContextClip& clip) {
  const __m128 dx = _mm_set1_ps(clip.Direction.X), dy = _mm_set1_ps(clip.Direction.Y),
               dz = _mm_set1_ps(clip.Direction.Z), ox = _mm_set1_ps(clip.Origin.X), oy = _mm_set1_ps(clip.Origin.Y),
               oz = _mm_set1_ps(clip.Origin.Z), far = _mm_set1_ps(clip.FarDistance),
               coneScale = _mm_set1_ps(clip.Radius), margin = _mm_set1_ps(1.1f), zero = _mm_setzero_ps();
  int visible = 0;
  const std::size_t blocks = p.Blocks.size();
  for (std::size_t k = 0; k < blocks; ++k) {
    const TSphereBlock& b = p.Blocks[k];
    const __m128 r = _mm_load_ps(b.R);
    const __m128 vx = _mm_sub_ps(_mm_load_ps(b.X), ox), vy = _mm_sub_ps(_mm_load_ps(b.Y), oy),
                 vz = _mm_sub_ps(_mm_load_ps(b.Z), oz);
    const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, dx), _mm_mul_ps(vy, dy)), _mm_mul_ps(vz, dz));
    const __m128 behind = _mm_cmple_ps(_mm_add_ps(d, r), zero);
    const __m128 beyond = _mm_cmpge_ps(_mm_sub_ps(d, r), far);
    const __m128 cone = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(margin, d), coneScale), r);
    const __m128 ax = _mm_sub_ps(vx, _mm_mul_ps(dx, d)), ay = _mm_sub_ps(vy, _mm_mul_ps(dy, d)),
                 az = _mm_sub_ps(vz, _mm_mul_ps(dz, d));
    const __m128 acrossSq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, ax), _mm_mul_ps(ay, ay)), _mm_mul_ps(az, az));
    const __m128 besideCone = _mm_cmpgt_ps(acrossSq, _mm_mul_ps(cone, cone));
    const __m128 lengthSq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, vx), _mm_mul_ps(vy, vy)), _mm_mul_ps(vz, vz));
    const __m128 aroundEye = _mm_cmpgt_ps(lengthSq, _mm_mul_ps(r, r));
    const __m128 ahead = _mm_cmpgt_ps(d, zero);
    const __m128 outside = _mm_or_ps(_mm_or_ps(behind, beyond), GeometryDetail::SelectSSE(ahead, besideCone, aroundEye));
    const unsigned in = ~static_cast<unsigned>(_mm_movemask_ps(outside)) & 15u;
    p.InView[k] = static_cast<std::uint8_t>(in);
    visible += __builtin_popcount(in);
  }
  // The padding spheres of the last block never count.
  const std::size_t tail = p.Count % 4;
  if (tail) {
    const unsigned padding = p.InView[blocks - 1] & ~((1u << tail) - 1);
    visible -= __builtin_popcount(padding);
    p.InView[blocks - 1] = static_cast<std::uint8_t>(p.InView[blocks - 1] & ((1u << tail) - 1));
  }
  return visible;
}

// ---------------------------------------------------------------------------------------
// Timing

template <class F> double MedianMs(int runs, F&& f) {
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) ms.push_back(1e3 * Seconds(f));
  return Median(std::move(ms));
}

volatile int Sink = 0;

#ifdef NUV_HAVE_OSG
TOsgMatrix ToOsg(const TMatrix& m) {
  TOsgMatrix r;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) r[static_cast<std::size_t>(row * 4 + col)] = m[row][col];
  return r;
}
#endif



#ifdef NUV_HAVE_OSG
// OpenSceneGraph's tree and camera for the bench scene.
TOsgTreeDesc OsgTree(const TFlatTree& flat, bool groupsDrawn) {
  TOsgTreeDesc tree;
  tree.Top = ToOsg(flat.Local[0]);
  for (int g = 0; g < kGroups; ++g) tree.Groups.push_back(ToOsg(flat.Local[static_cast<std::size_t>(1 + g)]));
  for (std::size_t i = 1 + kGroups; i < flat.Local.size(); ++i) tree.Leaves.push_back(ToOsg(flat.Local[i]));
  tree.LeavesPerGroup = kLeavesPerGroup;
  tree.HalfExtent = 0.5f;
  tree.GroupsDrawn = groupsDrawn;
  return tree;
}

// OpenSceneGraph's cull of the tree, checked to see a set comparable to the `visible`
// objects, timed and printed as `label`; 0 when the set is not comparable.
double TimeOsgCull(TOsgCull& osg, int visible, int runs, const char* label) {
  const int osgDrawn = osg.Cull();
  std::printf("visible: OpenSceneGraph %d (frustum planes and its own bounding spheres)\n", osgDrawn);
  if (osgDrawn <= 0 || osgDrawn > 2 * visible) {
    std::printf("FAILED: OpenSceneGraph's cull does not see a comparable set\n");
    return 0;
  }
  const double osgMs = MedianMs(runs, [&] { Sink = osg.Cull(); });
  std::printf("%s OpenSceneGraph cull (CullVisitor + sort):    %8.3f ms\n", label, osgMs);
  return osgMs;
}

TOsgCameraDesc OsgCamera(TBenchScene& bench, const TRenderContextClip& clip) {
  TOsgCameraDesc camera;
  // The frustum the camera's projection gives for this buffer, and its view.
  const double maxDim = std::max(kWidth, kHeight);
  camera.Right = kWidth / (2 * maxDim);
  camera.Left = -camera.Right;
  camera.Top = kHeight / (2 * maxDim);
  camera.Bottom = -camera.Top;
  camera.Near = bench.Camera->NearPlane();
  camera.Far = camera.Near + bench.Camera->DepthOfView();
  const TVector eye = bench.Camera->AbsPosition(), up = bench.Camera->AbsUp();
  for (int k = 0; k < 3; ++k) {
    camera.Eye[k] = eye[k];
    camera.Direction[k] = clip.Direction[k];
    camera.Up[k] = up[k];
  }
  camera.Width = kWidth;
  camera.Height = kHeight;
  return camera;
}
#endif

// The interleaved scene, object-based culling: against the flat loop and OpenSceneGraph.
bool ObjectBasedCulling(int runs, TBenchGoals& goals) {
  const auto b0 = std::chrono::steady_clock::now();
  TBenchScene bench(kInterleaved);
  const auto b1 = std::chrono::steady_clock::now();
  const std::size_t total = bench.Objects.size();
  std::printf("scene: %zu objects (1 top, %d interleaved groups of %d), built in %.0f ms\n", total, kGroups,
              kLeavesPerGroup, std::chrono::duration<double, std::milli>(b1 - b0).count());

  // Check before timing: the engine draws exactly the objects the flat loop finds visible.
  std::vector<std::uint8_t> marks(total, 0);
  DrawnMarks = &marks;
  DrawnCount = 0;
  bench.Buffer.Render();
  DrawnMarks = nullptr;
  const long engineDrawn = DrawnCount;
  TFlatTree flat = bench.Flatten();
  const TRenderContextClip clip = bench.Clip();
  const int flatVisible = FlatCull(flat, clip);
  int mismatches = 0;
  for (std::size_t i = 0; i < total; ++i) mismatches += marks[i] != flat.Visible[i];
  const double fraction = static_cast<double>(flatVisible) / static_cast<double>(total);
  std::printf("visible: engine %ld, flat loop %d (%.1f%%), %d objects differ\n", engineDrawn, flatVisible,
              100 * fraction, mismatches);
  if (mismatches != 0 || engineDrawn != flatVisible) {
    std::printf("FAILED: the engine and the flat loop disagree on the visible set\n");
    return false;
  }
  if (fraction < 0.05 || fraction > 0.2) {
    std::printf("FAILED: the camera should see about a tenth of the objects\n");
    return false;
  }
  // The two loops over the cached matrices see the same set.
  const std::vector<std::uint8_t> flatSet = flat.Visible;
  TPackedSpheres packed = Pack(flat);
  const int cachedVisible = CachedCull(flat, clip), packedVisible = PackedCull(packed, clip);
  int referenceMismatches = 0;
  for (std::size_t i = 0; i < total; ++i)
    referenceMismatches += (flat.Visible[i] != flatSet[i]) + (((packed.InView[i / 4] >> (i % 4)) & 1) != flatSet[i]);
  if (cachedVisible != flatVisible || packedVisible != flatVisible || referenceMismatches != 0) {
    std::printf("FAILED: the loops over the cached matrices see %d and %d objects, %d differ\n", cachedVisible,
                packedVisible, referenceMismatches);
    return false;
  }

  // (a) one engine frame (cached matrices), (b) the flat loop with the matrix products,
  // (b1) the sphere test over the cached matrices, (b2) the same packed four wide. In
  // alternating rounds, so that all see the same machine (it is shared and its load varies):
  // each round the median of a few runs of each, a ratio the median of the rounds' ratios.
  constexpr int kRunsPerRound = 5;
  std::vector<double> engineRuns, flatRuns, cachedRuns, packedRuns, ratios, cachedRatios, packedRatios;
  for (int r = 0; r < std::max(1, runs / kRunsPerRound); ++r) {
    engineRuns.push_back(MedianMs(kRunsPerRound, [&] { bench.Buffer.Render(); }));
    flatRuns.push_back(MedianMs(kRunsPerRound, [&] { Sink = FlatCull(flat, clip); }));
    cachedRuns.push_back(MedianMs(kRunsPerRound, [&] { Sink = CachedCull(flat, clip); }));
    packedRuns.push_back(MedianMs(kRunsPerRound, [&] { Sink = PackedCull(packed, clip); }));
    ratios.push_back(engineRuns.back() / flatRuns.back());
    cachedRatios.push_back(engineRuns.back() / cachedRuns.back());
    packedRatios.push_back(engineRuns.back() / packedRuns.back());
  }
  const double engineMs = Median(engineRuns), flatMs = Median(flatRuns);
  const double cachedMs = Median(cachedRuns), packedMs = Median(packedRuns);
  const double engineFlatRatio = Median(ratios), engineCachedRatio = Median(cachedRatios);
  const double enginePackedRatio = Median(packedRatios);
  const auto range = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[48];
    std::snprintf(text, sizeof text, "rounds %.2f-%.2f", v.front(), v.back());
    return std::string(text);
  };
  // A placement change on the top object, alone and followed by the frame that rebuilds
  // every absolute matrix below it.
  std::vector<double> burstOnly;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    bench.Top->PlacementChanged();
    const auto t1 = std::chrono::steady_clock::now();
    burstOnly.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    bench.Buffer.Render();  // brings the matrices up to date again
  }
  std::sort(burstOnly.begin(), burstOnly.end());
  const double burstOnlyMs = burstOnly[burstOnly.size() / 2];
  DrawnCount = 0;
  const double burstMs = MedianMs(runs, [&] {
    bench.Top->PlacementChanged();
    bench.Buffer.Render();
  });
  if (DrawnCount != static_cast<long>(runs) * flatVisible) {
    std::printf("FAILED: frames after a placement change drew %ld objects, expected %ld\n", DrawnCount,
                static_cast<long>(runs) * flatVisible);
    return false;
  }

  std::printf("(a) engine frame (RenderScene, no-op GL):        %8.3f ms\n", engineMs);
  std::printf("(b) flat loop (matrix product + sphere test):    %8.3f ms\n", flatMs);
  std::printf("(b1) flat loop over the cached matrices:         %8.3f ms\n", cachedMs);
  std::printf("(b2) the same spheres packed four wide:          %8.3f ms\n", packedMs);
  std::printf("    PlacementChanged on the top object:          %8.3f ms\n", burstOnlyMs);
  std::printf("    PlacementChanged on the top + frame:         %8.3f ms\n", burstMs);
  std::printf("ratio (a)/(b) = %.2f   (reference; %s)\n", engineFlatRatio, range(ratios).c_str());
  std::printf("ratio (a)/(b1) = %.2f  (reference; %s)\n", engineCachedRatio, range(cachedRatios).c_str());
  std::printf("ratio (a)/(b2) = %.2f  (goal <= 1.5; median of the alternating rounds' ratios, %s)\n",
              enginePackedRatio, range(packedRatios).c_str());
  goals.AtMost("object-based culling: engine frame / packed four-wide loop", enginePackedRatio, 1.5);
  std::printf("ratio (burst + frame)/(b) = %.2f  (reference)\n", burstMs / flatMs);

#ifdef NUV_HAVE_OSG
  TOsgCull osg(OsgTree(flat, true), OsgCamera(bench, clip));
  const double osgMs = TimeOsgCull(osg, flatVisible, runs, "(c)");
  if (osgMs <= 0) return false;
  std::printf("ratio (a)/(c) = %.3f  (goal <= 0.25)\n", engineMs / osgMs);
  goals.AtMost("object-based culling: engine frame / OpenSceneGraph cull", engineMs / osgMs, 0.25);
#else
  std::printf("(c) OpenSceneGraph not found at configuration: its comparison is skipped\n");
#endif
  return true;
}

// Renders one frame, marking what it draws (by Tag); answers the number drawn.
long MarkedFrame(TBenchScene& bench, std::vector<std::uint8_t>& marks) {
  std::fill(marks.begin(), marks.end(), 0);
  DrawnMarks = &marks;
  DrawnCount = 0;
  bench.Buffer.Render();
  DrawnMarks = nullptr;
  return DrawnCount;
}

// The grouped scene: hierarchical culling against object-based culling and OpenSceneGraph.
bool HierarchicalCulling(int runs, TBenchGoals& goals) {
  const auto b0 = std::chrono::steady_clock::now();
  TBenchScene bench(kGrouped);
  const auto b1 = std::chrono::steady_clock::now();
  const std::size_t total = bench.Objects.size();
  std::printf("scene: %zu objects (1 top, %d compact groups of %d, grouping nodes drawing nothing), built in %.0f ms\n",
              total, kGroups, kLeavesPerGroup, std::chrono::duration<double, std::milli>(b1 - b0).count());

  // Check before timing: both cullings draw exactly the same objects.
  std::vector<std::uint8_t> objectMarks(total), hierarchyMarks(total);
  bench.Scene.SetVisibilityCulling(vcObjectBased);
  const long objectDrawn = MarkedFrame(bench, objectMarks);
  bench.Scene.SetVisibilityCulling(vcHierarchical);
  const long hierarchyDrawn = MarkedFrame(bench, hierarchyMarks);
  int mismatches = 0, groupsInView = 0;
  for (std::size_t i = 0; i < total; ++i) mismatches += objectMarks[i] != hierarchyMarks[i];
  for (int g = 0; g < kGroups; ++g) {
    const std::size_t first = 1 + kGroups + static_cast<std::size_t>(g) * kLeavesPerGroup;
    groupsInView += std::find(objectMarks.begin() + static_cast<std::ptrdiff_t>(first),
                              objectMarks.begin() + static_cast<std::ptrdiff_t>(first + kLeavesPerGroup),
                              1) != objectMarks.begin() + static_cast<std::ptrdiff_t>(first + kLeavesPerGroup);
  }
  std::printf("visible: hierarchical %ld, object-based %ld (%.1f%%), %d objects differ; %d of %d groups in view\n",
              hierarchyDrawn, objectDrawn, 100.0 * static_cast<double>(objectDrawn) / static_cast<double>(total),
              mismatches, groupsInView, kGroups);
  if (mismatches != 0 || hierarchyDrawn != objectDrawn) {
    std::printf("FAILED: hierarchical and object-based culling disagree on the visible set\n");
    return false;
  }
  if (objectDrawn == 0 || groupsInView > kGroups / 2) {
    std::printf("FAILED: most groups should be out of view, and some objects in it\n");
    return false;
  }

  // (d) a hierarchical frame, (e) an object-based frame, in alternating rounds.
  constexpr int kRunsPerRound = 5;
  std::vector<double> hierarchyRuns, objectRuns, ratios;
  for (int r = 0; r < std::max(1, runs / kRunsPerRound); ++r) {
    bench.Scene.SetVisibilityCulling(vcHierarchical);
    hierarchyRuns.push_back(MedianMs(kRunsPerRound, [&] { bench.Buffer.Render(); }));
    bench.Scene.SetVisibilityCulling(vcObjectBased);
    objectRuns.push_back(MedianMs(kRunsPerRound, [&] { bench.Buffer.Render(); }));
    ratios.push_back(objectRuns.back() / hierarchyRuns.back());
  }
  std::sort(hierarchyRuns.begin(), hierarchyRuns.end());
  std::sort(objectRuns.begin(), objectRuns.end());
  std::sort(ratios.begin(), ratios.end());
  const double hierarchyMs = hierarchyRuns[hierarchyRuns.size() / 2];
  const double objectMs = objectRuns[objectRuns.size() / 2];
  // One leaf moved before each frame: its group's box and the top's are built again.
  bench.Scene.SetVisibilityCulling(vcHierarchical);
  std::size_t moved = 1 + kGroups;
  const double movedMs = MedianMs(runs, [&] {
    TBenchObject* leaf = bench.Objects[moved];
    leaf->Position()->SetX(leaf->Position()->X() + 0.001f);
    bench.Buffer.Render();
    moved = (moved + 997) % (total - 1 - kGroups) + 1 + kGroups;
  });

  std::printf("(d) engine frame, hierarchical culling:          %8.3f ms\n", hierarchyMs);
  std::printf("(e) engine frame, object-based culling:          %8.3f ms\n", objectMs);
  std::printf("    one leaf moved + hierarchical frame:         %8.3f ms\n", movedMs);
  std::printf("ratio (e)/(d) = %.2f   (goal >= 5; median of the alternating rounds' ratios)\n",
              ratios[ratios.size() / 2]);
  goals.AtLeast("grouped scene: object-based frame / hierarchical frame", ratios[ratios.size() / 2], 5);

#ifdef NUV_HAVE_OSG
  const TFlatTree flat = bench.Flatten();
  TOsgCull osg(OsgTree(flat, false), OsgCamera(bench, bench.Clip()));
  const double osgMs = TimeOsgCull(osg, objectDrawn, runs, "(f)");
  if (osgMs <= 0) return false;
  std::printf("ratio (d)/(f) = %.3f  (goal <= 0.25, as for (a)/(c))\n", hierarchyMs / osgMs);
  goals.AtMost("grouped scene: hierarchical frame / OpenSceneGraph cull", hierarchyMs / osgMs, 0.25);
#else
  std::printf("(f) OpenSceneGraph not found at configuration: its comparison is skipped\n");
#endif
  return true;
}

}  // namespace

// Usage: bench_scene [RUNS] [--frames N [--hierarchical]]
// --frames N renders N engine frames of the interleaved scene (object-based culling), or of
// the grouped one (hierarchical culling), and nothing else (for a profiler).
int main(int argc, char** argv) {
  int runs = 31, profileFrames = 0;
  bool hierarchical = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hierarchical") == 0)
      hierarchical = true;
    else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
      profileFrames = std::max(1, std::atoi(argv[++i]));
    else
      runs = std::max(1, std::atoi(argv[i]));
  }
  InstallNoopGL();
  RegisterNullContextClass();  // the buffer renders its frame into the no-op GL

  if (profileFrames > 0) {
    auto* bench = new TBenchScene(hierarchical ? kGrouped : kInterleaved);  // never freed: see below
    if (hierarchical) bench->Scene.SetVisibilityCulling(vcHierarchical);
    for (int f = 0; f < profileFrames; ++f) bench->Buffer.Render();
    std::quick_exit(0);  // the tree's destruction is no part of the profile
  }
  TBenchGoals goals;
  if (!ObjectBasedCulling(runs, goals)) return 1;
  if (!HierarchicalCulling(runs, goals)) return 1;
  return goals.Exit();
}
