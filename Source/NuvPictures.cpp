#include <Nuv/NuvPictures.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <exception>

#include <Nuv/ApplicationFileIO.h>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace nuv {

namespace {

[[noreturn]] void Fail(const std::string& sourceName, const std::string& what) {
  throw EPictureError(sourceName + ": " + what);
}

std::string LowerExtension(const std::string& fileName) {
  const auto slash = fileName.find_last_of('/');
  const auto dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = fileName.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

void WriteWholeFile(const std::string& fileName, const std::string& bytes) {
  try {
    WriteFileAtomically(fileName, bytes);
  } catch (const EWriteError& e) {
    throw EPictureError(e.Message());
  }
}

[[noreturn]] void FailPixels(const std::string& sourceName, std::uint64_t width, std::uint64_t height) {
  Fail(sourceName, Format("picture size %llu x %llu exceeds the limit of %lld pixels a picture (8192 x 8192)",
                          static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                          static_cast<long long>(MaxPicturePixels)));
}

void CheckSize(std::int64_t width, std::int64_t height, const std::string& sourceName) {
  if (width <= 0 || height <= 0)
    Fail(sourceName, Format("invalid picture size %lld x %lld", static_cast<long long>(width),
                            static_cast<long long>(height)));
  if (width > MaxPictureSide || height > MaxPictureSide)
    Fail(sourceName, Format("picture size %lld x %lld exceeds the limit of %d pixels per side",
                            static_cast<long long>(width), static_cast<long long>(height),
                            MaxPictureSide));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TNuvPicture

TNuvPicture::TNuvPicture(const TNuvPicture& other) { *this = other; }

TNuvPicture& TNuvPicture::operator=(const TNuvPicture& other) {
  if (this == &other) return *this;
  SetSize(other.FWidth, other.FHeight, other.FPixelFormat);
  if (ByteSize()) std::memcpy(FBits.get(), other.FBits.get(), ByteSize());
  return *this;
}

std::uint8_t* TNuvPicture::ScanLine(int row) {
  NUV_ASSERT_RULE(row >= 0 && row < FHeight, "the row must lie inside the picture");
  return FBits.get() + Stride() * std::size_t(row);
}

const std::uint8_t* TNuvPicture::ScanLine(int row) const {
  NUV_ASSERT_RULE(row >= 0 && row < FHeight, "the row must lie inside the picture");
  return FBits.get() + Stride() * std::size_t(row);
}

void TNuvPicture::SetSize(int width, int height, TNuvPixelFormat format) {
  if (width < 0 || height < 0 || width > MaxPictureSide || height > MaxPictureSide)
    throw EPictureError(Format("Picture size %d x %d outside 0 .. %d per side", width, height,
                               MaxPictureSide));
  const std::size_t bytes = std::size_t(width) * std::size_t(height) * (format == pf32bit ? 4 : 3);
  if (bytes != ByteSize() || !FBits)
    FBits.reset(bytes ? new std::uint8_t[bytes] : nullptr);  // not initialised: decoders fill it
  FWidth = width;
  FHeight = height;
  FPixelFormat = format;
}

void TNuvPicture::Assign(TPersistent* source) {
  if (auto* picture = dynamic_cast<TNuvPicture*>(source)) {
    *this = *picture;
    return;
  }
  TPersistent::Assign(source);
}

namespace {

bool DecodeJPEGFromStream(TStream& stream, const std::string& sourceName, TNuvPicture* picture,
                          const TRGBABuffer* rgba);

// Opens the file, checks that its bytes are of the format its name says and hands the
// stream to `decode`; errors name the file.
template <class Decode> auto DecodePictureFile(const std::string& fileName, Decode decode) {
  const TNuvPictureFormat format = PictureFormatFromFileName(fileName);
  try {
    std::string reason;
    const int fd = OpenFileForReading(fileName, reason);
    if (fd < 0) Fail(fileName, reason.rfind("is ", 0) == 0 ? reason : "cannot open file: " + reason);
    TFileStream stream(fileName, fd);
    std::uint8_t head[8];
    const auto got = static_cast<std::size_t>(stream.Read(head, sizeof head));
    stream.SetPosition(0);
    TNuvPictureFormat actual;
    if (PictureFormatFromSignature(head, got, actual) && actual != format)
      Fail(fileName, Format("the file holds %s data, not %s as its extension says",
                            PictureFormatName(actual), PictureFormatName(format)));
    return decode(stream, format);
  } catch (const EInOutError& e) {
    throw EPictureError(e.Message());
  } catch (const EReadError& e) {
    throw EPictureError(e.Message());
  }
}

}  // namespace

void TNuvPicture::LoadFromFile(const std::string& fileName) {
  *this = DecodePictureFile(fileName, [&](TStream& stream, TNuvPictureFormat format) {
    return LoadPictureFromStream(stream, format, fileName);
  });
}

bool LoadPictureFileAsRGBA(const std::string& fileName, const TRGBABuffer& rgba) {
  const std::string ext = LowerExtension(fileName);
  if (ext != ".jpg" && ext != ".jpeg") return false;
  return DecodePictureFile(fileName, [&](TStream& stream, TNuvPictureFormat) {
    return DecodeJPEGFromStream(stream, fileName, nullptr, &rgba);
  });
}

void TNuvPicture::LoadFromMemory(const void* data, std::size_t size, TNuvPictureFormat format,
                                 const std::string& sourceName) {
  switch (format) {
    case TNuvPictureFormat::pfmtBMP: *this = LoadBMPFromMemory(data, size, sourceName); break;
    case TNuvPictureFormat::pfmtJPEG: *this = LoadJPEGFromMemory(data, size, sourceName); break;
    case TNuvPictureFormat::pfmtPNG: *this = LoadPNGFromMemory(data, size, sourceName); break;
  }
}

void TNuvPicture::SaveToFile(const std::string& fileName) const {
  switch (PictureFormatFromFileName(fileName)) {
    case TNuvPictureFormat::pfmtBMP: WriteWholeFile(fileName, SaveBMPToMemory(*this)); break;
    case TNuvPictureFormat::pfmtPNG: WriteWholeFile(fileName, SavePNGToMemory(*this)); break;
    case TNuvPictureFormat::pfmtJPEG: Fail(fileName, "writing JPEG files is not supported");
  }
}

// ---------------------------------------------------------------------------------------
// Formats

TNuvPictureFormat PictureFormatFromFileName(const std::string& fileName) {
  const std::string ext = LowerExtension(fileName);
  if (ext == ".bmp") return TNuvPictureFormat::pfmtBMP;
  if (ext == ".jpg" || ext == ".jpeg") return TNuvPictureFormat::pfmtJPEG;
  if (ext == ".png") return TNuvPictureFormat::pfmtPNG;
  Fail(fileName, ext.empty() ? std::string("no picture file extension (.bmp, .jpg, .jpeg, .png)")
                             : "unknown picture file extension \"" + ext +
                                   "\" (.bmp, .jpg, .jpeg, .png)");
}

bool PictureFormatFromSignature(const void* data, std::size_t size, TNuvPictureFormat& format) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 8 && std::memcmp(p, png, 8) == 0) {
    format = TNuvPictureFormat::pfmtPNG;
    return true;
  }
  if (size >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) {
    format = TNuvPictureFormat::pfmtJPEG;
    return true;
  }
  if (size >= 2 && p[0] == 'B' && p[1] == 'M') {
    format = TNuvPictureFormat::pfmtBMP;
    return true;
  }
  return false;
}

const char* PictureFormatName(TNuvPictureFormat format) {
  switch (format) {
    case TNuvPictureFormat::pfmtBMP: return "BMP";
    case TNuvPictureFormat::pfmtJPEG: return "JPEG";
    case TNuvPictureFormat::pfmtPNG: return "PNG";
  }
  return "?";
}

// ---------------------------------------------------------------------------------------
// BMP

namespace {

constexpr std::size_t BMPFileHeaderSize = 14;
constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3,
                        BI_ALPHABITFIELDS = 6;

std::uint16_t Get16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
void Put16(std::string& s, std::uint16_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8));
}
void Put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

unsigned long long ULL(std::uint64_t v) { return static_cast<unsigned long long>(v); }

struct TBMPLayout {
  int Width = 0, Height = 0;
  bool TopDown = false;
  int BitCount = 0;
  std::uint32_t Compression = BI_RGB;
  std::uint64_t PaletteOffset = 0;
  std::uint32_t PaletteColors = 0;  // entries the pixels may use (at most 2^BitCount)
  unsigned PaletteEntrySize = 4;    // 3 in files with the OS/2 core header
  std::uint32_t Masks[4] = {};      // R, G, B, A of 16- and 32-bit pixels
  std::uint64_t DataOffset = 0;
  std::uint64_t DataSize = 0;       // bytes of the rows or of the RLE data
  std::uint64_t RowSize = 0;        // uncompressed rows, padded to 4 bytes
  std::uint64_t DataEnd() const { return DataOffset + DataSize; }
  bool RLE() const { return Compression == BI_RLE8 || Compression == BI_RLE4; }
  // 32-bit files keep their four bytes (opaque without an alpha mask); 16-bit files with
  // an alpha mask get one; palettes carry no alpha.
  TNuvPixelFormat PixelFormat() const {
    return BitCount == 32 || (BitCount == 16 && Masks[3] != 0) ? pf32bit : pf24bit;
  }
};

// Masks must be contiguous runs of bits inside the pixel and must not overlap.
void CheckBitMasks(const std::uint32_t (&m)[4], int bitCount, const std::string& name) {
  static const char* const channel[4] = {"red", "green", "blue", "alpha"};
  auto fail = [&](const std::string& why) {
    Fail(name, Format("BMP bit masks R %08X G %08X B %08X A %08X are not usable (%s)", m[0], m[1],
                      m[2], m[3], why.c_str()));
  };
  std::uint32_t seen = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t mask = m[i];
    if (mask == 0) continue;
    const std::uint32_t low = mask >> __builtin_ctz(mask);
    if ((low & (low + 1)) != 0) fail(Format("the %s mask is not contiguous", channel[i]));
    if (bitCount == 16 && mask > 0xFFFF)
      fail(Format("the %s mask does not fit in 16 bits", channel[i]));
    if (seen & mask) fail("the masks overlap");
    seen |= mask;
  }
}

// Reads and checks the headers; the palette and pixel data themselves may lie beyond `size`.
TBMPLayout ParseBMPHeaders(const std::uint8_t* p, std::size_t size, const std::string& name) {
  if (size < BMPFileHeaderSize + 4)
    Fail(name, Format("too short for a BMP file (%zu bytes)", size));
  if (p[0] != 'B' || p[1] != 'M') Fail(name, "not a BMP file (no \"BM\" signature)");
  const std::uint32_t headerSize = Get32(p + 14);
  if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 &&
      headerSize != 108 && headerSize != 124)
    Fail(name, Format("invalid BMP header size %u at byte offset 14", headerSize));
  const std::uint64_t headerEnd = BMPFileHeaderSize + headerSize;
  if (size < headerEnd)
    Fail(name, Format("BMP header of %u bytes runs past the end of the data (%zu bytes)",
                      headerSize, size));
  const std::uint8_t* h = p + BMPFileHeaderSize;
  const bool core = headerSize == 12;  // OS/2 1.x: 16-bit sizes, no compression, 3-byte palette
  TBMPLayout l;
  std::int64_t width, height;
  std::uint16_t planes;
  std::uint32_t colorsUsed = 0, sizeImage = 0;
  if (core) {
    width = Get16(h + 4);
    height = Get16(h + 6);
    planes = Get16(h + 8);
    l.BitCount = Get16(h + 10);
    l.PaletteEntrySize = 3;
  } else {
    width = std::int32_t(Get32(h + 4));
    height = std::int32_t(Get32(h + 8));
    planes = Get16(h + 12);
    l.BitCount = Get16(h + 14);
    l.Compression = Get32(h + 16);
    sizeImage = Get32(h + 20);
    colorsUsed = Get32(h + 32);
  }
  if (height < 0) {
    l.TopDown = true;
    height = -height;
  }
  CheckSize(width, height, name);
  l.Width = int(width);
  l.Height = int(height);
  if (planes != 1) Fail(name, Format("invalid BMP plane count %u (must be 1)", planes));
  const int bits = l.BitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    Fail(name, Format("BMP bit count %d is not supported (only 1, 4, 8, 16, 24 and 32)", bits));
  std::uint64_t tablesEnd = headerEnd;
  switch (l.Compression) {
    case BI_RGB: {
      // 16 bits are 5-5-5; the fourth byte of 32-bit pixels is kept as the alpha.
      static constexpr std::uint32_t rgb555[4] = {0x7C00, 0x03E0, 0x001F, 0};
      static constexpr std::uint32_t bgra[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
      if (bits == 16) std::copy_n(rgb555, 4, l.Masks);
      if (bits == 32) std::copy_n(bgra, 4, l.Masks);
      break;
    }
    case BI_RLE8:
    case BI_RLE4: {
      const int want = l.Compression == BI_RLE8 ? 8 : 4;
      if (bits != want)
        Fail(name, Format("BMP RLE%d compression needs %d bits per pixel, not %d", want, want, bits));
      if (l.TopDown)
        Fail(name, Format("BMP RLE%d pictures cannot be top-down (negative height)", want));
      break;
    }
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS: {
      if (bits != 16 && bits != 32) Fail(name, "BMP bit fields are only supported with 16 and 32 bits");
      // A 40-byte header is followed by the masks (three, or four with alpha); the larger
      // headers hold them, the alpha mask from 56 bytes on.
      const int count = l.Compression == BI_ALPHABITFIELDS ? 4 : 3;
      // The masks sit at bytes 40 on of the header; those a shorter header (40 or 52 bytes)
      // does not hold follow it.
      const std::uint8_t* masks = h + 40;
      const std::uint64_t masksEnd = 40 + 4 * std::uint64_t(count);
      if (headerSize < masksEnd) {
        tablesEnd += masksEnd - headerSize;
        if (size < tablesEnd) Fail(name, "BMP bit masks run past the end of the data");
      }
      for (int i = 0; i < 3; ++i) l.Masks[i] = Get32(masks + 4 * i);
      if (headerSize >= 56 || count == 4) l.Masks[3] = Get32(masks + 12);
      CheckBitMasks(l.Masks, bits, name);
      break;
    }
    default:
      Fail(name, Format("BMP compression %u is not supported (only uncompressed, RLE8, RLE4 and "
                        "bit fields)", l.Compression));
  }
  l.DataOffset = Get32(p + 10);
  if (l.DataOffset < tablesEnd)
    Fail(name, Format("BMP pixel data offset %llu lies inside the headers (which end at %llu)",
                      ULL(l.DataOffset), ULL(tablesEnd)));
  l.PaletteOffset = tablesEnd;
  // A palette lies between the headers and the pixel data. Its length is the header's
  // colour count (0: 2^bits); the core header has no count, its palette is what fits.
  std::uint64_t paletteColors = colorsUsed;
  if (bits <= 8 && core) paletteColors = std::min<std::uint64_t>((l.DataOffset - tablesEnd) / 3, 1u << bits);
  else if (bits <= 8 && colorsUsed == 0) paletteColors = 1u << bits;
  if (tablesEnd + paletteColors * l.PaletteEntrySize > l.DataOffset)
    Fail(name, Format("BMP palette of %llu colours runs past the pixel data offset %llu",
                      ULL(paletteColors), ULL(l.DataOffset)));
  if (bits <= 8) {
    l.PaletteColors = std::uint32_t(std::min<std::uint64_t>(paletteColors, 1u << bits));
    if (l.PaletteColors == 0)
      Fail(name, Format("BMP picture of %d bits per pixel has an empty palette", bits));
  }
  l.RowSize = (std::uint64_t(l.Width) * bits + 31) / 32 * 4;
  if (l.RLE()) {
    // The image size field gives the length of RLE data; when it is 0, the file's size does.
    const std::uint64_t fileSize = Get32(p + 2);
    l.DataSize = sizeImage ? sizeImage : fileSize > l.DataOffset ? fileSize - l.DataOffset : 0;
    if (l.DataSize == 0)
      Fail(name, Format("BMP RLE%d data has no length (image size and file size fields)",
                        l.Compression == BI_RLE8 ? 8 : 4));
    const std::uint64_t pixels = std::uint64_t(l.Width) * std::uint64_t(l.Height);
    if (pixels > std::uint64_t(BMPRLEFreePixels) &&
        pixels > l.DataSize * std::uint64_t(MaxBMPRLEPixelsPerByte))
      Fail(name, Format("BMP RLE%d data of %llu bytes is too short for a picture of %d x %d "
                        "(at most %llu pixels a byte)",
                        l.Compression == BI_RLE8 ? 8 : 4, ULL(l.DataSize), l.Width, l.Height,
                        ULL(MaxBMPRLEPixelsPerByte)));
  } else {
    l.DataSize = l.RowSize * std::uint64_t(l.Height);
  }
  if (std::int64_t(l.Width) * l.Height > MaxPicturePixels) FailPixels(name, std::uint64_t(l.Width), std::uint64_t(l.Height));
  return l;
}

void CheckBMPData(const TBMPLayout& l, std::size_t size, const std::string& name) {
  if (l.DataOffset > size)
    Fail(name, Format("BMP pixel data offset %llu lies past the end of the data (%zu bytes)",
                      ULL(l.DataOffset), size));
  if (l.DataEnd() > size)
    Fail(name, Format("BMP pixel data of %d x %d needs %llu bytes at byte offset %llu, but only "
                      "%llu remain",
                      l.Width, l.Height, ULL(l.DataSize), ULL(l.DataOffset),
                      ULL(size - l.DataOffset)));
}

// The palette as B, G, R triples; indices the file's palette does not reach fail.
class TBMPPalette {
public:
  TBMPPalette(const std::uint8_t* p, const TBMPLayout& l, const std::string& name)
      : FCount(l.PaletteColors), FName(name) {
    for (std::uint32_t i = 0; i < FCount; ++i)
      std::memcpy(FColors[i], p + l.PaletteOffset + std::uint64_t(i) * l.PaletteEntrySize, 3);
  }
  const std::uint8_t* Color(unsigned index, std::uint64_t offset) const {
    if (index >= FCount)
      Fail(FName, Format("BMP colour index %u at byte offset %llu lies past the end of the "
                         "palette (%u colours)", index, ULL(offset), FCount));
    return FColors[index];
  }

private:
  std::uint8_t FColors[256][3] = {};
  std::uint32_t FCount;
  const std::string& FName;
};

void DecodeIndexedRows(const std::uint8_t* p, const TBMPLayout& l, const TBMPPalette& palette,
                       TNuvPicture& picture) {
  const int bits = l.BitCount;
  const unsigned mask = (1u << bits) - 1;
  for (int row = 0; row < l.Height; ++row) {
    const std::uint64_t start = l.DataOffset + l.RowSize * std::uint64_t(row);
    const std::uint8_t* src = p + start;
    std::uint8_t* dst = picture.ScanLine(l.TopDown ? row : l.Height - 1 - row);
    for (int x = 0; x < l.Width; ++x, dst += 3) {
      // Pixels are packed from the high bits of each byte down.
      const std::size_t bit = std::size_t(x) * bits;
      const unsigned index = (src[bit / 8] >> (8 - bits - bit % 8)) & mask;
      std::memcpy(dst, palette.Color(index, start + bit / 8), 3);
    }
  }
}

// RLE8 and RLE4 data: runs of one index (RLE4: two alternating), absolute runs, and the
// escapes end of line, end of bitmap and delta. Rows go bottom-up; pixels the data skips
// take colour 0. Nothing is written outside the picture: pixels in a row's padding are
// dropped, runs past the padding or the last row fail.
void DecodeRLE(const std::uint8_t* p, const TBMPLayout& l, const TBMPPalette& palette,
               TNuvPicture& picture, const std::string& name) {
  const bool rle4 = l.Compression == BI_RLE4;
  const int kind = rle4 ? 4 : 8;
  const std::uint8_t* background = palette.Color(0, l.PaletteOffset);
  for (std::size_t i = 0; i < std::size_t(l.Width) * std::size_t(l.Height); ++i)
    std::memcpy(picture.Bits() + 3 * i, background, 3);
  const std::uint8_t* d = p + l.DataOffset;
  const std::uint64_t size = l.DataSize;
  // Writers may encode rows with their padding to 4 bytes; those pixels are dropped.
  const int padded = int(l.RowSize * 8 / unsigned(l.BitCount));
  std::uint64_t pos = 0;
  int x = 0, y = 0;  // y counts rows from the bottom
  auto at = [&] { return ULL(l.DataOffset + pos); };
  // Where the run of `count` pixels from x goes (nullptr for pixels in the padding).
  auto startRun = [&](unsigned count) {
    if (y >= l.Height)
      Fail(name, Format("BMP RLE%d data at byte offset %llu has pixels past the last row "
                        "(%d rows)", kind, at(), l.Height));
    if (count > unsigned(padded - x))
      Fail(name, Format("BMP RLE%d data at byte offset %llu: a run of %u pixels from column %d "
                        "overflows the row (%d pixels wide, %d with padding)", kind, at(), count,
                        x, l.Width, padded));
    return picture.ScanLine(l.Height - 1 - y);
  };
  auto put = [&](std::uint8_t* row, int column, unsigned index, std::uint64_t offset) {
    const std::uint8_t* color = palette.Color(index, offset);
    if (column < l.Width) std::memcpy(row + 3 * std::size_t(column), color, 3);
  };
  for (;;) {
    if (size - pos < 2) {
      // A missing end-of-bitmap escape after the last row is harmless.
      if (pos == size && (y >= l.Height || (y == l.Height - 1 && x >= l.Width))) return;
      Fail(name, Format("BMP RLE%d data ends at byte offset %llu before its end-of-bitmap "
                        "escape", kind, ULL(l.DataOffset + size)));
    }
    const unsigned first = d[pos], second = d[pos + 1];
    if (first > 0) {  // a run of `first` pixels of one index (RLE4: two, alternating)
      std::uint8_t* row = startRun(first);
      for (unsigned i = 0; i < first; ++i)
        put(row, x + int(i), !rle4 ? second : i % 2 ? second & 15 : second >> 4,
            l.DataOffset + pos + 1);
      x += int(first);
      pos += 2;
    } else if (second == 0) {  // end of line
      if (y >= l.Height)
        Fail(name, Format("BMP RLE%d data at byte offset %llu has an end of line past the last "
                          "row (%d rows)", kind, at(), l.Height));
      x = 0;
      ++y;
      pos += 2;
    } else if (second == 1) {  // end of bitmap
      return;
    } else if (second == 2) {  // delta: move right and up
      if (size - pos < 4)
        Fail(name, Format("BMP RLE%d data ends at byte offset %llu inside a delta escape", kind,
                          ULL(l.DataOffset + size)));
      const unsigned dx = d[pos + 2], dy = d[pos + 3];
      if (dx > unsigned(padded - x) || dy > unsigned(l.Height - y))
        Fail(name, Format("BMP RLE%d data at byte offset %llu: a delta of (%u, %u) from column "
                          "%d, row %d from the bottom leaves the picture (%d x %d)",
                          kind, at(), dx, dy, x, y, l.Width, l.Height));
      x += int(dx);
      y += int(dy);
      pos += 4;
    } else {  // an absolute run of `second` indices, padded to an even byte count
      const std::uint64_t bytes = rle4 ? (second + 1) / 2 : second;
      if (size - pos - 2 < bytes)
        Fail(name, Format("BMP RLE%d data ends at byte offset %llu inside an absolute run of %u "
                          "pixels", kind, ULL(l.DataOffset + size), second));
      std::uint8_t* row = startRun(second);
      for (unsigned i = 0; i < second; ++i) {
        const std::uint64_t byteAt = pos + 2 + (rle4 ? i / 2 : i);
        put(row, x + int(i), !rle4 ? d[byteAt] : i % 2 ? d[byteAt] & 15 : d[byteAt] >> 4,
            l.DataOffset + byteAt);
      }
      x += int(second);
      pos = std::min(pos + 2 + (bytes + 1) / 2 * 2, size);
    }
  }
}

// One channel of a bit-field pixel, widened or narrowed to 8 bits by repeating its bits
// (a 5-bit 31 becomes 255, a 1-bit alpha 0 or 255).
struct TBitField {
  unsigned Shift = 0, Bits = 0;
  std::uint32_t Mask = 0;
  std::uint8_t Expand[256] = {};  // fields of up to 8 bits
  explicit TBitField(std::uint32_t mask) : Mask(mask) {
    if (!mask) return;
    Shift = unsigned(__builtin_ctz(mask));
    Bits = unsigned(32 - __builtin_clz(mask)) - Shift;
    if (Bits > 8) return;
    for (unsigned v = 0; v < (1u << Bits); ++v) {
      unsigned out = 0;
      for (int s = 8 - int(Bits); s > -int(Bits); s -= int(Bits)) out |= s >= 0 ? v << s : v >> -s;
      Expand[v] = std::uint8_t(out);
    }
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    const std::uint32_t v = (pixel & Mask) >> Shift;
    return Bits > 8 ? std::uint8_t(v >> (Bits - 8)) : Expand[v];
  }
};

void DecodeBitFieldRows(const std::uint8_t* p, const TBMPLayout& l, TNuvPicture& picture) {
  const TBitField r(l.Masks[0]), g(l.Masks[1]), b(l.Masks[2]), a(l.Masks[3]);
  const bool alpha = picture.PixelFormat() == pf32bit, opaque = l.Masks[3] == 0;
  const int step = l.BitCount / 8;
  for (int row = 0; row < l.Height; ++row) {
    const std::uint8_t* src = p + l.DataOffset + l.RowSize * std::uint64_t(row);
    std::uint8_t* dst = picture.ScanLine(l.TopDown ? row : l.Height - 1 - row);
    for (int x = 0; x < l.Width; ++x, src += step) {
      const std::uint32_t pixel = step == 2 ? Get16(src) : Get32(src);
      *dst++ = b(pixel);
      *dst++ = g(pixel);
      *dst++ = r(pixel);
      if (alpha) *dst++ = opaque ? 255 : a(pixel);
    }
  }
}

}  // namespace

TNuvPicture LoadBMPFromMemory(const void* data, std::size_t size, const std::string& sourceName) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  const TBMPLayout l = ParseBMPHeaders(p, size, sourceName);
  CheckBMPData(l, size, sourceName);
  TNuvPicture picture(l.Width, l.Height, l.PixelFormat());
  if (l.BitCount <= 8) {
    const TBMPPalette palette(p, l, sourceName);
    if (l.RLE()) DecodeRLE(p, l, palette, picture, sourceName);
    else DecodeIndexedRows(p, l, palette, picture);
    return picture;
  }
  const bool bytePixels = l.BitCount == 24 ||
                          (l.BitCount == 32 && l.Masks[0] == 0xFF0000 && l.Masks[1] == 0xFF00 &&
                           l.Masks[2] == 0xFF && (l.Masks[3] == 0 || l.Masks[3] == 0xFF000000));
  if (!bytePixels) {
    DecodeBitFieldRows(p, l, picture);
    return picture;
  }
  const bool opaque = l.BitCount == 32 && l.Masks[3] == 0;
  const std::size_t stride = picture.Stride();
  for (int row = 0; row < l.Height; ++row) {
    const std::uint8_t* src = p + l.DataOffset + l.RowSize * std::uint64_t(row);
    std::uint8_t* dst = picture.ScanLine(l.TopDown ? row : l.Height - 1 - row);
    std::memcpy(dst, src, stride);
    if (opaque)
      for (int x = 0; x < l.Width; ++x) dst[4 * x + 3] = 255;
  }
  return picture;
}

TNuvPicture LoadBMPFromStream(TStream& stream, const std::string& sourceName) {
  const std::int64_t start = stream.Position();
  const std::int64_t left = std::max<std::int64_t>(stream.Size() - start, 0);
  // The headers and bit masks fit in the first 150 bytes; the palette is read with the data.
  std::string head(static_cast<std::size_t>(std::min<std::int64_t>(left, 150)), '\0');
  stream.ReadBuffer(head.data(), std::int64_t(head.size()));
  const TBMPLayout l = ParseBMPHeaders(reinterpret_cast<const std::uint8_t*>(head.data()),
                                       head.size(), sourceName);
  CheckBMPData(l, std::size_t(left), sourceName);
  std::string bytes(static_cast<std::size_t>(l.DataEnd()), '\0');
  stream.SetPosition(start);
  stream.ReadBuffer(bytes.data(), std::int64_t(bytes.size()));
  return LoadBMPFromMemory(bytes.data(), bytes.size(), sourceName);
}

std::string SaveBMPToMemory(const TNuvPicture& picture) {
  NUV_ASSERT_MSG(!picture.IsEmpty(), "Cannot write an empty picture");
  const int bits = picture.BytesPerPixel() * 8;
  const std::uint32_t rowSize = std::uint32_t((std::uint64_t(picture.Width()) * bits + 31) / 32 * 4);
  const std::uint32_t imageSize = rowSize * std::uint32_t(picture.Height());
  const std::uint32_t offset = 14 + 40;
  std::string s;
  s.reserve(offset + imageSize);
  s += "BM";
  Put32(s, offset + imageSize);
  Put32(s, 0);
  Put32(s, offset);
  Put32(s, 40);
  Put32(s, std::uint32_t(picture.Width()));
  Put32(s, std::uint32_t(picture.Height()));  // positive: bottom-up
  Put16(s, 1);
  Put16(s, std::uint16_t(bits));
  Put32(s, BI_RGB);
  Put32(s, imageSize);
  Put32(s, 2835);  // 72 dpi
  Put32(s, 2835);
  Put32(s, 0);
  Put32(s, 0);
  const std::size_t stride = picture.Stride();
  for (int row = picture.Height() - 1; row >= 0; --row) {
    s.append(reinterpret_cast<const char*>(picture.ScanLine(row)), stride);
    s.append(rowSize - stride, '\0');
  }
  return s;
}

void SaveBMPToStream(const TNuvPicture& picture, TStream& stream) {
  const std::string bytes = SaveBMPToMemory(picture);
  stream.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
}

void SaveBMP(const std::string& fileName, const TNuvPicture& picture) {
  WriteWholeFile(fileName, SaveBMPToMemory(picture));
}

// ---------------------------------------------------------------------------------------
// JPEG through libjpeg-turbo. Errors and warnings (corrupt or truncated data) jump back
// here instead of ending the process; the progress monitor stops files with too many scans.

namespace {

// libjpeg's own allocations (mostly the coefficient buffers of progressive files) stay
// below this; without a backing store, more fails with "Backing store not supported".
constexpr long MaxJPEGMemory = 1L << 30;

struct TJPEGErrorManager {
  jpeg_error_mgr Pub;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX + 64];
};

// A source reading the stream 64 KB at a time, so that nothing after the end marker is
// read. Exceptions of the stream (a file that changed while read) are kept and jump back.
struct TJPEGStreamSource {
  jpeg_source_mgr Pub;
  TStream* Stream;
  TJPEGErrorManager* Errors;
  std::exception_ptr* Pending;
  JOCTET Buffer[1 << 16];
};

extern "C" void JPEGInitSource(j_decompress_ptr) {}
extern "C" void JPEGTermSource(j_decompress_ptr) {}

extern "C" boolean JPEGFillInput(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<TJPEGStreamSource*>(cinfo->src);
  std::int64_t n = 0;
  try {
    n = src->Stream->Read(src->Buffer, sizeof src->Buffer);
  } catch (...) {
    *src->Pending = std::current_exception();
  }
  if (*src->Pending) std::longjmp(src->Errors->Jump, 1);
  if (n <= 0) {
    // The data ends before the picture does: the warning (an error here) says so.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
    src->Pub.next_input_byte = eoi;
    src->Pub.bytes_in_buffer = 2;
    return TRUE;
  }
  src->Pub.next_input_byte = src->Buffer;
  src->Pub.bytes_in_buffer = static_cast<std::size_t>(n);
  return TRUE;
}

extern "C" void JPEGSkipInput(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<TJPEGStreamSource*>(cinfo->src);
  if (count <= 0) return;
  if (static_cast<std::size_t>(count) <= src->Pub.bytes_in_buffer) {
    src->Pub.next_input_byte += count;
    src->Pub.bytes_in_buffer -= static_cast<std::size_t>(count);
    return;
  }
  src->Stream->Seek(count - static_cast<long>(src->Pub.bytes_in_buffer), TSeekOrigin::soCurrent);
  src->Pub.bytes_in_buffer = 0;
}

struct TJPEGProgress {
  jpeg_progress_mgr Pub;
  TJPEGErrorManager* Errors;
};

extern "C" void JPEGErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<TJPEGErrorManager*>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  std::snprintf(e->Message, sizeof e->Message, "JPEG error: %s", text);
  std::longjmp(e->Jump, 1);
}

extern "C" void JPEGEmitMessage(j_common_ptr cinfo, int level) {
  // Level -1 is a warning about corrupt or missing data: the picture would be partly
  // made up, so it is an error here.
  if (level < 0) JPEGErrorExit(cinfo);
}

extern "C" void JPEGProgressMonitor(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > MaxJPEGScans) {
    auto* e = reinterpret_cast<TJPEGProgress*>(cinfo->progress)->Errors;
    std::snprintf(e->Message, sizeof e->Message,
                  "JPEG error: progressive JPEG has more than %d scans", MaxJPEGScans);
    std::longjmp(e->Jump, 1);
  }
}

// C, M, Y, K to B, G, R: each colour is what its ink and the black leave of the white,
// R = (255 - C) x (255 - K) / 255, rounded.
void CMYKToBGR(const std::uint8_t* src, std::uint8_t* dst, unsigned count, bool inverted) {
  const unsigned flip = inverted ? 0 : 255;
  for (unsigned i = 0; i < count; ++i, src += 4, dst += 3) {
    const unsigned k = src[3] ^ flip;
    for (int c = 0; c < 3; ++c) {
      const unsigned v = (src[2 - c] ^ flip) * k + 128;
      dst[c] = std::uint8_t((v + (v >> 8)) >> 8);  // v / 255, rounded
    }
  }
}

// Where a decoded JPEG goes: a B, G, R picture, or R, G, B, 255 rows bottom-up in the
// buffer RGBA gives (which declines a file the picture route must take: Declined).
struct TJPEGTarget {
  TNuvPicture* Picture = nullptr;
  const TRGBABuffer* RGBA = nullptr;
  bool Declined = false;
};

// Only trivially destructible locals live between setjmp and the jumps into it.
bool DecodeJPEG(const std::uint8_t* data, std::size_t size, TStream* stream, TJPEGTarget& target,
                TJPEGErrorManager& errors, std::exception_ptr& pending) {
  jpeg_decompress_struct cinfo;
  TJPEGProgress progress;
  std::unique_ptr<TJPEGStreamSource> source;
  if (stream) {
    source = std::make_unique<TJPEGStreamSource>();
    source->Stream = stream;
    source->Errors = &errors;
    source->Pending = &pending;
  }
  cinfo.err = jpeg_std_error(&errors.Pub);
  errors.Pub.error_exit = JPEGErrorExit;
  errors.Pub.emit_message = JPEGEmitMessage;
  errors.Message[0] = 0;
  if (setjmp(errors.Jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = MaxJPEGMemory;
  progress.Pub.progress_monitor = JPEGProgressMonitor;
  progress.Errors = &errors;
  cinfo.progress = &progress.Pub;
  if (source) {
    source->Pub.init_source = JPEGInitSource;
    source->Pub.fill_input_buffer = JPEGFillInput;
    source->Pub.skip_input_data = JPEGSkipInput;
    source->Pub.resync_to_restart = jpeg_resync_to_restart;
    source->Pub.term_source = JPEGTermSource;
    source->Pub.next_input_byte = nullptr;
    source->Pub.bytes_in_buffer = 0;
    cinfo.src = &source->Pub;
  } else {
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  }
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.image_width > unsigned(MaxPictureSide) || cinfo.image_height > unsigned(MaxPictureSide)) {
    std::snprintf(errors.Message, sizeof errors.Message,
                  "picture size %u x %u exceeds the limit of %d pixels per side",
                  cinfo.image_width, cinfo.image_height, MaxPictureSide);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Every component coded in a scan takes at least one bit per 8x8 block (its DC code; an
  // AC scan before the DC one is refused as a warning), so a header whose picture the
  // bytes cannot code is refused before anything is allocated for it. Arithmetic-coded
  // files, which could go below a bit per block, are held to the same rule.
  std::uint64_t blocks = UINT64_MAX;
  for (int c = 0; c < cinfo.num_components; ++c)
    blocks = std::min<std::uint64_t>(blocks, std::uint64_t(cinfo.comp_info[c].width_in_blocks) *
                                                 cinfo.comp_info[c].height_in_blocks);
  if (blocks > std::uint64_t(size) * 8) {
    std::snprintf(errors.Message, sizeof errors.Message,
                  "JPEG error: a %u x %u picture cannot be coded in %zu bytes", cinfo.image_width,
                  cinfo.image_height, size);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (std::uint64_t(cinfo.image_width) * cinfo.image_height > std::uint64_t(MaxPicturePixels)) {
    std::snprintf(errors.Message, sizeof errors.Message,
                  "picture size %u x %u exceeds the limit of %lld pixels a picture (8192 x 8192)",
                  cinfo.image_width, cinfo.image_height, static_cast<long long>(MaxPicturePixels));
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Gray and YCbCr files become B, G, R directly; CMYK and YCCK files come as C, M, Y, K
  // (libjpeg turns YCCK into CMYK) and are converted here.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // RGBA rows take gray and YCbCr files of a width the bitmap holds as it is; the others
  // are converted or stretched on the picture route.
  if (target.RGBA && (cmyk || cinfo.image_width % 4 != 0)) {
    target.Declined = true;
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  // libjpeg-turbo writes the RGBA alpha byte (255) itself, with the same colour conversion
  // as for B, G, R.
  cinfo.out_color_space = cmyk ? JCS_CMYK : target.RGBA ? JCS_EXT_RGBA : JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  std::uint8_t* rgba = nullptr;
  try {
    if (target.RGBA) rgba = (*target.RGBA)(int(cinfo.output_width), int(cinfo.output_height));
    else target.Picture->SetSize(int(cinfo.output_width), int(cinfo.output_height), pf24bit);
  } catch (...) {
    jpeg_destroy_decompress(&cinfo);
    throw;
  }
  TNuvPicture* picture = target.Picture;  // null for RGBA rows
  if (cmyk) {
    // Adobe's applications store the four values inverted (0 is full ink) and mark their
    // files with an Adobe segment; files without one hold plain amounts of ink.
    const bool inverted = cinfo.saw_Adobe_marker;
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * 4, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
      std::uint8_t* dst = picture->Bits() + picture->Stride() * cinfo.output_scanline;
      jpeg_read_scanlines(&cinfo, row, 1);
      CMYKToBGR(row[0], dst, cinfo.output_width, inverted);
    }
  } else {
    JSAMPROW rows[16];
    const std::size_t rgbaStride = std::size_t(cinfo.output_width) * 4;
    while (cinfo.output_scanline < cinfo.output_height) {
      const unsigned first = cinfo.output_scanline;
      const unsigned count = std::min(16u, cinfo.output_height - first);
      for (unsigned i = 0; i < count; ++i)
        rows[i] = rgba ? rgba + rgbaStride * (cinfo.output_height - 1 - (first + i))
                       : picture->Bits() + picture->Stride() * (first + i);
      jpeg_read_scanlines(&cinfo, rows, count);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

TNuvPicture LoadJPEGFromMemory(const void* data, std::size_t size, const std::string& sourceName) {
  TNuvPicture picture;
  TJPEGErrorManager errors;
  std::exception_ptr pending;
  TJPEGTarget target{&picture};
  if (!DecodeJPEG(static_cast<const std::uint8_t*>(data), size, nullptr, target, errors, pending))
    Fail(sourceName, errors.Message);
  return picture;
}

namespace {

// Into the picture, or (rgba given) into RGBA rows: false when those declined the file.
bool DecodeJPEGFromStream(TStream& stream, const std::string& sourceName, TNuvPicture* picture,
                          const TRGBABuffer* rgba) {
  TJPEGErrorManager errors;
  std::exception_ptr pending;
  const std::int64_t left = std::max<std::int64_t>(stream.Size() - stream.Position(), 0);
  if (left == 0) {
    if (rgba) return false;  // the picture route gives libjpeg's word for no data
    *picture = LoadJPEGFromMemory("", 0, sourceName);
    return true;
  }
  TJPEGTarget target{picture, rgba};
  if (!DecodeJPEG(nullptr, static_cast<std::size_t>(left), &stream, target, errors, pending)) {
    if (pending) std::rethrow_exception(pending);
    Fail(sourceName, errors.Message);
  }
  return !target.Declined;
}

TNuvPicture LoadJPEGFromStream(TStream& stream, const std::string& sourceName) {
  TNuvPicture picture;
  DecodeJPEGFromStream(stream, sourceName, &picture, nullptr);
  return picture;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// PNG through libpng, errors jump back through png_jmpbuf.

namespace {

struct TPNGState {
  const std::uint8_t* Data = nullptr;  // the bytes, or
  TStream* Stream = nullptr;           // the stream they are read from
  std::exception_ptr Pending;          // what the stream raised
  std::size_t Size = 0, Pos = 0;
  std::size_t ChunkAt = 8;             // where the next chunk's header starts
  std::string* Out = nullptr;
  char Message[512] = {0};
  char Warning[200] = {0};  // the last warning: libpng explains some errors only there
};

extern "C" void PNGError(png_structp png, png_const_charp message) {
  auto* s = static_cast<TPNGState*>(png_get_error_ptr(png));
  if (s->Warning[0])
    std::snprintf(s->Message, sizeof s->Message, "PNG error: %s (%s)", message, s->Warning);
  else
    std::snprintf(s->Message, sizeof s->Message, "PNG error: %s", message);
  png_longjmp(png, 1);
}

extern "C" void PNGWarning(png_structp png, png_const_charp message) {
  auto* s = static_cast<TPNGState*>(png_get_error_ptr(png));
  std::snprintf(s->Warning, sizeof s->Warning, "%s", message);
}

extern "C" void PNGRead(png_structp png, png_bytep out, png_size_t count) {
  auto* s = static_cast<TPNGState*>(png_get_io_ptr(png));
  if (count > s->Size - s->Pos) {
    std::snprintf(s->Message, sizeof s->Message,
                  "PNG error: truncated data (%zu bytes wanted at byte offset %zu of %zu)",
                  static_cast<std::size_t>(count), s->Pos, s->Size);
    png_longjmp(png, 1);
  }
  // Every chunk's length is checked as libpng reads its header, before libpng allocates
  // what the length claims: no chunk runs past the data, none but image data is larger
  // than the limit.
  const bool header = s->Pos == s->ChunkAt && count == 8;
  if (s->Stream) {
    bool whole = false;
    try {
      whole = s->Stream->Read(out, std::int64_t(count)) == std::int64_t(count);
    } catch (...) {
      s->Pending = std::current_exception();
    }
    if (s->Pending) png_longjmp(png, 1);
    if (!whole) {
      std::snprintf(s->Message, sizeof s->Message, "PNG error: the data ended early at byte offset %zu", s->Pos);
      png_longjmp(png, 1);
    }
  } else {
    std::memcpy(out, s->Data + s->Pos, count);
  }
  if (header) {
    const std::uint32_t length = std::uint32_t(out[0]) << 24 | std::uint32_t(out[1]) << 16 |
                                 std::uint32_t(out[2]) << 8 | std::uint32_t(out[3]);
    char type[5] = {};
    for (int i = 0; i < 4; ++i) type[i] = std::isalpha(out[4 + i]) ? char(out[4 + i]) : '?';
    const std::size_t left = s->Size - s->Pos - 8;
    if (std::memcmp(type, "IDAT", 4) != 0 && length > MaxPNGChunkBytes) {
      std::snprintf(s->Message, sizeof s->Message,
                    "PNG error: the %s chunk at byte offset %zu is %u bytes long, more than the limit of %zu bytes a chunk",
                    type, s->Pos, unsigned(length), MaxPNGChunkBytes);
      png_longjmp(png, 1);
    }
    if (std::uint64_t(length) + 4 > left) {
      std::snprintf(s->Message, sizeof s->Message,
                    "PNG error: the %s chunk at byte offset %zu claims %u bytes, but only %zu follow", type, s->Pos,
                    unsigned(length), left >= 4 ? left - 4 : 0);
      png_longjmp(png, 1);
    }
    s->ChunkAt = s->Pos + 8 + length + 4;
  }
  s->Pos += count;
}

extern "C" void PNGWrite(png_structp png, png_bytep data, png_size_t count) {
  static_cast<TPNGState*>(png_get_io_ptr(png))->Out->append(reinterpret_cast<char*>(data), count);
}

extern "C" void PNGFlush(png_structp) {}

// `indices` holds a palette picture's colour indices (a row, or all rows when interlaced);
// it is the caller's, so that nothing here needs freeing when libpng jumps back.
bool DecodePNG(TPNGState& state, TNuvPicture& picture, std::vector<std::uint8_t>& indices) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PNGError, PNGWarning);
  if (!png) {
    std::snprintf(state.Message, sizeof state.Message, "PNG error: out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &state, PNGRead);
  png_set_user_limits(png, MaxPictureSide, MaxPictureSide);
  png_set_chunk_malloc_max(png, MaxPNGChunkBytes);
  png_set_chunk_cache_max(png, 1000);
  png_read_info(png, info);
  png_uint_32 width, height;
  int bitDepth, colorType, interlace;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
  // Deflate expands at most 1032 times: a header whose pixels the file cannot hold is
  // refused before anything is allocated for it.
  const std::uint64_t packedRow = (std::uint64_t(width) * png_get_channels(png, info) * bitDepth + 7) / 8;
  if (packedRow * height > std::uint64_t(state.Size) * 1032) {
    std::snprintf(state.Message, sizeof state.Message,
                  "PNG error: a %u x %u picture cannot be held in %zu bytes", unsigned(width),
                  unsigned(height), state.Size);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (std::uint64_t(width) * height > std::uint64_t(MaxPicturePixels)) {
    std::snprintf(state.Message, sizeof state.Message,
                  "picture size %u x %u exceeds the limit of %lld pixels a picture (8192 x 8192)", unsigned(width),
                  unsigned(height), static_cast<long long>(MaxPicturePixels));
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Palette pictures are expanded here, so that an index past the palette is an error
  // (libpng would make it black without a word).
  const bool palette = colorType == PNG_COLOR_TYPE_PALETTE;
  png_colorp colors = nullptr;
  int colorCount = 0;
  png_bytep transparency = nullptr;
  int transparent = 0;
  if (palette) {
    png_get_PLTE(png, info, &colors, &colorCount);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_get_tRNS(png, info, &transparency, &transparent, nullptr);
    if (bitDepth < 8) png_set_packing(png);
  } else {
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bitDepth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
      png_set_gray_to_rgb(png);
    png_set_bgr(png);
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const bool alpha = palette ? transparent > 0 : channels == 4;
  try {
    picture.SetSize(int(width), int(height), alpha ? pf32bit : pf24bit);
    if (palette) indices.resize(std::size_t(width) * (passes > 1 ? height : 1));
  } catch (...) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw;
  }
  if (palette ? channels != 1 || png_get_rowbytes(png, info) != width
              : (channels != 3 && channels != 4) || png_get_rowbytes(png, info) != picture.Stride())
    png_error(png, "unexpected row layout after conversion");
  const auto expand = [&](png_uint_32 row, const std::uint8_t* index) {
    std::uint8_t* dst = picture.Bits() + picture.Stride() * row;
    const int bytes = alpha ? 4 : 3;
    for (png_uint_32 x = 0; x < width; ++x, dst += bytes) {
      const unsigned i = index[x];
      if (i >= unsigned(colorCount)) {
        std::snprintf(state.Message, sizeof state.Message,
                      "PNG error: colour index %u at row %u, column %u lies past the end of the palette (%d colours)", i,
                      unsigned(row), unsigned(x), colorCount);
        return false;
      }
      dst[0] = colors[i].blue;
      dst[1] = colors[i].green;
      dst[2] = colors[i].red;
      if (alpha) dst[3] = int(i) < transparent ? transparency[i] : 255;
    }
    return true;
  };
  bool good = true;
  for (int pass = 0; pass < passes && good; ++pass)
    for (png_uint_32 row = 0; row < height && good; ++row) {
      if (!palette) {
        png_read_row(png, picture.Bits() + picture.Stride() * row, nullptr);
      } else if (passes > 1) {
        png_read_row(png, indices.data() + std::size_t(width) * row, nullptr);
      } else {
        png_read_row(png, indices.data(), nullptr);
        good = expand(row, indices.data());
      }
    }
  if (palette && passes > 1)
    for (png_uint_32 row = 0; row < height && good; ++row) good = expand(row, indices.data() + std::size_t(width) * row);
  if (good) png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return good;
}

// rows(i) gives the i-th row from the top; `channels` is 3 (B, G, R order when bgr) or 4;
// `opaque` drops the fourth byte of 4-channel rows and writes an RGB file.
template <class RowFn>
bool EncodePNG(TPNGState& state, int width, int height, int channels, bool bgr, RowFn rows, bool opaque = false) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, PNGError, PNGWarning);
  if (!png) {
    std::snprintf(state.Message, sizeof state.Message, "PNG error: out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &state, PNGWrite, PNGFlush);
  // Snapshots are written while the user waits: fast compression.
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
               channels == 4 && !opaque ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (bgr) png_set_bgr(png);
  if (channels == 4 && opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);  // RGBX rows in, RGB out
  for (int row = 0; row < height; ++row)
    png_write_row(png, const_cast<png_bytep>(rows(row)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

TNuvPicture LoadPNGFromMemory(const void* data, std::size_t size, const std::string& sourceName) {
  TPNGState state;
  state.Data = static_cast<const std::uint8_t*>(data);
  state.Size = size;
  if (size < 8 || png_sig_cmp(state.Data, 0, 8) != 0) Fail(sourceName, "not a PNG file (no PNG signature)");
  TNuvPicture picture;
  std::vector<std::uint8_t> indices;
  if (!DecodePNG(state, picture, indices)) Fail(sourceName, state.Message);
  return picture;
}

namespace {

TNuvPicture LoadPNGFromStream(TStream& stream, const std::string& sourceName) {
  TPNGState state;
  state.Stream = &stream;
  state.Size = static_cast<std::size_t>(std::max<std::int64_t>(stream.Size() - stream.Position(), 0));
  std::uint8_t signature[8];
  const std::int64_t start = stream.Position();
  if (state.Size < 8 || stream.Read(signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0)
    Fail(sourceName, "not a PNG file (no PNG signature)");
  stream.SetPosition(start);
  TNuvPicture picture;
  std::vector<std::uint8_t> indices;
  if (!DecodePNG(state, picture, indices)) {
    if (state.Pending) std::rethrow_exception(state.Pending);
    Fail(sourceName, state.Message);
  }
  return picture;
}

}  // namespace

TNuvPicture LoadPictureFromStream(TStream& stream, TNuvPictureFormat format, const std::string& sourceName) {
  switch (format) {
    case TNuvPictureFormat::pfmtBMP: return LoadBMPFromStream(stream, sourceName);
    case TNuvPictureFormat::pfmtJPEG: return LoadJPEGFromStream(stream, sourceName);
    case TNuvPictureFormat::pfmtPNG: return LoadPNGFromStream(stream, sourceName);
  }
  Fail(sourceName, "unknown picture format");
}

void SavePNG(const std::string& fileName, int width, int height, const void* rgbaPixels,
             bool bottomUp) {
  CheckSize(width, height, fileName);
  NUV_ASSERT_RULE(rgbaPixels != nullptr, "the pixels must not be null");
  std::string bytes;
  TPNGState state;
  state.Out = &bytes;
  const auto* p = static_cast<const std::uint8_t*>(rgbaPixels);
  const std::size_t stride = std::size_t(width) * 4;
  if (!EncodePNG(state, width, height, 4, false, [&](int row) {
        return p + stride * std::size_t(bottomUp ? height - 1 - row : row);
      }))
    Fail(fileName, state.Message);
  WriteWholeFile(fileName, bytes);
}

void SaveOpaquePNG(const std::string& fileName, int width, int height, const void* rgbaPixels,
                   bool bottomUp) {
  CheckSize(width, height, fileName);
  NUV_ASSERT_RULE(rgbaPixels != nullptr, "the pixels must not be null");
  std::string bytes;
  TPNGState state;
  state.Out = &bytes;
  const auto* p = static_cast<const std::uint8_t*>(rgbaPixels);
  const std::size_t stride = std::size_t(width) * 4;
  if (!EncodePNG(
          state, width, height, 4, false,
          [&](int row) { return p + stride * std::size_t(bottomUp ? height - 1 - row : row); }, true))
    Fail(fileName, state.Message);
  WriteWholeFile(fileName, bytes);
}

std::string SavePNGToMemory(const TNuvPicture& picture) {
  NUV_ASSERT_MSG(!picture.IsEmpty(), "Cannot write an empty picture");
  std::string bytes;
  TPNGState state;
  state.Out = &bytes;
  if (!EncodePNG(state, picture.Width(), picture.Height(), picture.BytesPerPixel(), true,
                 [&](int row) { return picture.ScanLine(row); }))
    throw EPictureError(state.Message);
  return bytes;
}

}  // namespace nuv
