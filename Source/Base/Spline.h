// Natural cubic splines through a sequence of knots, one per coordinate, evaluated at a
// parameter that counts knots (t = 0 at the first knot, t = 1 at the second, ...).
#pragma once

#include <Nuv/NuvBaseStartUp.h>

#include <Nuv/BaseClasses.h>
#include <Nuv/Geometry.h>

#include <array>
#include <vector>

namespace NUV_EXPORT nuv {

/// Owns its segment arrays; the knot arrays are only read during construction.
class TCubicSpline : public TObject {
public:
  /// Four arrays of count knot values; any may be null (that coordinate evaluates to 0).
  /// count 0 gives an empty spline; a single knot is rejected ("A spline needs at least two
  /// knots"), as is a negative count.
  TCubicSpline(const float* xs, const float* ys, const float* zs, const float* ws, int count);

  /// The three coordinates at t; outside 0..count-1 the end segments extrapolate.
  void EvaluateXYZ(float t, float& x, float& y, float& z) const;
  TAffineVector EvaluateAffine(float t) const;
  /// The fourth coordinate at t (0 when it was not given).
  float EvaluateW(float t) const;
  int Count() const { return FCount; }

private:
  // Segment j as v[j] + b u + d u^2 + e u^3 with u = t - j. Kept local to the segment so
  // that late segments of long splines keep single precision.
  using TSegment = std::array<float, 4>;
  using TSegments = std::vector<TSegment>;
  TSegments FSegments[4];
  int FCount;

  static TSegments Build(const float* v, int n);
  float Evaluate(const TSegments& segments, float t) const;
};

}  // namespace nuv
