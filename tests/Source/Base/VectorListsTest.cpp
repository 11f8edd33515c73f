/*
 * Covers typed growable lists of vectors, texture points, floats and integers: how they grow,
 * their item-wise arithmetic, copying between list classes, key sorting and the binary archive
 * format. Operations that pair two lists need equal counts and throw EAssertionFailed otherwise.
 * Archive tests compare exact bytes, then feed damaged or shortened bytes back and expect an
 * exception. The byte helpers build the expected archives, so a change to the stored layout shows
 * up here first.
 */
#include <Nuv/VectorLists.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace nuv;

namespace {

// Narrows each int to one byte, so negative values work too: -1 becomes 0xFF.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

std::string Raw(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }

TEST(VectorLists, SingleAppendsGrowBySixteen) {
  TAffineVectorList list;
  for (int i = 0; i < 16; ++i) list.Add({float(i), 0, 0});
  EXPECT_EQ(list.Capacity(), 16);
  // Add returns the index of the new item. This 17th item no longer fits in 16, so the capacity
  // rises by one step of 16.
  EXPECT_EQ(list.Add({16, 1, 2}), 16);
  EXPECT_EQ(list.Capacity(), 32);
  list.ResetToEmpty();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 32);

  TIntegerList ints;
  for (int i = 0; i < 15; ++i) ints.Add(i);
  // A three-item Add returns the index of its first item. Going from 15 to 18 items crosses the
  // capacity of 16 in the middle of the group, and one step to 32 must hold all three.
  EXPECT_EQ(ints.Add(100, 101, 102), 15);
  EXPECT_EQ(ints.Count(), 18);
  EXPECT_EQ(ints.Capacity(), 32);
  EXPECT_EQ(ints.ItemAt(14), 14);
  EXPECT_EQ(ints.ItemAt(17), 102);
  ints.Add(7, 8);
  EXPECT_EQ(ints.ItemAt(19), 8);

  TSingleList zeros;
  zeros.Add(5);
  // The 5 stored above must not reappear when the count is raised again.
  zeros.SetCount(0);
  zeros.SetCount(5);  // raised again: zero-filled
  for (int i = 0; i < 5; ++i) EXPECT_EQ(zeros.List()[i], 0);
  EXPECT_THROW(zeros.SetCount(-1), EAssertionFailed);
}

TEST(VectorLists, BulkAppendsGrowGeometrically) {
  TVectorList list;
  std::vector<TVector> chunk(1000);
  for (int i = 0; i < 1000; ++i) chunk[i] = {float(i), float(-i), 0.5f, 1};
  int reallocations = 0, lastCapacity = 0;
  for (int k = 0; k < 1000; ++k) {
    list.AddArray(chunk.data(), 1000);
    // Each change of capacity counts as one reallocation. Growing just enough for each chunk would
    // give 1000 of them, while growth by half each time needs fewer than 20, so the limit of 40
    // tells the two apart.
    if (list.Capacity() != lastCapacity) ++reallocations, lastCapacity = list.Capacity();
  }
  EXPECT_EQ(list.Count(), 1000000);
  EXPECT_LT(reallocations, 40);
  EXPECT_EQ(list.ItemAt(999999).Y, -999);
  TSingleList reserved;
  reserved.Reserve(1000000);
  EXPECT_EQ(reserved.Capacity(), 1000000);
  EXPECT_EQ(reserved.Count(), 0);
}

TEST(VectorLists, VectorOperations) {
  TVectorList list;
  list.Add({3, 0, 4, 0.25f});
  list.AddPoint(-1, 2, -8);
  list.Add(TAffineVector{0, -5, 1}, 2);
  TAffineVector min, max;
  list.Bounds(min, max);
  EXPECT_TRUE(Vec3Equal(min, {-1, -5, -8}));
  EXPECT_TRUE(Vec3Equal(max, {3, 2, 4}));
  // Per axis: 3 - 1 + 0 = 2, 0 + 2 - 5 = -3 and 4 - 8 + 1 = -3. W takes no part.
  EXPECT_TRUE(Vec3Equal(list.ComponentSum(), {2, -3, -3}));
  list.OffsetAll({1, 1, 1});
  // AddPoint stored w = 1, and the offset moves only x, y and z.
  EXPECT_TRUE(Vec4Equal(list.ItemAt(1), {0, 3, -7, 1}));
  list.NormalizeAll();  // w untouched
  // The offset made the first item (4, 1, 5), whose squared length is 16 + 1 + 25 = 42.
  EXPECT_FLOAT_EQ(list.ItemAt(0).X, 4.0f / std::sqrt(42.0f));
  EXPECT_EQ(list.ItemAt(0).W, 0.25f);
  EXPECT_EQ(list.ItemAt(2).W, 2);

  TVectorList empty;
  empty.Bounds(min, max);
  const float inf = std::numeric_limits<float>::infinity();
  // An empty list yields inverted infinite bounds, so taking the min and max with any finite point
  // afterwards gives that point.
  EXPECT_TRUE(Vec3Equal(min, {inf, inf, inf}));
  EXPECT_TRUE(Vec3Equal(max, {-inf, -inf, -inf}));
  EXPECT_EQ(empty.MaxManhattanGap(empty), 0);

  TAffineVectorList a, b;
  a.Add({1, 2, 3});
  a.Add({0, 0, 0});
  b.Add({2, 0, 3});
  b.Add({-1, 1, -1});
  // Both pairs give 3: |1 - 2| + |2 - 0| + |3 - 3| and |0 + 1| + |0 - 1| + |0 + 1|.
  EXPECT_EQ(a.MaxManhattanGap(b), 3);
  a.AddScaledEach(b, 2);
  EXPECT_TRUE(Vec3Equal(a.ItemAt(0), {5, 2, 9}));
  a.OffsetEach(b);
  // The second item is (-2, 2, -2) after the scaled add, and adding (-1, 1, -1) gives this.
  EXPECT_TRUE(Vec3Equal(a.ItemAt(1), {-3, 3, -3}));
  TAffineVectorList shorter;
  shorter.Add({0, 0, 0});
  EXPECT_THROW(a.MaxManhattanGap(shorter), EAssertionFailed);
  EXPECT_THROW(a.OffsetEach(shorter), EAssertionFailed);
  EXPECT_THROW(a.AddScaledEach(shorter, 1), EAssertionFailed);
}

TEST(VectorLists, InterpolationNeedsTwoListsOfItsOwnClass) {
  TAffineVectorList a, b, out;
  a.Add({0, 10, -2});
  b.Add({4, 20, 2});
  out.InterpolateFrom(a, b, 0.25f);
  ASSERT_EQ(out.Count(), 1);
  EXPECT_TRUE(Vec3Equal(out.ItemAt(0), {1, 12.5f, -1}));
  TVectorList v;
  v.Add({9, 9, 9, 9});
  out.InterpolateFrom(a, v, 0.5f);  // another list class: nothing changes
  EXPECT_TRUE(Vec3Equal(out.ItemAt(0), {1, 12.5f, -1}));
  TVectorList va, vb;
  va.Add({0, 0, 0, 0});
  vb.Add({2, 4, 6, 8});
  v.InterpolateFrom(va, vb, 0.5f);
  EXPECT_TRUE(Vec4Equal(v.ItemAt(0), {1, 2, 3, 4}));
  vb.Add({0, 0, 0, 0});
  EXPECT_THROW(v.InterpolateFrom(va, vb, 0.5f), EAssertionFailed);

  TAffineVectorList r;
  r.InterpolateRotationsFrom(a, a, 0.5f);
  ASSERT_EQ(r.Count(), 1);
  EXPECT_TRUE(Vec3Equal(r.ItemAt(0), RotationInterpolate(a.ItemAt(0), a.ItemAt(0), 0.5f)));
}

TEST(VectorLists, IndexOfItemIsBitForBit) {
  TAffineVectorList list;
  list.Add({0.0f, 1, 2});
  // -0.0f == 0.0f holds for floats, but the sign bits differ, so the search misses and
  // AppendUnique below adds a second item.
  EXPECT_EQ(list.IndexOfItem({-0.0f, 1, 2}), -1);
  EXPECT_EQ(list.AppendUnique({-0.0f, 1, 2}), 1);
  EXPECT_EQ(list.AppendUnique({0.0f, 1, 2}), 0);
  EXPECT_EQ(list.Count(), 2);
}

TEST(VectorLists, AssignCopiesItemsOfTheSameClassOnly) {
  TAffineVectorList src;
  src.SetGrowStep(5);
  src.Add({1, 2, 3});
  src.Add({4, 5, 6});
  TAffineVectorList same;
  same.Assign(&src);
  EXPECT_EQ(same.Count(), 2);
  // The capacity is taken as the item count, not rounded up to the grow step of 5, which is copied
  // separately.
  EXPECT_EQ(same.Capacity(), 2);
  EXPECT_EQ(same.GrowStep(), 5);
  EXPECT_TRUE(Vec3Equal(same.ItemAt(1), {4, 5, 6}));
  TVectorList other;
  other.Add({7, 7, 7, 7});
  other.Assign(&src);  // count and capacity taken, items zero
  EXPECT_EQ(other.Count(), 2);
  EXPECT_TRUE(Vec4Equal(other.ItemAt(0), {0, 0, 0, 0}));
  other.Assign(nullptr);
  EXPECT_EQ(other.Capacity(), 0);
  TPersistentObjectList notAList;
  EXPECT_THROW(other.Assign(&notAList), EConvertError);
  auto dup = src.Duplicate();
  EXPECT_TRUE(Vec3Equal(dynamic_cast<TAffineVectorList&>(*dup).ItemAt(0), {1, 2, 3}));
}

TEST(VectorLists, SwapAndSortByKeys) {
  TTexPointList tex;
  tex.Add({1, 2});
  tex.Add({3, 4});
  tex.SwapItems(0, 1);
  EXPECT_EQ(tex.List()[0].S, 3);
  EXPECT_EQ(tex.List()[1].T, 2);

  std::mt19937 rng(7);
  for (int n : {1, 2, 3, 10, 257}) {
    SCOPED_TRACE(n);
    TSingleList keys;
    std::vector<int> companion;
    for (int i = 0; i < n; ++i) {
      // Only 50 distinct keys are possible, so the run with 257 items must contain duplicates. The
      // fixed seed keeps the data repeatable.
      keys.Add(static_cast<float>(rng() % 50) * 0.5f);
      companion.push_back(i);
    }
    const std::vector<float> original(keys.List(), keys.List() + n);
    SortByKeys(0, n - 1, keys, companion);
    for (int i = 1; i < n; ++i) EXPECT_LE(keys.List()[i - 1], keys.List()[i]);
    // companion[i] holds the original position of the key now at i, which proves that both arrays
    // were permuted together.
    for (int i = 0; i < n; ++i) EXPECT_EQ(original[companion[i]], keys.List()[i]);
  }
}

TEST(VectorLists, ArchiveLayout) {
  TVectorList list;
  list.Add({1, 2, 3, 4});
  list.AddPoint(-1, -2, -3);
  list.Add({0.5f, 0, 0, 0});
  const std::string raw = Raw(list.List(), 48);
  // In order: list version 0, count 3, item size 16, the 48 raw item bytes, then the vector part's
  // own version 0. Each of these small integers is preceded by the tag byte 2.
  const std::string expected = Bytes({2, 0, 2, 3, 2, 16}) + raw + Bytes({2, 0});
  EXPECT_EQ(list.StoreToText(), expected);
  TVectorList back;
  back.RestoreFromText(expected);
  EXPECT_EQ(back.Count(), 3);
  EXPECT_EQ(back.Capacity(), 3);
  EXPECT_EQ(back.StoreToText(), expected);

  TIntegerList empty;
  // An integer list has no trailing vector version, and with no items there is no raw block
  // either.
  EXPECT_EQ(empty.StoreToText(), Bytes({2, 0, 2, 0, 2, 4}));

  // Inside an object list, by class name.
  TPersistentObjectList objects;
  objects.Add(&list);
  const std::string named = objects.StoreToText();
  EXPECT_EQ(named, Bytes({2, 0, 1, 6, 11}) + "TVectorList" + expected + Bytes({0}));
  // The first entry points to a stack object, so Clear may only drop the pointer. The object
  // created by the restore below is released by ClearAndFree.
  objects.Clear();
  objects.RestoreFromText(named);
  EXPECT_EQ(dynamic_cast<TVectorList&>(*objects.Items(0)).StoreToText(), expected);
  objects.ClearAndFree();
  EXPECT_NE(FindClass("TAffineVectorList"), nullptr);
  EXPECT_NE(FindClass("TTexPointList"), nullptr);
  EXPECT_NE(FindClass("TSingleList"), nullptr);
  EXPECT_EQ(FindClass("TIntegerList"), nullptr);
}

TEST(VectorLists, ArchiveReaderRejectsBadInput) {
  struct Case { const char* name; std::string bytes; std::string message; };
  // Reported offsets point at the start of the faulty value, tag included: the count begins at 2
  // and the item size at 4. The count beyond data is 0x7FFFFFFF, which at 12 bytes an item exceeds
  // a 32-bit size.
  const Case cases[] = {
      {"list version", Bytes({2, 2}), "TAffineVectorList : unknown archive version 2"},
      {"vector version", Bytes({2, 0, 2, 0, 2, 12, 2, 1}), "TAffineVectorList : unknown archive version 1"},
      {"foreign item size", Bytes({2, 0, 2, 1, 2, 16}) + std::string(16, '\0') + Bytes({2, 0}),
       "TAffineVectorList : archive item size 16 differs from 12 at byte offset 4"},
      {"negative count", Bytes({2, 0, 2, -1, 2, 12}), "Invalid item count at byte offset 2"},
      {"count beyond data", Bytes({2, 0, 4, 0xFF, 0xFF, 0xFF, 0x7F, 2, 12}) + std::string(24, '\0'),
       "Stream read error at byte offset 2"},
      {"count as boolean", Bytes({2, 0, 9}), "Invalid property value at byte offset 2"},
      {"unknown tag", Bytes({2, 0, 0x42}), "Invalid property value at byte offset 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TAffineVectorList list;
    try {
      list.RestoreFromText(c.bytes);
      FAIL() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // The size of 16 found in the foreign archive must not replace the list's own item size.
    EXPECT_EQ(list.ItemBytes(), 12);
    EXPECT_EQ(list.Capacity(), 0);  // nothing allocated for a block that is not there
  }
  TVectorList list;
  list.Add({1, 2, 3, 4});
  list.Add({5, 6, 7, 8});
  list.Add({9, 10, 11, 12});
  const std::string whole = list.StoreToText();
  // Tries each proper prefix of the 56 bytes. At 54 all three items are there and only the
  // trailing version is absent, which must still throw.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    TVectorList t;
    EXPECT_THROW(t.RestoreFromText(whole.substr(0, n)), EReadError);
  }
}

}  // namespace
