// Axis-aligned boxes of the scene objects' bounding volumes.
#pragma once

#include <Nuv/NuvBaseStartUp.h>

#include <Nuv/Geometry.h>

namespace NUV_EXPORT nuv {

/// An axis-aligned box: the minimum corner, then the maximum corner.
struct TAxisBox {
  TAffineVector Min;
  TAffineVector Max;
};

/// box := -|v| .. |v| per component (w of v ignored).
void BoxFromHalfExtents(TAxisBox& box, const TVector& v);
/// Grows box so that it contains p.
void BoxInclude(TAxisBox& box, const TAffineVector& p);
/// Grows box so that it contains other.
void BoxUnion(TAxisBox& box, const TAxisBox& other);
/// Min and max multiplied component-wise by s.
void BoxScale(TAxisBox& box, const TAffineVector& s);
/// The box of the eight transformed corners.
void BoxTransform(TAxisBox& box, const TMatrix& m);

}  // namespace nuv
