/*
 * Builds, grows, scales and transforms axis-aligned boxes in place, one axis at a time. BoxInclude
 * and BoxUnion can widen a box but not shrink it, so they need one that already holds meaningful
 * corners. BoxTransform arranges that by collapsing the box onto its first transformed corner
 * before it includes the other seven.
 */
#include <Nuv/GeometryBB.h>

namespace nuv {

void BoxFromHalfExtents(TAxisBox& box, const TVector& v) {
  const float x = std::fabs(v.X), y = std::fabs(v.Y), z = std::fabs(v.Z);
  box.Min = {-x, -y, -z};
  box.Max = {x, y, z};
}

void BoxInclude(TAxisBox& box, const TAffineVector& p) {
  for (int i = 0; i < 3; ++i) {
    if (p[i] < box.Min[i]) box.Min[i] = p[i];
    if (p[i] > box.Max[i]) box.Max[i] = p[i];
  }
}

void BoxUnion(TAxisBox& box, const TAxisBox& other) {
  for (int i = 0; i < 3; ++i) {
    if (other.Min[i] < box.Min[i]) box.Min[i] = other.Min[i];
    if (other.Max[i] > box.Max[i]) box.Max[i] = other.Max[i];
  }
}

void BoxScale(TAxisBox& box, const TAffineVector& s) {
  Vec3MulComponents(box.Min, s);
  Vec3MulComponents(box.Max, s);
}

void BoxTransform(TAxisBox& box, const TMatrix& m) {
  // Copies, because box is overwritten below while the remaining corners are still built from the
  // old extents.
  const TAffineVector lo = box.Min, hi = box.Max;
  const TAffineVector first = Mat4TransformPoint(lo, m);
  box.Min = box.Max = first;
  // Corner k takes the maximum of axis i when bit i of k is set; corner 0 is done.
  for (int k = 1; k < 8; ++k) {
    const TAffineVector corner{k & 1 ? hi.X : lo.X, k & 2 ? hi.Y : lo.Y, k & 4 ? hi.Z : lo.Z};
    BoxInclude(box, Mat4TransformPoint(corner, m));
  }
}

}  // namespace nuv
