// The component stream on a small component class of its own: the exact text form, the
// conversion between the forms, references, events and Loaded, and hostile streams.
#include <Nuv/ComponentStreams.h>
#include <Nuv/PersistentClasses.h>

#include <gtest/gtest.h>

#include "MessageOf.h"

using namespace nuv;

namespace {

// The enumerators and kShadeNames must stay in the same order, because a value's name is found by
// its position: shDeep is 2, and the third name is what the text form shows.
enum TShade : std::uint8_t { shLight, shDark, shDeep };
const TValueNames kShadeNames{"shLight", "shDark", "shDeep"};
// Names for the bits of Parts, lowest bit first. The value 0b101 has bits 0 and 2 set and so is
// written as [paLeft, paTop].
const TValueNames kPartNames{"paLeft", "paRight", "paTop"};

// A sub-object with a published float and a binary property of its own.
class TBox : public TPersistent {
public:
  // Registered with a default of 1, so a box left at this width adds no line to the stream. Root's
  // box is set to 2.5 and is written as Box.Width.
  float Width = 1;
  std::string Payload;
  float GetWidth() const { return Width; }
  void SetWidth(float v) { Width = v; }
  // Payload is not in the published table; it reaches the stream through these two callbacks. The
  // last argument says whether there is anything to write, which is why the children in kFixture,
  // whose payloads are empty, have no Box.Payload line.
  void DefineProperties(TFiler& filer) override {
    filer.DefineBinaryProperty(
        "Payload",
        [this](TStream& s) {
          // The stream passed in holds just this property's bytes, so its size is the payload's
          // length. The string must have that length before the read, since ReadBuffer writes
          // straight into its storage.
          Payload.assign(static_cast<std::size_t>(s.Size()), '\0');
          if (!Payload.empty()) s.ReadBuffer(Payload.data(), static_cast<std::int64_t>(Payload.size()));
        },
        [this](TStream& s) { s.WriteBuffer(Payload.data(), static_cast<std::int64_t>(Payload.size())); },
        !Payload.empty());
  }
};

class TPin : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  // The default registered for X is 0 as well, so an untouched pin is streamed as an item without
  // properties.
  int X = 0;
  int GetX() const { return X; }
  void SetX(int v) { X = v; }
};

class TPins : public TCollection {
protected:
  // Items made here are TPin, which is what makes the static_cast of Add() and Items() results to
  // TPin valid in the tests.
  std::unique_ptr<TCollectionItem> NewItem() override { return std::make_unique<TPin>(this); }
};

// A component with one property of each kind; its children are the TThings it owns.
class TThing : public TComponent {
public:
  explicit TThing(TComponent* owner) : TComponent(owner) { ++Live; }
  ~TThing() override { --Live; }
  // Constructions minus destructions over the whole process. A read that throws half way and leaks
  // part of its tree leaves this above zero.
  static inline int Live = 0;
  // Names in the order in which Loaded ran. It is shared by all instances, so it has to be cleared
  // before a read whose order is to be checked.
  static inline std::vector<std::string> LoadedOrder;

  int Count = 0;
  // Registered without a default, so it is written even when it equals 1: the children in kFixture
  // carry "Size = 1.0", while their Count of 0 leaves no line.
  float Size = 1;
  bool Flag = false;
  std::string Label;
  TShade Shade = shLight;
  std::uint8_t Parts = 0;
  TNotifyEvent OnPing;
  // A plain reference that owns nothing. Root and Child2 point at each other in the fixture, and
  // their lifetime depends on the component tree alone.
  TThing* Link = nullptr;
  TBox Box;
  TPins Pins;
  bool LinkedWhenLoaded = false;

  int GetCount() const { return Count; }
  void SetCount(int v) { Count = v; }
  float GetSize() const { return Size; }
  void SetSize(float v) { Size = v; }
  bool GetFlag() const { return Flag; }
  void SetFlag(bool v) { Flag = v; }
  const std::string& GetLabel() const { return Label; }
  void SetLabel(const std::string& v) { Label = v; }
  TShade GetShade() const { return Shade; }
  void SetShade(TShade v) { Shade = v; }
  std::uint8_t GetParts() const { return Parts; }
  void SetParts(std::uint8_t v) { Parts = v; }
  // Notes whether Link was already set when Loaded ran. For Root this proves that references are
  // resolved before the first Loaded call, because its Link names Child2, which comes later in the
  // stream.
  void Loaded() override {
    TComponent::Loaded();
    LinkedWhenLoaded = Link != nullptr;
    LoadedOrder.push_back(Name());
  }
};

// Registers the classes once per process: the static's initialiser runs on the first call and
// later calls do nothing. The inner braces end the builders of TBox and TPin before the one for
// TThing begins.
void RegisterThing() {
  static const bool done = [] {
    { TPublishedBuilder<TBox> b("TBox", ""); b.Single("Width", &TBox::GetWidth, &TBox::SetWidth, 1.0f); }
    { TPublishedBuilder<TPin> b("TPin", ""); b.Integer("X", &TPin::GetX, &TPin::SetX, 0); }
    // The order of the calls below is the order of the properties in the stream, so moving one
    // changes kFixture and the binary form. Stored applies to the Pins collection just before it
    // and leaves out an empty one.
    TPublishedBuilder<TThing> b("TThing", "");
    b.Creatable()
        .Integer("Count", &TThing::GetCount, &TThing::SetCount, 0)
        .Single("Size", &TThing::GetSize, &TThing::SetSize)
        .Boolean("Flag", &TThing::GetFlag, &TThing::SetFlag, false)
        .String("Label", &TThing::GetLabel, &TThing::SetLabel, "")
        .Enumeration("Shade", &TThing::GetShade, &TThing::SetShade, kShadeNames, shLight)
        .Set("Parts", &TThing::GetParts, &TThing::SetParts, kPartNames, 0)
        .Event("OnPing", &TThing::OnPing)
        .Component("Link", [](TThing* t) { return t->Link; },
                   [](TThing* t, TComponent* c) { t->Link = dynamic_cast<TThing*>(c); })
        .Object("Box", [](TThing* t) { return &t->Box; })
        .Collection("Pins", [](TThing* t) { return &t->Pins; }, [](TPins* p) { return p->Count(); },
                    [](TPins* p, int i) { return p->Items(i); }, [](TPins* p) { return p->Add(); },
                    [](TPins* p) { p->Clear(); })
        .Stored([](TThing* t) { return t->Pins.Count() > 0; })
        .Children([](TThing* t, const std::function<void(TComponent*)>& proc) {
          // Hands over direct children only, in the order they joined their owner. Grandchild is
          // reached when Child1 is written in its turn.
          for (int i = 0; i < t->ComponentCount(); ++i)
            if (auto* child = dynamic_cast<TThing*>(t->Components(i))) proc(child);
        });
    // The handler does nothing, since the tests look at its name and never call it. It must be
    // registered before MakeFixture asks for "RootPing".
    RegisterEventHandler<void(TObject*)>("RootPing", [](TObject*) {});
    return true;
  }();
  (void)done;
}

// The exact text of the tree MakeFixture builds; a change to either needs the same change in the
// other. In the label a quote is doubled and the line feed stands outside the quotes as #10. The
// bytes of "ABC" appear in hex as 414243.
const char* const kFixture =
    "object Root: TThing\n"
    "  Count = 300\n"
    "  Size = 0.1\n"
    "  Flag = True\n"
    "  Label = 'it''s'#10'two'\n"
    "  Shade = shDeep\n"
    "  Parts = [paLeft, paTop]\n"
    "  OnPing = RootPing\n"
    "  Link = Child2\n"
    "  Box.Width = 2.5\n"
    "  Box.Payload = {\n"
    "    414243}\n"
    "  Pins = <\n"
    "    item\n"
    "      X = -7\n"
    "    end\n"
    "    item\n"
    "    end>\n"
    "  object Child1: TThing\n"
    "    Size = 1.0\n"
    "    object Grandchild: TThing\n"
    "      Size = -3e+38\n"
    "    end\n"
    "  end\n"
    "  object Child2: TThing\n"
    "    Size = 1.0\n"
    "    Link = Root\n"
    "  end\n"
    "end\n";

class ComponentStreams : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterThing();
    // The list outlives each test, so names from an earlier one would otherwise be counted here.
    TThing::LoadedOrder.clear();
  }
  // Runs after the test body has ended and its local trees are gone, so a count other than 0 means
  // a component was leaked or freed twice.
  void TearDown() override { EXPECT_EQ(TThing::Live, 0) << "components left alive"; }

  // Builds the tree described by kFixture. The children are made with a bare new because their
  // owner frees them; the caller holds the root alone. RegisterThing must have run first, for the
  // event handler's name.
  static std::unique_ptr<TThing> MakeFixture() {
    auto root = std::make_unique<TThing>(nullptr);
    root->SetName("Root");
    root->Count = 300;
    root->Size = 0.1f;
    root->Flag = true;
    root->Label = "it's\ntwo";
    root->Shade = shDeep;
    root->Parts = 0b101;
    root->OnPing = NamedEventHandler<TNotifyEvent>("RootPing");
    root->Box.Width = 2.5f;
    root->Box.Payload = "ABC";
    static_cast<TPin*>(root->Pins.Add())->X = -7;
    // A second pin left at its default, to show that an empty item is still written and counted
    // when read back.
    root->Pins.Add();
    auto* child1 = new TThing(root.get());
    child1->SetName("Child1");
    auto* grandchild = new TThing(child1);
    grandchild->SetName("Grandchild");
    grandchild->Size = -3e38f;
    auto* child2 = new TThing(root.get());
    child2->SetName("Child2");
    // Together with the root's Link this makes a cycle: one reference points back to a component
    // already read, the other forward to one not yet read.
    child2->Link = root.get();
    root->Link = child2;
    return root;
  }
};

}  // namespace

TEST_F(ComponentStreams, WritesTheTextForm) {
  const auto root = MakeFixture();
  EXPECT_EQ(ComponentToString(root.get(), TComponentStreamFormat::csfText), kFixture);
}

TEST_F(ComponentStreams, TheTwoFormsConvertIntoEachOther) {
  const auto root = MakeFixture();
  const std::string binary = ComponentToString(root.get(), TComponentStreamFormat::csfBinary);
  EXPECT_EQ(binary.substr(0, 4), "TPF0");
  // A name is stored as a length byte and its characters: 6, then the six letters of TThing, seven
  // bytes after the four of the signature.
  EXPECT_EQ(binary.substr(4, 7), "\x06TThing");
  EXPECT_EQ(ObjectBinaryToText(binary), kFixture);
  // Decimals of the text read as doubles, not as the singles they were written from: the
  // bytes may differ there, the text and the values read from it do not.
  EXPECT_EQ(ObjectBinaryToText(ObjectTextToBinary(kFixture)), kFixture);
  // Without decimals the bytes are fully determined by the text, so the binary form can be
  // compared exactly. The value -40000 lies below -32768 and therefore needs a 32-bit integer.
  const std::string noFloats = "object A: TThing\n  Count = -40000\n  Flag = False\n  Link = nil\nend\n";
  EXPECT_EQ(ObjectBinaryToText(ObjectTextToBinary(noFloats)), noFloats);
  // -40000 is 0xFFFF63C0, stored low byte first as C0 63 FF FF. The literal is split where the
  // next letter is a hex digit, which would otherwise join the escape before it. The length 38 is
  // given because the text contains zero bytes. The last two zeros end the property list and the
  // list of children.
  EXPECT_EQ(ObjectTextToBinary(noFloats),
            std::string("TPF0\x06TThing\x01" "A\x05" "Count\x04\xC0\x63\xFF\xFF\x04" "Flag\x08\x04Link\x0D\x00\x00", 38));
}

TEST_F(ComponentStreams, ReadsTheTreeResolvesReferencesThenRunsLoaded) {
  for (const auto format : {TComponentStreamFormat::csfText, TComponentStreamFormat::csfBinary}) {
    TThing::LoadedOrder.clear();
    // The original tree is a temporary and is gone after this statement, so nothing read below can
    // come from it.
    const std::string bytes = ComponentToString(MakeFixture().get(), format);
    std::unique_ptr<TComponent> read = ComponentFromString(bytes);
    auto* root = dynamic_cast<TThing*>(read.get());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Count, 300);
    EXPECT_EQ(root->Size, 0.1f);
    EXPECT_EQ(root->Label, "it's\ntwo");
    EXPECT_EQ(root->Shade, shDeep);
    EXPECT_EQ(root->Parts, 0b101);
    EXPECT_EQ(EventHandlerName(root->OnPing), "RootPing");
    EXPECT_EQ(root->Box.Width, 2.5f);
    EXPECT_EQ(root->Box.Payload, "ABC");
    ASSERT_EQ(root->Pins.Count(), 2);
    EXPECT_EQ(static_cast<TPin*>(root->Pins.Items(0))->X, -7);
    ASSERT_EQ(root->ComponentCount(), 2);
    auto* child2 = static_cast<TThing*>(root->FindComponent("Child2"));
    ASSERT_NE(child2, nullptr);
    EXPECT_EQ(root->Link, child2);  // a reference to a component read later
    EXPECT_EQ(child2->Link, root);
    EXPECT_TRUE(root->LinkedWhenLoaded);
    // Loaded runs on a parent before its children and goes depth first, in stream order.
    EXPECT_EQ(TThing::LoadedOrder, (std::vector<std::string>{"Root", "Child1", "Grandchild", "Child2"}));
    EXPECT_FALSE(root->HasState(csLoading));
    // Writing the tree again must give the same bytes, which also covers properties not compared
    // one by one above.
    EXPECT_EQ(ComponentToString(root, format), bytes);
  }
}

TEST_F(ComponentStreams, BadTextFailsNamingTheLine) {
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"unknown class", "object A: TThing\n  object B: TNope\n  end\nend\n", "Class TNope not found at line 2"},
      {"unknown property", "object A: TThing\n  Count = 1\n  Colour = 2\nend\n",
       "Error reading A.Colour: Property does not exist at line 3"},
      {"unknown sub-object", "object A: TThing\n  Lid.Width = 2.0\nend\n",
       "Error reading A.Lid.Width: Property does not exist at line 2"},
      {"wrong kind", "object A: TThing\n  Shade = 3\nend\n", "Error reading A.Shade: Invalid property value at line 2"},
      {"unknown value name", "object A: TThing\n  Shade = shPale\nend\n",
       "Error reading A.Shade: Invalid property value at line 2"},
      {"unknown set element", "object A: TThing\n  Parts = [paLeft, paMiddle]\nend\n",
       "Error reading A.Parts: Invalid property value at line 2"},
      {"integer beyond 32 bits", "object A: TThing\n  Count = 4294967296\nend\n",
       "Error reading A.Count: Invalid property value at line 2"},
      {"float beyond a single", "object A: TThing\n  Size = 1e39\nend\n",
       "Error reading A.Size: Invalid property value at line 2"},
      {"text for a number", "object A: TThing\n  Count = 'one'\nend\n",
       "Error reading A.Count: Invalid property value at line 2"},
      {"unknown reference", "object A: TThing\n\n  Link = Nobody\nend\n",
       "Error reading A.Link: Component Nobody not found at line 3"},
      {"unknown event handler", "object A: TThing\n  OnPing = Nowhere\nend\n",
       "Error reading A.OnPing: Event handler Nowhere not found at line 2"},
      {"binary for an ordinary property", "object A: TThing\n  Count = {00}\nend\n",
       "Error reading A.Count: Invalid property value at line 2"},
      {"binary property nobody declares", "object A: TThing\n  Box.Lid = {00}\nend\n",
       "Error reading A.Box.Lid: Property does not exist at line 2"},
      {"missing end", "object A: TThing\n  Count = 1\n", "Identifier expected at line 3"},
      {"missing value", "object A: TThing\n  Count =\nend\n", "Identifier expected at line 4"},
      {"unterminated string", "object A: TThing\n  Label = 'abc\nend\n", "Unterminated string at line 2"},
      {"odd hex digits", "object A: TThing\n  Box.Payload = {414}\nend\n", "Invalid binary value at line 2"},
      {"text after the end", "object A: TThing\nend\nobject B: TThing\nend\n", "End of file expected at line 3"},
      {"not an object", "thing A: TThing\nend\n", "'object' expected at line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessageOf([&] { ComponentFromString(c.text); }), c.message);
    // Components created before the error must have been freed by the time the exception arrives
    // here.
    EXPECT_EQ(TThing::Live, 0);
  }
}

TEST_F(ComponentStreams, DeepNestingIsRefused) {
  std::string objects, ends;
  // The loop makes MaxComponentNesting + 2 objects, each inside the one before, and closes them
  // all, so depth is the one thing wrong with the text.
  for (int i = 0; i <= MaxComponentNesting + 1; ++i) {
    objects += "object T" + std::to_string(i) + ": TThing\n";
    ends += "end\n";
  }
  EXPECT_NE(MessageOf([&] { ComponentFromString(objects + ends); }).find("nested too deeply"), std::string::npos);
  // Value lists have a nesting limit of their own. A reader that recursed once per bracket without
  // one could exhaust the stack on 100000 of them.
  std::string lists = "object A: TThing\n  Count = " + std::string(100000, '(') + "\nend\n";
  EXPECT_NE(MessageOf([&] { ComponentFromString(lists); }).find("Values nested too deeply at line 2"),
            std::string::npos);
  // The binary form, nested just as deep, is refused by its reader as well.
  std::string binary = "TPF0";
  // Nine bytes open an object: the length 6, TThing, a zero length for its empty name, and a zero
  // that ends its empty property list. The explicit 9 keeps the trailing zeros in the string.
  for (int i = 0; i <= MaxComponentNesting + 1; ++i) binary += std::string("\x06TThing\x00\x00", 9);
  // One zero for each object opened above ends its list of children.
  binary += std::string(static_cast<std::size_t>(MaxComponentNesting + 2), '\0');
  EXPECT_NE(MessageOf([&] { ComponentFromString(binary); }).find("nested too deeply"), std::string::npos);
}

TEST_F(ComponentStreams, EveryTruncationOfABinaryStreamFailsCleanly) {
  const std::string binary = ComponentToString(MakeFixture().get(), TComponentStreamFormat::csfBinary);
  // Goes through each proper prefix, from no bytes at all to all but the last one.
  for (std::size_t n = 0; n < binary.size(); ++n) {
    SCOPED_TRACE(n);
    const std::string message = MessageOf([&] { ComponentFromString(binary.substr(0, n)); });
    EXPECT_NE(message, "no exception");
    EXPECT_EQ(TThing::Live, 0);
  }
  // Every truncation of the text form, likewise.
  const std::string text = kFixture;
  // Stops one short of the binary loop: the text without its final line feed is still complete and
  // would be read without an error.
  for (std::size_t n = 0; n + 1 < text.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_NE(MessageOf([&] { ComponentFromString(text.substr(0, n)); }), "no exception");
  }
}

TEST_F(ComponentStreams, LengthsBeyondTheStreamFailAtTheirOffset) {
  const std::string binary = ComponentToString(MakeFixture().get(), TComponentStreamFormat::csfBinary);
  // The label is a short string; the payload of Box.Payload a 32-bit length.
  std::string longLabel = binary;
  // Skips the length byte and the five letters of Label, which leads to the byte that gives the
  // kind of the value.
  const std::size_t label = longLabel.find("\x05Label") + 6;
  ASSERT_EQ(longLabel[label], '\x06');
  // The label has 8 bytes, so the four length bytes become 08 69 74 27, or 0x27746908 read low
  // byte first: some 662 million. The error reports the offset where the value starts.
  longLabel[label] = '\x0C';  // a long string: four length bytes, here "\x08it's" = huge
  EXPECT_EQ(MessageOf([&] { ComponentFromString(longLabel); }),
            Format("Error reading Root.Label: Stream read error at byte offset %zu", label));

  std::string longPayload = binary;
  const std::size_t payload = longPayload.find("Box.Payload") + 11;
  ASSERT_EQ(longPayload[payload], '\x0A');
  // The length becomes 0x7FFFFFF0, still positive as a signed 32-bit number but far beyond the
  // stream. It has to be checked against the bytes left before anything is allocated or read for
  // it.
  longPayload.replace(payload + 1, 4, "\xF0\xFF\xFF\x7F");
  EXPECT_EQ(MessageOf([&] { ComponentFromString(longPayload); }),
            Format("Error reading Root.Box.Payload: Stream read error at byte offset %zu", payload));

  // Of the 40 bytes kept, 35 follow the length byte, so a name of 255 cannot fit.
  std::string longName = binary.substr(0, 40);
  longName[4] = '\xFF';  // the class name's length
  EXPECT_EQ(MessageOf([&] { ComponentFromString(longName); }), "Stream read error at byte offset 4");
  longName = binary;
  // A length of 32 fits in the whole stream, so here it is the check of the name's characters that
  // has to fail.
  longName[4] = '\x20';  // a class name running into the properties
  EXPECT_EQ(MessageOf([&] { ComponentFromString(longName); }), "Invalid class name at byte offset 4");
  EXPECT_EQ(MessageOf([&] { ComponentFromString("TPF0"); }), "Stream read error at byte offset 4");
}

TEST_F(ComponentStreams, WritingRefusesWhatCannotBeReadBack) {
  auto root = MakeFixture();
  // Root.Link still points at Child2, but a reference is stored by name, and an empty name could
  // not be found again on reading.
  root->FindComponent("Child2")->SetName("");
  EXPECT_EQ(MessageOf([&] { ComponentToString(root.get(), TComponentStreamFormat::csfText); }),
            "Error writing Root.Link: the component referred to has no name");
  // Removes the first fault so that the infinite Size is the only one left.
  root->Link = nullptr;
  root->Size = std::numeric_limits<float>::infinity();
  EXPECT_EQ(MessageOf([&] { ComponentToString(root.get(), TComponentStreamFormat::csfText); }),
            "Error writing Root.Size: the value is not a finite number");
  TComponent plain(nullptr);
  EXPECT_EQ(MessageOf([&] { ComponentToString(&plain, TComponentStreamFormat::csfText); }),
            "Class TComponent not found");
}

TEST_F(ComponentStreams, FloatTextReadsBackExactly) {
  // 16777217 is 2^24 + 1, which a single cannot hold, so the literal is already 16777216. The list
  // also has the largest single, the smallest denormal and a whole number.
  for (const float f : {0.1f, 1.0f / 3, 16777217.0f, 3.4028235e38f, 1e-45f, -0.0f, 75.0f}) {
    SCOPED_TRACE(f);
    const std::string text = FloatToStreamText(f, true);
    // A point or an exponent marks the text as a decimal; without one 75 would look like an
    // integer.
    EXPECT_NE(text.find_first_of(".e"), std::string::npos);
    EXPECT_EQ(static_cast<float>(std::stod(text)), f);
  }
}
