#include <Nuv/Polynomials.h>

#include <Nuv/BaseClasses.h>
#include <Nuv/Geometry.h>

#include <algorithm>
#include <cmath>

namespace nuv {

bool IsNearZero(double x) { return std::fabs(x) <= 1e-40; }

double CubeRoot(double x) {
  if (x > 0) return RaiseToPower(static_cast<float>(x), 1.0f / 3);
  if (x < 0) return -RaiseToPower(static_cast<float>(-x), 1.0f / 3);
  return 0;
}

TDoubleArray SolveQuadratic(const double* c) {
  const double p = c[1] / (2 * c[2]);
  const double D = p * p - c[0] / c[2];
  if (IsNearZero(D)) return {-p};
  if (D > 0) {
    const double s = std::sqrt(D);
    return {s - p, -p - s};
  }
  return {};
}

TDoubleArray SolveCubic(const double* c) {
  if (IsNearZero(c[3])) return SolveQuadratic(c);
  const double A = c[2] / c[3], B = c[1] / c[3], C = c[0] / c[3];
  const long double TwoOver27 = 2.0L / 27;
  const double p = (B - A * A / 3) / 3;
  const double q = (static_cast<double>(TwoOver27 * A * A * A) - A * B / 3 + C) / 2;
  const double D = q * q + p * p * p;
  TDoubleArray roots;
  if (IsNearZero(D)) {
    if (IsNearZero(q)) {
      roots = {0};
    } else {
      const double u = CubeRoot(-q);
      roots = {2 * u, -u};
    }
  } else if (D < 0) {
    // Three real roots. The cosine argument is clamped: rounding can carry it just past 1
    // near a double root, where it would give NaN instead of the (nearly) repeated root.
    const double s = 1 / std::sqrt(-p * p * p);
    const double phi = ArcCosine(std::clamp(-q * s, -1.0, 1.0)) / 3;
    const double t = 2 * std::sqrt(-p);
    const double third = 3.14159265358979323846 / 3;
    roots = {t * std::cos(phi), -t * std::cos(phi + third), -t * std::cos(phi - third)};
  } else if (D > 0) {
    const double sd = std::sqrt(D);
    roots = {CubeRoot(sd - q) - CubeRoot(sd + q)};
  }
  for (double& r : roots) r -= A / 3;
  return roots;
}

TDoubleArray SolveQuartic(const double* c) {
  if (IsNearZero(c[4])) return SolveCubic(c);
  const double A = c[3] / c[4], B = c[2] / c[4], C = c[1] / c[4], D = c[0] / c[4];
  const double A2 = A * A;
  const double p = -3 * A2 / 8 + B;
  const double q = A2 * A / 8 - A * B / 2 + C;
  const double r = -3 * A2 * A2 / 256 + A2 * B / 16 - A * C / 4 + D;
  TDoubleArray roots;
  if (IsNearZero(r)) {
    const double cubic[4] = {q, p, 0, 1};
    roots = SolveCubic(cubic);
    roots.push_back(0);
  } else {
    const double resolvent[4] = {r * p / 2 - q * q / 8, -r, -p / 2, 1};
    const TDoubleArray zs = SolveCubic(resolvent);
    NUV_ASSERT_RULE(!zs.empty(), "the resolvent cubic must have a real root");
    // The cubic's root carries single-precision steps; a few Newton steps on the resolvent
    // bring it to double precision. Then u and v within rounding of 0 count as 0: for an even
    // quartic (q = 0) v is exactly 0 in theory, and a rounding to the negative side would
    // otherwise lose every root.
    double z = zs[0];
    for (int i = 0; i < 3; ++i) {
      const double f = ((z + resolvent[2]) * z + resolvent[1]) * z + resolvent[0];
      const double df = (3 * z + 2 * resolvent[2]) * z + resolvent[1];
      if (df == 0 || !std::isfinite(f / df)) break;
      z -= f / df;
    }
    constexpr double eps = 1e-9;
    double u = z * z - r, v = 2 * z - p;
    if (IsNearZero(u) || std::fabs(u) <= eps * (z * z + std::fabs(r)))
      u = 0;
    else if (u > 0)
      u = std::sqrt(u);
    else
      return {};
    if (IsNearZero(v) || std::fabs(v) <= eps * (std::fabs(2 * z) + std::fabs(p)))
      v = 0;
    else if (v > 0)
      v = std::sqrt(v);
    else
      return {};
    const double first[3] = {z - u, q >= 0 ? v : -v, 1};
    const double second[3] = {z + u, q >= 0 ? -v : v, 1};
    roots = SolveQuadratic(first);
    const TDoubleArray more = SolveQuadratic(second);
    roots.insert(roots.end(), more.begin(), more.end());
  }
  for (double& x : roots) x -= A / 4;
  return roots;
}

bool MinNonNegativeRoot(const TDoubleArray& roots, double& value) {
  bool found = false;
  for (double x : roots) {
    if (x >= 0 && (!found || x < value)) {
      value = x;
      found = true;
    }
  }
  return found;
}

}  // namespace nuv
