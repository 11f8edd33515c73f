// Growable contiguous lists of plain values (vectors, texture points, integers, singles):
// one block whose address can go straight to OpenGL array calls and array geometry
// functions. All lists are persistent objects with their own archive layer.
#pragma once

#include <Nuv/NuvBaseStartUp.h>

#include <Nuv/Geometry.h>
#include <Nuv/PersistentClasses.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace NUV_EXPORT nuv {

/// A list of fixed-size items in one owned block. Single appends grow the capacity by
/// GrowStep; the bulk appends grow it geometrically, so large fills allocate O(log n) times.
class TBaseList : public TPersistentObject {
public:
  explicit TBaseList(int itemBytes);
  ~TBaseList() override;
  TBaseList(const TBaseList&) = delete;
  TBaseList& operator=(const TBaseList&) = delete;

  int Count() const { return FCount; }
  int Capacity() const { return FCapacity; }
  int GrowStep() const { return FGrowStep; }
  void SetGrowStep(int value) { FGrowStep = value > 0 ? value : 1; }
  int ItemBytes() const { return FItemSize; }
  bool ZeroFillOnGrow() const { return FZeroFillOnGrow; }
  void SetZeroFillOnGrow(bool value) { FZeroFillOnGrow = value; }

  /// Requires n >= 0 (assertion). Items added by raising the count are zero-filled when
  /// ZeroFillOnGrow is on.
  void SetCount(int n);
  /// Reallocates to exactly n items, keeping the first min(old, new); a smaller capacity
  /// also lowers Count. 0 frees the block.
  virtual void SetCapacity(int n);
  /// Makes room for at least n items without changing Count.
  void Reserve(int n);
  /// Count := 0, capacity kept.
  void ResetToEmpty() { FCount = 0; }
  /// Count and capacity 0.
  void ReleaseAll();
  void SwapItems(int i, int j);
  /// Address of item i (not range checked).
  void* ItemAddress(int i) const { return FBaseList + static_cast<std::size_t>(i) * static_cast<std::size_t>(FItemSize); }

  /// No source: ReleaseAll. A list: its count and grow step, and its items when it is of
  /// this list's class (else zero items). Otherwise the persistent-object Assign.
  void Assign(TPersistent* source) override;
  void WriteArchive(TVirtualWriter& writer) const override;
  /// Refuses a stored item size other than this list's, a negative count and a block
  /// larger than the bytes left (EReadError with the byte offset).
  void ReadArchive(TVirtualReader& reader) override;

protected:
  /// True when `source` holds items of this list's type (its class or a descendant).
  virtual bool HoldsSameItems(const TBaseList& source) const = 0;
  /// Appends n raw items, growing geometrically when needed; returns the first index.
  int AddRaw(const void* items, int n);
  /// Room for one more item by the single-append rule (capacity + GrowStep).
  void GrowForOne() {
    if (FCount == FCapacity) SetCapacity(FCapacity + FGrowStep);
  }

  std::uint8_t* FBaseList = nullptr;  // owned, Capacity x ItemBytes bytes
  int FCount = 0;
  int FCapacity = 0;

private:
  int FGrowStep = 16;
  int FItemSize;
  bool FZeroFillOnGrow = true;
  std::unique_ptr<std::uint8_t[]> FBufferItem;  // scratch item for SwapItems
};

/// Lists whose items start with x, y, z singles; the operations never touch a 4th component.
class TBaseVectorList : public TBaseList {
public:
  using TBaseList::TBaseList;
  /// min := +inf, max := -inf, then widened by every item.
  virtual void Bounds(TAffineVector& min, TAffineVector& max) const;
  virtual TAffineVector ComponentSum() const;
  virtual void NormalizeAll();
  /// Requires other.Count = Count; the largest Manhattan distance between equal indexes.
  virtual float MaxManhattanGap(const TBaseVectorList& other) const;
  virtual void OffsetAll(const TAffineVector& delta);
  /// Requires other.Count >= Count; item i += other item i.
  virtual void OffsetEach(const TBaseVectorList& other);
  virtual void InterpolateFrom(const TBaseVectorList& a, const TBaseVectorList& b, float t) = 0;
  /// Requires equal counts; item i := RotationInterpolate(a[i], b[i], t) (Euler radians).
  virtual void InterpolateRotationsFrom(const TBaseVectorList& a, const TBaseVectorList& b, float t);
  /// Requires other.Count >= Count; item i += other item i x factor.
  virtual void AddScaledEach(const TBaseVectorList& other, float factor);

  void WriteArchive(TVirtualWriter& writer) const override;
  void ReadArchive(TVirtualReader& reader) override;

protected:
  TAffineVector& Vec3At(int i) { return *static_cast<TAffineVector*>(ItemAddress(i)); }
  const TAffineVector& Vec3At(int i) const { return *static_cast<const TAffineVector*>(ItemAddress(i)); }
};

class TAffineVectorList : public TBaseVectorList {
public:
  NUV_PERSISTENT_OBJECT(TAffineVectorList)
  TAffineVectorList() : TBaseVectorList(sizeof(TAffineVector)) {}
  TAffineVector* List() const { return reinterpret_cast<TAffineVector*>(FBaseList); }
  int Add(const TAffineVector& v) {
    GrowForOne();
    List()[FCount] = v;
    return FCount++;
  }
  int AddArray(const TAffineVector* items, int n) { return AddRaw(items, n); }
  TAffineVector ItemAt(int i) const { return List()[i]; }
  /// First index whose item equals v bit for bit, or -1.
  int IndexOfItem(const TAffineVector& v) const;
  int AppendUnique(const TAffineVector& v);
  void OffsetAll(const TAffineVector& delta) override;
  void NormalizeAll() override;
  /// Only from two affine lists of equal count (assertion); otherwise nothing.
  void InterpolateFrom(const TBaseVectorList& a, const TBaseVectorList& b, float t) override;

protected:
  bool HoldsSameItems(const TBaseList& s) const override { return dynamic_cast<const TAffineVectorList*>(&s); }
};

class TVectorList : public TBaseVectorList {
public:
  NUV_PERSISTENT_OBJECT(TVectorList)
  TVectorList() : TBaseVectorList(sizeof(TVector)) {}
  TVector* List() const { return reinterpret_cast<TVector*>(FBaseList); }
  int Add(const TVector& v) {
    GrowForOne();
    List()[FCount] = v;
    return FCount++;
  }
  int Add(const TAffineVector& v, float w) { return Add(TVector{v.X, v.Y, v.Z, w}); }
  int AddPoint(const TAffineVector& v) { return Add(TVector{v.X, v.Y, v.Z, 1}); }
  int AddPoint(float x, float y, float z) { return Add(TVector{x, y, z, 1}); }
  int AddArray(const TVector* items, int n) { return AddRaw(items, n); }
  TVector ItemAt(int i) const { return List()[i]; }
  /// Only from two vector lists of equal count (assertion); all four components.
  void InterpolateFrom(const TBaseVectorList& a, const TBaseVectorList& b, float t) override;

protected:
  bool HoldsSameItems(const TBaseList& s) const override { return dynamic_cast<const TVectorList*>(&s); }
};

class TTexPointList : public TBaseList {
public:
  NUV_PERSISTENT_OBJECT(TTexPointList)
  TTexPointList() : TBaseList(sizeof(TTexPoint)) {}
  TTexPoint* List() const { return reinterpret_cast<TTexPoint*>(FBaseList); }
  int Add(const TTexPoint& p) {
    GrowForOne();
    List()[FCount] = p;
    return FCount++;
  }
  int AddArray(const TTexPoint* items, int n) { return AddRaw(items, n); }

protected:
  bool HoldsSameItems(const TBaseList& s) const override { return dynamic_cast<const TTexPointList*>(&s); }
};

class TIntegerList : public TBaseList {
public:
  NUV_PERSISTENT_OBJECT(TIntegerList)
  TIntegerList() : TBaseList(sizeof(std::int32_t)) {}
  std::int32_t* List() const { return reinterpret_cast<std::int32_t*>(FBaseList); }
  int Add(std::int32_t a) {
    GrowForOne();
    List()[FCount] = a;
    return FCount++;
  }
  /// Appends two (three) values in one step; returns the first index.
  int Add(std::int32_t a, std::int32_t b);
  int Add(std::int32_t a, std::int32_t b, std::int32_t c);
  int AddArray(const std::int32_t* items, int n) { return AddRaw(items, n); }
  std::int32_t ItemAt(int i) const { return List()[i]; }
  void SetItemAt(int i, std::int32_t value) { List()[i] = value; }

protected:
  bool HoldsSameItems(const TBaseList& s) const override { return dynamic_cast<const TIntegerList*>(&s); }

private:
  void GrowToCount(int count);
};

class TSingleList : public TBaseList {
public:
  NUV_PERSISTENT_OBJECT(TSingleList)
  TSingleList() : TBaseList(sizeof(float)) {}
  float* List() const { return reinterpret_cast<float*>(FBaseList); }
  int Add(float x) {
    GrowForOne();
    List()[FCount] = x;
    return FCount++;
  }
  int AddArray(const float* items, int n) { return AddRaw(items, n); }

protected:
  bool HoldsSameItems(const TBaseList& s) const override { return dynamic_cast<const TSingleList*>(&s); }
};

/// Registers the list classes archives may name (TIntegerList is not among them).
/// Runs at start-up; calling it again changes nothing.
void RegisterVectorListClasses();

/// Sorts keys[first..last] ascending (keys must be non-negative) and applies every exchange
/// to companion (anything indexable whose entries std::swap exchanges) at the same indexes.
template <class TCompanion>
void SortByKeys(int first, int last, TSingleList& keys, TCompanion& companion);

namespace nuv_detail {
inline std::int32_t KeyBits(float f) {
  std::int32_t i;
  std::memcpy(&i, &f, 4);
  return i;
}
inline float KeyFloat(float f) { return f; }
// The outermost level compares bit patterns as integers (equal order for non-negative
// floats); deeper levels compare the floats.
template <class TKey, class TCompanion>
void QuickSortByKeys(int first, int last, float* keys, TCompanion& companion, TKey key) {
  using std::swap;
  if (last - first < 1) return;
  if (last - first == 1) {
    if (key(keys[last]) < key(keys[first])) {
      swap(keys[first], keys[last]);
      swap(companion[first], companion[last]);
    }
    return;
  }
  while (first < last) {
    int i = first, j = last;
    const auto p = key(keys[(first + last) / 2]);
    do {
      while (key(keys[i]) < p) ++i;
      while (key(keys[j]) > p) --j;
      if (i <= j) {
        swap(keys[i], keys[j]);
        swap(companion[i], companion[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (first < j) QuickSortByKeys(first, j, keys, companion, &KeyFloat);
    first = i;
  }
}
}  // namespace nuv_detail

template <class TCompanion>
void SortByKeys(int first, int last, TSingleList& keys, TCompanion& companion) {
  nuv_detail::QuickSortByKeys(first, last, keys.List(), companion, &nuv_detail::KeyBits);
}

}  // namespace nuv
