/*
 * Turns objects into a stream of tagged little-endian values and rebuilds them from it. Storing
 * creates a writer, puts an optional raw signature, lets the object write its own archive and
 * flushes; restoring runs the same steps in the same order with a reader. By default the file,
 * text, assign and duplicate operations all go through those two stream operations. Both ends
 * buffer their bytes, and the reader keeps track of stream offsets so that errors can say where a
 * value began. Values carry a type tag but no name, so an object must read exactly the sequence it
 * wrote. Object lists nest by calling each element's own archive methods.
 */
#include <Nuv/PersistentClasses.h>

#include <Nuv/ApplicationFileIO.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <typeinfo>

namespace nuv {

namespace {
// The whole size of the reader's buffer, and the most bytes the writer keeps pending.
constexpr std::size_t kBufferSize = 16384;
}

// ---------------------------------------------------------------------------------------
// Extended floats

void EncodeExtended(double value, std::uint8_t out[10]) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const unsigned sign = static_cast<unsigned>(bits >> 63);
  const int exp = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
  // Zero keeps these two values, so only the sign bit tells -0.0 from 0.0 in the output.
  std::uint64_t mant = 0;
  int e = 0;
  if (exp == 0x7FF) {
    // Infinities and NaNs take the all-ones exponent of the wider format. The integer bit is
    // explicit here, and the 52 fraction bits move up by 11 to sit just below it.
    e = 0x7FFF;
    mant = (std::uint64_t{1} << 63) | (frac << 11);
  } else if (exp == 0) {
    if (frac != 0) {
      // Double subnormals are normal numbers in the wider exponent range.
      const int msb = 63 - std::countl_zero(frac);
      // The highest set bit moves up to become the integer bit, and the exponent makes up for the
      // shift. The smallest subnormal has frac = 1, so msb = 0, mant = 2^63 and e = 0 - 1074 +
      // 16383 = 15309.
      mant = frac << (63 - msb);
      e = msb - 1074 + 16383;
    }
  } else {
    // Only the exponent bias changes, from 1023 to 16383. For 1.0, exp = 1023 gives e = 16383
    // (0x3FFF) and mant = 2^63, which is stored as seven zero bytes and then 80 FF 3F.
    e = exp - 1023 + 16383;
    mant = (std::uint64_t{1} << 63) | (frac << 11);
  }
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(mant >> (8 * i));
  const unsigned top = (sign << 15) | static_cast<unsigned>(e);
  out[8] = static_cast<std::uint8_t>(top);
  out[9] = static_cast<std::uint8_t>(top >> 8);
}

namespace {
// m / 2^s rounded to nearest, ties to even; s may exceed the word width.
std::uint64_t ShiftRoundEven(std::uint64_t m, int s) {
  if (s <= 0) return m << -s;
  // Any 64-bit m divided by 2^65 or more is below one half, so it rounds to 0. At s = 64 a tie
  // also goes to 0, the even neighbour. Both cases return early because C++ does not define a
  // shift by the full word width.
  if (s > 64) return 0;
  if (s == 64) return m > (std::uint64_t{1} << 63) ? 1 : 0;
  const std::uint64_t q = m >> s;
  const std::uint64_t rem = m & ((std::uint64_t{1} << s) - 1);
  const std::uint64_t half = std::uint64_t{1} << (s - 1);
  // A tie goes up only when q is odd: with s = 1, m = 5 (2.5) gives 2 and m = 7 (3.5) gives 4.
  return q + ((rem > half || (rem == half && (q & 1))) ? 1 : 0);
}
}  // namespace

TExtendedDecode DecodeExtended(const std::uint8_t in[10], double& value) {
  std::uint64_t mant = 0;
  for (int i = 0; i < 8; ++i) mant |= std::uint64_t{in[i]} << (8 * i);
  const unsigned top = in[8] | (unsigned{in[9]} << 8);
  const bool negative = (top & 0x8000) != 0;
  const int e = static_cast<int>(top & 0x7FFF);
  const std::uint64_t signBit = negative ? std::uint64_t{1} << 63 : 0;
  if (e == 0x7FFF) {
    // The integer bit is masked out, so it has no say in telling an infinity from a NaN. A NaN
    // comes out quiet, with the upper 52 of its 63 fraction bits.
    const std::uint64_t fraction = mant & ~(std::uint64_t{1} << 63);
    value = fraction == 0 ? (negative ? -HUGE_VAL : HUGE_VAL)
                          : std::bit_cast<double>(signBit | 0x7FF8000000000000ull | (fraction >> 11));
    return TExtendedDecode::NonFinite;
  }
  // Handled before the highest set bit is looked for, since a zero mantissa has none. With a
  // nonzero exponent the result is Invalid, though value is still a signed zero.
  if (mant == 0) {
    value = std::bit_cast<double>(signBit);
    return e == 0 ? TExtendedDecode::Ok : TExtendedDecode::Invalid;
  }
  if (e != 0 && (mant >> 63) == 0) {  // unnormal: not a valid operand
    value = std::numeric_limits<double>::quiet_NaN();
    return TExtendedDecode::Invalid;
  }
  // value = mant * 2^scale; extended denormals use the minimum exponent.
  const int scale = (e == 0 ? 1 : e) - 16383 - 63;
  // The place of the highest set bit plus the scale is the power of two of the value. For 1.0, e =
  // 16383 gives scale = -63, msb is 63, and unbiased becomes 0.
  const int msb = 63 - std::countl_zero(mant);
  int unbiased = msb + scale;
  if (unbiased > 1023) {
    value = negative ? -HUGE_VAL : HUGE_VAL;
    return TExtendedDecode::OutOfRange;
  }
  std::uint64_t bits = 0;
  if (unbiased >= -1022) {
    std::uint64_t q = ShiftRoundEven(mant, msb - 52);
    // Rounding 53 one bits upward carries into a 54th. Halving q loses nothing, because it is then
    // a power of two, and the exponent takes up the factor.
    if (q == (std::uint64_t{1} << 53)) {
      q >>= 1;
      ++unbiased;
    }
    // Tested a second time because the carry can lift a value from just under 2^1024 to exactly
    // 2^1024.
    if (unbiased > 1023) {
      value = negative ? -HUGE_VAL : HUGE_VAL;
      return TExtendedDecode::OutOfRange;
    }
    // A double does not store its leading 1, so bit 52 of q is masked off.
    bits = (static_cast<std::uint64_t>(unbiased + 1023) << 52) | (q & ((std::uint64_t{1} << 52) - 1));
  } else {
    // Subnormal double in units of 2^-1074; rounding up to 2^52 lands on the smallest normal.
    bits = ShiftRoundEven(mant, -1074 - scale);
  }
  // The sign is added after rounding, so a negative value too small for a subnormal becomes -0.0
  // and still counts as Ok.
  value = std::bit_cast<double>(signBit | bits);
  return TExtendedDecode::Ok;
}

// Decodes one code point at a time: the lead byte gives the number of continuation bytes and the
// smallest value that this length may carry. E2 82 AC has n = 2 and decodes to 0x20AC, which is
// above its minimum of 0x800. Empty text is valid.
bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n = 0;
    std::uint32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; min = 0x10000; }
    else return false;
    // Text cut off in the middle of a character fails here, before the loop could read past the
    // end.
    if (end - p <= n) return false;
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, which is below the 0x80 required of
    // two bytes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += n + 1;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Writer

TBinaryWriter::TBinaryWriter(TStream& stream) : TVirtualWriter(stream) { FBuffer.reserve(kBufferSize); }

// Write errors are lost here, so code that must know whether its bytes arrived calls FlushBuffer
// first, as StoreToStream does. The stream has to outlive the writer.
TBinaryWriter::~TBinaryWriter() {
  // Reached with bytes pending only when a store is abandoned; a destructor cannot report.
  try {
    FlushBuffer();
  } catch (...) {
  }
}

void TBinaryWriter::FlushBuffer() {
  if (FBuffer.empty()) return;
  const auto n = static_cast<std::int64_t>(FBuffer.size());
  try {
    FStream.WriteBuffer(FBuffer.data(), n);
  } catch (...) {
    FBuffer.clear();  // dropped on failure too, so the destructor does not retry
    throw;
  }
  FBuffer.clear();
}

void TBinaryWriter::Put(const void* data, std::size_t count) {
  // Pending bytes go out first so that the stream receives everything in the order written. With
  // 16380 bytes pending, an 11-byte float does not fit: the 16380 are written and the 11 start a
  // new buffer. A sum of exactly 16384 still fits.
  if (FBuffer.size() + count > kBufferSize) {
    FlushBuffer();
    if (count >= kBufferSize) {  // large raw blocks go straight through
      FStream.WriteBuffer(data, static_cast<std::int64_t>(count));
      return;
    }
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  FBuffer.insert(FBuffer.end(), p, p + count);
}

void TBinaryWriter::Write(const void* buffer, std::int64_t count) {
  if (count > 0) Put(buffer, static_cast<std::size_t>(count));
}

void TBinaryWriter::WriteInteger(std::int32_t value) {
  // Picks the shortest of three signed widths. 200 is above 127, so it goes out as vaInt16 with
  // the bytes C8 00; kept in one byte it would read back as -56.
  if (value >= -128 && value <= 127) {
    const std::uint8_t b[2] = {vaInt8, static_cast<std::uint8_t>(value)};
    Put(b, 2);
  } else if (value >= -32768 && value <= 32767) {
    const auto u = static_cast<std::uint16_t>(value);
    const std::uint8_t b[3] = {vaInt16, static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)};
    Put(b, 3);
  } else {
    const auto u = static_cast<std::uint32_t>(value);
    const std::uint8_t b[5] = {vaInt32, static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                               static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
    Put(b, 5);
  }
}

void TBinaryWriter::WriteBoolean(bool value) { PutByte(value ? vaTrue : vaFalse); }

namespace {
std::uint32_t CheckedLength(std::size_t n) {
  // The callers run this check before they put the tag, so a refused length leaves no half-written
  // value behind.
  if (n > 0x7FFFFFFFu) throw EWriteError(Format("String of %zu bytes is too long to write", n));
  return static_cast<std::uint32_t>(n);
}
}  // namespace

void TBinaryWriter::WriteString(std::string_view value) {
  const bool ascii = std::all_of(value.begin(), value.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::uint32_t n = CheckedLength(value.size());
  // ReadString verifies UTF-8 only under vaUTF8String. Malformed bytes therefore go out under a
  // plain tag, which hands them back unchanged; under the UTF-8 tag they could not be read again.
  if (ascii || !IsValidUtf8(value)) {
    // A string of 255 bytes gets a 2-byte header, one of 256 bytes a 5-byte header.
    if (n <= 255) {
      const std::uint8_t b[2] = {vaString, static_cast<std::uint8_t>(n)};
      Put(b, 2);
    } else {
      const std::uint8_t b[5] = {vaLString, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                 static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
      Put(b, 5);
    }
  } else {
    const std::uint8_t b[5] = {vaUTF8String, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                               static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    Put(b, 5);
  }
  Put(value.data(), value.size());
}

void TBinaryWriter::WriteFloat(double value) {
  // Tested before the tag is put, so a refused value adds nothing to the archive.
  if (!std::isfinite(value)) throw EWriteError("Cannot write a non-finite floating-point value");
  std::uint8_t b[11];
  b[0] = vaExtended;
  EncodeExtended(value, b + 1);
  Put(b, 11);
}

// A list carries no count. Its items simply follow until the vaNull tag that WriteListEnd puts,
// and EndOfList looks for that tag.
void TBinaryWriter::WriteListBegin() { PutByte(vaList); }
void TBinaryWriter::WriteListEnd() { PutByte(vaNull); }

void TBinaryWriter::WriteBinary(std::string_view payload) {
  const std::uint32_t n = CheckedLength(payload.size());
  const std::uint8_t b[5] = {vaBinary, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                             static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  Put(b, 5);
  Put(payload.data(), payload.size());
}

// ---------------------------------------------------------------------------------------
// Reader

TBinaryReader::TBinaryReader(TStream& stream) : TVirtualReader(stream) {
  // Offsets are those of the stream itself, so an archive may begin in the middle of one. The size
  // is taken once: bytes appended to the stream later do not count towards BytesLeft.
  FBufStart = stream.Position();
  FSize = std::max(FBufStart, stream.Size());
  FBuffer.resize(kBufferSize);
}

TBinaryReader::~TBinaryReader() {
  // The buffer may have read ahead; leave the stream just after the last value consumed.
  FStream.SetPosition(Position());
}

void TBinaryReader::RaiseAt(const char* text, std::int64_t offset) {
  throw EReadError(Format("%s at byte offset %lld", text, static_cast<long long>(offset)));
}

void TBinaryReader::InvalidValue(std::int64_t at) const { RaiseAt("Invalid property value", at); }

bool TBinaryReader::Fill() {
  // FBufStart is the stream offset of the buffer's first byte, and the bytes from FBufPos up to
  // FBufEnd are still unread. Raising FBufStart by what was consumed before FBufPos goes back to 0
  // leaves Position() unchanged.
  FBufStart += static_cast<std::int64_t>(FBufPos);
  const std::size_t keep = FBufEnd - FBufPos;
  std::memmove(FBuffer.data(), FBuffer.data() + FBufPos, keep);
  FBufPos = 0;
  FBufEnd = keep;
  const std::int64_t got =
      FStream.Read(FBuffer.data() + keep, static_cast<std::int64_t>(FBuffer.size() - keep));
  if (got > 0) FBufEnd += static_cast<std::size_t>(got);
  return got > 0;
}

void TBinaryReader::Read(void* buffer, std::int64_t count) { ReadAt(buffer, count, Position()); }

// Errors report `start`: the offset of the value the bytes belong to.
void TBinaryReader::ReadAt(void* buffer, std::int64_t count, std::int64_t start) {
  if (count <= 0) return;
  // Tested before any byte is copied, so a request that is too long fails without consuming part
  // of it.
  if (count > BytesLeft()) RaiseAt("Stream read error", start);
  auto* out = static_cast<std::uint8_t*>(buffer);
  auto n = static_cast<std::size_t>(count);
  const std::size_t first = std::min(n, FBufEnd - FBufPos);
  std::memcpy(out, FBuffer.data() + FBufPos, first);
  FBufPos += first;
  out += first;
  n -= first;
  if (n == 0) return;
  if (n >= FBuffer.size()) {  // large raw blocks bypass the buffer
    // The copy above has drained the buffer, so the stream stands exactly at Position() and can
    // fill the caller's memory directly. FBufStart then moves by what arrived, which keeps
    // Position() right even after a short read.
    FBufStart += static_cast<std::int64_t>(FBufPos);
    FBufPos = FBufEnd = 0;
    const std::int64_t got = FStream.Read(out, static_cast<std::int64_t>(n));
    if (got > 0) FBufStart += got;
    if (got != static_cast<std::int64_t>(n)) RaiseAt("Stream read error", start);
    return;
  }
  while (n > 0) {
    if (FBufPos == FBufEnd && !Fill()) RaiseAt("Stream read error", start);
    const std::size_t k = std::min(n, FBufEnd - FBufPos);
    std::memcpy(out, FBuffer.data() + FBufPos, k);
    FBufPos += k;
    out += k;
    n -= k;
  }
}

// Peeks at the tag without moving FBufPos, refilling first when the buffer is used up. The byte is
// not compared with the known tags, so callers need a branch for unexpected ones.
TValueType TBinaryReader::NextValue() {
  if (FBufPos == FBufEnd && (BytesLeft() <= 0 || !Fill())) RaiseAt("Stream read error", Position());
  return static_cast<TValueType>(FBuffer[FBufPos]);
}

std::uint8_t TBinaryReader::ReadTag() {
  std::uint8_t tag = 0;
  ReadAt(&tag, 1, Position());
  return tag;
}

std::uint32_t TBinaryReader::ReadLength(std::int64_t valueStart) {
  std::uint8_t b[4];
  ReadAt(b, 4, valueStart);
  const std::uint32_t n = b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
                          (std::uint32_t{b[3]} << 24);
  // Compared with the bytes left before a caller allocates, so a damaged length of 2 GB in a small
  // stream raises an error instead of claiming the memory.
  if (static_cast<std::int64_t>(n) > BytesLeft()) RaiseAt("Stream read error", valueStart);
  return n;
}

std::int32_t TBinaryReader::ReadInteger() {
  // Taken before the tag is consumed, so an error names the start of the value and not the byte
  // where reading stopped. The other value readers do the same.
  const std::int64_t at = Position();
  std::uint8_t b[4];
  switch (ReadTag()) {
    case vaInt8:
      ReadAt(b, 1, at);
      // The cast to the signed type of the same width restores the sign: FF gives -1. All three
      // widths are accepted for any value, not just the shortest that would fit.
      return static_cast<std::int8_t>(b[0]);
    case vaInt16:
      ReadAt(b, 2, at);
      return static_cast<std::int16_t>(b[0] | (b[1] << 8));
    case vaInt32:
      ReadAt(b, 4, at);
      return static_cast<std::int32_t>(b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
                                       (std::uint32_t{b[3]} << 24));
    default:
      InvalidValue(at);
  }
}

bool TBinaryReader::ReadBoolean() {
  const std::int64_t at = Position();
  const std::uint8_t tag = ReadTag();
  if (tag == vaTrue) return true;
  if (tag == vaFalse) return false;
  InvalidValue(at);
}

std::string TBinaryReader::ReadString() {
  const std::int64_t at = Position();
  std::uint32_t n = 0;
  const std::uint8_t tag = ReadTag();
  switch (tag) {
    case vaString: {
      std::uint8_t len = 0;
      ReadAt(&len, 1, at);
      n = len;
      if (n > BytesLeft()) RaiseAt("Stream read error", at);
      break;
    }
    case vaLString:
    case vaUTF8String: n = ReadLength(at); break;
    default: InvalidValue(at);
  }
  std::string s(n, '\0');
  ReadAt(s.data(), n, at);
  if (tag == vaUTF8String && !IsValidUtf8(s)) RaiseAt("Invalid UTF-8 string", at);
  return s;
}

double TBinaryReader::ReadFloat() {
  const std::int64_t at = Position();
  if (ReadTag() != vaExtended) InvalidValue(at);
  std::uint8_t b[10];
  ReadAt(b, 10, at);
  double v = 0;
  if (DecodeExtended(b, v) != TExtendedDecode::Ok) RaiseAt("Invalid floating-point value", at);
  return v;
}

void TBinaryReader::ReadListBegin() {
  const std::int64_t at = Position();
  if (ReadTag() != vaList) InvalidValue(at);
  // Counts the lists now open. The 64th level is accepted and the 65th refused, which bounds the
  // recursion when lists contain lists.
  if (++FDepth > MaxListDepth) RaiseAt("Lists nested too deeply", at);
}

void TBinaryReader::ReadListEnd() {
  const std::int64_t at = Position();
  if (ReadTag() != vaNull) InvalidValue(at);
  if (FDepth > 0) --FDepth;
}

// Leaves vaNull unread, so the caller still has to call ReadListEnd. At the end of the stream
// NextValue raises, so a loop on this test stops in a truncated archive.
bool TBinaryReader::EndOfList() { return NextValue() == vaNull; }

std::string TBinaryReader::ReadBinary() {
  const std::int64_t at = Position();
  if (ReadTag() != vaBinary) InvalidValue(at);
  const std::uint32_t n = ReadLength(at);
  std::string s(n, '\0');
  ReadAt(s.data(), n, at);
  return s;
}

std::unique_ptr<TVirtualWriter> CreateBinaryWriter(TStream& stream) {
  return std::make_unique<TBinaryWriter>(stream);
}
std::unique_ptr<TVirtualReader> CreateBinaryReader(TStream& stream) {
  return std::make_unique<TBinaryReader>(stream);
}

// ---------------------------------------------------------------------------------------
// Persistent objects

std::unique_ptr<TPersistentObject> TPersistentObject::Duplicate() const {
  auto copy = CreateNew();
  // A subclass without its own virtual constructor would silently lose its class here.
  const TPersistentObject& made = *copy;
  NUV_ASSERT_MSG(typeid(made) == typeid(*this), "CreateNew must be overridden by every persistent class");
  // Assign takes a non-const source, but the version below only calls the const StoreToStream on
  // it. An override must leave its source unchanged as well.
  copy->Assign(const_cast<TPersistentObject*>(this));
  return copy;
}

void TPersistentObject::Assign(TPersistent* source) {
  // Compares the dynamic classes, which is what makes the cast below valid. Null and objects of
  // another class, derived ones included, go to TPersistent::Assign.
  if (source && typeid(*source) == typeid(*this)) {
    TMemoryStream stream;
    static_cast<TPersistentObject*>(source)->StoreToStream(stream);
    // The source is completely stored before this object starts to change.
    stream.SetPosition(0);
    RestoreFromStream(stream);
    return;
  }
  TPersistent::Assign(source);
}

void TPersistentObject::StoreToStream(TStream& stream, TVirtualWriterClass writerClass) const {
  auto writer = (writerClass ? writerClass : WriterClass())(stream);
  const std::string signature = ArchiveSignature();
  // Written without tag or length: RestoreFromStream takes the length from its own
  // ArchiveSignature, so both sides must return the same string.
  if (!signature.empty()) writer->Write(signature.data(), static_cast<std::int64_t>(signature.size()));
  WriteArchive(*writer);
  // Flushed explicitly so that a write error reaches the caller; the writer's destructor would
  // swallow it.
  writer->FlushBuffer();
}

void TPersistentObject::RestoreFromStream(TStream& stream, TVirtualReaderClass readerClass) {
  auto reader = (readerClass ? readerClass : ReaderClass())(stream);
  const std::string signature = ArchiveSignature();
  if (!signature.empty()) {
    std::string read(signature.size(), '\0');
    // The length is tested first, so a stream shorter than the signature reports a wrong signature
    // and not a read error. The comma expression then reads the bytes before it compares them.
    if (reader->BytesLeft() < static_cast<std::int64_t>(read.size()) ||
        (reader->Read(read.data(), static_cast<std::int64_t>(read.size())), read != signature))
      throw EInvalidFileSignature("Invalid file signature");
  }
  ReadArchive(*reader);
}

void TPersistentObject::StoreToFile(const std::string& fileName, TVirtualWriterClass writerClass) const {
  auto stream = CreateFileStream(fileName, fmCreate);
  StoreToStream(*stream, writerClass);
  // Reached only when the whole archive was written; an exception from StoreToStream skips it.
  stream->Commit();
}

void TPersistentObject::RestoreFromFile(const std::string& fileName, TVirtualReaderClass readerClass) {
  auto stream = CreateFileStream(fileName, fmOpenRead | fmShareDenyWrite);
  // The stream is closed before the error leaves; the message gains the file name.
  try {
    // Each handler throws its own class again, so callers can still tell the errors apart. The
    // handler for Exception must stay last, or it would catch the classes derived from it;
    // whatever it does catch leaves as a plain Exception.
    RestoreFromStream(*stream, readerClass);
  } catch (const EReadError& e) {
    throw EReadError(fileName + ": " + e.Message());
  } catch (const EClassNotFound& e) {
    throw EClassNotFound(fileName + ": " + e.Message());
  } catch (const EFilerException& e) {
    throw EFilerException(fileName + ": " + e.Message());
  } catch (const EInvalidFileSignature& e) {
    throw EInvalidFileSignature(fileName + ": " + e.Message());
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception& e) {
    throw Exception(fileName + ": " + e.Message());
  }
}

std::string TPersistentObject::StoreToText(TVirtualWriterClass writerClass) const {
  TMemoryStream stream;
  StoreToStream(stream, writerClass);
  // With the default writer these are raw archive bytes that may include zeros, so the string must
  // be handled by its length.
  return stream.Bytes();
}

void TPersistentObject::RestoreFromText(const std::string& text, TVirtualReaderClass readerClass) {
  TMemoryStream stream(text);
  RestoreFromStream(stream, readerClass);
}

void TPersistentObject::RaiseUnknownVersion(std::int32_t version) const {
  throw EFilerException(Format("%s : unknown archive version %d", ClassName().c_str(), version));
}

// ---------------------------------------------------------------------------------------
// Object list

TPersistentObjectList::~TPersistentObjectList() {
  // The flag covers the whole list, so objects added to such a list later are freed too. Nested
  // lists carry it as well, so freeing an outer list's items releases everything below them.
  if (FOwnsReadItems)
    ClearAndFree();
  else
    Clear();
}

void TPersistentObjectList::Grow() {
  // FCapacity is the list's own figure, separate from the vector's. With the default step it goes
  // from 0 to 16 and then to 32.
  if (Count() == FCapacity) SetCapacity(FCapacity + FGrowStep);
}

int TPersistentObjectList::Add(TObject* item) {
  Grow();
  FItems.push_back(TSlot{item, 0, false});
  return Count() - 1;
}

int TPersistentObjectList::AddValue(std::int32_t value) {
  Grow();
  FItems.push_back(TSlot{nullptr, value, true});
  return Count() - 1;
}

void TPersistentObjectList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) RaiseIndexError(index);
}

void TPersistentObjectList::RaiseIndexError(int /*index*/) const { throw EListError("Invalid list index"); }

TObject* TPersistentObjectList::Items(int index) const {
  CheckIndex(index);
  return FItems[static_cast<std::size_t>(index)].Object;
}

void TPersistentObjectList::SetItems(int index, TObject* item) {
  CheckIndex(index);
  // Replaces the whole slot: a raw value there is lost, and a previous object is dropped without
  // being deleted.
  FItems[static_cast<std::size_t>(index)] = TSlot{item, 0, false};
}

bool TPersistentObjectList::IsValue(int index) const {
  CheckIndex(index);
  return FItems[static_cast<std::size_t>(index)].IsValue;
}

std::int32_t TPersistentObjectList::Values(int index) const {
  CheckIndex(index);
  // Gives 0 for a slot that holds an object, since Add and SetItems store 0 beside it.
  return FItems[static_cast<std::size_t>(index)].Value;
}

void TPersistentObjectList::SetCount(int n) {
  if (n < 0) RaiseIndexError(n);
  // Grows to exactly n, not by a step. A smaller count drops slots without deleting their objects
  // and leaves the capacity as it is.
  if (n > FCapacity) SetCapacity(n);
  FItems.resize(static_cast<std::size_t>(n));
}

void TPersistentObjectList::SetCapacity(int n) {
  if (n < 0) RaiseIndexError(n);
  // Keeps Count() from exceeding FCapacity. Grow depends on that, because it tests only whether
  // the two are equal.
  if (n < Count()) FItems.resize(static_cast<std::size_t>(n));
  // Storage grows geometrically underneath, so appends stay amortized O(1).
  FItems.reserve(static_cast<std::size_t>(n));
  FCapacity = n;
}

void TPersistentObjectList::Clear() {
  FItems.clear();
  FItems.shrink_to_fit();
  FCapacity = 0;
}

void TPersistentObjectList::ClearAndFree() {
  for (int i = Count() - 1; i >= 0; --i) {
    // Freeing one item may have removed others from this list.
    if (i >= Count()) continue;
    TObject* item = FItems[static_cast<std::size_t>(i)].Object;
    // Emptied before the delete, so a destructor that looks into this list does not find a pointer
    // to the dying object.
    FItems[static_cast<std::size_t>(i)].Object = nullptr;
    delete item;
  }
  Clear();
}

void TPersistentObjectList::WriteArchive(TVirtualWriter& writer) const {
  // The archive version, which ReadArchive checks before anything else.
  writer.WriteInteger(0);
  writer.WriteListBegin();
  std::vector<const std::type_info*> classes;
  for (const TSlot& slot : FItems) {
    if (slot.IsValue) {
      writer.WriteBoolean(false);
      writer.WriteInteger(slot.Value);
      continue;
    }
    if (!slot.Object) {
      // The same bytes as for a raw value of 0; ReadArchive turns both into an empty slot.
      writer.WriteBoolean(false);
      writer.WriteInteger(0);
      continue;
    }
    const auto* obj = dynamic_cast<const TPersistentObject*>(slot.Object);
    if (!obj)  // an object pointer has no meaning in an archive
      throw EWriteError(Format("Cannot archive a %s in a %s", slot.Object->ClassName().c_str(),
                               ClassName().c_str()));
    const std::type_info& type = typeid(*obj);
    // Finds the class among those already named. Objects of classes A, B, A are introduced by "A",
    // "B" and the index 0. A nested list starts a table of its own.
    const auto it = std::find_if(classes.begin(), classes.end(), [&](const std::type_info* t) { return *t == type; });
    if (it == classes.end()) {
      classes.push_back(&type);
      writer.WriteString(obj->ClassName());
    } else {
      writer.WriteInteger(static_cast<std::int32_t>(it - classes.begin()));
    }
    obj->WriteArchive(writer);
  }
  writer.WriteListEnd();
}

void TPersistentObjectList::ReadArchive(TVirtualReader& reader) {
  // Deletes the objects already in the list, whoever added them, before the first byte is read. If
  // reading fails later, the items completed so far stay in the list.
  ClearAndFree();
  const std::int32_t version = reader.ReadInteger();
  if (version != 0) RaiseUnknownVersion(version);
  reader.ReadListBegin();
  std::vector<const TPersistentClassInfo*> classes;
  while (!reader.EndOfList()) {
    // Kept for the error messages, since reading the index or name moves the position on.
    const std::int64_t at = reader.Position();
    const TPersistentClassInfo* info = nullptr;
    switch (reader.NextValue()) {
      case vaInt8:
      case vaInt16:
      case vaInt32: {
        const std::int32_t index = reader.ReadInteger();
        // An index may only refer to a class named earlier in this same list.
        if (index < 0 || static_cast<std::size_t>(index) >= classes.size())
          throw Exception(Format("Broken ObjectList archive at byte offset %lld", static_cast<long long>(at)));
        info = classes[static_cast<std::size_t>(index)];
        break;
      }
      case vaString:
      case vaLString: {
        const std::string name = reader.ReadString();
        info = FindClass(name);
        if (!info || !info->Create)
          throw EClassNotFound(
              Format("Class %s not found at byte offset %lld", name.c_str(), static_cast<long long>(at)));
        // Added before the object reads its archive, in the order the writer named the classes, so
        // that both sides give a class the same index.
        classes.push_back(info);
        break;
      }
      case vaFalse:
      case vaTrue: {
        // Either boolean tag only announces a raw value; which of the two it was makes no
        // difference.
        reader.ReadBoolean();
        const std::int32_t value = reader.ReadInteger();
        if (value == 0)
          Add(nullptr);
        else
          AddValue(value);
        continue;
      }
      default:
        throw Exception(Format("Broken ObjectList archive at byte offset %lld", static_cast<long long>(at)));
    }
    std::unique_ptr<TPersistent> made = info->Create();
    auto* obj = dynamic_cast<TPersistentObject*>(made.get());
    if (!obj)
      throw EClassNotFound(Format("Class %s is not a persistent object class at byte offset %lld",
                                  info->Name.c_str(), static_cast<long long>(at)));
    // Set before the nested list reads its items, so if that fails halfway its destructor frees
    // those already created.
    if (auto* nested = dynamic_cast<TPersistentObjectList*>(obj)) nested->FOwnsReadItems = true;
    // The object is still in its default state and is deleted if its archive cannot be read, so an
    // override that keeps the pointer must allow for that.
    ItemCreatedByReader(obj);
    // Until it has read its archive the object is ours alone: a failure frees it.
    obj->ReadArchive(reader);
    made.release();
    Add(obj);
  }
  reader.ReadListEnd();
}

namespace {
// Runs during static initialization, so that FindClass can supply this class when a list inside
// another list is read.
const bool vRegistered = [] {
  RegisterClass<TPersistentObjectList>();
  return true;
}();
}  // namespace

}  // namespace nuv
