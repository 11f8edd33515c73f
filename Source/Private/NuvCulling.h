// Engine-internal (never installed): the view-cone tests of the render walk's culling.
#pragma once

#include <Nuv/NuvExport.h>

#include <cmath>

#include <Nuv/Geometry.h>

namespace NUV_EXPORT nuv {

namespace {

// The cone test measures a sphere's distance from the cone across, at the depth of its
// centre, which exceeds its distance from the cone's surface by up to the factor
// sqrt(1 + k^2), k the (widened) cone's slope: a large sphere can be culled while a part of
// it is in view. Hierarchical culling tests the sphere of an object with children with its
// radius widened by that factor across (the depth tests need no widening), so that a
// subtree goes only when nothing in it would be kept by its own test.
inline float HierarchicalWidening(const TRenderContextClip& clip) {
  const float k = 1.1f * clip.Radius;
  return std::sqrt(1 + k * k);
}

inline bool GroupOutsideViewCone(const TAffineVector& centre, float radius, float widen, const TRenderContextClip& clip) {
  const TAffineVector v = Vec3Sub(centre, Vec3FromVec4(clip.Origin));
  const TAffineVector dir = Vec3FromVec4(clip.Direction);
  const float d = Vec3Dot(v, dir);
  const bool behind = d + radius <= 0, beyond = d - radius >= clip.FarDistance;
  const float across = radius * widen;
  const float cone = 1.1f * d * clip.Radius + across;
  const bool besideCone = Vec3DistanceSq(v, Vec3Scaled(dir, d)) > cone * cone;
  const bool aroundEye = Vec3LengthSq(v) > across * across;
  return behind | beyond | (d > 0 ? besideCone : aroundEye);
}

}  // namespace

}  // namespace nuv
