/*
 * Turns a tree of components into a tagged binary form or a text form, and builds the tree again
 * from either. Binary is the hub: TComponentWriter walks the published properties into bytes and
 * TBinaryToText renders those as text, while text input first goes through TTextToBinary, so that
 * TComponentReader alone checks classes and properties. A line map made during that conversion
 * lets the reader report text lines in place of byte offsets. References between components travel
 * as names; they are set once the whole tree has been read, and Loaded is called after that.
 */
#include <Nuv/ComponentStreams.h>

#include <Nuv/PersistentClasses.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

namespace nuv {

namespace {

// Has no terminating null, so each use passes the length 4 explicitly.
constexpr char kSignature[4] = {'T', 'P', 'F', '0'};

// ---------------------------------------------------------------------------------------
// Encoding of values

void PutByte(std::string& out, std::uint8_t b) { out += static_cast<char>(b); }

// Lowest byte first: 300 in two bytes gives 2C 01. A negative number cast to unsigned keeps its
// two's complement bytes, so -2 in one byte is FE.
void PutLE(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The length must fit one byte, hence the limit of 255. An empty string becomes a single zero
// byte, the same byte that closes property lists and sets, so an entry must never have an empty
// name.
void PutShortString(std::string& out, std::string_view s) {
  if (s.size() > 255) throw EWriteError(Format("Name too long: %.40s...", std::string(s).c_str()));
  PutByte(out, static_cast<std::uint8_t>(s.size()));
  out += s;
}

// Picks the narrowest signed width that holds the value: 127 takes one byte, 128 takes two (80 00)
// because a lone 80 would read back as -128.
void PutInteger(std::string& out, std::int64_t v) {
  if (v >= -128 && v <= 127) {
    PutByte(out, vaInt8);
    PutLE(out, static_cast<std::uint64_t>(v), 1);
  } else if (v >= -32768 && v <= 32767) {
    PutByte(out, vaInt16);
    PutLE(out, static_cast<std::uint64_t>(v), 2);
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    PutByte(out, vaInt32);
    PutLE(out, static_cast<std::uint64_t>(v), 4);
  } else {
    PutByte(out, vaInt64);
    PutLE(out, static_cast<std::uint64_t>(v), 8);
  }
}

// Single and double properties share this 10-byte form, so the stream does not say which one it
// was; TBinaryToText has to find out from the value itself.
void PutFloat(std::string& out, double v) {
  std::uint8_t bytes[10];
  EncodeExtended(v, bytes);
  PutByte(out, vaExtended);
  out.append(reinterpret_cast<const char*>(bytes), 10);
}

// The UTF-8 tag is used only for text that has non-ASCII characters and is valid, so the check in
// TByteCursor::String accepts what is written here. ASCII text, and bytes that are not valid
// UTF-8, go out as they are: up to 255 bytes with a one-byte length, from 256 with a four-byte
// length.
void PutString(std::string& out, std::string_view s) {
  const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && IsValidUtf8(s)) {
    PutByte(out, vaUTF8String);
    PutLE(out, s.size(), 4);
  } else if (s.size() <= 255) {
    PutByte(out, vaString);
    PutByte(out, static_cast<std::uint8_t>(s.size()));
  } else {
    PutByte(out, vaLString);
    PutLE(out, s.size(), 4);
  }
  out += s;
}

void PutIdent(std::string& out, std::string_view s) {
  PutByte(out, vaIdent);
  PutShortString(out, s);
}

// The limit is the largest signed 32-bit number, so the length reads the same whether taken as
// signed or unsigned.
void PutBinary(std::string& out, std::string_view payload) {
  if (payload.size() > 0x7FFFFFFFu) throw EWriteError("Binary property too large");
  PutByte(out, vaBinary);
  PutLE(out, payload.size(), 4);
  out += payload;
}

// ---------------------------------------------------------------------------------------
// Writer

/// Hands the binary properties an object declares to the writer, named after the prefix.
class TStreamPropertyWriter : public TFiler {
public:
  TStreamPropertyWriter(std::string& out, std::string prefix) : FOut(out), FPrefix(std::move(prefix)) {}
  void DefineBinaryProperty(const std::string& name, const TStreamProc& /*readData*/, const TStreamProc& writeData,
                            bool hasData) override {
    // A skipped property leaves no entry, so its readData is not called when the stream is read.
    if (!hasData || !writeData) return;
    // The payload is collected apart because its length goes ahead of it in the stream. It also
    // means that a writeData that throws leaves no half entry in FOut.
    TMemoryStream payload;
    writeData(payload);
    PutShortString(FOut, FPrefix + name);
    PutBinary(FOut, payload.Bytes());
  }

private:
  // The writer's own Out: entries land directly behind the published properties, before the zero
  // byte that closes the list.
  std::string& FOut;
  std::string FPrefix;
};

class TComponentWriter {
public:
  std::string Out;

  // The signature stands once, ahead of the outermost component; nested components follow each
  // other without one.
  void WriteRoot(TComponent* root) {
    Out.append(kSignature, 4);
    WriteComponent(root, 0);
  }

private:
  // A component is its class name, its name, its property entries, a zero byte, its children in
  // this same layout, and another zero byte. The zeros are unambiguous because a property or a
  // child starts with the length byte of a non-empty name.
  void WriteComponent(TComponent* component, int depth) {
    // The reader counts component depth from 0 in the same way, so a tree accepted here is not
    // refused there for its component nesting.
    if (depth > MaxComponentNesting) throw EWriteError("Components nested too deeply");
    const std::string className = component->ClassName();
    const TPublishedClass* table = FindPublishedClass(className);
    // The reader looks up the creator by the same two calls, so a class it could not create is
    // refused at writing time already.
    if (!table || !table->WithCreate()) throw EClassNotFound(Format("Class %s not found", className.c_str()));
    PutShortString(Out, className);
    PutShortString(Out, component->Name());
    WriteProperties(component, "", component->Name(), 0);
    PutByte(Out, 0);
    // A class without a GetChildren hook is written as having no children; components it merely
    // owns are not looked at here.
    if (const TPublishedClass* hooks = table->WithGetChildren())
      hooks->GetChildren(component, [&](TComponent* child) { WriteComponent(child, depth + 1); });
    PutByte(Out, 0);
  }

  // Sub-objects get no structure of their own: the call repeats itself with a longer prefix, so
  // property B of sub-object A becomes an entry named "A.B" in the same flat list. `where` serves
  // the error messages only.
  void WriteProperties(TPersistent* object, const std::string& prefix, const std::string& where, int depth) {
    if (depth > MaxComponentNesting) throw EWriteError("Properties nested too deeply");
    const TPublishedClass* table = PublishedClassOf(object);
    if (table)
      for (const TPropertyInfo* p : table->AllProperties()) {
        // A property that is not stored leaves no trace in the stream, and the reader then leaves
        // it as the newly created component has it.
        if (!p->IsStored(object)) continue;
        const std::string name = prefix + p->Name;
        const auto fail = [&](const char* text) {
          throw EWriteError(Format("Error writing %s.%s: %s", where.c_str(), name.c_str(), text));
        };
        switch (p->Kind) {
          case TPropertyKind::pkObject:
            // Each continue in this switch goes on to the next property, past the code for simple
            // values below, since these kinds write their own entries.
            WriteProperties(p->GetObject(object), name + ".", where, depth + 1);
            continue;
          case TPropertyKind::pkComponent: {
            TComponent* target = p->GetComponent(object);
            // A reference is stored as the target's name and found again through the reader's
            // FNames, which holds named components only.
            if (target->Name().empty()) fail("the component referred to has no name");
            PutShortString(Out, name);
            PutIdent(Out, target->Name());
            continue;
          }
          case TPropertyKind::pkCollection: {
            PutShortString(Out, name);
            PutByte(Out, vaCollection);
            const int n = p->ItemCount(object);
            for (int i = 0; i < n; ++i) {
              // Two items without properties come out as vaCollection, vaList, 0, vaList, 0, 0:
              // one zero closes each item and a last one closes the collection.
              PutByte(Out, vaList);
              // Names inside an item start from an empty prefix, because the reader resolves them
              // against the item and not against the object holding the collection. Only the place
              // for messages grows, for example to "Items[2]".
              WriteProperties(p->Item(object, i), "", Format("%s[%d]", name.c_str(), i), depth + 1);
              PutByte(Out, 0);
            }
            PutByte(Out, 0);
            continue;
          }
          default: break;
        }
        const TPropertyValue value = p->Get(object);
        PutShortString(Out, name);
        switch (p->Kind) {
          case TPropertyKind::pkInteger: PutInteger(Out, std::get<std::int64_t>(value)); break;
          case TPropertyKind::pkSingle:
          case TPropertyKind::pkDouble: {
            const double v = std::get<double>(value);
            // Infinity and NaN have no text that TTextToBinary::Number could read back, so they
            // are refused before they get into a stream.
            if (!std::isfinite(v)) fail("the value is not a finite number");
            PutFloat(Out, v);
            break;
          }
          case TPropertyKind::pkBoolean: PutByte(Out, std::get<std::int64_t>(value) ? vaTrue : vaFalse); break;
          case TPropertyKind::pkString: PutString(Out, std::get<std::string>(value)); break;
          case TPropertyKind::pkEnumeration: PutIdent(Out, ValueName(*p->Names, std::get<std::int64_t>(value))); break;
          case TPropertyKind::pkSet: {
            // Bit i stands for the i-th name, so the value 5 writes names 0 and 2. The bound of 64
            // keeps the shift within the width of the value, and the closing zero byte reads as an
            // empty name.
            const std::int64_t bits = std::get<std::int64_t>(value);
            PutByte(Out, vaSet);
            for (std::size_t i = 0; i < p->Names->size() && i < 64; ++i)
              if ((bits >> i) & 1) PutShortString(Out, (*p->Names)[i]);
            PutByte(Out, 0);
            break;
          }
          case TPropertyKind::pkEvent: PutIdent(Out, std::get<std::string>(value)); break;
          default: break;
        }
      }
    // The filer gets the same prefix as the published properties, so binary data of a sub-object
    // also carries its full path and the reader finds the sub-object before asking for the data.
    TStreamPropertyWriter filer(Out, prefix);
    if (table)
      table->DefineAllProperties(object, filer);
    else
      object->DefineProperties(filer);
  }
};

// ---------------------------------------------------------------------------------------
// Reader

/// Letters, digits and underscores, not starting with a digit; with `dotted`, several
/// such joined by dots ("Material.Texture.Disabled").
bool IsIdentifier(std::string_view s, bool dotted) {
  // `start` is true where a new part must begin: at the front and after a dot. So "A.B" passes,
  // while "A..B" fails at the second dot, and "A." and the empty string fail at the end because a
  // part is still awaited.
  bool start = true;
  for (const char c : s) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (letter || (!start && c >= '0' && c <= '9')) {
      start = false;
    } else if (dotted && c == '.' && !start) {
      start = true;
    } else {
      return false;
    }
  }
  return !start;
}

/// A cursor over a whole stream in memory: every length is checked against the bytes
/// left before anything is made of it. Failures name the byte offset, or the line of the
/// text the bytes were converted from.
class TByteCursor {
public:
  // Neither the bytes nor the map are copied, so both must outlive the cursor. Without a map, or
  // with an empty one, failures name byte offsets.
  TByteCursor(std::string_view data, const TLineMap* lines) : FData(data), FLines(lines) {}

  std::int64_t Pos() const { return static_cast<std::int64_t>(FPos); }
  // Cannot wrap around: each method that advances FPos checks the bytes left first, so FPos never
  // passes the end.
  std::size_t Left() const { return FData.size() - FPos; }

  std::string Place(std::int64_t at) const {
    if (FLines && !FLines->empty()) {
      auto it = std::upper_bound(FLines->begin(), FLines->end(), std::make_pair(at, INT32_MAX));
      if (it != FLines->begin()) --it;
      return Format("at line %d", it->second);
    }
    return Format("at byte offset %lld", static_cast<long long>(at));
  }
  // The offset is passed in because the cursor has often moved into the value by the time it
  // proves wrong.
  [[noreturn]] void Fail(const std::string& text, std::int64_t at) const {
    throw EReadError(text + " " + Place(at));
  }

  std::uint8_t Byte() {
    if (FPos >= FData.size()) Fail("Stream read error", Pos());
    return static_cast<std::uint8_t>(FData[FPos++]);
  }
  // The reading loops look for their closing zero with this. It raises at the end of the data, so
  // a stream that was cut short ends such a loop with an error.
  std::uint8_t Peek() {
    if (FPos >= FData.size()) Fail("Stream read error", Pos());
    return static_cast<std::uint8_t>(FData[FPos]);
  }
  std::uint64_t LE(int bytes) {
    if (Left() < static_cast<std::size_t>(bytes)) Fail("Stream read error", Pos());
    std::uint64_t v = 0;
    // The widening to 64 bits comes before the shift, which for the upper bytes would exceed an
    // int. The bytes 2C 01 give 2C + 100 hex, that is 300.
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{static_cast<std::uint8_t>(FData[FPos + i])} << (8 * i);
    FPos += static_cast<std::size_t>(bytes);
    return v;
  }
  std::string_view Bytes(std::uint64_t n, std::int64_t at) {
    // Compares with what is left instead of adding to FPos, so that a huge length cannot overflow
    // the test. The view returned points into the cursor's data.
    if (n > Left()) Fail("Stream read error", at);
    const std::string_view s = FData.substr(FPos, n);
    FPos += n;
    return s;
  }
  std::string ShortString() {
    // Taken before the length byte, so that a string cut short is reported where it starts.
    const std::int64_t at = Pos();
    const std::uint8_t n = Byte();
    return std::string(Bytes(n, at));
  }

  /// The value at the cursor, of one of the ordinal tags.
  std::int64_t Integer(std::uint8_t tag, std::int64_t at) {
    switch (tag) {
      // The cast to the signed type of the same width restores the sign: FE is read as 254 and
      // becomes -2. Without it small negative numbers would come back positive.
      case vaInt8: return static_cast<std::int8_t>(LE(1));
      case vaInt16: return static_cast<std::int16_t>(LE(2));
      case vaInt32: return static_cast<std::int32_t>(LE(4));
      case vaInt64: return static_cast<std::int64_t>(LE(8));
      default: Fail("Invalid property value", at);
    }
  }
  double Float(std::uint8_t tag, std::int64_t at) {
    double v = 0;
    switch (tag) {
      case vaExtended: {
        const std::string_view b = Bytes(10, at);
        if (DecodeExtended(reinterpret_cast<const std::uint8_t*>(b.data()), v) != TExtendedDecode::Ok)
          Fail("Invalid property value", at);
        return v;
      }
      case vaSingle: {
        const std::uint32_t bits = static_cast<std::uint32_t>(LE(4));
        float f;
        // Copies the bit pattern; a cast would convert the integer's value instead.
        std::memcpy(&f, &bits, 4);
        v = f;
        break;
      }
      case 21: {  // double
        const std::uint64_t bits = LE(8);
        std::memcpy(&v, &bits, 8);
        break;
      }
      // Whole numbers are accepted for floating-point properties too, since a text value such as
      // 3, with no point or exponent, is turned into an integer by Number.
      case vaInt8: case vaInt16: case vaInt32: case vaInt64: return static_cast<double>(Integer(tag, at));
      default: Fail("Invalid property value", at);
    }
    if (!std::isfinite(v)) Fail("Invalid property value", at);
    return v;
  }
  std::string String(std::uint8_t tag, std::int64_t at) {
    std::uint64_t n = 0;
    switch (tag) {
      case vaString: n = Byte(); break;
      case vaLString: case vaUTF8String: n = LE(4); break;
      default: Fail("Invalid property value", at);
    }
    // Bytes checks the length before the string is made, so a false length in the stream raises
    // instead of causing a large allocation.
    std::string s(Bytes(n, at));
    if (tag == vaUTF8String && !IsValidUtf8(s)) Fail("Invalid property value", at);
    return s;
  }

private:
  std::string_view FData;
  std::size_t FPos = 0;
  const TLineMap* FLines;
};

/// Feeds a binary value to the binary property of that name the object declares.
class TStreamPropertyReader : public TFiler {
public:
  // Keeps views only; the name and the payload must stay alive until the object has declared its
  // properties.
  TStreamPropertyReader(std::string_view name, std::string_view payload) : FName(name), FPayload(payload) {}
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData, const TStreamProc& /*writeData*/,
                            bool /*hasData*/) override {
    // Called once for each binary property the object declares. The first one of the wanted name
    // takes the payload and later ones are ignored; the caller sees from Handled whether any did.
    if (Handled || !readData || !SameText(name, FName)) return;
    Handled = true;
    // A stream of its own confines readData to the payload: whatever it reads or leaves unread,
    // the main cursor stays at the next entry.
    TMemoryStream payload{std::string(FPayload)};
    readData(payload);
  }
  bool Handled = false;

private:
  std::string_view FName, FPayload;
};

// Serves for one stream: the cursor is not rewound, and the lists of components, references and
// names gather over the whole read.
class TComponentReader {
public:
  TComponentReader(std::string_view data, const TLineMap* lines) : FIn(data, lines) {}

  std::unique_ptr<TComponent> ReadRoot(TComponent* owner) {
    // The length test comes first, so Bytes cannot fail here. The call to Bytes also moves the
    // cursor past the signature.
    if (FIn.Left() < 4 || std::memcmp(FIn.Bytes(4, 0).data(), kSignature, 4) != 0)
      throw EInvalidFileSignature("Invalid stream format");
    std::unique_ptr<TComponent> root;
    ReadComponent(nullptr, owner, 0, root);
    if (FIn.Left() != 0) FIn.Fail("Unexpected data after the end of the root component", FIn.Pos());
    // Waits until the whole tree is there because a reference may name a component that comes
    // later in the stream.
    ResolveReferences();
    // Loaded once everything is read and linked, in the order of reading.
    for (TComponent* c : FRead) c->Loaded();
    return root;
  }

private:
  // A reference waiting for its target. Where and At are kept so that a failure found after
  // reading can still name the property and its place.
  struct TReference {
    TPersistent* Object;
    const TPropertyInfo* Property;
    std::string Target, Where;
    std::int64_t At;
  };

  // Consumes the layout that the writer's WriteComponent produces. The outermost call has no
  // parent, uses the caller's owner and fills `root`; a nested component gets the enclosing one as
  // both parent and owner, so freeing the root frees it too.
  void ReadComponent(TComponent* parent, TComponent* owner, int depth, std::unique_ptr<TComponent>& root) {
    const std::int64_t at = FIn.Pos();
    if (depth > MaxComponentNesting) FIn.Fail("Components nested too deeply", at);
    const std::string className = FIn.ShortString();
    if (!IsIdentifier(className, false)) FIn.Fail("Invalid class name", at);
    const std::string name = FIn.ShortString();
    const TPublishedClass* table = FindPublishedClass(className);
    const TPublishedClass* creator = table ? table->WithCreate() : nullptr;
    if (!creator) throw EClassNotFound(Format("Class %s not found ", className.c_str()) + FIn.Place(at));
    TComponent* component = creator->Create(owner);
    if (!parent) root.reset(component);  // from here on freed with the root on failure
    // Comes before the name, the parent and the properties are set, so that their setters can tell
    // loading from ordinary changes.
    component->BeginLoading();
    // A parent is listed before its children, so its Loaded also runs before theirs.
    FRead.push_back(component);
    try {
      if (!name.empty()) component->SetName(name);
    } catch (const Exception& e) {
      FIn.Fail("Error reading " + name + ": " + e.Message(), at);
    }
    // The parent is set before the properties are read, so that property setters already find the
    // component in its place in the tree.
    if (parent)
      if (const TPublishedClass* hooks = table->WithSetParent()) hooks->SetParent(component, parent);
    const std::string where = name.empty() ? className : name;
    while (FIn.Peek() != 0) ReadProperty(component, where, depth);
    // The loop above only peeked at the closing zero; it is consumed here.
    FIn.Byte();
    while (FIn.Peek() != 0) ReadComponent(component, component, depth + 1, root);
    FIn.Byte();
    // emplace keeps an existing entry, so of several components with one name the first to be
    // finished is the one references find. Children finish before their parent, so a child wins
    // over an enclosing component of the same name.
    if (!name.empty()) FNames.emplace(name, component);
  }

  // Reads one entry: walks the dotted path to the object that holds the property, then gives the
  // value to a published property or, failing that, to a declared binary one.
  void ReadProperty(TPersistent* object, const std::string& where, int depth) {
    const std::int64_t at = FIn.Pos();
    const std::string path = FIn.ShortString();
    const auto fail = [&](const std::string& text) -> void {
      FIn.Fail("Error reading " + where + "." + path + ": " + text, at);
    };
    if (!IsIdentifier(path, true)) FIn.Fail("Invalid property name", at);
    // Sub-objects first: "Material.FrontProperties.Diffuse.Color".
    TPersistent* target = object;
    std::size_t start = 0;
    // For "A.B.C" the loop looks up "A" and then "B", moving the target each time, and leaves
    // start at 4, so that the last part is "C". IsIdentifier has already ruled out empty parts.
    for (std::size_t dot; (dot = path.find('.', start)) != std::string::npos; start = dot + 1) {
      const TPublishedClass* table = PublishedClassOf(target);
      const TPropertyInfo* p = table ? table->FindProperty(std::string_view(path).substr(start, dot - start)) : nullptr;
      if (!p || p->Kind != TPropertyKind::pkObject) fail("Property does not exist");
      target = p->GetObject(target);
      if (!target) fail("Property does not exist");
    }
    const std::string_view last = std::string_view(path).substr(start);
    // Looked up afresh because the target may now be a sub-object with a table of its own.
    const TPublishedClass* table = PublishedClassOf(target);
    const TPropertyInfo* p = table ? table->FindProperty(last) : nullptr;
    const std::int64_t valueAt = FIn.Pos();
    const std::uint8_t tag = FIn.Byte();
    try {
      if (!p) {
        // An unpublished name may still be a binary property, which objects declare through
        // DefineProperties and not in a table. Other kinds of value cannot be delivered that way.
        if (tag != vaBinary) fail("Property does not exist");
        const std::uint64_t n = FIn.LE(4);
        TStreamPropertyReader filer(last, FIn.Bytes(n, valueAt));
        if (table)
          table->DefineAllProperties(target, filer);
        else
          target->DefineProperties(filer);
        // None of the declarations took the payload, so the name is as unknown as a missing
        // published one.
        if (!filer.Handled) fail("Property does not exist");
        return;
      }
      ReadValue(target, *p, tag, valueAt, where + "." + path, depth);
    } catch (const EReadError& e) {
      // A value cut short: say whose it was.
      if (e.Message().rfind("Error reading ", 0) == 0) throw;
      // The message already ends with its place, so only the property is put in front. Errors from
      // inside a collection item begin with "Error reading" and pass unchanged, which keeps the
      // innermost and most exact path.
      throw EReadError("Error reading " + where + "." + path + ": " + e.Message());
    } catch (const EClassNotFound&) {
      // Passes with its own type; the handler below would turn it into an EReadError.
      throw;
    } catch (const Exception& e) {
      // What a property setter raises becomes a read error that names the property and its place.
      fail(e.Message());
    }
  }

  void ReadValue(TPersistent* target, const TPropertyInfo& p, std::uint8_t tag, std::int64_t at,
                 const std::string& where, int depth) {
    const auto invalid = [&]() { FIn.Fail("Error reading " + where + ": Invalid property value", at); };
    switch (p.Kind) {
      case TPropertyKind::pkInteger: {
        const std::int64_t v = FIn.Integer(tag, at);
        // The value travels in 64 bits, but an integer property takes only the 32-bit range:
        // 2147483648 is refused, not cut down.
        if (v < INT32_MIN || v > INT32_MAX) invalid();
        p.Set(target, TPropertyValue{v});
        return;
      }
      case TPropertyKind::pkSingle: {
        const double v = FIn.Float(tag, at);
        // The bound is the largest finite single. A value such as 1e39 is a valid double, so it
        // has to be stopped before it is narrowed.
        if (std::fabs(v) > 3.4028234663852886e38) invalid();
        p.Set(target, TPropertyValue{v});
        return;
      }
      case TPropertyKind::pkDouble: p.Set(target, TPropertyValue{FIn.Float(tag, at)}); return;
      case TPropertyKind::pkBoolean:
        if (tag != vaFalse && tag != vaTrue) invalid();
        p.Set(target, TPropertyValue{std::int64_t{tag == vaTrue ? 1 : 0}});
        return;
      case TPropertyKind::pkString: p.Set(target, TPropertyValue{FIn.String(tag, at)}); return;
      case TPropertyKind::pkEnumeration: {
        if (tag != vaIdent) invalid();
        const int index = ValueIndex(*p.Names, FIn.ShortString());
        if (index < 0) invalid();
        p.Set(target, TPropertyValue{std::int64_t{index}});
        return;
      }
      case TPropertyKind::pkSet: {
        if (tag != vaSet) invalid();
        std::int64_t bits = 0;
        // The empty name is the zero byte that closes the set. Names 0 and 2 give 1 + 4 = 5, and a
        // repeated name changes nothing.
        for (std::string name = FIn.ShortString(); !name.empty(); name = FIn.ShortString()) {
          const int index = ValueIndex(*p.Names, name);
          if (index < 0 || index >= 63) invalid();
          bits |= std::int64_t{1} << index;
        }
        p.Set(target, TPropertyValue{bits});
        return;
      }
      case TPropertyKind::pkEvent:
        // For an event nil leaves the handler as it is, whereas for a component reference below it
        // sets null.
        if (tag == vaNil) return;
        if (tag != vaIdent) invalid();
        p.Set(target, TPropertyValue{FIn.ShortString()});
        return;
      case TPropertyKind::pkComponent:
        if (tag == vaNil) {
          p.SetComponent(target, nullptr);
          return;
        }
        if (tag != vaIdent) invalid();
        // Only noted here, since the target may not have been read yet. The pointer to the
        // property description must stay valid until ResolveReferences uses it.
        FReferences.push_back({target, &p, FIn.ShortString(), where, at});
        return;
      case TPropertyKind::pkCollection: {
        if (tag != vaCollection) invalid();
        if (depth > MaxComponentNesting) FIn.Fail("Properties nested too deeply", at);
        // Items the object made for itself are dropped first; otherwise the stored ones would be
        // added behind them.
        p.ClearItems(target);
        int index = 0;
        while (FIn.Peek() != 0) {
          const std::int64_t itemAt = FIn.Pos();
          std::uint8_t t = FIn.Byte();
          if (t == vaInt8 || t == vaInt16 || t == vaInt32) {  // an item's order: not used
            // Read only to move the cursor past the number to the vaList tag.
            FIn.Integer(t, itemAt);
            t = FIn.Byte();
          }
          if (t != vaList) FIn.Fail("Error reading " + where + ": Invalid property value", itemAt);
          TPersistent* item = p.AddItem(target);
          const std::string itemWhere = Format("%s[%d]", where.c_str(), index++);
          while (FIn.Peek() != 0) ReadProperty(item, itemWhere, depth + 1);
          FIn.Byte();
        }
        FIn.Byte();
        return;
      }
      // A sub-object has no value of its own; its properties come as separate entries with dotted
      // names.
      case TPropertyKind::pkObject: invalid();
    }
  }

  // Sets the references in the order they were read. Only components of this same stream are
  // known, and names must match exactly, including case; a name not found fails the whole read.
  void ResolveReferences() {
    for (const auto& r : FReferences) {
      const auto it = FNames.find(r.Target);
      if (it == FNames.end())
        FIn.Fail("Error reading " + r.Where + ": Component " + r.Target + " not found", r.At);
      try {
        r.Property->SetComponent(r.Object, it->second);
      } catch (const Exception& e) {
        FIn.Fail("Error reading " + r.Where + ": " + e.Message(), r.At);
      }
    }
  }

  TByteCursor FIn;
  std::vector<TComponent*> FRead;
  std::vector<TReference> FReferences;
  std::map<std::string, TComponent*> FNames;
};

// ---------------------------------------------------------------------------------------
// Binary form to text form

class TBinaryToText {
public:
  explicit TBinaryToText(std::string_view data) : FIn(data, nullptr) {}
  std::string Out;

  // Works from the tags alone and asks no class table, so streams with unregistered classes or
  // unknown properties convert as well.
  void Convert() {
    if (FIn.Left() < 4 || std::memcmp(FIn.Bytes(4, 0).data(), kSignature, 4) != 0)
      throw EInvalidFileSignature("Invalid stream format");
    Object(0);
    if (FIn.Left() != 0) FIn.Fail("Unexpected data after the end of the root component", FIn.Pos());
  }

private:
  void Indent(int depth) { Out.append(static_cast<std::size_t>(depth) * 2, ' '); }

  void Object(int depth) {
    if (depth > MaxComponentNesting) FIn.Fail("Components nested too deeply", FIn.Pos());
    const std::string className = FIn.ShortString();
    const std::string name = FIn.ShortString();
    Indent(depth);
    // The text puts the name before the class, the reverse of the binary order. An unnamed
    // component drops the name and the colon together, which is how TTextToBinary recognizes it.
    Out += name.empty() ? "object " + className + "\n" : "object " + name + ": " + className + "\n";
    while (FIn.Peek() != 0) Property(depth + 1);
    FIn.Byte();
    while (FIn.Peek() != 0) Object(depth + 1);
    FIn.Byte();
    Indent(depth);
    Out += "end\n";
  }

  void Property(int depth) {
    Indent(depth);
    Out += FIn.ShortString();
    Out += " = ";
    Value(depth, 0);
    Out += "\n";
  }

  // Control characters stand outside the quotes as # and their decimal code, so a, tab, b becomes
  // 'a'#9'b'. A quote is doubled, bytes from 80 hex up pass unchanged, and an empty string gives
  // ''.
  static std::string Quoted(std::string_view s) {
    std::string out;
    bool open = false;
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c == 0x7F) {
        if (open) out += '\'';
        open = false;
        out += Format("#%u", c);
      } else {
        if (!open) out += '\'';
        open = true;
        if (ch == '\'') out += '\'';
        out += ch;
      }
    }
    if (open) out += '\'';
    return out.empty() ? "''" : out;
  }

  // `depth` sets the indentation and `nesting` limits the recursion. They are separate because a
  // property inside a collection item is indented by two levels but nested by one.
  void Value(int depth, int nesting) {
    const std::int64_t at = FIn.Pos();
    if (nesting > MaxComponentNesting) FIn.Fail("Values nested too deeply", at);
    const std::uint8_t tag = FIn.Byte();
    switch (tag) {
      case vaList:
        Out += "(";
        while (FIn.Peek() != 0) {
          Out += "\n";
          Indent(depth + 1);
          Value(depth + 1, nesting + 1);
        }
        FIn.Byte();
        Out += ")";
        return;
      case vaInt8: case vaInt16: case vaInt32: case vaInt64:
        Out += std::to_string(FIn.Integer(tag, at));
        return;
      case vaExtended: case vaSingle: case 21: {
        const double v = FIn.Float(tag, at);
        // The second argument is true when the value survives a round trip through a single. The
        // single nearest to 0.1 is 0.10000000149011612 as a double, and is printed as 0.1.
        Out += FloatToStreamText(v, static_cast<double>(static_cast<float>(v)) == v);
        return;
      }
      case vaString: case vaLString: case vaUTF8String: Out += Quoted(FIn.String(tag, at)); return;
      case vaIdent: Out += FIn.ShortString(); return;
      case vaFalse: Out += "False"; return;
      case vaTrue: Out += "True"; return;
      case vaNil: Out += "nil"; return;
      case vaBinary: {
        const std::uint64_t n = FIn.LE(4);
        const std::string_view bytes = FIn.Bytes(n, at);
        static const char* hex = "0123456789ABCDEF";
        Out += "{";
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          // Starts a new line before every 32 bytes, that is 64 digits; an empty payload stays
          // "{}".
          if (i % 32 == 0) {
            Out += "\n";
            Indent(depth + 1);
          }
          const auto b = static_cast<unsigned char>(bytes[i]);
          // High digit first, so the byte 2F gives "2F". The byte is unsigned, which keeps both
          // indexes within 0 to 15.
          Out += hex[b >> 4];
          Out += hex[b & 15];
        }
        Out += "}";
        return;
      }
      case vaSet: {
        Out += "[";
        bool first = true;
        for (std::string name = FIn.ShortString(); !name.empty(); name = FIn.ShortString()) {
          if (!first) Out += ", ";
          first = false;
          Out += name;
        }
        Out += "]";
        return;
      }
      case vaCollection:
        Out += "<";
        while (FIn.Peek() != 0) {
          const std::int64_t itemAt = FIn.Pos();
          std::uint8_t t = FIn.Byte();
          Out += "\n";
          Indent(depth + 1);
          if (t == vaInt8 || t == vaInt16 || t == vaInt32) {
            // The order number that the component reader passes over is kept here, so it survives
            // a conversion to text.
            Out += "item [" + std::to_string(FIn.Integer(t, itemAt)) + "]";
            t = FIn.Byte();
          } else {
            Out += "item";
          }
          if (t != vaList) FIn.Fail("Invalid property value", itemAt);
          Out += "\n";
          if (nesting + 1 > MaxComponentNesting) FIn.Fail("Values nested too deeply", itemAt);
          while (FIn.Peek() != 0) {
            Indent(depth + 2);
            Out += FIn.ShortString();
            Out += " = ";
            Value(depth + 2, nesting + 1);
            Out += "\n";
          }
          FIn.Byte();
          Indent(depth + 1);
          Out += "end";
        }
        FIn.Byte();
        Out += ">";
        return;
      default: FIn.Fail("Invalid property value", at);
    }
  }

  TByteCursor FIn;
};

// ---------------------------------------------------------------------------------------
// Text form to binary form

class TTextToBinary {
public:
  // The text is not copied and must outlive the converter. `lines` may be null when no map is
  // wanted.
  TTextToBinary(std::string_view text, TLineMap* lines) : FText(text), FLines(lines) {}
  std::string Out;

  void Convert() {
    Out.append(kSignature, 4);
    Skip();
    Object(0);
    // White space may follow the last "end"; anything else there is an error.
    Skip();
    if (FPos < FText.size()) Fail("End of file expected");
  }

private:
  [[noreturn]] void Fail(const std::string& text) const { throw EReadError(Format("%s at line %d", text.c_str(), FLine)); }

  // Notes that the bytes written from here on come from the current line, so it must be called
  // just before they are put out. Out only grows, which keeps the offsets in the ascending order
  // that TByteCursor::Place searches by.
  void Mark() {
    if (FLines) FLines->emplace_back(static_cast<std::int64_t>(Out.size()), FLine);
  }

  // The line numbers depend on each newline being counted as it is passed, here or in the loop for
  // binary values, which does not call this.
  void Skip() {
    while (FPos < FText.size()) {
      const char c = FText[FPos];
      if (c == '\n') {
        ++FLine;
        ++FPos;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++FPos;
      } else {
        break;
      }
    }
  }
  // Skips white space even when the answer is false, so a caller that wants to stay put has to
  // restore FPos and FLine.
  bool At(char c) {
    Skip();
    return FPos < FText.size() && FText[FPos] == c;
  }
  void Expect(char c) {
    if (!At(c)) Fail(Format("'%c' expected", c));
    ++FPos;
  }
  static bool IdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
  static bool IdentChar(char c) { return IdentStart(c) || (c >= '0' && c <= '9'); }

  /// An identifier; with `dotted`, a property path such as "Position.Coordinates".
  std::string Ident(bool dotted) {
    Skip();
    if (FPos >= FText.size() || !IdentStart(FText[FPos])) Fail("Identifier expected");
    const std::size_t start = FPos;
    // A dot is taken only when a new part begins right behind it, so a path never ends in a dot.
    while (FPos < FText.size() &&
           (IdentChar(FText[FPos]) || (dotted && FText[FPos] == '.' && FPos + 1 < FText.size() &&
                                      IdentStart(FText[FPos + 1]))))
      ++FPos;
    std::string s(FText.substr(start, FPos - start));
    // Checked here so that the error names the line; PutShortString would refuse the name too, but
    // without a place.
    if (s.size() > 255) Fail("Identifier too long");
    return s;
  }

  void Object(int depth) {
    if (depth > MaxComponentNesting) Fail("Components nested too deeply");
    Mark();
    if (!SameText(Ident(false), "object")) Fail("'object' expected");
    // Whether the first word is a name or a class is known only after the colon: "object Box:
    // TBox" has both, "object TBox" only the class.
    std::string first = Ident(false), name, className;
    if (At(':')) {
      ++FPos;
      name = first;
      className = Ident(false);
    } else {
      className = first;
    }
    PutShortString(Out, className);
    PutShortString(Out, name);
    // Properties, then children, then "end".
    for (;;) {
      Skip();
      const std::size_t save = FPos;
      const int saveLine = FLine;
      const std::string word = Ident(true);
      // The word is only looked at: position and line are put back so that the code below reads it
      // again. It also means that neither "end" nor "object" can serve as a property name.
      if (SameText(word, "end") || SameText(word, "object")) {
        FPos = save;
        FLine = saveLine;
        break;
      }
      Mark();
      PutShortString(Out, word);
      Expect('=');
      Value(depth, 0);
    }
    PutByte(Out, 0);
    for (;;) {
      Skip();
      const std::size_t save = FPos;
      const int saveLine = FLine;
      const std::string word = Ident(false);
      FPos = save;
      FLine = saveLine;
      if (SameText(word, "end")) break;
      // Any word but "end" goes to Object, which insists on "object". So a property written after
      // the first child is refused.
      Object(depth + 1);
    }
    Ident(false);  // end
    PutByte(Out, 0);
  }

  void Value(int depth, int nesting) {
    if (nesting > MaxComponentNesting) Fail("Values nested too deeply");
    Skip();
    if (FPos >= FText.size()) Fail("Property value expected");
    // The value may begin on a later line than its name, so it gets a mark of its own.
    Mark();
    const char c = FText[FPos];
    if (c == '\'' || c == '#') {
      PutString(Out, StringLiteral());
    } else if (c == '-' || c == '+' || (c >= '0' && c <= '9') || c == '$') {
      Number();
    } else if (c == '[') {
      ++FPos;
      PutByte(Out, vaSet);
      // Separates the empty set from the loop, which needs a name each time round; a comma
      // directly before the bracket therefore fails.
      if (!At(']')) {
        for (;;) {
          PutShortString(Out, Ident(false));
          if (At(']')) break;
          Expect(',');
        }
      }
      Expect(']');
      PutByte(Out, 0);
    } else if (c == '(') {
      ++FPos;
      PutByte(Out, vaList);
      while (!At(')')) Value(depth, nesting + 1);
      Expect(')');
      PutByte(Out, 0);
    } else if (c == '{') {
      ++FPos;
      std::string bytes;
      // The high digit waiting for its partner, or -1. "2F" holds 2, then makes 2 * 16 + 15 = 47.
      // White space may stand between the two digits, and a digit left over at the end is an
      // error.
      int nibble = -1;
      for (;;) {
        if (FPos >= FText.size()) Fail("'}' expected");
        const char h = FText[FPos++];
        if (h == '}') break;
        if (h == '\n') ++FLine;
        if (h == ' ' || h == '\t' || h == '\r' || h == '\n') continue;
        int v;
        if (h >= '0' && h <= '9') v = h - '0';
        else if (h >= 'A' && h <= 'F') v = h - 'A' + 10;
        else if (h >= 'a' && h <= 'f') v = h - 'a' + 10;
        else Fail("Invalid binary value");
        if (nibble < 0) {
          nibble = v;
        } else {
          bytes += static_cast<char>(nibble * 16 + v);
          nibble = -1;
        }
      }
      if (nibble >= 0) Fail("Invalid binary value");
      PutBinary(Out, bytes);
    } else if (c == '<') {
      ++FPos;
      PutByte(Out, vaCollection);
      while (!At('>')) {
        if (!SameText(Ident(false), "item")) Fail("'item' expected");
        if (At('[')) {
          ++FPos;
          // Puts the order number ahead of the vaList tag, where both readers of the binary form
          // look for it.
          Number();
          Expect(']');
        }
        PutByte(Out, vaList);
        for (;;) {
          const std::string word = Ident(true);
          if (SameText(word, "end")) break;
          Mark();
          PutShortString(Out, word);
          Expect('=');
          Value(depth, nesting + 1);
        }
        PutByte(Out, 0);
      }
      Expect('>');
      PutByte(Out, 0);
    } else if (IdentStart(c)) {
      const std::string word = Ident(false);
      if (SameText(word, "True")) PutByte(Out, vaTrue);
      else if (SameText(word, "False")) PutByte(Out, vaFalse);
      else if (SameText(word, "nil")) PutByte(Out, vaNil);
      else PutIdent(Out, word);
    } else {
      Fail("Property value expected");
    }
  }

  // Joins quoted parts and # codes that directly follow one another: 'a'#9'b' gives three
  // characters.
  std::string StringLiteral() {
    std::string s;
    for (;;) {
      while (FPos < FText.size() && (FText[FPos] == '\'' || FText[FPos] == '#')) {
        if (FText[FPos] == '#') {
          ++FPos;
          unsigned v = 0;
          const char* begin = FText.data() + FPos;
          const auto [end, ec] = std::from_chars(begin, FText.data() + FText.size(), v);
          // One code gives one byte, hence the limit of 255; a # without digits fails as well.
          if (ec != std::errc() || end == begin || v > 255) Fail("Invalid string");
          FPos += static_cast<std::size_t>(end - begin);
          s += static_cast<char>(v);
        } else {
          ++FPos;
          for (;;) {
            if (FPos >= FText.size() || FText[FPos] == '\n') Fail("Unterminated string");
            if (FText[FPos] == '\'') {
              // Two quotes in a row stand for one quote in the text, so the next character decides
              // whether the part ends here.
              if (FPos + 1 < FText.size() && FText[FPos + 1] == '\'') {
                s += '\'';
                FPos += 2;
                continue;
              }
              ++FPos;
              break;
            }
            s += FText[FPos++];
          }
        }
      }
      // 'first' + 'second' continues the string, also on the next line.
      const std::size_t save = FPos;
      const int saveLine = FLine;
      // A plus sign counts only when another string part follows it. Otherwise position and line
      // go back to the end of the string, so that in a list 'a' +5 the plus remains for the
      // number.
      if (At('+')) {
        ++FPos;
        Skip();
        if (FPos < FText.size() && (FText[FPos] == '\'' || FText[FPos] == '#')) continue;
      }
      FPos = save;
      FLine = saveLine;
      return s;
    }
  }

  // Writes the value itself: an integer in the narrowest width, or a float when the text has a
  // point or an exponent.
  void Number() {
    const std::size_t start = FPos;
    if (FText[FPos] == '$') {
      ++FPos;
      std::uint64_t v = 0;
      const char* begin = FText.data() + FPos;
      const auto [end, ec] = std::from_chars(begin, FText.data() + FText.size(), v, 16);
      if (ec != std::errc() || end == begin) Fail("Invalid number");
      FPos += static_cast<std::size_t>(end - begin);
      // All 64 bits may be given, and the top one becomes the sign: $FF is 255, while sixteen F
      // digits make -1.
      PutInteger(Out, static_cast<std::int64_t>(v));
      return;
    }
    if (FText[FPos] == '-' || FText[FPos] == '+') ++FPos;
    bool isFloat = false;
    // Gathers loosely and leaves the judgement to from_chars, which must use up the whole text:
    // "1.2.3" is collected in full, but parsing stops after "1.2" and it is refused.
    while (FPos < FText.size()) {
      const char c = FText[FPos];
      if (c >= '0' && c <= '9') {
        ++FPos;
      } else if (c == '.' || c == 'e' || c == 'E') {
        isFloat = true;
        ++FPos;
        if ((c == 'e' || c == 'E') && FPos < FText.size() && (FText[FPos] == '-' || FText[FPos] == '+')) ++FPos;
      } else {
        break;
      }
    }
    std::string_view digits = FText.substr(start, FPos - start);
    // from_chars takes a leading minus but not a plus.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (isFloat) {
      double v = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(v)) Fail("Invalid number");
      PutFloat(Out, v);
    } else {
      std::int64_t v = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (ec != std::errc() || end != digits.data() + digits.size()) Fail("Invalid number");
      PutInteger(Out, v);
    }
  }

  std::string_view FText;
  TLineMap* FLines;
  std::size_t FPos = 0;
  int FLine = 1;
};

// Takes what lies between the current position and the end. A position beyond the end counts as
// nothing left, and a stream that delivers less than its size makes ReadBuffer raise.
std::string ReadAll(TStream& stream) {
  const std::int64_t left = stream.Size() - stream.Position();
  std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(left, 0)), '\0');
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

}  // namespace

std::string FloatToStreamText(double value, bool single) {
  // to_chars without a precision gives the shortest text that reads back to the same value, at
  // most 24 characters for a double, so the buffer always suffices and the error code needs no
  // look.
  char buf[64];
  std::to_chars_result r;
  if (single) {
    const float f = static_cast<float>(value);
    r = std::to_chars(buf, buf + sizeof buf, f);
    // The text is read as a double and then rounded to a single: the shortest single text
    // nearly always survives that, but not always, and then the exact double text is used.
    double back = 0;
    std::from_chars(buf, r.ptr, back);
    if (static_cast<float>(back) != f) r = std::to_chars(buf, buf + sizeof buf, value);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, value);
  }
  std::string s(buf, r.ptr);
  // Without a point or exponent Number would write an integer, so 3 becomes "3.0". The n in the
  // list leaves "inf" and "nan" as they are.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

bool IsBinaryComponentStream(std::string_view bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), kSignature, 4) == 0;
}

void WriteComponent(TStream& stream, TComponent* root, TComponentStreamFormat format) {
  // Everything is built in memory first, so a component that cannot be written leaves the stream
  // untouched.
  const std::string bytes = ComponentToString(root, format);
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

std::string ComponentToString(TComponent* root, TComponentStreamFormat format) {
  TComponentWriter writer;
  writer.WriteRoot(root);
  return format == TComponentStreamFormat::csfBinary ? writer.Out : ObjectBinaryToText(writer.Out);
}

std::unique_ptr<TComponent> ReadComponent(TStream& stream, TComponent* owner) {
  // The component must be the last thing in the stream, since everything to the end is read and
  // data left over is an error.
  return ComponentFromString(ReadAll(stream), owner);
}

std::unique_ptr<TComponent> ComponentFromString(std::string_view bytes, TComponent* owner) {
  if (IsBinaryComponentStream(bytes)) return TComponentReader(bytes, nullptr).ReadRoot(owner);
  TLineMap lines;
  const std::string binary = ObjectTextToBinary(bytes, &lines);
  // The reader keeps views of both locals, which live until it has finished; the components it
  // returns come from binary data but its errors name text lines.
  return TComponentReader(binary, &lines).ReadRoot(owner);
}

std::string ObjectBinaryToText(std::string_view binary) {
  TBinaryToText converter(binary);
  converter.Convert();
  // Out is a member, so without the move the whole text would be copied.
  return std::move(converter.Out);
}

std::string ObjectTextToBinary(std::string_view text, TLineMap* lines) {
  TTextToBinary converter(text, lines);
  converter.Convert();
  return std::move(converter.Out);
}

}  // namespace nuv
