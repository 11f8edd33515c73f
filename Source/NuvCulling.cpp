// The culling of the render walk: the cull records of a node's children and the tests of
// up to 64 of them at once (eight at a time with AVX where the processor has it, chosen at
// run time; else four with SSE2 where the compiler has it).
#include <bit>
#include <cstddef>
#include <cstring>

#include <Nuv/NuvBaseSceneObject.h>
#include "Private/NuvCulling.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NUV_CULL_AVX 1
#endif

namespace nuv {

void TNuvBaseSceneObject::TCullRecords::Insert(std::size_t index) {
  const auto at = [index](auto& lane) { return lane.begin() + static_cast<std::ptrdiff_t>(index); };
  Flags.insert(at(Flags), static_cast<std::uint8_t>(kNewCullEntry));
  for (auto* lane : {&X, &Y, &Z, &Radius, &BoxX, &BoxY, &BoxZ, &BoxRadius}) lane->insert(at(*lane), 0.0f);
}

void TNuvBaseSceneObject::TCullRecords::Erase(std::size_t index) {
  const auto at = [index](auto& lane) { return lane.begin() + static_cast<std::ptrdiff_t>(index); };
  Flags.erase(at(Flags));
  for (auto* lane : {&X, &Y, &Z, &Radius, &BoxX, &BoxY, &BoxZ, &BoxRadius}) lane->erase(at(*lane));
}

void TNuvBaseSceneObject::RefreshCullEntry(std::size_t index) {
  TNuvBaseSceneObject* child = FChildren[index].get();
  TCullRecords& records = FCullRecords;
  std::uint8_t flags = records.Flags[index] & (ceBoxStale | ceBoxCached);
  if (!child->FVisible) {
    flags |= ceInvisible;
  } else {
    if (child->FChildren.empty()) flags |= ceLeaf;
    if (!(child->FObjectStyle & (sfNoCulling | sfNoDepthTest)) && !child->FExtentsUnnotified &&
        !child->DrawsWhenCulled())
      flags |= cePlain;
    // As RenderObject computes it. The absolute matrix first: bringing it up to date also
    // refreshes FCullScale.
    const TVector centre = child->AbsPosition();
    TVector e = child->UnscaledHalfExtents();
    Vec4MulComponents(e, child->FCullScale);
    records.X[index] = centre.X;
    records.Y[index] = centre.Y;
    records.Z[index] = centre.Z;
    records.Radius[index] = MaxOfThree(e.X, e.Y, e.Z) * child->FCullScale.W;
  }
  records.Flags[index] = flags;
}

void TNuvBaseSceneObject::RefreshCullBox(std::size_t index) {
  TNuvBaseSceneObject* child = FChildren[index].get();
  TCullRecords& records = FCullRecords;
  TAffineVector centre;
  child->PlacedBoxSphere(centre, records.BoxRadius[index]);
  records.BoxX[index] = centre.X;
  records.BoxY[index] = centre.Y;
  records.BoxZ[index] = centre.Z;
  // A box computed afresh every time is taken afresh every time.
  std::uint8_t& flags = records.Flags[index];
  if (child->FBoxUnnotified)
    flags &= static_cast<std::uint8_t>(~ceBoxCached);
  else
    flags = static_cast<std::uint8_t>((flags & ~ceBoxStale) | ceBoxCached);
}

namespace {

// Bit k set where flags[k] has every one of `bits` (which is not 0).
std::uint64_t FlagsWith(const std::uint8_t (&flags)[64], std::uint8_t bits) {
  std::uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i b = _mm_set1_epi8(static_cast<char>(bits));
  for (std::size_t k = 0; k < 64; k += 16) {
    const __m128i f = _mm_load_si128(reinterpret_cast<const __m128i*>(flags + k));
    const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(f, b), b));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(found)) << k;
  }
#else
  for (std::size_t k = 0; k < 64; ++k) mask |= static_cast<std::uint64_t>((flags[k] & bits) == bits) << k;
#endif
  return mask;
}

// The spheres of a run of records, lane by lane: the centres' X's, Y's and Z's, the radii.
struct TSphereLanes {
  const float *X, *Y, *Z, *R;
};

#if defined(__SSE2__)
// Four spheres from `k`: the operations of SpheresOutsideViewCone4 (one sphere a lane, each
// answering as the one-sphere test does), on lanes loaded as they lie.
unsigned SpheresOutsideViewConeSSE(const TSphereLanes& s, std::size_t k, const TRenderContextClip& clip) {
  const __m128 x = _mm_loadu_ps(s.X + k), y = _mm_loadu_ps(s.Y + k), z = _mm_loadu_ps(s.Z + k),
               r = _mm_loadu_ps(s.R + k);
  const __m128 dx = _mm_set1_ps(clip.Direction.X), dy = _mm_set1_ps(clip.Direction.Y),
               dz = _mm_set1_ps(clip.Direction.Z), zero = _mm_setzero_ps();
  const __m128 vx = _mm_sub_ps(x, _mm_set1_ps(clip.Origin.X)), vy = _mm_sub_ps(y, _mm_set1_ps(clip.Origin.Y)),
               vz = _mm_sub_ps(z, _mm_set1_ps(clip.Origin.Z));
  const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, dx), _mm_mul_ps(vy, dy)), _mm_mul_ps(vz, dz));
  const __m128 behind = _mm_cmple_ps(_mm_add_ps(d, r), zero);
  const __m128 beyond = _mm_cmpge_ps(_mm_sub_ps(d, r), _mm_set1_ps(clip.FarDistance));
  const __m128 cone = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(1.1f), d), _mm_set1_ps(clip.Radius)), r);
  const __m128 ax = _mm_sub_ps(vx, _mm_mul_ps(dx, d)), ay = _mm_sub_ps(vy, _mm_mul_ps(dy, d)),
               az = _mm_sub_ps(vz, _mm_mul_ps(dz, d));
  const __m128 acrossSq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, ax), _mm_mul_ps(ay, ay)), _mm_mul_ps(az, az));
  const __m128 besideCone = _mm_cmpgt_ps(acrossSq, _mm_mul_ps(cone, cone));
  const __m128 lengthSq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, vx), _mm_mul_ps(vy, vy)), _mm_mul_ps(vz, vz));
  const __m128 aroundEye = _mm_cmpgt_ps(lengthSq, _mm_mul_ps(r, r));
  const __m128 ahead = _mm_cmpgt_ps(d, zero);
  const __m128 outside =
      _mm_or_ps(_mm_or_ps(behind, beyond), GeometryDetail::SelectSSE(ahead, besideCone, aroundEye));
  return static_cast<unsigned>(_mm_movemask_ps(outside));
}
#endif

#if defined(NUV_CULL_AVX)
// Eight spheres at a time, the same operations in the same order. Compiled for AVX2 without
// FMA, so that no product and sum fuse and each lane still answers as the one-sphere test:
// reached only when the processor has it. Answers for the first count - count % 8.
__attribute__((target("avx2"))) std::uint64_t SpheresOutsideViewConeAVX(const TSphereLanes& s, std::size_t count,
                                                                        const TRenderContextClip& clip) {
  const __m256 dx = _mm256_set1_ps(clip.Direction.X), dy = _mm256_set1_ps(clip.Direction.Y),
               dz = _mm256_set1_ps(clip.Direction.Z), ox = _mm256_set1_ps(clip.Origin.X),
               oy = _mm256_set1_ps(clip.Origin.Y), oz = _mm256_set1_ps(clip.Origin.Z),
               far = _mm256_set1_ps(clip.FarDistance), margin = _mm256_set1_ps(1.1f),
               coneScale = _mm256_set1_ps(clip.Radius), zero = _mm256_setzero_ps();
  std::uint64_t outsideBits = 0;
  for (std::size_t k = 0; k + 8 <= count; k += 8) {
    const __m256 r = _mm256_loadu_ps(s.R + k);
    const __m256 vx = _mm256_sub_ps(_mm256_loadu_ps(s.X + k), ox), vy = _mm256_sub_ps(_mm256_loadu_ps(s.Y + k), oy),
                 vz = _mm256_sub_ps(_mm256_loadu_ps(s.Z + k), oz);
    const __m256 d =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vx, dx), _mm256_mul_ps(vy, dy)), _mm256_mul_ps(vz, dz));
    const __m256 behind = _mm256_cmp_ps(_mm256_add_ps(d, r), zero, _CMP_LE_OS);
    const __m256 beyond = _mm256_cmp_ps(_mm256_sub_ps(d, r), far, _CMP_GE_OS);
    const __m256 cone = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(margin, d), coneScale), r);
    const __m256 ax = _mm256_sub_ps(vx, _mm256_mul_ps(dx, d)), ay = _mm256_sub_ps(vy, _mm256_mul_ps(dy, d)),
                 az = _mm256_sub_ps(vz, _mm256_mul_ps(dz, d));
    const __m256 acrossSq =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ax, ax), _mm256_mul_ps(ay, ay)), _mm256_mul_ps(az, az));
    const __m256 besideCone = _mm256_cmp_ps(acrossSq, _mm256_mul_ps(cone, cone), _CMP_GT_OS);
    const __m256 lengthSq =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vx, vx), _mm256_mul_ps(vy, vy)), _mm256_mul_ps(vz, vz));
    const __m256 aroundEye = _mm256_cmp_ps(lengthSq, _mm256_mul_ps(r, r), _CMP_GT_OS);
    const __m256 ahead = _mm256_cmp_ps(d, zero, _CMP_GT_OS);
    const __m256 outside = _mm256_or_ps(_mm256_or_ps(behind, beyond), _mm256_blendv_ps(aroundEye, besideCone, ahead));
    outsideBits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_ps(outside))) << k;
  }
  return outsideBits;
}
#endif

// Bit k set where sphere k of `count` (at most 64) is outside the view cone: eight at a
// time where the processor has AVX2, then four, then one by one; one by one throughout
// when the packed paths are off.
std::uint64_t SpheresOutsideViewCone(const TSphereLanes& s, std::size_t count, const TRenderContextClip& clip) {
  std::uint64_t outside = 0;
  std::size_t k = 0;
  if (UseSIMD) {
#if defined(NUV_CULL_AVX)
    if (SIMDLevel >= slAVX2FMA) {
      outside = SpheresOutsideViewConeAVX(s, count, clip);
      k = count - count % 8;
    }
#endif
#if defined(__SSE2__)
    for (; k + 4 <= count; k += 4) outside |= static_cast<std::uint64_t>(SpheresOutsideViewConeSSE(s, k, clip)) << k;
#endif
  }
  for (; k < count; ++k)
    outside |= static_cast<std::uint64_t>(SphereOutsideViewCone(TAffineVector{s.X[k], s.Y[k], s.Z[k]}, s.R[k], clip))
               << k;
  return outside;
}

}  // namespace

void TNuvBaseSceneObject::GatherCullFlags(std::size_t first, std::size_t count, bool boxes,
                                          std::uint8_t (&flags)[64]) {
  // Out-of-date records (and, for `boxes`, the out-of-date boxes of plain shown children)
  // are refreshed first, child by child in order as SkipsChild does.
  const auto gather = [&] { std::memcpy(flags, FCullRecords.Flags.data() + first, count); };
  gather();
  std::uint64_t refresh = FlagsWith(flags, ceStale);
  if (boxes) refresh |= FlagsWith(flags, cePlain | ceBoxStale) & ~FlagsWith(flags, ceInvisible);
  if (!refresh) return;
  for (std::size_t k = 0; k < count; ++k) {
    if (FCullRecords.Flags[first + k] & ceStale) RefreshCullEntry(first + k);
    const std::uint8_t f = FCullRecords.Flags[first + k];
    if (boxes && !(f & ceInvisible) && (f & cePlain) && (f & ceBoxStale)) RefreshCullBox(first + k);
  }
  gather();
}

std::uint64_t TNuvBaseSceneObject::HierarchicalSkips(std::size_t first, std::size_t count,
                                                      const TRenderContextClip& clip, float widen,
                                                      std::uint64_t& inView) {
  // SkipsChild's answers under hierarchical culling, bit k for child first + k: invisible,
  // or plain with a cached box whose sphere (a leaf's) or widened sphere (a group's) is
  // outside the view cone.
  alignas(16) std::uint8_t flags[64] = {};
  GatherCullFlags(first, count, true, flags);
  const TCullRecords& r = FCullRecords;
  const std::uint64_t invisible = FlagsWith(flags, ceInvisible), leaves = FlagsWith(flags, ceLeaf);
  const std::uint64_t tested = FlagsWith(flags, cePlain | ceBoxCached) & ~invisible;
  const TSphereLanes boxes{r.BoxX.data() + first, r.BoxY.data() + first, r.BoxZ.data() + first,
                           r.BoxRadius.data() + first};
  std::uint64_t outside = SpheresOutsideViewCone(boxes, count, clip) & leaves;
  for (std::uint64_t groups = tested & ~leaves; groups; groups &= groups - 1) {
    const auto g = static_cast<std::size_t>(std::countr_zero(groups));
    outside |= static_cast<std::uint64_t>(GroupOutsideViewCone(r.BoxCentre(first + g), r.BoxRadius[first + g], widen, clip))
               << g;
  }
  inView = tested & ~outside;
  return invisible | (tested & outside);
}

std::uint64_t TNuvBaseSceneObject::ObjectBasedSkips(std::size_t first, std::size_t count,
                                                     const TRenderContextClip& clip, std::uint64_t& inView) {
  // SkipsChild's answers under object-based culling, bit k for child first + k: invisible,
  // or a plain leaf outside the view cone; without a branch on the answers.
  alignas(16) std::uint8_t flags[64] = {};
  GatherCullFlags(first, count, false, flags);
  const std::uint64_t invisible = FlagsWith(flags, ceInvisible), plainLeaf = FlagsWith(flags, cePlain | ceLeaf);
  const TCullRecords& r = FCullRecords;
  const std::uint64_t outside = SpheresOutsideViewCone(
      TSphereLanes{r.X.data() + first, r.Y.data() + first, r.Z.data() + first, r.Radius.data() + first}, count, clip);
  inView = plainLeaf & ~outside & ~invisible;
  return invisible | (plainLeaf & outside);
}

}  // namespace nuv
