/*
 * Checks natural cubic interpolation through knots supplied as one float array per coordinate,
 * with knot i reached at parameter t = i. The tests build a spline from local arrays, evaluate it
 * at chosen parameters and compare the results with knot values, a straight line or finite
 * differences. A coordinate passed as nullptr evaluates to 0. The last test covers knot counts too
 * small to form a segment.
 */
#include <Nuv/Spline.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace nuv;

TEST(Spline, TwoKnotsAreAStraightLine) {
  const float xs[] = {0, 3}, ys[] = {1, -1};
  const TCubicSpline s(xs, ys, nullptr, nullptr, 2);
  for (float t : {0.0f, 0.25f, 0.5f, 1.0f, 1.5f, -0.5f}) {
    SCOPED_TRACE(t);
    const TAffineVector p = s.EvaluateAffine(t);
    EXPECT_NEAR(p.X, 3 * t, 1e-5f);
    EXPECT_NEAR(p.Y, 1 - 2 * t, 1e-5f);
    EXPECT_EQ(p.Z, 0);  // absent coordinate
  }
  EXPECT_EQ(s.EvaluateW(0.5f), 0);
}

TEST(Spline, PassesThroughKnotsWithNaturalEnds) {
  const float xs[] = {0, 2, -1, 4, 3}, ys[] = {1, 1, 5, 0, -2}, zs[] = {-3, 0, 0, 2, 7}, ws[] = {1, 2, 3, 4, 5};
  const int n = 5;
  const TCubicSpline s(xs, ys, zs, ws, n);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    float x, y, z;
    s.EvaluateXYZ(static_cast<float>(i), x, y, z);
    EXPECT_NEAR(x, xs[i], 1e-5f);
    EXPECT_NEAR(y, ys[i], 1e-5f);
    EXPECT_NEAR(z, zs[i], 1e-5f);
    EXPECT_NEAR(s.EvaluateW(static_cast<float>(i)), ws[i], 1e-5f);
  }
  // A linear sequence of knots is reproduced exactly between and beyond the knots.
  EXPECT_NEAR(s.EvaluateW(2.5f), 3.5f, 1e-5f);
  // The w knots follow t + 1, so t = 5, one past the last knot at t = 4, must continue the line to
  // 6.
  EXPECT_NEAR(s.EvaluateW(5.0f), 6.0f, 1e-5f);
  // Smooth at inner knots: the two neighbouring segments agree in value and slope.
  const float h = 1e-3f;
  const float left = (s.EvaluateAffine(2).X - s.EvaluateAffine(2 - h).X) / h;
  const float right = (s.EvaluateAffine(2 + h).X - s.EvaluateAffine(2).X) / h;
  EXPECT_NEAR(left, right, 2e-2f);
  // Natural ends: second derivative zero at t = 0 and t = n - 1.
  const float d2 = (s.EvaluateAffine(2 * h).Y - 2 * s.EvaluateAffine(h).Y + s.EvaluateAffine(0).Y) / (h * h);
  // Dividing by h * h = 1e-6 turns a float rounding error of 6e-8 into 0.06, hence the wide
  // tolerance.
  EXPECT_NEAR(d2, 0, 0.1f);
}

TEST(Spline, LongSplinesKeepPrecision) {
  std::vector<float> v(400);
  for (size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.3f * i) * 2;
  const TCubicSpline s(v.data(), nullptr, nullptr, nullptr, static_cast<int>(v.size()));
  EXPECT_NEAR(s.EvaluateAffine(350).X, v[350], 1e-4f);
  EXPECT_NEAR(s.EvaluateAffine(399).X, v[399], 1e-4f);
  EXPECT_EQ(s.EvaluateAffine(10).Y, 0);
}

TEST(Spline, KnotCounts) {
  const float xs[] = {5, 6};
  // A count of 0 is accepted even with arrays present and evaluates to 0, whereas 1 and -1 throw.
  const TCubicSpline empty(xs, xs, nullptr, nullptr, 0);
  EXPECT_EQ(empty.EvaluateAffine(0.5f).X, 0);
  for (int count : {1, -1}) {
    SCOPED_TRACE(count);
    try {
      TCubicSpline s(xs, nullptr, nullptr, nullptr, count);
      FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Text(), "A spline needs at least two knots");
      EXPECT_EQ(e.Source(), "Source/Base/Spline");
    }
  }
}
