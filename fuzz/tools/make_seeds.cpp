// Writes the seed files of the fuzz targets that are generated rather than hand-made:
// make_seeds DIR writes DIR/<corpus>/<file> for every file below, and nothing else (a
// corpus may also hold hand-made seeds). scripts/fuzz.sh runs it and fails when a committed
// seed differs from what it writes, so the seeds always match the readers and the classes
// the targets register. To refresh them:
//   build-fuzz/fuzz/make_seeds fuzz/corpus
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "FuzzClasses.h"
#include "FuzzSceneFiles.h"
#include "JPEGWriter.h"
#include <Nuv/NuvPictures.h>
#include <Nuv/NuvTexture.h>

using namespace nuv;

namespace {

using TFiles = std::map<std::string, std::string>;

// Serializes a collection to raw bytes through an in-memory stream, the form in which the
// xcollection target reads its input back.
std::string Collection(const TXCollection& c) {
  TMemoryStream m;
  {
    // The inner block destroys the writer before the stream's bytes are taken, so whatever its
    // destructor still does to the stream is in the result.
    TBinaryWriter w(m);
    c.WriteData(w);
  }
  return m.Bytes();
}

// Each block builds a list, stores it and only then frees the items, since StoreToText has to walk
// live objects. The lists hold raw pointers made with new, and ClearAndFree is the only release
// they get here.
TFiles ObjectLists() {
  TFiles files;
  {
    TPersistentObjectList l;
    files["empty.bin"] = l.StoreToText();
  }
  {
    TPersistentObjectList l;
    auto* a = new TFuzzItem;
    // 300 does not fit in one byte, and neither does the length of the 300-character string given
    // to the second item.
    a->I = 300;
    // The two escapes are the UTF-8 bytes of one accented letter. A hex escape takes every hex
    // digit that follows, so the text can go on in the same literal only because v is not one.
    a->S = "na\xC3\xAFve";
    a->F = 2.5;
    a->B = true;
    auto* b = new TFuzzItem;
    b->S = std::string(300, 'z');
    b->F = -1e-300;
    l.Add(a);
    l.Add(b);
    // A null entry and a bare integer stand beside the objects, so the archive holds entries that
    // are not objects; -77777 also lies outside the 16-bit range.
    l.Add(nullptr);
    l.AddValue(-77777);
    files["items.bin"] = l.StoreToText();
    l.ClearAndFree();
  }
  {
    TPersistentObjectList l;
    auto* v = new TVectorList;
    v->Add({1, 2, 3, 4});
    v->AddPoint(5, 6, 7);
    v->Add({0.5f, 0, 0, 0});
    // A list inside the list makes the archive nest: l holds inner, and inner holds a single list
    // of its own.
    auto* inner = new TPersistentObjectList;
    auto* s = new TSingleList;
    s->Add(1.5f);
    s->Add(-2);
    inner->Add(s);
    auto* t = new TTexPointList;
    t->Add({0.25f, 0.75f});
    auto* af = new TAffineVectorList;
    af->Add({1, 0, 0});
    l.Add(v);
    l.Add(inner);
    l.Add(t);
    l.Add(af);
    l.Add(new TVectorList);
    files["lists.bin"] = l.StoreToText();
    // The inner list is emptied first, while its pointer is still good: it is itself an item of l,
    // which the next call clears and frees.
    inner->ClearAndFree();
    l.ClearAndFree();
  }
  return files;
}

// A BMP with a 40-byte header: palette entries 0x00RRGGBB, masks after the header.
std::string BMP(int w, int h, int bits, int comp, std::vector<std::uint32_t> pal, std::vector<std::uint32_t> masks,
                const std::string& data) {
  // The header fields are appended low byte first, as BMP stores them, whatever the byte order of
  // the machine.
  std::string s = "BM";
  auto p32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) s += char(v >> (8 * i)); };
  auto p16 = [&](int v) { s += char(v); s += char(v >> 8); };
  // The 54 bytes are the 14-byte file header plus the 40-byte info header; each mask and palette
  // entry adds 4. For pal1.bmp, with 2 colours and 8 data bytes, the pixels start at 54 + 8 = 62
  // and the file size is 70.
  p32(std::uint32_t(54 + 4 * (masks.size() + pal.size()) + data.size())); p32(0);
  // A negative height passes through the unsigned cast as two's complement, which BMP reads as
  // rows stored top to bottom.
  p32(std::uint32_t(54 + 4 * (masks.size() + pal.size()))); p32(40); p32(std::uint32_t(w)); p32(std::uint32_t(h));
  p16(1); p16(bits); p32(std::uint32_t(comp)); p32(std::uint32_t(data.size())); p32(0); p32(0);
  p32(std::uint32_t(pal.size())); p32(0);
  for (auto m : masks) p32(m);
  for (auto c : pal) p32(c);
  return s + data;
}
// Builds a byte string from numbers, so zero bytes are kept; a plain literal turned into a string
// would end at its first zero.
std::string B(std::initializer_list<int> v) { std::string s; for (int c : v) s += char(c); return s; }
// Valid and deliberately broken pictures side by side. Rows of uncompressed data are written out
// with their padding to 4 bytes, since BMP() adds none.
TFiles BMPs() {
  TFiles files;
  const auto Save = [&](const std::string& name, const std::string& bytes) { files[name] = bytes; };
  const std::string d;
  const std::vector<std::uint32_t> pal = {0, 0xFF0000, 0xFF00, 0xFF};
  // Ten pixels at 1 bit take 2 bytes, and two zeros pad each row to 4.
  Save(d + "pal1.bmp", BMP(10, 2, 1, 0, {0, 0xFFFFFF}, {}, B({0xA5, 0x80, 0, 0, 0x5A, 0x40, 0, 0})));
  Save(d + "pal4_short.bmp", BMP(3, 2, 4, 0, pal, {}, B({0x12, 0x30, 0, 0, 0x32, 0x10, 0, 0})));
  Save(d + "pal8.bmp", BMP(4, 2, 8, 0, pal, {}, B({0, 1, 2, 3, 3, 2, 1, 0})));
  // Index 4 is one past the four palette entries, 0 to 3.
  Save(d + "pal8_bad_index.bmp", BMP(4, 1, 8, 0, pal, {}, B({0, 1, 4, 3})));
  // Uses each kind of RLE8 code: a run of two, a delta of one right and one up (from x 2, row 0 to
  // x 3, row 1), a run of one, end of line, three literal pixels with a pad byte to keep the count
  // even, end of line, end of bitmap.
  Save(d + "rle8_escapes.bmp", BMP(4, 3, 8, 1, pal, {}, B({2, 1, 0, 2, 1, 1, 1, 2, 0, 0, 0, 3, 3, 1, 2, 0, 0, 0, 0, 1})));
  Save(d + "rle8_padding.bmp", BMP(3, 1, 8, 1, pal, {}, B({4, 1, 0, 0, 0, 1})));
  // Runs of 3 and 2 make 5 pixels in a row of 4.
  Save(d + "rle8_overflow.bmp", BMP(4, 2, 8, 1, pal, {}, B({3, 1, 2, 1, 0, 1})));
  // After two pixels the delta moves 3 to the right, to x 5 in a picture 4 wide.
  Save(d + "rle8_delta_out.bmp", BMP(4, 2, 8, 1, pal, {}, B({2, 1, 0, 2, 3, 0, 0, 1})));
  Save(d + "rle8_past_last_row.bmp", BMP(2, 1, 8, 1, pal, {}, B({2, 1, 0, 0, 1, 1, 0, 1})));
  // The literal code announces 4 pixels, but only 2 bytes follow.
  Save(d + "rle8_cut.bmp", BMP(4, 2, 8, 1, pal, {}, B({0, 4, 1, 1})));
  // A run of 5 alternates the indices 1 and 2. In the second row three literal indices (3, 2, 1)
  // fill two bytes, already an even count, so no pad byte follows; a run of two completes the 5
  // pixels.
  Save(d + "rle4.bmp", BMP(5, 2, 4, 2, pal, {}, B({5, 0x12, 0, 0, 0, 3, 0x32, 0x10, 2, 0x00, 0, 1})));
  Save(d + "rle4_overflow.bmp", BMP(3, 1, 4, 2, pal, {}, B({9, 0x11, 0, 1})));
  Save(d + "rgb565.bmp", BMP(2, 2, 16, 3, {}, {0xF800, 0x07E0, 0x001F}, B({0xFF, 0xFF, 0x1F, 0, 0xE0, 0x07, 0, 0xF8})));
  // With compression 0 there are no masks and 16-bit pixels are 5-5-5: white is 0x7FFF here,
  // against 0xFFFF in the 5-6-5 picture above.
  Save(d + "rgb555.bmp", BMP(2, -2, 16, 0, {}, {}, B({0xFF, 0x7F, 0x1F, 0, 0xE0, 0x03, 0, 0x7C})));
  // Channels of 4, 7 and 5 bits with red lowest. The pixels are 0x0001 (red 1) and 0x0810 (green
  // 1, blue 1), so each channel is seen at its smallest step.
  Save(d + "odd_masks16.bmp", BMP(2, 1, 16, 3, {}, {0x000F, 0x07F0, 0xF800}, B({0x01, 0x00, 0x10, 0x08})));
  // The first two masks share the bits 0x00F0.
  Save(d + "masks_overlap.bmp", BMP(2, 1, 16, 3, {}, {0x00FF, 0x0FF0, 0xF000}, B({0, 0, 0, 0})));
  Save(d + "alpha_masks32.bmp", BMP(2, 1, 32, 6, {}, {0x3FF00000, 0x000FFC00, 0x3FF, 0xC0000000},
                                    B({0, 0, 0, 0x40, 0xFF, 0x03, 0, 0x80})));
  std::string core = BMP(4, 1, 8, 0, {}, {}, "");  // OS/2 core header, a palette of 2 (3-byte entries)
  // Keeps only the 14-byte file header and puts a 12-byte header in place of the 40-byte one, with
  // 16-bit width and height.
  core = core.substr(0, 14) + B({12, 0, 0, 0, 4, 0, 1, 0, 1, 0, 8, 0}) + B({0, 0, 0, 255, 255, 255}) + B({0, 1, 1, 0});
  // The file header still has the offset and size of the longer layout. The pixels now start at 14
  // + 12 + 6 = 32, and the size is 36; both fit in the low byte, and the higher bytes are already
  // zero.
  core[10] = 32; core[2] = char(core.size());
  Save(d + "core8.bmp", core);
  return files;
}

// Items are constructed with their collection as owner, so there is no separate add call or
// delete. The A, B, A order makes a class come back after another one was written.
TFiles Collections() {
  TFiles files;
  {
    TXCollection c(nullptr);
    files["empty.bin"] = Collection(c);
  }
  {
    TXCollection c(nullptr);
    (new TFuzzA(&c))->SetName("first");
    auto* b = new TFuzzB(&c);
    b->I = -5;
    b->F = 1e10;
    new TFuzzA(&c);
    files["aba.bin"] = Collection(c);
  }
  return files;
}

// Scene objects' properties: the behaviours and effects collections as their binary
// properties ("BehavioursData", "EffectsData") write them.
TFiles SceneObjectProperties() {
  // WriteEnd closes the property list and has to come after the properties and before the bytes
  // are taken.
  const auto save = [](TNuvSceneObject& object) {
    TMemoryStream m;
    TBinaryPropertyWriter writer(m);
    writer.WriteProperties(object);
    writer.WriteEnd();
    return m.Bytes();
  };
  TFiles files;
  {
    TNuvSceneObject object(nullptr);
    files["none.bin"] = save(object);
  }
  {
    // One object is saved three times as it changes, so the order of the steps decides what each
    // file holds: behaviours alone, then both collections, then effects alone once the behaviours
    // are cleared.
    TNuvSceneObject object(nullptr);
    auto* walker = new TFuzzBehaviour(object.Behaviours());
    walker->SetName("Walker");
    walker->I = 300;
    (new TFuzzSingleBehaviour(object.Behaviours()))->I = -1;
    files["behaviours.bin"] = save(object);
    auto* glow = new TFuzzPostEffect(object.Effects());
    glow->SetName("Glow");
    glow->S = "halo";
    (new TFuzzAfterEffect(object.Effects()))->SetName("Trail");
    new TFuzzPreEffect(object.Effects());
    new TFuzzPostEffect(object.Effects());
    files["both.bin"] = save(object);
    object.Behaviours()->Clear();
    files["effects.bin"] = save(object);
  }
  return files;
}

// The vector-list target reads a class selector byte, then the list's archive.
TFiles VectorLists() {
  // The selector bytes 0 to 4 must follow the order of the cases in the target's MakeList;
  // reordering those cases would pair an archive with the wrong class.
  TFiles files;
  {
    TAffineVectorList l;
    l.Add({1, 2, 3});
    l.Add({-0.5f, 0, 1e30f});
    // The count-and-character constructor is needed for the zero selector, since the literal "\0"
    // would convert to an empty string.
    files["affine.bin"] = std::string(1, '\0') + l.StoreToText();
  }
  {
    TVectorList l;
    l.Add({1, 2, 3, 1});
    l.AddPoint(4, 5, 6);
    files["vector.bin"] = std::string(1, '\1') + l.StoreToText();
  }
  {
    TTexPointList l;
    l.Add({0.25f, 0.75f});
    l.Add({1, 0});
    files["texpoint.bin"] = std::string(1, '\2') + l.StoreToText();
  }
  {
    TIntegerList l;
    for (int i : {0, -1, 7, 1 << 30}) l.Add(i);
    files["integer.bin"] = std::string(1, '\3') + l.StoreToText();
  }
  {
    TSingleList l;
    files["single_empty.bin"] = std::string(1, '\4') + l.StoreToText();
  }
  return files;
}

// Fills every byte from its position alone, so each run gives the same picture. The bytes begin
// 11, 48, 85, and because 37 is odd they do not repeat within 256 bytes.
TNuvPicture Pattern(int width, int height, TNuvPixelFormat format) {
  TNuvPicture p;
  p.SetSize(width, height, format);
  for (std::size_t i = 0; i < p.ByteSize(); ++i) p.Bits()[i] = std::uint8_t(i * 37 + 11);
  return p;
}

TFiles MaterialLibraries() {
  TFiles files;
  const auto save = [](const TNuvMaterialLibrary& library) {
    TMemoryStream stream;
    library.StoreToStream(stream);
    return stream.Bytes();
  };
  {
    TNuvMaterialLibrary library(nullptr);
    files["empty.bin"] = save(library);
  }
  {
    TNuvMaterialLibrary library(nullptr);
    library.Materials()->Add()->SetName("plain");
    library.AddMaterialFromPicture("pattern", Pattern(3, 2, pf24bit));
    library.AddMaterialFromPicture("alpha", Pattern(2, 2, pf32bit));
    files["three.bin"] = save(library);
  }
  return files;
}

// Hand-written texts, good and bad. They cover tabs, double spaces, CRLF, blank lines, a leap day,
// exponents, a last line without a newline, kinds on both sides of the byte range (255, 256 and
// -1), an impossible date and a decimal comma.
TFiles Markers() {
  return {
      {"shipped.txt",
       "1.5167 42.5000 1 01/01/1996\n55.3000 25.3000 0 06/09/2017\n69.2000 34.5167 0 31/03/2009\n"},
      {"crlf_blank_lines.txt", "-122.4194\t37.7749  2 29/02/2000\r\n\r\n0 0 0 01/01/1900\r\n"},
      {"extremes.txt", "-180 -90 255 31/12/9999\n180 90 256 01/01/0001\n1e2 -1E1 -1 15/06/2024"},
      {"bad_date.txt", "10 20 0 32/13/2003\n"},
      {"bad_number.txt", "10,5 20 0 01/01/2003\n"},
  };
}

// The sample values depend only on column and row, which keeps the encoded seed repeatable for a
// given JPEG library.
std::string EncodeJPEG(int width, int height, bool gray, bool progressive, int restartRows) {
  return CompressJPEG(
      width, height, gray ? 1 : 3, gray ? JCS_GRAYSCALE : JCS_RGB,
      [&](jpeg_compress_struct& c) {
        jpeg_set_quality(&c, 80, TRUE);
        if (progressive) jpeg_simple_progression(&c);
        // Counts rows of coded blocks, not pixel rows, and 0 means no restart markers. The gray
        // seed is 16 pixels high, two block rows, so a value of 1 puts a marker between them.
        c.restart_in_rows = restartRows;
      },
      [&](int y, unsigned char* row) {
        for (std::size_t i = 0; i < std::size_t(width) * (gray ? 1 : 3); ++i)
          row[i] = std::uint8_t((i * 29 + std::size_t(y) * 53) & 0xFF);
      });
}

// libpng hands back the pointer given to png_set_write_fn, here the output string, which must
// outlive the write calls.
extern "C" void WritePNGBytes(png_structp png, png_bytep data, png_size_t count) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), count);
}
// There is nothing to flush in memory, but the function must exist: given a null one, libpng falls
// back to a default that treats the pointer as a FILE.
extern "C" void FlushPNG(png_structp) {}

// PNG kinds the engine does not write: palette with transparency, 2-bit gray, 16-bit gray
// with alpha, interlaced.
std::string EncodePNG(int width, int height, int colorType, int bitDepth, bool interlaced) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping here; a seed that cannot be encoded ends the program rather
  // than leaving a partial file.
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(png, &out, WritePNGBytes, FlushPNG);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bitDepth, colorType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    png_set_PLTE(png, info, palette, 4);
    // Covers only the first two palette entries, transparent and half transparent; PNG treats
    // entries without a value as opaque.
    png_byte alpha[2] = {0, 128};
    png_set_tRNS(png, info, alpha, 2, nullptr);
  }
  png_write_info(png, info);
  const int channels = png_get_channels(png, info);
  // Rounds up to whole bytes: 9 gray pixels of 2 bits are 18 bits, so 3 bytes, and 9 gray-alpha
  // pixels of 16 bits are 36 bytes.
  const std::size_t rowBytes = (std::size_t(width) * channels * bitDepth + 7) / 8;
  std::vector<png_byte> row(rowBytes);
  // Gives 7 passes for Adam7 and 1 otherwise. Every pass is given the full rows again and libpng
  // picks out its pixels, so a row's content must not depend on the pass.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < height; ++y) {
      for (std::size_t i = 0; i < rowBytes; ++i) row[i] = png_byte((i * 71 + std::size_t(y) * 13) & 0xFF);
      // The mask clears the first and third index in each byte, so at least every other pixel uses
      // entry 0, the transparent one.
      if (colorType == PNG_COLOR_TYPE_PALETTE)
        for (auto& b : row) b &= 0x33;  // 2-bit indices below the palette's 4 entries
      png_write_row(png, row.data());
    }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string BigEndian32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// The length is passed separately from the data so that a chunk can claim a size it does not have.
// The checksum covers the type and data but not the length, as PNG defines it.
std::string PNGChunk(const std::string& type, const std::string& data, std::uint32_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : type + data) {
    crc ^= b;
    // One step of the reflected CRC-32 for each bit: the subtraction gives all ones when the low
    // bit is set and zero otherwise, so the polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return BigEndian32(length) + type + data + BigEndian32(~crc);
}

// 57 bytes whose text chunk claims 2 GB: a reader that allocates what a chunk claims
// exceeds the fuzzers' memory limit at once.
std::string PNGWithHugeTextChunk() {
  // The explicit lengths keep the zero bytes inside the literals. The sizes add up as 8 for the
  // signature, 25 for the header chunk and 24 for the text chunk's length, type and 16 bytes, with
  // no checksum after them.
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         PNGChunk("IHDR", BigEndian32(1) + BigEndian32(1) + std::string("\x08\x02\x00\x00\x00", 5), 13) +
         BigEndian32(0x7FFFFFF0) + "tEXt" + std::string("Comment\0abcdefgh", 16);
}

// A palette picture whose pixels use an index past its two colours.
std::string PNGWithIndexPastPalette() {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(png, &out, WritePNGBytes, FlushPNG);
  png_set_IHDR(png, info, 4, 2, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[2] = {{255, 0, 0}, {0, 255, 0}};
  png_set_PLTE(png, info, palette, 2);
  // Turns off libpng's own check of indices against the palette, which the 5 in the row below
  // would fail.
  png_set_check_for_invalid_index(png, 0);
  png_write_info(png, info);
  png_byte row[4] = {0, 1, 5, 1};
  png_write_row(png, row);
  png_write_row(png, row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// 16384 x 16384 pixels of one bit in a few tens of kilobytes: past the decoded-pixel limit.
std::string LargeGrayPNG() {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(png, &out, WritePNGBytes, FlushPNG);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, 16384, 16384, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // A row is 2048 zero bytes, so the picture is 32 MiB before compression; deflate shrinks such
  // data by about a thousand times.
  std::vector<png_byte> row(16384 / 8, 0);
  for (int y = 0; y < 16384; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Contents for the file-layer target, read as every format.
TFiles Files() {
  // The names only label the seeds: the target writes the same bytes under each extension it
  // tries.
  return {
      {"picture.png", SavePNGToMemory(Pattern(5, 3, pf24bit))},
      {"picture.jpg", EncodeJPEG(16, 8, false, false, 0)},
      {"picture.bmp", SaveBMPToMemory(Pattern(3, 2, pf24bit))},
      {"text_chunk_2gb.png", PNGWithHugeTextChunk()},
      {"index_past_palette.png", PNGWithIndexPastPalette()},
  };
}

TFiles Pictures() {
  // The 9 x 9 interlaced picture reaches past one 8 x 8 Adam7 tile, so all seven passes carry
  // pixels, and the 2-bit pictures have rows that end inside a byte.
  return {
      {"text_chunk_2gb.png", PNGWithHugeTextChunk()},
      {"index_past_palette.png", PNGWithIndexPastPalette()},
      {"gray_16384.png", LargeGrayPNG()},
      {"baseline.jpg", EncodeJPEG(16, 8, false, false, 0)},
      {"progressive.jpg", EncodeJPEG(16, 16, false, true, 0)},
      {"gray_restarts.jpg", EncodeJPEG(24, 16, true, false, 1)},
      {"rgb.png", SavePNGToMemory(Pattern(5, 3, pf24bit))},
      {"rgba.png", SavePNGToMemory(Pattern(3, 3, pf32bit))},
      {"palette_trns.png", EncodePNG(6, 4, PNG_COLOR_TYPE_PALETTE, 2, false)},
      {"gray2.png", EncodePNG(9, 3, PNG_COLOR_TYPE_GRAY, 2, false)},
      {"gray_alpha16_interlaced.png", EncodePNG(9, 9, PNG_COLOR_TYPE_GRAY_ALPHA, 16, true)},
  };
}

// Scene files, each seed scene in the form of its target's corpus.
TFiles SceneFiles(TComponentStreamFormat format) {
  TFiles files;
  // Each scene is built afresh for every format, so the text and binary corpora hold the same
  // scenes under the same base names.
  for (const auto& [name, build] : FuzzSeedScenes()) {
    TNuvScene scene(nullptr);
    scene.SetName("Scene");
    build(scene);
    TMemoryStream m;
    SaveSceneToStream(&scene, m, format);
    files[name + (format == TComponentStreamFormat::csfText ? ".txt" : ".bin")] = m.Bytes();
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  // Comes before any corpus is made; the targets that use these classes register them before
  // reading too.
  RegisterFuzzClasses();
  // The keys are the corpus folder names. The makers take no arguments, so the lambdas fix the
  // scene format, and each maker runs only when the loop reaches it.
  const std::map<std::string, std::function<TFiles()>> corpora = {
      {"objectlist", ObjectLists}, {"xcollection", Collections},   {"vectorlist", VectorLists},
      {"materials", MaterialLibraries}, {"markers", Markers}, {"pictures", Pictures},
      {"bmp", BMPs}, {"behaviours", SceneObjectProperties}, {"files", Files},
      {"scenebinary", [] { return SceneFiles(TComponentStreamFormat::csfBinary); }},
      {"scenetext", [] { return SceneFiles(TComponentStreamFormat::csfText); }},
  };
  for (const auto& [corpus, make] : corpora) {
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / corpus;
    std::filesystem::create_directories(dir);
    for (const auto& [name, bytes] : make()) {
      // Replaces a file of the same name and leaves others in the folder alone; binary mode keeps
      // newline bytes from being translated.
      std::ofstream out(dir / name, std::ios::binary);
      out << bytes;
      // Also catches a file that could not be opened, since writing to it fails. The program stops
      // there with 1, leaving the files already written, while wrong usage returns 2.
      if (!out) {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", (dir / name).c_str());
        return 1;
      }
    }
  }
  return 0;
}
