// Vector, matrix and quaternion value types and the free functions over them.
// Row vectors (v' = v * M), translation in row 3, memory order handed to OpenGL unchanged.
// Storage is single precision; no function allocates, raises or keeps state between calls.
#pragma once

#include <Nuv/NuvBaseStartUp.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>

namespace NUV_EXPORT nuv {
#endif

/// Three singles: points and directions with implicit w, normals, Euler triples, scales.
struct TAffineVector {
  float X = 0, Y = 0, Z = 0;
  float& operator[](int i) { return (&X)[i]; }
  const float& operator[](int i) const { return (&X)[i]; }
};

/// Four singles: homogeneous points (w = 1), directions (w = 0), RGBA colours.
struct alignas(16) TVector {
  float X = 0, Y = 0, Z = 0, W = 0;
  float& operator[](int i) { return (&X)[i]; }
  const float& operator[](int i) const { return (&X)[i]; }
};

/// Four rows; element [r][c] is row r, column c, stored row after row.
struct TMatrix {
  TVector V[4];
  TVector& operator[](int r) { return V[r]; }
  const TVector& operator[](int r) const { return V[r]; }
};

/// Texture coordinates.
struct TTexPoint {
  float S = 0, T = 0;
};

/// Three doubles, for the few places that hand double-precision vertices on.
struct TAffineDoubleVector {
  double X = 0, Y = 0, Z = 0;
};

/// Rotation: imaginary part followed by the real part.
struct TQuat {
  TAffineVector ImagPart;
  float RealPart = 1;
};

static_assert(sizeof(TAffineVector) == 12 && sizeof(TVector) == 16 && sizeof(TMatrix) == 64);
static_assert(sizeof(TTexPoint) == 8 && sizeof(TQuat) == 16);

/// Order in which QuatFromEuler composes the three axis rotations.
enum TRotationOrder { roXYZ = 0, roXZY, roYXZ, roYZX, roZXY, roZYX };

/// Indexes into the decomposition record filled by Mat4Decompose (rotations in radians).
enum TTransType {
  ttScaleX, ttScaleY, ttScaleZ, ttShearXY, ttShearXZ, ttShearYZ, ttRotateX, ttRotateY,
  ttRotateZ, ttTranslateX, ttTranslateY, ttTranslateZ, ttPerspectiveX, ttPerspectiveY,
  ttPerspectiveZ, ttPerspectiveW
};
/// The decomposition record: sixteen singles indexed by TTransType.
struct TTransformations {
  float V[16] = {};
  float& operator[](int i) { return V[i]; }
  const float& operator[](int i) const { return V[i]; }
};

/// The view cone used for culling: eye position, unit eye direction (w = 0), the cone's
/// radius at unit distance along the direction, and the far distance.
struct TRenderContextClip {
  TVector Origin;
  TVector Direction;
  float Radius = 0;
  float FarDistance = 0;
};

// ---------------------------------------------------------------------------------------
// Thresholds and constants

/// Singular-matrix floor of the inverses (a denormal single, about 9.99995e-41).
inline constexpr float DeterminantFloor = 1e-40f;
/// Near-zero floor of quaternion normalization, slerp, the Euler guard and ray/plane test.
inline constexpr float NearZeroFloor = 1e-30f;

inline constexpr TAffineVector NullVector{0, 0, 0};
inline constexpr TAffineVector XVector{1, 0, 0};
inline constexpr TAffineVector YVector{0, 1, 0};
inline constexpr TAffineVector ZVector{0, 0, 1};
inline constexpr TVector NullHmgVector{0, 0, 0, 0};
inline constexpr TVector NullHmgPoint{0, 0, 0, 1};
inline constexpr TVector XHmgVector{1, 0, 0, 0};
inline constexpr TVector YHmgVector{0, 1, 0, 0};
inline constexpr TVector ZHmgVector{0, 0, 1, 0};
inline constexpr TVector WHmgVector{0, 0, 0, 1};
inline constexpr TMatrix IdentityMatrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
inline constexpr TQuat IdentityQuaternion{{0, 0, 0}, 1};

// ---------------------------------------------------------------------------------------
// Processor paths and floating-point environment

/// Instruction sets the packed paths may use, detected once at start-up.
enum TSIMDLevel { slNone, slSSE2, slAVX2FMA };
/// What the processor offers (set by the unit's start-up; never changed afterwards).
extern TSIMDLevel SIMDLevel;
/// True when the packed paths are taken. Set at start-up from SIMDLevel; tests may clear it
/// to compare against the scalar path. Read by every operation that has a packed path.
extern bool UseSIMD;

/// Masks every floating-point exception for the process, so invalid operations give
/// infinities or NaNs. Run by the unit's start-up; callable again after foreign code.
void MaskFPUExceptions();

// ---------------------------------------------------------------------------------------
// Construction

inline TAffineVector Vec3Make(float x, float y, float z) { return {x, y, z}; }
inline TVector Vec4Make(float x, float y, float z, float w) { return {x, y, z, w}; }
inline TVector Vec4MakePoint(float x, float y, float z) { return {x, y, z, 1}; }
inline TVector Vec4FromVec3(const TAffineVector& v, float w) { return {v.X, v.Y, v.Z, w}; }
inline TVector Vec4PointFromVec3(const TAffineVector& v) { return {v.X, v.Y, v.Z, 1}; }
inline TVector Vec4DirectionFromVec3(const TAffineVector& v) { return {v.X, v.Y, v.Z, 0}; }
inline TAffineVector Vec3FromVec4(const TVector& v) { return {v.X, v.Y, v.Z}; }
inline TAffineDoubleVector Vec3AsDoubles(const TAffineVector& v) { return {v.X, v.Y, v.Z}; }
inline void Vec4Clear(TVector& v) { v = {0, 0, 0, 0}; }

// ---------------------------------------------------------------------------------------
// Sums, differences, scaling, combinations

inline TAffineVector Vec3Add(const TAffineVector& a, const TAffineVector& b) {
  return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}
inline TVector Vec4Add(const TVector& a, const TVector& b) {
  return {a.X + b.X, a.Y + b.Y, a.Z + b.Z, a.W + b.W};
}
inline void Vec3AddTo(TAffineVector& a, const TAffineVector& b) { a = Vec3Add(a, b); }
inline void Vec4AddTo(TVector& a, const TVector& b) { a = Vec4Add(a, b); }
/// dst[i] := src[i] + delta for i < n; dst may be src.
void Vec3ArrayOffset(const TAffineVector* src, const TAffineVector& delta, int n, TAffineVector* dst);
inline TAffineVector Vec3Sub(const TAffineVector& a, const TAffineVector& b) {
  return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
inline TVector Vec4Sub(const TVector& a, const TVector& b) {
  return {a.X - b.X, a.Y - b.Y, a.Z - b.Z, a.W - b.W};
}
inline void Vec4SubFrom(TVector& a, const TVector& b) { a = Vec4Sub(a, b); }
inline void Vec3Scale(TAffineVector& v, float f) { v = {v.X * f, v.Y * f, v.Z * f}; }
inline void Vec4Scale(TVector& v, float f) { v = {v.X * f, v.Y * f, v.Z * f, v.W * f}; }
inline TAffineVector Vec3Scaled(const TAffineVector& v, float f) { return {v.X * f, v.Y * f, v.Z * f}; }
inline TVector Vec4Scaled(const TVector& v, float f) { return {v.X * f, v.Y * f, v.Z * f, v.W * f}; }
inline void Vec3MulComponents(TAffineVector& v, const TAffineVector& f) {
  v = {v.X * f.X, v.Y * f.Y, v.Z * f.Z};
}
inline void Vec4MulComponents(TVector& v, const TVector& f) {
  v = {v.X * f.X, v.Y * f.Y, v.Z * f.Z, v.W * f.W};
}
inline void Vec3AddScaled(TAffineVector& r, const TAffineVector& v, float f) {
  r = {r.X + v.X * f, r.Y + v.Y * f, r.Z + v.Z * f};
}
inline TAffineVector Vec3Combine(const TAffineVector& a, const TAffineVector& b, float fa, float fb) {
  return {fa * a.X + fb * b.X, fa * a.Y + fb * b.Y, fa * a.Z + fb * b.Z};
}
inline TVector Vec4Combine(const TVector& a, const TVector& b, float fa, float fb) {
  return {fa * a.X + fb * b.X, fa * a.Y + fb * b.Y, fa * a.Z + fb * b.Z, fa * a.W + fb * b.W};
}
inline void Vec3Negate(TAffineVector& v) { v = {-v.X, -v.Y, -v.Z}; }
inline TVector Vec4Negated(const TVector& v) { return {-v.X, -v.Y, -v.Z, -v.W}; }
inline TVector Vec4Abs(const TVector& v) {
  return {std::fabs(v.X), std::fabs(v.Y), std::fabs(v.Z), std::fabs(v.W)};
}
inline void Vec4MaxWith(TVector& v, const TVector& other) {
  for (int i = 0; i < 4; ++i)
    if (other[i] > v[i]) v[i] = other[i];
}

// ---------------------------------------------------------------------------------------
// Products and metrics. The Vec3 metrics also take TVector arguments and use their xyz.

inline float Vec3Dot(const TAffineVector& a, const TAffineVector& b) {
  return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}
inline float Vec3Dot(const TVector& a, const TVector& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
inline float Vec4Dot(const TVector& a, const TVector& b) {
  return a.X * b.X + a.Y * b.Y + a.Z * b.Z + a.W * b.W;
}
inline float ProjectOnAxis(const TAffineVector& p, const TAffineVector& origin, const TAffineVector& dir) {
  return (p.X - origin.X) * dir.X + (p.Y - origin.Y) * dir.Y + (p.Z - origin.Z) * dir.Z;
}
inline TAffineVector Vec3Cross(const TAffineVector& a, const TAffineVector& b) {
  return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
inline TAffineVector Vec3Cross(const TVector& a, const TVector& b) {
  return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
inline TVector Vec4Cross(const TVector& a, const TVector& b) {
  return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X, 0};
}
inline float Vec2Length(float x, float y) { return std::sqrt(x * x + y * y); }
inline float Vec3LengthSq(const TAffineVector& v) { return v.X * v.X + v.Y * v.Y + v.Z * v.Z; }
inline float Vec3LengthSq(const TVector& v) { return v.X * v.X + v.Y * v.Y + v.Z * v.Z; }
inline float Vec3Length(const TAffineVector& v) { return std::sqrt(Vec3LengthSq(v)); }
inline float Vec3Length(const TVector& v) { return std::sqrt(Vec3LengthSq(v)); }
inline float Vec3DistanceSq(const TAffineVector& a, const TAffineVector& b) {
  return Vec3LengthSq(Vec3Sub(a, b));
}
inline float Vec3DistanceSq(const TVector& a, const TVector& b) {
  const float x = a.X - b.X, y = a.Y - b.Y, z = a.Z - b.Z;
  return x * x + y * y + z * z;
}
inline float Vec3Distance(const TAffineVector& a, const TAffineVector& b) {
  return std::sqrt(Vec3DistanceSq(a, b));
}
inline float Vec3Distance(const TVector& a, const TVector& b) { return std::sqrt(Vec3DistanceSq(a, b)); }
inline float Vec3ManhattanDistance(const TAffineVector& a, const TAffineVector& b) {
  return std::fabs(a.X - b.X) + std::fabs(a.Y - b.Y) + std::fabs(a.Z - b.Z);
}
/// (a . b) / (|a| |b|); NaN when either vector is zero.
inline float Vec3CosAngle(const TAffineVector& a, const TAffineVector& b) {
  return Vec3Dot(a, b) / std::sqrt(Vec3LengthSq(a) * Vec3LengthSq(b));
}
/// The part of v perpendicular to the unit vector n.
inline TAffineVector Vec3PerpendicularPart(const TAffineVector& v, const TAffineVector& n) {
  const float d = Vec3Dot(v, n);
  return {v.X - d * n.X, v.Y - d * n.Y, v.Z - d * n.Z};
}
/// Bit-for-bit equality: +0 and -0 differ, identical NaN patterns are equal.
inline bool Vec3Equal(const TAffineVector& a, const TAffineVector& b) {
  return std::memcmp(&a, &b, sizeof(TAffineVector)) == 0;
}
inline bool Vec4Equal(const TVector& a, const TVector& b) {
  return std::memcmp(&a, &b, sizeof(TVector)) == 0;
}
/// True when x, y and z each compare equal to 0 (so -0 passes and NaN fails).
inline bool Vec3IsZero(const TAffineVector& v) { return v.X == 0 && v.Y == 0 && v.Z == 0; }

// ---------------------------------------------------------------------------------------
// Normalization (a zero vector gives non-finite components)

void Vec3Normalize(TAffineVector& v);
TAffineVector Vec3Normalized(const TAffineVector& v);
/// Each of n packed vectors normalized in place.
void Vec3ArrayNormalize(TAffineVector* p, int n);
/// xyz scaled to unit length, w := 0.
void Vec4Normalize(TVector& v);
TVector Vec4Normalized(const TVector& v);

/// Unit normal of a triangle: normalize((p2 - p1) x (p3 - p1)).
TAffineVector TriangleNormal(const TAffineVector& p1, const TAffineVector& p2, const TAffineVector& p3);
TAffineVector Vec4TriangleNormal(const TVector& p1, const TVector& p2, const TVector& p3);

// ---------------------------------------------------------------------------------------
// Interpolation

inline float ScalarInterpolate(float a, float b, float t) { return a + (b - a) * t; }
TAffineVector Vec3Interpolate(const TAffineVector& a, const TAffineVector& b, float t);
TVector Vec4Interpolate(const TVector& a, const TVector& b, float t);
/// dst[i] := src1[i] + t (src2[i] - src1[i]) for i < n; dst may be either source.
void Vec3ArrayInterpolate(const TAffineVector* src1, const TAffineVector* src2, int n,
                          TAffineVector* dst, float t);
void Vec4ArrayInterpolate(const TVector* src1, const TVector* src2, int n, TVector* dst, float t);
/// Interpolation of two Euler triples (radians) through quaternions.
TAffineVector RotationInterpolate(const TAffineVector& a, const TAffineVector& b, float t);

// ---------------------------------------------------------------------------------------
// Matrices

TMatrix Mat4ScaleTranslation(const TAffineVector& scale, const TAffineVector& offset);
/// Rotation about an arbitrary axis (radians). Under v * M it turns v by -angle (right-handed).
TMatrix Mat4AxisRotation(const TAffineVector& axis, float angle);
TMatrix Mat4AxisRotation(const TVector& axis, float angle);

namespace GeometryDetail {
#if defined(__SSE2__)
inline void Mat4MultiplySSE(const TMatrix& a, const TMatrix& b, TMatrix& r) {
  const float* pa = &a.V[0].X;
  const float* pb = &b.V[0].X;
  const __m128 b0 = _mm_loadu_ps(pb), b1 = _mm_loadu_ps(pb + 4), b2 = _mm_loadu_ps(pb + 8),
               b3 = _mm_loadu_ps(pb + 12);
  __m128 rows[4];
  for (int i = 0; i < 4; ++i) {
    const __m128 ar = _mm_loadu_ps(pa + 4 * i);
    __m128 s = _mm_mul_ps(_mm_shuffle_ps(ar, ar, 0x00), b0);
    s = _mm_add_ps(s, _mm_mul_ps(_mm_shuffle_ps(ar, ar, 0x55), b1));
    const __m128 t = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(ar, ar, 0xAA), b2),
                                _mm_mul_ps(_mm_shuffle_ps(ar, ar, 0xFF), b3));
    rows[i] = _mm_add_ps(s, t);
  }
  // All of a and b are read before anything is written, so r may be either operand.
  float* pr = &r.V[0].X;
  _mm_storeu_ps(pr, rows[0]);
  _mm_storeu_ps(pr + 4, rows[1]);
  _mm_storeu_ps(pr + 8, rows[2]);
  _mm_storeu_ps(pr + 12, rows[3]);
}
inline TVector Mat4TransformVec4SSE(const TVector& v, const TMatrix& m) {
  const __m128 vv = _mm_load_ps(&v.X);
  const float* pm = &m.V[0].X;
  const __m128 s = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(vv, vv, 0x00), _mm_loadu_ps(pm)),
                              _mm_mul_ps(_mm_shuffle_ps(vv, vv, 0x55), _mm_loadu_ps(pm + 4)));
  const __m128 t = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(vv, vv, 0xAA), _mm_loadu_ps(pm + 8)),
                              _mm_mul_ps(_mm_shuffle_ps(vv, vv, 0xFF), _mm_loadu_ps(pm + 12)));
  TVector r;
  _mm_store_ps(&r.X, _mm_add_ps(s, t));
  return r;
}
// Two rows of the product a register, with fused multiply-adds: a third of the packed
// operations of the SSE form. A caller built without AVX reaches it as a call (the function
// is compiled for AVX2 + FMA on its own), taken only where the processor has both.
[[gnu::target("avx2,fma")]] inline void Mat4ProductRowsAVX2(const TMatrix& a, const TMatrix& b, __m256& r01,
                                                            __m256& r23) {
  const float* pa = &a.V[0].X;
  const float* pb = &b.V[0].X;
  const __m256 b0 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(pb));
  const __m256 b1 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(pb + 4));
  const __m256 b2 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(pb + 8));
  const __m256 b3 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(pb + 12));
  auto rows = [&](__m256 ar) __attribute__((target("avx2,fma"))) {
    const __m256 s = _mm256_fmadd_ps(_mm256_permute_ps(ar, 0x55), b1, _mm256_mul_ps(_mm256_permute_ps(ar, 0x00), b0));
    const __m256 t = _mm256_fmadd_ps(_mm256_permute_ps(ar, 0xFF), b3, _mm256_mul_ps(_mm256_permute_ps(ar, 0xAA), b2));
    return _mm256_add_ps(s, t);
  };
  r01 = rows(_mm256_loadu_ps(pa));
  r23 = rows(_mm256_loadu_ps(pa + 8));
}
[[gnu::target("avx2,fma")]] inline void Mat4MultiplyAVX2(const TMatrix& a, const TMatrix& b, TMatrix& r) {
  __m256 r01, r23;
  Mat4ProductRowsAVX2(a, b, r01, r23);
  // All of a and b are read before anything is written, so r may be either operand.
  _mm256_storeu_ps(&r.V[0].X, r01);
  _mm256_storeu_ps(&r.V[2].X, r23);
}
#endif
inline void Mat4MultiplyScalar(const TMatrix& a, const TMatrix& b, TMatrix& r) {
  const TMatrix bb = b;  // copied first, so that r may be b
  for (int i = 0; i < 4; ++i) {
    const float a0 = a.V[i].X, a1 = a.V[i].Y, a2 = a.V[i].Z, a3 = a.V[i].W;
    r.V[i] = {a0 * bb.V[0].X + a1 * bb.V[1].X + a2 * bb.V[2].X + a3 * bb.V[3].X,
              a0 * bb.V[0].Y + a1 * bb.V[1].Y + a2 * bb.V[2].Y + a3 * bb.V[3].Y,
              a0 * bb.V[0].Z + a1 * bb.V[1].Z + a2 * bb.V[2].Z + a3 * bb.V[3].Z,
              a0 * bb.V[0].W + a1 * bb.V[1].W + a2 * bb.V[2].W + a3 * bb.V[3].W};
  }
}
inline TVector Mat4TransformVec4Scalar(const TVector& v, const TMatrix& m) {
  return {v.X * m.V[0].X + v.Y * m.V[1].X + v.Z * m.V[2].X + v.W * m.V[3].X,
          v.X * m.V[0].Y + v.Y * m.V[1].Y + v.Z * m.V[2].Y + v.W * m.V[3].Y,
          v.X * m.V[0].Z + v.Y * m.V[1].Z + v.Z * m.V[2].Z + v.W * m.V[3].Z,
          v.X * m.V[0].W + v.Y * m.V[1].W + v.Z * m.V[2].W + v.W * m.V[3].W};
}
}  // namespace GeometryDetail

/// result := a * b (a applied first). The result may be either operand.
inline void Mat4Multiply(const TMatrix& a, const TMatrix& b, TMatrix& result) {
#if defined(__SSE2__)
  if (UseSIMD) {
    if (SIMDLevel >= slAVX2FMA) return GeometryDetail::Mat4MultiplyAVX2(a, b, result);
    return GeometryDetail::Mat4MultiplySSE(a, b, result);
  }
#endif
  GeometryDetail::Mat4MultiplyScalar(a, b, result);
}
/// dst[i] := a[i] * b[i] for i < n; dst may be a or b.
void Mat4MultiplyArray(const TMatrix* a, const TMatrix* b, int n, TMatrix* dst);
/// a * b through a temporary, so `m = Mat4Multiply(m, b)` is safe.
inline TMatrix Mat4Multiply(const TMatrix& a, const TMatrix& b) {
  TMatrix r;
  Mat4Multiply(a, b, r);
  return r;
}
/// v * m with all four components.
inline TVector Mat4TransformVec4(const TVector& v, const TMatrix& m) {
#if defined(__SSE2__)
  if (UseSIMD) return GeometryDetail::Mat4TransformVec4SSE(v, m);
#endif
  return GeometryDetail::Mat4TransformVec4Scalar(v, m);
}
/// p * m with w taken as 1 and no perspective divide.
inline TAffineVector Mat4TransformPoint(const TAffineVector& p, const TMatrix& m) {
  return {p.X * m.V[0].X + p.Y * m.V[1].X + p.Z * m.V[2].X + m.V[3].X,
          p.X * m.V[0].Y + p.Y * m.V[1].Y + p.Z * m.V[2].Y + m.V[3].Y,
          p.X * m.V[0].Z + p.Y * m.V[1].Z + p.Z * m.V[2].Z + m.V[3].Z};
}
/// Array forms of the two transforms: dst[i] := src[i] * m for i < n; dst may be src.
void Mat4TransformVec4Array(const TVector* src, int n, const TMatrix& m, TVector* dst);
void Mat4TransformPointArray(const TAffineVector* src, int n, const TMatrix& m, TAffineVector* dst);

float Det3x3(float a1, float a2, float a3, float b1, float b2, float b3, float c1, float c2, float c3);
float Mat4Determinant(const TMatrix& m);
/// In place: the classical adjoint (transposed cofactors).
void Mat4Adjoint(TMatrix& m);
void Mat4ScaleAll(TMatrix& m, float f);
void Mat4Transpose(TMatrix& m);
/// In place general inverse; the identity when |det| < DeterminantFloor.
void Mat4Invert(TMatrix& m);
/// Inverse of rotation * uniform scale + translation; the identity when degenerate.
TMatrix Mat4InvertConformal(const TMatrix& m);
/// In place: rows 0 and 1 normalized, row 2 := r0 x r1, row 0 := r1 x r2, row 3 := (0,0,0,1).
void Mat4Orthonormalize(TMatrix& m);
/// Scale, shear, rotation (radians), translation and perspective of m; false when L[3][3]
/// is 0 or the 3 x 3 part is singular.
bool Mat4Decompose(const TMatrix& m, TTransformations& record);
/// v := v * Mat4AxisRotation(axis, angle), all four components; returns the new v.
TVector Vec4RotateAboutAxis(TVector& v, const TVector& axis, float angle);
TVector Vec4RotateAboutAxis(TVector& v, const TAffineVector& axis, float angle);

// ---------------------------------------------------------------------------------------
// Quaternions

float QuatLength(const TQuat& q);
/// In place; the identity quaternion when the length is not above NearZeroFloor.
void QuatNormalize(TQuat& q);
/// Hamilton product a (x) b.
TQuat QuatMultiply(const TQuat& a, const TQuat& b);
/// Rotation matrix of the normalized q; v * M turns v counter-clockwise about the axis.
TMatrix QuatToMatrix(const TQuat& q);
/// Unit quaternion for a rotation of angleDegrees about an axis of any non-zero length.
TQuat QuatFromAxisAngle(const TAffineVector& axis, float angleDegrees);
/// Degrees; guarded where the middle factor's angle is +-90 degrees.
TQuat QuatFromEuler(float angleX, float angleY, float angleZ, TRotationOrder order);

namespace GeometryDetail {
// Single-precision arc cosine and sine-cosine pair as inline polynomials (errors of a unit or
// two in the last place), so that the slerp below is one straight-line computation without
// library calls and loops over it overlap or vectorize.

/// acos x for x in 0..1: through asin, with the half-angle form above 0.5.
inline float ArcCosineUnit(float x) {
  const bool upper = x > 0.5f;
  const float z = upper ? 0.5f * (1 - x) : x * x;
  const float v = upper ? std::sqrt(z) : x;
  const float p = (((4.2163199048e-2f * z + 2.4181311049e-2f) * z + 4.5470025998e-2f) * z +
                   7.4953002686e-2f) * z + 1.6666752422e-1f;
  const float as = v + v * z * p;  // asin v
  return upper ? 2 * as : 1.57079632679f - as;
}

/// sin and cos of a for |a| < 8192 (larger angles go through the library).
inline void SinCosReduced(float a, float& s, float& c) {
  if (!(std::fabs(a) < 8192)) {
    ::sincosf(a, &s, &c);
    return;
  }
  // a = j pi/2 + r with |r| <= pi/4; pi/2 in three parts so that j pi/2 is exact enough.
  const int q = static_cast<int>(a * 0.636619772f + (a < 0 ? -0.5f : 0.5f));
  const float j = static_cast<float>(q);
  const float r = ((a - j * 1.5703125f) - j * 4.837512969970703125e-4f) - j * 7.54978995489188216e-8f;
  const float z = r * r;
  const float sr = r + r * z * ((-1.9515295891e-4f * z + 8.3321608736e-3f) * z - 1.6666654611e-1f);
  const float cr = 1 - 0.5f * z + z * z * ((2.443315711809948e-5f * z - 1.388731625493765e-3f) * z +
                                           4.166664568298827e-2f);
  const float ss = (q & 1) ? cr : sr, cc = (q & 1) ? sr : cr;
  s = (q & 2) ? -ss : ss;
  c = ((q + 1) & 2) ? -cc : cc;
}
}  // namespace GeometryDetail

/// Spherical interpolation along the shorter arc, normalized.
inline TQuat QuatSlerp(const TQuat& a, const TQuat& b, float t) {
  const float ax = a.ImagPart.X, ay = a.ImagPart.Y, az = a.ImagPart.Z, aw = a.RealPart;
  const float bx = b.ImagPart.X, by = b.ImagPart.Y, bz = b.ImagPart.Z, bw = b.RealPart;
  const float d = ax * bx + ay * by + az * bz + aw * bw;
  // The shorter arc: b's sign flip is folded into its weight (negation is exact).
  const float sign = d < 0 ? -1.0f : 1.0f;
  const float k = d * sign;
  // sin((1 - t) w) = sin w cos tw - cos w sin tw, with cos w = k and sin w = sqrt(1 - k^2):
  // one sine-cosine pair instead of three sines. Both weightings are computed and one kept.
  float st, ct;
  GeometryDetail::SinCosReduced(t * GeometryDetail::ArcCosineUnit(k), st, ct);
  const bool curved = 1 - k > NearZeroFloor;
  const float s1c = st / std::sqrt((1 - k) * (1 + k));
  const float s0 = curved ? ct - k * s1c : 1 - t;
  const float s1 = (curved ? s1c : t) * sign;
  const float rx = s0 * ax + s1 * bx, ry = s0 * ay + s1 * by, rz = s0 * az + s1 * bz, rw = s0 * aw + s1 * bw;
  // Normalized as QuatNormalize does, the identity below NearZeroFloor.
  const float m = std::sqrt(rx * rx + ry * ry + rz * rz + rw * rw);
  const bool unit = m > NearZeroFloor;
  const float f = 1 / m;
  return unit ? TQuat{{rx * f, ry * f, rz * f}, rw * f} : IdentityQuaternion;
}

// ---------------------------------------------------------------------------------------
// Scalar functions

inline double DegreesToRadians(double x) { return static_cast<double>(x * (3.14159265358979323846264338327950288L / 180)); }
inline float DegreesToRadians(float x) { return x * 0.017453292f; }
inline float RadiansToDegrees(float x) { return x * 57.29578f; }
/// The same angle in -180..180 (both ends possible).
float WrapDegrees(float x);
inline void SinAndCos(double angle, double& s, double& c) { ::sincos(angle, &s, &c); }
inline void SinAndCos(float angle, float& s, float& c) { ::sincosf(angle, &s, &c); }
/// sin and cos of angle, each times radius.
inline void SinAndCos(float angle, float radius, float& s, float& c) {
  ::sincosf(angle, &s, &c);
  s *= radius;
  c *= radius;
}
/// atan2(sqrt(1 - x^2), x), which is acos x on -1..1: no clamping, NaN outside.
inline double ArcCosine(double x) { return std::acos(x); }
inline float ArcCosine(float x) { return std::acos(x); }
/// atan2(x, sqrt(1 - x^2)), which is asin x on -1..1: no clamping, NaN outside.
inline double ArcSine(double x) { return std::asin(x); }
inline float ArcSine(float x) { return std::asin(x); }
inline float ArcTangent2(float y, float x) { return std::atan2(y, x); }
inline double ArcTangent2(double y, double x) { return std::atan2(y, x); }
float InverseSqrt(float x);
/// Toward zero; out-of-range values give the integer indefinite value INT_MIN.
inline int TruncToInt(float x) {
#if defined(__SSE2__)
  return _mm_cvttss_si32(_mm_set_ss(x));
#else
  return static_cast<int>(x);
#endif
}
inline float IntegerPart(float x) { return std::trunc(x); }
inline float FractionPart(float x) { return x - std::trunc(x); }
/// In the current rounding mode (round to nearest, ties to even).
inline int RoundToInt(float x) {
#if defined(__SSE2__)
  return _mm_cvtss_si32(_mm_set_ss(x));
#else
  return static_cast<int>(std::lrint(x));
#endif
}
/// 1 for exponent 0; 0 for base 0 and exponent > 0; otherwise exp(exponent ln base).
float RaiseToPower(float base, float exponent);
inline float MaxOfThree(float a, float b, float c) {
  const float ab = a >= b ? a : b;
  return ab >= c ? ab : c;
}
inline float Vec3MaxComponent(const TAffineVector& v) { return MaxOfThree(v.X, v.Y, v.Z); }
inline float ClampSingle(float value, float min, float max) {
  return value < min ? min : (value > max ? max : value);
}

// ---------------------------------------------------------------------------------------
// Intersections and culling

namespace GeometryDetail {
#if defined(__SSE2__)
/// (v0 + v1) + (v2 + v3) in every lane.
inline __m128 SumLanesSSE(__m128 v) {
  const __m128 pairs = _mm_add_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_add_ps(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 0, 3, 2)));
}
inline __m128 SelectSSE(__m128 mask, __m128 ifSet, __m128 ifClear) {
  return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, ifClear));
}
#endif
}  // namespace GeometryDetail

/// A ray that no ray test can answer: a start or vector with a NaN or infinite x, y or z, or
/// a vector of length 0. Ray tests answer such a ray with no hit.
inline bool DegenerateRay(const TVector& rayStart, const TVector& rayVector) {
  const auto finite = [](const TVector& v) { return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z); };
  return !finite(rayStart) || !finite(rayVector) || (rayVector.X == 0 && rayVector.Y == 0 && rayVector.Z == 0);
}

/// Hits of a ray (unit direction, w = 0) with a sphere: 0, 1 or 2; unnamed outputs untouched.
inline int RaySphereIntersect(const TVector& rayStart, const TVector& rayDir, const TVector& centre,
                              float radius, TVector& hit1, TVector& hit2) {
  // The distance to the sphere is measured from q = rayStart + p rayDir, the point of the ray
  // nearest the centre: k = radius^2 - |centre - q|^2. Taking |centre - q| from the vector
  // itself rather than as |centre - rayStart|^2 - p^2 keeps far, small spheres exact.
  // For k = 0 the root is 0, so both distances are p and hit1 is q.
#if defined(__SSE2__)
  // Without a branch: hit or miss is as good as random in a batch of rays. Every value is
  // computed in all four lanes; a written output keeps its old lanes where the ray missed.
  // The sums are paired as (x + y) + (z + w), which equals the running sum x + y + z + w
  // whenever rayDir.W is 0, so the results are those of the scalar formula below.
  using namespace GeometryDetail;
  const __m128 start = _mm_load_ps(&rayStart.X), dir = _mm_load_ps(&rayDir.X);
  const __m128 toCentre = _mm_sub_ps(_mm_load_ps(&centre.X), start);
  const __m128 p = SumLanesSSE(_mm_mul_ps(dir, toCentre));
  const __m128 w = _mm_sub_ps(toCentre, _mm_mul_ps(p, dir));
  const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  const __m128 k = _mm_sub_ps(_mm_set1_ps(radius * radius), SumLanesSSE(_mm_and_ps(_mm_mul_ps(w, w), xyz)));
  const __m128 zero = _mm_setzero_ps();
  const __m128 r = _mm_sqrt_ps(_mm_max_ps(k, zero));  // a NaN k gives 0
  const __m128 nearT = _mm_sub_ps(p, r), farT = _mm_add_ps(p, r);
  const __m128 kPositive = _mm_cmpgt_ps(k, zero);
  const __m128 two = _mm_and_ps(kPositive, _mm_cmpge_ps(nearT, zero));
  // Two hits, the far one alone from inside, or the tangent point in front.
  const __m128 any = _mm_or_ps(_mm_and_ps(kPositive, _mm_cmpge_ps(farT, zero)),
                               _mm_and_ps(_mm_cmpeq_ps(k, zero), _mm_cmpgt_ps(p, zero)));
  const __m128 t1 = SelectSSE(two, nearT, farT);
  const __m128 h1 = _mm_add_ps(start, _mm_mul_ps(t1, dir)), h2 = _mm_add_ps(start, _mm_mul_ps(farT, dir));
  // hit2 is read after hit1 is written: when both name one vector, it ends as in the scalar code.
  _mm_store_ps(&hit1.X, SelectSSE(any, h1, _mm_load_ps(&hit1.X)));
  _mm_store_ps(&hit2.X, SelectSSE(two, h2, _mm_load_ps(&hit2.X)));
  const int bits = _mm_movemask_ps(_mm_move_ss(any, two));  // bit 0: two hits; bit 1: any
  return (bits & 1) + ((bits >> 1) & 1);
#else
  const TVector toCentre = Vec4Sub(centre, rayStart);
  const float p = Vec4Dot(rayDir, toCentre);
  const TVector w = Vec4Combine(toCentre, rayDir, 1, -p);
  const float k = radius * radius - Vec3LengthSq(w);
  const float r = std::sqrt(k > 0 ? k : 0);
  const float nearT = p - r, farT = p + r;
  const bool two = k > 0 && nearT >= 0;
  const bool one = (k > 0 && !(nearT >= 0) && farT >= 0) || (k == 0 && p > 0);
  const float t1 = two ? nearT : farT;
  if (two || one) {
    const TVector h1 = Vec4Combine(rayStart, rayDir, 1, t1), h2 = Vec4Combine(rayStart, rayDir, 1, farT);
    hit1 = h1;
    if (two) hit2 = h2;
  }
  return two ? 2 : (one ? 1 : 0);
#endif
}
/// True and the hit point when the ray meets the plane strictly in front of its start.
bool RayPlaneIntersect(const TVector& rayStart, const TVector& rayDir, const TVector& planePoint,
                       const TVector& planeNormal, TVector& hit);
/// True when the sphere lies wholly outside the view cone.
bool SphereOutsideViewCone(const TVector& centre, float radius, const TRenderContextClip& clip);
/// In the header, as the render walk runs it for every object it culls. Every case is
/// computed and the answer selected, without branches: which case applies is as good as
/// random from one object to the next.
inline bool SphereOutsideViewCone(const TAffineVector& centre, float radius, const TRenderContextClip& clip) {
  const TAffineVector v = Vec3Sub(centre, Vec3FromVec4(clip.Origin));
  const TAffineVector dir = Vec3FromVec4(clip.Direction);
  const float d = Vec3Dot(v, dir);
  const bool behind = d + radius <= 0;                   // wholly behind the eye
  const bool beyond = d - radius >= clip.FarDistance;   // wholly beyond the far distance
  const float cone = 1.1f * d * clip.Radius + radius;   // ahead: 10 percent margin
  const bool besideCone = Vec3DistanceSq(v, Vec3Scaled(dir, d)) > cone * cone;
  const bool aroundEye = Vec3LengthSq(v) > radius * radius;  // otherwise
  return behind | beyond | (d > 0 ? besideCone : aroundEye);
}
/// The same test for the sphere around the segment a-b.
bool SegmentOutsideViewCone(const TAffineVector& a, const TAffineVector& b, const TRenderContextClip& clip);
bool SegmentOutsideViewCone(const TVector& a, const TVector& b, const TRenderContextClip& clip);
/// SphereOutsideViewCone for four spheres at once: sphere k is four singles (the centre's X,
/// Y and Z, then the radius) at `first` + k `stride` bytes; bit k of the answer is its
/// answer. Each is the one-sphere test's answer for every input, NaNs and infinities
/// included: the same operations in the same order, one sphere a lane.
inline unsigned SpheresOutsideViewCone4(const void* first, std::size_t stride, const TRenderContextClip& clip) {
  const char* at = static_cast<const char*>(first);
#if defined(__SSE2__)
  __m128 x = _mm_loadu_ps(reinterpret_cast<const float*>(at)),
         y = _mm_loadu_ps(reinterpret_cast<const float*>(at + stride)),
         z = _mm_loadu_ps(reinterpret_cast<const float*>(at + 2 * stride)),
         r = _mm_loadu_ps(reinterpret_cast<const float*>(at + 3 * stride));
  _MM_TRANSPOSE4_PS(x, y, z, r);  // now the X's, the Y's, the Z's and the radii
  const __m128 dx = _mm_set1_ps(clip.Direction.X), dy = _mm_set1_ps(clip.Direction.Y),
               dz = _mm_set1_ps(clip.Direction.Z), zero = _mm_setzero_ps();
  const __m128 vx = _mm_sub_ps(x, _mm_set1_ps(clip.Origin.X)), vy = _mm_sub_ps(y, _mm_set1_ps(clip.Origin.Y)),
               vz = _mm_sub_ps(z, _mm_set1_ps(clip.Origin.Z));
  const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, dx), _mm_mul_ps(vy, dy)), _mm_mul_ps(vz, dz));
  const __m128 behind = _mm_cmple_ps(_mm_add_ps(d, r), zero);
  const __m128 beyond = _mm_cmpge_ps(_mm_sub_ps(d, r), _mm_set1_ps(clip.FarDistance));
  const __m128 cone = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(1.1f), d), _mm_set1_ps(clip.Radius)), r);
  const __m128 ax = _mm_sub_ps(vx, _mm_mul_ps(dx, d)), ay = _mm_sub_ps(vy, _mm_mul_ps(dy, d)),
               az = _mm_sub_ps(vz, _mm_mul_ps(dz, d));
  const __m128 acrossSq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, ax), _mm_mul_ps(ay, ay)), _mm_mul_ps(az, az));
  const __m128 besideCone = _mm_cmpgt_ps(acrossSq, _mm_mul_ps(cone, cone));
  const __m128 lengthSq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, vx), _mm_mul_ps(vy, vy)), _mm_mul_ps(vz, vz));
  const __m128 aroundEye = _mm_cmpgt_ps(lengthSq, _mm_mul_ps(r, r));
  const __m128 ahead = _mm_cmpgt_ps(d, zero);
  const __m128 outside =
      _mm_or_ps(_mm_or_ps(behind, beyond), GeometryDetail::SelectSSE(ahead, besideCone, aroundEye));
  return static_cast<unsigned>(_mm_movemask_ps(outside));
#else
  unsigned bits = 0;
  for (unsigned k = 0; k < 4; ++k) {
    float s[4];
    std::memcpy(s, at + k * stride, sizeof s);
    bits |= static_cast<unsigned>(SphereOutsideViewCone(TAffineVector{s[0], s[1], s[2]}, s[3], clip)) << k;
  }
  return bits;
#endif
}

}  // namespace nuv
