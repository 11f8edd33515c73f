// Closed-form real roots of polynomials of degree 2, 3 and 4, in double precision.
// A polynomial of degree n is given as c[0] .. c[n]: c[0] + c[1] x + ... + c[n] x^n.
// Roots come in the order the formulas produce them, unsorted.
#pragma once

#include <Nuv/NuvBaseStartUp.h>

#include <vector>

namespace NUV_EXPORT nuv {

using TDoubleArray = std::vector<double>;

/// |x| <= 1e-40.
bool IsNearZero(double x);
/// Real cube root, the power taken in single precision.
double CubeRoot(double x);
/// Roots of c[0] + c[1] x + c[2] x^2: none, one (double root) or two.
TDoubleArray SolveQuadratic(const double* c);
/// Roots of the cubic c[0..3] (Cardano); the quadratic's when c[3] is near zero.
TDoubleArray SolveCubic(const double* c);
/// Roots of the quartic c[0..4] (Ferrari); the cubic's when c[4] is near zero.
TDoubleArray SolveQuartic(const double* c);
/// True and the smallest root >= 0, or false when there is none.
bool MinNonNegativeRoot(const TDoubleArray& roots, double& value);

}  // namespace nuv
