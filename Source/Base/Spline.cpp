#include <Nuv/Spline.h>

#include <cmath>

namespace nuv {

TCubicSpline::TCubicSpline(const float* xs, const float* ys, const float* zs, const float* ws, int count)
    : FCount(count) {
  // With one knot the end rows of the system would read a second knot that is not there.
  NUV_ASSERT_MSG(count != 1 && count >= 0, "A spline needs at least two knots");
  const float* knots[4] = {xs, ys, zs, ws};
  for (int k = 0; k < 4; ++k)
    if (knots[k] && count >= 2) FSegments[k] = Build(knots[k], count);
}

TCubicSpline::TSegments TCubicSpline::Build(const float* v, int n) {
  // Knot derivatives D from the tridiagonal system with rows (2 1), (1 4 1) ... (1 2)
  // and right-hand side 3 (v[i+1] - v[i-1]), by its Cholesky factorization.
  std::vector<float> r(n), l(n), e(n), D(n);
  r[0] = 3 * (v[1] - v[0]);
  r[n - 1] = 3 * (v[n - 1] - v[n - 2]);
  for (int i = 1; i < n - 1; ++i) r[i] = 3 * (v[i + 1] - v[i - 1]);
  l[0] = std::sqrt(2.0f);
  e[0] = 0.7071068f;
  for (int i = 1; i < n - 1; ++i) {
    if (i > 1) e[i - 1] = 1 / l[i - 1];
    l[i] = std::sqrt(4 - e[i - 1] * e[i - 1]);
  }
  if (n > 2) e[n - 2] = 1 / l[n - 2];
  l[n - 1] = std::sqrt(2 - e[n - 2] * e[n - 2]);
  // Forward, then backward substitution; D holds the intermediate solution in between.
  D[0] = r[0] / l[0];
  for (int i = 1; i < n; ++i) D[i] = (r[i] - e[i - 1] * D[i - 1]) / l[i];
  D[n - 1] /= l[n - 1];
  for (int i = n - 2; i >= 0; --i) D[i] = (D[i] - e[i] * D[i + 1]) / l[i];

  TSegments s(n - 1);
  for (int j = 0; j < n - 1; ++j) {
    const float delta = v[j + 1] - v[j], b = D[j], c = D[j + 1];
    const float d = 3 * delta - 2 * b - c;
    const float ee = c + b - 2 * delta;
    s[j] = {v[j], b, d, ee};
  }
  return s;
}

float TCubicSpline::Evaluate(const TSegments& segments, float t) const {
  if (segments.empty()) return 0;
  const int n = FCount;
  int i;
  if (t <= 0)
    i = 0;
  else if (t <= n - 1)
    i = TruncToInt(t);
  else
    i = n - 1;
  if (i == n - 1) i = n - 2;
  const TSegment& s = segments[i];
  const float u = t - i;
  return ((s[3] * u + s[2]) * u + s[1]) * u + s[0];
}

void TCubicSpline::EvaluateXYZ(float t, float& x, float& y, float& z) const {
  x = Evaluate(FSegments[0], t);
  y = Evaluate(FSegments[1], t);
  z = Evaluate(FSegments[2], t);
}

TAffineVector TCubicSpline::EvaluateAffine(float t) const {
  TAffineVector r;
  EvaluateXYZ(t, r.X, r.Y, r.Z);
  return r;
}

float TCubicSpline::EvaluateW(float t) const { return Evaluate(FSegments[3], t); }

}  // namespace nuv
