// Writes the seed corpora: g++ -std=c++20 -ISource/Base -Ifuzz fuzz/tools/make_seeds.cpp build/Source/Base/libNuvBase.a -o make_seeds && ./make_seeds fuzz/corpus
#include "FuzzClasses.h"
#include <fstream>
void Save(const std::string& name, const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; }
std::string Coll(const TXCollection& c) { TMemoryStream m; { TBinaryWriter w(m); c.WriteData(w); } return m.Bytes(); }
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
  { TXCollection c(nullptr); Save(x + "empty.bin", Coll(c)); }
  { TXCollection c(nullptr); (new TFuzzA(&c))->SetName("first"); auto* b = new TFuzzB(&c); b->I = -5; b->F = 1e10;
    new TFuzzA(&c); Save(x + "aba.bin", Coll(c)); }
}
