// Writes the seed corpora: g++ -std=c++20 -ISource/Base -Ifuzz fuzz/tools/make_seeds.cpp build/Source/Base/libNuvBase.a -o make_seeds && ./make_seeds fuzz/corpus
#include "FuzzClasses.h"
#include <fstream>
#include <vector>
void Save(const std::string& name, const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; }
std::string Coll(const TXCollection& c) { TMemoryStream m; { TBinaryWriter w(m); c.WriteData(w); } return m.Bytes(); }
// A BMP with a 40-byte header: palette entries 0x00RRGGBB, masks after the header.
std::string BMP(int w, int h, int bits, int comp, std::vector<std::uint32_t> pal, std::vector<std::uint32_t> masks,
                const std::string& data) {
  std::string s = "BM";
  auto p32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) s += char(v >> (8 * i)); };
  auto p16 = [&](int v) { s += char(v); s += char(v >> 8); };
  p32(std::uint32_t(54 + 4 * (masks.size() + pal.size()) + data.size())); p32(0);
  p32(std::uint32_t(54 + 4 * (masks.size() + pal.size()))); p32(40); p32(std::uint32_t(w)); p32(std::uint32_t(h));
  p16(1); p16(bits); p32(std::uint32_t(comp)); p32(std::uint32_t(data.size())); p32(0); p32(0);
  p32(std::uint32_t(pal.size())); p32(0);
  for (auto m : masks) p32(m);
  for (auto c : pal) p32(c);
  return s + data;
}
std::string B(std::initializer_list<int> v) { std::string s; for (int c : v) s += char(c); return s; }
void BMPSeeds(const std::string& d) {
  const std::vector<std::uint32_t> pal = {0, 0xFF0000, 0xFF00, 0xFF};
  Save(d + "pal1.bmp", BMP(10, 2, 1, 0, {0, 0xFFFFFF}, {}, B({0xA5, 0x80, 0, 0, 0x5A, 0x40, 0, 0})));
  Save(d + "pal4_short.bmp", BMP(3, 2, 4, 0, pal, {}, B({0x12, 0x30, 0, 0, 0x32, 0x10, 0, 0})));
  Save(d + "pal8.bmp", BMP(4, 2, 8, 0, pal, {}, B({0, 1, 2, 3, 3, 2, 1, 0})));
  Save(d + "pal8_bad_index.bmp", BMP(4, 1, 8, 0, pal, {}, B({0, 1, 4, 3})));
  Save(d + "rle8_escapes.bmp", BMP(4, 3, 8, 1, pal, {}, B({2, 1, 0, 2, 1, 1, 1, 2, 0, 0, 0, 3, 3, 1, 2, 0, 0, 0, 0, 1})));
  Save(d + "rle8_padding.bmp", BMP(3, 1, 8, 1, pal, {}, B({4, 1, 0, 0, 0, 1})));
  Save(d + "rle8_overflow.bmp", BMP(4, 2, 8, 1, pal, {}, B({3, 1, 2, 1, 0, 1})));
  Save(d + "rle8_delta_out.bmp", BMP(4, 2, 8, 1, pal, {}, B({2, 1, 0, 2, 3, 0, 0, 1})));
  Save(d + "rle8_past_last_row.bmp", BMP(2, 1, 8, 1, pal, {}, B({2, 1, 0, 0, 1, 1, 0, 1})));
  Save(d + "rle8_cut.bmp", BMP(4, 2, 8, 1, pal, {}, B({0, 4, 1, 1})));
  Save(d + "rle4.bmp", BMP(5, 2, 4, 2, pal, {}, B({5, 0x12, 0, 0, 0, 3, 0x32, 0x10, 2, 0x00, 0, 1})));
  Save(d + "rle4_overflow.bmp", BMP(3, 1, 4, 2, pal, {}, B({9, 0x11, 0, 1})));
  Save(d + "rgb565.bmp", BMP(2, 2, 16, 3, {}, {0xF800, 0x07E0, 0x001F}, B({0xFF, 0xFF, 0x1F, 0, 0xE0, 0x07, 0, 0xF8})));
  Save(d + "rgb555.bmp", BMP(2, -2, 16, 0, {}, {}, B({0xFF, 0x7F, 0x1F, 0, 0xE0, 0x03, 0, 0x7C})));
  Save(d + "odd_masks16.bmp", BMP(2, 1, 16, 3, {}, {0x000F, 0x07F0, 0xF800}, B({0x01, 0x00, 0x10, 0x08})));
  Save(d + "masks_overlap.bmp", BMP(2, 1, 16, 3, {}, {0x00FF, 0x0FF0, 0xF000}, B({0, 0, 0, 0})));
  Save(d + "alpha_masks32.bmp", BMP(2, 1, 32, 6, {}, {0x3FF00000, 0x000FFC00, 0x3FF, 0xC0000000},
                                    B({0, 0, 0, 0x40, 0xFF, 0x03, 0, 0x80})));
  std::string core = BMP(4, 1, 8, 0, {}, {}, "");  // OS/2 core header, a palette of 2 (3-byte entries)
  core = core.substr(0, 14) + B({12, 0, 0, 0, 4, 0, 1, 0, 1, 0, 8, 0}) + B({0, 0, 0, 255, 255, 255}) + B({0, 1, 1, 0});
  core[10] = 32; core[2] = char(core.size());
  Save(d + "core8.bmp", core);
}
int main(int, char** argv) {
  RegisterFuzzClasses();
  std::string o = std::string(argv[1]) + "/objectlist/", x = std::string(argv[1]) + "/xcollection/";
  { TPersistentObjectList l; Save(o + "empty.bin", l.StoreToText()); }
  { TPersistentObjectList l; auto* a = new TFuzzItem; a->I = 300; a->S = "na\xC3\xAFve"; a->F = 2.5; a->B = true;
    auto* b = new TFuzzItem; b->S = std::string(300, 'z'); b->F = -1e-300;
    l.Add(a); l.Add(b); l.Add(nullptr); l.AddValue(-77777); Save(o + "items.bin", l.StoreToText()); l.ClearAndFree(); }
  { TPersistentObjectList l; auto* v = new TVectorList; v->Add({1,2,3,4}); v->AddPoint(5,6,7); v->Add({0.5f,0,0,0});
    auto* inner = new TPersistentObjectList; auto* s = new TSingleList; s->Add(1.5f); s->Add(-2); inner->Add(s);
    auto* t = new TTexPointList; t->Add({0.25f, 0.75f}); auto* af = new TAffineVectorList; af->Add({1,0,0});
    l.Add(v); l.Add(inner); l.Add(t); l.Add(af); l.Add(new TVectorList);
    Save(o + "lists.bin", l.StoreToText()); inner->ClearAndFree(); l.ClearAndFree(); }
  BMPSeeds(std::string(argv[1]) + "/bmp/");
  { TXCollection c(nullptr); Save(x + "empty.bin", Coll(c)); }
  { TXCollection c(nullptr); (new TFuzzA(&c))->SetName("first"); auto* b = new TFuzzB(&c); b->I = -5; b->F = 1e10;
    new TFuzzA(&c); Save(x + "aba.bin", Coll(c)); }
}
