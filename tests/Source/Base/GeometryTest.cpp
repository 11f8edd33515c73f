/*
 * Checks the vector, matrix, quaternion, ray and culling functions against values worked out by
 * hand, and the packed code paths against the scalar ones. The globals UseSIMD and SIMDLevel
 * choose the path at run time; ScopedSIMD sets them for a block and puts them back, so a test can
 * compute the same thing both ways and then compare. The tests on SIMDAgainstScalar run once for
 * each instruction level listed and skip a level the processor lacks. Random inputs come from
 * fixed seeds, so a failure repeats with the same data.
 */
#include <Nuv/Geometry.h>

#include <Nuv/BaseClasses.h>

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace nuv;

namespace {

constexpr float Pi = 3.14159265f;

void ExpectVec3Near(const TAffineVector& a, const TAffineVector& b, float tol = 1e-6f) {
  EXPECT_NEAR(a.X, b.X, tol);
  EXPECT_NEAR(a.Y, b.Y, tol);
  EXPECT_NEAR(a.Z, b.Z, tol);
}
// With a tolerance of 0 this demands equal values, which is how the ray tests show that an output
// was left alone.
void ExpectVec4Near(const TVector& a, const TVector& b, float tol = 1e-6f) {
  EXPECT_NEAR(a.X, b.X, tol);
  EXPECT_NEAR(a.Y, b.Y, tol);
  EXPECT_NEAR(a.Z, b.Z, tol);
  EXPECT_NEAR(a.W, b.W, tol);
}
void ExpectMatNear(const TMatrix& a, const TMatrix& b, float tol = 1e-5f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a[r][c], b[r][c], tol) << "element [" << r << "][" << c << "]";
}

// Runs the body once with the packed path and once with the scalar one.
class ScopedSIMD {
public:
  // The old values are saved in the initialiser list, before the body overwrites the globals. The
  // default for level is evaluated at each call, so leaving it out keeps the level in force.
  ScopedSIMD(bool on, TSIMDLevel level = SIMDLevel) : FOld(UseSIMD), FOldLevel(SIMDLevel) {
    UseSIMD = on;
    SIMDLevel = level;
  }
  // Runs on every way out of the block, including the early return of a failed ASSERT, so one test
  // cannot change the path used by the next.
  ~ScopedSIMD() {
    UseSIMD = FOld;
    SIMDLevel = FOldLevel;
  }

private:
  bool FOld;
  TSIMDLevel FOldLevel;
};

// A general matrix: every element distinct and non-zero, so a swapped index shows.
const TMatrix General{{{2, -1, 3, 0.5f}, {0.25f, 4, -2, 1}, {-3, 1.5f, 1, -0.75f}, {5, -6, 7, 2}}};

}  // namespace

TEST(Geometry, StartUpMasksExceptionsAndPicksPath) {
  // fegetexcept returns the exceptions that trap; none may, because the tests below divide by zero
  // and expect infinities or NaN.
  EXPECT_EQ(fegetexcept() & FE_ALL_EXCEPT, 0);
  // Bits 7 to 12 of MXCSR mask the six SSE exceptions; with all of them set, packed code does not
  // trap either.
  EXPECT_EQ(_mm_getcsr() & 0x1F80u, 0x1F80u);
#if defined(__x86_64__)
  // SSE2 is part of every x86-64 processor, so a lower level here would mean that detection had
  // not run.
  EXPECT_GE(SIMDLevel, slSSE2);
  EXPECT_TRUE(UseSIMD);
#endif
}

TEST(Geometry, VectorArithmetic) {
  const TAffineVector a{1, 2, 3}, b{4, -5, 6};
  ExpectVec3Near(Vec3Add(a, b), {5, -3, 9});
  ExpectVec3Near(Vec3Sub(a, b), {-3, 7, -3});
  // 2a - b: 2 - 4, 4 + 5 and 6 - 6.
  ExpectVec3Near(Vec3Combine(a, b, 2, -1), {-2, 9, 0});
  ExpectVec3Near(Vec3Cross(a, b), {27, 6, -13});
  EXPECT_FLOAT_EQ(Vec3Dot(a, b), 12);
  EXPECT_FLOAT_EQ(Vec3ManhattanDistance(a, b), 3 + 7 + 3);
  EXPECT_FLOAT_EQ(Vec3DistanceSq(a, b), 9 + 49 + 9);
  // Measures b from a along the axis: -5 - 2 = -7.
  EXPECT_FLOAT_EQ(ProjectOnAxis(b, a, {0, 1, 0}), -7);
  ExpectVec3Near(Vec3PerpendicularPart(b, {0, 0, 1}), {4, -5, 0});
  TAffineVector r = a;
  Vec3AddScaled(r, b, 0.5f);
  ExpectVec3Near(r, {3, -0.5f, 6});
  Vec3MulComponents(r, {2, 4, -1});
  ExpectVec3Near(r, {6, -2, -6});

  const TVector p{1, 2, 3, 1}, q{-2, 0.5f, 4, 0};
  EXPECT_FLOAT_EQ(Vec4Dot(p, q), -2 + 1 + 12);
  // The cross product uses the first three components and sets W to 0, whereas Vec4Dot and
  // Vec4Combine take W into account.
  ExpectVec4Near(Vec4Cross(p, q), {2 * 4 - 3 * 0.5f, 3 * -2 - 1 * 4, 1 * 0.5f + 2 * 2, 0});
  ExpectVec4Near(Vec4Combine(p, q, 2, 3), {-4, 5.5f, 18, 2});
  TVector m = p;
  Vec4MaxWith(m, q);
  ExpectVec4Near(m, {1, 2, 4, 1});
  ExpectVec4Near(Vec4Abs(Vec4Negated(p)), p);
  // A zero vector has no direction, and the result is NaN instead of some chosen cosine. Callers
  // that may pass one have to test for it.
  EXPECT_TRUE(std::isnan(Vec3CosAngle(a, NullVector)));
  EXPECT_FLOAT_EQ(Vec3CosAngle({2, 0, 0}, {0, 0, 3}), 0);
}

TEST(Geometry, EqualityIsBitwise) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Equality compares bits: 0 and -0 differ in the sign bit, while a NaN equals a copy of itself.
  // Vec3IsZero below goes by value instead, so -0 counts as zero, and NaN or the smallest denormal
  // does not.
  EXPECT_FALSE(Vec3Equal({0.0f, 1, 2}, {-0.0f, 1, 2}));
  EXPECT_TRUE(Vec3Equal({nan, 1, 2}, {nan, 1, 2}));
  EXPECT_FALSE(Vec4Equal({1, 2, 3, 0.0f}, {1, 2, 3, -0.0f}));
  EXPECT_TRUE(Vec3IsZero({-0.0f, 0.0f, -0.0f}));
  EXPECT_FALSE(Vec3IsZero({0, nan, 0}));
  EXPECT_FALSE(Vec3IsZero({0, 0, 1e-45f}));
}

TEST(Geometry, Normalization) {
  for (bool simd : {false, true}) {
    SCOPED_TRACE(simd ? "packed" : "scalar");
    ScopedSIMD s(simd);
    // The length is 13, since 9 + 16 + 144 = 169.
    ExpectVec3Near(Vec3Normalized({3, -4, 12}), {3.f / 13, -4.f / 13, 12.f / 13});
    const TVector d = Vec4Normalized({2, -3, 6, 1});
    // W takes no part in the length, 4 + 9 + 36 = 49, and comes out as 0 although 1 went in.
    ExpectVec4Near(d, {2.f / 7, -3.f / 7, 6.f / 7, 0});
    EXPECT_EQ(d.W, 0.0f);
    const TAffineVector z = Vec3Normalized(NullVector);
    // A zero vector is not caught: the division by its length gives a value that is not finite.
    // Both paths behave alike here.
    EXPECT_FALSE(std::isfinite(z.X));
    const TVector zw = Vec4Normalized({0, 0, 0, 1});
    EXPECT_FALSE(std::isfinite(zw.X));
    EXPECT_EQ(zw.W, 0.0f);
    // The sides (2,0,0) and (0,3,0) from the first corner give (0,0,6), so corners that run
    // anticlockwise face the viewer. In the next line (0,0,2) and (0,2,0) give (-4,0,0).
    ExpectVec3Near(TriangleNormal({1, 1, 1}, {3, 1, 1}, {1, 4, 1}), {0, 0, 1});
    ExpectVec3Near(Vec4TriangleNormal({0, 0, 5, 1}, {0, 0, 7, 1}, {0, 2, 5, 1}), {-1, 0, 0});
    EXPECT_NEAR(InverseSqrt(16), 0.25f, 1e-7f);
  }
}

TEST(Geometry, MatrixProductConvention) {
  // Translation in row 3; v * (A * B) = (v * A) * B, so A applies first.
  const TMatrix t = Mat4ScaleTranslation({2, 3, 4}, {10, 20, 30});
  const TVector p = Mat4TransformVec4({1, 1, 1, 1}, t);
  ExpectVec4Near(p, {12, 23, 34, 1});
  ExpectVec3Near(Mat4TransformPoint({1, 1, 1}, t), {12, 23, 34});
  const TMatrix rz = Mat4AxisRotation(ZVector, Pi / 2);
  // Scale-then-translate, then rotate about Z by -90 degrees: (12, 23) -> (23, -12).
  ExpectVec4Near(Mat4TransformVec4({1, 1, 1, 1}, Mat4Multiply(t, rz)), {23, -12, 34, 1}, 1e-5f);
  // A general left operand makes this a real check of the order of the product; two diagonal
  // matrices would commute and hide a mistake.
  const TVector v{0.5f, -1.5f, 2.5f, 1};
  ExpectVec4Near(Mat4TransformVec4(v, Mat4Multiply(General, t)),
                 Mat4TransformVec4(Mat4TransformVec4(v, General), t), 1e-4f);
  // (A*B)[0][0] by hand from the General rows and the diagonal/row-3 layout of t.
  EXPECT_FLOAT_EQ(Mat4Multiply(General, t)[0][0], 2 * 2 + 0.5f * 10);
  // Row 2 of General times column 3 of t, which is (0, 0, 0, 1), picks out the last element of
  // that row.
  EXPECT_FLOAT_EQ(Mat4Multiply(General, t)[2][3], -0.75f);
}

TEST(Geometry, MultiplyMayOverwriteItsOperands) {
  for (bool simd : {false, true}) {
    SCOPED_TRACE(simd ? "packed" : "scalar");
    ScopedSIMD s(simd);
    const TMatrix b = Mat4AxisRotation(TAffineVector{1, 2, 3}, 0.7f);
    TMatrix expected;
    // The scalar kernel is called directly and writes to a matrix of its own, so the reference is
    // the same in both passes of the loop.
    GeometryDetail::Mat4MultiplyScalar(General, b, expected);
    TMatrix a = General;
    a = Mat4Multiply(a, b);
    ExpectMatNear(a, expected);
    a = General;
    // The result replaces the left operand, then the right one, and finally both at once. A kernel
    // that stored a row before it had finished reading its inputs would fail one of these.
    Mat4Multiply(a, b, a);
    ExpectMatNear(a, expected);
    TMatrix bb = b;
    Mat4Multiply(General, bb, bb);
    ExpectMatNear(bb, expected);
    TMatrix sq = General;
    Mat4Multiply(sq, sq, sq);
    TMatrix sqExpected;
    GeometryDetail::Mat4MultiplyScalar(General, General, sqExpected);
    ExpectMatNear(sq, sqExpected, 1e-4f);
  }
}

TEST(Geometry, SenseOfRotation) {
  // W is 0, so the vector is a direction and a translation would not affect it.
  const TVector x{1, 0, 0, 0};
  ExpectVec4Near(Mat4TransformVec4(x, Mat4AxisRotation(ZVector, Pi / 2)), {0, -1, 0, 0});
  ExpectVec4Near(Mat4TransformVec4(x, QuatToMatrix(QuatFromAxisAngle(ZVector, 90))), {0, 1, 0, 0});
  // About X: Y goes to -Z with the axis rotation, to +Z with the quaternion.
  const TVector y{0, 1, 0, 0};
  ExpectVec4Near(Mat4TransformVec4(y, Mat4AxisRotation(TAffineVector{2, 0, 0}, Pi / 2)), {0, 0, -1, 0});
  ExpectVec4Near(Mat4TransformVec4(y, QuatToMatrix(QuatFromAxisAngle({5, 0, 0}, 90))), {0, 0, 1, 0});
  // An arbitrary axis stays fixed and the two builders are inverse senses of each other.
  const TAffineVector axis{1, -2, 2};
  const TMatrix m = Mat4AxisRotation(axis, 0.8f);
  ExpectVec4Near(Mat4TransformVec4({1, -2, 2, 0}, m), {1, -2, 2, 0}, 1e-5f);
  // Mat4AxisRotation takes radians and QuatFromAxisAngle degrees, hence the conversion. The two
  // turn in opposite senses, so their product is the identity.
  ExpectMatNear(Mat4Multiply(m, QuatToMatrix(QuatFromAxisAngle(axis, RadiansToDegrees(0.8f)))), IdentityMatrix);
  TVector v{0, 1, 0, 1};
  // The function changes v in place and also returns the result. The axis has length 3, which
  // shows that it is normalised first.
  const TVector r = Vec4RotateAboutAxis(v, TVector{0, 0, 3, 0}, Pi / 2);
  ExpectVec4Near(v, {1, 0, 0, 1});
  ExpectVec4Near(r, v);
}

TEST(Geometry, DeterminantAndInverse) {
  // 1(50 - 48) - 2(40 - 42) + 3(32 - 35) = 2 + 4 - 9 = -3. With 9 as the last element the rows
  // would be dependent and the determinant 0.
  EXPECT_FLOAT_EQ(Det3x3(1, 2, 3, 4, 5, 6, 7, 8, 10), -3);
  EXPECT_FLOAT_EQ(Mat4Determinant(General), 70.125f);  // exact rational expansion
  TMatrix inv = General;
  Mat4Invert(inv);
  ExpectMatNear(Mat4Multiply(General, inv), IdentityMatrix);

  TMatrix t = Mat4ScaleTranslation({1, 1, 1}, {3, -4, 5});
  Mat4Invert(t);
  ExpectMatNear(t, Mat4ScaleTranslation({1, 1, 1}, {-3, 4, -5}));

  struct Case { const char* name; float diag; bool identity; };
  // The determinant is the cube of the diagonal value. 1e-14 gives 1e-42, below DeterminantFloor
  // of about 1e-40, and 1e-13 gives 1e-39, above it.
  const Case cases[] = {
      {"determinant 1e-42 is singular", 1e-14f, true},
      {"zero matrix is singular", 0, true},
      {"determinant 1e-39 inverts", 1e-13f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMatrix m = Mat4ScaleTranslation({c.diag, c.diag, c.diag}, {1, 2, 3});
    Mat4Invert(m);
    if (c.identity) {
      // A singular matrix is replaced by the exact identity, translation row included, and no
      // error is reported. A caller that needs to know has to look at the determinant itself.
      EXPECT_EQ(std::memcmp(&m, &IdentityMatrix, sizeof m), 0);
    } else {
      EXPECT_NEAR(m[0][0] * c.diag, 1, 1e-5f);
      EXPECT_TRUE(std::isfinite(m[3][0]));
    }
  }

  TMatrix adj = General;
  Mat4Adjoint(adj);
  // The adjoint divided by the determinant is the inverse, which ties the three functions together
  // without a fourth source of expected values.
  Mat4ScaleAll(adj, 1 / Mat4Determinant(General));
  ExpectMatNear(adj, inv);
  TMatrix tr = General;
  Mat4Transpose(tr);
  EXPECT_EQ(tr[0][3], General[3][0]);
  EXPECT_EQ(tr[2][1], General[1][2]);
}

TEST(Geometry, ConformalInverse) {
  // A rotation with one uniform scale of 2, the kind of matrix Mat4InvertConformal is for. The
  // translation is put in afterwards, so neither factor affects it.
  TMatrix m = Mat4Multiply(Mat4ScaleTranslation({2, 2, 2}, {0, 0, 0}), Mat4AxisRotation(TAffineVector{1, 2, -1}, 1.1f));
  m[3] = {4, -5, 6, 1};
  const TMatrix inv = Mat4InvertConformal(m);
  ExpectMatNear(Mat4Multiply(m, inv), IdentityMatrix);
  TMatrix flat = m;
  // With its first row zero the matrix has no scale to divide by, and the answer is the exact
  // identity.
  flat[0] = {0, 0, 0, 0};
  // The cast to a const reference lets the address of the returned value be taken; the value lives
  // until the whole comparison has ended.
  EXPECT_EQ(std::memcmp(&IdentityMatrix, &(const TMatrix&)Mat4InvertConformal(flat), sizeof(TMatrix)), 0);
}

TEST(Geometry, Orthonormalize) {
  // Rows 0 and 1 need only be scaled to unit length. The 7s in the W column, the 9s of row 2 and
  // the translation must all be gone from the result.
  TMatrix m{{{2, 0, 0, 7}, {0, 3, 0, 7}, {9, 9, 9, 9}, {1, 2, 3, 4}}};
  Mat4Orthonormalize(m);
  ExpectMatNear(m, IdentityMatrix);
  TMatrix r = Mat4AxisRotation(TAffineVector{3, 1, 2}, 0.4f);
  // Scaling rows 0 and 1 does not turn them, so orthonormalising has to bring back the same
  // rotation.
  Vec4Scale(r[0], 5);
  r[1] = Vec4Combine(r[1], r[0], 1, 0.0f);
  Vec4Scale(r[1], 0.5f);
  Mat4Orthonormalize(r);
  ExpectMatNear(r, Mat4AxisRotation(TAffineVector{3, 1, 2}, 0.4f));
}

TEST(Geometry, Decompose) {
  TTransformations rec;
  // Rotation made from Euler angles (Z * Y * X order of quaternions) decomposes back to them.
  const TQuat q = QuatFromEuler(30, -20, 50, roZYX);
  TMatrix m = QuatToMatrix(q);
  m[3] = {1, 2, 3, 1};
  ASSERT_TRUE(Mat4Decompose(m, rec));
  EXPECT_NEAR(rec[ttRotateX], DegreesToRadians(30.0f), 1e-5f);
  EXPECT_NEAR(rec[ttRotateY], DegreesToRadians(-20.0f), 1e-5f);
  EXPECT_NEAR(rec[ttRotateZ], DegreesToRadians(50.0f), 1e-5f);
  EXPECT_FLOAT_EQ(rec[ttTranslateX], 1);
  EXPECT_FLOAT_EQ(rec[ttTranslateZ], 3);
  EXPECT_FLOAT_EQ(rec[ttPerspectiveW], 0);
  EXPECT_NEAR(rec[ttScaleY], 1, 1e-6f);

  // Homogeneous scale: all elements are divided by L[3][3] first.
  TMatrix h = m;
  // Every element is doubled, [3][3] included, so the translation in Y is stored as 4 and must be
  // reported as 4 / 2 = 2.
  Mat4ScaleAll(h, 2);
  ASSERT_TRUE(Mat4Decompose(h, rec));
  EXPECT_FLOAT_EQ(rec[ttTranslateY], 2);
  EXPECT_NEAR(rec[ttRotateZ], DegreesToRadians(50.0f), 1e-5f);

  // A perspective column: perspective = (col3) * transpose(inverse(P)).
  TMatrix p = IdentityMatrix;
  p[2][3] = -1;
  ASSERT_TRUE(Mat4Decompose(p, rec));
  EXPECT_FLOAT_EQ(rec[ttPerspectiveZ], -1);
  EXPECT_FLOAT_EQ(rec[ttPerspectiveW], 1);

  TMatrix w0 = IdentityMatrix;
  // The first step divides by [3][3], so a zero there is refused.
  w0[3][3] = 0;
  EXPECT_FALSE(Mat4Decompose(w0, rec));
  TMatrix singular = IdentityMatrix;
  // A zero row makes the matrix singular, and its perspective and rotation cannot be separated.
  // The return value tells whether rec may be used.
  singular[1] = {0, 0, 0, 0};
  EXPECT_FALSE(Mat4Decompose(singular, rec));
}

TEST(Geometry, Quaternions) {
  const TQuat a{{1, 2, 3}, 4};
  const TQuat b{{-2, 0.5f, 1}, 3};
  const TQuat p = QuatMultiply(a, b);
  // Hamilton product by hand.
  EXPECT_FLOAT_EQ(p.ImagPart.X, 4 * -2 + 1 * 3 + 2 * 1 - 3 * 0.5f);
  EXPECT_FLOAT_EQ(p.ImagPart.Y, 4 * 0.5f + 3 * 2 + -2 * 3 - 1 * 1);
  EXPECT_FLOAT_EQ(p.ImagPart.Z, 4 * 1 + 3 * 3 + 1 * 0.5f - (-2) * 2);
  EXPECT_FLOAT_EQ(p.RealPart, 12 + 2 - 1 - 3);
  // The product composes like the matrices: M(a (x) b) = M(b) * M(a).
  ExpectMatNear(QuatToMatrix(p), Mat4Multiply(QuatToMatrix(b), QuatToMatrix(a)));

  TQuat n = a;
  QuatNormalize(n);
  EXPECT_NEAR(QuatLength(n), 1, 1e-6f);
  EXPECT_NEAR(n.RealPart, 4 / std::sqrt(30.0f), 1e-6f);
  // A length of 1e-31 is treated as no rotation and gives the identity quaternion, where a plain
  // division would blow up rounding noise.
  TQuat tiny{{1e-31f, 0, 0}, 0};
  QuatNormalize(tiny);
  EXPECT_EQ(tiny.RealPart, 1);
  EXPECT_EQ(tiny.ImagPart.X, 0);
  ExpectMatNear(QuatToMatrix(TQuat{{0, 0, 0}, 0}), IdentityMatrix);

  // A quaternion holds the half angle: 60 degrees gives cos 30 as the real part and sin 30 = 0.5
  // along Z. The axis of length 2 is normalised.
  const TQuat h = QuatFromAxisAngle({0, 0, 2}, 60);
  EXPECT_NEAR(h.RealPart, std::cos(Pi / 6), 1e-6f);
  EXPECT_NEAR(h.ImagPart.Z, 0.5f, 1e-6f);
}

TEST(Geometry, EulerOrders) {
  // Each order is the product of its three axis quaternions in the stated nesting.
  const float ax = 10, ay = 20, az = 35;
  const TQuat qx = QuatFromAxisAngle(XVector, ax), qy = QuatFromAxisAngle(YVector, ay),
              qz = QuatFromAxisAngle(ZVector, az);
  struct Case { const char* name; TRotationOrder order; TQuat expected; };
  const Case cases[] = {
      {"roXYZ", roXYZ, QuatMultiply(qx, QuatMultiply(qy, qz))},
      {"roXZY", roXZY, QuatMultiply(qx, QuatMultiply(qz, qy))},
      {"roYXZ", roYXZ, QuatMultiply(qy, QuatMultiply(qx, qz))},
      {"roYZX", roYZX, QuatMultiply(qy, QuatMultiply(qz, qx))},
      {"roZXY", roZXY, QuatMultiply(qz, QuatMultiply(qx, qy))},
      {"roZYX", roZYX, QuatMultiply(qz, QuatMultiply(qy, qx))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TQuat q = QuatFromEuler(ax, ay, az, c.order);
    EXPECT_FLOAT_EQ(q.ImagPart.X, c.expected.ImagPart.X);
    EXPECT_FLOAT_EQ(q.ImagPart.Y, c.expected.ImagPart.Y);
    EXPECT_FLOAT_EQ(q.ImagPart.Z, c.expected.ImagPart.Z);
    EXPECT_FLOAT_EQ(q.RealPart, c.expected.RealPart);
  }
  // Angles are wrapped first: 370 degrees is 10.
  const TQuat w = QuatFromEuler(370, 20, 35, roXYZ), u = QuatFromEuler(10, 20, 35, roXYZ);
  EXPECT_NEAR(w.RealPart, u.RealPart, 1e-6f);
  EXPECT_NEAR(w.ImagPart.X, u.ImagPart.X, 1e-6f);

  try {
    // A value past the six orders. It must end in an assertion that names the geometry unit, not
    // in a rotation chosen by accident.
    QuatFromEuler(1, 2, 3, static_cast<TRotationOrder>(6));
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "Assertion failure");
    EXPECT_EQ(e.Source(), "Source/Base/Geometry");
  }
}

TEST(Geometry, EulerGuardAtNinetyDegrees) {
  struct Case { const char* name; float x, y, z; TRotationOrder order; };
  // In each case the angle at plus or minus 90 degrees belongs to the middle axis of its order,
  // where the first and last axes line up and the angles are no longer unique.
  const Case cases[] = {
      {"Y = 90 in roXYZ", 30, 90, 40, roXYZ},
      {"Y = -90 in roZYX", 30, -90, 40, roZYX},
      {"Y = 270 before wrapping", 30, 270, 40, roZYX},
      {"X = 90 in roYXZ", 90, 25, 15, roYXZ},
      {"Z = -90 in roXZY", 5, 25, -90, roXZY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TQuat q = QuatFromEuler(c.x, c.y, c.z, c.order);
    EXPECT_TRUE(std::isfinite(q.RealPart) && std::isfinite(q.ImagPart.X) && std::isfinite(q.ImagPart.Y) &&
                std::isfinite(q.ImagPart.Z));
    EXPECT_NEAR(QuatLength(q), 1, 1e-6f);
    // The blend of the two sides is the rotation at the angle itself (within the 0.001 degree step).
    const float wrapped[3] = {WrapDegrees(c.x), WrapDegrees(c.y), WrapDegrees(c.z)};
    const TQuat qx = QuatFromAxisAngle(XVector, wrapped[0]), qy = QuatFromAxisAngle(YVector, wrapped[1]),
                qz = QuatFromAxisAngle(ZVector, wrapped[2]);
    TQuat exact;
    switch (c.order) {
      case roXYZ: exact = QuatMultiply(qx, QuatMultiply(qy, qz)); break;
      case roZYX: exact = QuatMultiply(qz, QuatMultiply(qy, qx)); break;
      case roYXZ: exact = QuatMultiply(qy, QuatMultiply(qx, qz)); break;
      // Of the orders in the table only roXZY is left for this branch; a case with another order
      // needs a branch of its own.
      default: exact = QuatMultiply(qx, QuatMultiply(qz, qy)); break;
    }
    // q and -q are the same rotation, so the size of the dot product is compared with 1 and the
    // sign is ignored.
    const float dot = std::fabs(q.ImagPart.X * exact.ImagPart.X + q.ImagPart.Y * exact.ImagPart.Y +
                                q.ImagPart.Z * exact.ImagPart.Z + q.RealPart * exact.RealPart);
    EXPECT_NEAR(dot, 1, 1e-6f);
  }
}

TEST(Geometry, Slerp) {
  const TQuat a = QuatFromAxisAngle({0, 0, 1}, 20), b = QuatFromAxisAngle({0, 0, 1}, 100);
  // A quarter of the way from 20 to 100 degrees is 20 + 0.25 * 80 = 40.
  const TQuat mid = QuatSlerp(a, b, 0.25f);
  const TQuat expected = QuatFromAxisAngle({0, 0, 1}, 40);
  EXPECT_NEAR(mid.RealPart, expected.RealPart, 1e-6f);
  EXPECT_NEAR(mid.ImagPart.Z, expected.ImagPart.Z, 1e-6f);
  // The shorter arc: b's opposite sign takes the same path.
  const TQuat nb{{-b.ImagPart.X, -b.ImagPart.Y, -b.ImagPart.Z}, -b.RealPart};
  const TQuat mid2 = QuatSlerp(a, nb, 0.25f);
  EXPECT_NEAR(mid2.RealPart, expected.RealPart, 1e-6f);
  // q and -q: q's rotation for every t.
  const TQuat q = QuatFromEuler(10, 50, -30, roXYZ);
  const TQuat nq{{-q.ImagPart.X, -q.ImagPart.Y, -q.ImagPart.Z}, -q.RealPart};
  // The two are one rotation with opposite signs. Once the sign is turned the angle between them
  // is 0, and dividing by its sine would give NaN.
  for (float t : {0.0f, 0.3f, 0.5f, 1.0f}) {
    SCOPED_TRACE(t);
    const TQuat s = QuatSlerp(q, nq, t);
    EXPECT_NEAR(s.RealPart, q.RealPart, 1e-6f);
    EXPECT_NEAR(s.ImagPart.X, q.ImagPart.X, 1e-6f);
    EXPECT_NEAR(s.ImagPart.Y, q.ImagPart.Y, 1e-6f);
  }
}

TEST(Geometry, RotationInterpolate) {
  const TAffineVector a{0.1f, -0.2f, 0.3f};
  const TAffineVector same = RotationInterpolate(a, a, 0.7f);
  // Equal ends must come back bit for bit; a detour through quaternions would leave rounding
  // errors in a rotation that does not change.
  EXPECT_TRUE(Vec3Equal(same, a));
  const TAffineVector b{0.5f, 0.2f, -0.4f};
  ExpectVec3Near(RotationInterpolate(a, b, 0), a, 1e-5f);
  ExpectVec3Near(RotationInterpolate(a, b, 1), b, 1e-5f);
  // About one axis only the angle is interpolated linearly.
  ExpectVec3Near(RotationInterpolate({0, 0, 0.2f}, {0, 0, 1.0f}, 0.5f), {0, 0, 0.6f}, 1e-5f);
}

TEST(Geometry, ScalarFunctions) {
  struct RoundCase { const char* name; float x; int round, trunc; float integer, fraction; };
  // Rounding takes ties to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
  // Truncation goes towards zero, so the fraction keeps the sign of x, as in -2.7 = -2 - 0.7.
  const RoundCase rounds[] = {
      {"2.5", 2.5f, 2, 2, 2, 0.5f},
      {"3.5", 3.5f, 4, 3, 3, 0.5f},
      {"-2.5", -2.5f, -2, -2, -2, -0.5f},
      {"-2.7", -2.7f, -3, -2, -2, -0.7f},
      {"-2.75", -2.75f, -3, -2, -2, -0.75f},
      {"1.25", 1.25f, 1, 1, 1, 0.25f},
  };
  for (const auto& c : rounds) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoundToInt(c.x), c.round);
    EXPECT_EQ(TruncToInt(c.x), c.trunc);
    EXPECT_EQ(IntegerPart(c.x), c.integer);
    EXPECT_NEAR(FractionPart(c.x), c.fraction, 1e-6f);
  }
  EXPECT_EQ(IntegerPart(3e9f), 3e9f);  // beyond the 32-bit range

  struct WrapCase { float x, wrapped; };
  // Whole turns are removed until the angle is within -180..180: 540 - 360 = 180 and 190 - 360 =
  // -170. Both ends stay as they are, so -180 does not become 180.
  const WrapCase wraps[] = {{540, 180}, {190, -170}, {-190, 170}, {180, 180}, {-180, -180},
                            {725, 5}, {-359, 1}, {0, 0}};
  for (const auto& c : wraps) {
    SCOPED_TRACE(c.x);
    EXPECT_NEAR(WrapDegrees(c.x), c.wrapped, 1e-4f);
  }

  // An exponent of 0 gives 1 whatever the base, even for 0 and negative numbers. A base of 0 with
  // a positive exponent gives 0.
  EXPECT_EQ(RaiseToPower(0, 0), 1);
  EXPECT_EQ(RaiseToPower(-3, 0), 1);
  EXPECT_EQ(RaiseToPower(0, 2), 0);
  EXPECT_FLOAT_EQ(RaiseToPower(2, 0.5f), std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(RaiseToPower(8, 1 / 3.0f), 2);
  EXPECT_TRUE(std::isnan(RaiseToPower(-1, 0.5f)));

  EXPECT_NEAR(ArcCosine(0.5f), Pi / 3, 1e-6f);
  // The argument is a double and so picks the double version, which has to meet a much tighter
  // tolerance than the single one.
  EXPECT_NEAR(ArcSine(-0.5), -3.14159265358979 / 6, 1e-12);
  // Arguments outside -1..1 give NaN and are not clamped, so a cosine that rounding has pushed
  // past 1 needs clamping by the caller.
  EXPECT_TRUE(std::isnan(ArcCosine(2.0f)));
  EXPECT_TRUE(std::isnan(ArcSine(-1.5f)));
  EXPECT_NEAR(ArcTangent2(-1.0f, -1.0f), -3 * Pi / 4, 1e-6f);

  float s, c;
  // The second argument scales both results: 2 sin 30 = 1 and 2 cos 30 = sqrt(3).
  SinAndCos(Pi / 6, 2.0f, s, c);
  EXPECT_NEAR(s, 1, 1e-6f);
  EXPECT_NEAR(c, std::sqrt(3.0f), 1e-6f);
  EXPECT_FLOAT_EQ(DegreesToRadians(180.0f), Pi);
  EXPECT_DOUBLE_EQ(DegreesToRadians(180.0), 3.14159265358979323846);
  EXPECT_FLOAT_EQ(RadiansToDegrees(Pi), 180);
  EXPECT_EQ(MaxOfThree(1, 7, 3), 7);
  // The largest by value, not by size: -1 is chosen over -7.
  EXPECT_EQ(Vec3MaxComponent({-1, -7, -3}), -1);
  EXPECT_EQ(ClampSingle(-1, 0.025f, 3.1165926f), 0.025f);
  EXPECT_EQ(ClampSingle(4, 0.025f, 3.1165926f), 3.1165926f);
  EXPECT_EQ(ClampSingle(1, 0.025f, 3.1165926f), 1);
  EXPECT_EQ(ScalarInterpolate(2, 6, 0.25f), 3);
}

TEST(Geometry, Thresholds) {
  EXPECT_GT(DeterminantFloor, 0);
  // min() is the smallest normal single, about 1.18e-38.
  EXPECT_LT(DeterminantFloor, std::numeric_limits<float>::min());  // a denormal
  EXPECT_NEAR(DeterminantFloor, 9.99995e-41f, 1e-45f);
  EXPECT_EQ(NearZeroFloor, 1e-30f);
}

TEST(Geometry, RaySphere) {
  const TVector centre{0, 0, 10, 1};
  const TVector dirZ{0, 0, 1, 0};
  struct Case { const char* name; TVector start, dir; float radius; int hits; TVector hit1, hit2; };
  // Values no case can produce, so that an output the function must leave alone can be recognised.
  const TVector untouched{-99, -99, -99, -99};
  // In "off centre" the ray passes the centre at distance 1, half the chord is sqrt(5 - 1) = 2,
  // and the hits lie at z = 10 - 2 and 10 + 2. From inside the sphere the far hit is the only one
  // ahead, and it goes into the first output.
  const Case cases[] = {
      {"through the centre", {0, 0, 0, 1}, dirZ, 2, 2, {0, 0, 8, 1}, {0, 0, 12, 1}},
      {"off centre", {1, 0, 0, 1}, dirZ, std::sqrt(5.0f), 2, {1, 0, 8, 1}, {1, 0, 12, 1}},
      {"tangent in front", {2, 0, 0, 1}, dirZ, 2, 1, {2, 0, 10, 1}, untouched},
      {"tangent behind", {2, 0, 20, 1}, dirZ, 2, 0, untouched, untouched},
      {"start inside", {0, 0, 9, 1}, dirZ, 2, 1, {0, 0, 12, 1}, untouched},
      {"sphere behind", {0, 0, 20, 1}, dirZ, 2, 0, untouched, untouched},
      {"miss", {3, 0, 0, 1}, dirZ, 2, 0, untouched, untouched},
      {"not a number", {std::nanf(""), 0, 0, 1}, dirZ, 2, 0, untouched, untouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TVector h1 = untouched, h2 = untouched;
    EXPECT_EQ(RaySphereIntersect(c.start, c.dir, centre, c.radius, h1, h2), c.hits);
    ExpectVec4Near(h1, c.hit1, 1e-5f);
    ExpectVec4Near(h2, c.hit2, 1e-5f);
  }
}

// The same construction in double precision: hits and points the single-precision kernel
// must reproduce wherever the ray is not within rounding of touching the sphere.
struct TRaySphereReference { int hits; TVector hit1, hit2; double margin; };
// The direction must have unit length or zero. p is the distance along the ray to the point
// nearest the centre, w2 the squared distance from there to the centre, and the hits lie at p -
// sqrt(k) and p + sqrt(k). For a centre 10 ahead and 1 aside with radius sqrt(5), k is 4 and the
// hits are at 8 and 12.
TRaySphereReference RaySphereInDoubles(const TVector& s, const TVector& d, const TVector& c, double radius) {
  const double tc[3] = {double(c.X) - s.X, double(c.Y) - s.Y, double(c.Z) - s.Z};
  const double dir[3] = {d.X, d.Y, d.Z};
  const double p = tc[0] * dir[0] + tc[1] * dir[1] + tc[2] * dir[2];
  double w2 = 0;
  for (int i = 0; i < 3; ++i) w2 += (tc[i] - p * dir[i]) * (tc[i] - p * dir[i]);
  const double k = radius * radius - w2;
  // The margin is k relative to the squares it comes from. Near 0 the ray almost touches the
  // sphere, and rounding to singles could change the number of hits.
  TRaySphereReference ref{0, {}, {}, std::fabs(k) / (radius * radius + w2)};
  auto at = [&](double t) {
    return TVector{float(s.X + t * dir[0]), float(s.Y + t * dir[1]), float(s.Z + t * dir[2]), s.W};
  };
  const double r = k > 0 ? std::sqrt(k) : 0;
  // Two hits need the nearer one at or ahead of the start, so a start on the surface looking
  // inwards counts it. If just the far one qualifies there is one hit. A ray that touches counts
  // once, and only with the point ahead. NaN fails these comparisons and gives none.
  if (k > 0 && p - r >= 0) ref = {2, at(p - r), at(p + r), ref.margin};
  else if ((k > 0 && p + r >= 0) || (k == 0 && p > 0)) ref = {1, at(p + r), {}, ref.margin};
  return ref;
}

TEST(Geometry, RaySphereEdgesAgainstDoubles) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const TVector centre{1, -2, 10, 1};
  struct Case { const char* name; TVector start, dir, centre; float radius; int hits; };
  // With a zero direction both hits fall on the start itself: inside the sphere p is 0 and k
  // positive, so one hit is counted, and outside k is negative and there is none.
  const Case cases[] = {
      {"through, start outside", {1, -2, 0, 1}, {0, 0, 1, 0}, centre, 3, 2},
      {"oblique", {-3, 1, 2, 1}, {0.48f, -0.36f, 0.8f, 0}, centre, 2.5f, 2},
      {"tangent in front, exact", {4, -2, 0, 1}, {0, 0, 1, 0}, centre, 3, 1},
      {"tangent behind", {4, -2, 20, 1}, {0, 0, 1, 0}, centre, 3, 0},
      {"start inside", {1.5f, -2.5f, 9, 1}, {0.6f, 0, 0.8f, 0}, centre, 3, 1},
      {"start on the surface, entering", {1, -2, 7, 1}, {0, 0, 1, 0}, centre, 3, 2},
      {"start on the surface, leaving", {1, -2, 13, 1}, {0, 0, 1, 0}, centre, 3, 1},
      {"sphere behind", {1, -2, 20, 1}, {0, 0, 1, 0}, centre, 3, 0},
      {"passes beside", {5, -2, 0, 1}, {0, 0, 1, 0}, centre, 3, 0},
      {"radius 0 through the centre", {1, -2, 0, 1}, {0, 0, 1, 0}, centre, 0, 1},
      {"negative radius acts by its size", {1, -2, 0, 1}, {0, 0, 1, 0}, centre, -3, 2},
      {"zero direction inside", {1, -1, 10, 1}, {0, 0, 0, 0}, centre, 3, 1},
      {"zero direction outside", {1, -2, 0, 1}, {0, 0, 0, 0}, centre, 3, 0},
      {"NaN start", {nan, -2, 0, 1}, {0, 0, 1, 0}, centre, 3, 0},
      {"NaN direction", {1, -2, 0, 1}, {0, nan, 1, 0}, centre, 3, 0},
      {"NaN centre", {1, -2, 0, 1}, {0, 0, 1, 0}, {1, -2, nan, 1}, 3, 0},
      {"NaN radius", {1, -2, 0, 1}, {0, 0, 1, 0}, centre, nan, 0},
      {"infinite radius", {1, -2, 0, 1}, {0, 0, 1, 0}, centre, inf, 1},
  };
  // Four different values, so that a write to any one component shows.
  const TVector untouched{-99, 98, -97, 96};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TVector h1 = untouched, h2 = untouched;
    ASSERT_EQ(RaySphereIntersect(c.start, c.dir, c.centre, c.radius, h1, h2), c.hits);
    if (c.hits == 0) {
      ExpectVec4Near(h1, untouched, 0);
      ExpectVec4Near(h2, untouched, 0);
      continue;
    }
    if (!std::isfinite(c.radius)) continue;  // the far hit is at infinity
    const TRaySphereReference ref = RaySphereInDoubles(c.start, c.dir, c.centre, c.radius);
    EXPECT_EQ(ref.hits, c.hits);
    ExpectVec4Near(h1, ref.hit1, 1e-5f);
    ExpectVec4Near(h2, c.hits == 2 ? ref.hit2 : untouched, 1e-5f);
  }

  // Many rays from a fixed seed, away from touching the sphere, against the doubles; the
  // outputs may be one vector or the start itself without changing the answer.
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> u(-4, 4);
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    const TVector start{u(rng), u(rng), u(rng), 1}, c{u(rng), u(rng), u(rng), 1};
    const TVector dir = Vec4Normalized({u(rng), u(rng), u(rng), 0});
    const float radius = std::fabs(u(rng));
    const TRaySphereReference ref = RaySphereInDoubles(start, dir, c, radius);
    // Rays this close to touching may rightly be judged differently in singles, so they are left
    // out of the comparison.
    if (ref.margin < 1e-4) continue;
    ++compared;
    TVector h1 = untouched, h2 = untouched;
    const int hits = RaySphereIntersect(start, dir, c, radius, h1, h2);
    ASSERT_EQ(hits, ref.hits) << "ray " << i;
    if (hits == 0) continue;
    ExpectVec4Near(h1, ref.hit1, 2e-5f);
    ExpectVec4Near(h2, hits == 2 ? ref.hit2 : untouched, 2e-5f);
    TVector same = untouched;
    EXPECT_EQ(RaySphereIntersect(start, dir, c, radius, same, same), hits);
    // With one vector for both outputs the second hit must be written last, so that is what
    // remains when there are two.
    ExpectVec4Near(same, hits == 2 ? h2 : h1, 0);
    TVector alias = start, other = untouched;
    // The start is overwritten by the first hit here, so the function has to finish reading it
    // before it stores anything.
    EXPECT_EQ(RaySphereIntersect(alias, dir, c, radius, alias, other), hits);
    ExpectVec4Near(alias, h1, 0);
  }
  // Makes sure the skipping above left most of the 20000 rays in the comparison.
  EXPECT_GT(compared, 15000);
}

TEST(Geometry, RayPlane) {
  const TVector point{0, 5, 0, 1}, normal{0, 1, 0, 0};
  struct Case { const char* name; TVector start, dir; bool hits; TVector hit; };
  // In the oblique case the ray must drop 5 at 0.8 per unit, a distance of 6.25, and so moves 6.25
  // * 0.6 = 3.75 along X. A start on the plane is at distance 0 and does not count as a hit; nor
  // does a slope of 1e-30, which is taken as parallel.
  const Case cases[] = {
      {"in front", {1, 0, 2, 1}, {0, 1, 0, 0}, true, {1, 5, 2, 1}},
      {"oblique from above", {0, 10, 0, 1}, {0.6f, -0.8f, 0, 0}, true, {3.75f, 5, 0, 1}},
      {"plane behind", {1, 0, 2, 1}, {0, -1, 0, 0}, false, {}},
      {"parallel", {1, 0, 2, 1}, {1, 0, 0, 0}, false, {}},
      {"nearly parallel", {1, 0, 2, 1}, {1, 1e-30f, 0, 0}, false, {}},
      {"start on the plane", {1, 5, 2, 1}, {0, 1, 0, 0}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TVector hit{7, 7, 7, 7};
    EXPECT_EQ(RayPlaneIntersect(c.start, c.dir, point, normal, hit), c.hits);
    if (c.hits) ExpectVec4Near(hit, c.hit, 1e-5f);
  }
}

TEST(Geometry, ViewConeCulling) {
  TRenderContextClip clip;
  clip.Origin = {1, 2, 3, 1};
  clip.Direction = {0, 0, -1, 0};
  clip.Radius = 0.5f;  // cone radius 0.5 at unit distance
  clip.FarDistance = 100;
  struct Case { const char* name; TAffineVector centre; float radius; bool outside; };
  // The depth of a centre is 3 - z here. At z = 5 with radius 1.5 it is -2, and -2 + 1.5 is still
  // behind the eye. At z = -98.5 it is 101.5, and 101.5 - 1.5 just equals the far distance, which
  // already counts as outside.
  const Case cases[] = {
      {"in front on the axis", {1, 2, -7}, 1, false},
      {"wholly behind", {1, 2, 5}, 1.5f, true},
      {"surrounds the eye", {1, 2, 4}, 1.5f, false},
      {"behind but touching plane", {1, 2, 3.5f}, 1, false},
      {"just beyond far", {1, 2, -98.5f}, 1.5f, true},
      {"reaching back within far", {1, 2, -98}, 1.5f, false},
      // At depth 10 the cone is 5 wide, 5.5 with the margin: an edge at 5.4 is kept.
      {"edge inside the margin", {1 + 6.4f, 2, -7}, 1, false},
      {"edge beyond the margin", {1 + 6.6f, 2, -7}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SphereOutsideViewCone(c.centre, c.radius, clip), c.outside);
    // The overload for four-component points must agree with the one for three.
    EXPECT_EQ(SphereOutsideViewCone(Vec4PointFromVec3(c.centre), c.radius, clip), c.outside);
  }
  // d <= 0 branch: the eye is outside a sphere just beside it.
  EXPECT_TRUE(SphereOutsideViewCone(TAffineVector{1 + 2, 2, 3.5f}, 1, clip));
  // The eye is at z = 3 and looks towards -Z, so the first segment lies ahead and the second
  // wholly behind. The third starts behind and ends ahead on the axis, and has to be kept.
  EXPECT_FALSE(SegmentOutsideViewCone(TAffineVector{1, 2, -5}, TAffineVector{1, 2, -9}, clip));
  EXPECT_TRUE(SegmentOutsideViewCone(TAffineVector{1, 2, 10}, TAffineVector{1, 2, 20}, clip));
  EXPECT_FALSE(SegmentOutsideViewCone(TVector{1, 2, 10, 1}, TVector{1, 2, -20, 1}, clip));
}

// The four-sphere cull must give the one-sphere test's answer, bit for bit, for every input:
// the render walk decides with it which objects it draws. Spheres on the cases' boundaries
// (ties of every comparison), non-finite ones and random ones, in every lane, at a stride.
TEST(Geometry, FourSphereViewConeCullingMatchesTheOneSphereTest) {
  // This view looks straight along -Z, so that spheres can be placed exactly on its limits. The
  // slanted one has a direction with three non-zero parts, of unit length since 0.36 + 0.2304 +
  // 0.4096 = 1.
  TRenderContextClip axis;
  axis.Origin = {1, 2, 3, 1};
  axis.Direction = {0, 0, -1, 0};
  axis.Radius = 0.5f;
  axis.FarDistance = 100;
  TRenderContextClip slanted;
  slanted.Origin = {-3.25f, 0.5f, 7, 1};
  slanted.Direction = {0.6f, -0.48f, 0.64f, 0};
  slanted.Radius = 0.75f;
  slanted.FarDistance = 40;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // The layout matters: the culling reads four singles in a row as X, Y, Z and radius, and these
  // are copied as raw bytes into the records.
  struct TSphere { float X, Y, Z, R; };
  std::vector<TSphere> spheres = {
      {1, 2, 3, 0},            // at the eye, no radius: d = 0
      {1, 2, 3, 1},            // around the eye
      {1, 2, 4, 1},            // d + r = 0: touches the eye's plane from behind
      {1, 2, 4, 0.999f},       // just behind
      {1, 2, -97, 1},          // d - r = far exactly
      {1, 2, -97.5f, 1},       // beyond
      {1 + 6.5f, 2, -7, 1},    // cone + r: 1.1 * 10 * 0.5 + 1 = 6.5, distance across 6.5
      {1 + 6.5f, 2, -7, 0.99f},
      {1 + 1, 2, 3, 1},        // beside the eye at distance r: d = 0, |v| = r
      {1 + 1, 2, 3, 0.5f},
      {1, 2, 3, -1},           // negative radius
      {1, 2, -7, -0.0f},
      {nan, 2, -7, 1}, {1, nan, -7, 1}, {1, 2, nan, 1}, {1, 2, -7, nan},
      {inf, 2, -7, 1}, {1, 2, -inf, 1}, {1, 2, inf, 1}, {1, 2, -7, inf}, {-inf, inf, 0, -inf},
      {3e38f, -3e38f, 3e38f, 1}, {1e-40f, 1e-40f, 1e-40f, 1e-40f},
  };
  // Random spheres, half of them on a coarse grid, where the comparisons tie often.
  std::mt19937 random(1234);
  std::uniform_real_distribution<float> coordinate(-60, 60), radius(0, 8);
  for (int i = 0; i < 4000; ++i) {
    // In a braced list the draws happen from left to right, so the spheres are the same on each
    // run; as function arguments their order would be open.
    TSphere s{coordinate(random), coordinate(random), coordinate(random), radius(random)};
    // Every second sphere is moved to multiples of 0.5, where sums and products are often exact
    // and comparisons tie.
    if (i % 2) s = {std::round(s.X) * 0.5f, std::round(s.Y) * 0.5f, std::round(s.Z) * 0.5f, std::round(s.R) * 0.5f};
    spheres.push_back(s);
  }
  // At a stride as in the walk's records: each sphere followed by other data.
  constexpr std::size_t kFloats = 9;
  // The filler of -123 lies between the spheres, so a wrong stride reads it and gives different
  // answers.
  std::vector<float> records(spheres.size() * kFloats, -123.0f);
  for (std::size_t i = 0; i < spheres.size(); ++i) std::memcpy(&records[i * kFloats], &spheres[i], sizeof(TSphere));
  int mismatches = 0;
  for (const TRenderContextClip* clip : {&axis, &slanted}) {
    int outside = 0;
    // Each sphere in each lane: sphere i at lane i % 4 of a group starting at i - i % 4, and
    // shifted by one, two and three.
    for (std::size_t shift = 0; shift < 4; ++shift)
      for (std::size_t first = shift; first + 4 <= spheres.size(); first += 4) {
        // The stride is in bytes, 9 * 4 = 36. The loop stops when fewer than four spheres are
        // left, so no group reads past the records.
        const unsigned bits = SpheresOutsideViewCone4(&records[first * kFloats], kFloats * sizeof(float), *clip);
        for (unsigned k = 0; k < 4; ++k) {
          const TSphere& s = spheres[first + k];
          const bool expected = SphereOutsideViewCone(TAffineVector{s.X, s.Y, s.Z}, s.R, *clip);
          outside += expected;
          // The counter goes up for each mismatch, but only the first ten are reported, which
          // keeps a broken kernel from flooding the output.
          if (((bits >> k) & 1) != expected && ++mismatches <= 10)
            ADD_FAILURE() << "sphere " << first + k << " (" << s.X << ", " << s.Y << ", " << s.Z << "; " << s.R
                          << ") lane " << k << ": scalar " << expected;
        }
        // Just the four lane bits may be set, so that callers can test the whole value against 0
        // or 15.
        EXPECT_EQ(bits >> 4, 0u);
      }
    // Both answers occur in plenty, or the comparison shows little.
    EXPECT_GT(outside, 1000);
    // About four times the number of spheres is tested for each view, once per shift, so this
    // leaves at least a good thousand that are not outside.
    EXPECT_LT(outside, 4 * static_cast<int>(spheres.size()) - 1000);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Geometry, ArrayForms) {
  const TAffineVector src[5] = {{1, 2, 3}, {-1, 0, 4}, {2, 2, 2}, {0, -3, 1}, {5, 1, -2}};
  TAffineVector dst[5];
  Vec3ArrayOffset(src, {10, 20, 30}, 5, dst);
  ExpectVec3Near(dst[4], {15, 21, 28});
  ExpectVec3Near(dst[0], {11, 22, 33});
  TAffineVector untouched[1] = {{7, 8, 9}};
  // With a count of 0 nothing may be written, not even the first element.
  Vec3ArrayOffset(src, {1, 1, 1}, 0, untouched);
  ExpectVec3Near(untouched[0], {7, 8, 9});
  // dst is both the second input and the output. For element 3, halfway between (0, -3, 1) and
  // (10, 17, 31) is (5, 7, 16).
  Vec3ArrayInterpolate(src, dst, 5, dst, 0.5f);
  ExpectVec3Near(dst[3], {5, 7, 16});
  TAffineVector n[5] = {{3, 0, 4}, {0, -2, 0}, {1, 1, 1}, {0, 0, 9}, {6, 8, 0}};
  Vec3ArrayNormalize(n, 5);
  ExpectVec3Near(n[0], {0.6f, 0, 0.8f});
  ExpectVec3Near(n[4], {0.6f, 0.8f, 0});
  TVector a[3] = {{0, 0, 0, 1}, {1, 2, 3, 4}, {-1, -2, -3, -4}}, b[3] = {{4, 8, 12, 5}, {1, 2, 3, 4}, {1, 2, 3, 4}};
  TVector o[3];
  Vec4ArrayInterpolate(a, b, 3, o, 0.25f);
  // W is interpolated like the others: 1 + 0.25 * (5 - 1) = 2.
  ExpectVec4Near(o[0], {1, 2, 3, 2});
  ExpectVec4Near(o[2], {-0.5f, -1, -1.5f, -2});
  ExpectVec4Near(Vec4Interpolate(a[0], b[0], 0.5f), {2, 4, 6, 3});
  ExpectVec3Near(Vec3Interpolate(src[0], src[1], 0.5f), {0, 1, 3.5f});
}

// The packed paths against the scalar one on many inputs from a fixed seed, including odd
// counts (remainder loops) and in-place calls.
class SIMDAgainstScalar : public ::testing::TestWithParam<TSIMDLevel> {
protected:
  void SetUp() override {
    // The levels are ordered by what they need, so a greater one than detected would execute
    // instructions the processor does not have. A skip in SetUp also keeps the test body from
    // running.
    if (GetParam() > SIMDLevel) GTEST_SKIP() << "processor lacks this level";
  }
  // Each test gets a new fixture and so starts from the same seed, whatever ran before it.
  std::mt19937 FRandom{12345};
  float Next(float lo = -10, float hi = 10) { return std::uniform_real_distribution<float>(lo, hi)(FRandom); }
  TAffineVector NextVec3() { return {Next(), Next(), Next()}; }
  TVector NextVec4() { return {Next(), Next(), Next(), Next()}; }
  // The rows are drawn in order because braces evaluate from left to right, which keeps the
  // matrices the same on each run.
  TMatrix NextMatrix() { return {{NextVec4(), NextVec4(), NextVec4(), NextVec4()}}; }
};

// Relative to the magnitude of the terms: each result is a sum of products of such values.
void ExpectClose(float scalar, float packed, float scale) {
  // 4e-7 is a little over three times the spacing of singles at 1. With elements up to 10, four
  // products add up to at most 400, which is the scale passed for matrix results.
  EXPECT_NEAR(scalar, packed, 4e-7f * scale) << "scalar " << scalar << " packed " << packed;
}

TEST_P(SIMDAgainstScalar, MatricesAndTransforms) {
  for (int i = 0; i < 500; ++i) {
    const TMatrix a = NextMatrix(), b = NextMatrix();
    const TVector v = NextVec4();
    TMatrix rs, rp, inPlace = a;
    TVector vs, vp;
    {
      // The guard ends with its block, so the scalar setting does not reach the packed pass below.
      ScopedSIMD s(false);
      Mat4Multiply(a, b, rs);
      vs = Mat4TransformVec4(v, a);
    }
    {
      ScopedSIMD s(true, GetParam());
      Mat4Multiply(a, b, rp);
      Mat4Multiply(inPlace, b, inPlace);
      vp = Mat4TransformVec4(v, a);
    }
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        ExpectClose(rs[r][c], rp[r][c], 400);
        ExpectClose(rs[r][c], inPlace[r][c], 400);
      }
    for (int c = 0; c < 4; ++c) ExpectClose(vs[c], vp[c], 400);
  }
}

TEST_P(SIMDAgainstScalar, ArrayKernels) {
  // The counts lie below, at and above multiples of 8, and 0 and 1 are included, so both the main
  // loops and the remainder loops run, as well as neither.
  for (int n : {0, 1, 3, 7, 8, 9, 17, 1001}) {
    SCOPED_TRACE(n);
    std::vector<TAffineVector> p3(n), q3(n);
    std::vector<TVector> p4(n), q4(n);
    for (int i = 0; i < n; ++i) {
      p3[i] = NextVec3(), q3[i] = NextVec3();
      p4[i] = NextVec4(), q4[i] = NextVec4();
    }
    const TAffineVector delta = NextVec3();
    const TMatrix m = NextMatrix();
    const float t = Next(0, 1);
    struct Out {
      std::vector<TAffineVector> offset, offsetInPlace, lerp3, norm, points;
      std::vector<TVector> lerp4, lerp4InPlace, vec4s;
    };
    auto run = [&](bool simd) {
      ScopedSIMD s(simd, GetParam());
      // The values follow the order of the fields in Out. The fields worked on in place start as
      // copies of the inputs, the others as zeros of the right length.
      Out o{std::vector<TAffineVector>(n), p3, std::vector<TAffineVector>(n), p3, std::vector<TAffineVector>(n),
            std::vector<TVector>(n), p4, std::vector<TVector>(n)};
      Vec3ArrayOffset(p3.data(), delta, n, o.offset.data());
      Vec3ArrayOffset(o.offsetInPlace.data(), delta, n, o.offsetInPlace.data());
      Vec3ArrayInterpolate(p3.data(), q3.data(), n, o.lerp3.data(), t);
      Vec3ArrayNormalize(o.norm.data(), n);
      Mat4TransformPointArray(p3.data(), n, m, o.points.data());
      Vec4ArrayInterpolate(p4.data(), q4.data(), n, o.lerp4.data(), t);
      Vec4ArrayInterpolate(o.lerp4InPlace.data(), q4.data(), n, o.lerp4InPlace.data(), t);
      Mat4TransformVec4Array(p4.data(), n, m, o.vec4s.data());
      return o;
    };
    // Both passes read the same inputs, which run does not change; a kernel that wrote to them
    // would disturb the second pass.
    const Out s = run(false), p = run(true);
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) {
        ExpectClose(s.offset[i][c], p.offset[i][c], 20);
        ExpectClose(s.offset[i][c], p.offsetInPlace[i][c], 20);
        ExpectClose(s.lerp3[i][c], p.lerp3[i][c], 20);
        ExpectClose(s.norm[i][c], p.norm[i][c], 2);
        ExpectClose(s.points[i][c], p.points[i][c], 400);
        // The function for a single point has to agree with the array form as well. It runs
        // outside the guards and so under the settings found at start-up.
        EXPECT_NEAR(Mat4TransformPoint(p3[i], m)[c], p.points[i][c], 400 * 4e-7f);
      }
      for (int c = 0; c < 4; ++c) {
        ExpectClose(s.lerp4[i][c], p.lerp4[i][c], 20);
        ExpectClose(s.lerp4[i][c], p.lerp4InPlace[i][c], 20);
        ExpectClose(s.vec4s[i][c], p.vec4s[i][c], 400);
      }
    }
  }
}

TEST_P(SIMDAgainstScalar, Normalizations) {
  for (int i = 0; i < 1000; ++i) {
    const TAffineVector v = NextVec3();
    const TVector w = NextVec4();
    // Kept positive and away from 0, where the inverse square root is finite.
    const float x = Next(1e-3f, 1e4f);
    TAffineVector vs, vp;
    TVector ws, wp;
    float is, ip;
    {
      ScopedSIMD s(false);
      vs = Vec3Normalized(v), ws = Vec4Normalized(w), is = InverseSqrt(x);
    }
    {
      ScopedSIMD s(true, GetParam());
      vp = Vec3Normalized(v), wp = Vec4Normalized(w), ip = InverseSqrt(x);
    }
    for (int c = 0; c < 3; ++c) {
      ExpectClose(vs[c], vp[c], 2);
      ExpectClose(ws[c], wp[c], 2);
    }
    EXPECT_EQ(wp.W, 0.0f);
    // The tolerance follows the result, which runs from 0.01 for x = 1e4 to about 32 for x = 1e-3.
    ExpectClose(is, ip, 2 * is);
  }
}

// The large streaming path of the interpolations, written past the caches.
TEST_P(SIMDAgainstScalar, LargeInterpolation) {
  // About 4 MiB for each array at 16 bytes a vector, with three elements left over after groups of
  // four or eight.
  const int n = (1 << 18) + 3;
  std::vector<TVector> a(n), b(n), s(n), p(n);
  for (int i = 0; i < n; ++i) a[i] = NextVec4(), b[i] = NextVec4();
  {
    ScopedSIMD g(false);
    Vec4ArrayInterpolate(a.data(), b.data(), n, s.data(), 0.3f);
  }
  {
    ScopedSIMD g(true, GetParam());
    Vec4ArrayInterpolate(a.data(), b.data(), n, p.data(), 0.3f);
    // Must come after the interpolation, because it overwrites b. Transforming by the identity has
    // to reproduce a exactly, which the loop below checks without a tolerance.
    Mat4TransformVec4Array(a.data(), n, IdentityMatrix, b.data());
  }
  // Differences are counted and checked once, as a million separate expectations would be slow and
  // unreadable on failure.
  int bad = 0;
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 4; ++c) bad += std::fabs(s[i][c] - p[i][c]) > 1e-5f || b[i][c] != a[i][c];
  }
  EXPECT_EQ(bad, 0);
}

// Covers every TEST_P of this fixture, including those defined further down, since the tests are
// generated at start-up and not at this point.
INSTANTIATE_TEST_SUITE_P(Levels, SIMDAgainstScalar, ::testing::Values(slSSE2, slAVX2FMA),
                         [](const auto& info) { return info.param == slSSE2 ? "SSE2" : "AVX2FMA"; });

// The array form of the product against the scalar product, at every level: general values,
// values at the bottom of the single range (denormal operands and products that underflow),
// and mixed magnitudes; counts that leave remainders and one past the size that streams the
// results; the result in a separate array and in place of either operand. At one level the
// array form and the single product agree bit for bit.
TEST_P(SIMDAgainstScalar, MatrixProductArrays) {
  // The smallest positive single, about 1.4e-45. Times 100 and elements up to 10 it stays well
  // below 1.18e-38, where the normal singles begin.
  const float tiny = std::numeric_limits<float>::denorm_min();
  auto scaled = [this](float f) {
    TMatrix m = NextMatrix();
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m[r][c] *= f;
    return m;
  };
  const struct {
    const char* name;
    std::function<TMatrix()> makeA, makeB;
  } inputs[] = {
      {"general", [this] { return NextMatrix(); }, [this] { return NextMatrix(); }},
      // Denormal operands: products and sums stay denormal; flushing them shows.
      {"denormal operands", [&] { return scaled(tiny * 100); }, [this] { return NextMatrix(); }},
      // Normal operands whose products underflow into the denormal range.
      {"underflowing products", [&] { return scaled(1e-21f); }, [&] { return scaled(1e-21f); }},
      {"mixed magnitudes",
       [this] {
         TMatrix m = NextMatrix();
         // In a 4 by 4 matrix the two diagonals share no element, so each of these eight elements
         // is scaled once, and every row holds factors twelve orders of magnitude apart.
         for (int r = 0; r < 4; ++r) m[r][r] *= 1e6f, m[r][3 - r] *= 1e-6f;
         return m;
       },
       [this] { return NextMatrix(); }},
  };
  constexpr int Large = 30000;  // three arrays of it are past the streaming size
  for (const auto& input : inputs)
    for (int n : {0, 1, 2, 3, 17, Large}) {
      SCOPED_TRACE(std::string(input.name) + " n=" + std::to_string(n));
      std::vector<TMatrix> a(n), b(n), expected(n);
      for (int i = 0; i < n; ++i) {
        a[i] = input.makeA(), b[i] = input.makeB();
        // Calls the scalar kernel directly, so the expected values do not depend on the path
        // selected.
        GeometryDetail::Mat4MultiplyScalar(a[i], b[i], expected[i]);
      }
      ScopedSIMD s(true, GetParam());
      std::vector<TMatrix> apart(n), single(n), overA = a, overB = b;
      Mat4MultiplyArray(a.data(), b.data(), n, apart.data());
      Mat4MultiplyArray(overA.data(), b.data(), n, overA.data());
      // The outputs over either operand are separate copies, so a and b stay intact for the single
      // products below.
      Mat4MultiplyArray(a.data(), overB.data(), n, overB.data());
      for (int i = 0; i < n; ++i) Mat4Multiply(a[i], b[i], single[i]);
      int mismatches = 0, unequal = 0;
      for (int i = 0; i < n; ++i)
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) {
            // Each element is a sum of four products: the tolerance follows their size.
            float scale = 0;
            for (int k = 0; k < 4; ++k) scale += std::fabs(a[i][r][k] * b[i][k][c]);
            // The added 2 * tiny matters for denormal results: there the rounding step is a fixed
            // amount, and a tolerance relative to the terms would shrink to nothing.
            const float tol = 4e-7f * scale + 2 * tiny;
            const float e = expected[i][r][c];
            // Written as a negated <= so that NaN counts as a mismatch; a plain > would be false
            // for it and let it pass.
            mismatches += !(std::fabs(apart[i][r][c] - e) <= tol) + !(std::fabs(overA[i][r][c] - e) <= tol) +
                          !(std::fabs(overB[i][r][c] - e) <= tol) + !(std::fabs(single[i][r][c] - e) <= tol);
            // Compares bits, so even a zero of the other sign counts as a difference between the
            // array form and the single product.
            unequal += std::memcmp(&apart[i][r][c], &single[i][r][c], sizeof(float)) != 0 ||
                       std::memcmp(&overA[i][r][c], &single[i][r][c], sizeof(float)) != 0 ||
                       std::memcmp(&overB[i][r][c], &single[i][r][c], sizeof(float)) != 0;
          }
      EXPECT_EQ(mismatches, 0);
      EXPECT_EQ(unequal, 0);
    }
}

// The interpolations in every placement of their arrays: the packed path picks its direction
// from where the output lies against the inputs (modulo 4096 bytes), so each direction is
// reached, with counts that leave singles at both ends and one past the streaming size, the
// output apart from the inputs and in place of either.
TEST_P(SIMDAgainstScalar, InterpolationInEveryPlacement) {
  constexpr int Large = (1 << 18) + 5;  // four singles each: three arrays past the streaming size
  const float t = 0.3f;
  for (int n : {1, 15, 16, 17, 1001, Large}) {
    std::vector<TVector> a(n), b(n), expected(n);
    std::vector<TAffineVector> a3(n), b3(n), expected3(n);
    for (int i = 0; i < n; ++i) a[i] = NextVec4(), b[i] = NextVec4(), a3[i] = NextVec3(), b3[i] = NextVec3();
    {
      // The expected values come from the scalar path on ordinary vectors, once per count, and
      // serve for each placement below.
      ScopedSIMD s(false);
      Vec4ArrayInterpolate(a.data(), b.data(), n, expected.data(), t);
      Vec3ArrayInterpolate(a3.data(), b3.data(), n, expected3.data(), t);
    }
    // The output this many bytes past a 4096-byte boundary, the inputs at 0 and 64 past one.
    for (std::size_t offset : {std::size_t(0), std::size_t(64), std::size_t(128), std::size_t(448),
                               std::size_t(2048), std::size_t(4032), std::size_t(4080)}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " output at +" + std::to_string(offset));
      // Whole pages that hold the array plus one more for the offset. For 1001 vectors, 16016
      // bytes, this is 3 + 2 = 5 pages or 20480 bytes, and 16016 + 4080 still fits.
      const std::size_t bytes = (std::size_t(n) * sizeof(TVector) / 4096 + 2) * 4096;
      std::vector<char> space(3 * bytes + 4096);
      // Moves forward to the next page boundary, by a full page if the storage already starts on
      // one; the extra 4096 bytes allocated above make room for that.
      char* base = space.data() + (4096 - reinterpret_cast<std::uintptr_t>(space.data()) % 4096);
      auto* pa = reinterpret_cast<TVector*>(base);
      auto* pb = reinterpret_cast<TVector*>(base + bytes + 64);
      // Page-aligned apart from the offset, so its position against the inputs modulo 4096 is
      // known exactly.
      auto* out = reinterpret_cast<TVector*>(base + 2 * bytes + offset);
      std::memcpy(static_cast<void*>(pa), a.data(), n * sizeof(TVector));
      std::memcpy(static_cast<void*>(pb), b.data(), n * sizeof(TVector));
      ScopedSIMD s(true, GetParam());
      int bad = 0;
      auto compare = [&](const TVector* got) {
        for (int i = 0; i < n; ++i)
          for (int c = 0; c < 4; ++c) bad += !(std::fabs(got[i][c] - expected[i][c]) <= 20 * 4e-7f);
      };
      Vec4ArrayInterpolate(pa, pb, n, out, t);
      compare(out);
      // In place of either input, moved to the output's placement.
      std::memcpy(static_cast<void*>(out), a.data(), n * sizeof(TVector));
      // The output now holds a copy of a and serves as the first input too; pa itself stays
      // unchanged for the call after it.
      Vec4ArrayInterpolate(out, pb, n, out, t);
      compare(out);
      std::memcpy(static_cast<void*>(out), b.data(), n * sizeof(TVector));
      Vec4ArrayInterpolate(pa, out, n, out, t);
      compare(out);
      // Triples: twelve bytes an element, so the singles at the ends differ.
      auto* pa3 = reinterpret_cast<TAffineVector*>(pa);
      // The same memory is used again for triples. At 12 bytes instead of 16 they need less room,
      // and the four-component data in it is no longer wanted.
      auto* pb3 = reinterpret_cast<TAffineVector*>(pb);
      auto* out3 = reinterpret_cast<TAffineVector*>(out);
      std::memcpy(static_cast<void*>(pa3), a3.data(), n * sizeof(TAffineVector));
      std::memcpy(static_cast<void*>(pb3), b3.data(), n * sizeof(TAffineVector));
      Vec3ArrayInterpolate(pa3, pb3, n, out3, t);
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) bad += !(std::fabs(out3[i][c] - expected3[i][c]) <= 20 * 4e-7f);
      // Adds up the three placements of the vectors and the one of the triples, so the trace gives
      // the count and the offset, not which of the calls failed.
      EXPECT_EQ(bad, 0);
    }
  }
}
