// The classes the fuzz targets read, shared with the tool that writes their seed corpora so
// that the seeds always match what the targets register.
#pragma once

#include <cstdint>
#include <string>

#include "NuvScene.h"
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
  // The order here is the archive format: version, I, S, F, B. ReadArchive must take the same
  // values in the same order, because fuzz_objectlist restores its own output outside the try
  // block, where an exception would end the run.
  void WriteArchive(TVirtualWriter& w) const override {
    w.WriteInteger(0);
    w.WriteInteger(I);
    w.WriteString(S);
    w.WriteFloat(F);
    w.WriteBoolean(B);
  }
  void ReadArchive(TVirtualReader& r) override {
    const auto v = r.ReadInteger();
    // The version is checked before any member is assigned. A new layout needs a new number in
    // WriteArchive and a branch here, or archives already in a seed corpus would be misread.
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
  // The second argument names the direct base, TFuzzA here, not the root item class.
  NUV_XCOLLECTION_ITEM(TFuzzB, TFuzzA)
  using TFuzzA::TFuzzA;
  static std::string DisplayLabel() { return "B"; }
  // This hides the inherited static function, so the limit applies to TFuzzB while TFuzzA keeps
  // the inherited answer.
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

// Behaviours and effects of every kind, with data of their own, for the scene-object target.
class TFuzzBehaviour : public TNuvBehaviour {
  NUV_XCOLLECTION_ITEM(TFuzzBehaviour, TNuvBehaviour)
  using TNuvBehaviour::TNuvBehaviour;
  static std::string DisplayLabel() { return "Behaviour"; }
  std::int32_t I = 0;
  void WriteData(TVirtualWriter& w) const override {
    TNuvBehaviour::WriteData(w);
    w.WriteInteger(I);
  }
  void ReadData(TVirtualReader& r) override {
    TNuvBehaviour::ReadData(r);
    I = r.ReadInteger();
  }
};
class TFuzzSingleBehaviour : public TFuzzBehaviour {
  NUV_XCOLLECTION_ITEM(TFuzzSingleBehaviour, TFuzzBehaviour)
  using TFuzzBehaviour::TFuzzBehaviour;
  static std::string DisplayLabel() { return "Single behaviour"; }
  static bool SingleInstance() { return true; }
};
class TFuzzPreEffect : public TNuvObjectPreEffect {
  NUV_XCOLLECTION_ITEM(TFuzzPreEffect, TNuvObjectPreEffect)
  using TNuvObjectPreEffect::TNuvObjectPreEffect;
  static std::string DisplayLabel() { return "Pre"; }
};
class TFuzzPostEffect : public TNuvObjectPostEffect {
  NUV_XCOLLECTION_ITEM(TFuzzPostEffect, TNuvObjectPostEffect)
  using TNuvObjectPostEffect::TNuvObjectPostEffect;
  static std::string DisplayLabel() { return "Post"; }
  std::string S;
  // S follows the base effect's data, giving the effects a string of variable length to carry
  // through the round trip in fuzz_behaviours.
  void WriteData(TVirtualWriter& w) const override {
    TNuvObjectPostEffect::WriteData(w);
    w.WriteString(S);
  }
  void ReadData(TVirtualReader& r) override {
    TNuvObjectPostEffect::ReadData(r);
    S = r.ReadString();
  }
};
class TFuzzAfterEffect : public TNuvObjectAfterEffect {
  NUV_XCOLLECTION_ITEM(TFuzzAfterEffect, TNuvObjectAfterEffect)
  using TNuvObjectAfterEffect::TNuvObjectAfterEffect;
  static std::string DisplayLabel() { return "After"; }
  static bool SingleInstance() { return true; }
};

inline void RegisterFuzzClasses() {
  // The static's initialiser runs on the first call only, so repeated calls register nothing
  // twice. As the function is inline, all source files that include it share this one static. The
  // fuzz targets call it while initialising a namespace-level constant, before any input is read.
  static const bool once = [] {
    RegisterClass<TFuzzItem>("TFuzzItem");
    RegisterVectorListClasses();
    RegisterXCollectionItemClass<TFuzzA>();
    RegisterXCollectionItemClass<TFuzzB>();
    RegisterXCollectionItemClass<TFuzzBehaviour>();
    RegisterXCollectionItemClass<TFuzzSingleBehaviour>();
    RegisterXCollectionItemClass<TFuzzPreEffect>();
    RegisterXCollectionItemClass<TFuzzPostEffect>();
    RegisterXCollectionItemClass<TFuzzAfterEffect>();
    return true;
  }();
  (void)once;
}
