// Writes the seed corpora: g++ -std=c++20 -ISource/Base fuzz/tools/make_seeds.cpp build/Source/Base/libNuvBase.a -o make_seeds && ./make_seeds fuzz/corpus
// The classes mirror those the fuzz targets register.
#include "VectorLists.h"
#include "XCollection.h"
#include <fstream>
#include <cassert>
class TFuzzItem : public TPersistentObject {
public:
  NUV_PERSISTENT_OBJECT(TFuzzItem)
  std::int32_t I = 0; std::string S; double F = 0; bool B = false;
  void WriteArchive(TVirtualWriter& w) const override { w.WriteInteger(0); w.WriteInteger(I); w.WriteString(S); w.WriteFloat(F); w.WriteBoolean(B); }
};
class TFuzzA : public TXCollectionItem {
  NUV_XCOLLECTION_ITEM(TFuzzA, TXCollectionItem)
  using TXCollectionItem::TXCollectionItem;
  static std::string DisplayLabel() { return "A"; }
};
class TFuzzB : public TFuzzA {
  NUV_XCOLLECTION_ITEM(TFuzzB, TFuzzA)
  using TFuzzA::TFuzzA;
  static std::string DisplayLabel() { return "B"; }
  std::int32_t I = 0; double F = 0;
  void WriteData(TVirtualWriter& w) const override { TFuzzA::WriteData(w); w.WriteInteger(I); w.WriteFloat(F); }
};
void Save(const std::string& name, const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; }
std::string Coll(const TXCollection& c) { TMemoryStream m; { TBinaryWriter w(m); c.WriteData(w); } return m.Bytes(); }
int main(int, char** argv) {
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
