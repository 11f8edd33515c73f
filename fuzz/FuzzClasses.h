// The classes the fuzz targets read, shared with the tool that writes their seed corpora so
// that the seeds always match what the targets register.
#pragma once

#include <cstdint>
#include <string>

#include "PersistentClasses.h"
#include "VectorLists.h"
#include "XCollection.h"

// One value of every kind, so the object-list fuzzer reaches every reader path.
class TFuzzItem : public TPersistentObject {
public:
  NUV_PERSISTENT_OBJECT(TFuzzItem)
  std::int32_t I = 0;
  std::string S;
  double F = 0;
  bool B = false;
  void WriteArchive(TVirtualWriter& w) const override {
    w.WriteInteger(0);
    w.WriteInteger(I);
    w.WriteString(S);
    w.WriteFloat(F);
    w.WriteBoolean(B);
  }
  void ReadArchive(TVirtualReader& r) override {
    const auto v = r.ReadInteger();
    if (v != 0) RaiseUnknownVersion(v);
    I = r.ReadInteger();
    S = r.ReadString();
    F = r.ReadFloat();
    B = r.ReadBoolean();
  }
};

// Two collection item classes, one deriving from the other and allowed once per collection.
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

inline void RegisterFuzzClasses() {
  static const bool once = [] {
    RegisterClass<TFuzzItem>("TFuzzItem");
    RegisterVectorListClasses();
    RegisterXCollectionItemClass<TFuzzA>();
    RegisterXCollectionItemClass<TFuzzB>();
    return true;
  }();
  (void)once;
}
