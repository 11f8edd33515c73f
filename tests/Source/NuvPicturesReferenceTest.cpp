// The picture layer against a reference decoder: ImageMagick writes each BMP and JPEG variant
// from one source picture, decodes it to raw RGBA itself, and the layer must decode the same
// pixels (exactly for BMP, within a small tolerance for CMYK JPEG). Variants ImageMagick
// cannot write (RLE4, V4 headers, short palettes, top-down rows, odd masks, YCCK) are made
// here from its files or by hand, and ImageMagick still decodes them for the comparison.
#include <Nuv/NuvPictures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>
#include <jpeglib.h>

#include "JPEGWriter.h"
#include "MessageOf.h"
#include "TempFiles.h"

using namespace nuv;

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// ImageMagick

// ImageMagick 7 is "magick"; Debian's ImageMagick 6 has its versioned name beside "convert".
std::string MagickProgram() {
  static const std::string program = [] {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin";
    for (const char* name : {"magick", "convert-im6.q16", "convert"}) {
      std::size_t start = 0;
      while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
      }
    }
    return std::string();
  }();
  return program;
}

// Runs ImageMagick with `args` (already quoted for the shell) and returns what it wrote to
// standard output; failures (including refusals by ImageMagick's security policy, whose
// message it prints) fail the test with that message.
std::string Magick(const std::string& args) {
  const std::string program = MagickProgram();
  if (program.empty()) {
    ADD_FAILURE() << "ImageMagick is not installed (scripts/setup.sh installs it)";
    return "";
  }
  const std::string err = (TempDir() / "magick.err").string();
  const std::string command = "'" + program + "' " + args + " 2>'" + err + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return "";
  }
  std::string out;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) {
    const std::string message = ReadFile(err);
    ADD_FAILURE() << command << " failed (" << status << "): " << message
                  << (message.find("security policy") != std::string::npos
                          ? " -- ImageMagick's policy.xml refuses this format"
                          : "");
  }
  return out;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The source picture: bands of one colour (runs for RLE), then varied pixels; every pixel's
// alpha differs from its neighbours'. 37 pixels wide: rows need padding at every depth.
constexpr int SourceWidth = 37, SourceHeight = 11;

std::string SourceRGBA() {
  std::string s;
  for (int y = 0; y < SourceHeight; ++y)
    for (int x = 0; x < SourceWidth; ++x) {
      if (y < 4) {
        s += char(x / 5 * 30);
        s += char(y * 60);
        s += char(200 - x / 5 * 20);
      } else {
        s += char((x * 97 + y * 31) % 256);
        s += char((x * 53 + y * 71) % 256);
        s += char((x * 29 + y * 113) % 256);
      }
      s += char((x * 7 + y * 40) % 256);
    }
  return s;
}

std::string SourceArgs() {
  static const std::string path = WriteTemp("source.rgba", SourceRGBA());
  return Format("-size %dx%d -depth 8 rgba:%s", SourceWidth, SourceHeight, Quote(path).c_str());
}

// ImageMagick writes the source as `output` ("BMP3:name.bmp") after `options`.
std::string MagickWrite(const std::string& options, const std::string& output) {
  const std::string colon = output.substr(0, output.find(':') + 1);
  const fs::path path = TempDir() / output.substr(colon.size());
  Magick(SourceArgs() + " " + options + " " + colon + Quote(path.string()));
  return ReadFile(path);
}

// ImageMagick's own decode: width x height x R, G, B, A, top row first.
std::string MagickDecode(const std::string& file) {
  return Magick(Quote(file) + " -colorspace sRGB -depth 8 rgba:-");
}

// Our picture as R, G, B, A rows, top row first (alpha 255 in 24-bit pictures).
std::string AsRGBA(const TNuvPicture& p) {
  std::string s;
  for (int y = 0; y < p.Height(); ++y) {
    const std::uint8_t* px = p.ScanLine(y);
    for (int x = 0; x < p.Width(); ++x, px += p.BytesPerPixel()) {
      s += char(px[2]);
      s += char(px[1]);
      s += char(px[0]);
      s += char(p.PixelFormat() == pf32bit ? px[3] : 255);
    }
  }
  return s;
}

// The first pixel where `ours` and `reference` differ by more than `tolerance`.
std::string FirstDifference(const std::string& ours, const std::string& reference, int width,
                            int tolerance = 0) {
  if (ours.size() != reference.size())
    return Format("%zu bytes against the reference's %zu", ours.size(), reference.size());
  for (std::size_t i = 0; i < ours.size(); ++i)
    if (std::abs(int(std::uint8_t(ours[i])) - int(std::uint8_t(reference[i]))) > tolerance) {
      const std::size_t pixel = i / 4;
      return Format("pixel (%zu, %zu) channel %zu: %d, reference %d", pixel % width, pixel / width,
                    i % 4, std::uint8_t(ours[i]), std::uint8_t(reference[i]));
    }
  return "";
}

// The mean absolute difference of all channels.
double MeanDifference(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(std::uint8_t(a[i])) - int(std::uint8_t(b[i])));
  return sum / double(a.size());
}

// ---------------------------------------------------------------------------------------
// BMP byte surgery on ImageMagick's files

std::uint32_t Get32(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 16 | std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}
std::uint16_t Get16(const std::string& s, std::size_t at) {
  return std::uint16_t(std::uint8_t(s[at]) | std::uint8_t(s[at + 1]) << 8);
}
void Set32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + std::size_t(i)] = char(v >> (8 * i));
}
void Set16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = char(v);
  s[at + 1] = char(v >> 8);
}

struct TBMPInfo {
  std::uint32_t headerSize, offset, compression = 0;
  int width, height, bits;
};

TBMPInfo Info(const std::string& s) {
  TBMPInfo i;
  i.headerSize = Get32(s, 14);
  i.offset = Get32(s, 10);
  if (i.headerSize == 12) {
    i.width = Get16(s, 18);
    i.height = Get16(s, 20);
    i.bits = Get16(s, 24);
  } else {
    i.width = std::int32_t(Get32(s, 18));
    i.height = std::int32_t(Get32(s, 22));
    i.bits = Get16(s, 28);
    i.compression = Get32(s, 30);
  }
  return i;
}

std::size_t RowSize(const TBMPInfo& i) { return (std::size_t(i.width) * i.bits + 31) / 32 * 4; }

// Removes `count` bytes at `at` (inside the headers or palette), fixing the offsets.
std::string Cut(std::string s, std::size_t at, std::size_t count) {
  s.erase(at, count);
  Set32(s, 10, Get32(s, 10) - std::uint32_t(count));
  Set32(s, 2, std::uint32_t(s.size()));
  return s;
}

// The same picture stored top-down: rows reversed, height negative.
std::string TopDown(std::string s) {
  const TBMPInfo i = Info(s);
  const std::size_t row = RowSize(i);
  std::string rows;
  for (int y = i.height - 1; y >= 0; --y) rows += s.substr(i.offset + row * std::size_t(y), row);
  s.replace(i.offset, rows.size(), rows);
  Set32(s, 22, std::uint32_t(-i.height));
  return s;
}

// The palette cut to the entries the pixels use (the highest index + 1).
std::string ShortPalette(std::string s) {
  const TBMPInfo i = Info(s);
  const std::size_t row = RowSize(i), entry = i.headerSize == 12 ? 3 : 4;
  unsigned highest = 0;
  for (int y = 0; y < i.height; ++y)
    for (int x = 0; x < i.width; ++x) {
      const std::size_t bit = std::size_t(x) * i.bits;
      const unsigned v = std::uint8_t(s[i.offset + row * y + bit / 8]);
      highest = std::max(highest, (v >> (8 - i.bits - bit % 8)) & ((1u << i.bits) - 1));
    }
  const std::size_t palette = 14 + i.headerSize;
  const std::size_t entries = (i.offset - palette) / entry;
  EXPECT_LT(highest + 1, entries) << "the palette was short already";
  if (i.headerSize != 12) Set32(s, 46, highest + 1);
  return Cut(s, palette + (highest + 1) * entry, (entries - highest - 1) * entry);
}

// The V5 header turned into a V4 one (the last 16 bytes dropped).
std::string V4(std::string s) {
  EXPECT_EQ(Info(s).headerSize, 124u);
  Set32(s, 14, 108);
  return Cut(s, 14 + 108, 16);
}

// An RLE4 encoding of a 4-bit file: runs of two alternating indices where pixels repeat so,
// absolute runs elsewhere, an end of line after each row and an end of bitmap.
std::string RLE4(const std::string& s) {
  const TBMPInfo i = Info(s);
  EXPECT_EQ(i.bits, 4);
  const std::size_t row = RowSize(i);
  std::string data;
  for (int y = 0; y < i.height; ++y) {
    std::vector<unsigned> px;
    for (int x = 0; x < i.width; ++x) {
      const unsigned v = std::uint8_t(s[i.offset + row * y + std::size_t(x) / 2]);
      px.push_back(x % 2 ? v & 15 : v >> 4);
    }
    std::size_t x = 0;
    while (x < px.size()) {
      std::size_t run = 1;
      while (x + run < px.size() && run < 255 && px[x + run] == px[x + run % 2]) ++run;
      if (run >= 4 || x + run == px.size()) {
        data += char(run);
        data += char(px[x] << 4 | (run > 1 ? px[x + 1] : 0));
        x += run;
        continue;
      }
      // An absolute run of up to 12 pixels (3 or more remain: shorter ends were runs).
      const std::size_t n = std::min<std::size_t>(px.size() - x, 12);
      std::string bytes;
      for (std::size_t k = 0; k < n; k += 2)
        bytes += char(px[x + k] << 4 | (k + 1 < n ? px[x + k + 1] : 0));
      if (bytes.size() % 2) bytes += '\0';
      data += '\0';
      data += char(n);
      data += bytes;
      x += n;
    }
    data += std::string("\0\0", 2);
  }
  data += std::string("\0\1", 2);
  std::string out = s.substr(0, i.offset) + data;
  Set32(out, 30, 2);
  Set32(out, 34, std::uint32_t(data.size()));
  Set32(out, 2, std::uint32_t(out.size()));
  return out;
}

// ---------------------------------------------------------------------------------------
// BMP variants against ImageMagick

enum class TCompare {
  Exact,
  // ImageMagick 6 widens 4-bit and 1-bit fields by shifting (15 becomes 240, 1 becomes
  // 128) where the layer repeats the bits (255); the fields' own bits must agree.
  FieldBits4444,
  FieldBits1555,
};

struct TBMPVariant {
  const char* name;
  std::string bytes;
  std::uint32_t headerSize;
  int bits;
  std::uint32_t compression;
  TNuvPixelFormat format;  // pf32bit exactly when the file holds an alpha
  TCompare compare = TCompare::Exact;
};

bool SameFieldBits(const std::string& ours, const std::string& ref, const int (&bits)[4]) {
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const int n = bits[i % 4];
    const unsigned a = std::uint8_t(ours[i]), b = std::uint8_t(ref[i]);
    if (a >> (8 - n) != b >> (8 - n)) return false;
  }
  return true;
}

TEST(NuvPicturesReference, BMPVariantsDecodeLikeImageMagick) {
  const std::string p1 = MagickWrite("-alpha off -colors 2 -type Palette", "BMP3:p1.bmp");
  const std::string p4 = MagickWrite("-alpha off -colors 16 -type Palette -compress None", "BMP3:p4.bmp");
  const std::string p4few = MagickWrite("-alpha off -colors 5 -type Palette", "BMP3:p4few.bmp");
  const std::string p8 = MagickWrite("-alpha off -type Palette -compress None", "BMP3:p8.bmp");
  const std::string rgb24 = MagickWrite("-alpha off", "BMP3:rgb24.bmp");
  const std::string v5rgb24 = MagickWrite("-alpha off", "BMP:v5rgb24.bmp");
  const std::string v5argb = MagickWrite("", "BMP:v5argb.bmp");
  const std::string v3argb = MagickWrite("-define bmp3:alpha=true", "BMP3:v3argb.bmp");
  const std::string rgb565 = MagickWrite("-alpha off -define bmp:subtype=RGB565", "BMP:rgb565.bmp");
  const std::string rgb555 = MagickWrite("-alpha off -define bmp:subtype=RGB555", "BMP:rgb555.bmp");
  const std::string argb1555 = MagickWrite("-define bmp:subtype=ARGB1555", "BMP:argb1555.bmp");
  const std::string argb4444 = MagickWrite("-define bmp:subtype=ARGB4444", "BMP:argb4444.bmp");
  const std::string core8 = MagickWrite("-alpha off -type Palette", "BMP2:core8.bmp");
  std::string rgb555plain = rgb555;  // no masks: 16-bit BI_RGB pixels are 5-5-5
  Set32(rgb555plain, 30, 0);
  std::string v5noAlphaMask = v5argb;  // 32-bit bit fields without an alpha mask: opaque
  Set32(v5noAlphaMask, 14 + 52, 0);
  ASSERT_FALSE(HasFailure());

  const TBMPVariant variants[] = {
      {"1 bit, 2 colours", p1, 40, 1, 0, pf24bit},
      {"4 bits, 16 colours", p4, 40, 4, 0, pf24bit},
      {"8 bits, 256 colours", p8, 40, 8, 0, pf24bit},
      {"8 bits, V5 header", MagickWrite("-alpha off -type Palette -compress None", "BMP:v5p8.bmp"), 124, 8, 0, pf24bit},
      {"4 bits, palette of 5", ShortPalette(p4few), 40, 4, 0, pf24bit},
      {"8 bits, short palette", ShortPalette(p8), 40, 8, 0, pf24bit},
      {"RLE8", MagickWrite("-alpha off -type Palette -compress RLE", "BMP3:rle8.bmp"), 40, 8, 1, pf24bit},
      {"RLE8, V5 header", MagickWrite("-alpha off -type Palette -compress RLE", "BMP:v5rle8.bmp"), 124, 8, 1, pf24bit},
      {"RLE4", RLE4(p4), 40, 4, 2, pf24bit},
      {"RLE4, palette of 5", RLE4(ShortPalette(p4few)), 40, 4, 2, pf24bit},
      {"16 bits 5-6-5", rgb565, 124, 16, 3, pf24bit},
      {"16 bits 5-5-5", rgb555, 124, 16, 3, pf24bit},
      {"16 bits uncompressed (5-5-5)", rgb555plain, 124, 16, 0, pf24bit},
      {"16 bits 5-6-5, V4 header", V4(rgb565), 108, 16, 3, pf24bit},
      {"16 bits 1-5-5-5 with alpha", argb1555, 124, 16, 3, pf32bit, TCompare::FieldBits1555},
      {"16 bits 4-4-4-4 with alpha", argb4444, 124, 16, 3, pf32bit, TCompare::FieldBits4444},
      {"24 bits", rgb24, 40, 24, 0, pf24bit},
      {"24 bits, V5 header", v5rgb24, 124, 24, 0, pf24bit},
      {"24 bits, V4 header", V4(v5rgb24), 108, 24, 0, pf24bit},
      {"32 bits with alpha, V5 bit fields", v5argb, 124, 32, 3, pf32bit},
      {"32 bits with alpha, V4 bit fields", V4(v5argb), 108, 32, 3, pf32bit},
      {"32 bits with alpha, uncompressed", v3argb, 40, 32, 0, pf32bit},
      {"32 bits, bit fields without alpha", v5noAlphaMask, 124, 32, 3, pf32bit},
      {"OS/2 core, 1 bit", MagickWrite("-alpha off -colors 2 -type Palette", "BMP2:core1.bmp"), 12, 1, 0, pf24bit},
      {"OS/2 core, 4 bits", MagickWrite("-alpha off -colors 16 -type Palette", "BMP2:core4.bmp"), 12, 4, 0, pf24bit},
      {"OS/2 core, 8 bits", core8, 12, 8, 0, pf24bit},
      {"OS/2 core, 8 bits, short palette", ShortPalette(core8), 12, 8, 0, pf24bit},
      {"OS/2 core, 24 bits", MagickWrite("-alpha off", "BMP2:core24.bmp"), 12, 24, 0, pf24bit},
      {"top-down, 1 bit", TopDown(p1), 40, 1, 0, pf24bit},
      {"top-down, 8 bits", TopDown(p8), 40, 8, 0, pf24bit},
      {"top-down, 16 bits 5-6-5", TopDown(rgb565), 124, 16, 3, pf24bit},
      {"top-down, 24 bits", TopDown(rgb24), 40, 24, 0, pf24bit},
      {"top-down, 32 bits with alpha", TopDown(v5argb), 124, 32, 3, pf32bit},
  };
  ASSERT_FALSE(HasFailure());
  int index = 0;
  for (const TBMPVariant& v : variants) {
    SCOPED_TRACE(v.name);
    const TBMPInfo info = Info(v.bytes);
    ASSERT_EQ(info.headerSize, v.headerSize) << "ImageMagick wrote another kind of file";
    ASSERT_EQ(info.bits, v.bits);
    ASSERT_EQ(info.compression, v.compression);
    const std::string path = WriteTemp(Format("variant%d.bmp", index++), v.bytes);
    const std::string reference = MagickDecode(path);
    ASSERT_EQ(reference.size(), std::size_t(SourceWidth * SourceHeight * 4));
    TNuvPicture picture;
    ASSERT_NO_THROW(picture.LoadFromFile(path));
    ASSERT_EQ(picture.Width(), SourceWidth);
    ASSERT_EQ(picture.Height(), SourceHeight);
    EXPECT_EQ(picture.PixelFormat(), v.format);
    const std::string ours = AsRGBA(picture);
    switch (v.compare) {
      case TCompare::Exact: EXPECT_EQ(FirstDifference(ours, reference, SourceWidth), ""); break;
      case TCompare::FieldBits4444: EXPECT_TRUE(SameFieldBits(ours, reference, {4, 4, 4, 4})); break;
      case TCompare::FieldBits1555: EXPECT_TRUE(SameFieldBits(ours, reference, {5, 5, 5, 1})); break;
    }
    // The stream reader (cube-map files) reads the same.
    TMemoryStream stream(v.bytes);
    EXPECT_EQ(AsRGBA(LoadBMPFromStream(stream, path)), ours);
    EXPECT_EQ(stream.Position(), std::int64_t(v.bytes.size()));
  }
  // The source's alpha survives where the file holds it.
  TNuvPicture argb;
  argb.LoadFromMemory(v5argb.data(), v5argb.size(), TNuvPictureFormat::pfmtBMP, "v5argb.bmp");
  EXPECT_EQ(AsRGBA(argb), SourceRGBA());
}

// ---------------------------------------------------------------------------------------
// Hand-made BMP fixtures: a few pixels with known values

// A BMP of `width` x `height` with a 40-byte header (or `headerSize`), the given palette
// (B, G, R, 0 entries), masks after the header and pixel data.
struct TBMPFixture {
  int width = 4, height = 2;
  int bits = 8;
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB
  std::uint32_t colorsUsed = ~0u;      // default: the palette's length
  std::vector<std::uint32_t> masks;
  std::string data;
  std::uint32_t sizeImage = ~0u;       // default: the data's length
};

std::string Build(const TBMPFixture& f) {
  std::string s(54, '\0');
  s[0] = 'B';
  s[1] = 'M';
  Set32(s, 14, 40);
  Set32(s, 18, std::uint32_t(f.width));
  Set32(s, 22, std::uint32_t(f.height));
  Set16(s, 26, 1);
  Set16(s, 28, std::uint16_t(f.bits));
  Set32(s, 30, f.compression);
  Set32(s, 34, f.sizeImage != ~0u ? f.sizeImage : std::uint32_t(f.data.size()));
  Set32(s, 46, f.colorsUsed != ~0u ? f.colorsUsed : std::uint32_t(f.palette.size()));
  for (std::uint32_t m : f.masks) {
    s.resize(s.size() + 4);
    Set32(s, s.size() - 4, m);
  }
  for (std::uint32_t c : f.palette) {
    s.resize(s.size() + 4);
    Set32(s, s.size() - 4, c);
  }
  Set32(s, 10, std::uint32_t(s.size()));
  s += f.data;
  Set32(s, 2, std::uint32_t(s.size()));
  return s;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += char(v);
  return s;
}

// Pixels as 0xAARRGGBB, top row first (alpha 0xFF for 24-bit pictures).
std::vector<std::uint32_t> Pixels(const TNuvPicture& p) {
  std::vector<std::uint32_t> out;
  const std::string rgba = AsRGBA(p);
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    out.push_back(std::uint32_t(std::uint8_t(rgba[i + 3])) << 24 | std::uint32_t(std::uint8_t(rgba[i])) << 16 |
                  std::uint32_t(std::uint8_t(rgba[i + 1])) << 8 | std::uint8_t(rgba[i + 2]));
  return out;
}

constexpr std::uint32_t K = 0xFF000000, Red = 0xFFFF0000, Green = 0xFF00FF00, Blue = 0xFF0000FF,
                        White = 0xFFFFFFFF;

TEST(NuvPicturesReference, BMPFixturesWithKnownPixels) {
  const std::vector<std::uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  struct Case {
    const char* name;
    TBMPFixture bmp;
    TNuvPixelFormat format;
    std::vector<std::uint32_t> pixels;  // top row first
    bool magick = true;                 // ImageMagick must agree
  };
  const Case cases[] = {
      {"RLE8: delta and end of line skip to colour 0",
       {4, 3, 8, 1, palette, ~0u, {},
        // bottom row: run of 2 red, delta (1, 1); middle row from column 3: 1 green; end of
        // line; top row: absolute run blue, red, green (padded), end of line, end of bitmap.
        Bytes({2, 1, 0, 2, 1, 1, 1, 2, 0, 0, 0, 3, 3, 1, 2, 0, 0, 0, 0, 1})},
       pf24bit,
       {Blue, Red, Green, K, K, K, K, Green, Red, Red, K, K}},
      {"RLE8: end of bitmap before the last rows",
       {3, 2, 8, 1, palette, ~0u, {}, Bytes({3, 2, 0, 1})},
       pf24bit,
       {K, K, K, Green, Green, Green}},
      {"RLE8: runs into the row's padding drop those pixels",
       {3, 1, 8, 1, palette, ~0u, {}, Bytes({4, 1, 0, 0, 0, 1})},
       pf24bit,
       {Red, Red, Red}},
      {"RLE4: a run alternates its two indices, absolute runs pack two a byte",
       {5, 2, 4, 2, palette, ~0u, {}, Bytes({5, 0x12, 0, 0, 0, 3, 0x32, 0x10, 2, 0x00, 0, 1})},
       pf24bit,
       {Blue, Green, Red, K, K, Red, Green, Red, Green, Red}},
      {"RLE4 without its end-of-bitmap escape after the last row",
       {2, 1, 4, 2, palette, ~0u, {}, Bytes({2, 0x13, 0, 0})},
       pf24bit,
       {Red, Blue}},
      {"1 bit: the high bit is the leftmost pixel",
       {10, 1, 1, 0, {0x000000, 0xFFFFFF}, ~0u, {}, Bytes({0xA5, 0x80, 0, 0})},
       pf24bit,
       {White, K, White, K, K, White, K, White, White, K}},
      {"16 bits, odd masks (R 4 bits low, G 7 bits, B 5 bits high)",
       {4, 1, 16, 3, {}, ~0u, {0x000F, 0x07F0, 0xF800},
        Bytes({0xFF, 0xFF, 0x01, 0x00, 0x10, 0x00, 0x00, 0x08})},
       pf24bit,
       {White, 0xFF110000, 0xFF000200, 0xFF000008},
       false},  // ImageMagick 6 widens 4- and 7-bit fields by shifting
      {"32 bits 10-10-10 with a 2-bit alpha",
       {3, 1, 32, 3, {}, ~0u, {0x3FF00000, 0x000FFC00, 0x000003FF},
        // masks after a 40-byte header are R, G, B; the alpha needs BI_ALPHABITFIELDS
        Bytes({0xFF, 0x03, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, 0x00, 0x00, 0x00, 0x20})},
       pf32bit,
       {Blue, Red, 0xFF800000},
       false},
      {"32 bits with alpha bit fields (BI_ALPHABITFIELDS), R, G, B, A byte order",
       {3, 1, 32, 6, {}, ~0u, {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF},
        Bytes({0xFF, 0x00, 0x00, 0xFF, 0x55, 0xFF, 0x00, 0x00, 0xAA, 0x30, 0x20, 0x10})},
       pf32bit,
       {Red, 0x550000FF, 0xAA102030},
       false},  // ImageMagick 6 does not read compression 6
      {"32 bits with a 2-bit alpha (BI_ALPHABITFIELDS)",
       {2, 1, 32, 6, {}, ~0u, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
        Bytes({0x00, 0x00, 0x00, 0x40, 0xFF, 0x03, 0x00, 0x80})},
       pf32bit,
       {0x55000000, 0xAA0000FF},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBMPFixture bmp = c.bmp;
    // ImageMagick 6 wants RLE data at least as long as the rows uncompressed: zeros may
    // follow the end of bitmap.
    const std::size_t rows = (std::size_t(bmp.width) * bmp.bits + 31) / 32 * 4 * std::size_t(bmp.height);
    if (bmp.compression <= 2 && bmp.data.size() < rows && bmp.data.substr(bmp.data.size() - 2) == Bytes({0, 1}))
      bmp.data.resize(rows);
    const std::string bytes = Build(bmp);
    TNuvPicture picture;
    ASSERT_NO_THROW(picture = LoadBMPFromMemory(bytes.data(), bytes.size(), "fixture.bmp"));
    EXPECT_EQ(picture.PixelFormat(), c.format);
    EXPECT_EQ(Pixels(picture), c.pixels);
    if (c.magick) {
      const std::string path = WriteTemp("fixture.bmp", bytes);
      EXPECT_EQ(FirstDifference(AsRGBA(picture), MagickDecode(path), c.bmp.width), "");
    }
  }
}

// Malformed files: each fails naming the file and what is wrong, and never writes outside the
// picture (the sanitizer build checks that).
TEST(NuvPicturesReference, MalformedBMPFailsClearly) {
  const std::vector<std::uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  auto rle8 = [&](int w, int h, std::string data) {
    return Build({w, h, 8, 1, palette, ~0u, {}, std::move(data)});
  };
  auto rle4 = [&](int w, int h, std::string data) {
    return Build({w, h, 4, 2, palette, ~0u, {}, std::move(data)});
  };
  std::string core = Build({4, 1, 8, 0, palette, ~0u, {}, Bytes({0, 1, 2, 3})});
  // The core header: 12 bytes, sizes of 16 bits, palette entries of 3 bytes (none here).
  core = core.substr(0, 14) + Bytes({12, 0, 0, 0, 4, 0, 1, 0, 1, 0, 8, 0}) + Bytes({0, 1, 2, 3});
  Set32(core, 10, 26);
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;  // after "bad.bmp: "
  };
  const Case cases[] = {
      {"8 bits: index past a palette of 4", Build({4, 1, 8, 0, palette, ~0u, {}, Bytes({0, 1, 4, 3})}),
       "BMP colour index 4 at byte offset 72 lies past the end of the palette (4 colours)"},
      {"4 bits: index past a palette of 4", Build({3, 1, 4, 0, palette, ~0u, {}, Bytes({0x12, 0xF0, 0, 0})}),
       "BMP colour index 15 at byte offset 71 lies past the end of the palette (4 colours)"},
      {"1 bit: index past a palette of 1", Build({8, 1, 1, 0, {0xFFFFFF}, ~0u, {}, Bytes({0x01, 0, 0, 0})}),
       "BMP colour index 1 at byte offset 58 lies past the end of the palette (1 colours)"},
      {"OS/2 core header without palette entries", core,
       "BMP picture of 8 bits per pixel has an empty palette"},
      {"palette of 256 implied, none stored", Build({4, 1, 8, 0, {}, 0, {}, Bytes({0, 1, 2, 3})}),
       "BMP palette of 256 colours runs past the pixel data offset 54"},
      {"RLE8 run past the row's end", rle8(4, 2, Bytes({3, 1, 2, 1, 0, 1})),
       "BMP RLE8 data at byte offset 72: a run of 2 pixels from column 3 overflows the row (4 pixels wide, "
       "4 with padding)"},
      {"RLE8 absolute run past the row's end", rle8(4, 1, Bytes({0, 5, 1, 1, 1, 1, 1, 0, 0, 1})),
       "BMP RLE8 data at byte offset 70: a run of 5 pixels from column 0 overflows the row (4 pixels wide, "
       "4 with padding)"},
      {"RLE4 run past the row's padding", rle4(3, 1, Bytes({9, 0x11, 0, 1})),
       "BMP RLE4 data at byte offset 70: a run of 9 pixels from column 0 overflows the row (3 pixels wide, "
       "8 with padding)"},
      {"RLE8 pixels past the last row", rle8(2, 1, Bytes({2, 1, 0, 0, 1, 1, 0, 1})),
       "BMP RLE8 data at byte offset 74 has pixels past the last row (1 rows)"},
      {"RLE8 end of line past the last row", rle8(2, 1, Bytes({0, 0, 0, 0, 0, 1})),
       "BMP RLE8 data at byte offset 72 has an end of line past the last row (1 rows)"},
      {"RLE8 delta right out of the picture", rle8(4, 2, Bytes({2, 1, 0, 2, 3, 0, 0, 1})),
       "BMP RLE8 data at byte offset 72: a delta of (3, 0) from column 2, row 0 from the bottom leaves "
       "the picture (4 x 2)"},
      {"RLE8 delta up out of the picture", rle8(4, 2, Bytes({0, 2, 0, 3, 0, 1})),
       "BMP RLE8 data at byte offset 70: a delta of (0, 3) from column 0, row 0 from the bottom leaves "
       "the picture (4 x 2)"},
      {"RLE8 delta cut short", rle8(4, 2, Bytes({0, 2, 1})),
       "BMP RLE8 data ends at byte offset 73 inside a delta escape"},
      {"RLE8 absolute run cut short", rle8(4, 2, Bytes({0, 4, 1, 1})),
       "BMP RLE8 data ends at byte offset 74 inside an absolute run of 4 pixels"},
      {"RLE8 without its end of bitmap", rle8(4, 2, Bytes({4, 1, 0, 0})),
       "BMP RLE8 data ends at byte offset 74 before its end-of-bitmap escape"},
      {"RLE8 index past the palette", rle8(2, 1, Bytes({2, 9, 0, 1})),
       "BMP colour index 9 at byte offset 71 lies past the end of the palette (4 colours)"},
      {"RLE4 absolute index past the palette", rle4(3, 1, Bytes({0, 3, 0x12, 0x70, 0, 1})),
       "BMP colour index 7 at byte offset 73 lies past the end of the palette (4 colours)"},
      {"RLE data longer than the file", Build({4, 1, 8, 1, palette, ~0u, {}, Bytes({4, 1, 0, 1}), 100}),
       "BMP pixel data of 4 x 1 needs 100 bytes at byte offset 70, but only 4 remain"},
      {"RLE picture far larger than its data", Build({16384, 16384, 8, 1, palette, ~0u, {}, Bytes({0, 1})}),
       "BMP RLE8 data of 2 bytes is too short for a picture of 16384 x 16384 (at most 1024 pixels a byte)"},
      {"RLE8 with 4 bits per pixel", Build({4, 1, 4, 1, palette, ~0u, {}, Bytes({0, 1})}),
       "BMP RLE8 compression needs 8 bits per pixel, not 4"},
      {"RLE4 with 24 bits per pixel", Build({4, 1, 24, 2, {}, ~0u, {}, Bytes({0, 1})}),
       "BMP RLE4 compression needs 4 bits per pixel, not 24"},
      {"RLE8 top-down", Build({4, -1, 8, 1, palette, ~0u, {}, Bytes({0, 1})}),
       "BMP RLE8 pictures cannot be top-down (negative height)"},
      {"bit fields with 8 bits", Build({4, 1, 8, 3, palette, ~0u, {}, Bytes({0, 1, 2, 3})}),
       "BMP bit fields are only supported with 16 and 32 bits"},
      {"mask with a gap", Build({2, 1, 16, 3, {}, ~0u, {0xF00F, 0x00F0, 0x0F00}, Bytes({0, 0, 0, 0})}),
       "BMP bit masks R 0000F00F G 000000F0 B 00000F00 A 00000000 are not usable (the red mask is not "
       "contiguous)"},
      {"masks that overlap", Build({2, 1, 16, 3, {}, ~0u, {0x00FF, 0x0FF0, 0xF000}, Bytes({0, 0, 0, 0})}),
       "BMP bit masks R 000000FF G 00000FF0 B 0000F000 A 00000000 are not usable (the masks overlap)"},
      {"16-bit mask beyond 16 bits", Build({2, 1, 16, 3, {}, ~0u, {0x1F0000, 0x07E0, 0x001F}, Bytes({0, 0, 0, 0})}),
       "BMP bit masks R 001F0000 G 000007E0 B 0000001F A 00000000 are not usable (the red mask does "
       "not fit in 16 bits)"},
      {"bit masks cut off", Build({2, 1, 16, 3, {}, ~0u, {}, ""}).substr(0, 60),
       "BMP bit masks run past the end of the data"},
      // A 52-byte header holds the three colour masks; the alpha mask of BI_ALPHABITFIELDS
      // follows it, and here the file ends first.
      {"alpha mask after a 52-byte header cut off",
       Bytes({
                 0x42, 0x4D, 0x4E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46, 0x00, 0x00, 0x00, 0x34, 0x00,
                 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x20, 0x00, 0x06, 0x00,
                 0x00, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xF9, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00,
                 0x40, 0x80}),
       "BMP bit masks run past the end of the data"},
      {"embedded PNG", Build({2, 1, 24, 5, {}, ~0u, {}, Bytes({0, 0, 0, 0, 0, 0, 0, 0})}),
       "BMP compression 5 is not supported (only uncompressed, RLE8, RLE4 and bit fields)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteTemp("bad.bmp", c.bytes);
    TNuvPicture picture;
    EXPECT_EQ(MessageOf([&] { picture.LoadFromFile(path); }), path + ": " + c.message);
    TMemoryStream stream(c.bytes);
    EXPECT_EQ(MessageOf([&] { LoadBMPFromStream(stream, "bad.bmp"); }), "bad.bmp: " + c.message);
  }
}

// ---------------------------------------------------------------------------------------
// CMYK and YCCK JPEG

// libjpeg compresses C, M, Y, K rows (stored as given) as `space`, with or without the
// Adobe segment that marks inverted values.
std::string CompressCMYK(const std::string& cmyk, int width, int height, J_COLOR_SPACE space,
                         bool adobe) {
  return CompressJPEG(
      width, height, 4, JCS_CMYK,
      [&](jpeg_compress_struct& c) {
        jpeg_set_colorspace(&c, space);
        for (int i = 0; i < c.num_components; ++i)  // no subsampling: the source varies per pixel
          c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
        c.write_Adobe_marker = adobe ? TRUE : FALSE;
        jpeg_set_quality(&c, 95, TRUE);
      },
      [&](int y, unsigned char* row) {
        std::memcpy(row, cmyk.data() + std::size_t(width) * 4 * std::size_t(y), std::size_t(width) * 4);
      });
}

TEST(NuvPicturesReference, CMYKJPEGDecodesLikeImageMagick) {
  // ImageMagick writes CMYK with the Adobe segment and inverted values.
  const std::string magickCMYK = MagickWrite("-alpha off -colorspace CMYK -quality 95", "JPEG:cmyk.jpg");
  // Its ink amounts of the source, 0 = no ink, and the same inverted the Adobe way.
  const std::string ink = Magick(SourceArgs() + " -alpha off -colorspace CMYK -depth 8 cmyk:-");
  ASSERT_EQ(ink.size(), std::size_t(SourceWidth * SourceHeight * 4));
  std::string inverted = ink;
  for (char& v : inverted) v = char(255 - std::uint8_t(v));
  struct Case {
    const char* name;
    std::string bytes;
    bool adobe;
  };
  const Case cases[] = {
      {"CMYK by ImageMagick (Adobe, inverted)", magickCMYK, true},
      {"YCCK (Adobe, inverted)", CompressCMYK(inverted, SourceWidth, SourceHeight, JCS_YCCK, true), true},
      {"CMYK, Adobe, inverted", CompressCMYK(inverted, SourceWidth, SourceHeight, JCS_CMYK, true), true},
      {"CMYK without the Adobe segment (plain ink)", CompressCMYK(ink, SourceWidth, SourceHeight, JCS_CMYK, false),
       false},
  };
  // The RGB the source's colours give, through ImageMagick's own CMYK conversion.
  const std::string expected = Magick(SourceArgs() + " -alpha off -colorspace CMYK -colorspace sRGB -depth 8 rgba:-");
  ASSERT_FALSE(HasFailure());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteTemp("cmyk.jpg", c.bytes);
    TNuvPicture picture;
    ASSERT_NO_THROW(picture.LoadFromFile(path));
    ASSERT_EQ(picture.PixelFormat(), pf24bit);
    const std::string ours = AsRGBA(picture);
    // Lossy: within a few levels of ImageMagick's decode of the same file, and of the
    // source's colours; a wrong inversion or channel order is off by far more.
    // ImageMagick 6 reads every CMYK file as inverted, also those without the Adobe segment.
    if (c.adobe) {
      EXPECT_EQ(FirstDifference(ours, MagickDecode(path), SourceWidth, 3), "");
    }
    EXPECT_LT(MeanDifference(ours, expected), 3.0);
  }
}

}  // namespace
