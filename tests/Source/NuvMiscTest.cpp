/*
 * Exercises coordinate objects, their binary properties, string files and power-of-two rounding. A
 * coordinate setter passes its change on to the owner, and small recording owners keep the senders
 * so that the tests can check who was told and in what order. The stream tests either write a
 * property to a memory stream or build its bytes by hand, then read it back and compare values and
 * error texts. Each test builds its own objects, with the owner declared before the coordinates
 * that point to it so that it outlives them.
 */
#include <Nuv/NuvMisc.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace nuv;

namespace {

// Takes ints so that values above 127 can be listed without narrowing errors; each is cast to one
// char, and a 0 becomes an ordinary byte of the string, not its end.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

// Records what reaches it through the owner chain.
class TRecordingObject : public TNuvUpdateAbleObject {
public:
  using TNuvUpdateAbleObject::TNuvUpdateAbleObject;
  std::vector<TObject*> senders;
  // Records first and then forwards to the base class. Without the forward the change would stop
  // here and the owners further up would see nothing.
  void SignalChange(TObject* sender) override {
    senders.push_back(sender);
    TNuvUpdateAbleObject::SignalChange(sender);
  }
};

class TRecordingComponent : public TNuvUpdateAbleComponent {
public:
  using TNuvUpdateAbleComponent::TNuvUpdateAbleComponent;
  std::vector<TObject*> senders;
  void SignalChange(TObject* sender) override {
    senders.push_back(sender);
    TNuvUpdateAbleComponent::SignalChange(sender);
  }
};

// Stands for a scene object: takes coordinate changes directly.
class TFakeSceneObject : public TRecordingComponent, public INuvCoordinatesOwner {
public:
  using TRecordingComponent::TRecordingComponent;
  std::vector<TNuvCoordinates*> changed;
  void CoordinatesChanged(TNuvCoordinates* sender) override { changed.push_back(sender); }
};

// Each link passes itself on as the sender: material hears from coords, comp from material and top
// from comp.
TEST(NuvMisc, ChangesClimbTheOwnerChain) {
  TRecordingComponent top(nullptr);
  TRecordingComponent comp(&top);
  TRecordingObject material(&comp);
  TNuvCoordinates coords(&material, {1, 2, 3, 1}, ckPoint);
  int changed = 0;
  coords.OnChanged = [&](TObject* sender) {
    EXPECT_EQ(sender, &coords);
    // On the first call changed is still 0 and one sender is already recorded, so the sizes match
    // only if the owner was told before OnChanged ran.
    EXPECT_EQ(material.senders.size(), static_cast<std::size_t>(changed + 1));  // the owner hears first
    ++changed;
  };
  coords.SetX(1);  // the same value still signals
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(material.senders, std::vector<TObject*>{&coords});
  EXPECT_EQ(comp.senders, std::vector<TObject*>{&material});
  EXPECT_EQ(top.senders, std::vector<TObject*>{&comp});

  coords.BeginUpdate();
  coords.SetY(5);
  coords.SetZ(6);
  EXPECT_EQ(changed, 1);
  coords.EndUpdate();  // one signal for the whole update
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(coords.Value().Z, 6);
}

TEST(NuvMisc, OwnersOutsideTheChainAreNotTold) {
  struct TPlainOwner : TPersistent {} plain;
  TNuvCoordinates withPlain(&plain, {}, ckFree), alone(nullptr, {}, ckFree);
  int plainCount = 0, aloneCount = 0;
  withPlain.OnChanged = [&](TObject*) { ++plainCount; };
  alone.OnChanged = [&](TObject*) { ++aloneCount; };
  withPlain.SetZ(2);
  alone.SetZ(2);
  EXPECT_EQ(plainCount, 1);
  EXPECT_EQ(aloneCount, 0);  // no owner: OnChanged is not called either

  TFakeSceneObject scene(nullptr);
  TNuvCoordinates position(&scene, {0, 0, 0, 1}, ckPoint);
  // An owner that implements INuvCoordinatesOwner is reached by another route: CoordinatesChanged
  // arrives while the update is still open, and neither SignalChange nor OnChanged has run by
  // then.
  position.BeginUpdate();  // the scene object is told even inside an update
  int sceneOnChanged = 0;
  position.OnChanged = [&](TObject*) { ++sceneOnChanged; };
  position.SetPosition(1, 2, 3);
  EXPECT_EQ(scene.changed, std::vector<TNuvCoordinates*>{&position});
  EXPECT_TRUE(scene.senders.empty());
  EXPECT_EQ(sceneOnChanged, 0);
}

TEST(NuvMisc, KindRulesForW) {
  struct Case { const char* name; TNuvCoordinatesKind kind; float w; };
  // SetValue is given w = 0.5 for each kind. A point turns it into 1, a vector into 0, and a free
  // coordinate keeps it.
  const Case cases[] = {{"point", ckPoint, 1}, {"vector", ckVector, 0}, {"free", ckFree, 0.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNuvCoordinates coords(nullptr, {9, 9, 9, 7}, c.kind);
    EXPECT_EQ(coords.Value().W, 7);  // the initial value is taken as given
    coords.SetValue({1, -2, 3, 0.5f});
    EXPECT_EQ(coords.Value().X, 1);
    EXPECT_EQ(coords.Value().Y, -2);
    EXPECT_EQ(coords.Value().W, c.w);
  }
  TNuvCoordinates point(nullptr, {3, 0, 4, 1}, ckPoint);
  // The length of (3, 0, 4) is 5, which gives 0.6 and 0.8. W ends as 0 even though the kind is
  // ckPoint.
  point.MakeUnit();
  EXPECT_TRUE(point.SameAs({0.6f, 0, 0.8f, 0}));
  // 0 and -0.0f are equal under ==, so SameAs must be stricter than a plain float comparison.
  EXPECT_FALSE(point.SameAs({0.6f, -0.0f, 0.8f, 0}));
  // sqrt(4 + 9 + 36) is 7; the w of 9 takes no part.
  EXPECT_FLOAT_EQ(TNuvCoordinates(nullptr, {2, 3, 6, 9}, ckFree).Magnitude(), 7);
}

TEST(NuvMisc, ForbiddenSettersFailAndKeepTheValue) {
  TNuvCoordinates point(nullptr, {1, 2, 3, 1}, ckPoint);
  TNuvCoordinates vector(nullptr, {4, 5, 6, 0}, ckVector);
  struct Case { const char* name; std::function<void()> call; TNuvCoordinates* target; TVector before; };
  const Case cases[] = {
      {"direction on point", [&] { point.SetDirection(7, 8, 9); }, &point, {1, 2, 3, 1}},
      {"directionW on point", [&] { point.SetDirectionW(7, 8, 9, 2); }, &point, {1, 2, 3, 1}},
      {"position on vector", [&] { vector.SetPosition(7, 8, 9); }, &vector, {4, 5, 6, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      FAIL();
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Text(), "Assertion failure");
      EXPECT_EQ(e.Source(), "Source/NuvMisc");
    }
    // The setter must refuse before it writes, so the target still holds the value it was built
    // with.
    EXPECT_TRUE(c.target->SameAs(c.before));
  }
  vector.SetDirectionW(1, 2, 3, 4);
  EXPECT_TRUE(vector.SameAs({1, 2, 3, 4}));
}

TEST(NuvMisc, AssignCopiesAllFourSilently) {
  TRecordingObject owner(nullptr);
  TNuvCoordinates from(nullptr, {1, 2, 3, 0.25f}, ckFree);
  TNuvCoordinates4 to(&owner, {0, 0, 0, 1}, ckPoint);
  to.Assign(&from);
  EXPECT_TRUE(to.SameAs({1, 2, 3, 0.25f}));
  EXPECT_TRUE(owner.senders.empty());
  TRecordingObject other(nullptr);
  try {
    to.Assign(&other);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TRecordingObject to a TNuvCoordinates4");
  }
}

TEST(NuvMisc, CoordinatesBinaryPropertyIsSixteenBytes) {
  TRecordingObject owner(nullptr);
  TNuvCoordinates4 coords(&owner, {1, -2, 0.5f, 1}, ckPoint);  // always written, also unchanged
  TMemoryStream m;
  TBinaryPropertyWriter writer(m, "Position.");
  writer.WriteProperties(coords);
  writer.WriteEnd();
  // The name is preceded by its length: "Position." has 9 characters and "Coordinates" 11,
  // together 20. The payload length 16 covers four floats of 4 bytes, and the last zero comes from
  // WriteEnd.
  const std::string expected = Bytes({20}) + "Position.Coordinates" + Bytes({10, 16, 0, 0, 0}) +
                               Bytes({0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0, 0x3F, 0, 0, 0x80, 0x3F}) +
                               Bytes({0});
  EXPECT_EQ(m.Bytes(), expected);

  TNuvCoordinates4 back(&owner, {}, ckFree);
  // Gives w a value other than the stored 1, so the comparison below proves that reading replaced
  // it. SetW signals the owner, hence the clear before reading.
  back.SetW(5);
  owner.senders.clear();
  m.SetPosition(0);
  TBinaryPropertyReader reader(m, "Position.");
  reader.ReadProperties(back);
  EXPECT_TRUE(back.SameAs(coords.Value()));  // the Coordinates entry decides w
  EXPECT_TRUE(owner.senders.empty());        // loading does not signal
}

TEST(NuvMisc, CoordinatesReaderRejectsBadInput) {
  const std::string name = Bytes({11}) + "Coordinates";
  struct Case { const char* name; std::string bytes; std::string message; TVector after; };
  // In the short case 6 bytes cover X and the two low bytes of Y. X becomes 1, and Y stays 8
  // because those two bytes of 8.0f are zero already. In the long case the 17th byte is skipped,
  // so the closing zero is still found. "no end" fails at offset 17: 12 bytes of name plus 5 of
  // type and length.
  const Case cases[] = {
      {"short payload fills what it covers", name + Bytes({10, 6, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0}) + Bytes({0}), "",
       {1, 8, 8, 8}},
      {"long payload", name + Bytes({10, 17, 0, 0, 0}) + std::string(16, '\0') + Bytes({9, 0}), "", {0, 0, 0, 0}},
      {"length beyond data", name + Bytes({10, 0xFF, 0xFF, 0xFF, 0xFF, 0}), "Stream read error at byte offset 0",
       {8, 8, 8, 8}},
      {"not binary", name + Bytes({2, 1, 0, 0, 0, 0}), "Invalid property value at byte offset 0", {8, 8, 8, 8}},
      {"unknown property", Bytes({3}) + "Foo" + Bytes({10, 0, 0, 0, 0, 0}),
       "Property Foo does not exist at byte offset 0", {8, 8, 8, 8}},
      {"name beyond data", Bytes({40}) + "Coord", "Stream read error at byte offset 0", {8, 8, 8, 8}},
      {"no end", name + Bytes({10, 0, 0, 0, 0}), "Stream read error at byte offset 17", {8, 8, 8, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNuvCoordinates coords(nullptr, {8, 8, 8, 8}, ckFree);
    TMemoryStream m(c.bytes);
    TBinaryPropertyReader reader(m);
    try {
      reader.ReadProperties(coords);
      // Reached only when nothing was thrown, so a case that expects an error fails here on its
      // non-empty message.
      EXPECT_EQ(c.message, "");
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_TRUE(coords.SameAs(c.after));
  }
}

TEST(NuvMisc, StringFiles) {
  const std::string name = testing::TempDir() + "/nuvmisc_string.txt";
  // The explicit length 10 is needed because the text holds a zero byte, at which the one-argument
  // constructor would stop.
  const std::string text("line\n\0bin\xFF", 10);
  SaveStringToFile(name, text);
  EXPECT_EQ(LoadStringFromFile(name), text);
  EXPECT_EQ(SizeOfFile(name), 10);
  EXPECT_EQ(LoadStringFromFile(name + ".missing"), "");
  EXPECT_EQ(SizeOfFile(name + ".missing"), 0);
  std::remove(name.c_str());
}

TEST(NuvMisc, RoundUpToPowerOfTwo) {
  const std::pair<int, int> cases[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {255, 256}, {256, 256},
                                       {257, 512}, {1 << 30, 1 << 30}};
  for (auto [n, p] : cases) EXPECT_EQ(RoundUpToPowerOfTwo(n), p) << n;
  // The next power would be 2^31, which a 32-bit int cannot hold, so the call asserts instead of
  // overflowing.
  EXPECT_THROW(RoundUpToPowerOfTwo((1 << 30) + 1), EAssertionFailed);
}

}  // namespace
