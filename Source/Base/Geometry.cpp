/*
 * Single-precision vector, matrix and quaternion math with up to three implementations of the same
 * work: scalar, SSE and AVX2 with FMA. A static object masks the floating-point exceptions and
 * sets SIMDLevel and UseSIMD during start-up, and the functions that have packed paths test these
 * two globals on each call. The array functions reject counts of zero or less, then try AVX, then
 * SSE, then a scalar loop. Vectors are rows multiplied from the left, so a matrix keeps its
 * translation in V[3]. Euler angles become quaternions, quaternions become matrices, and
 * Mat4Decompose turns a matrix back into scales, shears, angles, translation and perspective.
 */
#include <Nuv/Geometry.h>

#include <Nuv/BaseClasses.h>

#include <cfenv>

namespace nuv {

// The packed kernels pass AVX values only between functions compiled for AVX.
#pragma GCC diagnostic ignored "-Wpsabi"

TSIMDLevel SIMDLevel = slNone;
// Master switch of the packed paths. UseAVX and UseSSE both test it, so clearing it sends the
// dispatching functions to their scalar branches whatever SIMDLevel says.
bool UseSIMD = false;

// With the exceptions masked, a division by zero or an invalid operation yields an infinity or NaN
// instead of a signal; the normalizing code below depends on that for zero vectors. The setting
// belongs to the calling thread.
void MaskFPUExceptions() {
  fedisableexcept(FE_ALL_EXCEPT);
#if defined(__SSE__)
  // The OR leaves the rounding mode and the sticky flags as they were.
  _mm_setcsr(_mm_getcsr() | 0x1F80);  // all six SSE exception masks
#endif
}

namespace {

// Tests the highest level first. AVX2 and FMA are required together because the AVX kernels are
// compiled for both; a processor with just one of them gets the SSE path.
TSIMDLevel DetectSIMDLevel() {
#if defined(__x86_64__) || defined(__i386__)
  // Fills the data that __builtin_cpu_supports reads. This runs during static initialization, so
  // it can't count on that having been done.
  __builtin_cpu_init();
  // The AVX check of the runtime also asks the OS whether it saves the YMM state.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return slAVX2FMA;
  if (__builtin_cpu_supports("sse2")) return slSSE2;
#endif
  return slNone;
}

// Runs before any other unit can call in: masks the exceptions and picks the packed path.
struct TGeometryStartup {
  TGeometryStartup() {
    MaskFPUExceptions();
    SIMDLevel = DetectSIMDLevel();
    UseSIMD = SIMDLevel != slNone;
  }
} GeometryStartup;

// Both tests compare levels by order, so the enumerators must stay ascending. An AVX2 machine then
// passes UseSSE too, which is why the dispatchers must ask UseAVX first.
inline bool UseAVX() { return UseSIMD && SIMDLevel >= slAVX2FMA; }
inline bool UseSSE() { return UseSIMD && SIMDLevel >= slSSE2; }

// Streams larger than this are written past the caches: they would only evict what the
// caller still needs, and the store avoids reading each destination line first.
constexpr std::size_t StreamingBytes = 4u << 20;

}  // namespace

// ---------------------------------------------------------------------------------------
// Packed kernels. The AVX2 ones are compiled for that target only and are reached only when
// the processor reported it, so the library still runs on a processor without AVX.

#if defined(__SSE2__)
namespace {

// Lambdas inside the AVX functions carry this as well, because a lambda's body is compiled as a
// function of its own.
#define NUV_AVX2 __attribute__((target("avx2,fma")))

// One Newton-Raphson step on the hardware estimate: about 23 correct bits.
inline __m128 RsqrtNR(__m128 x) {
  // Computes y' = 0.5 y (3 - x y y). For x = 4 and an estimate of 0.499, x y y is 0.996004 and the
  // result 0.499997. For x = 0 the estimate is infinite and 0 * infinity makes the result NaN,
  // where the scalar 1 / sqrt gives infinity.
  const __m128 y = _mm_rsqrt_ps(x);
  const __m128 xyy = _mm_mul_ps(_mm_mul_ps(x, y), y);
  return _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), y), _mm_sub_ps(_mm_set1_ps(3.0f), xyy));
}
NUV_AVX2 inline __m256 RsqrtNR256(__m256 x) {
  const __m256 y = _mm256_rsqrt_ps(x);
  const __m256 xyy = _mm256_mul_ps(_mm256_mul_ps(x, y), y);
  return _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), y), _mm256_sub_ps(_mm256_set1_ps(3.0f), xyy));
}

// Puts two separate groups of four singles into the low and high lane. The cast leaves the upper
// lane undefined, which is harmless because the insert overwrites it.
NUV_AVX2 inline __m256 Load2x128(const float* lo, const float* hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
}
NUV_AVX2 inline void Store2x128(float* lo, float* hi, __m256 v) {
  _mm_storeu_ps(lo, _mm256_castps256_ps128(v));
  _mm_storeu_ps(hi, _mm256_extractf128_ps(v, 1));
}

// dst[k] := a[k] + t (b[k] - a[k]) over a flat array of singles.
void LerpFloatsSSE(const float* a, const float* b, std::size_t n, float* dst, float t) {
  const __m128 vt = _mm_set1_ps(t);
  std::size_t k = 0;
  // Written as k + 4 <= n because n is unsigned: n - 4 would wrap to a huge value for n below 4.
  // Each block is loaded in full before it is stored, so dst may be a or b itself.
  for (; k + 4 <= n; k += 4) {
    const __m128 va = _mm_loadu_ps(a + k);
    _mm_storeu_ps(dst + k, _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b + k), va), vt)));
  }
  for (; k < n; ++k) dst[k] = a[k] + t * (b[k] - a[k]);
}

// A load that follows a store in program order and shares the low 12 bits of its address
// waits for the store (4K aliasing). When the output runs a little ahead of an input modulo
// 4096 bytes, every load of the next iterations meets such a store of the last ones; run
// from the end instead, the aliasing stores come after those loads.
bool OutputTrailsBackwards(const void* dst, const float* src) {
  // Distance from src to dst modulo 4096; the unsigned subtraction may wrap without changing the
  // low 12 bits. An output 256 bytes past the input gives 256, so true; equal addresses give 0, so
  // false.
  const std::size_t d = (reinterpret_cast<std::uintptr_t>(dst) - reinterpret_cast<std::uintptr_t>(src)) & 4095;
  return d != 0 && d < 1024;
}
bool OutputLeads(const void* dst, const float* src) {
  // The mirror case: the output lies 1 to 1023 bytes behind the input modulo 4096. An output 256
  // bytes before it gives 3840, which is above 3072. Here the ascending order is the one that
  // avoids the aliasing.
  const std::size_t d = (reinterpret_cast<std::uintptr_t>(dst) - reinterpret_cast<std::uintptr_t>(src)) & 4095;
  return d > 4096 - 1024;
}

NUV_AVX2 void LerpFloatsAVX(const float* a, const float* b, std::size_t n, float* dst, float t) {
  const __m256 vt = _mm256_set1_ps(t);
  // The factor 3 counts both inputs and the output. The limit of 4194304 bytes is passed from n =
  // 349526 singles on.
  const bool stream = n * sizeof(float) * 3 > StreamingBytes;
  // Whole blocks of sixteen in [lo, hi), the singles around them one by one; when streaming,
  // dst + lo is on a 32-byte boundary.
  std::size_t lo = 0;
  // _mm256_stream_ps faults on an address that is not a multiple of 32, so up to seven leading
  // singles are left to the scalar loop.
  if (stream)
    while (lo < n && (reinterpret_cast<std::uintptr_t>(dst + lo) & 31) != 0) ++lo;
  // With lo = 3 and n = 40 the division gives two blocks, so hi = 35 and the singles 0 to 2 and 35
  // to 39 are done one by one.
  const std::size_t hi = lo + (n - lo) / 16 * 16;
  // Result k depends on a[k] and b[k] alone, so both ends can be finished before the middle. That
  // holds when dst is exactly a or b or apart from them, not when it overlaps one at an offset.
  for (std::size_t k = 0; k < lo; ++k) dst[k] = a[k] + t * (b[k] - a[k]);
  for (std::size_t k = hi; k < n; ++k) dst[k] = a[k] + t * (b[k] - a[k]);
  // The store is a parameter so that the streaming and the ordinary variant share one loop,
  // including the choice of direction.
  auto run = [&](auto store) NUV_AVX2 {
    auto block = [&](std::size_t k) NUV_AVX2 {
      const __m256 a0 = _mm256_loadu_ps(a + k), a1 = _mm256_loadu_ps(a + k + 8);
      // The fused multiply-add rounds once, so the last bit can differ from the singles at the
      // ends and from the SSE path.
      store(dst + k, _mm256_fmadd_ps(_mm256_sub_ps(_mm256_loadu_ps(b + k), a0), vt, a0));
      store(dst + k + 8, _mm256_fmadd_ps(_mm256_sub_ps(_mm256_loadu_ps(b + k + 8), a1), vt, a1));
    };
    // Each element is read before it is written, in either order: dst may be a or b.
    const bool backwards = (OutputTrailsBackwards(dst, a) || OutputTrailsBackwards(dst, b)) &&
                           !OutputLeads(dst, a) && !OutputLeads(dst, b);
    // The descending loop subtracts before it uses k: the first block starts at hi - 16 and the
    // last at lo. It ends exactly at lo because hi - lo is a multiple of 16.
    if (backwards)
      for (std::size_t k = hi; k > lo;) block(k -= 16);
    else
      for (std::size_t k = lo; k < hi; k += 16) block(k);
  };
  if (stream) {
    run([](float* p, __m256 v) NUV_AVX2 { _mm256_stream_ps(p, v); });
    // Streaming stores are weakly ordered. The fence makes them visible before any later store,
    // such as a flag that tells another thread the data is ready.
    _mm_sfence();
  } else {
    run([](float* p, __m256 v) NUV_AVX2 { _mm256_storeu_ps(p, v); });
  }
}

// Offsets of packed triples: four triples are three registers with the delta pattern
// (dx dy dz dx) (dy dz dx dy) (dz dx dy dz).
void Vec3ArrayOffsetSSE(const TAffineVector* src, const TAffineVector& d, int n, TAffineVector* dst) {
  const __m128 p0 = _mm_setr_ps(d.X, d.Y, d.Z, d.X), p1 = _mm_setr_ps(d.Y, d.Z, d.X, d.Y),
               p2 = _mm_setr_ps(d.Z, d.X, d.Y, d.Z);
  // The triples are walked as one flat run of singles, which requires TAffineVector to be three
  // floats without padding.
  const float* s = &src[0].X;
  float* o = &dst[0].X;
  int i = 0;
  for (; i + 4 <= n; i += 4, s += 12, o += 12) {
    const __m128 a = _mm_loadu_ps(s), b = _mm_loadu_ps(s + 4), c = _mm_loadu_ps(s + 8);
    _mm_storeu_ps(o, _mm_add_ps(a, p0));
    _mm_storeu_ps(o + 4, _mm_add_ps(b, p1));
    _mm_storeu_ps(o + 8, _mm_add_ps(c, p2));
  }
  for (; i < n; ++i) dst[i] = Vec3Add(src[i], d);
}

NUV_AVX2 void Vec3ArrayOffsetAVX(const TAffineVector* src, const TAffineVector& d, int n, TAffineVector* dst) {
  // Eight triples fill three registers of eight singles. The registers start at singles 0, 8 and
  // 16, which modulo 3 are 0, 2 and 1, so the delta pattern starts at X, Z and Y in turn.
  const __m256 p0 = _mm256_setr_ps(d.X, d.Y, d.Z, d.X, d.Y, d.Z, d.X, d.Y);
  const __m256 p1 = _mm256_setr_ps(d.Z, d.X, d.Y, d.Z, d.X, d.Y, d.Z, d.X);
  const __m256 p2 = _mm256_setr_ps(d.Y, d.Z, d.X, d.Y, d.Z, d.X, d.Y, d.Z);
  const float* s = &src[0].X;
  float* o = &dst[0].X;
  int i = 0;
  for (; i + 8 <= n; i += 8, s += 24, o += 24) {
    const __m256 a = _mm256_loadu_ps(s), b = _mm256_loadu_ps(s + 8), c = _mm256_loadu_ps(s + 16);
    _mm256_storeu_ps(o, _mm256_add_ps(a, p0));
    _mm256_storeu_ps(o + 8, _mm256_add_ps(b, p1));
    _mm256_storeu_ps(o + 16, _mm256_add_ps(c, p2));
  }
  for (; i < n; ++i) dst[i] = Vec3Add(src[i], d);
}

// Four packed triples in three registers a = (x0 y0 z0 x1), b = (y1 z1 x2 y2),
// c = (z2 x3 y3 z3); the AVX forms hold two such groups, one per 128-bit lane.
// Written once as a macro over the register type: the AVX forms must be compiled as AVX
// functions of their own (or inlined into one), never as shared code built without AVX.
#define NUV_DEINTERLEAVE3(V, SHUF)                                              \
  const V x2y2x3y3 = SHUF(b, c, _MM_SHUFFLE(2, 1, 3, 2));                       \
  const V y0z0y1z1 = SHUF(a, b, _MM_SHUFFLE(1, 0, 2, 1));                       \
  x = SHUF(a, x2y2x3y3, _MM_SHUFFLE(2, 0, 3, 0));                               \
  y = SHUF(y0z0y1z1, x2y2x3y3, _MM_SHUFFLE(3, 1, 2, 0));                        \
  z = SHUF(y0z0y1z1, c, _MM_SHUFFLE(3, 0, 3, 1));
// The macro works on the names x, y, z, a, b and c of the function that expands it. A shuffle
// takes its two low elements from the first operand and its two high ones from the second, hence
// the intermediate pairs: a becomes x0 y0 from t0 and z0 x1 from t2.
#define NUV_INTERLEAVE3(V, SHUF)                                                \
  const V t0 = SHUF(x, y, _MM_SHUFFLE(2, 0, 2, 0)); /* x0 x2 y0 y2 */           \
  const V t1 = SHUF(y, z, _MM_SHUFFLE(3, 1, 3, 1)); /* y1 y3 z1 z3 */           \
  const V t2 = SHUF(z, x, _MM_SHUFFLE(3, 1, 2, 0)); /* z0 z2 x1 x3 */           \
  a = SHUF(t0, t2, _MM_SHUFFLE(2, 0, 2, 0));                                    \
  b = SHUF(t1, t0, _MM_SHUFFLE(3, 1, 2, 0));                                    \
  c = SHUF(t2, t1, _MM_SHUFFLE(3, 1, 3, 1));

// Traced: the first two shuffles collect (x2 y2 x3 y3) from b and c and (y0 z0 y1 z1) from a and
// b. Then x takes x0 x1 from a and x2 x3 from the first, y takes alternate elements of both, and z
// takes z0 z1 from the second and z2 z3 from c.
inline void Deinterleave3(__m128 a, __m128 b, __m128 c, __m128& x, __m128& y, __m128& z) {
  NUV_DEINTERLEAVE3(__m128, _mm_shuffle_ps)
}
inline void Interleave3(__m128 x, __m128 y, __m128 z, __m128& a, __m128& b, __m128& c) {
  NUV_INTERLEAVE3(__m128, _mm_shuffle_ps)
}
// The 256-bit shuffle never crosses the 128-bit lanes, so each lane must hold a complete group of
// four triples. Callers therefore load with Load2x128 at a distance of 12 singles, not with three
// consecutive 256-bit loads.
NUV_AVX2 inline void Deinterleave3(__m256 a, __m256 b, __m256 c, __m256& x, __m256& y, __m256& z) {
  NUV_DEINTERLEAVE3(__m256, _mm256_shuffle_ps)
}
NUV_AVX2 inline void Interleave3(__m256 x, __m256 y, __m256 z, __m256& a, __m256& b, __m256& c) {
  NUV_INTERLEAVE3(__m256, _mm256_shuffle_ps)
}

// A zero vector makes f infinite and 0 * infinity turns each component into NaN; callers that can
// meet one must test beforehand.
inline void Vec3NormalizeScalar(TAffineVector& v) {
  const float f = 1.0f / std::sqrt(Vec3LengthSq(v));
  v = {v.X * f, v.Y * f, v.Z * f};
}

// Separates the coordinates just to get four squared lengths. The packed registers themselves are
// then scaled, so nothing has to be interleaved again.
void Vec3ArrayNormalizeSSE(TAffineVector* p, int n) {
  float* f = &p[0].X;
  int i = 0;
  for (; i + 4 <= n; i += 4, f += 12) {
    const __m128 a = _mm_loadu_ps(f), b = _mm_loadu_ps(f + 4), c = _mm_loadu_ps(f + 8);
    __m128 x, y, z;
    Deinterleave3(a, b, c, x, y, z);
    const __m128 s = RsqrtNR(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
    // Spread the four factors over the packed layout: (s0 s0 s0 s1) (s1 s1 s2 s2) (s2 s3 s3 s3).
    _mm_storeu_ps(f, _mm_mul_ps(a, _mm_shuffle_ps(s, s, _MM_SHUFFLE(1, 0, 0, 0))));
    _mm_storeu_ps(f + 4, _mm_mul_ps(b, _mm_shuffle_ps(s, s, _MM_SHUFFLE(2, 2, 1, 1))));
    _mm_storeu_ps(f + 8, _mm_mul_ps(c, _mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 3, 3, 2))));
  }
  // Vec3Normalize takes the same refined estimate when SSE is on, so the leftover vectors are as
  // accurate as those in the blocks.
  for (; i < n; ++i) Vec3Normalize(p[i]);
}

NUV_AVX2 void Vec3ArrayNormalizeAVX(TAffineVector* p, int n) {
  float* f = &p[0].X;
  int i = 0;
  for (; i + 8 <= n; i += 8, f += 24) {
    // The low lanes hold triples i to i + 3 (singles 0 to 11) and the high lanes triples i + 4 to
    // i + 7 (singles 12 to 23).
    const __m256 a = Load2x128(f, f + 12), b = Load2x128(f + 4, f + 16), c = Load2x128(f + 8, f + 20);
    __m256 x, y, z;
    Deinterleave3(a, b, c, x, y, z);
    const __m256 s = RsqrtNR256(_mm256_fmadd_ps(z, z, _mm256_fmadd_ps(y, y, _mm256_mul_ps(x, x))));
    Store2x128(f, f + 12, _mm256_mul_ps(a, _mm256_shuffle_ps(s, s, _MM_SHUFFLE(1, 0, 0, 0))));
    Store2x128(f + 4, f + 16, _mm256_mul_ps(b, _mm256_shuffle_ps(s, s, _MM_SHUFFLE(2, 2, 1, 1))));
    Store2x128(f + 8, f + 20, _mm256_mul_ps(c, _mm256_shuffle_ps(s, s, _MM_SHUFFLE(3, 3, 3, 2))));
  }
  for (; i < n; ++i) Vec3Normalize(p[i]);
}

// Each result is X * row 0 + Y * row 1 + Z * row 2 + W * row 3. The source vector is loaded whole
// before the store, so src and dst may be the same array.
void Mat4TransformVec4ArraySSE(const TVector* src, int n, const TMatrix& m, TVector* dst) {
  const __m128 m0 = _mm_loadu_ps(&m.V[0].X), m1 = _mm_loadu_ps(&m.V[1].X),
               m2 = _mm_loadu_ps(&m.V[2].X), m3 = _mm_loadu_ps(&m.V[3].X);
  for (int i = 0; i < n; ++i) {
    // The aligned load and store require both arrays to be on 16-byte boundaries; the matrix rows
    // are loaded without that demand.
    const __m128 v = _mm_load_ps(&src[i].X);
    // The shuffle constants copy one component to all four places: 0x00 for X, 0x55 for Y, 0xAA
    // for Z and 0xFF for W.
    const __m128 s = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(v, v, 0x00), m0), _mm_mul_ps(_mm_shuffle_ps(v, v, 0x55), m1));
    const __m128 t = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(v, v, 0xAA), m2), _mm_mul_ps(_mm_shuffle_ps(v, v, 0xFF), m3));
    _mm_store_ps(&dst[i].X, _mm_add_ps(s, t));
  }
}

// Transforms two vectors at once, one per lane. The permutes stay within their lane, so each
// matrix row must be present in both lanes.
NUV_AVX2 inline __m256 TransformPair(__m256 v, __m256 m0, __m256 m1, __m256 m2, __m256 m3) {
  const __m256 s = _mm256_fmadd_ps(_mm256_permute_ps(v, 0x55), m1, _mm256_mul_ps(_mm256_permute_ps(v, 0x00), m0));
  const __m256 t = _mm256_fmadd_ps(_mm256_permute_ps(v, 0xFF), m3, _mm256_mul_ps(_mm256_permute_ps(v, 0xAA), m2));
  return _mm256_add_ps(s, t);
}

NUV_AVX2 void Mat4TransformVec4ArrayAVX(const TVector* src, int n, const TMatrix& m, TVector* dst) {
  const __m256 m0 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(&m.V[0].X));
  const __m256 m1 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(&m.V[1].X));
  const __m256 m2 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(&m.V[2].X));
  const __m256 m3 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(&m.V[3].X));
  auto one = [&](__m256 v) NUV_AVX2 { return TransformPair(v, m0, m1, m2, m3); };
  int i = 0;
  // Counts one input and one output of 16-byte vectors, so streaming starts above 131072 vectors.
  // A 16-byte aligned dst can still miss the 32-byte boundary that streaming needs, and such
  // arrays take the ordinary loop. When transforming in place the load has already brought the
  // line into the cache.
  const bool stream = std::size_t(n) * sizeof(TVector) * 2 > StreamingBytes &&
                      (reinterpret_cast<std::uintptr_t>(dst) & 31) == 0 && src != dst;
  if (stream) {
    for (; i + 4 <= n; i += 4) {
      const __m256 a = one(_mm256_loadu_ps(&src[i].X)), b = one(_mm256_loadu_ps(&src[i + 2].X));
      _mm256_stream_ps(&dst[i].X, a);
      _mm256_stream_ps(&dst[i + 2].X, b);
    }
    _mm_sfence();
  }
  // Continues from wherever the streaming loop stopped, with at most three vectors left, or does
  // all the pairs when nothing was streamed. An odd last vector falls to the scalar line.
  for (; i + 2 <= n; i += 2) _mm256_storeu_ps(&dst[i].X, one(_mm256_loadu_ps(&src[i].X)));
  for (; i < n; ++i) dst[i] = GeometryDetail::Mat4TransformVec4Scalar(src[i], m);
}

void Mat4MultiplyArraySSE(const TMatrix* a, const TMatrix* b, int n, TMatrix* dst) {
  for (int i = 0; i < n; ++i) GeometryDetail::Mat4MultiplySSE(a[i], b[i], dst[i]);
}

// Past the caches the products are streamed out.
NUV_AVX2 void Mat4MultiplyArrayAVX(const TMatrix* a, const TMatrix* b, int n, TMatrix* dst) {
  // Two inputs and one output of 64 bytes each: streaming starts at 21846 matrices. Testing the
  // first address is enough, since every further matrix lies a multiple of 64 bytes on.
  const bool stream = std::size_t(n) * sizeof(TMatrix) * 3 > StreamingBytes &&
                      (reinterpret_cast<std::uintptr_t>(dst) & 31) == 0 && dst != a && dst != b;
  if (stream) {
    for (int i = 0; i < n; ++i) {
      __m256 r01, r23;
      // r01 holds rows 0 and 1 of the product and r23 rows 2 and 3, hence the stores at V[0] and
      // V[2].
      GeometryDetail::Mat4ProductRowsAVX2(a[i], b[i], r01, r23);
      _mm256_stream_ps(&dst[i].V[0].X, r01);
      _mm256_stream_ps(&dst[i].V[2].X, r23);
    }
    _mm_sfence();
    return;
  }
  // Both operands are read before the product is written: dst[i] may be a[i] or b[i].
  for (int i = 0; i < n; ++i) GeometryDetail::Mat4MultiplyAVX2(a[i], b[i], dst[i]);
}

// Keeps each matrix element in a register of its own and transforms four points coordinate by
// coordinate. The W column is not read and the blocks do no perspective division, so they suit
// affine matrices.
void Mat4TransformPointArraySSE(const TAffineVector* src, int n, const TMatrix& m, TAffineVector* dst) {
  const __m128 m00 = _mm_set1_ps(m.V[0].X), m01 = _mm_set1_ps(m.V[0].Y), m02 = _mm_set1_ps(m.V[0].Z);
  const __m128 m10 = _mm_set1_ps(m.V[1].X), m11 = _mm_set1_ps(m.V[1].Y), m12 = _mm_set1_ps(m.V[1].Z);
  const __m128 m20 = _mm_set1_ps(m.V[2].X), m21 = _mm_set1_ps(m.V[2].Y), m22 = _mm_set1_ps(m.V[2].Z);
  const __m128 m30 = _mm_set1_ps(m.V[3].X), m31 = _mm_set1_ps(m.V[3].Y), m32 = _mm_set1_ps(m.V[3].Z);
  const float* s = &src[0].X;
  float* o = &dst[0].X;
  int i = 0;
  for (; i + 4 <= n; i += 4, s += 12, o += 12) {
    __m128 x, y, z, a, b, c;
    Deinterleave3(_mm_loadu_ps(s), _mm_loadu_ps(s + 4), _mm_loadu_ps(s + 8), x, y, z);
    // x' = x m00 + y m10 + z m20 + m30. The point (1, 2, 3) under a pure translation by 10 in X
    // gives 1 + 0 + 0 + 10 = 11.
    const __m128 rx = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, m00), _mm_mul_ps(y, m10)), _mm_add_ps(_mm_mul_ps(z, m20), m30));
    const __m128 ry = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, m01), _mm_mul_ps(y, m11)), _mm_add_ps(_mm_mul_ps(z, m21), m31));
    const __m128 rz = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, m02), _mm_mul_ps(y, m12)), _mm_add_ps(_mm_mul_ps(z, m22), m32));
    Interleave3(rx, ry, rz, a, b, c);
    _mm_storeu_ps(o, a);
    _mm_storeu_ps(o + 4, b);
    _mm_storeu_ps(o + 8, c);
  }
  for (; i < n; ++i) dst[i] = Mat4TransformPoint(src[i], m);
}

NUV_AVX2 void Mat4TransformPointArrayAVX(const TAffineVector* src, int n, const TMatrix& m, TAffineVector* dst) {
  const __m256 m00 = _mm256_set1_ps(m.V[0].X), m01 = _mm256_set1_ps(m.V[0].Y), m02 = _mm256_set1_ps(m.V[0].Z);
  const __m256 m10 = _mm256_set1_ps(m.V[1].X), m11 = _mm256_set1_ps(m.V[1].Y), m12 = _mm256_set1_ps(m.V[1].Z);
  const __m256 m20 = _mm256_set1_ps(m.V[2].X), m21 = _mm256_set1_ps(m.V[2].Y), m22 = _mm256_set1_ps(m.V[2].Z);
  const __m256 m30 = _mm256_set1_ps(m.V[3].X), m31 = _mm256_set1_ps(m.V[3].Y), m32 = _mm256_set1_ps(m.V[3].Z);
  const float* s = &src[0].X;
  float* o = &dst[0].X;
  int i = 0;
  for (; i + 8 <= n; i += 8, s += 24, o += 24) {
    __m256 x, y, z, a, b, c;
    Deinterleave3(Load2x128(s, s + 12), Load2x128(s + 4, s + 16), Load2x128(s + 8, s + 20), x, y, z);
    // The translation seeds the innermost multiply-add, which saves a separate addition. The
    // rounding order thus differs from the SSE form, and so may the last bits.
    const __m256 rx = _mm256_fmadd_ps(z, m20, _mm256_fmadd_ps(y, m10, _mm256_fmadd_ps(x, m00, m30)));
    const __m256 ry = _mm256_fmadd_ps(z, m21, _mm256_fmadd_ps(y, m11, _mm256_fmadd_ps(x, m01, m31)));
    const __m256 rz = _mm256_fmadd_ps(z, m22, _mm256_fmadd_ps(y, m12, _mm256_fmadd_ps(x, m02, m32)));
    Interleave3(rx, ry, rz, a, b, c);
    Store2x128(o, o + 12, a);
    Store2x128(o + 4, o + 16, b);
    Store2x128(o + 8, o + 20, c);
  }
  for (; i < n; ++i) dst[i] = Mat4TransformPoint(src[i], m);
}

}  // namespace
#endif

// ---------------------------------------------------------------------------------------
// Array forms

void Vec3ArrayOffset(const TAffineVector* src, const TAffineVector& delta, int n, TAffineVector* dst) {
  // Returning here keeps the kernels from forming &src[0].X for an empty array, so the pointers
  // are not touched when n is zero or negative.
  if (n <= 0) return;
#if defined(__SSE2__)
  if (UseAVX()) return Vec3ArrayOffsetAVX(src, delta, n, dst);
  if (UseSSE()) return Vec3ArrayOffsetSSE(src, delta, n, dst);
#endif
  for (int i = 0; i < n; ++i) dst[i] = Vec3Add(src[i], delta);
}

void Vec3ArrayNormalize(TAffineVector* p, int n) {
  if (n <= 0) return;
#if defined(__SSE2__)
  if (UseAVX()) return Vec3ArrayNormalizeAVX(p, n);
  if (UseSSE()) return Vec3ArrayNormalizeSSE(p, n);
#endif
  // Calls the scalar form directly: Vec3Normalize would test UseSSE again for every element.
  for (int i = 0; i < n; ++i) Vec3NormalizeScalar(p[i]);
}

void Vec3ArrayInterpolate(const TAffineVector* src1, const TAffineVector* src2, int n,
                          TAffineVector* dst, float t) {
  // The guard matters doubly here: a negative n converted to std::size_t would become an enormous
  // count.
  if (n <= 0) return;
#if defined(__SSE2__)
  // n is widened before it is multiplied, so 3 n cannot overflow an int for arrays above 715827882
  // vectors.
  if (UseAVX()) return LerpFloatsAVX(&src1[0].X, &src2[0].X, std::size_t(n) * 3, &dst[0].X, t);
  if (UseSSE()) return LerpFloatsSSE(&src1[0].X, &src2[0].X, std::size_t(n) * 3, &dst[0].X, t);
#endif
  for (int i = 0; i < n; ++i)
    dst[i] = {src1[i].X + t * (src2[i].X - src1[i].X), src1[i].Y + t * (src2[i].Y - src1[i].Y),
              src1[i].Z + t * (src2[i].Z - src1[i].Z)};
}

void Vec4ArrayInterpolate(const TVector* src1, const TVector* src2, int n, TVector* dst, float t) {
  if (n <= 0) return;
#if defined(__SSE2__)
  // The same flat kernel with four singles per vector, so W is interpolated like the other
  // components.
  if (UseAVX()) return LerpFloatsAVX(&src1[0].X, &src2[0].X, std::size_t(n) * 4, &dst[0].X, t);
  if (UseSSE()) return LerpFloatsSSE(&src1[0].X, &src2[0].X, std::size_t(n) * 4, &dst[0].X, t);
#endif
  for (int i = 0; i < n; ++i)
    dst[i] = {src1[i].X + t * (src2[i].X - src1[i].X), src1[i].Y + t * (src2[i].Y - src1[i].Y),
              src1[i].Z + t * (src2[i].Z - src1[i].Z), src1[i].W + t * (src2[i].W - src1[i].W)};
}

void Mat4MultiplyArray(const TMatrix* a, const TMatrix* b, int n, TMatrix* dst) {
  if (n <= 0) return;
#if defined(__SSE2__)
  if (UseAVX()) return Mat4MultiplyArrayAVX(a, b, n, dst);
  if (UseSSE()) return Mat4MultiplyArraySSE(a, b, n, dst);
#endif
  for (int i = 0; i < n; ++i) GeometryDetail::Mat4MultiplyScalar(a[i], b[i], dst[i]);
}

void Mat4TransformVec4Array(const TVector* src, int n, const TMatrix& m, TVector* dst) {
  if (n <= 0) return;
#if defined(__SSE2__)
  if (UseAVX()) return Mat4TransformVec4ArrayAVX(src, n, m, dst);
  if (UseSSE()) return Mat4TransformVec4ArraySSE(src, n, m, dst);
#endif
  for (int i = 0; i < n; ++i) dst[i] = GeometryDetail::Mat4TransformVec4Scalar(src[i], m);
}

void Mat4TransformPointArray(const TAffineVector* src, int n, const TMatrix& m, TAffineVector* dst) {
  if (n <= 0) return;
#if defined(__SSE2__)
  if (UseAVX()) return Mat4TransformPointArrayAVX(src, n, m, dst);
  if (UseSSE()) return Mat4TransformPointArraySSE(src, n, m, dst);
#endif
  for (int i = 0; i < n; ++i) dst[i] = Mat4TransformPoint(src[i], m);
}

// ---------------------------------------------------------------------------------------
// Normalization and interpolation

void Vec3Normalize(TAffineVector& v) {
#if defined(__SSE2__)
  if (UseSSE()) {
    // The squared length sits in the lowest lane and the other three are zero. Those turn into NaN
    // in the estimate, which does no harm because just the lowest lane is read back.
    const __m128 f = RsqrtNR(_mm_set_ss(Vec3LengthSq(v)));
    const float s = _mm_cvtss_f32(f);
    v = {v.X * s, v.Y * s, v.Z * s};
    return;
  }
#endif
  Vec3NormalizeScalar(v);
}

TAffineVector Vec3Normalized(const TAffineVector& v) {
  TAffineVector r = v;
  Vec3Normalize(r);
  return r;
}

// The length is taken from X, Y and Z alone, and W leaves as 0 on either path whatever it was
// before.
void Vec4Normalize(TVector& v) {
#if defined(__SSE2__)
  if (UseSSE()) {
    // Clears W before squaring so that it cannot enter the sum. The aligned load needs v on a
    // 16-byte boundary.
    const __m128 xyz = _mm_and_ps(_mm_load_ps(&v.X), _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
    __m128 sq = _mm_mul_ps(xyz, xyz);
    // Adds neighbours, then halves, until every lane holds the whole sum. For (3, 4, 12) the
    // squares (9, 16, 144, 0) become (25, 25, 144, 144) and then 169 in all lanes, so the factor
    // is 1/13.
    sq = _mm_add_ps(sq, _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(2, 3, 0, 1)));
    sq = _mm_add_ps(sq, _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_store_ps(&v.X, _mm_mul_ps(xyz, RsqrtNR(sq)));
    v.W = 0;  // the mask made it 0 * factor, which is NaN for a zero vector
    return;
  }
#endif
  const float f = 1.0f / std::sqrt(Vec3LengthSq(v));
  v = {v.X * f, v.Y * f, v.Z * f, 0};
}

TVector Vec4Normalized(const TVector& v) {
  TVector r = v;
  Vec4Normalize(r);
  return r;
}

// The order of the points decides the side: swapping p2 and p3 reverses the normal. If the cross
// product is exactly zero, as for coinciding points, the normalization returns NaN components.
TAffineVector TriangleNormal(const TAffineVector& p1, const TAffineVector& p2, const TAffineVector& p3) {
  return Vec3Normalized(Vec3Cross(Vec3Sub(p2, p1), Vec3Sub(p3, p1)));
}

TAffineVector Vec4TriangleNormal(const TVector& p1, const TVector& p2, const TVector& p3) {
  return TriangleNormal(Vec3FromVec4(p1), Vec3FromVec4(p2), Vec3FromVec4(p3));
}

// t is not limited to 0..1; values outside extrapolate. At t = 1 the result can miss b by a
// rounding error, because b - a is rounded first.
TAffineVector Vec3Interpolate(const TAffineVector& a, const TAffineVector& b, float t) {
  return {a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t, a.Z + (b.Z - a.Z) * t};
}

TVector Vec4Interpolate(const TVector& a, const TVector& b, float t) {
#if defined(__SSE2__)
  if (UseSSE()) {
    const __m128 va = _mm_load_ps(&a.X);
    TVector r;
    _mm_store_ps(&r.X, _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(&b.X), va), _mm_set1_ps(t))));
    return r;
  }
#endif
  return {a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t, a.Z + (b.Z - a.Z) * t, a.W + (b.W - a.W) * t};
}

// Takes and returns angles in radians, while QuatFromEuler expects degrees, hence the conversions.
// Order roZYX is the one whose angles Mat4Decompose extracts; another order would return angles of
// a different rotation.
TAffineVector RotationInterpolate(const TAffineVector& a, const TAffineVector& b, float t) {
  // Equal inputs come back untouched. The trip through quaternions could return a different triple
  // that describes the same rotation.
  if (Vec3Equal(a, b)) return a;
  const TQuat qa = QuatFromEuler(RadiansToDegrees(a.X), RadiansToDegrees(a.Y), RadiansToDegrees(a.Z), roZYX);
  const TQuat qb = QuatFromEuler(RadiansToDegrees(b.X), RadiansToDegrees(b.Y), RadiansToDegrees(b.Z), roZYX);
  TTransformations record;
  // The result can go unchecked: QuatToMatrix gives a rotation with a last element of 1, so
  // neither failure test of Mat4Decompose applies.
  Mat4Decompose(QuatToMatrix(QuatSlerp(qa, qb, t)), record);
  return {record[ttRotateX], record[ttRotateY], record[ttRotateZ]};
}

// ---------------------------------------------------------------------------------------
// Matrices

TMatrix Mat4ScaleTranslation(const TAffineVector& scale, const TAffineVector& offset) {
  // With row vectors the scale acts before the offset: coordinate 1 with scale 2 and offset 5
  // becomes 7.
  TMatrix m = IdentityMatrix;
  m.V[0].X = scale.X;
  m.V[1].Y = scale.Y;
  m.V[2].Z = scale.Z;
  m.V[3] = {offset.X, offset.Y, offset.Z, 1};
  return m;
}

// The angle is in radians and the axis need not have unit length, but must not be zero. A quarter
// turn about Z gives row 0 = (0, -1, 0), so X goes to -Y; QuatToMatrix turns the opposite way for
// the same axis and angle.
TMatrix Mat4AxisRotation(const TAffineVector& axis, float angle) {
  float s, c;
  SinAndCos(angle, s, c);
  const float t = 1 - c;
  const TAffineVector n = Vec3Normalized(axis);
  const float x = n.X, y = n.Y, z = n.Z;
  return {{{t * x * x + c, t * x * y - z * s, t * x * z + y * s, 0},
           {t * x * y + z * s, t * y * y + c, t * y * z - x * s, 0},
           {t * x * z - y * s, t * y * z + x * s, t * z * z + c, 0},
           {0, 0, 0, 1}}};
}

TMatrix Mat4AxisRotation(const TVector& axis, float angle) {
  return Mat4AxisRotation(Vec3FromVec4(axis), angle);
}

// Turns v in place and also returns it. The axis passes through the origin, as the rotation matrix
// has no translation.
TVector Vec4RotateAboutAxis(TVector& v, const TAffineVector& axis, float angle) {
  v = Mat4TransformVec4(v, Mat4AxisRotation(axis, angle));
  return v;
}

TVector Vec4RotateAboutAxis(TVector& v, const TVector& axis, float angle) {
  return Vec4RotateAboutAxis(v, Vec3FromVec4(axis), angle);
}

namespace {

// Works in double because the product of two singles fits there exactly, which keeps the
// differences of nearly equal products meaningful.
double Det3(double a1, double a2, double a3, double b1, double b2, double b3, double c1, double c2, double c3) {
  return a1 * (b2 * c3 - b3 * c2) - b1 * (a2 * c3 - a3 * c2) + c1 * (a2 * b3 - a3 * b2);
}

// Minor of element (row, col): the 3 x 3 determinant without that row and column.
double Minor(const TMatrix& m, int row, int col) {
  // i and j number the rows and columns that are kept. For row 1 and column 2, rows 0, 2, 3 and
  // columns 0, 1, 3 close up into the 3 x 3 array; the skipped ones leave i and j unchanged.
  double e[3][3];
  for (int r = 0, i = 0; r < 4; ++r) {
    if (r == row) continue;
    for (int c = 0, j = 0; c < 4; ++c) {
      if (c == col) continue;
      e[i][j++] = m.V[r][c];
    }
    ++i;
  }
  // Det3 takes its nine arguments column by column.
  return Det3(e[0][0], e[1][0], e[2][0], e[0][1], e[1][1], e[2][1], e[0][2], e[1][2], e[2][2]);
}

// Kept in double until the end: the classical adjoint and the determinant round once.
double DeterminantD(const TMatrix& m) {
  // Expansion along row 0 with alternating signs.
  return m.V[0].X * Minor(m, 0, 0) - m.V[0].Y * Minor(m, 0, 1) + m.V[0].Z * Minor(m, 0, 2) -
         m.V[0].W * Minor(m, 0, 3);
}

// The cofactor of element (r, c) goes to adj[c][r], so the transposition is already done here. Its
// sign is negative when r + c is odd.
void AdjointD(const TMatrix& m, double adj[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) adj[c][r] = ((r + c) & 1 ? -1.0 : 1.0) * Minor(m, r, c);
}

}  // namespace

float Det3x3(float a1, float a2, float a3, float b1, float b2, float b3, float c1, float c2, float c3) {
  return static_cast<float>(Det3(a1, a2, a3, b1, b2, b3, c1, c2, c3));
}

float Mat4Determinant(const TMatrix& m) { return static_cast<float>(DeterminantD(m)); }

void Mat4Adjoint(TMatrix& m) {
  // Every element depends on nine others of m, so the result is completed in a separate array
  // before m is overwritten.
  double adj[4][4];
  AdjointD(m, adj);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.V[r][c] = static_cast<float>(adj[r][c]);
}

void Mat4ScaleAll(TMatrix& m, float f) {
  for (auto& row : m.V) Vec4Scale(row, f);
}

void Mat4Transpose(TMatrix& m) {
  // Starting at r + 1 swaps each pair once; starting at 0 would swap each pair twice and restore
  // the matrix.
  for (int r = 0; r < 4; ++r)
    for (int c = r + 1; c < 4; ++c) std::swap(m.V[r][c], m.V[c][r]);
}

void Mat4Invert(TMatrix& m) {
  const float d = Mat4Determinant(m);
  // A matrix with a determinant too near zero is replaced by the identity and nothing is reported,
  // so callers that must know have to test Mat4Determinant first.
  if (std::fabs(d) < DeterminantFloor) {
    m = IdentityMatrix;
    return;
  }
  // Adjoint times 1/d, with the product taken in double: for a determinant near the floor
  // 1/d overflows a single although the inverse itself is representable.
  double adj[4][4];
  AdjointD(m, adj);
  const double inv = 1.0 / d;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.V[r][c] = static_cast<float>(adj[r][c] * inv);
}

// Valid for a rotation with one uniform scale plus a translation: the inverse of the 3 x 3 part is
// its transpose divided by the squared scale. The scale is measured on row 0 alone, so unequal
// scales or shear are not handled. With scale 2 and offset (4, 0, 0), s = 4, the diagonal becomes
// 2 / 4 = 0.5 and the new X offset -(4 * 0.5) = -2.
TMatrix Mat4InvertConformal(const TMatrix& m) {
  const float s = Vec3LengthSq(m.V[0]);
  if (std::fabs(s) < DeterminantFloor) return IdentityMatrix;
  TMatrix r;
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 3; ++c) r.V[i][c] = m.V[c][i] / s;
    r.V[i].W = 0;
  }
  // Uses the finished 3 x 3 part of r, so it must follow the loop above: the inverse first undoes
  // the offset, expressed in the inverted axes.
  for (int c = 0; c < 3; ++c)
    r.V[3][c] = -(m.V[3].X * r.V[0][c] + m.V[3].Y * r.V[1][c] + m.V[3].Z * r.V[2][c]);
  r.V[3].W = 1;
  return r;
}

void Mat4Orthonormalize(TMatrix& m) {
  // The direction of row 1 is what survives. Row 2 is derived from rows 0 and 1, then row 0 is
  // rebuilt from rows 1 and 2, so the order of these lines matters. The old rows 2 and 3,
  // including any translation, are discarded.
  Vec4Normalize(m.V[0]);
  Vec4Normalize(m.V[1]);
  m.V[2] = Vec4Cross(m.V[0], m.V[1]);
  m.V[0] = Vec4Cross(m.V[1], m.V[2]);
  m.V[3] = WHmgVector;
}

// Peels the parts off one by one: perspective, translation, then scale and shear by
// orthogonalizing the rows, and finally the angles of the remaining rotation. A last element of 0
// or a singular matrix returns false before anything is written to record.
bool Mat4Decompose(const TMatrix& m, TTransformations& record) {
  TMatrix L = m;
  if (L.V[3].W == 0) return false;
  Mat4ScaleAll(L, 1 / L.V[3].W);
  // P is the matrix with its perspective column reset to (0, 0, 0, 1). Its determinant decides
  // whether the rows can be separated, and its inverse yields the perspective part.
  TMatrix P = L;
  for (int r = 0; r < 3; ++r) P.V[r].W = 0;
  P.V[3].W = 1;
  if (Mat4Determinant(P) == 0) return false;

  if (L.V[0].W != 0 || L.V[1].W != 0 || L.V[2].W != 0) {
    // The W column equals P times the wanted perspective column, so it is solved for with the
    // inverse of P. The transposition is needed because the helper multiplies a row vector.
    const TVector rhs{L.V[0].W, L.V[1].W, L.V[2].W, L.V[3].W};
    TMatrix invP = P;
    Mat4Invert(invP);
    Mat4Transpose(invP);
    const TVector persp = GeometryDetail::Mat4TransformVec4Scalar(rhs, invP);
    record[ttPerspectiveX] = persp.X;
    record[ttPerspectiveY] = persp.Y;
    record[ttPerspectiveZ] = persp.Z;
    record[ttPerspectiveW] = persp.W;
    L.V[0].W = L.V[1].W = L.V[2].W = 0;
    L.V[3].W = 1;
  } else {
    record[ttPerspectiveX] = record[ttPerspectiveY] = record[ttPerspectiveZ] = record[ttPerspectiveW] = 0;
  }

  record[ttTranslateX] = L.V[3].X;
  record[ttTranslateY] = L.V[3].Y;
  record[ttTranslateZ] = L.V[3].Z;
  L.V[3].X = L.V[3].Y = L.V[3].Z = 0;

  TAffineVector r0 = Vec3FromVec4(L.V[0]), r1 = Vec3FromVec4(L.V[1]), r2 = Vec3FromVec4(L.V[2]);
  record[ttScaleX] = Vec3Length(r0);
  Vec3Scale(r0, 1 / record[ttScaleX]);
  // The part of r1 along r0 is the shear; removing it leaves r1 perpendicular. With rows (2, 0, 0)
  // and (3, 4, 0), the X scale is 2, the dot product 3, r1 becomes (0, 4, 0), the Y scale 4 and
  // the shear 3 / 4 = 0.75.
  record[ttShearXY] = Vec3Dot(r0, r1);
  r1 = Vec3Combine(r1, r0, 1, -record[ttShearXY]);
  record[ttScaleY] = Vec3Length(r1);
  Vec3Scale(r1, 1 / record[ttScaleY]);
  record[ttShearXY] /= record[ttScaleY];
  // Row 2 loses its parts along r0 and r1 before it is measured; both shears are divided by the Z
  // scale afterwards, as that is not known earlier.
  record[ttShearXZ] = Vec3Dot(r0, r2);
  r2 = Vec3Combine(r2, r0, 1, -record[ttShearXZ]);
  record[ttShearYZ] = Vec3Dot(r1, r2);
  r2 = Vec3Combine(r2, r1, 1, -record[ttShearYZ]);
  record[ttScaleZ] = Vec3Length(r2);
  Vec3Scale(r2, 1 / record[ttScaleZ]);
  record[ttShearXZ] /= record[ttScaleZ];
  record[ttShearYZ] /= record[ttScaleZ];

  // A negative triple product means the rows are mirrored, which no rotation can express. All
  // three axes and scales change sign, so a mirror in X alone is reported as scales (-1, -1, -1)
  // with a half turn about X.
  if (Vec3Dot(r0, Vec3Cross(r1, r2)) < 0) {
    Vec3Negate(r0);
    Vec3Negate(r1);
    Vec3Negate(r2);
    record[ttScaleX] = -record[ttScaleX];
    record[ttScaleY] = -record[ttScaleY];
    record[ttScaleZ] = -record[ttScaleZ];
  }

  // Row 0 of a pure rotation has -sin Y as its Z component. When cos Y is 0, the X and Z turns
  // share one axis and cannot be told apart, so the whole turn is assigned to X and Z is set to 0.
  record[ttRotateY] = ArcSine(-r0.Z);
  if (std::cos(record[ttRotateY]) != 0) {
    record[ttRotateX] = ArcTangent2(r1.Z, r2.Z);
    record[ttRotateZ] = ArcTangent2(r0.Y, r0.X);
  } else {
    record[ttRotateX] = ArcTangent2(r1.X, r1.Y);
    record[ttRotateZ] = 0;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Quaternions

float QuatLength(const TQuat& q) {
  const TAffineVector& v = q.ImagPart;
  return std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z + q.RealPart * q.RealPart);
}

void QuatNormalize(TQuat& q) {
  const float m = QuatLength(q);
  // A length near zero has no usable direction, so the identity is returned. A NaN length fails
  // this comparison and ends there too.
  if (m > NearZeroFloor) {
    const float f = 1 / m;
    Vec3Scale(q.ImagPart, f);
    q.RealPart *= f;
  } else {
    q = IdentityQuaternion;
  }
}

// As rotations, b acts first and then a; the product does not commute.
TQuat QuatMultiply(const TQuat& a, const TQuat& b) {
  const float ax = a.ImagPart.X, ay = a.ImagPart.Y, az = a.ImagPart.Z, aw = a.RealPart;
  const float bx = b.ImagPart.X, by = b.ImagPart.Y, bz = b.ImagPart.Z, bw = b.RealPart;
  return {{aw * bx + ax * bw + ay * bz - az * by, aw * by + bw * ay + bx * az - ax * bz,
           aw * bz + bw * az + ax * by - bx * ay},
          aw * bw - ax * bx - ay * by - az * bz};
}

TMatrix QuatToMatrix(const TQuat& q) {
  // Normalizes a copy, so q may have any length and a zero quaternion gives the identity matrix.
  // For 90 degrees about Z, z = w = 0.7071 and row 0 becomes (0, 1, 0): X turns to Y.
  TQuat n = q;
  QuatNormalize(n);
  const float x = n.ImagPart.X, y = n.ImagPart.Y, z = n.ImagPart.Z, w = n.RealPart;
  return {{{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0},
           {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0},
           {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0},
           {0, 0, 0, 1}}};
}

TQuat QuatFromAxisAngle(const TAffineVector& axis, float angleDegrees) {
  float s, c;
  // A quaternion holds half the angle. The axis may have any length but zero: (0, 0, 2) with 90
  // degrees gives s = 0.7071, divided by 2, and so the imaginary part (0, 0, 0.7071).
  SinAndCos(DegreesToRadians(angleDegrees * 0.5f), s, c);
  return {Vec3Scaled(axis, s / Vec3Length(axis)), c};
}

namespace {

// Angles are in degrees. The rightmost factor acts first, so roXYZ turns about Z, then Y, then X.
TQuat EulerProduct(float ax, float ay, float az, TRotationOrder order) {
  const TQuat qx = QuatFromAxisAngle(XVector, ax), qy = QuatFromAxisAngle(YVector, ay),
              qz = QuatFromAxisAngle(ZVector, az);
  switch (order) {
    case roXYZ: return QuatMultiply(qx, QuatMultiply(qy, qz));
    case roXZY: return QuatMultiply(qx, QuatMultiply(qz, qy));
    case roYXZ: return QuatMultiply(qy, QuatMultiply(qx, qz));
    case roYZX: return QuatMultiply(qy, QuatMultiply(qz, qx));
    case roZXY: return QuatMultiply(qz, QuatMultiply(qx, qy));
    case roZYX: return QuatMultiply(qz, QuatMultiply(qy, qx));
  }
  return IdentityQuaternion;
}

}  // namespace

TQuat QuatFromEuler(float angleX, float angleY, float angleZ, TRotationOrder order) {
  // The order indexes the Middle table below, so a value outside the six would read beyond it.
  NUV_ASSERT_RULE(order >= roXYZ && order <= roZYX, "the rotation order must be one of roXYZ to roZYX");
  float a[3] = {WrapDegrees(angleX), WrapDegrees(angleY), WrapDegrees(angleZ)};
  // The middle factor's angle: at +-90 degrees the product is taken slightly to either side
  // and the two are blended.
  static constexpr int Middle[6] = {1, 2, 0, 2, 0, 1};
  // The table must follow the order of the enumerators: for roXYZ the middle factor is Y, index 1;
  // for roXZY it is Z, index 2.
  const int g = Middle[order];
  if (std::fabs(std::fabs(a[g]) - 90) <= NearZeroFloor) {
    const float angle = a[g];
    // A middle angle of 90 is evaluated at 89.999 and 90.001, and the result is the rotation
    // halfway between the two.
    a[g] = angle - 0.001f;
    const TQuat q1 = EulerProduct(a[0], a[1], a[2], order);
    a[g] = angle + 0.001f;
    const TQuat q2 = EulerProduct(a[0], a[1], a[2], order);
    return QuatSlerp(q1, q2, 0.5f);
  }
  return EulerProduct(a[0], a[1], a[2], order);
}

// ---------------------------------------------------------------------------------------
// Scalars

float WrapDegrees(float x) {
  // Removes whole turns, then shifts by one more turn if needed: 730 gives 730 - 2 * 360 = 10, 350
  // gives -10 and -190 gives 170. Exactly 180 and -180 stay as they are.
  const float inv360 = 0.0027777778f;
  float r = x - IntegerPart(x * inv360) * 360;
  if (r > 180)
    r -= 360;
  else if (r < -180)
    r += 360;
  return r;
}

// The packed branch is a refined estimate, so its last bits can differ from the scalar division.
// For x = 0 it returns NaN, while the scalar branch returns infinity.
float InverseSqrt(float x) {
#if defined(__SSE2__)
  if (UseSSE()) return _mm_cvtss_f32(RsqrtNR(_mm_set_ss(x)));
#endif
  return 1 / std::sqrt(x);
}

float RaiseToPower(float base, float exponent) {
  // The zero cases come first because the logarithm of 0 is minus infinity; 0 to the power 0 gives
  // 1. A negative base gives NaN even for a whole exponent, as its logarithm is undefined.
  if (exponent == 0) return 1;
  if (base == 0 && exponent > 0) return 0;
  return std::exp(exponent * std::log(base));
}

// ---------------------------------------------------------------------------------------
// Intersections and culling

bool RayPlaneIntersect(const TVector& rayStart, const TVector& rayDir, const TVector& planePoint,
                       const TVector& planeNormal, TVector& hit) {
  const float d = Vec4Dot(rayDir, planeNormal);
  // The ray is parallel to the plane or nearly so, and 1 / d would be useless. Otherwise either
  // sign of d is accepted, so the plane is hit from both sides.
  if (d >= -NearZeroFloor && d <= NearZeroFloor) return false;
  // t counts in lengths of rayDir. From (0, 0, 5) along (0, 0, -1) to the plane Z = 0 with normal
  // (0, 0, 1), d = -1 and t = -5 * -1 = 5. A start on the plane gives t = 0 and counts as a miss;
  // hit is written on success alone.
  const float t = Vec4Dot(Vec4Sub(planePoint, rayStart), planeNormal) * (1 / d);
  if (t > 0) {
    hit = Vec4Combine(rayStart, rayDir, 1, t);
    return true;
  }
  return false;
}

bool SphereOutsideViewCone(const TVector& centre, float radius, const TRenderContextClip& clip) {
  return SphereOutsideViewCone(Vec3FromVec4(centre), radius, clip);
}

// Tests the sphere around the segment: (0, 0, 0) to (4, 0, 0) has centre (2, 0, 0) and radius 2.
// The sphere is larger than the segment, so a false result does not prove that the segment itself
// is inside the cone.
bool SegmentOutsideViewCone(const TAffineVector& a, const TAffineVector& b, const TRenderContextClip& clip) {
  return SphereOutsideViewCone(Vec3Scaled(Vec3Add(a, b), 0.5f), Vec3Distance(a, b) * 0.5f, clip);
}

bool SegmentOutsideViewCone(const TVector& a, const TVector& b, const TRenderContextClip& clip) {
  return SegmentOutsideViewCone(Vec3FromVec4(a), Vec3FromVec4(b), clip);
}

}  // namespace nuv
