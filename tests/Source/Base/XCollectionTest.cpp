/*
 * Tests a collection that owns polymorphic items, created either directly with the collection as
 * owner or through class objects. Items enter and leave the collection from their own constructor
 * and destructor, so indexes shift when one is deleted. Streams name a class once and refer to it
 * by index afterwards, and reading looks names up in the registry filled at start-up. A shared
 * count of live items lets the tests detect leaks, above all when reading fails halfway.
 */
#include <Nuv/XCollection.h>

#include <gtest/gtest.h>

using namespace nuv;

namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

// Raised and lowered by the constructors and destructors of TXA and TXB, and so by their
// descendants too. Tests compare it with absolute numbers, so each test must free its items before
// the next begins.
int vLive = 0;

// Adds no data and sets no single-instance rule, so a collection may hold several.
class TXA : public TXCollectionItem {
  NUV_XCOLLECTION_ITEM(TXA, TXCollectionItem)
  explicit TXA(TXCollection* owner) : TXCollectionItem(owner) { ++vLive; }
  ~TXA() override { --vLive; }
  static std::string DisplayLabel() { return "Item A"; }
};

// Single-instance, with data of its own after the inherited data.
class TXB : public TXCollectionItem {
  NUV_XCOLLECTION_ITEM(TXB, TXCollectionItem)
  explicit TXB(TXCollection* owner) : TXCollectionItem(owner) { ++vLive; }
  ~TXB() override { --vLive; }
  static std::string DisplayLabel() { return "Item B"; }
  static std::string DisplayDescription() { return "The B item"; }
  static bool SingleInstance() { return true; }
  std::int32_t Extra = 0;
  // Must write in the order ReadData reads: inherited part first, then Extra. Values carry no
  // field names, so a mismatch would shift everything after it.
  void WriteData(TVirtualWriter& w) const override {
    TXCollectionItem::WriteData(w);
    w.WriteInteger(Extra);
  }
  void ReadData(TVirtualReader& r) override {
    TXCollectionItem::ReadData(r);
    Extra = r.ReadInteger();
  }
  void Assign(TPersistent* source) override {
    TXCollectionItem::Assign(source);
    // A source of another class leaves Extra as it was. A TXB2 source passes the cast, as it
    // derives from TXB.
    if (auto* b = dynamic_cast<TXB*>(source)) Extra = b->Extra;
  }
};

// Inherits SingleInstance and the streaming of Extra from TXB, and changes only the label.
class TXB2 : public TXB {
  NUV_XCOLLECTION_ITEM(TXB2, TXB)
  using TXB::TXB;
  static std::string DisplayLabel() { return "Item B2"; }
};

// Left out of the registration below, so it can be created through its class object but not found
// by name.
class TXC : public TXA {
  NUV_XCOLLECTION_ITEM(TXC, TXA)
  using TXA::TXA;
  static std::string DisplayLabel() { return "Item C"; }
};

// Accepts only B items.
class TBCollection : public TXCollection {
public:
  using TXCollection::TXCollection;
  const TXCollectionItemClass* ItemClass() const override { return XClassOf<TXB>(); }
};

// The initialiser runs before the tests start. Without it, ReadData could not turn the class names
// in a stream into classes.
const bool vRegistered = [] {
  RegisterXCollectionItemClass<TXA>();
  RegisterXCollectionItemClass<TXB>();
  RegisterXCollectionItemClass<TXB2>();
  RegisterXCollectionItemClass<TXA>();  // a second registration changes nothing
  return true;
}();

std::string Written(const TXCollection& c) {
  TMemoryStream m;
  {
    // The inner block ends the writer's life before the stream's bytes are taken.
    TBinaryWriter w(m);
    c.WriteData(w);
  }
  return m.Bytes();
}

void ReadInto(TXCollection& c, const std::string& bytes) {
  TMemoryStream m(bytes);
  TBinaryReader r(m);
  c.ReadData(r);
}

// Count 3, then for each item its class, version 0, its name and any data of its own. The first
// TXA and TXB are spelled out as strings, while the third item has class index 0, meaning the
// first class named. Extra = 300 is 0x012C, stored low byte first as 0x2C, 0x01.
const std::string kABA = Bytes({2, 3, 6, 3}) + "TXA" + Bytes({2, 0, 6, 2}) + "a1" + Bytes({6, 3}) + "TXB" +
                         Bytes({2, 0, 6, 6}) + "Item B" + Bytes({3, 0x2C, 0x01}) + Bytes({2, 0, 2, 0, 6, 2}) + "a2";

TEST(XCollection, StreamsClassNamesOnceThenIndexes) {
  TXCollection c(nullptr);
  (new TXA(&c))->SetName("a1");
  (new TXB(&c))->Extra = 300;
  (new TXA(&c))->SetName("a2");
  EXPECT_EQ(Written(c), kABA);

  TXCollection back(nullptr);
  new TXA(&back);  // reading frees what was there
  ReadInto(back, kABA);
  ASSERT_EQ(back.Count(), 3);
  // Three items in c and three in back. A seventh would mean that the item present before reading
  // was not freed.
  EXPECT_EQ(vLive, 6);
  EXPECT_EQ(back.Items(2)->Name(), "a2");
  EXPECT_EQ(dynamic_cast<TXB*>(back.Items(1))->Extra, 300);
  EXPECT_EQ(Written(back), kABA);

  TXCollection empty(nullptr);
  EXPECT_EQ(Written(empty), Bytes({2, 0}));
  ReadInto(back, Bytes({2, 0}));
  EXPECT_EQ(back.Count(), 0);
  EXPECT_THROW(back.Items(0), EListError);
}

TEST(XCollection, ItemsRegisterAndUnregisterThemselves) {
  TXCollection c(nullptr);
  auto* a = new TXA(&c);
  auto* b = new TXB(&c);
  EXPECT_EQ(a->Name(), "Item A");  // the class's DisplayLabel
  EXPECT_EQ(b->Index(), 1);
  // The item's destructor takes it out of c, and b moves from index 1 to 0.
  delete a;
  EXPECT_EQ(c.Count(), 1);
  EXPECT_EQ(b->Index(), 0);
  TXA loose(nullptr);
  EXPECT_EQ(loose.Index(), -1);
  // TXA defines no description, so its label is used instead.
  EXPECT_EQ(XClassOf<TXA>()->DisplayDescription(), "Item A");
  EXPECT_EQ(XClassOf<TXB>()->DisplayDescription(), "The B item");
  EXPECT_EQ(FindItemClass("TXB2"), XClassOf<TXB2>());
  EXPECT_EQ(FindItemClass("txb2"), nullptr);
  EXPECT_EQ(FindItemClass("TXC"), nullptr);
}

TEST(XCollection, AcceptsClassGuardsSingleInstances) {
  struct Case { const char* name; std::vector<const TXCollectionItemClass*> present; const TXCollectionItemClass* asked; bool accepted; };
  // The single-instance rule works in both directions along the inheritance line: a present TXB2
  // blocks TXB, and a present TXB blocks TXB2. Classes outside that line, such as TXC, are
  // unaffected.
  const Case cases[] = {
      {"none single", {XClassOf<TXA>()}, XClassOf<TXA>(), true},
      {"second single instance", {XClassOf<TXB>()}, XClassOf<TXB>(), false},
      {"single instance with descendant present", {XClassOf<TXB2>()}, XClassOf<TXB>(), false},
      {"descendant of present single instance", {XClassOf<TXA>(), XClassOf<TXB>()}, XClassOf<TXB2>(), false},
      {"unrelated to single instance", {XClassOf<TXB>()}, XClassOf<TXC>(), true},
      {"empty", {}, XClassOf<TXB>(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TXCollection coll(nullptr);
    // Creating through the class object attaches the item to its owner without going through Add.
    for (auto* cls : c.present) cls->Create(&coll);
    EXPECT_EQ(coll.AcceptsClass(c.asked), c.accepted);
  }
}

// Add creates an item only of a class the collection takes; a refusal leaves it unchanged.
TEST(XCollection, AddHonoursTheItemClassAndAcceptsClass) {
  TBCollection onlyB(nullptr);
  // TXB2 is accepted because descendants of the item class count as well.
  EXPECT_EQ(onlyB.Add<TXB2>()->Index(), 0);
  struct Case { const char* name; TXCollection* collection; const TXCollectionItemClass* cls; };
  TXCollection any(nullptr);
  any.Add<TXB>();
  const Case cases[] = {
      {"not of the item class", &onlyB, XClassOf<TXA>()},
      {"a second single instance", &any, XClassOf<TXB>()},
      {"no class", &any, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = c.collection->Count();
    try {
      c.collection->Add(c.cls);
      // ADD_FAILURE lets the loop go on, so the count check below and the remaining cases still
      // run.
      ADD_FAILURE() << "added";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Text(), std::string("Class ") + (c.cls ? c.cls->ClassName.c_str() : "(none)") +
                              " cannot be added to " + c.collection->ClassName());
      EXPECT_EQ(e.Source(), "Source/Base/XCollection");
    }
    EXPECT_EQ(c.collection->Count(), before);
  }
  // Add takes the class object and not a name, so the unregistered TXC works.
  EXPECT_EQ(any.Add<TXC>()->Name(), "Item C");
  EXPECT_EQ(any.Count(), 2);
}

TEST(XCollection, AssignCopiesItemsOfTheirOwnClasses) {
  TXCollection src(nullptr), dst(nullptr);
  (new TXC(&src))->SetName("c");
  (new TXB(&src))->Extra = 7;
  new TXA(&dst);
  // The TXA in dst is replaced, not kept. TXC is not registered, so copying must create items from
  // the source item's class and not by a name lookup.
  dst.Assign(&src);
  ASSERT_EQ(dst.Count(), 2);
  EXPECT_NE(dynamic_cast<TXC*>(dst.Items(0)), nullptr);
  EXPECT_EQ(dst.Items(0)->Name(), "c");
  EXPECT_EQ(dynamic_cast<TXB*>(dst.Items(1))->Extra, 7);
  dst.Assign(nullptr);
  EXPECT_EQ(dst.Count(), 0);
  TXA item(nullptr);
  try {
    dst.Assign(&item);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TXA to a TXCollection");
  }
}

TEST(XCollection, NamePathsFollowTheOwner) {
  TComponent sphere(nullptr);
  sphere.SetName("sphEarth");
  TXCollection c(&sphere);
  new TXA(&c);
  new TXA(&c);
  auto* third = new TXA(&c);
  // The index is zero-based, hence 2 for the third item. Without an owner the path is just the
  // class name, as checked below.
  EXPECT_EQ(third->GetNamePath(), "sphEarth.XCollection[2]");
  TXCollection loose(nullptr);
  EXPECT_EQ(loose.GetNamePath(), "TXCollection");
}

TEST(XCollection, ReaderRejectsBadInput) {
  struct Case { const char* name; std::string bytes; std::string message; int kept; };
  // Ten bytes: 5 for the class name, 2 for the version and 3 for the name "x". After a two-byte
  // count the next item therefore starts at offset 12, where the index case expects its error:
  // only class 0 has been named by then.
  const std::string a = Bytes({6, 3}) + "TXA" + Bytes({2, 0, 6, 1, 'x'});
  const Case cases[] = {
      {"count beyond data", Bytes({4, 0xFF, 0xFF, 0xFF, 0x7F, 6}), "Stream read error at byte offset 0", 0},
      {"count as string", Bytes({6, 1, 'x'}), "Invalid property value at byte offset 0", 0},
      {"huge class name", Bytes({2, 1, 12, 0xFF, 0xFF, 0xFF, 0xFF}), "Stream read error at byte offset 2", 0},
      {"float for class", Bytes({2, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}),
       "Invalid property value at byte offset 2", 0},
      {"class index beyond", Bytes({2, 2}) + a + Bytes({2, 1, 2, 0, 6, 0}), "Invalid item class index at byte offset 12", 1},
      {"unknown class", Bytes({2, 1, 6, 4}) + "TXNo" + Bytes({2, 0, 6, 0}),
       "Class TXNo unknown. Add the relevant unit to your \"uses\".", 0},
      {"item version", Bytes({2, 2}) + a + Bytes({2, 0, 2, 1, 6, 0}), "Assertion failure", 1},
      {"name as integer", Bytes({2, 1, 6, 3}) + "TXA" + Bytes({2, 0, 2, 0}), "Invalid property value at byte offset 9", 0},
      {"invalid utf-8 name", Bytes({2, 1, 6, 3}) + "TXA" + Bytes({2, 0, 20, 1, 0, 0, 0, 0xFF}),
       "Invalid UTF-8 string at byte offset 9", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TXCollection coll(nullptr);
    try {
      ReadInto(coll, c.bytes);
      FAIL() << "no exception";
    } catch (const EAssertionFailed& e) {
      // The unknown class and the unsupported item version arrive here as assertions. Malformed
      // values and short data arrive as EReadError below.
      EXPECT_EQ(e.Text(), c.message);
      EXPECT_EQ(e.Source(), "Source/Base/XCollection");
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // Items read completely before the error stay, so kept is 1 where a valid TXA comes first.
    EXPECT_EQ(coll.Count(), c.kept);  // the failing item is not left behind
    EXPECT_EQ(vLive, c.kept);
  }
  {  // an item class outside the collection's item class
    TBCollection coll(nullptr);
    try {
      // TXA is registered and its data is valid, so only the collection's item class can refuse
      // it.
      ReadInto(coll, Bytes({2, 1}) + a);
      FAIL();
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), "Class TXA is not a TXB item class at byte offset 2");
    }
    EXPECT_EQ(vLive, 0);
  }
  for (std::size_t n = 0; n < kABA.size(); ++n) {
    SCOPED_TRACE(n);
    TXCollection coll(nullptr);
    EXPECT_THROW(ReadInto(coll, kABA.substr(0, n)), EReadError);
    // Items already read may stay, but each live one must belong to coll. A half-read item left
    // outside it would make vLive larger.
    EXPECT_EQ(vLive, coll.Count());
  }
  // The collections above are out of scope by now and must have freed their items.
  EXPECT_EQ(vLive, 0);
}

}  // namespace
