/*
 * Checks the operations on axis-aligned boxes against corners worked out by hand, each step of the
 * first test building on the box left by the one before.
 */
#include <Nuv/GeometryBB.h>

#include <gtest/gtest.h>

using namespace nuv;

namespace {
void ExpectBox(const TAxisBox& b, const TAffineVector& lo, const TAffineVector& hi) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(b.Min[i], lo[i], 1e-5f) << "min " << i;
    EXPECT_NEAR(b.Max[i], hi[i], 1e-5f) << "max " << i;
  }
}
}  // namespace

TEST(GeometryBB, HalfExtentsIncludeUnionScale) {
  TAxisBox b;
  // The half extents are taken by size, so -1 and -3 still give a box with its minimum below its
  // maximum, and the fourth component is ignored.
  BoxFromHalfExtents(b, {-1, 2, -3, 99});
  ExpectBox(b, {-1, -2, -3}, {1, 2, 3});
  BoxInclude(b, {5, -7, 0});
  ExpectBox(b, {-1, -7, -3}, {5, 2, 3});
  BoxUnion(b, {{-4, 0, -1}, {0, 9, 2}});
  ExpectBox(b, {-4, -7, -3}, {5, 9, 3});
  BoxScale(b, {2, -1, 0.5f});
  // A negative factor swaps the roles; the box is scaled as stored, not re-sorted.
  ExpectBox(b, {-8, 7, -1.5f}, {10, -9, 1.5f});
}

TEST(GeometryBB, Transform) {
  struct Case { const char* name; TMatrix m; TAffineVector lo, hi; };
  // The three sides differ in length and position, so swapped axes show. Under the rotation below,
  // x in 1..2 and y in 2..4 become x in 2..4 and y in -2..-1.
  const TAxisBox unit{{1, 2, 3}, {2, 4, 6}};
  const float pi = 3.14159265f;
  const Case cases[] = {
      {"translation", Mat4ScaleTranslation({1, 1, 1}, {10, -10, 5}), {11, -8, 8}, {12, -6, 11}},
      {"negative scale", Mat4ScaleTranslation({-1, 2, 1}, {0, 0, 0}), {-2, 4, 3}, {-1, 8, 6}},
      // -90 degrees about Z under v * M: (x, y) -> (y, -x).
      {"rotation about Z", Mat4AxisRotation(ZVector, pi / 2), {2, -2, 3}, {4, -1, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TAxisBox b = unit;
    BoxTransform(b, c.m);
    ExpectBox(b, c.lo, c.hi);
  }
}
