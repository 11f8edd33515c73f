// The glm and Eigen loops bench_geometry times against the engine's kernels. They are
// compiled twice, once for plain SSE2 and once with the flags of the engine's AVX2 + FMA
// path, and the benchmark times the build of the instruction set the engine itself runs.
// Plain floats in the engine's layouts: a matrix is sixteen singles (row-vector order, so
// glm's and Eigen's column-major M * v is our v * M), a vector four (w last), a point three,
// a quaternion four (x, y, z, w).
#pragma once

#include <cstddef>

struct TGeometryReferences {
  const char* InstructionSet;
  // r = a * b for each pair (a applied first), and the chain m := m * b[i] into m.
  void (*GlmPairs)(const float* a, const float* b, float* r, std::size_t n);
  void (*EigenPairs)(const float* a, const float* b, float* r, std::size_t n);
  void (*GlmChain)(const float* b, std::size_t n, float* m);
  void (*EigenChain)(const float* b, std::size_t n, float* m);
  // r[i] = v[i] * m: four-component vectors, and points (w = 1, three components out).
  void (*GlmTransformVec4)(const float* m, const float* v, float* r, std::size_t n);
  void (*EigenTransformVec4)(const float* m, const float* v, float* r, std::size_t n);
  void (*GlmTransformPoint)(const float* m, const float* p, float* r, std::size_t n);
  void (*EigenTransformPoint)(const float* m, const float* p, float* r, std::size_t n);
  // Points normalized in place: exactly (a square root and a division), and approximately
  // (glm's fastNormalize; Eigen's array rsqrt, an estimate refined once under its fast math).
  void (*GlmNormalizeExact)(float* p, std::size_t n);
  void (*EigenNormalizeExact)(float* p, std::size_t n);
  void (*GlmNormalizeApproximate)(float* p, std::size_t n);
  void (*EigenNormalizeApproximate)(float* p, float* scratch, std::size_t n);
  // r = a + t (b - a), four components each.
  void (*GlmInterpolate)(const float* a, const float* b, float* r, std::size_t n, float t);
  void (*EigenInterpolate)(const float* a, const float* b, float* r, std::size_t n, float t);
  // Normalized slerps a[i] -> b[i] at ts[i].
  void (*GlmSlerp)(const float* a, const float* b, const float* ts, float* r, std::size_t n);
  void (*EigenSlerp)(const float* a, const float* b, const float* ts, float* r, std::size_t n);
  // Rays (start, unit direction: four components) against one sphere: both hit points of a
  // ray that passes through, the far one of a ray starting inside; answers the hits.
  int (*GlmRaySphere)(const float* starts, const float* dirs, const float* centre, float radius, float* h1,
                      float* h2, std::size_t n);
  int (*EigenRaySphere)(const float* starts, const float* dirs, const float* centre, float radius, float* h1,
                        float* h2, std::size_t n);
};

extern const TGeometryReferences GeometryReferencesSSE2;
extern const TGeometryReferences GeometryReferencesAVX2;
