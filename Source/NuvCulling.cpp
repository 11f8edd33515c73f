// The culling of the render walk: the cull records of a node's children and the tests of
// up to 64 of them at once (SSE2 where the compiler has it).
#include <bit>
#include <cstddef>
#include <cstring>

#include <Nuv/NuvBaseSceneObject.h>
#include "Private/NuvCulling.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace nuv {
#endif

void TNuvBaseSceneObject::RefreshCullEntry(std::size_t index) {
  TNuvBaseSceneObject* child = FChildren[index].get();
  TCullEntry& entry = FCullEntries[index];
  std::uint8_t flags = entry.Flags & (ceBoxStale | ceBoxCached);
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
    entry.Centre = Vec3FromVec4(centre);
    entry.Radius = MaxOfThree(e.X, e.Y, e.Z) * child->FCullScale.W;
  }
  entry.Flags = flags;
}

void TNuvBaseSceneObject::RefreshCullBox(std::size_t index) {
  TNuvBaseSceneObject* child = FChildren[index].get();
  TCullEntry& entry = FCullEntries[index];
  child->PlacedBoxSphere(entry.BoxCentre, entry.BoxRadius);
  // A box computed afresh every time is taken afresh every time.
  if (child->FBoxUnnotified)
    entry.Flags &= static_cast<std::uint8_t>(~ceBoxCached);
  else
    entry.Flags = static_cast<std::uint8_t>((entry.Flags & ~ceBoxStale) | ceBoxCached);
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

// Bit k set where sphere k of `count` (at most 64) is outside the view cone: four singles
// each (centre X, Y, Z, radius) at `first` + k `stride` bytes, four at a time.
std::uint64_t SpheresOutsideViewCone(const void* first, std::size_t stride, std::size_t count,
                                     const TRenderContextClip& clip) {
  const char* at = static_cast<const char*>(first);
  std::uint64_t outside = 0;
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4)
    outside |= static_cast<std::uint64_t>(SpheresOutsideViewCone4(at + k * stride, stride, clip)) << k;
  for (; k < count; ++k) {
    float s[4];
    std::memcpy(s, at + k * stride, sizeof s);
    outside |= static_cast<std::uint64_t>(SphereOutsideViewCone(TAffineVector{s[0], s[1], s[2]}, s[3], clip)) << k;
  }
  return outside;
}

}  // namespace

void TNuvBaseSceneObject::GatherCullFlags(std::size_t first, std::size_t count, bool boxes,
                                          std::uint8_t (&flags)[64]) {
  // Out-of-date records (and, for `boxes`, the out-of-date boxes of plain shown children)
  // are refreshed first, child by child in order as SkipsChild does.
  const auto gather = [&] {
    for (std::size_t k = 0; k < count; ++k) flags[k] = FCullEntries[first + k].Flags;
  };
  gather();
  std::uint64_t refresh = FlagsWith(flags, ceStale);
  if (boxes) refresh |= FlagsWith(flags, cePlain | ceBoxStale) & ~FlagsWith(flags, ceInvisible);
  if (!refresh) return;
  for (std::size_t k = 0; k < count; ++k) {
    if (FCullEntries[first + k].Flags & ceStale) RefreshCullEntry(first + k);
    const std::uint8_t f = FCullEntries[first + k].Flags;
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
  const TCullEntry* entries = FCullEntries.data() + first;
  const std::uint64_t invisible = FlagsWith(flags, ceInvisible), leaves = FlagsWith(flags, ceLeaf);
  const std::uint64_t tested = FlagsWith(flags, cePlain | ceBoxCached) & ~invisible;
  static_assert(offsetof(TCullEntry, BoxRadius) == offsetof(TCullEntry, BoxCentre) + 3 * sizeof(float),
                "the four-sphere test reads a centre and its radius as four singles");
  std::uint64_t outside = SpheresOutsideViewCone(&entries->BoxCentre, sizeof(TCullEntry), count, clip) & leaves;
  for (std::uint64_t groups = tested & ~leaves; groups; groups &= groups - 1) {
    const auto g = static_cast<std::size_t>(std::countr_zero(groups));
    outside |= static_cast<std::uint64_t>(GroupOutsideViewCone(entries[g].BoxCentre, entries[g].BoxRadius, widen, clip))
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
  static_assert(offsetof(TCullEntry, Radius) == offsetof(TCullEntry, Centre) + 3 * sizeof(float),
                "the four-sphere test reads a centre and its radius as four singles");
  const std::uint64_t outside =
      SpheresOutsideViewCone(&FCullEntries[first].Centre, sizeof(TCullEntry), count, clip);
  inView = plainLeaf & ~outside & ~invisible;
  return invisible | (plainLeaf & outside);
}

}  // namespace nuv
