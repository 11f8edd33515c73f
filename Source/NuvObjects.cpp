#include <Nuv/NuvObjects.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "NuvTeapotData.h"
#include "OpenGL12Calls.h"
#include <Nuv/Polynomials.h>
#include <Nuv/Spline.h>
#include <Nuv/XOpenGL.h>

namespace nuv {

namespace {

// Degrees to radians with the single-precision factor, the angle then carried in extended
// precision through the trigonometry.
long double ExtendedRadians(int degrees) { return static_cast<long double>(degrees) * 0.017453292f; }

struct TSinCos {
  long double S, C;
};
TSinCos SinCosOf(long double a) {
  TSinCos r{};
  sincosl(a, &r.S, &r.C);
  return r;
}

const struct TNuvObjectsStartUp {
  TNuvObjectsStartUp() {
    RegisterSceneObjectClass<TNuvSphere>("TNuvSphere");
    RegisterSceneObjectClass<TNuvPoints>("TNuvPoints");
  }
} gObjectsStartUp;

}  // namespace

// =======================================================================================
// TNuvQuadricObject

TNuvQuadricObject::TNuvQuadricObject(TComponent* owner) : TNuvSceneObject(owner) {}

void TNuvQuadricObject::SetNormals(TNormalSmoothing value) {
  if (value == FNormals) return;
  FNormals = value;
  GeometryChanged();
}

void TNuvQuadricObject::SetNormalDirection(TNormalDirection value) {
  if (value == FNormalDirection) return;
  FNormalDirection = value;
  GeometryChanged();
}

void TNuvQuadricObject::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvQuadricObject*>(source)) {
    FNormals = src->FNormals;
    FNormalDirection = src->FNormalDirection;
  }
  TNuvSceneObject::Assign(source);
}

void TNuvQuadricObject::PrepareQuadric(GLUquadric* quadric) const {
  gluQuadricDrawStyle(quadric, GLU_FILL);
  static const GLenum modes[] = {GLU_FLAT, GLU_SMOOTH, GLU_NONE};
  NUV_ASSERT(FNormals <= nsNone);
  gluQuadricNormals(quadric, modes[FNormals]);
  ApplyQuadricOrientation(quadric);
  gluQuadricTexture(quadric, GL_TRUE);
}

void TNuvQuadricObject::ApplyQuadricOrientation(GLUquadric* quadric) const {
  gluQuadricOrientation(quadric, FNormalDirection == ndInside ? GLU_INSIDE : GLU_OUTSIDE);
}

void TNuvQuadricObject::ApplyInvertedQuadricOrientation(GLUquadric* quadric) const {
  gluQuadricOrientation(quadric, FNormalDirection == ndInside ? GLU_OUTSIDE : GLU_INSIDE);
}

// =======================================================================================
// TNuvSphere

TNuvSphere::TNuvSphere(TComponent* owner) : TNuvQuadricObject(owner) {}

void TNuvSphere::SetRadius(float value) {
  if (value == FRadius) return;
  FRadius = value;
  GeometryChanged();
}

void TNuvSphere::SetSlices(int value) {
  if (value == 0) value = 1;  // never zero: the steps divide by it
  if (value == FSlices) return;
  FSlices = value;
  GeometryChanged();
}

void TNuvSphere::SetStacks(int value) {
  if (value == 0) value = 1;
  if (value == FStacks) return;
  FStacks = value;
  GeometryChanged();
}

void TNuvSphere::SetTop(int value) {
  const auto v = static_cast<TAngleLimit1>(std::clamp(value, -90, 90));
  if (v == FTop) return;
  FTop = v;
  GeometryChanged();
}

void TNuvSphere::SetBottom(int value) {
  const auto v = static_cast<TAngleLimit1>(std::clamp(value, -90, 90));
  if (v == FBottom) return;
  FBottom = v;
  GeometryChanged();
}

void TNuvSphere::SetStart(int value) {
  const auto v = static_cast<TAngleLimit2>(std::clamp(value, 0, 360));
  if (v == FStart) return;
  NUV_ASSERT(v <= FStop);
  FStart = v;
  GeometryChanged();
}

void TNuvSphere::SetStop(int value) {
  const auto v = static_cast<TAngleLimit2>(std::clamp(value, 0, 360));
  if (v == FStop) return;
  NUV_ASSERT(v >= FStart);
  FStop = v;
  GeometryChanged();
}

void TNuvSphere::SetTopCap(TCapType value) {
  if (value == FTopCap) return;
  FTopCap = value;
  GeometryChanged();
}

void TNuvSphere::SetBottomCap(TCapType value) {
  if (value == FBottomCap) return;
  FBottomCap = value;
  GeometryChanged();
}

void TNuvSphere::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvSphere*>(source)) {
    // Straight into the fields; the cap types are not part of the copy.
    FRadius = src->FRadius;
    FSlices = src->FSlices;
    FStacks = src->FStacks;
    FBottom = src->FBottom;
    FTop = src->FTop;
    FStart = src->FStart;
    FStop = src->FStop;
  }
  TNuvQuadricObject::Assign(source);
}

TVector TNuvSphere::UnscaledHalfExtents() const {
  const float r = std::fabs(FRadius);
  return {r, r, r, 0};
}

bool TNuvSphere::IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint,
                              TVector* hitNormal) {
  const TVector localStart = AbsToLocal(rayStart);
  TVector localVector = AbsToLocal(rayVector);
  localVector.W = 0;
  Vec4Normalize(localVector);
  localVector.W = 0;
  TVector hit1{}, hit2{};
  if (RaySphereIntersect(localStart, localVector, TVector{0, 0, 0, 1}, FRadius, hit1, hit2) == 0) return false;
  hit1.W = 1;
  if (hitPoint) *hitPoint = LocalToAbs(hit1);
  if (hitNormal) {
    TVector direction = hit1;
    direction.W = 0;
    *hitNormal = LocalToAbs(direction);
  }
  return true;
}

void TNuvSphere::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const bool inside = NormalDirection() == ndInside;
  glPushAttrib(GL_POLYGON_BIT);
  if (inside) InvertFrontFace();

  const long double phiTop = ExtendedRadians(FTop), phiBottom = ExtendedRadians(FBottom);
  const long double thetaStart = ExtendedRadians(FStart), thetaStop = ExtendedRadians(FStop);
  const long double stepTheta = (thetaStop - thetaStart) / FSlices;
  const long double stepPhi = (phiTop - phiBottom) / FStacks;
  const float sign = inside ? -1.0f : 1.0f;

  glPushMatrix();
  glScalef(FRadius, FRadius, FRadius);

  // A cap: a fan around the pole axis at latitude phi, rim walked from theta0 by dTheta.
  const auto emitCap = [&](TCapType cap, long double phi, long double theta0, long double dTheta, float poleY) {
    const TSinCos p = SinCosOf(phi);
    const auto sPhi = static_cast<float>(p.S);
    const long double cPhi = p.C;
    const TAffineVector pole{0, poleY, 0};
    const TAffineVector centreNormal{0, poleY * sign, 0};
    glBegin(GL_TRIANGLE_FAN);
    MtTexCoord2f(0.5f, 0.5f);
    glNormal3fv(&centreNormal.X);
    if (cap == ctCenter)
      glVertex3f(0, 0, 0);
    else
      glVertex3f(0, sPhi, 0);
    long double theta = theta0;
    for (int i = 0; i <= FSlices; ++i) {
      const TSinCos t = SinCosOf(theta);
      const TAffineVector v{static_cast<float>(cPhi * t.S), sPhi, static_cast<float>(cPhi * t.C)};
      MtTexCoord2f(static_cast<float>(t.S * 0.5L + 0.5L), static_cast<float>(t.C * 0.5L + 0.5L));
      if (cap == ctCenter) {
        TAffineVector n = Vec3PerpendicularPart(pole, v);
        n = {n.X * sign, n.Y * sign, n.Z * sign};
        glNormal3fv(&n.X);
      } else {
        glNormal3fv(&centreNormal.X);
      }
      glVertex3fv(&v.X);
      theta += dTheta;
    }
    glEnd();
  };

  if (FTop < 90 && (FTopCap == ctCenter || FTopCap == ctFlat)) emitCap(FTopCap, phiTop, thetaStart, stepTheta, 1);

  // Body: strips from the top down, each starting on its upper latitude.
  const float invSlices = 1.0f / static_cast<float>(FSlices);
  const float invStacks = 1.0f / static_cast<float>(FStacks);
  long double phi1 = phiTop, phi2 = phiTop - stepPhi;
  for (int j = 0; j < FStacks; ++j) {
    const float t1 = 1.0f - static_cast<float>(j) * invStacks;
    const float t2 = 1.0f - static_cast<float>(j + 1) * invStacks;
    const TSinCos p1 = SinCosOf(phi1), p2 = SinCosOf(phi2);
    const auto s1 = static_cast<float>(p1.S), s2 = static_cast<float>(p2.S);
    glBegin(GL_TRIANGLE_STRIP);
    long double theta = thetaStart;
    for (int i = 0; i <= FSlices; ++i) {
      const TSinCos t = SinCosOf(theta);
      const TAffineVector v1{static_cast<float>(p1.C * t.S), s1, static_cast<float>(p1.C * t.C)};
      const TAffineVector v2{static_cast<float>(p2.C * t.S), s2, static_cast<float>(p2.C * t.C)};
      const float s = static_cast<float>(i) * invSlices;
      MtTexCoord2f(s, t1);
      glNormal3f(v1.X * sign, v1.Y * sign, v1.Z * sign);
      glVertex3fv(&v1.X);
      MtTexCoord2f(s, t2);
      glNormal3f(v2.X * sign, v2.Y * sign, v2.Z * sign);
      glVertex3fv(&v2.X);
      theta += stepTheta;
    }
    glEnd();
    phi1 = phi2;
    phi2 -= stepPhi;
  }

  // The bottom rim runs backwards so that its fan faces down.
  if (FBottom > -90 && (FBottomCap == ctCenter || FBottomCap == ctFlat))
    emitCap(FBottomCap, phiBottom, thetaStop, -stepTheta, -1);

  if (inside) InvertFrontFace();
  glPopMatrix();
  glPopAttrib();
}

// =======================================================================================
// TNuvPointParameters

TNuvPointParameters::TNuvPointParameters(TPersistent* owner)
    : TNuvUpdateAbleObject(owner),
      FDistanceAttenuation(std::make_unique<TNuvCoordinates>(this, TVector{1, 0, 0, 0}, ckVector)) {}

TNuvPointParameters::~TNuvPointParameters() = default;

void TNuvPointParameters::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  SignalChange(this);
}

void TNuvPointParameters::SetSize(float& field, float value) {
  if (value == field) return;
  field = value < 0 ? 0 : value;
  SignalChange(this);
}

void TNuvPointParameters::SetMinSize(float value) { SetSize(FMinSize, value); }
void TNuvPointParameters::SetMaxSize(float value) { SetSize(FMaxSize, value); }
void TNuvPointParameters::SetFadeTresholdSize(float value) { SetSize(FFadeTresholdSize, value); }

void TNuvPointParameters::SetDistanceAttenuation(const TNuvCoordinates* value) {
  FDistanceAttenuation->Assign(const_cast<TNuvCoordinates*>(value));
}

void TNuvPointParameters::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TNuvPointParameters*>(source);
  if (!src) return;
  FMinSize = src->FMinSize;
  FMaxSize = src->FMaxSize;
  FFadeTresholdSize = src->FFadeTresholdSize;
  FDistanceAttenuation->Assign(src->FDistanceAttenuation.get());
}

void TNuvPointParameters::DefineProperties(TFiler& filer) {
  const bool hasData = FMaxSize != 128 || FMinSize != 0 || FFadeTresholdSize != 1;
  filer.DefineBinaryProperty(
      "PointParams",
      [this](TStream& stream) {
        float sizes[3];
        stream.ReadBuffer(sizes, sizeof sizes);
        FMinSize = sizes[0];
        FMaxSize = sizes[1];
        FFadeTresholdSize = sizes[2];
      },
      [this](TStream& stream) {
        const float sizes[3] = {FMinSize, FMaxSize, FFadeTresholdSize};
        stream.WriteBuffer(sizes, sizeof sizes);
      },
      hasData);
}

void TNuvPointParameters::Apply() const {
  if (!FEnabled || !GLExt.ARB_point_parameters) return;
  glPointParameterfARB(GL_POINT_SIZE_MIN_ARB, FMinSize);
  glPointParameterfARB(GL_POINT_SIZE_MAX_ARB, FMaxSize);
  glPointParameterfARB(GL_POINT_FADE_THRESHOLD_SIZE_ARB, FFadeTresholdSize);
  glPointParameterfvARB(GL_POINT_DISTANCE_ATTENUATION_ARB, FDistanceAttenuation->DataPointer());
}

void TNuvPointParameters::Unapply() const {
  if (!FEnabled || !GLExt.ARB_point_parameters) return;
  // The OpenGL defaults, not whatever was in force before Apply.
  static const GLfloat defaultAttenuation[3] = {1, 0, 0};
  glPointParameterfARB(GL_POINT_SIZE_MIN_ARB, 0);
  glPointParameterfARB(GL_POINT_SIZE_MAX_ARB, 128);
  glPointParameterfARB(GL_POINT_FADE_THRESHOLD_SIZE_ARB, 1);
  glPointParameterfvARB(GL_POINT_DISTANCE_ATTENUATION_ARB, defaultAttenuation);
}

// =======================================================================================
// Worker threads and scratch of the composed point clouds

namespace {

// One thread per processor the process may run on (the calling thread counts as one),
// running the tasks of one job at a time; the caller takes tasks too and returns once all
// of them are done. Created on first use, joined at exit.
class TNuvWorkerPool {
public:
  static TNuvWorkerPool& Instance() {
    static TNuvWorkerPool pool;
    return pool;
  }
  int Threads() const { return static_cast<int>(FWorkers.size()) + 1; }

  // Runs body(0) ... body(tasks - 1), in any order, on any of the threads.
  template <class F>
  void Run(int tasks, const F& body) {
    if (FWorkers.empty() || tasks <= 1) {
      for (int t = 0; t < tasks; ++t) body(t);
      return;
    }
    const std::function<void(int)> job = [&body](int t) { body(t); };
    // One job at a time, whichever thread asks.
    std::lock_guard run(FRunMutex);
    {
      std::unique_lock lock(FMutex);
      // A worker that woke late for the previous job may still be leaving it.
      FIdle.wait(lock, [this] { return FBusy == 0; });
      FJob = &job;
      FTasks = tasks;
      FDone = 0;
      FNext.store(0, std::memory_order_relaxed);
      ++FGeneration;
    }
    FWake.notify_all();
    Work();
    std::unique_lock lock(FMutex);
    FIdle.wait(lock, [this] { return FDone == FTasks && FBusy == 0; });
    FJob = nullptr;
  }

private:
  TNuvWorkerPool() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    for (int i = 1; i < std::clamp(cpus, 1, 64); ++i) FWorkers.emplace_back([this] { Loop(); });
  }
  ~TNuvWorkerPool() {
    {
      std::lock_guard lock(FMutex);
      FStop = true;
    }
    FWake.notify_all();
    for (std::thread& t : FWorkers) t.join();
  }

  void Work() {
    int done = 0;
    for (int t; (t = FNext.fetch_add(1, std::memory_order_relaxed)) < FTasks; ++done) (*FJob)(t);
    if (done == 0) return;
    std::lock_guard lock(FMutex);
    FDone += done;
    if (FDone == FTasks) FIdle.notify_all();
  }

  void Loop() {
    std::unique_lock lock(FMutex);
    std::uint64_t seen = 0;
    for (;;) {
      FWake.wait(lock, [&] { return FStop || FGeneration != seen; });
      if (FStop) return;
      seen = FGeneration;
      ++FBusy;
      lock.unlock();
      Work();
      lock.lock();
      if (--FBusy == 0) FIdle.notify_all();
    }
  }

  std::vector<std::thread> FWorkers;
  std::mutex FRunMutex, FMutex;
  std::condition_variable FWake, FIdle;
  const std::function<void(int)>* FJob = nullptr;
  int FTasks = 0, FDone = 0, FBusy = 0;
  std::atomic<int> FNext{0};
  std::uint64_t FGeneration = 0;
  bool FStop = false;
};

}  // namespace

// The per-frame scratch of a composed cloud, kept between frames to avoid reallocating.
struct TNuvPointsComposition {
  // A point that shows in the viewport: its window position, its depth in the depth
  // buffer's units and its place in the cloud.
  struct TProjected {
    float X, Y;
    std::uint32_t Depth, Index;
    std::uint32_t Color;  // RGBA bytes, as GL converts the point's colour
  };
  struct TBounds {
    int X0, Y0, X1, Y1;
  };
  // Per chunk of the cloud and band of viewport rows (chunk * bands + band), in the
  // cloud's order: the points whose footprints reach the band.
  std::vector<std::vector<TProjected>> Lists;
  std::vector<TBounds> Bounds;      // per chunk: the pixels its footprints cover
  std::vector<int> Counts;          // per chunk: its points the reduction keeps
  std::vector<std::uint8_t> Translucent;  // per chunk: it has a translucent point in view
  std::vector<std::uint8_t> Shown;  // per point: the reduction keeps it
  // Over the rectangle the footprints cover, rows from the bottom: the depth found below
  // (read back), the nearest key of each pixel and its colour, or the running depth
  // (added colours), the depth among the cloud's points alone (blended styles), and the
  // colour and depth drawn.
  std::vector<std::uint32_t> Below, Running, CloudRunning, DepthOut;
  std::vector<std::uint64_t> Keys;
  std::vector<std::uint32_t> PixelColor;
  std::vector<std::uint8_t> Covered;
  std::vector<std::uint8_t> ColorOut;
};

// =======================================================================================
// TNuvPoints

TNuvPoints::TNuvPoints(TComponent* owner)
    : TNuvImmaterialSceneObject(owner),
      FPositions(std::make_unique<TAffineVectorList>()),
      FColors(std::make_unique<TVectorList>()),
      FPointParameters(std::make_unique<TNuvPointParameters>(this)) {
  FObjectStyle |= sfDirectRender | sfNoCulling;
}

TNuvPoints::~TNuvPoints() {
  FPointParameters.reset();
  FColors.reset();
  FPositions.reset();
}

void TNuvPoints::SetSize(float value) {
  if (value == FSize) return;
  FSize = value;
  GeometryChanged();
}

void TNuvPoints::SetStyle(TNuvPointStyle value) {
  if (value == FStyle) return;
  FStyle = value;
  GeometryChanged();
}

void TNuvPoints::SetPointParameters(const TNuvPointParameters* value) {
  FPointParameters->Assign(const_cast<TNuvPointParameters*>(value));
}

void TNuvPoints::SetNoZWrite(bool value) {
  if (value == FNoZWrite) return;
  FNoZWrite = value;
  GeometryChanged();
}

void TNuvPoints::SetStatic(bool value) {
  if (value == FStatic) return;
  FStatic = value;
  if (value)
    FObjectStyle &= static_cast<TNuvObjectStyle>(~sfDirectRender);
  else
    FObjectStyle |= sfDirectRender;
  GeometryChanged();
}

void TNuvPoints::SetReduceAbove(int value) {
  value = std::max(value, 0);
  if (value == FReduceAbove) return;
  FReduceAbove = value;
  GeometryChanged();
}

void TNuvPoints::SetReduceOccluderRadius(float value) {
  value = std::isfinite(value) ? std::max(value, 0.0f) : 0.0f;
  if (value == FReduceOccluderRadius) return;
  FReduceOccluderRadius = value;
  GeometryChanged();
}

namespace {

// The cloud as the current matrices and viewport show it, for the selection and the
// composition alike.
struct TPointsProjection {
  TPointsProjection(const TMatrix& mv, const TMatrix& proj, float occluderRadius, int vw, int vh)
      : Sx(0.5f * vw), Sy(0.5f * vh) {
    for (int col = 0; col < 4; ++col)
      for (int row = 0; row < 4; ++row) {
        float sum = 0;
        for (int k = 0; k < 4; ++k) sum += (&proj[k].X)[row] * (&mv[col].X)[k];
        M[col * 4 + row] = sum;
      }
    // The eye in the cloud's coordinates, for the occluding ball (none with the eye inside).
    TMatrix inv = mv;
    Mat4Invert(inv);
    const float ew = inv[3].W != 0 ? 1 / inv[3].W : 0;
    Ex = inv[3].X * ew, Ey = inv[3].Y * ew, Ez = inv[3].Z * ew;
    R2 = occluderRadius * occluderRadius;
    E2 = Ex * Ex + Ey * Ey + Ez * Ez;
    Occluder = R2 > 0 && ew != 0 && E2 > R2;
  }
  // Hidden when the sight line from the eye passes through the ball before the point: the
  // nearest approach of eye + t d (d = point - eye) lies within 0 < t < 1 and inside the
  // radius (the division by d.d multiplied out).
  bool Hidden(float x, float y, float z) const {
    if (!Occluder) return false;
    const float dx = x - Ex, dy = y - Ey, dz = z - Ez;
    const float ed = Ex * dx + Ey * dy + Ez * dz, dd = dx * dx + dy * dy + dz * dz;
    return ed < 0 && -ed < dd && E2 * dd - ed * ed < R2 * dd;
  }
  // The point's clip coordinates; false when GL discards it (its centre outside the clip
  // volume).
  bool Clip(float x, float y, float z, float& cx, float& cy, float& cz, float& w) const {
    cx = M[0] * x + M[4] * y + M[8] * z + M[12];
    cy = M[1] * x + M[5] * y + M[9] * z + M[13];
    cz = M[2] * x + M[6] * y + M[10] * z + M[14];
    w = M[3] * x + M[7] * y + M[11] * z + M[15];
    return !(!(w > 0) || std::fabs(cx) > w || std::fabs(cy) > w || std::fabs(cz) > w);
  }

  float M[16];  // projection times model-view
  float Ex, Ey, Ez, E2, R2;
  bool Occluder;
  float Sx, Sy;  // half the viewport
};

// The pixels a point covers: those whose centres lie in the square of its size, or in the
// disc of that diameter for the smoothed styles.
struct TPointFootprint {
  TPointFootprint(float size, TNuvPointStyle style)
      : Side(std::max(1, static_cast<int>(std::lround(size)))),
        Half(0.5f * Side),
        Radius(style == psSquare ? -1.0f : Half),
        Reach(Radius < 0 ? 0 : static_cast<int>(std::ceil(Radius))) {}
  int Side;
  float Half;
  float Radius;  // negative: the square
  int Reach;
};

}  // namespace

bool TNuvPoints::SelectScreenCells(int n, bool perPointColors) {
  // Only where the depth test decides which points reach a pixel: points that write depth.
  if (FNoZWrite || !glIsEnabled(GL_DEPTH_TEST)) return false;
  GLint depthFunc = GL_LESS;
  glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
  if (depthFunc != GL_LESS && depthFunc != GL_LEQUAL) return false;
  TMatrix mv, proj;
  GLint vp[4] = {0, 0, 0, 0};
  glGetFloatv(GL_MODELVIEW_MATRIX, &mv[0].X);
  glGetFloatv(GL_PROJECTION_MATRIX, &proj[0].X);
  glGetIntegerv(GL_VIEWPORT, vp);
  const int vw = vp[2], vh = vp[3];
  if (vw <= 0 || vh <= 0) return false;
  const TPointFootprint foot(FSize, FStyle);
  const int side = foot.Side, reach = foot.Reach;
  const float half = foot.Half, radius = foot.Radius;
  // Opaque styles show in each pixel only the point that finally wins its depth test: the
  // key is depth above, draw order below, so that the minimum is that point (the first of
  // equals for GL_LESS, the last for GL_LEQUAL). Blended styles show every point that
  // passed the depth test when drawn (nearer than all before it): those are kept as they
  // are met, by depth alone; the points that never pass anywhere are the ones dropped.
  const bool blended = FStyle == psSmooth || FStyle == psSmoothAdditive;
  const std::size_t pixels = static_cast<std::size_t>(vw) * vh;
  FCellKeys.assign(pixels, ~std::uint64_t{0});
  FSelected.assign(static_cast<std::size_t>(n), 0);
  const TPointsProjection view(mv, proj, FReduceOccluderRadius, vw, vh);
  const bool lastWins = depthFunc == GL_LEQUAL;
  const float sx = view.Sx, sy = view.Sy;
  const TAffineVector* p = FPositions->List();
  std::uint64_t* keys = FCellKeys.data();
  std::uint8_t* selected = FSelected.data();
  // A translucent round point may fail its alpha test where its coverage falls, letting
  // a farther point show: such points are all drawn, and hide none.
  const TVector* colors = FColors->List();
  const bool anyRoundTranslucent = FStyle == psRound && FColors->Count() > 0 && !(colors[0].W >= 1);
  for (int i = 0; i < n; ++i) {
    const float x = p[i].X, y = p[i].Y, z = p[i].Z;
    float cx, cy, cz, w;
    if (view.Hidden(x, y, z) || !view.Clip(x, y, z, cx, cy, cz, w)) continue;
    if (FStyle == psRound && (perPointColors ? !(colors[i].W >= 1) : anyRoundTranslucent)) {
      selected[i] = 1;
      continue;
    }
    const float iw = 1.0f / w;
    const float xw = (cx * iw + 1.0f) * sx, yw = (cy * iw + 1.0f) * sy;
    const float depth = cz * iw + 2.0f;  // positive: its bits order like its value
    std::uint32_t bits;
    std::memcpy(&bits, &depth, sizeof bits);
    const std::uint64_t key =
        blended ? std::uint64_t{bits} << 32
                : (std::uint64_t{bits} << 32) |
                      (lastWins ? 0xFFFFFFFFu - static_cast<std::uint32_t>(i) : std::uint32_t(i));
    // Pixels whose centres lie in the point's square, clipped to the viewport.
    const int x0 = static_cast<int>(std::ceil(xw - half - 0.5f)), y0 = static_cast<int>(std::ceil(yw - half - 0.5f));
    const int px0 = radius < 0 ? x0 : static_cast<int>(std::floor(xw)) - reach;
    const int py0 = radius < 0 ? y0 : static_cast<int>(std::floor(yw)) - reach;
    const int px1 = radius < 0 ? x0 + side - 1 : static_cast<int>(std::floor(xw)) + reach;
    const int py1 = radius < 0 ? y0 + side - 1 : static_cast<int>(std::floor(yw)) + reach;
    bool passes = false;
    for (int py = std::max(py0, 0); py <= std::min(py1, vh - 1); ++py) {
      std::uint64_t* row = keys + static_cast<std::size_t>(py) * vw;
      int a = px0, b = px1;
      if (radius >= 0) {
        // The pixels of this row whose centres lie in the disc.
        const float dy = py + 0.5f - yw, span2 = radius * radius - dy * dy;
        if (span2 < 0) continue;
        const float span = std::sqrt(span2);
        a = static_cast<int>(std::ceil(xw - span - 0.5f));
        b = static_cast<int>(std::floor(xw + span - 0.5f));
      }
      if (!blended) {
        for (int px = std::max(a, 0); px <= std::min(b, vw - 1); ++px) row[px] = std::min(row[px], key);
      } else if (lastWins) {
        for (int px = std::max(a, 0); px <= std::min(b, vw - 1); ++px)
          if (key <= row[px]) row[px] = key, passes = true;
      } else {
        for (int px = std::max(a, 0); px <= std::min(b, vw - 1); ++px)
          if (key < row[px]) row[px] = key, passes = true;
      }
    }
    selected[i] = passes;
  }
  if (!blended)
    for (const std::uint64_t key : FCellKeys)
      if (key != ~std::uint64_t{0}) {
        const std::uint32_t low = static_cast<std::uint32_t>(key);
        selected[lastWins ? 0xFFFFFFFFu - low : low] = 1;
      }
  // Drawn in the cloud's own order, as the full draw would meet them.
  FDrawPositions.clear();
  FDrawColors.clear();
  for (int i = 0; i < n; ++i)
    if (selected[i]) {
      FDrawPositions.push_back(p[i]);
      if (perPointColors) FDrawColors.push_back(colors[i]);
    }
  return true;
}

namespace {

// The composition reproduces the points of the software rasteriser (it draws smoothed
// points as discs of full coverage); other drivers draw their points themselves.
bool DrawsPointsInSoftware() {
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return renderer && std::strstr(renderer, "llvmpipe");
}

// The plain state whose point drawing the composition reproduces: rendering (not
// selecting), depth test GL_LESS or GL_LEQUAL with depth writes, all colour channels
// written, and nothing else acting on the fragments (fog, texturing, stencil, scissor,
// clip planes, logic op, programs, multisampling, pixel transfer or buffers).
bool CompositionReproducesState(TNuvPointStyle style, GLint& depthFunc, GLint& depthBits) {
  GLint value = 0;
  glGetIntegerv(GL_RENDER_MODE, &value);
  if (value != GL_RENDER || !glIsEnabled(GL_DEPTH_TEST)) return false;
  glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
  if (depthFunc != GL_LESS && depthFunc != GL_LEQUAL) return false;
  glGetIntegerv(GL_DEPTH_BITS, &depthBits);
  if (depthBits < 16 || depthBits > 32) return false;
  GLboolean depthMask = GL_FALSE, colorMask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
  if (!depthMask || !colorMask[0] || !colorMask[1] || !colorMask[2] || !colorMask[3]) return false;
  static const GLenum kOff[] = {GL_FOG, GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_COLOR_LOGIC_OP, GL_INDEX_LOGIC_OP,
                                GL_COLOR_SUM, GL_CLIP_PLANE0, GL_CLIP_PLANE1, GL_CLIP_PLANE2, GL_CLIP_PLANE3,
                                GL_CLIP_PLANE4, GL_CLIP_PLANE5, GL_POINT_SPRITE, GL_FRAGMENT_PROGRAM_ARB,
                                GL_VERTEX_PROGRAM_ARB};
  for (const GLenum cap : kOff)
    if (glIsEnabled(cap)) return false;
  // psSquare leaves the alpha test as it finds it; the other styles set it.
  if (style == psSquare && glIsEnabled(GL_ALPHA_TEST)) return false;
  const GLenum kBindings[] = {GL_CURRENT_PROGRAM, GL_PIXEL_PACK_BUFFER_BINDING, GL_PIXEL_UNPACK_BUFFER_BINDING};
  for (const GLenum binding : kBindings) {
    glGetIntegerv(binding, &value);
    if (value != 0) return false;
  }
  glGetIntegerv(GL_SAMPLE_BUFFERS, &value);
  if (value > 0 && glIsEnabled(GL_MULTISAMPLE)) return false;
  GLboolean mapColor = GL_TRUE;
  glGetBooleanv(GL_MAP_COLOR, &mapColor);
  if (mapColor) return false;
  static const GLenum kScales[] = {GL_RED_SCALE, GL_GREEN_SCALE, GL_BLUE_SCALE, GL_ALPHA_SCALE, GL_DEPTH_SCALE};
  static const GLenum kBiases[] = {GL_RED_BIAS, GL_GREEN_BIAS, GL_BLUE_BIAS, GL_ALPHA_BIAS, GL_DEPTH_BIAS};
  for (int k = 0; k < 5; ++k) {
    GLfloat scale = 0, bias = 1;
    glGetFloatv(kScales[k], &scale);
    glGetFloatv(kBiases[k], &bias);
    if (scale != 1 || bias != 0) return false;
  }
  // No texture unit textures the points.
  GLint units = 1, active = GL_TEXTURE0;
  if (GLExt.ARB_multitexture) {
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  }
  bool textured = false;
  for (GLint u = 0; u < units && !textured; ++u) {
    if (GLExt.ARB_multitexture) glActiveTextureARB(GL_TEXTURE0 + u);
    for (const GLenum target : {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP})
      textured = textured || glIsEnabled(target);
  }
  if (GLExt.ARB_multitexture) glActiveTextureARB(static_cast<GLenum>(active));
  return !textured;
}

// floor and ceil for the window coordinates of points in (or near) the viewport.
inline int FloorToInt(float v) {
  const int i = static_cast<int>(v);
  return i - (static_cast<float>(i) > v);
}
inline int CeilToInt(float v) {
  const int i = static_cast<int>(v);
  return i + (static_cast<float>(i) < v);
}

inline std::uint8_t ToByte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f); }

// RGBA bytes in memory order.
inline std::uint32_t PackColor(const TVector& c) {
  const std::uint8_t bytes[4] = {ToByte(c.X), ToByte(c.Y), ToByte(c.Z), ToByte(c.W)};
  std::uint32_t packed;
  std::memcpy(&packed, bytes, sizeof packed);
  return packed;
}

}  // namespace

bool TNuvPoints::ComposeReducedCloud(int n, int colorCount) {
  GLint depthFunc = GL_LESS, depthBits = 0;
  if (FNoZWrite || FStyle > psSmoothAdditive || !DrawsPointsInSoftware() ||
      !CompositionReproducesState(FStyle, depthFunc, depthBits))
    return false;
  TMatrix mv, proj;
  GLint vp[4] = {0, 0, 0, 0};
  GLfloat range[2] = {0, 1};
  glGetFloatv(GL_MODELVIEW_MATRIX, &mv[0].X);
  glGetFloatv(GL_PROJECTION_MATRIX, &proj[0].X);
  glGetIntegerv(GL_VIEWPORT, vp);
  glGetFloatv(GL_DEPTH_RANGE, range);
  const int vw = vp[2], vh = vp[3];
  if (vw <= 0 || vh <= 0) return false;
  if (!FComposition) FComposition = std::make_unique<TNuvPointsComposition>();
  TNuvPointsComposition& k = *FComposition;
  TNuvWorkerPool& pool = TNuvWorkerPool::Instance();

  const TPointFootprint foot(FSize, FStyle);
  const int side = foot.Side, reach = foot.Reach;
  const float half = foot.Half, radius = foot.Radius;
  const bool blended = FStyle == psSmooth || FStyle == psSmoothAdditive;
  const bool additive = FStyle == psSmoothAdditive;
  const bool lastWins = depthFunc == GL_LEQUAL;
  const TPointsProjection view(mv, proj, FReduceOccluderRadius, vw, vh);
  const float sx = view.Sx, sy = view.Sy;
  // Depths in the units of the depth buffer; read back and drawn as GL_UNSIGNED_INT,
  // whose top depthBits bits they are.
  const double depthUnits = std::ldexp(1.0, depthBits) - 1;
  const int depthShift = 32 - depthBits;
  const float depthNear = std::clamp(range[0], 0.0f, 1.0f), depthSpan = std::clamp(range[1], 0.0f, 1.0f) - depthNear;

  // The smoothed styles are reproduced for opaque points only: the driver's coverage,
  // multiplied into a lower alpha, fades the rim (and the alpha test cuts it) in ways the
  // composition does not model. A translucent point in view sends the cloud back to the
  // point drawing.
  const TVector* colors = FColors->List();
  const TVector white{1, 1, 1, 1};
  auto colorOf = [&](std::uint32_t i) -> const TVector& {
    return colorCount > 1 ? colors[i] : colorCount == 1 ? colors[0] : white;
  };
  auto translucent = [&](std::uint32_t i) { return FStyle != psSquare && !(colorOf(i).W >= 1); };
  if (colorCount <= 1 && translucent(0)) return false;
  const std::uint32_t singleColor = PackColor(colorOf(0));

  // 1. Project, in chunks of the cloud, binning the points by bands of viewport rows.
  const int threads = pool.Threads();
  const int chunks = std::clamp(n / 8192, 1, 4 * threads);
  const int bandRows = std::max(8, (vh + 8 * threads - 1) / (8 * threads));
  const int bands = (vh + bandRows - 1) / bandRows;
  if (static_cast<int>(k.Lists.size()) < chunks * bands) k.Lists.resize(static_cast<std::size_t>(chunks) * bands);
  k.Bounds.assign(static_cast<std::size_t>(chunks), {INT_MAX, INT_MAX, INT_MIN, INT_MIN});
  k.Counts.assign(static_cast<std::size_t>(chunks), 0);
  k.Translucent.assign(static_cast<std::size_t>(chunks), 0);
  k.Shown.resize(static_cast<std::size_t>(n));
  const TAffineVector* p = FPositions->List();
  auto chunkBegin = [&](int c) { return static_cast<int>(static_cast<std::int64_t>(n) * c / chunks); };
  pool.Run(chunks, [&](int c) {
    std::vector<TNuvPointsComposition::TProjected>* lists = &k.Lists[static_cast<std::size_t>(c) * bands];
    for (int b = 0; b < bands; ++b) lists[b].clear();
    TNuvPointsComposition::TBounds box = k.Bounds[c];
    const int i0 = chunkBegin(c), i1 = chunkBegin(c + 1);
    std::fill(k.Shown.begin() + i0, k.Shown.begin() + i1, std::uint8_t{0});
    const bool perPoint = colorCount > 1;
    for (int i = i0; i < i1; ++i) {
      const float x = p[i].X, y = p[i].Y, z = p[i].Z;
      float cx, cy, cz, w;
      if (view.Hidden(x, y, z) || !view.Clip(x, y, z, cx, cy, cz, w)) continue;
      if (perPoint && translucent(static_cast<std::uint32_t>(i))) {
        k.Translucent[c] = 1;
        break;
      }
      const float iw = 1.0f / w;
      const float xw = (cx * iw + 1.0f) * sx, yw = (cy * iw + 1.0f) * sy;
      const float dw = std::clamp(depthNear + depthSpan * (cz * iw * 0.5f + 0.5f), 0.0f, 1.0f);
      const auto depth = static_cast<std::uint32_t>(dw * depthUnits + 0.5);
      int px0, px1, py0, py1;
      if (radius < 0) {
        px0 = CeilToInt(xw - half - 0.5f), py0 = CeilToInt(yw - half - 0.5f);
        px1 = px0 + side - 1, py1 = py0 + side - 1;
      } else {
        px0 = FloorToInt(xw) - reach, px1 = px0 + 2 * reach;
        py0 = FloorToInt(yw) - reach, py1 = py0 + 2 * reach;
      }
      px0 = std::max(px0, 0), py0 = std::max(py0, 0), px1 = std::min(px1, vw - 1), py1 = std::min(py1, vh - 1);
      if (px0 > px1 || py0 > py1) continue;
      box.X0 = std::min(box.X0, px0), box.Y0 = std::min(box.Y0, py0);
      box.X1 = std::max(box.X1, px1), box.Y1 = std::max(box.Y1, py1);
      const TNuvPointsComposition::TProjected q{xw, yw, depth, static_cast<std::uint32_t>(i),
                                                perPoint ? PackColor(colors[i]) : singleColor};
      for (int b = py0 / bandRows; b <= py1 / bandRows; ++b) lists[b].push_back(q);
    }
    k.Bounds[c] = box;
  });
  for (const std::uint8_t t : k.Translucent)
    if (t) return false;
  TNuvPointsComposition::TBounds rect{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  for (const auto& b : k.Bounds)
    rect = {std::min(rect.X0, b.X0), std::min(rect.Y0, b.Y0), std::max(rect.X1, b.X1), std::max(rect.Y1, b.Y1)};
  FDrawnCount = 0;
  if (rect.X0 > rect.X1) return true;  // nothing in view
  const int rw = rect.X1 - rect.X0 + 1, rh = rect.Y1 - rect.Y0 + 1;
  const std::size_t pixels = static_cast<std::size_t>(rw) * rh;

  // 2. The depth already drawn below the rectangle.
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  for (const GLenum name : {GL_PACK_ALIGNMENT, GL_UNPACK_ALIGNMENT}) glPixelStorei(name, 4);
  for (const GLenum name : {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_PACK_SWAP_BYTES,
                            GL_PACK_LSB_FIRST, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                            GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST})
    glPixelStorei(name, 0);
  k.Below.resize(pixels);
  glReadPixels(vp[0] + rect.X0, vp[1] + rect.Y0, rw, rh, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, k.Below.data());

  // 3. Compose, band by band, each pixel meeting its points in the cloud's order. The
  // points are opaque (translucent ones went back to the point drawing), so a pixel shows
  // the nearest of its points (the first of equals for GL_LESS, the last for GL_LEQUAL) if
  // it passes the depth below, for psSmooth too; psSmoothAdditive adds up the colours of
  // every point that passes the running depth test, starting from the depth below. The
  // colour is drawn with glBlendFunc(GL_ONE, GL_SRC_ALPHA) (GL_ONE, GL_ONE when adding):
  // its alpha is what remains of the colour below. Counted as kept, as the point drawing
  // keeps them: the nearest of some pixel, or for the blended styles every point passing
  // the depth test among the cloud's own points somewhere.
  k.ColorOut.resize(pixels * 4);
  k.DepthOut.resize(pixels);
  if (additive) {
    k.Running.resize(pixels);
    k.Covered.resize(pixels);
  } else {
    k.Keys.resize(pixels);
    k.PixelColor.resize(pixels);
  }
  if (blended) k.CloudRunning.resize(pixels);
  // A depth passes GL_LESS when depth + 1 <= the one it meets, GL_LEQUAL when depth <= it.
  const std::uint64_t strict = lastWins ? 0 : 1;
  auto toUnsignedInt = [&](std::uint32_t depth) {
    return static_cast<std::uint32_t>(depth * (4294967295.0 / depthUnits) + 0.5);
  };
  pool.Run(bands, [&](int b) {
    const int r0 = std::max(b * bandRows, rect.Y0), r1 = std::min((b + 1) * bandRows, rect.Y1 + 1) - 1;
    if (r0 > r1) return;
    const std::size_t first = static_cast<std::size_t>(r0 - rect.Y0) * rw;
    const std::size_t last = static_cast<std::size_t>(r1 - rect.Y0 + 1) * rw;
    std::uint8_t* out = k.ColorOut.data();
    if (additive) {
      for (std::size_t j = first; j < last; ++j) k.Running[j] = k.Below[j] >> depthShift;
      std::fill(k.Covered.begin() + first, k.Covered.begin() + last, std::uint8_t{0});
      std::fill(out + 4 * first, out + 4 * last, std::uint8_t{0});
    } else {
      std::fill(k.Keys.begin() + first, k.Keys.begin() + last, ~std::uint64_t{0});
    }
    if (blended) std::fill(k.CloudRunning.begin() + first, k.CloudRunning.begin() + last, ~0u);
    for (int c = 0; c < chunks; ++c)
      for (const TNuvPointsComposition::TProjected& q : k.Lists[static_cast<std::size_t>(c) * bands + b]) {
        const std::uint64_t key =
            (std::uint64_t{q.Depth} << 32) | (lastWins ? 0xFFFFFFFFu - q.Index : q.Index);
        int ya, yb;
        if (radius < 0) {
          ya = CeilToInt(q.Y - half - 0.5f), yb = ya + side - 1;
        } else {
          ya = FloorToInt(q.Y) - reach, yb = ya + 2 * reach;
        }
        ya = std::max(ya, r0), yb = std::min(yb, r1);
        bool kept = false;
        for (int py = ya; py <= yb; ++py) {
          int xa, xb;
          if (radius < 0) {
            xa = CeilToInt(q.X - half - 0.5f), xb = xa + side - 1;
          } else {
            const float dy = py + 0.5f - q.Y, span2 = radius * radius - dy * dy;
            if (span2 < 0) continue;
            const float span = std::sqrt(span2);
            xa = CeilToInt(q.X - span - 0.5f), xb = FloorToInt(q.X + span - 0.5f);
          }
          xa = std::max(xa, rect.X0), xb = std::min(xb, rect.X1);
          const std::size_t row = static_cast<std::size_t>(py - rect.Y0) * rw - rect.X0;
          // Without branches: which point wins a pixel is as good as random.
          if (blended) {
            std::uint32_t* cloud = k.CloudRunning.data() + row;
            for (int px = xa; px <= xb; ++px) {
              const bool passes = std::uint64_t{q.Depth} + strict <= cloud[px];
              cloud[px] = passes ? q.Depth : cloud[px];
              kept |= passes;
            }
          }
          if (!additive) {
            std::uint64_t* keys = k.Keys.data() + row;
            std::uint32_t* colours = k.PixelColor.data() + row;
            for (int px = xa; px <= xb; ++px) {
              const bool nearer = key < keys[px];
              keys[px] = nearer ? key : keys[px];
              colours[px] = nearer ? q.Color : colours[px];
            }
            continue;
          }
          std::uint32_t* running = k.Running.data() + row;
          std::uint8_t* covered = k.Covered.data() + row;
          std::uint8_t* rgba = out + 4 * row;
          std::uint8_t add[4];
          std::memcpy(add, &q.Color, sizeof add);
          for (int px = xa; px <= xb; ++px) {
            if (std::uint64_t{q.Depth} + strict > running[px]) continue;
            running[px] = q.Depth;
            covered[px] = 1;
            for (int ch = 0; ch < 3; ++ch)
              rgba[4 * px + ch] = static_cast<std::uint8_t>(std::min(255, rgba[4 * px + ch] + add[ch]));
          }
        }
        if (kept) std::atomic_ref<std::uint8_t>(k.Shown[q.Index]).store(1, std::memory_order_relaxed);
      }
    for (std::size_t j = first; j < last; ++j) {
      bool covered;
      std::uint32_t depth;
      if (additive) {
        covered = k.Covered[j] != 0;
        depth = k.Running[j];
      } else {
        const std::uint64_t key = k.Keys[j];
        depth = static_cast<std::uint32_t>(key >> 32);
        const bool nearest = key != ~std::uint64_t{0};
        covered = nearest && (lastWins ? depth <= k.Below[j] >> depthShift : depth < k.Below[j] >> depthShift);
        if (nearest && !blended) {
          const std::uint32_t low = static_cast<std::uint32_t>(key);
          std::atomic_ref<std::uint8_t>(k.Shown[lastWins ? 0xFFFFFFFFu - low : low]).store(1, std::memory_order_relaxed);
        }
        std::uint8_t* rgba = out + 4 * j;
        if (covered) {
          std::memcpy(rgba, &k.PixelColor[j], 4);
          rgba[3] = 0;
        } else {
          rgba[0] = rgba[1] = rgba[2] = 0, rgba[3] = 255;
        }
      }
      // Where no point passes, a depth that never passes GL_LESS.
      k.DepthOut[j] = covered ? toUnsignedInt(depth) : 0xFFFFFFFFu;
    }
  });
  pool.Run(chunks, [&](int c) {
    int count = 0;
    for (int i = chunkBegin(c); i < chunkBegin(c + 1); ++i) count += k.Shown[i];
    k.Counts[c] = count;
  });
  for (const int count : k.Counts) FDrawnCount += count;

  // 4. The rectangle's colour, blended as composed (the depth test is done), then the
  // depth of the pixels where a point passed.
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_PIXEL_MODE_BIT | GL_CURRENT_BIT |
               GL_TRANSFORM_BIT);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, vw, 0, vh, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glPixelZoom(1, 1);
  glDisable(GL_LIGHTING);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, additive ? GL_ONE : GL_SRC_ALPHA);
  // A quarter pixel in, so that rounding cannot clip the raster position.
  glRasterPos2f(rect.X0 + 0.25f, rect.Y0 + 0.25f);
  glDrawPixels(rw, rh, GL_RGBA, GL_UNSIGNED_BYTE, k.ColorOut.data());
  glDisable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDrawPixels(rw, rh, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, k.DepthOut.data());
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPopAttrib();
  glPopClientAttrib();
  return true;
}

void TNuvPoints::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvPoints*>(source)) {
    FSize = src->FSize;
    FStyle = src->FStyle;
    FPositions->Assign(src->FPositions.get());
    FColors->Assign(src->FColors.get());
    GeometryChanged();
  }
  TNuvImmaterialSceneObject::Assign(source);
}

void TNuvPoints::EmitGeometry(TRenderContextInfo& /*rci*/) {
  int n = FPositions->Count();
  const int c = FColors->Count();
  if (c == 0) {
    glColor4f(1, 1, 1, 1);
  } else if (c == 1) {
    glColor4fv(&FColors->List()[0].X);
  } else {
    glColorPointer(4, GL_FLOAT, 0, FColors->List());
    glEnableClientState(GL_COLOR_ARRAY);
    n = std::min(n, c);  // a colour per point; surplus entries are ignored
  }
  // A dense cloud drawn every frame: only the nearest point of each screen cell; in the
  // plain state of the software rasteriser composed on the CPU, leaving the state as the
  // drawing of the points would. Never while a display list records the emission: it
  // would replay one frame's selection.
  GLint listIndex = 0;
  if (FReduceAbove > 0 && n > FReduceAbove) glGetIntegerv(GL_LIST_INDEX, &listIndex);
  const bool mayReduce =
      FReduceAbove > 0 && n > FReduceAbove && !FStatic && !FPointParameters->Enabled() && listIndex == 0;
  FComposed = mayReduce && ComposeReducedCloud(n, c);
  if (FComposed) {
    if (c > 1) glDisableClientState(GL_COLOR_ARRAY);
    glPointSize(FSize);
    if (FStyle != psSquare) glAlphaFunc(FStyle == psRound ? GL_GREATER : GL_NOTEQUAL, FStyle == psRound ? 0.5f : 0);
    if (FStyle == psSmooth) glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (FStyle == psSmoothAdditive) glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    return;
  }
  const bool reduce = mayReduce && SelectScreenCells(n, c > 1);
  if (reduce) {
    n = static_cast<int>(FDrawPositions.size());
    if (c > 1) glColorPointer(4, GL_FLOAT, 0, FDrawColors.data());
  }
  glPushAttrib(GL_ENABLE_BIT);
  glDisable(GL_LIGHTING);
  static const TAffineVector origin{0, 0, 0};
  if (reduce) {
    glVertexPointer(3, GL_FLOAT, 0, FDrawPositions.data());
  } else if (n == 0) {
    glVertexPointer(3, GL_FLOAT, 0, &origin.X);
    n = 1;
  } else {
    glVertexPointer(3, GL_FLOAT, 0, FPositions->List());
  }
  FDrawnCount = n;
  glEnableClientState(GL_VERTEX_ARRAY);
  if (FNoZWrite) glDepthMask(GL_FALSE);
  glPointSize(FSize);
  FPointParameters->Apply();
  const bool locked = GLExt.EXT_compiled_vertex_array && n > 64;
  if (locked) glLockArraysEXT(0, n);
  switch (FStyle) {
    case psSquare: glDisable(GL_BLEND); break;
    case psRound:
      glEnable(GL_POINT_SMOOTH);
      glEnable(GL_ALPHA_TEST);
      glAlphaFunc(GL_GREATER, 0.5f);
      glDisable(GL_BLEND);
      break;
    case psSmooth:
      glEnable(GL_POINT_SMOOTH);
      glEnable(GL_ALPHA_TEST);
      glAlphaFunc(GL_NOTEQUAL, 0);
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case psSmoothAdditive:
      glEnable(GL_POINT_SMOOTH);
      glEnable(GL_ALPHA_TEST);
      glAlphaFunc(GL_NOTEQUAL, 0);
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE);
      break;
    default:
      // Leave the state as it was found before failing.
      if (locked) glUnlockArraysEXT();
      FPointParameters->Unapply();
      if (FNoZWrite) glDepthMask(GL_TRUE);
      glDisableClientState(GL_VERTEX_ARRAY);
      if (c > 1) glDisableClientState(GL_COLOR_ARRAY);
      glPopAttrib();
      NUV_ASSERT(false);
  }
  glDrawArrays(GL_POINTS, 0, n);
  if (locked) glUnlockArraysEXT();
  FPointParameters->Unapply();
  if (FNoZWrite) glDepthMask(GL_TRUE);
  glDisableClientState(GL_VERTEX_ARRAY);
  if (c > 1) glDisableClientState(GL_COLOR_ARRAY);
  glPopAttrib();
}

// =======================================================================================
// Dummy cube, plane and sprite

namespace {

const struct TNuvSolidsStartUp {
  TNuvSolidsStartUp() {
    RegisterSceneObjectClass<TNuvDummyCube>("TNuvDummyCube");
    RegisterSceneObjectClass<TNuvPlane>("TNuvPlane");
    RegisterSceneObjectClass<TNuvSprite>("TNuvSprite");
  }
} gSolidsStartUp;

}  // namespace

void EmitWireframeCube(bool dotted, const TVector& color, float size) {
  glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LIGHTING_BIT | GL_LINE_BIT | GL_COLOR_BUFFER_BIT);
  glDisable(GL_LIGHTING);
  glEnable(GL_LINE_SMOOTH);
  if (dotted) {
    glEnable(GL_LINE_STIPPLE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glLineStipple(1, 0xCCCC);
  }
  glLineWidth(1);
  ResetMaterialColorCache();
  glColorMaterial(GL_FRONT_AND_BACK, GL_EMISSION);
  glEnable(GL_COLOR_MATERIAL);
  glColor4fv(&color.X);
  const float h = size * 0.5f;
  glBegin(GL_LINE_STRIP);
  glVertex3f(h, -h, -h);
  glVertex3f(h, h, -h);
  glVertex3f(h, h, h);
  glVertex3f(h, -h, h);
  glVertex3f(h, -h, -h);
  glVertex3f(-h, -h, -h);
  glVertex3f(-h, -h, h);
  glVertex3f(-h, h, h);
  glVertex3f(-h, h, -h);
  glVertex3f(h, h, -h);
  glEnd();
  glBegin(GL_LINES);
  glVertex3f(h, h, h);
  glVertex3f(-h, h, h);
  glVertex3f(-h, -h, -h);
  glVertex3f(-h, h, -h);
  glVertex3f(h, -h, h);
  glVertex3f(-h, -h, h);
  glEnd();
  glPopAttrib();
}

// TNuvDummyCube -------------------------------------------------------------------------

TNuvDummyCube::TNuvDummyCube(TComponent* owner)
    : TNuvImmaterialSceneObject(owner), FEdgeColor(std::make_unique<TNuvColor>(this, ColorWhite)) {
  FObjectStyle |= sfDirectRender;
}

TNuvDummyCube::~TNuvDummyCube() { FAmalgamationList.Release(); }

void TNuvDummyCube::SetCubeSize(float value) {
  if (value == FCubeSize) return;
  FCubeSize = value;
  GeometryChanged();
}

void TNuvDummyCube::SetEdgeColor(const TNuvColor* value) {
  if (value != FEdgeColor.get()) FEdgeColor->Assign(const_cast<TNuvColor*>(value));
  GeometryChanged();
}

void TNuvDummyCube::SetVisibleAtRunTime(bool value) {
  if (value == FVisibleAtRunTime) return;
  FVisibleAtRunTime = value;
  GeometryChanged();
}

void TNuvDummyCube::SetAmalgamate(bool value) {
  if (value == FAmalgamate) return;
  FAmalgamate = value;
  if (value) {
    FObjectStyle |= sfResetStateAfter;
  } else {
    FAmalgamationList.Release();
    FObjectStyle &= static_cast<TNuvObjectStyle>(~sfResetStateAfter);
  }
  TNuvImmaterialSceneObject::GeometryChanged();
}

void TNuvDummyCube::GeometryChanged() {
  if (FAmalgamate) FAmalgamationList.Release();
  TNuvImmaterialSceneObject::GeometryChanged();
}

void TNuvDummyCube::ReleaseHandle() {
  FAmalgamationList.Release();
  TNuvImmaterialSceneObject::ReleaseHandle();
}

void TNuvDummyCube::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvDummyCube*>(source)) {
    FCubeSize = src->FCubeSize;
    FEdgeColor->SetColor(src->FEdgeColor->Color());
    FVisibleAtRunTime = src->FVisibleAtRunTime;
    SignalChange(this);
  }
  TNuvImmaterialSceneObject::Assign(source);
}

TVector TNuvDummyCube::AbsoluteCenterPoint() {
  if (Count() == 0) return TNuvImmaterialSceneObject::AbsoluteCenterPoint();
  TVector sum{0, 0, 0, 0};
  for (int i = 0; i < Count(); ++i) sum = Vec4Add(sum, Children(i)->AbsoluteCenterPoint());
  Vec4Scale(sum, 1.0f / static_cast<float>(Count()));
  return sum;
}

TVector TNuvDummyCube::UnscaledHalfExtents() const {
  const float h = std::fabs(FCubeSize) * 0.5f;
  return {h, h, h, 0};
}

void TNuvDummyCube::EmitGeometry(TRenderContextInfo& /*rci*/) {
  if (HasState(csDesigning) || FVisibleAtRunTime) EmitWireframeCube(true, FEdgeColor->Color(), FCubeSize);
}

void TNuvDummyCube::RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  if (!FAmalgamate || rci.EmitDirect) {
    TNuvImmaterialSceneObject::RenderContent(rci, renderSelf, renderChildren);
    return;
  }
  if (FAmalgamationList.Handle() != 0) {
    glCallList(FAmalgamationList.Handle());
    return;
  }
  FAmalgamationList.Allocate();
  NUV_ASSERT_MSG(FAmalgamationList.Handle() != 0, "Handle=0 for " + ClassName());
  glNewList(FAmalgamationList.Handle(), GL_COMPILE);
  rci.EmitDirect = true;
  try {
    TNuvImmaterialSceneObject::RenderContent(rci, renderSelf, renderChildren);
  } catch (...) {
    rci.EmitDirect = false;
    glEndList();
    throw;
  }
  rci.EmitDirect = false;
  glEndList();
  glCallList(FAmalgamationList.Handle());
}

// TNuvPlane -----------------------------------------------------------------------------

TNuvPlane::TNuvPlane(TComponent* owner) : TNuvSceneObject(owner) { FObjectStyle |= sfDirectRender; }

void TNuvPlane::SetValue(float& field, float value) {
  if (value == field) return;
  field = value;
  GeometryChanged();
}

void TNuvPlane::SetXOffset(float value) { SetValue(FXOffset, value); }
void TNuvPlane::SetYOffset(float value) { SetValue(FYOffset, value); }
void TNuvPlane::SetXScope(float value) { SetValue(FXScope, value > 1 ? 1 : value); }
void TNuvPlane::SetYScope(float value) { SetValue(FYScope, value > 1 ? 1 : value); }
void TNuvPlane::SetWidth(float value) { SetValue(FWidth, value); }
void TNuvPlane::SetHeight(float value) { SetValue(FHeight, value); }

void TNuvPlane::SetXTiles(std::uint32_t value) {
  if (value == FXTiles) return;
  FXTiles = value;
  GeometryChanged();
}

void TNuvPlane::SetYTiles(std::uint32_t value) {
  if (value == FYTiles) return;
  FYTiles = value;
  GeometryChanged();
}

void TNuvPlane::SetStyle(TPlaneStyles value) {
  if (value == FStyle) return;
  FStyle = value;
  GeometryChanged();
}

void TNuvPlane::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvPlane*>(source)) {
    FWidth = src->FWidth;
    FHeight = src->FHeight;
  }
  TNuvSceneObject::Assign(source);
}

TVector TNuvPlane::UnscaledHalfExtents() const { return {std::fabs(FWidth) * 0.5f, std::fabs(FHeight) * 0.5f, 0, 0}; }

bool TNuvPlane::IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint, TVector* hitNormal) {
  const TVector start = AbsToLocal(rayStart);
  const TVector direction = AbsToLocal(rayVector);
  const bool inFront = start.Z >= 0;
  if (inFront ? !(direction.Z < 0) : !(direction.Z > 0)) return false;
  const float t = start.Z / direction.Z;
  const float x = start.X - t * direction.X, y = start.Y - t * direction.Y;
  if (!(std::fabs(x) <= FWidth * 0.5f && std::fabs(y) <= FHeight * 0.5f)) return false;
  if (hitNormal) {
    TVector n = AbsDirection();
    if (!inFront) n = {-n.X, -n.Y, -n.Z, 0};
    *hitNormal = n;
  }
  if (hitPoint) *hitPoint = LocalToAbs(TVector{x, y, 0, 1});
  return true;
}

std::unique_ptr<TNuvSilhouette> TNuvPlane::BuildSilhouette(const TSilhouetteRequest& request) {
  auto s = std::make_unique<TNuvSilhouette>();
  const float hw = FWidth * 0.5f, hh = FHeight * 0.5f;
  s->Vertices()->AddPoint(hw, hh, 0);
  s->Vertices()->AddPoint(hw, -hh, 0);
  s->Vertices()->AddPoint(-hw, -hh, 0);
  s->Vertices()->AddPoint(-hw, hh, 0);
  s->Indices()->Add(0, 1);
  s->Indices()->Add(1, 2);
  s->Indices()->Add(2, 3);
  s->Indices()->Add(3, 0);
  if (request.CapsRequired) {
    s->CapIndices()->Add(0, 1, 2);
    s->CapIndices()->Add(2, 3, 0);
  }
  return s;
}

void TNuvPlane::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const float hw = FWidth * 0.5f, hh = FHeight * 0.5f;
  static const TAffineVector zVector{0, 0, 1};
  glNormal3fv(&zVector.X);
  float s0, s1, t0, t1;
  if (FStyle & psTileTexture) {
    s0 = FXOffset;
    s1 = static_cast<float>(FXTiles) * FXScope + FXOffset;
    t0 = FYOffset;
    t1 = static_cast<float>(FYTiles) * FYScope + FYOffset;
  } else {
    s0 = t0 = 0;
    s1 = FXScope;
    t1 = FYScope;
  }
  if (FStyle & psSingleQuad) {
    glBegin(GL_QUADS);
    MtTexCoord2f(s1, t1);
    glVertex2f(hw, hh);
    MtTexCoord2f(s0, t1);
    glVertex2f(-hw, hh);
    MtTexCoord2f(s0, t0);
    glVertex2f(-hw, -hh);
    MtTexCoord2f(s1, t0);
    glVertex2f(hw, -hh);
    glEnd();
    return;
  }
  const float du = (s1 - s0) / static_cast<float>(FXTiles), dv = (t1 - t0) / static_cast<float>(FYTiles);
  const float dx = FWidth / static_cast<float>(FXTiles), dy = FHeight / static_cast<float>(FYTiles);
  for (std::uint32_t j = 0; j < FYTiles; ++j) {
    const float fj = static_cast<float>(j), fj1 = static_cast<float>(j + 1);
    glBegin(GL_TRIANGLE_STRIP);
    for (std::uint32_t i = 0; i <= FXTiles; ++i) {
      const float fi = static_cast<float>(i);
      const float s = s0 + fi * du, x = fi * dx - hw;
      MtTexCoord2f(s, t0 + fj1 * dv);
      glVertex2f(x, fj1 * dy - hh);
      MtTexCoord2f(s, t0 + fj * dv);
      glVertex2f(x, fj * dy - hh);
    }
    glEnd();
  }
}

// TNuvSprite ----------------------------------------------------------------------------

TNuvSprite::TNuvSprite(TComponent* owner) : TNuvSceneObject(owner) { FObjectStyle |= sfDirectRender | sfNoCulling; }

// Emitted every frame, so there is no list to invalidate: a repaint is enough.
void TNuvSprite::SetValue(float& field, float value) {
  if (value == field) return;
  field = value;
  SignalChange(this);
}

void TNuvSprite::SetWidth(float value) { SetValue(FWidth, value); }
void TNuvSprite::SetHeight(float value) { SetValue(FHeight, value); }
void TNuvSprite::SetRotation(float value) { SetValue(FRotation, value); }
void TNuvSprite::SetAlphaChannel(float value) { SetValue(FAlphaChannel, std::clamp(value, 0.0f, 1.0f)); }

void TNuvSprite::SetNoZWrite(bool value) {
  FNoZWrite = value;
  SignalChange(this);
}

void TNuvSprite::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvSprite*>(source)) {
    FWidth = src->FWidth;
    FHeight = src->FHeight;
    FRotation = src->FRotation;
    FAlphaChannel = src->FAlphaChannel;
    FNoZWrite = src->FNoZWrite;
  }
  TNuvSceneObject::Assign(source);
}

void TNuvSprite::EmitGeometry(TRenderContextInfo& /*rci*/) {
  if (FAlphaChannel != 1) SetMaterialAlphaCached(GL_FRONT, FAlphaChannel);
  if (FNoZWrite) glDepthMask(GL_FALSE);
  TMatrix m;
  glGetFloatv(GL_MODELVIEW_MATRIX, &m[0].X);
  // The eye's right and up axes in object coordinates: the first two matrix columns.
  TAffineVector vx{m[0].X, m[1].X, m[2].X}, vy{m[0].Y, m[1].Y, m[2].Y};
  Vec3Normalize(vx);
  Vec3Normalize(vy);
  vx = Vec3Scaled(vx, FWidth * 0.5f);
  vy = Vec3Scaled(vy, FHeight * 0.5f);
  glBegin(GL_QUADS);
  if (FRotation == 0) {
    MtTexCoord2f(1, 1);
    glVertex3f(vx.X + vy.X, vx.Y + vy.Y, vx.Z + vy.Z);
    MtTexCoord2f(0, 1);
    glVertex3f(-vx.X + vy.X, -vx.Y + vy.Y, -vx.Z + vy.Z);
    MtTexCoord2f(0, 0);
    glVertex3f(-vx.X - vy.X, -vx.Y - vy.Y, -vx.Z - vy.Z);
    MtTexCoord2f(1, 0);
    glVertex3f(vx.X - vy.X, vx.Y - vy.Y, vx.Z - vy.Z);
  } else {
    const float a = FRotation * static_cast<float>(M_PI / 180);
    const float c = std::cos(a), s = std::sin(a);
    const TAffineVector u1 = Vec3Add(vx, vy), u2 = Vec3Sub(vy, vx);
    const auto corner = [&](float a1, float a2) {
      const TAffineVector p = Vec3Combine(u1, u2, a1, a2);
      glVertex3fv(&p.X);
    };
    MtTexCoord2f(1, 1);
    corner(c, s);
    MtTexCoord2f(0, 1);
    corner(-s, c);
    MtTexCoord2f(0, 0);
    corner(-c, -s);
    MtTexCoord2f(1, 0);
    corner(s, -c);
  }
  glEnd();
  if (FNoZWrite) glDepthMask(GL_TRUE);
}

// =======================================================================================
// Cube, frustrum, dodecahedron and teapot

namespace {

const struct TNuvClosedSolidsStartUp {
  TNuvClosedSolidsStartUp() {
    RegisterSceneObjectClass<TNuvCube>("TNuvCube");
    RegisterSceneObjectClass<TNuvFrustrum>("TNuvFrustrum");
    RegisterSceneObjectClass<TNuvDodecahedron>("TNuvDodecahedron");
    RegisterSceneObjectClass<TNuvTeapot>("TNuvTeapot");
  }
} gClosedSolidsStartUp;

// One corner of a face: its texture coordinate, then its position.
void Corner(const TTexPoint& st, float x, float y, float z) {
  MtTexCoord2fv(&st.S);
  glVertex3f(x, y, z);
}

constexpr TTexPoint kTex00{0, 0}, kTex10{1, 0}, kTex01{0, 1}, kTex11{1, 1};

}  // namespace

// TNuvCube ------------------------------------------------------------------------------

TNuvCube::TNuvCube(TComponent* owner) : TNuvSceneObject(owner) { FObjectStyle |= sfDirectRender; }

void TNuvCube::SetSize(float& field, float value) {
  if (value == field) return;
  field = value;
  GeometryChanged();
}

void TNuvCube::SetCubeWidth(float value) { SetSize(FCubeWidth, value); }
void TNuvCube::SetCubeHeight(float value) { SetSize(FCubeHeight, value); }
void TNuvCube::SetCubeDepth(float value) { SetSize(FCubeDepth, value); }

void TNuvCube::SetParts(TCubeParts value) {
  if (value == FParts) return;
  FParts = value;
  GeometryChanged();
}

void TNuvCube::SetNormalDirection(TNormalDirection value) {
  if (value == FNormalDirection) return;
  FNormalDirection = value;
  GeometryChanged();
}

void TNuvCube::DefineProperties(TFiler& filer) {
  TNuvSceneObject::DefineProperties(filer);
  const bool hasData = FCubeWidth != 1 || FCubeHeight != 1 || FCubeDepth != 1;
  filer.DefineBinaryProperty(
      "CubeSize",
      [this](TStream& stream) {
        float sizes[3];
        stream.ReadBuffer(sizes, sizeof sizes);
        FCubeWidth = sizes[0];
        FCubeHeight = sizes[1];
        FCubeDepth = sizes[2];
        GeometryChanged();
      },
      [this](TStream& stream) {
        const float sizes[3] = {FCubeWidth, FCubeHeight, FCubeDepth};
        stream.WriteBuffer(sizes, sizeof sizes);
      },
      hasData);
}

void TNuvCube::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvCube*>(source)) {
    FCubeWidth = src->FCubeWidth;
    FCubeHeight = src->FCubeHeight;
    FCubeDepth = src->FCubeDepth;
    FParts = src->FParts;
    FNormalDirection = src->FNormalDirection;
    GeometryChanged();
  }
  TNuvSceneObject::Assign(source);
}

TVector TNuvCube::UnscaledHalfExtents() const { return {FCubeWidth * 0.5f, FCubeHeight * 0.5f, FCubeDepth * 0.5f, 0}; }

bool TNuvCube::IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint, TVector* hitNormal) {
  const TVector s = AbsToLocal(rayStart);
  TVector v = AbsToLocal(rayVector);
  v.W = 0;
  Vec4Normalize(v);
  const TAffineVector start{s.X, s.Y, s.Z}, direction{v.X, v.Y, v.Z};
  static const TAffineVector axes[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  const float sizes[6] = {FCubeWidth, FCubeHeight, FCubeDepth, FCubeWidth, FCubeHeight, FCubeDepth};
  for (int i = 0; i < 6; ++i) {
    const float along = Vec3Dot(axes[i], direction);
    if (!(along > 0)) continue;
    const float t = -(Vec3Dot(axes[i], start) + sizes[i] * 0.5f) / along;
    const TAffineVector p = Vec3Combine(start, direction, 1, t);
    if (std::fabs(p.X) <= 0.5001f * FCubeWidth && std::fabs(p.Y) <= 0.5001f * FCubeHeight &&
        std::fabs(p.Z) <= 0.5001f * FCubeDepth) {
      if (hitPoint) *hitPoint = LocalToAbs(TVector{p.X, p.Y, p.Z, 1});
      if (hitNormal) *hitNormal = LocalToAbs(TVector{-axes[i].X, -axes[i].Y, -axes[i].Z, 0});
      return true;
    }
  }
  return false;
}

std::unique_ptr<TNuvSilhouette> TNuvCube::BuildSilhouette(const TSilhouetteRequest& request) {
  const float w = FCubeWidth * 0.5f, h = FCubeHeight * 0.5f, d = FCubeDepth * 0.5f;
  TConnectivity connectivity(true);
  // The faces' corners as they are drawn: counter-clockwise seen from outside.
  if (FParts & cpFront) connectivity.AddQuad({w, h, d}, {-w, h, d}, {-w, -h, d}, {w, -h, d});
  if (FParts & cpBack) connectivity.AddQuad({w, h, -d}, {w, -h, -d}, {-w, -h, -d}, {-w, h, -d});
  if (FParts & cpLeft) connectivity.AddQuad({-w, h, d}, {-w, h, -d}, {-w, -h, -d}, {-w, -h, d});
  if (FParts & cpRight) connectivity.AddQuad({w, h, d}, {w, -h, d}, {w, -h, -d}, {w, h, -d});
  if (FParts & cpTop) connectivity.AddQuad({-w, h, -d}, {-w, h, d}, {w, h, d}, {w, h, -d});
  if (FParts & cpBottom) connectivity.AddQuad({-w, -h, -d}, {w, -h, -d}, {w, -h, d}, {-w, -h, d});
  std::unique_ptr<TNuvSilhouette> silhouette;
  connectivity.CreateSilhouette(request, silhouette, false);
  return silhouette;
}

void TNuvCube::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const float w = FCubeWidth * 0.5f, h = FCubeHeight * 0.5f, d = FCubeDepth * 0.5f;
  const float n = FNormalDirection == ndInside ? -1.0f : 1.0f;
  glBegin(GL_QUADS);
  if (FParts & cpFront) {
    glNormal3f(0, 0, n);
    Corner(kTex11, w, h, d);
    Corner(kTex01, -w, h, d);
    Corner(kTex00, -w, -h, d);
    Corner(kTex10, w, -h, d);
  }
  if (FParts & cpBack) {
    glNormal3f(0, 0, -n);
    Corner(kTex01, w, h, -d);
    Corner(kTex00, w, -h, -d);
    Corner(kTex10, -w, -h, -d);
    Corner(kTex11, -w, h, -d);
  }
  if (FParts & cpLeft) {
    glNormal3f(-n, 0, 0);
    Corner(kTex11, -w, h, d);
    Corner(kTex01, -w, h, -d);
    Corner(kTex00, -w, -h, -d);
    Corner(kTex10, -w, -h, d);
  }
  if (FParts & cpRight) {
    glNormal3f(n, 0, 0);
    Corner(kTex01, w, h, d);
    Corner(kTex00, w, -h, d);
    Corner(kTex10, w, -h, -d);
    Corner(kTex11, w, h, -d);
  }
  if (FParts & cpTop) {
    glNormal3f(0, n, 0);
    Corner(kTex01, -w, h, -d);
    Corner(kTex00, -w, h, d);
    Corner(kTex10, w, h, d);
    Corner(kTex11, w, h, -d);
  }
  if (FParts & cpBottom) {
    glNormal3f(0, -n, 0);
    Corner(kTex00, -w, -h, -d);
    Corner(kTex10, w, -h, -d);
    Corner(kTex11, w, -h, d);
    Corner(kTex01, -w, -h, d);
  }
  glEnd();
}

// TNuvFrustrum --------------------------------------------------------------------------

TNuvFrustrum::TNuvFrustrum(TComponent* owner) : TNuvSceneObject(owner) {}

void TNuvFrustrum::SetApexHeight(float value) {
  if (value == FApexHeight || value < 0) return;
  FApexHeight = value;
  if (FHeight > value) FHeight = value;
  GeometryChanged();
}

void TNuvFrustrum::SetBaseDepth(float value) {
  if (value == FBaseDepth || value < 0) return;
  FBaseDepth = value;
  GeometryChanged();
}

void TNuvFrustrum::SetBaseWidth(float value) {
  if (value == FBaseWidth || value < 0) return;
  FBaseWidth = value;
  GeometryChanged();
}

void TNuvFrustrum::SetHeight(float value) {
  if (value == FHeight || value < 0) return;
  FHeight = value;
  if (FApexHeight < value) FApexHeight = value;
  GeometryChanged();
}

void TNuvFrustrum::SetParts(TFrustrumParts value) {
  if (value == FParts) return;
  FParts = value;
  GeometryChanged();
}

void TNuvFrustrum::SetNormalDirection(TNormalDirection value) {
  if (value == FNormalDirection) return;
  FNormalDirection = value;
  GeometryChanged();
}

void TNuvFrustrum::DefineProperties(TFiler& filer) {
  TNuvSceneObject::DefineProperties(filer);
  const bool hasData = FApexHeight != 1 || FBaseDepth != 1 || FBaseWidth != 1 || FHeight != 0.5f;
  filer.DefineBinaryProperty(
      "FrustrumSize",
      [this](TStream& stream) {
        float sizes[4];
        stream.ReadBuffer(sizes, sizeof sizes);
        FApexHeight = sizes[0];
        FBaseDepth = sizes[1];
        FBaseWidth = sizes[2];
        FHeight = sizes[3];
        GeometryChanged();
      },
      [this](TStream& stream) {
        const float sizes[4] = {FApexHeight, FBaseDepth, FBaseWidth, FHeight};
        stream.WriteBuffer(sizes, sizeof sizes);
      },
      hasData);
}

void TNuvFrustrum::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvFrustrum*>(source)) {
    FApexHeight = src->FApexHeight;
    FBaseDepth = src->FBaseDepth;
    FBaseWidth = src->FBaseWidth;
    FHeight = src->FHeight;
    FParts = src->FParts;
    FNormalDirection = src->FNormalDirection;
    GeometryChanged();
  }
  TNuvSceneObject::Assign(source);
}

void TNuvFrustrum::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const float w = FBaseWidth * 0.5f, d = FBaseDepth * 0.5f;
  const float tw = (FApexHeight - FHeight) * w / FApexHeight, td = (FApexHeight - FHeight) * d / FApexHeight;
  const float hh = FHeight;
  const float n = FNormalDirection == ndInside ? -1.0f : 1.0f;
  glBegin(GL_QUADS);
  if (FParts & (fpFront | fpBack)) {
    const float a = std::atan(FApexHeight / d);
    const float s = std::sin(a), c = std::cos(a);
    if (FParts & fpFront) {
      glNormal3f(0, n * c, n * s);
      Corner(kTex11, tw, hh, td);
      Corner(kTex01, -tw, hh, td);
      Corner(kTex00, -w, 0, d);
      Corner(kTex10, w, 0, d);
    }
    if (FParts & fpBack) {
      glNormal3f(0, n * c, -n * s);
      Corner(kTex01, tw, hh, -td);
      Corner(kTex00, w, 0, -d);
      Corner(kTex10, -w, 0, -d);
      Corner(kTex11, -tw, hh, -td);
    }
  }
  if (FParts & (fpLeft | fpRight)) {
    const float a = std::atan(FApexHeight / w);
    const float s = std::sin(a), c = std::cos(a);
    if (FParts & fpLeft) {
      glNormal3f(-n * s, n * c, 0);
      Corner(kTex11, -tw, hh, td);
      Corner(kTex01, -tw, hh, -td);
      Corner(kTex00, -w, 0, -d);
      Corner(kTex10, -w, 0, d);
    }
    if (FParts & fpRight) {
      glNormal3f(n * s, n * c, 0);
      Corner(kTex01, tw, hh, td);
      Corner(kTex00, w, 0, d);
      Corner(kTex10, w, 0, -d);
      Corner(kTex11, tw, hh, -td);
    }
  }
  if ((FParts & fpTop) && FHeight < FApexHeight) {
    glNormal3f(0, n, 0);
    Corner(kTex01, -tw, hh, -td);
    Corner(kTex00, -tw, hh, td);
    Corner(kTex10, tw, hh, td);
    Corner(kTex11, tw, hh, -td);
  }
  if (FParts & fpBottom) {
    glNormal3f(0, -n, 0);
    Corner(kTex00, -w, 0, -d);
    Corner(kTex10, w, 0, -d);
    Corner(kTex11, w, 0, d);
    Corner(kTex01, -w, 0, d);
  }
  glEnd();
}

// Dodecahedron --------------------------------------------------------------------------

namespace {

struct TDodecahedron {
  TAffineVector Vertices[20];
  int Faces[12][5];
  TAffineVector Normals[12];
};

const TDodecahedron& Dodecahedron() {
  static const TDodecahedron shape = [] {
    constexpr float phi = 1.618034f, psi = 0.618034f;
    TDodecahedron d{{{-phi, 0, psi}, {-phi, 0, -psi}, {phi, 0, -psi}, {phi, 0, psi}, {psi, -phi, 0},
                     {-psi, -phi, 0}, {-psi, phi, 0}, {psi, phi, 0}, {0, psi, -phi}, {0, -psi, -phi},
                     {0, -psi, phi}, {0, psi, phi}, {-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}, {1, -1, 1},
                     {-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},
                    {{0, 12, 10, 11, 16}, {1, 17, 8, 9, 13}, {2, 14, 9, 8, 18}, {3, 19, 11, 10, 15},
                     {4, 14, 2, 3, 15}, {5, 12, 0, 1, 13}, {6, 17, 1, 0, 16}, {7, 19, 3, 2, 18},
                     {8, 17, 6, 7, 18}, {9, 14, 4, 5, 13}, {10, 12, 5, 4, 15}, {11, 19, 7, 6, 16}},
                    {}};
    // (C - B) x (A - B) of each face (A, B, C, D, E): outwards.
    for (int f = 0; f < 12; ++f) {
      const TAffineVector& a = d.Vertices[d.Faces[f][0]];
      const TAffineVector& b = d.Vertices[d.Faces[f][1]];
      const TAffineVector& c = d.Vertices[d.Faces[f][2]];
      d.Normals[f] = Vec3Normalized(Vec3Cross(Vec3Sub(c, b), Vec3Sub(a, b)));
    }
    return d;
  }();
  return shape;
}

}  // namespace

void EmitDodecahedron() {
  const TDodecahedron& d = Dodecahedron();
  glPushMatrix();
  glScalef(0.3f, 0.3f, 0.3f);
  for (int f = 0; f < 12; ++f) {
    glBegin(GL_TRIANGLE_FAN);
    glNormal3fv(&d.Normals[f].X);
    for (int k = 0; k < 5; ++k) glVertex3fv(&d.Vertices[d.Faces[f][k]].X);
    glEnd();
  }
  glPopMatrix();
}

void TNuvDodecahedron::EmitGeometry(TRenderContextInfo& /*rci*/) { EmitDodecahedron(); }

// TNuvTeapot ----------------------------------------------------------------------------

TNuvTeapot::TNuvTeapot(TComponent* owner) : TNuvSceneObject(owner) {}

void TNuvTeapot::SetGrid(int value) {
  if (value == FGrid) return;
  FGrid = value;
  GeometryChanged();
}

void TNuvTeapot::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const int grid = FGrid < 2 ? 2 : FGrid;
  static const GLfloat texture[2][2][2] = {{{0, 0}, {1, 0}}, {{0, 1}, {1, 1}}};
  glPushMatrix();
  glTranslatef(0, -0.25f, 0);
  glRotatef(-90, 1, 0, 0);
  glScalef(0.15f, 0.15f, 0.15f);
  glPushAttrib(GL_ENABLE_BIT | GL_EVAL_BIT | GL_POLYGON_BIT);
  InvertFrontFace();
  glEnable(GL_AUTO_NORMAL);
  glEnable(GL_MAP2_VERTEX_3);
  glEnable(GL_MAP2_TEXTURE_COORD_2);
  const auto evaluate = [grid](const GLfloat (*points)[4][3]) {
    glMap2f(GL_MAP2_VERTEX_3, 0, 1, 3, 4, 0, 1, 12, 4, &points[0][0][0]);
    glEvalMesh2(GL_FILL, 0, grid, 0, grid);
  };
  for (int p = 0; p < kTeapotPatchCount; ++p) {
    GLfloat patch[4][4][3], mirror[4][4][3];
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) patch[j][k][c] = kTeapotPoints[kTeapotPatches[p][j * 4 + k]][c];
    glMapGrid2f(grid, 0, 1, grid, 0, 1);
    glMap2f(GL_MAP2_TEXTURE_COORD_2, 0, 1, 2, 2, 0, 1, 4, 2, &texture[0][0][0]);
    evaluate(patch);
    // The other quarters of the body by reflection: y negated (columns reversed so the
    // winding stays), and for the first six patches x negated, and both.
    const auto reflect = [&](bool reverse, float sx, float sy) {
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) {
          const GLfloat* q = patch[j][reverse ? 3 - k : k];
          mirror[j][k][0] = q[0] * sx;
          mirror[j][k][1] = q[1] * sy;
          mirror[j][k][2] = q[2];
        }
      evaluate(mirror);
    };
    reflect(true, 1, -1);
    if (p < 6) {
      reflect(true, -1, 1);
      reflect(false, -1, -1);
    }
  }
  InvertFrontFace();
  glPopAttrib();
  glPopMatrix();
}

// =======================================================================================
// Disk, cylinder, cone, annulus, torus, arrow line

namespace {

const struct TNuvGLUObjectsStartUp {
  TNuvGLUObjectsStartUp() {
    RegisterSceneObjectClass<TNuvCylinder>("TNuvCylinder");
    RegisterSceneObjectClass<TNuvCone>("TNuvCone");
    RegisterSceneObjectClass<TNuvTorus>("TNuvTorus");
    RegisterSceneObjectClass<TNuvDisk>("TNuvDisk");
    RegisterSceneObjectClass<TNuvAnnulus>("TNuvAnnulus");
    RegisterSceneObjectClass<TNuvArrowLine>("TNuvArrowLine");
  }
} gGLUObjectsStartUp;

template <class T> bool HasPart(std::uint8_t parts, T part) { return (parts >> part) & 1u; }

// Stores a differing value and reports the geometry change.
template <class T> void StoreGeometry(TNuvBaseSceneObject& object, T& field, T value) {
  if (value == field) return;
  field = value;
  object.GeometryChanged();
}

// A quadric for one EmitGeometry: created, prepared, and deleted on every way out.
class TScopedQuadric {
public:
  explicit TScopedQuadric(const TNuvQuadricObject& owner) : FQuadric(gluNewQuadric()) {
    if (FQuadric) owner.PrepareQuadric(FQuadric);
  }
  ~TScopedQuadric() {
    if (FQuadric) gluDeleteQuadric(FQuadric);
  }
  TScopedQuadric(const TScopedQuadric&) = delete;
  TScopedQuadric& operator=(const TScopedQuadric&) = delete;
  GLUquadric* Get() const { return FQuadric; }
  explicit operator bool() const { return FQuadric != nullptr; }

private:
  GLUquadric* FQuadric;
};

// The ray in local space, the vector not normalised (parameters count in its units).
struct TLocalRay {
  TVector S, V;
};

TVector LocalPoint(double x, double y, double z) {
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 1};
}

// Roots of |(s + t v).xz|^2 = r^2 in t (double precision); none when v has no xz part.
TDoubleArray SideRoots(const TLocalRay& ray, double radius) {
  const double sx = ray.S.X, sz = ray.S.Z, vx = ray.V.X, vz = ray.V.Z;
  const double c[3] = {sx * sx + sz * sz - radius * radius, 2 * (sx * vx + sz * vz), vx * vx + vz * vz};
  if (c[2] == 0) return {};
  return SolveQuadratic(c);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TNuvDisk

TNuvDisk::TNuvDisk(TComponent* owner) : TNuvQuadricObject(owner) {}

void TNuvDisk::SetStartAngle(float value) { StoreGeometry(*this, FStartAngle, value); }
void TNuvDisk::SetSweepAngle(float value) { StoreGeometry(*this, FSweepAngle, value); }
void TNuvDisk::SetOuterRadius(float value) { StoreGeometry(*this, FOuterRadius, value); }
void TNuvDisk::SetInnerRadius(float value) { StoreGeometry(*this, FInnerRadius, value); }
void TNuvDisk::SetSlices(int value) { StoreGeometry(*this, FSlices, value); }
void TNuvDisk::SetLoops(int value) { StoreGeometry(*this, FLoops, value); }

void TNuvDisk::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvDisk*>(source)) {
    FStartAngle = src->FStartAngle;
    FSweepAngle = src->FSweepAngle;
    FOuterRadius = src->FOuterRadius;
    FInnerRadius = src->FInnerRadius;
    FSlices = src->FSlices;
    FLoops = src->FLoops;
  }
  TNuvQuadricObject::Assign(source);
}

TVector TNuvDisk::UnscaledHalfExtents() const {
  const float r = std::fabs(FOuterRadius);
  return {r, r, 0, 0};
}

bool TNuvDisk::IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint,
                            TVector* hitNormal) {
  TVector start = rayStart, vector = rayVector;
  start.W = 1;
  vector.W = 0;
  const TVector normal = AbsDirection();
  TVector hit{};
  if (!RayPlaneIntersect(start, vector, AbsPosition(), normal, hit)) return false;
  hit.W = 1;
  const TVector p = AbsToLocal(hit);
  const float d2 = p.X * p.X + p.Y * p.Y + p.Z * p.Z;
  if (d2 < FInnerRadius * FInnerRadius || d2 > FOuterRadius * FOuterRadius) return false;
  if (hitPoint) *hitPoint = hit;
  if (hitNormal) *hitNormal = normal;
  return true;
}

void TNuvDisk::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const TScopedQuadric quadric(*this);
  if (!quadric) return;
  gluPartialDisk(quadric.Get(), FInnerRadius, FOuterRadius, FSlices, FLoops, FStartAngle, FSweepAngle);
}

// ---------------------------------------------------------------------------------------
// TNuvCylinderBase

TNuvCylinderBase::TNuvCylinderBase(TComponent* owner) : TNuvQuadricObject(owner) {}

void TNuvCylinderBase::SetBottomRadius(float value) { StoreGeometry(*this, FBottomRadius, value); }
void TNuvCylinderBase::SetHeight(float value) { StoreGeometry(*this, FHeight, value); }
void TNuvCylinderBase::SetSlices(int value) { StoreGeometry(*this, FSlices, value); }
void TNuvCylinderBase::SetStacks(int value) { StoreGeometry(*this, FStacks, value); }

void TNuvCylinderBase::SetLoops(int value) {
  if (value <= 0) return;
  StoreGeometry(*this, FLoops, value);
}

void TNuvCylinderBase::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvCylinderBase*>(source)) {
    FBottomRadius = src->FBottomRadius;
    FSlices = src->FSlices;
    FStacks = src->FStacks;
    FLoops = src->FLoops;
    FHeight = src->FHeight;
  }
  TNuvQuadricObject::Assign(source);
}

// ---------------------------------------------------------------------------------------
// TNuvCone

TNuvCone::TNuvCone(TComponent* owner) : TNuvCylinderBase(owner) {}

void TNuvCone::SetParts(TConeParts value) { StoreGeometry(*this, FParts, value); }

void TNuvCone::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvCone*>(source)) FParts = src->FParts;
  TNuvCylinderBase::Assign(source);
}

TVector TNuvCone::UnscaledHalfExtents() const {
  const float r = std::fabs(FBottomRadius);
  return {r, FHeight / 2, r, 0};
}

void TNuvCone::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const TScopedQuadric quadric(*this);
  if (!quadric) return;
  glPushMatrix();
  glRotated(-90, 1, 0, 0);  // GLU's +Z becomes the object's +Y
  glTranslatef(0, 0, -FHeight / 2);
  if (HasPart(FParts, coSides)) gluCylinder(quadric.Get(), FBottomRadius, 0, FHeight, FSlices, FStacks);
  if (HasPart(FParts, coBottom)) {
    ApplyInvertedQuadricOrientation(quadric.Get());
    gluDisk(quadric.Get(), 0, FBottomRadius, FSlices, FLoops);
  }
  glPopMatrix();
}

// ---------------------------------------------------------------------------------------
// TNuvCylinder

TNuvCylinder::TNuvCylinder(TComponent* owner) : TNuvCylinderBase(owner) {}

void TNuvCylinder::SetParts(TCylinderParts value) { StoreGeometry(*this, FParts, value); }
void TNuvCylinder::SetTopRadius(float value) { StoreGeometry(*this, FTopRadius, value); }
void TNuvCylinder::SetAlignment(TCylinderAlignment value) { StoreGeometry(*this, FAlignment, value); }

void TNuvCylinder::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvCylinder*>(source)) {
    FParts = src->FParts;
    FTopRadius = src->FTopRadius;
  }
  TNuvCylinderBase::Assign(source);
}

TVector TNuvCylinder::UnscaledHalfExtents() const {
  const float r = std::max(std::fabs(FTopRadius), std::fabs(FBottomRadius));
  return {r, FHeight / 2, r, 0};
}

bool TNuvCylinder::IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint,
                                TVector* hitNormal) {
  TVector start = rayStart, vector = rayVector;
  start.W = 1;
  vector.W = 0;
  const TLocalRay ray{AbsToLocal(start), AbsToLocal(vector)};
  float top = FHeight / 2, bottom = -FHeight / 2;
  if (FAlignment == caTop) {
    top = 0;
    bottom = -FHeight;
  } else if (FAlignment == caBottom) {
    top = FHeight;
    bottom = 0;
  }
  const double r2 = static_cast<double>(FTopRadius) * FTopRadius;
  bool hit = false;
  TVector localHit{}, localNormal{};
  double tmin, tmax;
  if (ray.V.Y != 0) {
    const double t1 = (top - ray.S.Y) / static_cast<double>(ray.V.Y);
    if (t1 > 0 && HasPart(FParts, cyTop)) {
      const double x = ray.S.X + t1 * ray.V.X, z = ray.S.Z + t1 * ray.V.Z;
      if (x * x + z * z <= r2) {
        hit = true;
        localHit = LocalPoint(x, top, z);
        localNormal = {0, 1, 0, 0};
      }
    }
    const double t2 = (bottom - ray.S.Y) / static_cast<double>(ray.V.Y);
    if (t2 > 0 && HasPart(FParts, cyBottom) && (t2 < t1 || !HasPart(FParts, cyTop))) {
      const double x = ray.S.X + t2 * ray.V.X, z = ray.S.Z + t2 * ray.V.Z;
      if (x * x + z * z <= r2) {
        hit = true;
        localHit = LocalPoint(x, bottom, z);
        localNormal = {0, -1, 0, 0};
      }
    }
    tmin = std::min(t1, t2);
    tmax = std::max(t1, t2);
  } else {
    if (ray.S.Y > top || ray.S.Y < bottom) return false;
    tmin = -HUGE_VAL;
    tmax = HUGE_VAL;
  }
  if (HasPart(FParts, cySides)) {
    double t = 0;
    if (MinNonNegativeRoot(SideRoots(ray, FTopRadius), t) && tmin <= t && t < tmax) {
      hit = true;
      localHit = Vec4Combine(ray.S, ray.V, 1, static_cast<float>(t));
      localHit.W = 1;
      localNormal = {localHit.X, 0, localHit.Z, 0};
    }
  }
  if (!hit) return false;
  if (hitPoint) *hitPoint = LocalToAbs(localHit);
  if (hitNormal) *hitNormal = LocalToAbs(localNormal);
  return true;
}

void TNuvCylinder::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const TScopedQuadric quadric(*this);
  if (!quadric) return;
  glPushMatrix();
  glRotatef(-90, 1, 0, 0);
  if (FAlignment == caCenter)
    glTranslatef(0, 0, -FHeight / 2);
  else if (FAlignment == caTop)
    glTranslatef(0, 0, -FHeight);
  if (HasPart(FParts, cySides)) gluCylinder(quadric.Get(), FBottomRadius, FTopRadius, FHeight, FSlices, FStacks);
  if (HasPart(FParts, cyTop)) {
    glPushMatrix();
    glTranslatef(0, 0, FHeight);
    gluDisk(quadric.Get(), 0, FTopRadius, FSlices, FLoops);
    glPopMatrix();
  }
  if (HasPart(FParts, cyBottom)) {
    ApplyInvertedQuadricOrientation(quadric.Get());
    gluDisk(quadric.Get(), 0, FBottomRadius, FSlices, FLoops);
  }
  glPopMatrix();
}

// ---------------------------------------------------------------------------------------
// TNuvAnnulus

TNuvAnnulus::TNuvAnnulus(TComponent* owner) : TNuvCylinderBase(owner) {}

void TNuvAnnulus::SetParts(TAnnulusParts value) { StoreGeometry(*this, FParts, value); }
void TNuvAnnulus::SetBottomInnerRadius(float value) { StoreGeometry(*this, FBottomInnerRadius, value); }
void TNuvAnnulus::SetTopInnerRadius(float value) { StoreGeometry(*this, FTopInnerRadius, value); }
void TNuvAnnulus::SetTopRadius(float value) { StoreGeometry(*this, FTopRadius, value); }

void TNuvAnnulus::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvAnnulus*>(source)) {
    FParts = src->FParts;
    FTopRadius = src->FTopRadius;
    FTopInnerRadius = src->FTopInnerRadius;
    FBottomRadius = src->FBottomRadius;
    FBottomInnerRadius = src->FBottomInnerRadius;
  }
  TNuvCylinderBase::Assign(source);
}

TVector TNuvAnnulus::UnscaledHalfExtents() const {
  const float r = std::max(std::fabs(FTopRadius), std::fabs(FBottomRadius));
  return {r, FHeight / 2, r, 0};
}

bool TNuvAnnulus::IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint,
                               TVector* hitNormal) {
  TVector start = rayStart, vector = rayVector;
  start.W = 1;
  vector.W = 0;
  const TLocalRay ray{AbsToLocal(start), AbsToLocal(vector)};
  const float top = FHeight / 2, bottom = -FHeight / 2;
  const double outer2 = static_cast<double>(FTopRadius) * FTopRadius;
  const double inner2 = static_cast<double>(FTopInnerRadius) * FTopInnerRadius;
  bool hit = false, capHit = false;
  TVector localHit{}, localNormal{};
  double tmin, tmax;
  if (ray.V.Y != 0) {
    // The cap met first: the bottom one for a ray going up, the top one for a ray going down.
    const bool up = ray.V.Y >= 0;
    const float firstY = up ? bottom : top, secondY = up ? top : bottom;
    const bool firstPresent = HasPart(FParts, up ? anBottom : anTop);
    const bool secondPresent = HasPart(FParts, up ? anTop : anBottom);
    const auto capTest = [&](double t, float y) {
      const double x = ray.S.X + t * ray.V.X, z = ray.S.Z + t * ray.V.Z;
      const double d2 = x * x + z * z;
      if (d2 < inner2 || d2 > outer2) return false;
      localHit = LocalPoint(x, y, z);
      localNormal = {0, y == top ? 1.0f : -1.0f, 0, 0};
      return true;
    };
    const double t1 = (firstY - ray.S.Y) / static_cast<double>(ray.V.Y);
    if (t1 > 0 && firstPresent && capTest(t1, firstY)) hit = capHit = true;
    const double t2 = (secondY - ray.S.Y) / static_cast<double>(ray.V.Y);
    if (t2 > 0 && secondPresent && (t2 < t1 || !capHit) && capTest(t2, secondY)) hit = capHit = true;
    tmin = std::min(t1, t2);
    tmax = std::max(t1, t2);
  } else {
    if (ray.S.Y < bottom || ray.S.Y > top) return false;
    tmin = -HUGE_VAL;
    tmax = HUGE_VAL;
  }
  TDoubleArray slots(4, -1.0);
  const auto wall = [&](double radius, std::size_t first) {
    const TDoubleArray roots = SideRoots(ray, radius);
    for (std::size_t i = 0; i < roots.size() && i < 2; ++i)
      if (tmin < roots[i] && roots[i] < tmax && !capHit) slots[first + i] = roots[i];
  };
  if (HasPart(FParts, anOuterSides)) wall(FTopRadius, 0);
  if (HasPart(FParts, anInnerSides)) wall(FTopInnerRadius, 2);
  double t = 0;
  if (MinNonNegativeRoot(slots, t) && tmin <= t && t < tmax) {
    hit = true;
    localHit = Vec4Combine(ray.S, ray.V, 1, static_cast<float>(t));
    localHit.W = 1;
    localNormal = {localHit.X, 0, localHit.Z, 0};
  }
  if (!hit) return false;
  if (hitPoint) *hitPoint = LocalToAbs(localHit);
  if (hitNormal) *hitNormal = LocalToAbs(localNormal);
  return true;
}

void TNuvAnnulus::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const TScopedQuadric quadric(*this);
  if (!quadric) return;
  glPushMatrix();
  glRotatef(-90, 1, 0, 0);
  glTranslatef(0, 0, -FHeight / 2);
  if (HasPart(FParts, anOuterSides))
    gluCylinder(quadric.Get(), FBottomRadius, FTopRadius, FHeight, FSlices, FStacks);
  if (HasPart(FParts, anTop)) {
    glPushMatrix();
    glTranslatef(0, 0, FHeight);
    gluDisk(quadric.Get(), FTopInnerRadius, FTopRadius, FSlices, FLoops);
    glPopMatrix();
  }
  if (HasPart(FParts, anInnerSides) || HasPart(FParts, anBottom)) {
    ApplyInvertedQuadricOrientation(quadric.Get());
    if (HasPart(FParts, anBottom)) gluDisk(quadric.Get(), FBottomInnerRadius, FBottomRadius, FSlices, FLoops);
    if (HasPart(FParts, anInnerSides))
      gluCylinder(quadric.Get(), FBottomInnerRadius, FTopInnerRadius, FHeight, FSlices, FStacks);
  }
  glPopMatrix();
}

// ---------------------------------------------------------------------------------------
// TNuvArrowLine

TNuvArrowLine::TNuvArrowLine(TComponent* owner) : TNuvCylinderBase(owner) { SetBottomRadius(0.1f); }

void TNuvArrowLine::SetSingle(float& field, float value) { StoreGeometry(*this, field, value); }
void TNuvArrowLine::SetParts(TArrowLineParts value) { StoreGeometry(*this, FParts, value); }
void TNuvArrowLine::SetTopRadius(float value) { SetSingle(FTopRadius, value); }
void TNuvArrowLine::SetTopArrowHeadHeight(float value) { SetSingle(FTopArrowHeadHeight, value); }
void TNuvArrowLine::SetTopArrowHeadRadius(float value) { SetSingle(FTopArrowHeadRadius, value); }
void TNuvArrowLine::SetBottomArrowHeadHeight(float value) { SetSingle(FBottomArrowHeadHeight, value); }
void TNuvArrowLine::SetBottomArrowHeadRadius(float value) { SetSingle(FBottomArrowHeadRadius, value); }
void TNuvArrowLine::SetHeadStackingStyle(TArrowHeadStackingStyle value) {
  StoreGeometry(*this, FHeadStackingStyle, value);
}

void TNuvArrowLine::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvArrowLine*>(source)) {
    FParts = src->FParts;
    FTopRadius = src->FTopRadius;
    FTopArrowHeadHeight = src->FTopArrowHeadHeight;
    FTopArrowHeadRadius = src->FTopArrowHeadRadius;
    FBottomArrowHeadHeight = src->FBottomArrowHeadHeight;
    FBottomArrowHeadRadius = src->FBottomArrowHeadRadius;
    FHeadStackingStyle = src->FHeadStackingStyle;
  }
  TNuvCylinderBase::Assign(source);
}

void TNuvArrowLine::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const float f = FHeadStackingStyle == ahssIncluded ? 1.0f : (FHeadStackingStyle == ahssCentered ? 0.5f : 0.0f);
  float length = FHeight, z0 = -FHeight / 2;
  const TScopedQuadric quadric(*this);
  if (!quadric) return;
  GLUquadric* q = quadric.Get();
  const bool line = HasPart(FParts, alLine);
  const bool topHead = HasPart(FParts, alTopArrow), bottomHead = HasPart(FParts, alBottomArrow);
  if (topHead) {
    length -= FTopArrowHeadHeight * f;
    glPushMatrix();
    glTranslatef(0, 0, FHeight / 2 - FTopArrowHeadHeight * f);
    gluCylinder(q, FTopArrowHeadRadius, 0, FTopArrowHeadHeight, FSlices, FStacks);
    ApplyInvertedQuadricOrientation(q);
    gluDisk(q, line ? FTopRadius : 0, FTopArrowHeadRadius, FSlices, FLoops);  // a ring around the rod
    glPopMatrix();
  }
  if (bottomHead) {
    length -= FBottomArrowHeadHeight * f;
    z0 += FBottomArrowHeadHeight * f;
    glPushMatrix();
    glRotatef(180, 1, 0, 0);
    glTranslatef(0, 0, FHeight / 2 - FBottomArrowHeadHeight * f);
    ApplyQuadricOrientation(q);
    gluCylinder(q, FBottomArrowHeadRadius, 0, FBottomArrowHeadHeight, FSlices, FStacks);
    ApplyInvertedQuadricOrientation(q);
    gluDisk(q, line ? FBottomRadius : 0, FBottomArrowHeadRadius, FSlices, FLoops);
    glPopMatrix();
  }
  if (length > 0 && line) {
    glPushMatrix();
    glTranslatef(0, 0, z0);
    ApplyQuadricOrientation(q);
    gluCylinder(q, FBottomRadius, FTopRadius, length, FSlices, FStacks);
    if (!topHead) {
      glPushMatrix();
      glTranslatef(0, 0, length);
      gluDisk(q, 0, FTopRadius, FSlices, FLoops);
      glPopMatrix();
    }
    if (!bottomHead) {
      ApplyInvertedQuadricOrientation(q);
      gluDisk(q, 0, FBottomRadius, FSlices, FLoops);
    }
    glPopMatrix();
  }
}

// ---------------------------------------------------------------------------------------
// TNuvTorus

TNuvTorus::TNuvTorus(TComponent* owner) : TNuvSceneObject(owner) {}

// Signed on purpose: a negative count taken as unsigned would be four billion rings.
void TNuvTorus::SetRings(int value) {
  if (value == static_cast<std::int64_t>(FRings)) return;
  FRings = static_cast<unsigned>(std::max(value, 2));
  GeometryChanged();
}

void TNuvTorus::SetSides(int value) {
  if (value == static_cast<std::int64_t>(FSides)) return;
  FSides = static_cast<unsigned>(std::max(value, 3));
  GeometryChanged();
}

void TNuvTorus::SetMinorRadius(float value) { StoreGeometry(*this, FMinorRadius, value); }
void TNuvTorus::SetMajorRadius(float value) { StoreGeometry(*this, FMajorRadius, value); }

TVector TNuvTorus::UnscaledHalfExtents() const {
  const float r = std::fabs(FMajorRadius) + std::fabs(FMinorRadius);
  return {r, r, std::fabs(FMinorRadius), 0};
}

bool TNuvTorus::IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint,
                             TVector* hitNormal) {
  TVector start = rayStart, vector = rayVector;
  start.W = 1;
  vector.W = 0;
  const TVector s = AbsToLocal(start);
  TVector v = AbsToLocal(vector);
  Vec4Normalize(v);
  const double R2 = static_cast<double>(FMajorRadius) * FMajorRadius;
  const double r2 = static_cast<double>(FMinorRadius) * FMinorRadius;
  const double sx = s.X, sy = s.Y, sz = s.Z, vz = v.Z;
  const double k = static_cast<double>(sx) * v.X + sy * v.Y + sz * v.Z;
  const double d = sx * sx + sy * sy + sz * sz - (R2 + r2);
  // (|p|^2 - R^2 - r^2)^2 = 4 R^2 (r^2 - z^2) along p = s + t v.
  const double c[5] = {d * d - 4 * R2 * (r2 - sz * sz), 4 * k * d + 8 * R2 * sz * vz, 4 * k * k + 2 * d + 4 * R2 * vz * vz,
                       4 * k, 1};
  double best = 1e20;
  bool found = false;
  for (const double root : SolveQuartic(c))
    if (root > 0 && root < best) {
      best = root;
      found = true;
    }
  if (!found) return false;
  TVector p = Vec4Combine(s, v, 1, static_cast<float>(best));
  p.W = 1;
  if (hitPoint) *hitPoint = LocalToAbs(p);
  if (hitNormal) {
    // From the nearest point of the tube's centre circle.
    const float len = std::sqrt(p.X * p.X + p.Y * p.Y);
    const float f = FMajorRadius / (len + 0.000001f);
    const TVector n{p.X - p.X * f, p.Y - p.Y * f, p.Z, 0};
    *hitNormal = LocalToAbs(n);
  }
  return true;
}

void TNuvTorus::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const float twoPi = 6.2831855f;
  const float dTheta = twoPi / static_cast<float>(FRings), dPhi = twoPi / static_cast<float>(FSides);
  const float invRings = 1.0f / static_cast<float>(FRings), invSides = 1.0f / static_cast<float>(FSides);
  float theta0 = 0, c0 = 1, s0 = 0;
  for (unsigned k = 0; k < FRings; ++k) {
    const float theta1 = theta0 + dTheta;
    float s1, c1;
    sincosf(theta1, &s1, &c1);
    // The ring direction's texture coordinate: k / Rings, once around the main circle.
    const float sNext = static_cast<float>(k + 1) * invRings, sThis = static_cast<float>(k) * invRings;
    glBegin(GL_QUAD_STRIP);
    float phi = 0;
    for (unsigned j = FSides + 1; j-- > 0;) {
      phi += dPhi;
      float sPhi, cPhi;
      sincosf(phi, &sPhi, &cPhi);
      const float dist = FMinorRadius * cPhi + FMajorRadius;
      const float t = static_cast<float>(j) * invSides;
      MtTexCoord2f(sNext, t);
      glNormal3f(c1 * cPhi, -s1 * cPhi, sPhi);
      glVertex3f(c1 * dist, -s1 * dist, FMinorRadius * sPhi);
      MtTexCoord2f(sThis, t);
      glNormal3f(c0 * cPhi, -s0 * cPhi, sPhi);
      glVertex3f(c0 * dist, -s0 * dist, FMinorRadius * sPhi);
    }
    glEnd();
    theta0 = theta1;
    c0 = c1;
    s0 = s1;
  }
}

// =======================================================================================
// Lines and polygons

namespace {

const struct TNuvLinesStartUp {
  TNuvLinesStartUp() {
    RegisterSceneObjectClass<TNuvLines>("TNuvLines");
    RegisterSceneObjectClass<TNuvPolygon>("TNuvPolygon");
  }
} gLinesStartUp;

// The highest evaluator order the driver takes; OpenGL promises at least 8.
int MaxEvalOrder() {
  GLint order = 8;
  glGetIntegerv(GL_MAX_EVAL_ORDER, &order);
  return order;
}

// A NURBS renderer for one curve, deleted on every way out.
class TScopedNurbs {
public:
  TScopedNurbs() : FNurbs(gluNewNurbsRenderer()) {}
  ~TScopedNurbs() {
    if (FNurbs) gluDeleteNurbsRenderer(FNurbs);
  }
  TScopedNurbs(const TScopedNurbs&) = delete;
  TScopedNurbs& operator=(const TScopedNurbs&) = delete;
  GLUnurbs* Get() const { return FNurbs; }

private:
  GLUnurbs* FNurbs;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// TNuvLineBase

TNuvLineBase::TNuvLineBase(TComponent* owner)
    : TNuvImmaterialSceneObject(owner), FLineColor(std::make_unique<TNuvColor>(this, ColorWhite)) {}

TNuvLineBase::~TNuvLineBase() = default;

void TNuvLineBase::SetLineColor(const TNuvColor* value) {
  FLineColor->SetInitialColor(value->Color());
  GeometryChanged();
}

void TNuvLineBase::SetLinePattern(std::uint16_t value) { StoreGeometry(*this, FLinePattern, value); }
void TNuvLineBase::SetLineWidth(float value) { StoreGeometry(*this, FLineWidth, value); }
void TNuvLineBase::SetAntiAliased(bool value) { StoreGeometry(*this, FAntiAliased, value); }

void TNuvLineBase::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TNuvLineBase*>(source);
  if (!src) return TNuvImmaterialSceneObject::Assign(source);
  FLineColor->SetInitialColor(src->FLineColor->Color());
  FLinePattern = src->FLinePattern;
  FLineWidth = src->FLineWidth;
  FAntiAliased = src->FAntiAliased;
  GeometryChanged();
}

void TNuvLineBase::ApplyLineStyle() const {
  glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_LINE_BIT | GL_CURRENT_BIT);
  glDisable(GL_LIGHTING);
  if (FLinePattern != 0xFFFF) {
    glEnable(GL_LINE_STIPPLE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glLineStipple(1, FLinePattern);
  }
  if (FAntiAliased)
    glEnable(GL_LINE_SMOOTH);
  else
    glDisable(GL_LINE_SMOOTH);
  glLineWidth(FLineWidth);
  const TVector& color = FLineColor->Color();
  if (color.W != 1) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4fv(&color.X);
  } else {
    glColor3fv(&color.X);
  }
}

void TNuvLineBase::RevertLineStyle() const { glPopAttrib(); }

// ---------------------------------------------------------------------------------------
// TNuvLinesNode, TNuvLinesNodes

TNuvLinesNode::TNuvLinesNode(TCollection* collection) : TNuvNode(collection) {
  const TNuvLines* lines = Lines();
  FColor = std::make_unique<TNuvColor>(this, lines ? lines->NodeColor()->Color() : TVector{0, 0, 1, 1},
                                       [this](TObject*) {
                                         if (auto* nodes = dynamic_cast<TNuvNodes*>(Collection())) nodes->SignalChange();
                                       });
}

TNuvLinesNode::~TNuvLinesNode() = default;

TNuvLines* TNuvLinesNode::Lines() const {
  return Collection() ? dynamic_cast<TNuvLines*>(Collection()->GetOwner()) : nullptr;
}

void TNuvLinesNode::SetColor(const TNuvColor* value) { FColor->Assign(const_cast<TNuvColor*>(value)); }

bool TNuvLinesNode::IsColorStored() const {
  const TNuvLines* lines = Lines();
  return !lines || !Vec4Equal(FColor->Color(), lines->NodeColor()->Color());
}

void TNuvLinesNode::Assign(TPersistent* source) {
  TNuvNode::Assign(source);
  if (auto* src = dynamic_cast<TNuvLinesNode*>(source)) FColor->SetColor(src->FColor->Color());
}

void TNuvLinesNodes::SignalChange() {
  if (UpdateCount() != 0) return;
  if (auto* owner = dynamic_cast<TNuvBaseSceneObject*>(GetOwner())) owner->GeometryChanged();
}

// ---------------------------------------------------------------------------------------
// TNuvLines

TNuvLines::TNuvLines(TComponent* owner)
    : TNuvLineBase(owner),
      FNodes(std::make_unique<TNuvLinesNodes>(this)),
      FNodeColor(std::make_unique<TNuvColor>(this, TVector{0, 0, 1, 1}, [this](TObject*) { NodeColorChanged(); })),
      FNURBSKnots(std::make_unique<TSingleList>()) {}

TNuvLines::~TNuvLines() {
  FNodes.reset();
  FNodeColor.reset();
  FNURBSKnots.reset();
}

void TNuvLines::SetNodes(TNuvLinesNodes* value) {
  FNodes->Assign(value);
  GeometryChanged();
}

void TNuvLines::SetNodesAspect(TLineNodesAspect value) { StoreGeometry(*this, FNodesAspect, value); }
void TNuvLines::SetSplineMode(TLineSplineMode value) { StoreGeometry(*this, FSplineMode, value); }

void TNuvLines::SetDivision(int value) {
  if (value == FDivision) return;
  FDivision = std::max(value, 1);
  GeometryChanged();
}

void TNuvLines::SetOptions(TLinesOptions value) {
  FOptions = value;
  GeometryChanged();
}

void TNuvLines::SetNodeSize(float value) {
  FNodeSize = value > 0 ? value : 1;
  GeometryChanged();
}

void TNuvLines::SetNodeColor(const TNuvColor* value) {
  FNodeColor->SetColor(value->Color());  // through NodeColorChanged
  GeometryChanged();
}

void TNuvLines::NodeColorChanged() {
  const TVector& color = FNodeColor->Color();
  FNodes->BeginUpdate();
  for (int i = 0; i < FNodes->Count(); ++i) {
    TNuvColor* c = FNodes->Items(i)->Color();
    if (Vec4Equal(c->Color(), FPreviousNodeColor)) c->SetColor(color);
  }
  FPreviousNodeColor = color;
  FNodes->EndUpdate();
}

void TNuvLines::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvLines*>(source)) {
    // The node colour first and without recolouring: the copied nodes keep their colours.
    FNodeColor->SetInitialColor(src->FNodeColor->Color());
    FPreviousNodeColor = src->FNodeColor->Color();
    SetNodes(src->FNodes.get());
    FNodesAspect = src->FNodesAspect;
    FDivision = src->FDivision;
    FSplineMode = src->FSplineMode;
  }
  TNuvLineBase::Assign(source);
}

TVector TNuvLines::UnscaledHalfExtents() const {
  TVector extents{0, 0, 0, 0};
  for (int i = 0; i < FNodes->Count(); ++i) {
    const TVector& c = FNodes->Items(i)->Coords();
    extents.X = std::max(extents.X, std::fabs(c.X));
    extents.Y = std::max(extents.Y, std::fabs(c.Y));
    extents.Z = std::max(extents.Z, std::fabs(c.Z));
  }
  return extents;
}

void TNuvLines::EmitGeometry(TRenderContextInfo& rci) {
  const int count = FNodes->Count();
  if (count < 2) return;
  ApplyLineStyle();
  try {
    EmitCurve();
  } catch (...) {
    RevertLineStyle();
    throw;
  }
  RevertLineStyle();
  if (FNodesAspect != lnaInvisible) EmitMarkers(rci);
}

void TNuvLines::EmitCurve() {
  const int count = FNodes->Count();
  const bool colored = (FOptions >> loUseNodeColorForLines) & 1u;
  const bool bezier = FSplineMode == lsmBezierSpline, nurbs = FSplineMode == lsmNURBSCurve;
  std::vector<TAffineVector> points;
  if (bezier || nurbs) {
    points.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) points[static_cast<std::size_t>(i)] = FNodes->Items(i)->Affine();
  }
  // One evaluator control point per node: more than the driver's highest order would be
  // refused with an error, so such a curve is not drawn.
  const bool bezierCurve = bezier && count <= MaxEvalOrder();
  if (bezierCurve) {
    glPushAttrib(GL_EVAL_BIT);
    glMap1f(GL_MAP1_VERTEX_3, 0, 1, 3, count, &points[0].X);
    glEnable(GL_MAP1_VERTEX_3);
  }
  if (!(nurbs && FDivision >= 2) && !(bezier && !bezierCurve)) {
    glBegin(GL_LINE_STRIP);
    if (FDivision > 1 && FSplineMode == lsmCubicSpline) {
      const std::unique_ptr<TCubicSpline> spline = FNodes->CreateSpline();
      const float step = 1.0f / static_cast<float>(FDivision);
      for (int a = 0; a <= (count - 1) * FDivision; ++a) {
        if (colored) {
          const int b = a / FDivision;
          const TVector& from = FNodes->Items(b)->Color()->Color();
          const TVector c = b + 1 < count
                                ? Vec4Interpolate(from, FNodes->Items(b + 1)->Color()->Color(),
                                                  static_cast<float>(a % FDivision) * step)
                                : from;
          glColor4fv(&c.X);
        }
        const TAffineVector p = spline->EvaluateAffine(static_cast<float>(a) * step);
        glVertex3fv(&p.X);
      }
    } else if (FDivision > 1 && bezier) {
      for (int a = 0; a <= FDivision; ++a) glEvalCoord1f(static_cast<float>(a) / static_cast<float>(FDivision));
    } else {
      for (int i = 0; i < count; ++i) {
        const TNuvLinesNode* node = FNodes->Items(i);
        if (colored) glColor4fv(&node->Color()->Color().X);
        glVertex3fv(node->DataPointer());
      }
    }
    glEnd();
  }
  if (nurbs && FDivision >= 2 && NURBSOrder > 0 && FNURBSKnots->Count() > 0) {
    const TScopedNurbs renderer;
    // GLU takes knot count - order control points from the node array: a knot list that
    // does not match the nodes would make it read past them. Knots must not decrease.
    const int knots = FNURBSKnots->Count();
    bool valid = renderer.Get() && knots == count + NURBSOrder && NURBSOrder <= MaxEvalOrder();
    for (int i = 1; valid && i < knots; ++i) valid = FNURBSKnots->List()[i] >= FNURBSKnots->List()[i - 1];
    if (valid) {
      gluNurbsProperty(renderer.Get(), GLU_SAMPLING_TOLERANCE, NURBSTolerance);
      gluNurbsProperty(renderer.Get(), GLU_DISPLAY_MODE, GLU_FILL);
      gluBeginCurve(renderer.Get());
      gluNurbsCurve(renderer.Get(), knots, FNURBSKnots->List(), 3, &points[0].X, NURBSOrder, GL_MAP1_VERTEX_3);
      gluEndCurve(renderer.Get());
    }
  }
  if (bezierCurve) glPopAttrib();
}

void TNuvLines::EmitMarkers(TRenderContextInfo& rci) {
  glPushAttrib(GL_ENABLE_BIT);
  if (!rci.SkipBlending) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  for (int i = 0; i < FNodes->Count(); ++i) {
    const TNuvLinesNode* node = FNodes->Items(i);
    glPushMatrix();
    glTranslatef(node->X(), node->Y(), node->Z());
    switch (FNodesAspect) {
      case lnaAxes: DrawAxesLines(rci, 0xCCCC, FNodeSize / 2); break;
      case lnaCube: EmitWireframeCube(false, node->Color()->Color(), FNodeSize); break;
      case lnaDodecahedron:
        SetMaterialColorsCached(GL_FRONT, ColorBlack, TVector{0.2f, 0.2f, 0.2f, 1}, node->Color()->Color(), ColorBlack,
                                0);
        if (FNodeSize != 1) {
          glPushMatrix();
          glScalef(FNodeSize, FNodeSize, FNodeSize);
          EmitDodecahedron();
          glPopMatrix();
        } else {
          EmitDodecahedron();
        }
        break;
      default:
        glPopMatrix();
        glPopAttrib();
        NUV_ASSERT(false);
    }
    glPopMatrix();
  }
  glPopAttrib();
}

// ---------------------------------------------------------------------------------------
// TNuvPolygonBase, TNuvPolygon

std::unique_ptr<TNuvNodes> TNuvPolygonBase::MakeNodeCollection(TNuvPolygonBase* owner) {
  return std::make_unique<TNuvNodes>(owner);
}

TNuvPolygonBase::TNuvPolygonBase(TComponent* owner) : TNuvPolygonBase(owner, &MakeNodeCollection) {}

TNuvPolygonBase::TNuvPolygonBase(TComponent* owner, TNodeCollectionMaker makeNodeCollection)
    : TNuvSceneObject(owner), FNodes(makeNodeCollection(this)) {}

TNuvPolygonBase::~TNuvPolygonBase() { FNodes.reset(); }

void TNuvPolygonBase::SetDivision(int value) {
  if (value == FDivision) return;
  FDivision = std::max(value, 1);
  GeometryChanged();
}

void TNuvPolygonBase::SetSplineMode(TLineSplineMode value) { StoreGeometry(*this, FSplineMode, value); }

void TNuvPolygonBase::SetNodes(TNuvNodes* value) {
  FNodes->Assign(value);
  GeometryChanged();
}

void TNuvPolygonBase::SignalChange(TObject* sender) {
  if (sender && sender == FNodes.get()) GeometryChanged();
  TNuvSceneObject::SignalChange(sender);
}

void TNuvPolygonBase::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvPolygonBase*>(source)) {
    SetNodes(src->FNodes.get());
    FDivision = src->FDivision;
    FSplineMode = src->FSplineMode;
  }
  TNuvSceneObject::Assign(source);
}

TNuvPolygon::TNuvPolygon(TComponent* owner) : TNuvPolygonBase(owner) {}

TNuvPolygon::~TNuvPolygon() = default;

void TNuvPolygon::SetParts(TPolygonParts value) { StoreGeometry(*this, FParts, value); }

void TNuvPolygon::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvPolygon*>(source)) FParts = src->FParts;
  TNuvPolygonBase::Assign(source);
}

void TNuvPolygon::EmitGeometry(TRenderContextInfo& /*rci*/) {
  TNuvNodes* nodes = Nodes();
  if (nodes->Count() < 2) return;
  TAffineVector normal = nodes->PlaneNormal();
  const bool hasNormal = !Vec3IsZero(normal);
  const int divisions = SplineMode() == lsmLines ? 1 : Division();
  if (HasPart(FParts, ppTop)) nodes->RenderTessellatedPolygon(true, hasNormal ? &normal : nullptr, divisions, false);
  if (HasPart(FParts, ppBottom)) {
    Vec3Negate(normal);
    nodes->RenderTessellatedPolygon(true, hasNormal ? &normal : nullptr, divisions, true);
  }
}

// NuvEngine's link options (--undefined of this name) keep this object, and with it the
// class registrations above, in every program linking the library.
extern "C" void NuvObjectsStartUpAnchor() {}

}  // namespace nuv
