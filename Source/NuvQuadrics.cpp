/*
 * Draws seven curved shapes with immediate-mode OpenGL and finds where a ray meets five of them.
 * The sphere and the torus compute their own vertices; the others hand their dimensions to GLU
 * through a short-lived quadric that carries the object's normal settings. Property setters store
 * a value and announce it through GeometryChanged, while Assign writes the fields directly and
 * then passes the source up the class chain. Ray tests mostly work in local space, where the
 * shapes have simple equations, and bring the hit point and normal back to world space at the end.
 * Constructing one static object registers the classes.
 */
#include <Nuv/NuvQuadrics.h>

#include <cmath>

#include "OpenGL12Calls.h"
#include <Nuv/NuvStore.h>
#include <Nuv/Polynomials.h>
#include "Private/NuvPrimitiveHelpers.h"
#include <Nuv/XOpenGL.h>

namespace nuv {

// The assertions of the primitives family name its unit, Source/NuvObjects.
#undef NUV_ASSERTION_FILE
#define NUV_ASSERTION_FILE "Source/NuvObjects.cpp"

namespace {

// Degrees to radians with the single-precision factor, the angle then carried in extended
// precision through the trigonometry.
long double ExtendedRadians(int degrees) { return static_cast<long double>(degrees) * 0.017453292f; }

// Sine and cosine of one angle, kept in extended precision until a vertex is built, so that
// repeated angle steps lose little before the cast to float.
struct TSinCos {
  long double S, C;
};
TSinCos SinCosOf(long double a) {
  TSinCos r{};
  sincosl(a, &r.S, &r.C);
  return r;
}

}  // namespace

// =======================================================================================
// TNuvQuadricObject

TNuvQuadricObject::TNuvQuadricObject(TComponent* owner) : TNuvSceneObject(owner) {}

void TNuvQuadricObject::SetNormals(TNormalSmoothing value) {
  StoreAndSignal(FNormals, value, [this] { GeometryChanged(); });
}

void TNuvQuadricObject::SetNormalDirection(TNormalDirection value) {
  StoreAndSignal(FNormalDirection, value, [this] { GeometryChanged(); });
}

// A source of another class, or a null one, fails the cast and copies nothing here, but it is
// still passed to the base. The Assign methods below follow the same pattern.
void TNuvQuadricObject::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvQuadricObject*>(source)) {
    FNormals = src->FNormals;
    FNormalDirection = src->FNormalDirection;
  }
  TNuvSceneObject::Assign(source);
}

// Sets up a fresh quadric for filled drawing with the object's normals, orientation and texture
// coordinates. TScopedQuadric calls it once per draw; afterwards only the orientation is changed,
// by the two methods below.
void TNuvQuadricObject::PrepareQuadric(GLUquadric* quadric) const {
  gluQuadricDrawStyle(quadric, GLU_FILL);
  static const GLenum modes[] = {GLU_FLAT, GLU_SMOOTH, GLU_NONE};
  // The enumeration value indexes the table above, so the order nsFlat, nsSmooth, nsNone must
  // match it; the check has to come before the lookup.
  NUV_ASSERT_RULE(FNormals <= nsNone, "the normals must be nsFlat, nsSmooth or nsNone");
  gluQuadricNormals(quadric, modes[FNormals]);
  ApplyQuadricOrientation(quadric);
  gluQuadricTexture(quadric, GL_TRUE);
}

// Orientation is state held by the quadric and applies to each later GLU call on it. Code that has
// switched to the inverted form must call this again before drawing an outward surface.
void TNuvQuadricObject::ApplyQuadricOrientation(GLUquadric* quadric) const {
  gluQuadricOrientation(quadric, FNormalDirection == ndInside ? GLU_INSIDE : GLU_OUTSIDE);
}

// For surfaces that face against GLU's own direction. A GLU disk faces +Z when oriented outside,
// so a bottom cap, which must face -Z, needs the opposite setting.
void TNuvQuadricObject::ApplyInvertedQuadricOrientation(GLUquadric* quadric) const {
  gluQuadricOrientation(quadric, FNormalDirection == ndInside ? GLU_OUTSIDE : GLU_INSIDE);
}

// =======================================================================================
// TNuvSphere

TNuvSphere::TNuvSphere(TComponent* owner) : TNuvQuadricObject(owner) {}

void TNuvSphere::SetRadius(float value) {
  StoreAndSignal(FRadius, value, [this] { GeometryChanged(); });
}

void TNuvSphere::SetSlices(int value) {
  if (value == 0) value = 1;  // never zero: the steps divide by it
  StoreAndSignal(FSlices, value, [this] { GeometryChanged(); });
}

void TNuvSphere::SetStacks(int value) {
  // Same guard as for the slices: both the latitude step and the texture step divide by the stack
  // count.
  if (value == 0) value = 1;
  StoreAndSignal(FStacks, value, [this] { GeometryChanged(); });
}

// Latitude in whole degrees, clamped before the comparison: 120 becomes 90, and if the top is
// already 90 nothing is signalled.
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

// Longitude in whole degrees, clamped to 0..360 and checked against the current Stop. To move a
// range upwards, set Stop first: going from 0..90 to 100..200, Start = 100 would be checked
// against the old 90.
void TNuvSphere::SetStart(int value) {
  const auto v = static_cast<TAngleLimit2>(std::clamp(value, 0, 360));
  if (v == FStart) return;
  NUV_ASSERT_RULE(v <= FStop, "Start must not be above Stop");
  FStart = v;
  GeometryChanged();
}

// The mirror of SetStart: to move a range downwards, set Start first, or the new Stop may fall
// below the old Start.
void TNuvSphere::SetStop(int value) {
  const auto v = static_cast<TAngleLimit2>(std::clamp(value, 0, 360));
  if (v == FStop) return;
  NUV_ASSERT_RULE(v >= FStart, "Stop must not be below Start");
  FStop = v;
  GeometryChanged();
}

void TNuvSphere::SetTopCap(TCapType value) {
  StoreAndSignal(FTopCap, value, [this] { GeometryChanged(); });
}

void TNuvSphere::SetBottomCap(TCapType value) {
  StoreAndSignal(FBottomCap, value, [this] { GeometryChanged(); });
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

// Gives the box of the full sphere even when the angle limits cut part of it away. The radius may
// be negative, hence the absolute value.
TVector TNuvSphere::UnscaledHalfExtents() const {
  const float r = std::fabs(FRadius);
  return {r, r, r, 0};
}

// Moves the ray into local space, where the sphere is centred on the origin, and reports the first
// of the intersections found. Either output pointer may be null when the caller does not want that
// result.
bool TNuvSphere::IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint,
                              TVector* hitNormal) {
  const TVector localStart = AbsToLocal(rayStart);
  TVector localVector = AbsToLocal(rayVector);
  // W is cleared before normalising so that only X, Y and Z count towards the length.
  localVector.W = 0;
  Vec4Normalize(localVector);
  localVector.W = 0;
  TVector hit1{}, hit2{};
  if (RaySphereIntersect(localStart, localVector, TVector{0, 0, 0, 1}, FRadius, hit1, hit2) == 0) return false;
  // W = 1 marks a position, so the object's translation applies to it on the way back to world
  // space.
  hit1.W = 1;
  if (hitPoint) *hitPoint = LocalToAbs(hit1);
  if (hitNormal) {
    // With the centre at the origin, the hit position is itself the outward direction. W = 0 keeps
    // the translation out of it; the vector is not normalised here.
    TVector direction = hit1;
    direction.W = 0;
    *hitNormal = LocalToAbs(direction);
  }
  return true;
}

// Builds a unit sphere from an optional top cap, one triangle strip per stack and an optional
// bottom cap, and lets the matrix apply the radius. When the normals point inside, the front face
// is inverted and each normal is negated, so culling and lighting agree.
void TNuvSphere::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const bool inside = NormalDirection() == ndInside;
  glPushAttrib(GL_POLYGON_BIT);
  // Undone by the matching call at the end; the two must stay paired, with no return between them.
  if (inside) InvertFrontFace();

  const long double phiTop = ExtendedRadians(FTop), phiBottom = ExtendedRadians(FBottom);
  const long double thetaStart = ExtendedRadians(FStart), thetaStop = ExtendedRadians(FStop);
  // Angle between neighbouring columns: Start 0, Stop 360 and 16 slices give 22.5 degrees, carried
  // here in radians.
  const long double stepTheta = (thetaStop - thetaStart) / FSlices;
  // Positive when Top lies above Bottom, and subtracted as the strips go down: from 90 to -90 in
  // 18 stacks, each strip covers 10 degrees.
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
    // Flat caps use this one normal for the whole fan; centre caps use it for the hub only.
    const TAffineVector centreNormal{0, poleY * sign, 0};
    glBegin(GL_TRIANGLE_FAN);
    MtTexCoord2f(0.5f, 0.5f);
    glNormal3fv(&centreNormal.X);
    // The hub decides the shape of the cap: at the sphere's centre the fan becomes a cone cut into
    // the ball, at the height of the rim it is a flat disc.
    if (cap == ctCenter)
      glVertex3f(0, 0, 0);
    else
      glVertex3f(0, sPhi, 0);
    long double theta = theta0;
    // One more vertex than slices, so that the last triangle reaches the end angle: 16 slices need
    // 17 rim points.
    for (int i = 0; i <= FSlices; ++i) {
      const TSinCos t = SinCosOf(theta);
      const TAffineVector v{static_cast<float>(cPhi * t.S), sPhi, static_cast<float>(cPhi * t.C)};
      // Maps the rim onto a circle inscribed in the texture, whose middle is the hub. Theta 0 has
      // sine 0 and cosine 1 and lands on (0.5, 1).
      MtTexCoord2f(static_cast<float>(t.S * 0.5L + 0.5L), static_cast<float>(t.C * 0.5L + 0.5L));
      if (cap == ctCenter) {
        // The surface of a centre cap runs along v from the hub to the rim, so its normal is what
        // remains of the pole direction once the part along v is removed.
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

  // A top at 90 degrees already closes at the pole and needs no cap. Cap types other than these
  // two leave the opening as it is.
  if (FTop < 90 && (FTopCap == ctCenter || FTopCap == ctFlat)) emitCap(FTopCap, phiTop, thetaStart, stepTheta, 1);

  // Body: strips from the top down, each starting on its upper latitude.
  const float invSlices = 1.0f / static_cast<float>(FSlices);
  const float invStacks = 1.0f / static_cast<float>(FStacks);
  // phi1 is the upper and phi2 the lower latitude of the current strip; both move down by stepPhi
  // after each one.
  long double phi1 = phiTop, phi2 = phiTop - stepPhi;
  for (int j = 0; j < FStacks; ++j) {
    // The texture runs from 1 at the top edge to 0 at the bottom: with 4 stacks the first strip
    // covers 1 to 0.75.
    const float t1 = 1.0f - static_cast<float>(j) * invStacks;
    const float t2 = 1.0f - static_cast<float>(j + 1) * invStacks;
    const TSinCos p1 = SinCosOf(phi1), p2 = SinCosOf(phi2);
    const auto s1 = static_cast<float>(p1.S), s2 = static_cast<float>(p2.S);
    glBegin(GL_TRIANGLE_STRIP);
    long double theta = thetaStart;
    // The end column gets its own vertices even on a full turn, where it coincides with the first,
    // because its texture coordinate is 1 instead of 0.
    for (int i = 0; i <= FSlices; ++i) {
      const TSinCos t = SinCosOf(theta);
      const TAffineVector v1{static_cast<float>(p1.C * t.S), s1, static_cast<float>(p1.C * t.C)};
      const TAffineVector v2{static_cast<float>(p2.C * t.S), s2, static_cast<float>(p2.C * t.C)};
      const float s = static_cast<float>(i) * invSlices;
      // Upper point first, then lower, with theta increasing: this makes the triangles
      // counter-clockwise seen from outside. Swapping the two would turn the body inside out.
      MtTexCoord2f(s, t1);
      // On a unit sphere the position is also the normal, so only the sign has to be applied.
      glNormal3f(v1.X * sign, v1.Y * sign, v1.Z * sign);
      glVertex3fv(&v1.X);
      MtTexCoord2f(s, t2);
      glNormal3f(v2.X * sign, v2.Y * sign, v2.Z * sign);
      glVertex3fv(&v2.X);
      theta += stepTheta;
    }
    glEnd();
    // The old lower latitude is taken over unchanged rather than recomputed, so neighbouring
    // strips share exactly the same edge and no cracks open between them.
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
// Disk, cylinder, cone, annulus, torus, arrow line

namespace {

// A quadric for one EmitGeometry: created, prepared, and deleted on every way out.
class TScopedQuadric {
public:
  // gluNewQuadric returns null when memory runs out. The object is then empty, and each
  // EmitGeometry that uses one tests it and draws nothing.
  explicit TScopedQuadric(const TNuvQuadricObject& owner) : FQuadric(gluNewQuadric()) {
    if (FQuadric) owner.PrepareQuadric(FQuadric);
  }
  ~TScopedQuadric() {
    if (FQuadric) gluDeleteQuadric(FQuadric);
  }
  // Not copyable: two copies would hold the same quadric and delete it twice.
  TScopedQuadric(const TScopedQuadric&) = delete;
  TScopedQuadric& operator=(const TScopedQuadric&) = delete;
  GLUquadric* Get() const { return FQuadric; }
  explicit operator bool() const { return FQuadric != nullptr; }

private:
  GLUquadric* FQuadric;
};

// The ray in local space, the vector not normalised (parameters count in its units).
struct TLocalRay {
  // S is a position (W = 1) and V a direction (W = 0). Because V keeps its transformed length, a
  // parameter t means the same point on the local and the world ray.
  TVector S, V;
};

TVector LocalPoint(double x, double y, double z) {
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 1};
}

// Roots of |(s + t v).xz|^2 = r^2 in t (double precision); none when v has no xz part.
TDoubleArray SideRoots(const TLocalRay& ray, double radius) {
  const double sx = ray.S.X, sz = ray.S.Z, vx = ray.V.X, vz = ray.V.Z;
  // Coefficients in rising powers of t. A start at z = -3 moving by +1 in z against radius 1 gives
  // {8, -6, 1}, with roots 2 and 4: the entry and the exit.
  const double c[3] = {sx * sx + sz * sz - radius * radius, 2 * (sx * vx + sz * vz), vx * vx + vz * vz};
  // A ray parallel to the axis never crosses the wall, and without a square term this would not be
  // a quadratic any more.
  if (c[2] == 0) return {};
  return SolveQuadratic(c);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TNuvDisk

TNuvDisk::TNuvDisk(TComponent* owner) : TNuvQuadricObject(owner) {}

void TNuvDisk::SetStartAngle(float value) { StoreAndSignal(FStartAngle, value, [this] { GeometryChanged(); }); }
void TNuvDisk::SetSweepAngle(float value) { StoreAndSignal(FSweepAngle, value, [this] { GeometryChanged(); }); }
void TNuvDisk::SetOuterRadius(float value) { StoreAndSignal(FOuterRadius, value, [this] { GeometryChanged(); }); }
void TNuvDisk::SetInnerRadius(float value) { StoreAndSignal(FInnerRadius, value, [this] { GeometryChanged(); }); }
void TNuvDisk::SetSlices(int value) { StoreAndSignal(FSlices, value, [this] { GeometryChanged(); }); }
void TNuvDisk::SetLoops(int value) { StoreAndSignal(FLoops, value, [this] { GeometryChanged(); }); }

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

// The disk lies in the local XY plane and has no thickness, so its Z extent is zero.
TVector TNuvDisk::UnscaledHalfExtents() const {
  const float r = std::fabs(FOuterRadius);
  return {r, r, 0, 0};
}

// Meets the disk's plane in world space, then checks the distance from the centre in local space.
bool TNuvDisk::IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint,
                            TVector* hitNormal) {
  if (DegenerateRay(rayStart, rayVector)) return false;
  TVector start = rayStart, vector = rayVector;
  start.W = 1;
  vector.W = 0;
  const TVector normal = AbsDirection();
  TVector hit{};
  if (!RayPlaneIntersect(start, vector, AbsPosition(), normal, hit)) return false;
  hit.W = 1;
  // The radii are local measures, so the hit is compared there: under a uniform scale of 2, a
  // world distance of 2 is a local 1 and lies on the rim of a disk of outer radius 1.
  const TVector p = AbsToLocal(hit);
  const float d2 = p.X * p.X + p.Y * p.Y + p.Z * p.Z;
  // Compares squares, which avoids a square root. Both edges of the ring count as hits.
  if (d2 < FInnerRadius * FInnerRadius || d2 > FOuterRadius * FOuterRadius) return false;
  if (hitPoint) *hitPoint = hit;
  if (hitNormal) *hitNormal = normal;
  return true;
}

// GLU draws its disks in the XY plane facing Z, which is already the object's own frame, so no
// rotation is needed here.
void TNuvDisk::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const TScopedQuadric quadric(*this);
  if (!quadric) return;
  gluPartialDisk(quadric.Get(), FInnerRadius, FOuterRadius, FSlices, FLoops, FStartAngle, FSweepAngle);
}

// ---------------------------------------------------------------------------------------
// TNuvCylinderBase

TNuvCylinderBase::TNuvCylinderBase(TComponent* owner) : TNuvQuadricObject(owner) {}

void TNuvCylinderBase::SetBottomRadius(float value) {
  StoreAndSignal(FBottomRadius, value, [this] { GeometryChanged(); });
}
void TNuvCylinderBase::SetHeight(float value) { StoreAndSignal(FHeight, value, [this] { GeometryChanged(); }); }
void TNuvCylinderBase::SetSlices(int value) { StoreAndSignal(FSlices, value, [this] { GeometryChanged(); }); }
void TNuvCylinderBase::SetStacks(int value) { StoreAndSignal(FStacks, value, [this] { GeometryChanged(); }); }

// A zero or negative count is ignored and the previous one stays, unlike the sphere's counts,
// where zero is replaced by 1.
void TNuvCylinderBase::SetLoops(int value) {
  if (value <= 0) return;
  StoreAndSignal(FLoops, value, [this] { GeometryChanged(); });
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

void TNuvCone::SetParts(TConeParts value) { StoreAndSignal(FParts, value, [this] { GeometryChanged(); }); }

void TNuvCone::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvCone*>(source)) FParts = src->FParts;
  TNuvCylinderBase::Assign(source);
}

TVector TNuvCone::UnscaledHalfExtents() const {
  const float r = std::fabs(FBottomRadius);
  return {r, FHeight / 2, r, 0};
}

// Draws in GLU's frame, where a cylinder grows from z = 0 along +Z, with a top radius of zero to
// make the apex.
void TNuvCone::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const TScopedQuadric quadric(*this);
  if (!quadric) return;
  glPushMatrix();
  glRotated(-90, 1, 0, 0);  // GLU's +Z becomes the object's +Y
  // Written after the rotation but applied to the vertices before it, so the shift runs along the
  // cone's axis and centres its height on the origin.
  glTranslatef(0, 0, -FHeight / 2);
  if (HasPart(FParts, coSides)) gluCylinder(quadric.Get(), FBottomRadius, 0, FHeight, FSlices, FStacks);
  if (HasPart(FParts, coBottom)) {
    // The base faces away from the apex. The sides must be drawn before this, since the inverted
    // orientation stays on the quadric.
    ApplyInvertedQuadricOrientation(quadric.Get());
    gluDisk(quadric.Get(), 0, FBottomRadius, FSlices, FLoops);
  }
  glPopMatrix();
}

// ---------------------------------------------------------------------------------------
// TNuvCylinder

TNuvCylinder::TNuvCylinder(TComponent* owner) : TNuvCylinderBase(owner) {}

void TNuvCylinder::SetParts(TCylinderParts value) { StoreAndSignal(FParts, value, [this] { GeometryChanged(); }); }
void TNuvCylinder::SetTopRadius(float value) { StoreAndSignal(FTopRadius, value, [this] { GeometryChanged(); }); }
void TNuvCylinder::SetAlignment(TCylinderAlignment value) {
  StoreAndSignal(FAlignment, value, [this] { GeometryChanged(); });
}

void TNuvCylinder::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvCylinder*>(source)) {
    FParts = src->FParts;
    FTopRadius = src->FTopRadius;
  }
  TNuvCylinderBase::Assign(source);
}

// The wall may taper either way, so the wider end sets the X and Z extents.
TVector TNuvCylinder::UnscaledHalfExtents() const {
  const float r = std::max(std::fabs(FTopRadius), std::fabs(FBottomRadius));
  return {r, FHeight / 2, r, 0};
}

// Intersects the two cap planes first, which also bounds the stretch of the ray lying between
// them, and then looks for a wall hit within that stretch. The hit is kept in local space and
// converted only once, at the end.
bool TNuvCylinder::IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint,
                                TVector* hitNormal) {
  TVector start = rayStart, vector = rayVector;
  start.W = 1;
  vector.W = 0;
  const TLocalRay ray{AbsToLocal(start), AbsToLocal(vector)};
  // This span must agree with the shift in EmitGeometry. For height 2 it is -1..1 when centred,
  // -2..0 for caTop and 0..2 for caBottom.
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
    // Ray parameter at the top plane: from Y = 3 moving by -1 per unit, a top at 1 is reached at t
    // = 2. Zero or negative values lie at or behind the start and do not count.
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
    // When both caps are present, the bottom one is tried only if its plane comes first along the
    // ray.
    if (t2 > 0 && HasPart(FParts, cyBottom) && (t2 < t1 || !HasPart(FParts, cyTop))) {
      const double x = ray.S.X + t2 * ray.V.X, z = ray.S.Z + t2 * ray.V.Z;
      if (x * x + z * z <= r2) {
        hit = true;
        localHit = LocalPoint(x, bottom, z);
        localNormal = {0, -1, 0, 0};
      }
    }
    // Sorted so that tmin..tmax is the part of the ray between the planes, whichever way it
    // travels.
    tmin = std::min(t1, t2);
    tmax = std::max(t1, t2);
  } else {
    // A ray level with the caps can meet neither. It is either outside the height altogether or
    // between the planes along its whole length, hence the infinite bounds.
    if (ray.S.Y > top || ray.S.Y < bottom) return false;
    tmin = -HUGE_VAL;
    tmax = HUGE_VAL;
  }
  if (HasPart(FParts, cySides)) {
    double t = 0;
    // The roots describe an endless tube, so the smallest non-negative one counts only if it falls
    // between the cap planes.
    if (MinNonNegativeRoot(SideRoots(ray, FTopRadius), t) && tmin <= t && t < tmax) {
      hit = true;
      localHit = Vec4Combine(ray.S, ray.V, 1, static_cast<float>(t));
      localHit.W = 1;
      // The wall normal points straight away from the axis and has no Y part; W = 0 marks it as a
      // direction.
      localNormal = {localHit.X, 0, localHit.Z, 0};
    }
  }
  if (!hit) return false;
  if (hitPoint) *hitPoint = LocalToAbs(localHit);
  if (hitNormal) *hitNormal = LocalToAbs(localNormal);
  return true;
}

// Sides and top cap come first with the normal orientation, the bottom cap last with the inverted
// one. Changing this order would need the orientation to be set again.
void TNuvCylinder::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const TScopedQuadric quadric(*this);
  if (!quadric) return;
  glPushMatrix();
  glRotatef(-90, 1, 0, 0);
  // Moves the base along the axis, which is still Z at this point. caBottom needs no shift,
  // because GLU already starts at zero.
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

void TNuvAnnulus::SetParts(TAnnulusParts value) { StoreAndSignal(FParts, value, [this] { GeometryChanged(); }); }
void TNuvAnnulus::SetBottomInnerRadius(float value) {
  StoreAndSignal(FBottomInnerRadius, value, [this] { GeometryChanged(); });
}
void TNuvAnnulus::SetTopInnerRadius(float value) {
  StoreAndSignal(FTopInnerRadius, value, [this] { GeometryChanged(); });
}
void TNuvAnnulus::SetTopRadius(float value) { StoreAndSignal(FTopRadius, value, [this] { GeometryChanged(); }); }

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

// Works like the cylinder's test but with ring-shaped caps and two walls. The caps are taken in
// the order the ray reaches them, and a cap hit rules out the walls.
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
    // Writes the hit and normal only on success, so a miss on the second cap leaves the first
    // result untouched. Comparing y with top is exact, because y is a copy of top or bottom.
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
    // The far cap is tried when the near one gave no hit, for instance because the ray went
    // through the hole.
    if (t2 > 0 && secondPresent && (t2 < t1 || !capHit) && capTest(t2, secondY)) hit = capHit = true;
    tmin = std::min(t1, t2);
    tmax = std::max(t1, t2);
  } else {
    if (ray.S.Y < bottom || ray.S.Y > top) return false;
    tmin = -HUGE_VAL;
    tmax = HUGE_VAL;
  }
  // Two places for the outer wall's roots, then two for the inner wall's. The -1 marks an empty
  // place, which the search for a non-negative root passes over.
  TDoubleArray slots(4, -1.0);
  const auto wall = [&](double radius, std::size_t first) {
    const TDoubleArray roots = SideRoots(ray, radius);
    // Keeps only crossings strictly between the cap planes. With radii 2 and 1, a level ray from z
    // = -3 moving by +1 leaves 1 and 5 for the outer wall, 2 and 4 for the inner, and 1 is
    // nearest.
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
  // The inner wall faces the axis and the bottom faces down, so one switch of orientation serves
  // both. It has to follow the outer wall and the top.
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

void TNuvArrowLine::SetParts(TArrowLineParts value) { StoreAndSignal(FParts, value, [this] { GeometryChanged(); }); }
void TNuvArrowLine::SetTopRadius(float value) { StoreAndSignal(FTopRadius, value, [this] { GeometryChanged(); }); }
void TNuvArrowLine::SetTopArrowHeadHeight(float value) {
  StoreAndSignal(FTopArrowHeadHeight, value, [this] { GeometryChanged(); });
}
void TNuvArrowLine::SetTopArrowHeadRadius(float value) {
  StoreAndSignal(FTopArrowHeadRadius, value, [this] { GeometryChanged(); });
}
void TNuvArrowLine::SetBottomArrowHeadHeight(float value) {
  StoreAndSignal(FBottomArrowHeadHeight, value, [this] { GeometryChanged(); });
}
void TNuvArrowLine::SetBottomArrowHeadRadius(float value) {
  StoreAndSignal(FBottomArrowHeadRadius, value, [this] { GeometryChanged(); });
}
void TNuvArrowLine::SetHeadStackingStyle(TArrowHeadStackingStyle value) {
  StoreAndSignal(FHeadStackingStyle, value, [this] { GeometryChanged(); });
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

// Builds the arrow along local Z with no rotation, unlike the cylinder. The heads are drawn first
// and shorten the rod as they go; the rod then fills what is left.
void TNuvArrowLine::EmitGeometry(TRenderContextInfo& /*rci*/) {
  // The share of a head's height that lies inside FHeight. With height 1 and a top head of 0.25,
  // included gives a rod of 0.75 and centred one of 0.875; otherwise the rod keeps its full length
  // and the head sits beyond it.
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
    // Position of the head's base. In the included case above that is 0.25, so the tip ends at
    // 0.5, exactly half the height.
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
    // Half a turn about X lets the bottom head be built just like the top one, yet point towards
    // -Z.
    glRotatef(180, 1, 0, 0);
    glTranslatef(0, 0, FHeight / 2 - FBottomArrowHeadHeight * f);
    // The top head may have left the quadric inverted, so the outward orientation is set again
    // before this cone, and once more before the rod.
    ApplyQuadricOrientation(q);
    gluCylinder(q, FBottomArrowHeadRadius, 0, FBottomArrowHeadHeight, FSlices, FStacks);
    ApplyInvertedQuadricOrientation(q);
    gluDisk(q, line ? FBottomRadius : 0, FBottomArrowHeadRadius, FSlices, FLoops);
    glPopMatrix();
  }
  // Heads that use up the whole height leave no rod: two included heads of 0.5 on a height of 1
  // give a length of 0.
  if (length > 0 && line) {
    glPushMatrix();
    glTranslatef(0, 0, z0);
    ApplyQuadricOrientation(q);
    gluCylinder(q, FBottomRadius, FTopRadius, length, FSlices, FStacks);
    // An end without a head is closed by a plain disc; an end with one is already covered by the
    // ring at the head's base.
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
  // Compared as 64-bit values, so -1 cannot match a large unsigned count.
  if (value == static_cast<std::int64_t>(FRings)) return;
  // Clamped before the conversion to unsigned, so 0 or -5 becomes 2.
  FRings = static_cast<unsigned>(std::max(value, 2));
  GeometryChanged();
}

void TNuvTorus::SetSides(int value) {
  if (value == static_cast<std::int64_t>(FSides)) return;
  // A tube needs at least three sides for its cross-section to enclose an area.
  FSides = static_cast<unsigned>(std::max(value, 3));
  GeometryChanged();
}

void TNuvTorus::SetMinorRadius(float value) { StoreAndSignal(FMinorRadius, value, [this] { GeometryChanged(); }); }
void TNuvTorus::SetMajorRadius(float value) { StoreAndSignal(FMajorRadius, value, [this] { GeometryChanged(); }); }

// The main circle lies in the XY plane, so both radii add up there, while along Z only the tube's
// own radius counts.
TVector TNuvTorus::UnscaledHalfExtents() const {
  const float r = std::fabs(FMajorRadius) + std::fabs(FMinorRadius);
  return {r, r, std::fabs(FMinorRadius), 0};
}

bool TNuvTorus::IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint,
                             TVector* hitNormal) {
  // The quartic solver needs finite coefficients: a degenerate ray, or one that the local
  // frame makes degenerate, is no hit.
  if (DegenerateRay(rayStart, rayVector)) return false;
  TVector start = rayStart, vector = rayVector;
  start.W = 1;
  vector.W = 0;
  const TVector s = AbsToLocal(start);
  TVector v = AbsToLocal(vector);
  // The quartic below has 1 as its leading coefficient, which holds only for a direction of unit
  // length.
  Vec4Normalize(v);
  if (DegenerateRay(s, v)) return false;
  const double R2 = static_cast<double>(FMajorRadius) * FMajorRadius;
  const double r2 = static_cast<double>(FMinorRadius) * FMinorRadius;
  const double sx = s.X, sy = s.Y, sz = s.Z, vz = v.Z;
  // With k = s.v and d = |s|^2 - R^2 - r^2, the left side of the torus equation becomes (t^2 + 2kt
  // + d)^2, and expanding it gives the coefficients.
  const double k = static_cast<double>(sx) * v.X + sy * v.Y + sz * v.Z;
  const double d = sx * sx + sy * sy + sz * sz - (R2 + r2);
  // (|p|^2 - R^2 - r^2)^2 = 4 R^2 (r^2 - z^2) along p = s + t v.
  const double c[5] = {d * d - 4 * R2 * (r2 - sz * sz), 4 * k * d + 8 * R2 * sz * vz, 4 * k * k + 2 * d + 4 * R2 * vz * vz,
                       4 * k, 1};
  // Very large values can overflow in the products above, and such a ray is treated as a miss.
  for (const double coefficient : c)
    if (!std::isfinite(coefficient)) return false;
  double best = 1e20;
  bool found = false;
  // Takes the nearest root in front of the start. With radii 2 and 1, a ray from x = 5 towards -X
  // has roots 2, 4, 6 and 8, and the hit is at x = 3.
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
    // Scales the hit's XY part onto the centre circle; the small addend prevents a division by
    // zero on the axis. For a hit at (3, 0, 0) and major radius 2, the normal comes out as about
    // (1, 0, 0).
    const float f = FMajorRadius / (len + 0.000001f);
    const TVector n{p.X - p.X * f, p.Y - p.Y * f, p.Z, 0};
    *hitNormal = LocalToAbs(n);
  }
  return true;
}

// Draws one quad strip per ring segment, each running once around the tube between the angles
// theta0 and theta1.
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
    // FSides + 1 passes bring the strip back to its starting angle and close the tube, while t
    // falls from 1 to 0. Testing before the decrement keeps the unsigned counter from wrapping
    // inside the loop.
    for (unsigned j = FSides + 1; j-- > 0;) {
      phi += dPhi;
      float sPhi, cPhi;
      sincosf(phi, &sPhi, &cPhi);
      // Distance of this tube point from the Z axis: major plus minor radius on the outer side,
      // their difference on the inner side.
      const float dist = FMinorRadius * cPhi + FMajorRadius;
      const float t = static_cast<float>(j) * invSides;
      // The far edge goes first and the near edge second; with the negated sine this gives
      // counter-clockwise quads seen from outside.
      MtTexCoord2f(sNext, t);
      glNormal3f(c1 * cPhi, -s1 * cPhi, sPhi);
      glVertex3f(c1 * dist, -s1 * dist, FMinorRadius * sPhi);
      MtTexCoord2f(sThis, t);
      glNormal3f(c0 * cPhi, -s0 * cPhi, sPhi);
      glVertex3f(c0 * dist, -s0 * dist, FMinorRadius * sPhi);
    }
    glEnd();
    // Hands the far edge to the next strip as its near edge, with the same sine and cosine, so the
    // seams match exactly.
    theta0 = theta1;
    c0 = c1;
    s0 = s1;
  }
}

// =======================================================================================
// Start-up: the curved primitives

namespace {

// Holds no data; its constructor registers the classes during static initialisation. A new shape
// in this unit needs its own line here.
const struct TNuvQuadricsStartUp {
  TNuvQuadricsStartUp() {
    RegisterSceneObjectClass<TNuvSphere>();
    RegisterSceneObjectClass<TNuvCylinder>();
    RegisterSceneObjectClass<TNuvCone>();
    RegisterSceneObjectClass<TNuvTorus>();
    RegisterSceneObjectClass<TNuvDisk>();
    RegisterSceneObjectClass<TNuvAnnulus>();
    RegisterSceneObjectClass<TNuvArrowLine>();
  }
} gQuadricsStartUp;

}  // namespace

// Named by the hub unit's start-up anchor, so that a program linking the library keeps
// this object, and with it the registrations above.
extern "C" void NuvQuadricsStartUpAnchor() {}

}  // namespace nuv
