// Self-contained archives for non-component objects: a tagged little-endian value stream
// (writer and reader), persistent objects that clone, store and restore themselves through
// it, and a heterogeneous object list that names each element class once.
#pragma once

#include <Nuv/NuvBaseStartUp.h>

#include <Nuv/BaseClasses.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace NUV_EXPORT nuv {

/// Unknown archive versions: "<class name> : unknown archive version <n>".
class EFilerException : public Exception { using Exception::Exception; };
/// A stream whose leading bytes differ from the archive signature ("Invalid file signature").
class EInvalidFileSignature : public Exception { using Exception::Exception; };

/// Tags of the value stream.
enum TValueType : std::uint8_t {
  vaNull = 0, vaList = 1, vaInt8 = 2, vaInt16 = 3, vaInt32 = 4, vaExtended = 5,
  vaString = 6, vaIdent = 7, vaFalse = 8, vaTrue = 9, vaBinary = 10, vaSet = 11,
  vaLString = 12, vaNil = 13, vaCollection = 14, vaSingle = 15, vaCurrency = 16,
  vaDate = 17, vaWString = 18, vaInt64 = 19, vaUTF8String = 20,
};

/// The 10-byte x87 extended value of `value`: 64-bit mantissa with explicit integer bit,
/// then sign and 15-bit exponent, little-endian. Exact for every double, infinities and
/// NaNs included (a NaN keeps its payload bits).
void EncodeExtended(double value, std::uint8_t out[10]);

enum class TExtendedDecode { Ok, NonFinite, OutOfRange, Invalid };
/// Rounds a 10-byte extended value to the nearest double (ties to even). Infinities and
/// NaNs give NonFinite, magnitudes beyond the double range OutOfRange, unnormals (exponent
/// set, integer bit clear) Invalid; `value` is set to the best double in every case.
TExtendedDecode DecodeExtended(const std::uint8_t in[10], double& value);

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values above
/// U+10FFFF).
bool IsValidUtf8(std::string_view text);

/// Abstract value writer on a stream it does not own.
class TVirtualWriter : public TObject {
public:
  explicit TVirtualWriter(TStream& stream) : FStream(stream) {}
  TStream& Stream() const { return FStream; }
  /// Raw bytes: no tag, no length.
  virtual void Write(const void* buffer, std::int64_t count) = 0;
  virtual void WriteInteger(std::int32_t value) = 0;
  virtual void WriteBoolean(bool value) = 0;
  virtual void WriteString(std::string_view value) = 0;
  virtual void WriteFloat(double value) = 0;
  virtual void WriteListBegin() = 0;
  virtual void WriteListEnd() = 0;
  /// Makes every value written so far reach the stream.
  virtual void FlushBuffer() {}

protected:
  TStream& FStream;
};

/// Abstract value reader on a stream it does not own.
class TVirtualReader : public TObject {
public:
  explicit TVirtualReader(TStream& stream) : FStream(stream) {}
  TStream& Stream() const { return FStream; }
  /// Raw bytes; fewer than `count` left is a read error.
  virtual void Read(void* buffer, std::int64_t count) = 0;
  /// The tag of the next value, not consumed.
  virtual TValueType NextValue() = 0;
  virtual std::int32_t ReadInteger() = 0;
  virtual bool ReadBoolean() = 0;
  virtual std::string ReadString() = 0;
  virtual double ReadFloat() = 0;
  virtual void ReadListBegin() = 0;
  virtual void ReadListEnd() = 0;
  virtual bool EndOfList() = 0;
  /// Stream position of the next value: reported in error messages.
  virtual std::int64_t Position() const = 0;
  /// Bytes that remain in the stream: the most a count read next may justify.
  virtual std::int64_t BytesLeft() const = 0;

protected:
  TStream& FStream;
};

/// The concrete writer: values buffered 16384 bytes at a time, flushed when full, by
/// FlushBuffer and when the writer is destroyed.
class TBinaryWriter : public TVirtualWriter {
public:
  explicit TBinaryWriter(TStream& stream);
  ~TBinaryWriter() override;
  void Write(const void* buffer, std::int64_t count) override;
  void WriteInteger(std::int32_t value) override;
  void WriteBoolean(bool value) override;
  /// ASCII (and bytes that are not UTF-8) as tag 6 or 12; other UTF-8 text as tag 20.
  void WriteString(std::string_view value) override;
  /// A non-finite value cannot be read back, so it raises EWriteError instead.
  void WriteFloat(double value) override;
  void WriteListBegin() override;
  void WriteListEnd() override;
  /// Tag 10, 32-bit length, payload: the binary-property value of component streams.
  void WriteBinary(std::string_view payload);
  void FlushBuffer() override;

private:
  void Put(const void* data, std::size_t count);
  void PutByte(std::uint8_t b) { Put(&b, 1); }
  std::vector<std::uint8_t> FBuffer;
};

/// The concrete reader: buffered 16384 bytes at a time; when destroyed it puts the
/// stream back to the end of the last value read. Every length and count is checked
/// against the bytes left before anything is allocated. Errors are EReadError whose
/// message ends in "at byte offset <n>" (the stream position of the failing value).
class TBinaryReader : public TVirtualReader {
public:
  /// Deepest nesting of list-begin tags accepted (guards recursive archives).
  static constexpr int MaxListDepth = 64;

  explicit TBinaryReader(TStream& stream);
  ~TBinaryReader() override;
  void Read(void* buffer, std::int64_t count) override;
  TValueType NextValue() override;
  std::int32_t ReadInteger() override;
  bool ReadBoolean() override;
  /// Tags 6 and 12 give their bytes unchanged; tag 20 must be well-formed UTF-8.
  std::string ReadString() override;
  /// Tag 5; infinities, NaNs, unnormals and values beyond the double range are refused.
  double ReadFloat() override;
  void ReadListBegin() override;
  void ReadListEnd() override;
  bool EndOfList() override;
  /// Tag 10: the payload of a binary property.
  std::string ReadBinary();
  std::int64_t Position() const override { return FBufStart + static_cast<std::int64_t>(FBufPos); }
  std::int64_t BytesLeft() const override { return FSize - Position(); }

  /// Raises EReadError "<text> at byte offset <offset>".
  [[noreturn]] static void RaiseAt(const char* text, std::int64_t offset);

private:
  void ReadAt(void* buffer, std::int64_t count, std::int64_t start);
  std::uint8_t ReadTag();
  std::uint32_t ReadLength(std::int64_t valueStart);
  bool Fill();
  [[noreturn]] void InvalidValue(std::int64_t at) const;
  std::vector<std::uint8_t> FBuffer;
  std::size_t FBufPos = 0, FBufEnd = 0;
  std::int64_t FBufStart = 0, FSize = 0;
  int FDepth = 0;
};

/// Factories standing for writer and reader classes; an empty one means the object's own.
using TVirtualWriterClass = std::unique_ptr<TVirtualWriter> (*)(TStream& stream);
using TVirtualReaderClass = std::unique_ptr<TVirtualReader> (*)(TStream& stream);
std::unique_ptr<TVirtualWriter> CreateBinaryWriter(TStream& stream);
std::unique_ptr<TVirtualReader> CreateBinaryReader(TStream& stream);

/// Declares the virtual constructor of a persistent class; every concrete subclass has it.
#define NUV_PERSISTENT_OBJECT(T)                                                          \
  std::unique_ptr<::nuv::TPersistentObject> CreateNew() const override { return std::make_unique<T>(); }

/// An object with its own archive layer. Duplicate, Assign and the store and restore
/// operations are all built on WriteArchive and ReadArchive.
class TPersistentObject : public TPersistent {
public:
  TPersistentObject() = default;
  /// Virtual constructor: a new, default object of the same class.
  virtual std::unique_ptr<TPersistentObject> CreateNew() const {
    return std::make_unique<TPersistentObject>();
  }
  /// Raw bytes written before the archive and checked on reading; none here.
  virtual std::string ArchiveSignature() const { return {}; }
  virtual TVirtualWriterClass WriterClass() const { return &CreateBinaryWriter; }
  virtual TVirtualReaderClass ReaderClass() const { return &CreateBinaryReader; }

  /// A new object of the same class holding a copy (through the archive).
  virtual std::unique_ptr<TPersistentObject> Duplicate() const;
  /// From an object of exactly this class: a copy through an in-memory archive.
  void Assign(TPersistent* source) override;

  virtual void WriteArchive(TVirtualWriter& /*writer*/) const {}
  virtual void ReadArchive(TVirtualReader& /*reader*/) {}

  virtual void StoreToStream(TStream& stream, TVirtualWriterClass writerClass = nullptr) const;
  virtual void RestoreFromStream(TStream& stream, TVirtualReaderClass readerClass = nullptr);
  virtual void StoreToFile(const std::string& fileName, TVirtualWriterClass writerClass = nullptr) const;
  /// Errors raised while reading name the file.
  virtual void RestoreFromFile(const std::string& fileName, TVirtualReaderClass readerClass = nullptr);
  virtual std::string StoreToText(TVirtualWriterClass writerClass = nullptr) const;
  virtual void RestoreFromText(const std::string& text, TVirtualReaderClass readerClass = nullptr);

  /// Raises EFilerException "<class name> : unknown archive version <version>".
  [[noreturn]] void RaiseUnknownVersion(std::int32_t version) const;
};

/// A list of persistent objects, empty slots and raw 32-bit values. The list does not own
/// its objects: ClearAndFree frees them, destruction only forgets them. Objects created by
/// ReadArchive belong to the list's user.
class TPersistentObjectList : public TPersistentObject {
public:
  NUV_PERSISTENT_OBJECT(TPersistentObjectList)
  TPersistentObjectList() = default;
  /// Forgets the items; a list created by another list's ReadArchive frees them, since
  /// nobody else holds them.
  ~TPersistentObjectList() override;

  int Count() const { return static_cast<int>(FItems.size()); }
  int Capacity() const { return FCapacity; }
  int GrowStep() const { return FGrowStep; }
  void SetGrowStep(int value) { FGrowStep = value > 0 ? value : 1; }

  /// Appends an object (or an empty slot for nullptr); the capacity grows by GrowStep when
  /// full. Returns the index.
  int Add(TObject* item);
  /// Appends a raw 32-bit value (archived as a value, never as an object).
  int AddValue(std::int32_t value);
  /// The object at `index` (nullptr for an empty slot or a raw value).
  TObject* Items(int index) const;
  void SetItems(int index, TObject* item);
  bool IsValue(int index) const;
  std::int32_t Values(int index) const;
  /// Raises the capacity when needed; new slots are empty.
  void SetCount(int n);
  /// A capacity below Count drops the slots beyond it.
  void SetCapacity(int n);
  /// Count and capacity 0; items are not freed.
  void Clear();
  /// Frees every object, last to first, then Clear.
  void ClearAndFree();

  void WriteArchive(TVirtualWriter& writer) const override;
  void ReadArchive(TVirtualReader& reader) override;

protected:
  /// Raises EListError "Invalid list index".
  [[noreturn]] virtual void RaiseIndexError(int index) const;
  /// Called for every object ReadArchive creates, before the object reads its archive.
  virtual void ItemCreatedByReader(TPersistentObject* /*item*/) {}

private:
  struct TSlot {
    TObject* Object = nullptr;
    std::int32_t Value = 0;
    bool IsValue = false;
  };
  void Grow();
  void CheckIndex(int index) const;
  std::vector<TSlot> FItems;
  int FCapacity = 0;
  int FGrowStep = 16;
  bool FOwnsReadItems = false;  // set on lists that a reader created inside another list
};

}  // namespace nuv
