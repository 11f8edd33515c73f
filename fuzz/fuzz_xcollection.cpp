// Extensible-collection streams from arbitrary bytes: reading either succeeds or raises one
// of the engine's exceptions; what was read writes back to a stream that reads back the same.
#include "XCollection.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
class TFuzzA : public TXCollectionItem {
  NUV_XCOLLECTION_ITEM(TFuzzA, TXCollectionItem)
  using TXCollectionItem::TXCollectionItem;
  static std::string DisplayLabel() { return "A"; }
};
class TFuzzB : public TFuzzA {
  NUV_XCOLLECTION_ITEM(TFuzzB, TFuzzA)
  using TFuzzA::TFuzzA;
  static std::string DisplayLabel() { return "B"; }
  static bool SingleInstance() { return true; }
  std::int32_t I = 0;
  double F = 0;
  void WriteData(TVirtualWriter& w) const override {
    TFuzzA::WriteData(w);
    w.WriteInteger(I);
    w.WriteFloat(F);
  }
  void ReadData(TVirtualReader& r) override {
    TFuzzA::ReadData(r);
    I = r.ReadInteger();
    F = r.ReadFloat();
  }
};
const bool vRegistered = [] {
  RegisterXCollectionItemClass<TFuzzA>();
  RegisterXCollectionItemClass<TFuzzB>();
  return true;
}();

std::string Write(const TXCollection& c) {
  TMemoryStream m;
  {
    TBinaryWriter w(m);
    c.WriteData(w);
  }
  return m.Bytes();
}
void Read(TXCollection& c, const std::string& bytes) {
  TMemoryStream m(bytes);
  TBinaryReader r(m);
  c.ReadData(r);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TXCollection coll(nullptr);
  try {
    Read(coll, std::string(reinterpret_cast<const char*>(data), size));
  } catch (const Exception&) {
    return 0;
  }
  const std::string once = Write(coll);
  TXCollection again(nullptr);
  Read(again, once);
  if (Write(again) != once) std::abort();
  return 0;
}
