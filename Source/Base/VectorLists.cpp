/*
 * Keeps plain values in one reallocatable block and builds vector arithmetic, archiving and class
 * registration on top of it. Growing and shrinking both end in SetCapacity, which may move the
 * block, so an address taken from List or ItemAddress holds only until the next capacity change.
 * The base vector operations step through the block by item size and view the start of an item as
 * three floats; the affine list replaces some of them with packed array routines. Archives are
 * layered, and reading takes the layers in the order they were written.
 */
#include <Nuv/VectorLists.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

namespace nuv {

// ---------------------------------------------------------------------------------------
// Base list

TBaseList::TBaseList(int itemBytes) : FItemSize(itemBytes) {}

// SetCapacity is virtual, but during destruction the call resolves to this class's own version.
TBaseList::~TBaseList() { ReleaseAll(); }

void TBaseList::SetCount(int n) {
  NUV_ASSERT_RULE(n >= 0, "the count must not be negative");
  // Grows to exactly n. This comes before the fill because the block may move and the new items
  // need room.
  if (n > FCapacity) SetCapacity(n);
  // Also clears slots left over from an earlier, larger count: going from 5 items to 2 and then to
  // 4 zeroes items 2 and 3.
  if (n > FCount && FZeroFillOnGrow)
    std::memset(ItemAddress(FCount), 0, static_cast<std::size_t>(n - FCount) * static_cast<std::size_t>(FItemSize));
  FCount = n;
}

void TBaseList::SetCapacity(int n) {
  NUV_ASSERT_RULE(n >= 0, "the capacity must not be negative");
  if (n == FCapacity) return;
  // Zero is handled apart because realloc with size 0 has no portable meaning.
  if (n == 0) {
    std::free(FBaseList);
    FBaseList = nullptr;
  } else {
    // Items are plain values: realloc keeps the first min(old, new) bytes, often in place.
    void* block = std::realloc(FBaseList, static_cast<std::size_t>(n) * static_cast<std::size_t>(FItemSize));
    // FBaseList still owns the old block here, so a failed allocation leaves the list as it was.
    if (!block) throw std::bad_alloc();
    FBaseList = static_cast<std::uint8_t*>(block);
  }
  FCapacity = n;
  if (FCount > n) FCount = n;
}

void TBaseList::Reserve(int n) {
  if (n > FCapacity) SetCapacity(n);
}

void TBaseList::ReleaseAll() {
  FCount = 0;
  SetCapacity(0);
}

void TBaseList::SwapItems(int i, int j) {
  const auto size = static_cast<std::size_t>(FItemSize);
  // The scratch item is allocated on the first swap and kept for later ones, as the item size is
  // fixed for the list's life.
  if (!FBufferItem) FBufferItem = std::make_unique<std::uint8_t[]>(size);
  std::memcpy(FBufferItem.get(), ItemAddress(i), size);
  std::memcpy(ItemAddress(i), ItemAddress(j), size);
  std::memcpy(ItemAddress(j), FBufferItem.get(), size);
}

// The source must lie outside this list's block, since growing may move the block before the copy.
int TBaseList::AddRaw(const void* items, int n) {
  NUV_ASSERT_RULE(n >= 0, "the number of items added must not be negative");
  const int first = FCount;
  if (n == 0) return first;
  // Written as a subtraction because FCount + n could itself overflow.
  NUV_ASSERT_RULE(n <= std::numeric_limits<int>::max() - FCount, "a list holds at most 2147483647 items");
  const int needed = FCount + n;
  if (needed > FCapacity) {
    // Grows by half, but at least to what is needed: with 100 of 100 slots used, adding 10 items
    // gives capacity 150, adding 80 gives 180. The 64-bit sum keeps the growth from overflowing
    // before the clamp.
    const long long grown = static_cast<long long>(FCapacity) + FCapacity / 2;
    SetCapacity(static_cast<int>(std::clamp<long long>(grown, needed, std::numeric_limits<int>::max())));
  }
  std::memcpy(ItemAddress(FCount), items, static_cast<std::size_t>(n) * static_cast<std::size_t>(FItemSize));
  FCount = needed;
  return first;
}

void TBaseList::Assign(TPersistent* source) {
  if (!source) {
    ReleaseAll();
    return;
  }
  if (auto* src = dynamic_cast<TBaseList*>(source)) {
    if (src == this) return;
    // Capacity becomes exactly the source's count, so spare room on either side is dropped.
    SetCapacity(src->FCount);
    FGrowStep = src->FGrowStep;
    const auto bytes = static_cast<std::size_t>(src->FCount) * static_cast<std::size_t>(FItemSize);
    FCount = src->FCount;
    // Items of another list type mean nothing here: the list gets zero items.
    if (bytes != 0) {
      if (HoldsSameItems(*src) && src->FItemSize == FItemSize)
        std::memcpy(FBaseList, src->FBaseList, bytes);
      else
        std::memset(FBaseList, 0, bytes);
    }
    return;
  }
  TPersistentObject::Assign(source);
}

// Layout is version, count, item size, then the items as raw memory. ReadArchive depends on this
// order.
void TBaseList::WriteArchive(TVirtualWriter& writer) const {
  writer.WriteInteger(0);
  writer.WriteInteger(FCount);
  writer.WriteInteger(FItemSize);
  if (FCount > 0) writer.Write(FBaseList, static_cast<std::int64_t>(FCount) * FItemSize);
}

void TBaseList::ReadArchive(TVirtualReader& reader) {
  const std::int32_t version = reader.ReadInteger();
  if (version != 0) RaiseUnknownVersion(version);
  // Positions are taken before the reads so that an error names the offset where the bad field
  // starts.
  const std::int64_t countAt = reader.Position();
  const std::int32_t count = reader.ReadInteger();
  const std::int64_t sizeAt = reader.Position();
  const std::int32_t itemBytes = reader.ReadInteger();
  if (count < 0) TBinaryReader::RaiseAt("Invalid item count", countAt);
  if (itemBytes != FItemSize)
    throw EReadError(Format("%s : archive item size %d differs from %d at byte offset %lld", ClassName().c_str(),
                            itemBytes, FItemSize, static_cast<long long>(sizeAt)));
  // 64-bit product: at most 2^31 x 16, no overflow; checked before anything is allocated.
  const std::int64_t bytes = static_cast<std::int64_t>(count) * itemBytes;
  if (bytes > reader.BytesLeft()) TBinaryReader::RaiseAt("Stream read error", countAt);
  // The header checks are done, so the old items may go. The count is set again only after the
  // read, so an exception in between leaves an empty list rather than half-read items.
  FCount = 0;
  SetCapacity(count);
  if (bytes > 0) reader.Read(FBaseList, bytes);
  FCount = count;
}

// ---------------------------------------------------------------------------------------
// Vector lists


void TBaseVectorList::Bounds(TAffineVector& min, TAffineVector& max) const {
  // An empty list keeps these values, so min > max tells the caller that there was nothing to
  // bound.
  const float inf = std::numeric_limits<float>::infinity();
  min = {inf, inf, inf};
  max = {-inf, -inf, -inf};
  for (int i = 0; i < FCount; ++i) {
    const TAffineVector& v = Vec3At(i);
    for (int k = 0; k < 3; ++k) {
      // Two separate tests, not if/else: the first item has to set both ends. A single x of 5 must
      // give min 5 and max 5.
      if (v[k] < min[k]) min[k] = v[k];
      if (v[k] > max[k]) max[k] = v[k];
    }
  }
}

TAffineVector TBaseVectorList::ComponentSum() const {
  TAffineVector sum;
  for (int i = 0; i < FCount; ++i) {
    const TAffineVector& v = Vec3At(i);
    sum.X += v.X;
    sum.Y += v.Y;
    sum.Z += v.Z;
  }
  return sum;
}

void TBaseVectorList::NormalizeAll() {
  for (int i = 0; i < FCount; ++i) Vec3Normalize(Vec3At(i));
}

float TBaseVectorList::MaxManhattanGap(const TBaseVectorList& other) const {
  NUV_ASSERT_RULE(other.FCount == FCount, "both lists must have the same count");
  // Starting from 0 makes the gap between two empty lists 0.
  float gap = 0;
  for (int i = 0; i < FCount; ++i) {
    gap = std::max(gap, Vec3ManhattanDistance(Vec3At(i), other.Vec3At(i)));
  }
  return gap;
}

void TBaseVectorList::OffsetAll(const TAffineVector& delta) {
  for (int i = 0; i < FCount; ++i) {
    TAffineVector& v = Vec3At(i);
    v.X += delta.X;
    v.Y += delta.Y;
    v.Z += delta.Z;
  }
}

// Surplus items in the other list are ignored. Passing the list itself doubles its vectors.
void TBaseVectorList::OffsetEach(const TBaseVectorList& other) {
  NUV_ASSERT_RULE(other.FCount >= FCount, "the other list must have at least as many items");
  for (int i = 0; i < FCount; ++i) {
    TAffineVector& v = Vec3At(i);
    const TAffineVector& d = other.Vec3At(i);
    v.X += d.X;
    v.Y += d.Y;
    v.Z += d.Z;
  }
}

void TBaseVectorList::InterpolateRotationsFrom(const TBaseVectorList& a, const TBaseVectorList& b, float t) {
  NUV_ASSERT_RULE(a.FCount == b.FCount, "both lists must have the same count");
  // This list may also be a or b: its first items survive the resize, and an index is read before
  // it is written.
  SetCapacity(a.FCount);
  FCount = a.FCount;
  for (int i = 0; i < FCount; ++i) Vec3At(i) = RotationInterpolate(a.Vec3At(i), b.Vec3At(i), t);
}

// With factor 0.5, an x of 1 and another x of 4 give 3.
void TBaseVectorList::AddScaledEach(const TBaseVectorList& other, float factor) {
  NUV_ASSERT_RULE(other.FCount >= FCount, "the other list must have at least as many items");
  for (int i = 0; i < FCount; ++i) {
    TAffineVector& v = Vec3At(i);
    const TAffineVector& d = other.Vec3At(i);
    v.X += d.X * factor;
    v.Y += d.Y * factor;
    v.Z += d.Z * factor;
  }
}

void TBaseVectorList::WriteArchive(TVirtualWriter& writer) const {
  TBaseList::WriteArchive(writer);
  // This layer's own version number follows the item data; it is separate from the one the base
  // layer wrote.
  writer.WriteInteger(0);
}

void TBaseVectorList::ReadArchive(TVirtualReader& reader) {
  TBaseList::ReadArchive(reader);
  const std::int32_t version = reader.ReadInteger();
  // By now the base layer has already replaced the items, so a refusal here does not bring the old
  // ones back.
  if (version != 0) RaiseUnknownVersion(version);
}

int TAffineVectorList::IndexOfItem(const TAffineVector& v) const {
  for (int i = 0; i < FCount; ++i)
    if (Vec3Equal(List()[i], v)) return i;
  return -1;
}

// The search is linear, so filling a list of n distinct vectors this way takes on the order of n²
// comparisons.
int TAffineVectorList::AppendUnique(const TAffineVector& v) {
  const int i = IndexOfItem(v);
  return i >= 0 ? i : Add(v);
}

void TAffineVectorList::OffsetAll(const TAffineVector& delta) { Vec3ArrayOffset(List(), delta, FCount, List()); }

void TAffineVectorList::NormalizeAll() { Vec3ArrayNormalize(List(), FCount); }

void TAffineVectorList::InterpolateFrom(const TBaseVectorList& a, const TBaseVectorList& b, float t) {
  const auto* la = dynamic_cast<const TAffineVectorList*>(&a);
  const auto* lb = dynamic_cast<const TAffineVectorList*>(&b);
  // A source of another list type leaves this list untouched, and the counts are then not
  // compared.
  if (!la || !lb) return;
  NUV_ASSERT_RULE(la->FCount == lb->FCount, "both lists must have the same count");
  const int n = la->FCount;
  SetCapacity(n);
  FCount = n;
  // The List pointers are fetched after SetCapacity, so they stay right when this list is also a
  // source and its block has moved.
  Vec3ArrayInterpolate(la->List(), lb->List(), n, List(), t);
}

void TVectorList::InterpolateFrom(const TBaseVectorList& a, const TBaseVectorList& b, float t) {
  const auto* la = dynamic_cast<const TVectorList*>(&a);
  const auto* lb = dynamic_cast<const TVectorList*>(&b);
  if (!la || !lb) return;
  NUV_ASSERT_RULE(la->FCount == lb->FCount, "both lists must have the same count");
  const int n = la->FCount;
  SetCapacity(n);
  FCount = n;
  Vec4ArrayInterpolate(la->List(), lb->List(), n, List(), t);
}

// ---------------------------------------------------------------------------------------
// Integer list

// The capacity grows by GrowStep as many times as the new count needs.
void TIntegerList::GrowToCount(int count) {
  // With GrowStep 16 and capacity 16, a count of 35 leads to 32 and then 48. SetGrowStep keeps the
  // step at 1 or more, so the loop ends. If there is room already, SetCapacity returns at once.
  int capacity = FCapacity;
  while (count > capacity) capacity += GrowStep();
  SetCapacity(capacity);
  FCount = count;
}

int TIntegerList::Add(std::int32_t a, std::int32_t b) {
  const int first = FCount;
  // Raises the count before the values are stored, so the new slots must be filled right after.
  GrowToCount(first + 2);
  List()[first] = a;
  List()[first + 1] = b;
  return first;
}

int TIntegerList::Add(std::int32_t a, std::int32_t b, std::int32_t c) {
  const int first = FCount;
  GrowToCount(first + 3);
  List()[first] = a;
  List()[first + 1] = b;
  List()[first + 2] = c;
  return first;
}

// ---------------------------------------------------------------------------------------

void RegisterVectorListClasses() {
  RegisterClass<TAffineVectorList>();
  RegisterClass<TVectorList>();
  RegisterClass<TTexPointList>();
  RegisterClass<TSingleList>();
}

namespace {
// The comma expression gives the void call a bool value, which lets registration run during static
// initialization.
const bool vRegistered = (RegisterVectorListClasses(), true);
}

}  // namespace nuv
