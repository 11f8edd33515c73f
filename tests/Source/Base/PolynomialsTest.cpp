#include <Nuv/Polynomials.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace nuv;

namespace {
void ExpectRoots(const TDoubleArray& got, const TDoubleArray& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "root " << i;
}
}  // namespace

TEST(Polynomials, Quadratic) {
  struct Case { const char* name; double c[3]; TDoubleArray roots; };
  const Case cases[] = {
      {"two roots, larger first", {-1, 0, 1}, {1, -1}},
      {"double root", {1, 2, 1}, {-1}},
      {"no real root", {1, 0, 1}, {}},
      {"scaled, formula order", {12, -2, -2}, {2, -3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRoots(SolveQuadratic(c.c), c.roots, 1e-12);
  }
}

TEST(Polynomials, Cubic) {
  struct Case { const char* name; double c[4]; TDoubleArray roots; double tol; };
  const Case cases[] = {
      {"three roots in formula order", {-6, 11, -6, 1}, {3, 2, 1}, 1e-6},
      {"one real root", {-2, 0, 0, 1}, {std::cbrt(2.0)}, 1e-6},
      {"triple root at zero", {0, 0, 0, 1}, {0}, 1e-12},
      {"double root", {-2, 3, 0, -1}, {-2, 1}, 1e-6},  // -(x - 1)^2 (x + 2)
      {"leading zero falls back", {-1, 0, 1, 1e-41}, {1, -1}, 1e-12},
      {"general, by substitution", {12, 2, -4, -2}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TDoubleArray r = SolveCubic(c.c);
    if (c.tol == 0) {
      // Check by substitution rather than by a list.
      ASSERT_FALSE(r.empty());
      for (double x : r) EXPECT_NEAR(c.c[0] + x * (c.c[1] + x * (c.c[2] + x * c.c[3])), 0, 1e-5);
    } else {
      ExpectRoots(r, c.roots, c.tol);
    }
  }
  // Two close roots, (x - 1)(x - 1.0001)(x + 2): the trigonometric case keeps them apart.
  const double r1 = 1, r2 = 1.0001, r3 = -2;
  const double close[4] = {-r1 * r2 * r3, r1 * r2 + r1 * r3 + r2 * r3, -(r1 + r2 + r3), 1};
  ExpectRoots(SolveCubic(close), {r2, r1, r3}, 1e-9);
}

TEST(Polynomials, Quartic) {
  struct Case { const char* name; double c[5]; size_t count; };
  const Case cases[] = {
      {"four roots", {24, -50, 35, -10, 1}, 4},  // (x-1)(x-2)(x-3)(x-4)
      {"two roots", {-1, 0, 0, 0, 1}, 2},
      {"no roots", {1, 0, 0, 0, 1}, 0},
      {"torus-like", {3, 0, -4, 0, 1}, 4},  // (x^2 - 1)(x^2 - 3)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TDoubleArray r = SolveQuartic(c.c);
    EXPECT_EQ(r.size(), c.count);
    for (double x : r)
      EXPECT_NEAR(c.c[0] + x * (c.c[1] + x * (c.c[2] + x * (c.c[3] + x * c.c[4]))), 0, 1e-4);
  }
  ExpectRoots(SolveQuartic(std::array<double, 5>{24, -50, 35, -10, 1}.data()), {2, 1, 4, 3}, 1e-5);
  // r = 0: the cubic's single root, then the appended 0.
  ExpectRoots(SolveQuartic(std::array<double, 5>{0, 0, 0, 0, 1}.data()), {0, 0}, 1e-12);
  ExpectRoots(SolveQuartic(std::array<double, 5>{-6, 11, -6, 1, 0}.data()), {3, 2, 1}, 1e-6);
}

// Quartics that are even after the shift x = y - A/4 (q = 0): the resolvent's v is 0 in
// theory, and rounding must not turn it negative and lose the roots. The last is the quartic
// of a ray meeting a torus (R = 1, r = 0.25) across its tube, straight down at y = 1.1.
TEST(Polynomials, EvenQuarticsKeepTheirRoots) {
  const auto expand = [](double a, double b, double c, double d) {
    // (x - a)(x - b)(x - c)(x - d)
    return std::array<double, 5>{a * b * c * d, -(a * b * c + a * b * d + a * c * d + b * c * d),
                                 a * b + a * c + a * d + b * c + b * d + c * d, -(a + b + c + d), 1};
  };
  struct Case { const char* name; std::array<double, 5> c; size_t count; };
  const double k = -3, d = 1.21 + 9 - 1.0625;
  const Case cases[] = {
      {"symmetric about 3", expand(2.7708, 3.2292, 3 - 0.9, 3 + 0.9), 4},
      {"symmetric about -1.5", expand(-1.5 - 0.2, -1.5 + 0.2, -1.5 - 2, -1.5 + 2), 4},
      {"torus ray", {d * d - 4 * (0.0625 - 9), 4 * k * d - 24, 4 * k * k + 2 * d + 4, 4 * k, 1}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TDoubleArray r = SolveQuartic(c.c.data());
    EXPECT_EQ(r.size(), c.count);
    for (double x : r)
      EXPECT_NEAR(c.c[0] + x * (c.c[1] + x * (c.c[2] + x * (c.c[3] + x * c.c[4]))), 0, 1e-6) << x;
  }
}

TEST(Polynomials, Helpers) {
  double v = -7;
  EXPECT_TRUE(MinNonNegativeRoot({-1, 3, 2}, v));
  EXPECT_EQ(v, 2);
  EXPECT_TRUE(MinNonNegativeRoot({0, 3}, v));
  EXPECT_EQ(v, 0);
  v = -7;
  EXPECT_FALSE(MinNonNegativeRoot({-1, -2}, v));
  EXPECT_FALSE(MinNonNegativeRoot({}, v));
  EXPECT_EQ(v, -7);
  EXPECT_TRUE(IsNearZero(1e-40));
  EXPECT_TRUE(IsNearZero(-1e-41));
  EXPECT_FALSE(IsNearZero(2e-40));
  EXPECT_NEAR(CubeRoot(27), 3, 1e-6);
  EXPECT_NEAR(CubeRoot(-8), -2, 1e-6);
  EXPECT_EQ(CubeRoot(0), 0);
}
