/*
 * Checks the tagged binary archive format, from single values up to nested object lists.
 * TBinaryWriter and TBinaryReader turn values into tagged bytes and back, the persistent classes
 * build WriteArchive and ReadArchive on them, and the Store and Restore methods run these over a
 * string or a file. Many expected archives are spelled out byte by byte, so that a mistake made
 * alike in writer and reader still shows. Classes have to be registered before a list can create
 * them by name. The archive classes count their live instances in vLive, which reveals objects
 * leaked by a failed read.
 */
#include <Nuv/PersistentClasses.h>

#include <Nuv/ApplicationFileIO.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <bit>
#include <random>

using namespace nuv;

namespace {

// Takes ints so that bytes above 0x7F can be written in hex without a narrowing error; the cast
// keeps the low eight bits.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

template <class F> std::string Written(F&& write) {
  TMemoryStream m;
  {
    // The block ends the writer's life before the bytes are taken, so the result does not depend
    // on when the writer passes them on.
    TBinaryWriter w(m);
    write(w);
  }
  return m.Bytes();
}

int vLive = 0;  // persistent test objects alive

// Two archive classes with one value of every kind between them.
class TArchA : public TPersistentObject {
public:
  NUV_PERSISTENT_OBJECT(TArchA)
  TArchA() { ++vLive; }
  ~TArchA() override { --vLive; }
  std::int32_t Number = 0;
  std::string Text;
  // The stream carries no field names, so the order here must match ReadArchive exactly, with the
  // version first. Number 1 and Text "x" give the bytes 2 0, 2 1, 6 1 'x'.
  void WriteArchive(TVirtualWriter& w) const override {
    w.WriteInteger(0);
    w.WriteInteger(Number);
    w.WriteString(Text);
  }
  void ReadArchive(TVirtualReader& r) override {
    const auto v = r.ReadInteger();
    // Stops before a field is changed, so an archive of an unknown version leaves the object as it
    // was.
    if (v != 0) RaiseUnknownVersion(v);
    Number = r.ReadInteger();
    Text = r.ReadString();
  }
};

class TArchB : public TPersistentObject {
public:
  NUV_PERSISTENT_OBJECT(TArchB)
  TArchB() { ++vLive; }
  ~TArchB() override { --vLive; }
  double Value = 0;
  bool Flag = false;
  // Takes 14 bytes whatever the values: 2 for the version, 11 for the float with its tag, and 1
  // for the flag, whose tag is also its value.
  void WriteArchive(TVirtualWriter& w) const override {
    w.WriteInteger(0);
    w.WriteFloat(Value);
    w.WriteBoolean(Flag);
  }
  void ReadArchive(TVirtualReader& r) override {
    const auto v = r.ReadInteger();
    if (v != 0) RaiseUnknownVersion(v);
    Value = r.ReadFloat();
    Flag = r.ReadBoolean();
  }
};

// Has the archive of TArchA, with four signature bytes in front.
class TSigned : public TArchA {
public:
  NUV_PERSISTENT_OBJECT(TSigned)
  std::string ArchiveSignature() const override { return "SIG1"; }
};

// Registered but not a TPersistentObject, for the case of a list that names a class which is found
// and yet cannot be read from an archive.
class TNotArchived : public TPersistent {};

// Registers the classes while the program initialises its globals, so that lists in the tests can
// create objects from their names.
const bool vRegistered = [] {
  RegisterClass<TArchA>("TArchA");
  RegisterClass<TArchB>("TArchB");
  RegisterClass<TNotArchived>("TNotArchived");
  return true;
}();

// Integers take the smallest of the tags 2, 3 and 4 that holds them, with 1, 2 or 4 bytes, low
// byte first: -0x12345678 is 0xEDCBA988 and gives 88 A9 CB ED. Floats are 10-byte extended values,
// 8 bytes of mantissa and then sign and exponent: -2.5 is -1.25 times 2, so the mantissa starts
// with 0xA0 and the last two bytes form 0xC000.
TEST(PersistentClasses, WriterEncodesEveryValueKind) {
  struct Case { const char* name; std::function<void(TBinaryWriter&)> write; std::string bytes; };
  // Strings up to 255 bytes use tag 6 with a one-byte length, longer ones tag 12 with four. Valid
  // UTF-8 with non-ASCII characters gets tag 20; "\xE9t" is not valid UTF-8 and so stays with tag
  // 6. Write adds neither tag nor length.
  const Case cases[] = {
      {"int8 max", [](auto& w) { w.WriteInteger(127); }, Bytes({2, 0x7F})},
      {"int8 min", [](auto& w) { w.WriteInteger(-128); }, Bytes({2, 0x80})},
      {"int16 above int8", [](auto& w) { w.WriteInteger(128); }, Bytes({3, 0x80, 0x00})},
      {"int16 min", [](auto& w) { w.WriteInteger(-32768); }, Bytes({3, 0x00, 0x80})},
      {"int32 above int16", [](auto& w) { w.WriteInteger(32768); }, Bytes({4, 0x00, 0x80, 0, 0})},
      {"int32 negative", [](auto& w) { w.WriteInteger(-0x12345678); }, Bytes({4, 0x88, 0xA9, 0xCB, 0xED})},
      {"false true", [](auto& w) { w.WriteBoolean(false); w.WriteBoolean(true); }, Bytes({8, 9})},
      {"list", [](auto& w) { w.WriteListBegin(); w.WriteListEnd(); }, Bytes({1, 0})},
      {"short string", [](auto& w) { w.WriteString("Ab"); }, Bytes({6, 2, 'A', 'b'})},
      {"255 bytes", [](auto& w) { w.WriteString(std::string(255, 'x')); }, Bytes({6, 255}) + std::string(255, 'x')},
      {"256 bytes", [](auto& w) { w.WriteString(std::string(256, 'y')); }, Bytes({12, 0, 1, 0, 0}) + std::string(256, 'y')},
      {"utf-8 text", [](auto& w) { w.WriteString("\xC3\xA9t\xC3\xA9"); }, Bytes({20, 5, 0, 0, 0}) + "\xC3\xA9t\xC3\xA9"},
      {"8-bit bytes", [](auto& w) { w.WriteString("\xE9t"); }, Bytes({6, 2, 0xE9, 't'})},
      {"float one", [](auto& w) { w.WriteFloat(1.0); }, Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F})},
      {"float -2.5", [](auto& w) { w.WriteFloat(-2.5); }, Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0})},
      {"raw", [](auto& w) { w.Write("\x01\x02\x03", 3); }, Bytes({1, 2, 3})},
      {"binary", [](auto& w) { w.WriteBinary("xyz"); }, Bytes({10, 3, 0, 0, 0, 'x', 'y', 'z'})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Written(c.write), c.bytes);
  }
  // The reader refuses NaN, so the writer must not put one into an archive.
  EXPECT_THROW(Written([](auto& w) { w.WriteFloat(NAN); }), EWriteError);
}

TEST(PersistentClasses, ReaderReadsBackWhatTheWriterWrote) {
  const std::string big(70000, 'q');  // larger than the reader's buffer
  const std::string bytes = Written([&](TBinaryWriter& w) {
    w.WriteInteger(-5);
    w.WriteInteger(-300);
    w.WriteInteger(1 << 30);
    w.WriteString("\xE9t");
    w.WriteString("\xC3\xA9");
    w.WriteString(big);
    // Subnormal as a double but normal in the extended format, whose exponent reaches lower; it
    // has to survive both conversions exactly.
    w.WriteFloat(-1e-310);
    w.WriteListBegin();
    w.WriteBoolean(true);
    w.WriteListEnd();
    w.Write("RAW", 3);
  });
  TMemoryStream m(bytes);
  {
    TBinaryReader r(m);
    EXPECT_EQ(r.ReadInteger(), -5);
    EXPECT_EQ(r.ReadInteger(), -300);
    EXPECT_EQ(r.ReadInteger(), 1 << 30);
    EXPECT_EQ(r.ReadString(), "\xE9t");
    EXPECT_EQ(r.ReadString(), "\xC3\xA9");
    EXPECT_EQ(r.ReadString(), big);
    EXPECT_EQ(r.ReadFloat(), -1e-310);
    // NextValue only looks ahead: ReadListBegin still finds the tag. EndOfList below likewise
    // leaves the end marker for ReadListEnd.
    EXPECT_EQ(r.NextValue(), vaList);
    r.ReadListBegin();
    EXPECT_FALSE(r.EndOfList());
    EXPECT_TRUE(r.ReadBoolean());
    EXPECT_TRUE(r.EndOfList());
    r.ReadListEnd();
    // Takes two of the three raw bytes, so one is left and the position checked below is the size
    // less one. The reader's life ends before that check.
    char raw[2];
    r.Read(raw, 2);
    EXPECT_EQ(std::string(raw, 2), "RA");
  }
  // The reader read ahead, but leaves the stream right after what it consumed.
  EXPECT_EQ(m.Position(), static_cast<std::int64_t>(bytes.size()) - 1);
}

#if LDBL_MANT_DIG == 64
// On x86 the compiler's long double is the 10-byte format: an independent oracle.
TEST(PersistentClasses, ExtendedCodingMatchesTheHardwareFormat) {
  // A fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 rng(1234);
  const double specials[] = {0.0, -0.0, 1.0, DBL_MAX, -DBL_MIN, DBL_MIN / 3, 4.9e-324, -HUGE_VAL, 0.1};
  auto check = [](double d) {
    std::uint8_t mine[10];
    EncodeExtended(d, mine);
    long double ld = d;
    // Compares 10 bytes because the rest of a long double is padding. Comparing bytes also tells
    // -0.0 from 0.0, which == would not.
    EXPECT_EQ(std::memcmp(mine, &ld, 10), 0) << d;
    double back = 0;
    DecodeExtended(mine, back);
    EXPECT_EQ(std::memcmp(&back, &d, 8), 0) << d;
  };
  for (double d : specials) check(d);
  // Clears the exponent bits of a random number and sets an exponent from 0 to 0x7FE. 0x7FF is
  // left out because it means infinity or NaN; sign and mantissa stay random.
  for (int i = 0; i < 20000; ++i) check(std::bit_cast<double>((rng() & ~0x7FF0000000000000ull) | ((rng() % 0x7FF) << 52)));
  // Decoding rounds like the hardware for every finite extended in the double range and
  // below it (subnormal results, ties to even).
  for (int i = 0; i < 200000; ++i) {
    std::uint8_t b[10];
    // The extended format stores the leading one of the mantissa. Without it the pattern would be
    // an unnormal, which the decoder reports as Invalid.
    const std::uint64_t mant = rng() | (1ull << 63);
    // Covers the true exponents -1100 to 1023. Doubles end at 2^-1074, so the lowest values round
    // to zero and those above them become subnormal.
    const unsigned exp = 16383 - 1100 + static_cast<unsigned>(rng() % 2124);  // spans underflow to max
    std::memcpy(b, &mant, 8);
    const std::uint16_t top = static_cast<std::uint16_t>(exp | ((rng() & 1) << 15));
    std::memcpy(b + 8, &top, 2);
    long double ld;
    std::memcpy(&ld, b, 10);
    double mine = 0;
    const auto status = DecodeExtended(b, mine);
    const double hw = static_cast<double>(ld);
    // At exponent 1023 a mantissa of nearly all ones rounds up past the largest double. The
    // hardware then gives infinity, where the decoder has to report OutOfRange.
    if (std::isinf(hw)) {
      EXPECT_EQ(status, TExtendedDecode::OutOfRange);
    } else {
      EXPECT_EQ(status, TExtendedDecode::Ok);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(mine), std::bit_cast<std::uint64_t>(hw)) << i;
    }
  }
}
#endif

// The last two bytes hold sign and exponent, and the byte before them the top of the mantissa.
// 0x4400 stands for 2^1025, beyond a double. Unnormal and pseudo zero have a non-zero exponent but
// no leading one. 2^-16382 is merely too small, which is Ok and not an error.
TEST(PersistentClasses, ExtendedDecodeClassifiesSpecialPatterns) {
  struct Case { const char* name; std::string bytes; TExtendedDecode status; };
  const Case cases[] = {
      {"infinity", Bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}), TExtendedDecode::NonFinite},
      {"nan", Bytes({1, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF}), TExtendedDecode::NonFinite},
      {"beyond double", Bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0x44}), TExtendedDecode::OutOfRange},
      {"unnormal", Bytes({0, 0, 0, 0, 0, 0, 0, 0x40, 0xFF, 0x3F}), TExtendedDecode::Invalid},
      {"pseudo zero", Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00}), TExtendedDecode::Invalid},
      {"deep underflow", Bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x00}), TExtendedDecode::Ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double v = 1;
    EXPECT_EQ(DecodeExtended(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), v), c.status);
  }
}

// A: version 0, number, text. B: version 0, float, flag.
std::string ArchA(int number, const std::string& text) {
  // Valid for numbers from -128 to 127 and ASCII texts up to 255 bytes; beyond that the writer
  // would choose tags other than the 2 and 6 fixed here.
  return Bytes({2, 0, 2, number, 6, static_cast<int>(text.size())}) + text;
}
std::string ArchB() { return Bytes({2, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0x00, 0x40, 9}); }  // 3.0, true

// Version 0 and the list-begin tag, then the objects, then the end marker 0. The first TArchA is
// introduced by its name; the second refers back to it with the integer 0, its index among the
// names met so far in this list.
const std::string kListABB =
    Bytes({2, 0, 1, 6, 6}) + "TArchA" + ArchA(1, "x") + Bytes({2, 0}) + ArchA(2, "yz") + Bytes({6, 6}) +
    "TArchB" + ArchB() + Bytes({0});

TEST(PersistentClasses, ObjectListNamesEachClassOnce) {
  TPersistentObjectList list;
  auto* a1 = new TArchA;
  a1->Number = 1;
  a1->Text = "x";
  auto* a2 = new TArchA;
  a2->Number = 2;
  a2->Text = "yz";
  auto* b = new TArchB;
  b->Value = 3;
  b->Flag = true;
  list.Add(a1);
  list.Add(a2);
  list.Add(b);
  EXPECT_EQ(list.StoreToText(), kListABB);

  TPersistentObjectList back;
  back.RestoreFromText(kListABB);
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(dynamic_cast<TArchA*>(back.Items(1))->Text, "yz");
  EXPECT_EQ(dynamic_cast<TArchB*>(back.Items(2))->Value, 3.0);
  EXPECT_EQ(back.StoreToText(), kListABB);
  // The lists hold raw pointers. Freeing both deletes all six objects, the three made here and the
  // three read back, which brings vLive to 0.
  back.ClearAndFree();
  list.ClearAndFree();
  EXPECT_EQ(vLive, 0);
}

TEST(PersistentClasses, NestedListsReadFromAnArchiveAreFreedWithTheirItems) {
  // The inner list names TArchA itself, and the two zeros at the end close first the inner and
  // then the outer list.
  const std::string bytes = Bytes({2, 0, 1, 6, 21}) + "TPersistentObjectList" + Bytes({2, 0, 1, 6, 6}) + "TArchA" +
                            ArchA(5, "in") + Bytes({0, 0});
  TPersistentObjectList outer;
  outer.RestoreFromText(bytes);
  ASSERT_EQ(outer.Count(), 1);
  EXPECT_EQ(vLive, 1);
  EXPECT_EQ(outer.StoreToText(), bytes);
  // No call here frees the inner list's items; vLive at 0 shows that freeing the outer list
  // reaches them.
  outer.ClearAndFree();
  EXPECT_EQ(vLive, 0);
  // Also when the nested list fails half-way through.
  EXPECT_THROW(outer.RestoreFromText(bytes.substr(0, bytes.size() - 2)), EReadError);
  EXPECT_EQ(outer.Count(), 0);
  EXPECT_EQ(vLive, 0);
}

TEST(PersistentClasses, ObjectListKeepsEmptySlotsAndRawValues) {
  TPersistentObjectList list;
  list.Add(nullptr);
  list.AddValue(-70000);
  const std::string bytes = list.StoreToText();
  // Tag 8 introduces a slot without an object, and the integer after it is the raw value. An empty
  // slot is written as value 0 and is read back as empty, not as a value. -70000 is 0xFFFEEE90, so
  // it needs tag 4.
  EXPECT_EQ(bytes, Bytes({2, 0, 1, 8, 2, 0, 8, 4, 0x90, 0xEE, 0xFE, 0xFF, 0}));
  TPersistentObjectList back;
  back.RestoreFromText(bytes);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_FALSE(back.IsValue(0));
  EXPECT_EQ(back.Items(0), nullptr);
  EXPECT_TRUE(back.IsValue(1));
  EXPECT_EQ(back.Values(1), -70000);
  EXPECT_THROW(back.Items(2), EListError);
}

TEST(PersistentClasses, ObjectListGrowsByItsStep) {
  TPersistentObjectList list;
  for (int i = 0; i < 16; ++i) list.Add(nullptr);
  EXPECT_EQ(list.Capacity(), 16);
  list.Add(nullptr);
  EXPECT_EQ(list.Capacity(), 32);
  // Add grew the capacity from 16 to 32, but SetCount reserves exactly the 40 slots asked for, not
  // 48, and fills the new ones with null.
  list.SetCount(40);
  EXPECT_EQ(list.Capacity(), 40);
  EXPECT_EQ(list.Items(39), nullptr);
  list.Clear();
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(PersistentClasses, AssignAndDuplicateCopyThroughTheArchive) {
  TArchA a;
  a.Number = 9;
  a.Text = "nine";
  TArchA copy;
  copy.Assign(&a);
  EXPECT_EQ(copy.Number, 9);
  EXPECT_EQ(copy.Text, "nine");
  // Returns an owning pointer to a base class, so the cast below proves that the copy has the
  // class of the original.
  auto dup = a.Duplicate();
  ASSERT_NE(dynamic_cast<TArchA*>(dup.get()), nullptr);
  EXPECT_EQ(dynamic_cast<TArchA*>(dup.get())->Text, "nine");
  TArchB b;
  try {
    // The two classes are unrelated, so the copy is refused; the message names the source first
    // and then the target.
    copy.Assign(&b);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TArchB to a TArchA");
  }
  TArchA fresh;
  fresh.RestoreFromText(a.StoreToText());
  EXPECT_EQ(fresh.Text, "nine");
}

TEST(PersistentClasses, SignatureIsRawAndChecked) {
  TSigned s;
  s.Text = "t";
  const std::string bytes = s.StoreToText();
  EXPECT_EQ(bytes, "SIG1" + ArchA(0, "t"));
  TArchA plain;
  EXPECT_EQ(plain.StoreToText().substr(0, 2), Bytes({2, 0}));  // no signature bytes
  TSigned back;
  // The second text is shorter than the signature. It has to give the same error as a wrong
  // signature, not a stream read error.
  for (const std::string& bad : {std::string("SIG2") + ArchA(0, "t"), std::string("SI")}) {
    try {
      back.RestoreFromText(bad);
      FAIL();
    } catch (const EInvalidFileSignature& e) {
      EXPECT_STREQ(e.what(), "Invalid file signature");
    }
  }
}

TEST(PersistentClasses, UnknownVersionNamesClassAndVersion) {
  TArchA a;
  try {
    // The archive holds nothing but the version, the integer 2. It must be refused before the
    // absent Number can cause a read error.
    a.RestoreFromText(Bytes({2, 2}));
    FAIL();
  } catch (const EFilerException& e) {
    EXPECT_STREQ(e.what(), "TArchA : unknown archive version 2");
  }
}

TEST(PersistentClasses, FilesGoThroughTheFactory) {
  const std::string name = testing::TempDir() + "/persistent_list.bin";
  TArchA a;
  a.Number = -3;
  a.StoreToFile(name);
  TArchA back;
  back.RestoreFromFile(name);
  EXPECT_EQ(back.Number, -3);
  {  // a truncated file: the error names the file and the offset
    auto f = CreateFileStream(name, fmCreate);
    // Version 0 and then an integer tag without its byte. The error gives offset 2, where the
    // broken value starts, not 3, where the data ends.
    f->WriteBuffer("\x02\x00\x02", 3);
  }
  try {
    back.RestoreFromFile(name);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), name + ": Stream read error at byte offset 2");
  }
  // An installed factory serves every file.
  std::string served = ArchA(44, "m");
  vAFIOCreateFileStream = [&](const std::string& fileName, std::uint16_t mode) -> std::unique_ptr<TStream> {
    EXPECT_EQ(fileName, "virtual:a");
    EXPECT_EQ(mode, fmOpenRead | fmShareDenyWrite);
    return std::make_unique<TMemoryStream>(served);
  };
  back.RestoreFromFile("virtual:a");
  // The factory is global and refers to served, a local of this test, so it must not stay
  // installed.
  vAFIOCreateFileStream = nullptr;
  EXPECT_EQ(back.Number, 44);
  {
    // The handler serves files as long as io lives. The last check, after the block, reaches the
    // file system again and fails there.
    TApplicationFileIO io(nullptr);
    io.OnFileStream = [&](const std::string&, std::uint16_t) -> std::unique_ptr<TStream> {
      return std::make_unique<TMemoryStream>(ArchA(45, ""));
    };
    back.RestoreFromFile("virtual:b");
    EXPECT_EQ(back.Number, 45);
  }
  EXPECT_THROW(back.RestoreFromFile("/nonexistent/x.bin"), EInOutError);
}

// Offsets and messages of malformed value streams, read through TArchB and TArchA.
TEST(PersistentClasses, ValueReaderRejectsBadInput) {
  struct Case { const char* name; std::string bytes; bool asB; std::string message; };
  // An offset in a message is that of the tag of the bad value, not of the byte where reading
  // broke off: with the version at 0 and Number at 2, a bad Text gives 4 even if its length or its
  // contents are at fault. In a TArchB the float fills offsets 2 to 12, so a bad flag gives 13.
  const Case cases[] = {
      {"empty", "", false, "Stream read error at byte offset 0"},
      {"string for integer", Bytes({6, 1, 'a'}), false, "Invalid property value at byte offset 0"},
      {"unknown tag", Bytes({2, 0, 0x63}), false, "Invalid property value at byte offset 2"},
      {"huge tag-12 length", Bytes({2, 0, 2, 1, 12, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}), false,
       "Stream read error at byte offset 4"},
      {"huge tag-20 length", Bytes({2, 0, 2, 1, 20, 0xFF, 0xFF, 0xFF, 0x7F}), false,
       "Stream read error at byte offset 4"},
      {"short string beyond end", Bytes({2, 0, 2, 1, 6, 9, 'a'}), false, "Stream read error at byte offset 4"},
      {"invalid utf-8", Bytes({2, 0, 2, 1, 20, 2, 0, 0, 0, 0xC3, 0x28}), false,
       "Invalid UTF-8 string at byte offset 4"},
      {"overlong utf-8", Bytes({2, 0, 2, 1, 20, 2, 0, 0, 0, 0xC0, 0xAF}), false,
       "Invalid UTF-8 string at byte offset 4"},
      {"surrogate utf-8", Bytes({2, 0, 2, 1, 20, 3, 0, 0, 0, 0xED, 0xA0, 0x80}), false,
       "Invalid UTF-8 string at byte offset 4"},
      {"infinite float", Bytes({2, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F, 9}), true,
       "Invalid floating-point value at byte offset 2"},
      {"nan float", Bytes({2, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF, 9}), true,
       "Invalid floating-point value at byte offset 2"},
      {"float beyond double", Bytes({2, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0x7F, 9}), true,
       "Invalid floating-point value at byte offset 2"},
      {"integer for float", Bytes({2, 0, 2, 0, 9}), true, "Invalid property value at byte offset 2"},
      {"integer for boolean", Bytes({2, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F, 2, 0}), true,
       "Invalid property value at byte offset 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TArchA a;
    TArchB b;
    try {
      if (c.asB)
        b.RestoreFromText(c.bytes);
      else
        a.RestoreFromText(c.bytes);
      FAIL() << "no exception";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // Truncation at every offset of a valid archive.
  TArchB b;
  b.Value = 3;
  const std::string whole = b.StoreToText();
  // The whole archive has 14 bytes; n ends at 13, where just the flag is gone.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    TArchB t;
    EXPECT_THROW(t.RestoreFromText(whole.substr(0, n)), EReadError);
  }
}

TEST(PersistentClasses, ObjectListReaderRejectsBadInput) {
  const std::string head = Bytes({2, 0, 1});
  // Each level names the class again: class indexes belong to one list.
  std::string deep = head;
  // Each level adds 26 bytes: 2 for tag and length, 21 for the name and 3 for the head. The list
  // at depth 64 below the outermost thus has its version at 26 * 64 = 1664 and its list-begin tag
  // at 1666, the offset expected below.
  for (int i = 0; i < 100; ++i) deep += Bytes({6, 21}) + "TPersistentObjectList" + head;
  struct Case { const char* name; std::string bytes; std::string message; };
  // The head takes offsets 0 to 2, so faults in the first class reference give 3. The index case
  // uses 0 before a class has been named. In the raw value case tag 8 itself is fine, and the
  // error lies with the non-integer after it at 4.
  const Case cases[] = {
      {"version", Bytes({2, 1, 1, 0}), "TPersistentObjectList : unknown archive version 1"},
      {"version as string", Bytes({6, 1, 'a'}), "Invalid property value at byte offset 0"},
      {"no list begin", Bytes({2, 0, 8}), "Invalid property value at byte offset 2"},
      {"unknown tag", head + Bytes({7, 1, 'a', 0}), "Broken ObjectList archive at byte offset 3"},
      {"utf-8 class name", head + Bytes({20, 1, 0, 0, 0, 'a', 0}), "Broken ObjectList archive at byte offset 3"},
      {"class index beyond", head + Bytes({2, 0, 0}), "Broken ObjectList archive at byte offset 3"},
      {"huge class name", head + Bytes({12, 0xFF, 0xFF, 0xFF, 0xFF}), "Stream read error at byte offset 3"},
      {"unknown class", head + Bytes({6, 5}) + "TNone" + Bytes({0}), "Class TNone not found at byte offset 3"},
      {"not persistent", head + Bytes({6, 12}) + "TNotArchived" + Bytes({0}),
       "Class TNotArchived is not a persistent object class at byte offset 3"},
      {"raw value without integer", head + Bytes({8, 8}), "Invalid property value at byte offset 4"},
      {"deep nesting", deep, "Lists nested too deeply at byte offset " + std::to_string(2 + 26 * 64)},
      {"no list end", head + Bytes({8, 2, 0}), "Stream read error at byte offset 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPersistentObjectList list;
    try {
      list.RestoreFromText(c.bytes);
      FAIL() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // A failed read can leave finished objects in the list, which still have to be freed before
    // the count is checked.
    list.ClearAndFree();
    EXPECT_EQ(vLive, 0);
  }
  // Truncation at every offset: a clean error, and only completely read objects are kept.
  for (std::size_t n = 0; n < kListABB.size(); ++n) {
    SCOPED_TRACE(n);
    TPersistentObjectList list;
    EXPECT_THROW(list.RestoreFromText(kListABB.substr(0, n)), EReadError);
    // kListABB has no empty slots or raw values, so each slot kept stands for one live object. A
    // higher vLive would mean that a half-read object was leaked.
    EXPECT_EQ(vLive, list.Count());
    list.ClearAndFree();
  }
}

}  // namespace
