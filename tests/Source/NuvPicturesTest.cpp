/*
 * Checks that pictures survive being written to and read from BMP, PNG and JPEG, and that broken
 * or mislabelled input is refused with an exact message. The helpers at the top build the inputs:
 * patterned pictures, BMP files assembled from a field table, JPEGs compressed from a drawn scene,
 * and PNGs whose header is rewritten with a matching checksum. The tests feed these bytes to the
 * loaders through files, memory or a stream, then compare pixels or exception text. Several
 * expected values come straight from the helpers' formulas, such as the shades in MakeJPEG or the
 * 54 bytes of BMP headers, so changing a helper can change what a later test must expect.
 */
#include <Nuv/NuvPictures.h>
#include <Nuv/NuvGraphics.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <jpeglib.h>

#include "JPEGWriter.h"
#include "TempFiles.h"

using namespace nuv;

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// Fixtures made in the test

fs::path EarthJpg() { return fs::path(NUV_TEST_SOURCE_DIR) / "planet" / "Earth.jpg"; }

// A picture whose every byte differs from its neighbours, so swapped channels, rows or
// offsets show.
TNuvPicture PatternPicture(int width, int height, TNuvPixelFormat format) {
  TNuvPicture p(width, height, format);
  // The bytes run 11, 48, 85 and so on modulo 256. As 37 is odd, a value comes back only after 256
  // bytes, so a shift by one channel, pixel or short row cannot go unnoticed.
  for (std::size_t i = 0; i < p.ByteSize(); ++i) p.Bits()[i] = std::uint8_t(i * 37 + 11);
  return p;
}

// The size and format checks must come before the memcmp: they make sure that b holds as many
// bytes as a, whose ByteSize sets the length compared. A failed ASSERT leaves just this helper, so
// the calling test carries on after it.
void ExpectSamePixels(const TNuvPicture& a, const TNuvPicture& b) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  ASSERT_EQ(a.PixelFormat(), b.PixelFormat());
  EXPECT_EQ(std::memcmp(a.Bits(), b.Bits(), a.ByteSize()), 0);
}

// Stores the low byte first, as BMP fields are little-endian. The string is not grown, so at + 1
// must already lie inside it.
void Put16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}
// Little-endian as well: 0x28 is stored as 28 00 00 00. The four bytes must already exist in the
// string.
void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// A BMP built field by field, so that each field can lie.
struct TBMPLayout {
  // The defaults describe a valid file by themselves: 3 x 2 pixels at 24 bits, 14 + 40 bytes of
  // headers and two rows of 12 bytes, 78 in total. A test therefore sets just the fields it is
  // about.
  std::uint32_t headerSize = 40;
  std::int32_t width = 3, height = 2;
  std::uint16_t planes = 1, bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t colorsUsed = 0;
  std::vector<std::uint32_t> masks;  // after a 40-byte header, inside larger ones
  std::int64_t dataOffset = -1;      // default: right after headers, masks and palette
  std::int64_t keepBytes = -1;       // truncate the file to this many bytes
};

std::string MakeBMP(const TBMPLayout& b) {
  // At least 40 bytes of info header are reserved even when headerSize claims less, so the
  // fixed-offset writes below stay inside the string.
  std::string s(14 + std::max<std::uint32_t>(b.headerSize, 40), '\0');
  s[0] = 'B';
  s[1] = 'M';
  Put32(s, 14, b.headerSize);
  Put32(s, 18, std::uint32_t(b.width));
  Put32(s, 22, std::uint32_t(b.height));
  Put16(s, 26, b.planes);
  Put16(s, 28, b.bits);
  Put32(s, 30, b.compression);
  Put32(s, 46, b.colorsUsed);
  for (std::size_t i = 0; i < b.masks.size(); ++i) {
    // After a 40-byte header the masks are extra data, so the file grows by 4 bytes for each. A
    // larger header already has room for them at the same offset 54, and growing there would move
    // the pixel data.
    if (b.headerSize == 40) s.resize(s.size() + 4);
    Put32(s, 54 + 4 * i, b.masks[i]);
  }
  // At most 16 palette entries are written, however many the header claims. A claim of 0x40000000
  // colours thus costs 64 bytes, and the pixel data starts at 54 + 64 = 118.
  const std::uint32_t palette = std::min<std::uint32_t>(b.colorsUsed, 16);
  s.append(palette * 4, '\x7F');
  // Must be taken after the masks and palette are appended, since the default offset is the length
  // reached so far.
  const std::uint32_t offset = b.dataOffset >= 0 ? std::uint32_t(b.dataOffset) : std::uint32_t(s.size());
  Put32(s, 10, offset);
  // Pads with zeros up to an offset further on, but never shrinks: an offset of 20 stays a false
  // claim in the header while the headers remain whole.
  s.resize(std::max<std::size_t>(s.size(), offset));
  // Capping both sides at 64 keeps the file small when the header claims billions of pixels.
  // Widening to 64 bits before abs matters for a height of INT32_MIN, whose absolute value does
  // not fit in 32 bits.
  const std::int64_t w = std::min<std::int64_t>(std::abs(std::int64_t(b.width)), 64);
  const std::int64_t h = std::min<std::int64_t>(std::abs(std::int64_t(b.height)), 64);
  // Rows are rounded up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
  // words, so 12 bytes.
  const std::int64_t rowSize = (w * b.bits + 31) / 32 * 4;
  for (std::int64_t i = 0; i < rowSize * h; ++i) s.push_back(char(i * 37 + 11));
  Put32(s, 2, std::uint32_t(s.size()));
  // Cutting comes last, so the size field and the data offset still describe the full file and the
  // loader meets a file shorter than it claims.
  if (b.keepBytes >= 0) s.resize(std::size_t(b.keepBytes));
  return s;
}

std::vector<jpeg_scan_info> ManyScans() {
  // Every bit of every coefficient in a scan of its own: 11 DC scans and 11 per AC band
  // and component, over two thousand in all, each one a valid step.
  std::vector<jpeg_scan_info> scans;
  // Ss and Se give the range of coefficients in the scan. Ah is the bit position reached by the
  // scan before, 0 for a first pass, and Al is the position this scan reaches.
  auto add = [&](int comps, int c, int ss, int se, int ah, int al) {
    jpeg_scan_info s{};
    s.comps_in_scan = comps;
    // A scan of one component names component c; a scan of several lists them in order from 0 and
    // ignores c.
    for (int i = 0; i < comps; ++i) s.component_index[i] = comps == 1 ? c : i;
    s.Ss = ss;
    s.Se = se;
    s.Ah = ah;
    s.Al = al;
    scans.push_back(s);
  };
  // The DC coefficient is sent for the three components together; the AC bands below need a scan
  // per component, as progressive JPEG does not allow interleaved AC scans.
  add(3, 0, 0, 0, 0, 10);
  // Each refinement lowers the position by one, from 10 to 0, and its Ah must equal the Al of the
  // scan before it. With the first pass that makes 11 scans.
  for (int bit = 10; bit > 0; --bit) add(3, 0, 0, 0, bit, bit - 1);
  for (int c = 0; c < 3; ++c)
    for (int k = 1; k < 64; ++k) {
      // For 3 components and 63 AC coefficients this gives 3 * 63 * 11 = 2079 scans, 2090 with the
      // DC ones, well above the limit of 1000 that BadInputFailsCleanly expects.
      add(1, c, k, k, 0, 10);
      for (int bit = 10; bit > 0; --bit) add(1, c, k, k, bit, bit - 1);
    }
  return scans;
}

// Selects the colour space and scan script in MakeJPEG. Baseline is what is left when neither a
// progressive script nor gray is asked for.
enum class TJPEGKind { Baseline, Progressive, Gray, ManyScans };

// Left half red-ish, right half blue-ish, rows darker downwards.
std::string MakeJPEG(int width, int height, TJPEGKind kind) {
  const bool gray = kind == TJPEGKind::Gray;
  // Declared outside the callback because scan_info keeps a pointer into it, which libjpeg still
  // reads while it compresses, after the callback has returned.
  std::vector<jpeg_scan_info> scans;
  return CompressJPEG(
      width, height, gray ? 1 : 3, gray ? JCS_GRAYSCALE : JCS_RGB,
      [&](jpeg_compress_struct& c) {
        jpeg_set_quality(&c, 95, TRUE);
        if (kind == TJPEGKind::Progressive) jpeg_simple_progression(&c);
        if (kind == TJPEGKind::ManyScans) {
          scans = ManyScans();
          c.scan_info = scans.data();
          c.num_scans = int(scans.size());
        }
      },
      [&](int y, unsigned char* row) {
        for (int x = 0; x < width; ++x) {
          // The shade falls from 255 in the top row by up to 100. With 16 rows, row 1 gives 255 -
          // 100 / 16 = 249, the value JPEGKindsDecodeToBGR looks for.
          const int shade = 255 - y * 100 / height;
          const bool left = x < width / 2;
          if (gray) row[std::size_t(x)] = left ? 200 : 50;
          else {
            row[3 * std::size_t(x)] = left ? shade : 20;
            row[3 * std::size_t(x) + 1] = 40;
            row[3 * std::size_t(x) + 2] = left ? 20 : shade;
          }
        }
      });
}

// A plain byte search that returns the index of the 0xFF, not of the marker code, so offsets into
// the segment are counted from there. Writing the bound as i + 1 < size keeps an empty string from
// wrapping around.
std::size_t FindMarker(const std::string& s, unsigned char marker) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    if (std::uint8_t(s[i]) == 0xFF && std::uint8_t(s[i + 1]) == marker) return i;
  return std::string::npos;
}

// The CRC that PNG chunks use, worked out bit by bit without a table: it starts from all ones,
// shifts right and is inverted at the end.
std::uint32_t Crc32(const char* data, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= std::uint8_t(data[i]);
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in just for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG whose IHDR says width x height, with a valid CRC.
std::string PNGWithSize(std::string png, std::uint32_t width, std::uint32_t height) {
  // PNG numbers are big-endian, unlike those of BMP, so the highest byte goes first.
  auto be32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + std::size_t(i)] = char(v >> (24 - 8 * i));
  };
  // The 8-byte signature and the chunk's length and type take up bytes 0 to 15, which puts the
  // width at 16 and the height at 20.
  be32(16, width);
  be32(20, height);
  // The checksum covers the 4 type letters and 13 data bytes from offset 12, and is stored right
  // after them at 29. It has to be computed after both sizes are written, or the decoder would
  // report a CRC error instead of judging the size.
  be32(29, Crc32(png.data() + 12, 17));
  return png;
}

// ---------------------------------------------------------------------------------------
// Reading and writing

TEST(NuvPictures, BMPRoundTripsBothDepthsWithRowPadding) {
  for (TNuvPixelFormat format : {pf24bit, pf32bit}) {
    SCOPED_TRACE(format == pf24bit ? "24-bit" : "32-bit");
    const TNuvPicture original = PatternPicture(5, 3, format);
    // The empty file is there for its path; SaveToFile then replaces its contents.
    const std::string path = WriteTemp(format == pf24bit ? "rt24.bmp" : "rt32.bmp", "");
    original.SaveToFile(path);
    const std::string bytes = ReadFile(path);
    // 5 pixels of 3 bytes pad to 16 per row; of 4 bytes need none.
    EXPECT_EQ(bytes.size(), 54u + (format == pf24bit ? 16u : 20u) * 3u);
    TNuvPicture loaded;
    loaded.LoadFromFile(path);
    ExpectSamePixels(loaded, original);
  }
}

TEST(NuvPictures, BMPRowOrderBottomUpAndTopDown) {
  TBMPLayout layout;
  layout.width = 3;
  layout.height = 2;
  const std::string bottomUp = MakeBMP(layout);
  // A negative height is how BMP marks rows stored top-down. The loaded picture must still report
  // a height of 2.
  layout.height = -2;
  const std::string topDown = MakeBMP(layout);
  const TNuvPicture a = LoadBMPFromMemory(bottomUp.data(), bottomUp.size(), "a.bmp");
  const TNuvPicture b = LoadBMPFromMemory(topDown.data(), topDown.size(), "b.bmp");
  ASSERT_EQ(a.Height(), 2);
  ASSERT_EQ(b.Height(), 2);
  // With no masks or palette the pixel data starts right after the 14 + 40 bytes of headers.
  const char* firstFileRow = bottomUp.data() + 54;
  const char* secondFileRow = firstFileRow + 12;  // 9 bytes padded to 12
  // Bottom-up: the file's first row is the bottom scan line; top-down: the top one.
  EXPECT_EQ(std::memcmp(a.ScanLine(1), firstFileRow, 9), 0);
  EXPECT_EQ(std::memcmp(a.ScanLine(0), secondFileRow, 9), 0);
  EXPECT_EQ(std::memcmp(b.ScanLine(0), firstFileRow, 9), 0);
  EXPECT_EQ(std::memcmp(b.ScanLine(1), secondFileRow, 9), 0);
}

TEST(NuvPictures, BMP32BitAlphaByHeaderKind) {
  // Four ways a 32-bit BMP can state whether its fourth byte is alpha; opaque says that the loader
  // must put 255 there instead of the stored byte.
  struct Case {
    const char* name;
    std::uint32_t headerSize, compression;
    std::vector<std::uint32_t> masks;
    bool opaque;
  };
  // Masks are listed as red, green, blue and alpha. In the last case the alpha mask is present but
  // zero, which has to count as no alpha.
  const Case cases[] = {
      {"uncompressed keeps the fourth byte", 40, 0, {}, false},
      {"bit fields after the header, no alpha mask", 40, 3, {0xFF0000, 0xFF00, 0xFF}, true},
      {"V4 header with an alpha mask", 108, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false},
      {"V5 header without an alpha mask", 124, 3, {0xFF0000, 0xFF00, 0xFF, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBMPLayout layout;
    layout.bits = 32;
    layout.headerSize = c.headerSize;
    layout.compression = c.compression;
    layout.masks = c.masks;
    const std::string bytes = MakeBMP(layout);
    const TNuvPicture p = LoadBMPFromMemory(bytes.data(), bytes.size(), "x.bmp");
    ASSERT_EQ(p.PixelFormat(), pf32bit);
    // 3 x 2 pixels of 4 bytes need no padding, so the last 24 bytes are the pixels, wherever the
    // differing headers end.
    const std::size_t data = bytes.size() - 24;
    const std::uint8_t* bottom = p.ScanLine(1);
    EXPECT_EQ(bottom[0], std::uint8_t(bytes[data]));
    EXPECT_EQ(bottom[2], std::uint8_t(bytes[data + 2]));
    // Byte 7 is the fourth byte of the second pixel. The pattern stores 7 * 37 + 11 = 270, which
    // is 14 modulo 256, so a kept byte cannot be mistaken for the opaque 255.
    EXPECT_EQ(bottom[7], c.opaque ? 255 : std::uint8_t(bytes[data + 7]));
  }
}

TEST(NuvPictures, BMPFromStreamReadsExactlyOneFile) {
  const TNuvPicture original = PatternPicture(3, 2, pf24bit);
  TMemoryStream stream;
  // Bytes before and after the picture show that offsets count from where the stream stands, not
  // from its beginning, and that reading stops at the end of the picture.
  stream.WriteBuffer("xy", 2);
  SaveBMPToStream(original, stream);
  stream.WriteBuffer("tail", 4);
  stream.SetPosition(2);
  const TNuvPicture loaded = LoadBMPFromStream(stream, "archive");
  ExpectSamePixels(loaded, original);
  // 2 bytes in front, 54 of headers and two rows of 9 bytes padded to 12: the stream must stop at
  // 80, right before the tail.
  EXPECT_EQ(stream.Position(), 2 + 54 + 24);
}

TEST(NuvPictures, PNGRoundTripsAndSnapshotRowOrder) {
  for (TNuvPixelFormat format : {pf24bit, pf32bit}) {
    SCOPED_TRACE(format == pf24bit ? "RGB" : "RGBA");
    const TNuvPicture original = PatternPicture(7, 5, format);
    const std::string path = WriteTemp(format == pf24bit ? "rt24.png" : "rt32.png", "");
    original.SaveToFile(path);
    TNuvPicture loaded;
    loaded.LoadFromFile(path);
    ExpectSamePixels(loaded, original);
  }
  // Snapshot pixels come bottom row first and in R, G, B, A order.
  const std::uint8_t rgba[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string path = WriteTemp("snap.png", "");
  // With the last argument true, the second row of rgba, 9 to 16, is the top of the picture, and
  // red and blue change places on loading: 9, 10, 11, 12 becomes 11, 10, 9, 12.
  SavePNG(path, 2, 2, rgba, true);
  TNuvPicture p;
  p.LoadFromFile(path);
  ASSERT_EQ(p.PixelFormat(), pf32bit);
  const std::uint8_t top[8] = {11, 10, 9, 12, 15, 14, 13, 16};  // B, G, R, A
  EXPECT_EQ(std::memcmp(p.ScanLine(0), top, 8), 0);
  // The same pixels with the flag false: now the first row of rgba is the top one.
  SavePNG(path, 2, 2, rgba, false);
  p.LoadFromFile(path);
  const std::uint8_t first[4] = {3, 2, 1, 4};
  EXPECT_EQ(std::memcmp(p.ScanLine(0), first, 4), 0);
}

// An opaque PNG holds the R, G, B of the pixels in either row order, whatever their alpha;
// read back it is the same picture as the RGBA file with the alpha set to 255.
TEST(NuvPictures, OpaquePNGDropsOnlyTheAlpha) {
  const int w = 5, h = 3;
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = std::uint8_t(i * 37 + 11);
  // SaveOpaquePNG receives the patterned alpha while the reference file gets 255, so a writer that
  // blended the colours with alpha would give different pixels.
  std::vector<std::uint8_t> opaque = rgba;
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  for (const bool bottomUp : {false, true}) {
    SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
    const std::string path = WriteTemp("opaque.png", ""), full = WriteTemp("full.png", "");
    SaveOpaquePNG(path, w, h, rgba.data(), bottomUp);
    SavePNG(full, w, h, opaque.data(), bottomUp);
    TNuvPicture got, expected;
    got.LoadFromFile(path);
    expected.LoadFromFile(full);
    ASSERT_EQ(got.PixelFormat(), pf24bit);
    ASSERT_EQ(got.Width(), w);
    ASSERT_EQ(got.Height(), h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The opaque file loads with 3 bytes per pixel and the reference with 4, hence the two
        // step widths. The reference's fourth byte is left out of the comparison.
        const std::uint8_t* a = got.ScanLine(y) + 3 * x;
        const std::uint8_t* b = expected.ScanLine(y) + 4 * x;
        EXPECT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << x << "," << y;
      }
  }
}

TEST(NuvPictures, JPEGKindsDecodeToBGR) {
  struct Case {
    const char* name;
    TJPEGKind kind;
  };
  const Case cases[] = {{"baseline", TJPEGKind::Baseline},
                        {"progressive", TJPEGKind::Progressive},
                        {"gray", TJPEGKind::Gray}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The upper-case extension also checks that the case of the letters does not matter when the
    // format is chosen.
    const std::string path = WriteTemp(std::string(c.name) + ".JPEG", MakeJPEG(32, 16, c.kind));
    TNuvPicture p;
    p.LoadFromFile(path);
    ASSERT_EQ(p.Width(), 32);
    ASSERT_EQ(p.Height(), 16);
    ASSERT_EQ(p.PixelFormat(), pf24bit);
    // Columns 4 and 28 lie well away from the colour edge at column 16, where lossy compression
    // smears the halves into each other. The tolerances below allow for the remaining loss.
    const std::uint8_t* left = p.ScanLine(1) + 3 * 4;    // B, G, R
    const std::uint8_t* right = p.ScanLine(1) + 3 * 28;
    if (c.kind == TJPEGKind::Gray) {
      EXPECT_NEAR(left[0], 200, 3);
      // A gray file is still loaded as 24-bit, with its single value repeated in the channels.
      EXPECT_EQ(left[0], left[2]);
      EXPECT_NEAR(right[1], 50, 3);
    } else {
      EXPECT_NEAR(left[2], 249, 6);   // red
      EXPECT_NEAR(left[0], 20, 6);
      EXPECT_NEAR(right[0], 249, 6);  // blue
      EXPECT_NEAR(right[2], 20, 6);
      EXPECT_NEAR(left[1], 40, 6);
    }
  }
}

// Decoded straight into RGBA rows, a JPEG gives the bytes its picture gives the bitmap;
// the files the picture route must convert or stretch are declined untouched, and a bad
// file fails with the picture route's message.
TEST(NuvPictures, JPEGStraightIntoRGBAMatchesThePictureRoute) {
  struct Case {
    const char* name;
    std::string path;
    // Whether LoadPictureFileAsRGBA should decode the file itself and return true, rather than
    // decline it.
    bool direct;
  };
  const std::string cmyk = CompressJPEG(
      32, 16, 4, JCS_CMYK, [](jpeg_compress_struct&) {},
      [](int y, unsigned char* row) {
        for (int x = 0; x < 32 * 4; ++x) row[x] = static_cast<unsigned char>(x * 7 + y);
      });
  // Still a whole file here; it is cut in half where the bad files are written.
  const std::string cut = MakeJPEG(32, 16, TJPEGKind::Baseline);
  const Case cases[] = {
      {"baseline", WriteTemp("rgba-baseline.jpg", MakeJPEG(32, 16, TJPEGKind::Baseline)), true},
      {"progressive", WriteTemp("rgba-progressive.jpeg", MakeJPEG(32, 16, TJPEGKind::Progressive)), true},
      {"gray", WriteTemp("rgba-gray.JPG", MakeJPEG(32, 16, TJPEGKind::Gray)), true},
      {"odd rows", WriteTemp("rgba-odd.jpg", MakeJPEG(36, 17, TJPEGKind::Baseline)), true},
      {"the map", EarthJpg().string(), true},
      {"width not a multiple of 4", WriteTemp("rgba-narrow.jpg", MakeJPEG(30, 16, TJPEGKind::Baseline)), false},
      {"CMYK", WriteTemp("rgba-cmyk.jpg", cmyk), false},
      {"PNG", WriteTemp("rgba.png", SavePNGToMemory(PatternPicture(8, 4, pf24bit))), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> rgba;
    int width = 0, height = 0;
    // The callback learns the size and returns the memory to fill, so the buffer can be allocated
    // once the header is known. Filling it with 0xAB makes any byte the decoder leaves out, such
    // as alpha, show up in the comparison.
    const bool direct = LoadPictureFileAsRGBA(c.path, [&](int w, int h) {
      width = w, height = h;
      rgba.assign(std::size_t(w) * std::size_t(h) * 4, 0xAB);
      return rgba.data();
    });
    EXPECT_EQ(direct, c.direct);
    if (!c.direct) {
      EXPECT_TRUE(rgba.empty()) << "nothing is asked for a declined file";
      // A declined file has no pixels to compare, and its callback must not have run at all.
      continue;
    }
    TNuvPicture picture;
    picture.LoadFromFile(c.path);
    TNuvBitmap32 expected;
    expected.Assign(&picture);
    ASSERT_EQ(width, expected.Width());
    ASSERT_EQ(height, expected.Height());
    EXPECT_EQ(0, std::memcmp(rgba.data(), expected.Data(), rgba.size())) << "the bytes differ";
  }

  // Turns the outcome of a call into text so that two routes can be compared. Just EPictureError
  // is caught; another exception type escapes and fails the test.
  const auto messageOf = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const EPictureError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const std::string bad[] = {WriteTemp("rgba-cut.jpg", cut.substr(0, cut.size() / 2)),
                             WriteTemp("rgba-png-named.jpg", SavePNGToMemory(PatternPicture(8, 4, pf24bit))),
                             WriteTemp("rgba-empty.jpg", "")};
  for (const std::string& path : bad) {
    SCOPED_TRACE(path);
    const std::string expected = messageOf([&] { TNuvPicture().LoadFromFile(path); });
    // Without this check, two routes that both accepted the bad file would agree on "no error" and
    // pass.
    EXPECT_NE(expected, "no error");
    std::vector<std::uint8_t> rows;
    const std::string got = messageOf([&] {
      const bool direct = LoadPictureFileAsRGBA(path, [&](int w, int h) {
        rows.resize(std::size_t(w) * std::size_t(h) * 4);
        return rows.data();
      });
      // A declined file is loaded the ordinary way, as a caller would do, so the message is
      // compared whichever route reports it.
      if (!direct) TNuvPicture().LoadFromFile(path);
    });
    EXPECT_EQ(got, expected);
  }
}

TEST(NuvPictures, EarthMapPixels) {
  TNuvPicture earth;
  earth.LoadFromFile(EarthJpg().string());
  ASSERT_EQ(earth.Width(), 2048);
  ASSERT_EQ(earth.Height(), 1024);
  // Equirectangular, longitude -180 at the left edge, north up.
  auto at = [&](double lon, double lat) {
    // Scales 360 degrees to 2048 columns and 180 degrees to 1024 rows: longitude -150 and latitude
    // 0 give column 170 and row 512. Longitude must stay below 180 and latitude above -90, or the
    // index falls just outside the picture.
    const int x = int((lon + 180) / 360 * 2048), y = int((90 - lat) / 180 * 1024);
    return earth.ScanLine(y) + 3 * x;  // B, G, R
  };
  const std::uint8_t* pacific = at(-150, 0);
  // The margin of 30 asks for a clear tint rather than an exact colour, which leaves room for
  // differences in JPEG decoding.
  EXPECT_GT(pacific[0], pacific[2] + 30) << "ocean is blue";
  EXPECT_GT(pacific[0], pacific[1]);
  const std::uint8_t* sahara = at(10, 23);
  EXPECT_GT(sahara[2], sahara[0] + 30) << "desert is red-brown";
  const std::uint8_t* antarctica = at(0, -85);
  EXPECT_GT(antarctica[0], 180);
  EXPECT_GT(antarctica[1], 180);
  EXPECT_GT(antarctica[2], 180);
}

TEST(NuvPictures, AssignCopiesAndRejectsOtherClasses) {
  TNuvPicture a = PatternPicture(3, 3, pf32bit), b;
  b.Assign(&a);
  ExpectSamePixels(b, a);
  // A bare TPersistent has no pixels to copy, so Assign has to refuse it with a conversion error,
  // not a picture error.
  TPersistent other;
  EXPECT_THROW(b.Assign(&other), EConvertError);
}

// ---------------------------------------------------------------------------------------
// Bad input: every case fails with EPictureError naming the file, and leaves the picture
// that was loaded before untouched.

TEST(NuvPictures, BadInputFailsCleanly) {
  const std::string jpeg = MakeJPEG(32, 16, TJPEGKind::Baseline);
  const std::string png = SavePNGToMemory(PatternPicture(7, 5, pf24bit));
  // Takes the string by value, so each case damages its own copy and the good file stays usable
  // for the next.
  auto withByte = [](std::string s, std::size_t at, char v) {
    s[at] = v;
    return s;
  };
  // 0xC0 is the frame header of a baseline JPEG. Counted from its 0xFF, two length bytes follow
  // the marker, then the precision at + 4, the height at + 5 and the width at + 7, both
  // big-endian.
  const std::size_t sof = FindMarker(jpeg, 0xC0);
  auto jpegSize = [&](int w, int h) {
    std::string s = jpeg;
    s[sof + 5] = char(h >> 8);
    s[sof + 6] = char(h & 0xFF);
    s[sof + 7] = char(w >> 8);
    s[sof + 8] = char(w & 0xFF);
    return s;
  };
  auto bmp = [](std::function<void(TBMPLayout&)> change) {
    TBMPLayout layout;
    change(layout);
    return MakeBMP(layout);
  };
  const std::size_t idat = png.find("IDAT");
  // The chunk length is a big-endian number in the 4 bytes before the type. Reading its lower two
  // is enough for the few bytes a 7 x 5 picture compresses to.
  const std::size_t idatLength = std::size_t(std::uint8_t(png[idat - 2])) << 8 | std::uint8_t(png[idat - 1]);
  // The checksum follows the 4 type letters and the data.
  const std::size_t idatCrc = idat + 4 + idatLength;
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;  // not written when the file is to be missing
    std::string message;  // after "<path>: "
  };
  // PNG cuts: 33 is the 8-byte signature plus the 25-byte IHDR chunk, and the end chunk is 12
  // bytes. Byte idat + 6 is the first after the two-byte zlib header; flipping it with 0x55 turns
  // block type 01 into the reserved 11. The 16384 x 16384 claims sit exactly at the side limit, so
  // the size passes and the comparison with the file's length must reject them. The short BMP
  // keeps 64 bytes, 10 past its headers.
  const Case cases[] = {
      {"missing file", "missing.png", "", "cannot open file: No such file or directory"},
      {"directory named .png", "folder.png", "", "is a directory"},
      {"unknown extension", "pic.gif", png, "unknown picture file extension \".gif\" (.bmp, .jpg, .jpeg, .png)"},
      {"no extension", "picture", png, "no picture file extension (.bmp, .jpg, .jpeg, .png)"},
      {"PNG named .jpg", "png.jpg", png, "the file holds PNG data, not JPEG as its extension says"},
      {"JPEG named .bmp", "jpeg.bmp", jpeg, "the file holds JPEG data, not BMP as its extension says"},
      {"empty BMP", "empty.bmp", "", "too short for a BMP file (0 bytes)"},
      {"text named .bmp", "text.bmp", "hello, world, not a bitmap", "not a BMP file (no \"BM\" signature)"},
      {"text named .jpg", "text.jpg", "hello", "JPEG error: Not a JPEG file: starts with 0x68 0x65"},
      {"text named .png", "text.png", "hello", "not a PNG file (no PNG signature)"},
      {"truncated JPEG", "cut.jpg", jpeg.substr(0, jpeg.size() / 2), "JPEG error: Premature end of JPEG file"},
      {"JPEG with a bad precision", "prec.jpg", withByte(jpeg, sof + 4, 7),
       "JPEG error: Unsupported JPEG data precision 7"},
      {"JPEG with a zero width", "zero.jpg", jpegSize(0, 16), "JPEG error: Empty JPEG image (DNL not supported)"},
      {"JPEG too wide for a texture", "wide.jpg", jpegSize(20000, 16),
       "picture size 20000 x 16 exceeds the limit of 16384 pixels per side"},
      {"JPEG header larger than its bytes can code", "claims.jpg", jpegSize(16384, 16384),
       Format("JPEG error: a 16384 x 16384 picture cannot be coded in %zu bytes", jpeg.size())},
      {"progressive JPEG with thousands of scans", "scans.jpg", MakeJPEG(8, 8, TJPEGKind::ManyScans),
       "JPEG error: progressive JPEG has more than 1000 scans"},
      {"PNG cut after the header", "cut1.png", png.substr(0, 33),
       "PNG error: truncated data (8 bytes wanted at byte offset 33 of 33)"},
      {"PNG without its end chunk", "cut2.png", png.substr(0, png.size() - 12),
       Format("PNG error: truncated data (8 bytes wanted at byte offset %zu of %zu)", png.size() - 12,
              png.size() - 12)},
      {"PNG with a damaged IDAT checksum", "crc.png", withByte(png, idatCrc, char(png[idatCrc] ^ 0x55)),
       "PNG error: IDAT: CRC error"},
      {"PNG with damaged compressed data", "zlib.png", withByte(png, idat + 6, char(png[idat + 6] ^ 0x55)),
       "PNG error: IDAT: invalid block type"},
      {"PNG too wide for a texture", "wide.png", PNGWithSize(png, 20000, 5),
       "PNG error: Invalid IHDR data (Image width exceeds user limit in IHDR)"},
      {"PNG header larger than its bytes can hold", "claims.png", PNGWithSize(png, 16384, 16384),
       Format("PNG error: a 16384 x 16384 picture cannot be held in %zu bytes", png.size())},
      {"BMP bit count 2", "b2.bmp", bmp([](TBMPLayout& s) { s.bits = 2; }),
       "BMP bit count 2 is not supported (only 1, 4, 8, 16, 24 and 32)"},
      {"BMP bit count 64", "b64.bmp", bmp([](TBMPLayout& s) { s.bits = 64; }),
       "BMP bit count 64 is not supported (only 1, 4, 8, 16, 24 and 32)"},
      {"BMP palette larger than the file", "pal.bmp", bmp([](TBMPLayout& s) { s.colorsUsed = 0x40000000; }),
       "BMP palette of 1073741824 colours runs past the pixel data offset 118"},
      {"BMP data offset past the end", "off.bmp", bmp([](TBMPLayout& s) { s.dataOffset = 100000; s.keepBytes = 80; }),
       "BMP pixel data offset 100000 lies past the end of the data (80 bytes)"},
      {"BMP data offset inside the header", "off2.bmp", bmp([](TBMPLayout& s) { s.dataOffset = 20; }),
       "BMP pixel data offset 20 lies inside the headers (which end at 54)"},
      {"BMP pixel data cut short", "short.bmp", bmp([](TBMPLayout& s) { s.keepBytes = 64; }),
       "BMP pixel data of 3 x 2 needs 24 bytes at byte offset 54, but only 10 remain"},
      {"BMP header cut short", "head.bmp", bmp([](TBMPLayout& s) { s.keepBytes = 30; }),
       "BMP header of 40 bytes runs past the end of the data (30 bytes)"},
      {"BMP OS/2 2.x header", "os2.bmp", bmp([](TBMPLayout& s) { s.headerSize = 64; }),
       "invalid BMP header size 64 at byte offset 14"},
      {"BMP odd header size", "hdr.bmp", bmp([](TBMPLayout& s) { s.headerSize = 41; }),
       "invalid BMP header size 41 at byte offset 14"},
      {"BMP run-length compression", "rle.bmp", bmp([](TBMPLayout& s) { s.compression = 1; }),
       "BMP RLE8 compression needs 8 bits per pixel, not 24"},
      {"BMP bit fields with 24 bits", "bf24.bmp",
       bmp([](TBMPLayout& s) { s.compression = 3; s.masks = {0xFF0000, 0xFF00, 0xFF}; }),
       "BMP bit fields are only supported with 16 and 32 bits"},
      {"BMP two planes", "planes.bmp", bmp([](TBMPLayout& s) { s.planes = 2; }),
       "invalid BMP plane count 2 (must be 1)"},
      {"BMP zero width", "w0.bmp", bmp([](TBMPLayout& s) { s.width = 0; }), "invalid picture size 0 x 2"},
      {"BMP negative width", "wneg.bmp", bmp([](TBMPLayout& s) { s.width = -3; }), "invalid picture size -3 x 2"},
      {"BMP size whose bytes overflow", "huge.bmp",
       bmp([](TBMPLayout& s) { s.width = 0x7FFFFFFF; s.height = 0x7FFFFFFF; }),
       "picture size 2147483647 x 2147483647 exceeds the limit of 16384 pixels per side"},
      {"BMP height of -2^31", "hmin.bmp", bmp([](TBMPLayout& s) { s.height = INT32_MIN; }),
       "picture size 3 x 2147483648 exceeds the limit of 16384 pixels per side"},
      {"BMP too tall for a texture", "tall.bmp", bmp([](TBMPLayout& s) { s.width = 1; s.height = 16385; }),
       "picture size 1 x 16385 exceeds the limit of 16384 pixels per side"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (TempDir() / c.file).string();
    // These two cases are recognised by their names, so renaming one in the table means changing
    // it here too. The missing file is not written at all.
    if (std::string(c.name) == "directory named .png") fs::create_directories(path);
    else if (std::string(c.name) != "missing file") WriteTemp(c.file, c.bytes);
    // Starts from a loaded picture, so that a loader which changes the size or pixels before it
    // finds the error is caught by the comparison at the end.
    TNuvPicture picture = PatternPicture(3, 2, pf24bit);
    const TNuvPicture before = picture;
    try {
      picture.LoadFromFile(path);
      ADD_FAILURE() << "no exception";
    } catch (const EPictureError& e) {
      // The whole text is compared, path prefix included, so rewording a message in the library
      // means updating the table.
      EXPECT_EQ(e.Message(), path + ": " + c.message);
    }
    ExpectSamePixels(picture, before);
  }
}

TEST(NuvPictures, WritingFailsClearly) {
  const TNuvPicture p = PatternPicture(2, 2, pf24bit);
  // The parent directory is never created, so opening the file for writing must fail.
  const std::string noDir = (TempDir() / "no-such-dir" / "x.bmp").string();
  try {
    p.SaveToFile(noDir);
    ADD_FAILURE() << "no exception";
  } catch (const EPictureError& e) {
    EXPECT_EQ(e.Message(), noDir + ": cannot open file: No such file or directory");
  }
  const std::string jpg = (TempDir() / "out.jpg").string();
  try {
    p.SaveToFile(jpg);
    ADD_FAILURE() << "no exception";
  } catch (const EPictureError& e) {
    EXPECT_EQ(e.Message(), jpg + ": writing JPEG files is not supported");
  }
  // The constructor enforces the side limit as well, so an oversized picture cannot be made
  // without a file either.
  EXPECT_THROW(TNuvPicture(MaxPictureSide + 1, 1, pf24bit), EPictureError);
}

}  // namespace
