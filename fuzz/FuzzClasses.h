// The classes the fuzz targets read, shared with the tool that writes their seed corpora so
// that the seeds always match what the targets register.
#pragma once

#include <cstdint>
#include <string>

#include <Nuv/NuvScene.h>
#include <Nuv/PersistentClasses.h>
#include <Nuv/VectorLists.h>
#include <Nuv/XCollection.h>

// One value of every kind, so the object-list fuzzer reaches every reader path.
class TFuzzItem : public nuv::TPersistentObject {
public:
  NUV_PERSISTENT_OBJECT(TFuzzItem)
  std::int32_t I = 0;
  std::string S;
  double F = 0;
  bool B = false;
  // The leading 0 is the format version that ReadArchive checks. The fields follow untagged, so
  // their order and kinds here must match the reads there exactly; a new or moved field has to
  // change in both.
  void WriteArchive(nuv::TVirtualWriter& w) const override {
    w.WriteInteger(0);
    w.WriteInteger(I);
    w.WriteString(S);
    w.WriteFloat(F);
    w.WriteBoolean(B);
  }
  void ReadArchive(nuv::TVirtualReader& r) override {
    const auto v = r.ReadInteger();
    // The version is tested before any field is assigned, so a stream starting with 1, say, leaves
    // the item's defaults untouched. After this point the fields are filled one by one, and a read
    // that throws midway keeps those already set.
    if (v != 0) RaiseUnknownVersion(v);
    I = r.ReadInteger();
    S = r.ReadString();
    F = r.ReadFloat();
    B = r.ReadBoolean();
  }
};

// Two collection item classes, one deriving from the other and allowed once per collection.
class TFuzzA : public nuv::TXCollectionItem {
  NUV_XCOLLECTION_ITEM(TFuzzA, nuv::TXCollectionItem)
  using nuv::TXCollectionItem::TXCollectionItem;
  static std::string DisplayLabel() { return "A"; }
};
class TFuzzB : public TFuzzA {
  NUV_XCOLLECTION_ITEM(TFuzzB, TFuzzA)
  using TFuzzA::TFuzzA;
  static std::string DisplayLabel() { return "B"; }
  static bool SingleInstance() { return true; }
  std::int32_t I = 0;
  double F = 0;
  void WriteData(nuv::TVirtualWriter& w) const override {
    TFuzzA::WriteData(w);
    w.WriteInteger(I);
    w.WriteFloat(F);
  }
  void ReadData(nuv::TVirtualReader& r) override {
    TFuzzA::ReadData(r);
    I = r.ReadInteger();
    F = r.ReadFloat();
  }
};

// Behaviours and effects of every kind, with data of their own, for the scene-object target.
class TFuzzBehaviour : public nuv::TNuvBehaviour {
  NUV_XCOLLECTION_ITEM(TFuzzBehaviour, nuv::TNuvBehaviour)
  using nuv::TNuvBehaviour::TNuvBehaviour;
  static std::string DisplayLabel() { return "Behaviour"; }
  std::int32_t I = 0;
  // Writes the base data, then I, which is 300 for the Walker in the seed scene. The behaviours
  // target writes an object, reads it back and aborts if a second write differs, so a field added
  // here must be added to ReadData too.
  void WriteData(nuv::TVirtualWriter& w) const override {
    nuv::TNuvBehaviour::WriteData(w);
    w.WriteInteger(I);
  }
  void ReadData(nuv::TVirtualReader& r) override {
    nuv::TNuvBehaviour::ReadData(r);
    I = r.ReadInteger();
  }
};
class TFuzzSingleBehaviour : public TFuzzBehaviour {
  NUV_XCOLLECTION_ITEM(TFuzzSingleBehaviour, TFuzzBehaviour)
  using TFuzzBehaviour::TFuzzBehaviour;
  static std::string DisplayLabel() { return "Single behaviour"; }
  static bool SingleInstance() { return true; }
};
class TFuzzPreEffect : public nuv::TNuvObjectPreEffect {
  NUV_XCOLLECTION_ITEM(TFuzzPreEffect, nuv::TNuvObjectPreEffect)
  using nuv::TNuvObjectPreEffect::TNuvObjectPreEffect;
  static std::string DisplayLabel() { return "Pre"; }
};
class TFuzzPostEffect : public nuv::TNuvObjectPostEffect {
  NUV_XCOLLECTION_ITEM(TFuzzPostEffect, nuv::TNuvObjectPostEffect)
  using nuv::TNuvObjectPostEffect::TNuvObjectPostEffect;
  static std::string DisplayLabel() { return "Post"; }
  // The string payload, stored after the base effect's data; the other two effect classes add
  // none.
  std::string S;
  void WriteData(nuv::TVirtualWriter& w) const override {
    nuv::TNuvObjectPostEffect::WriteData(w);
    w.WriteString(S);
  }
  void ReadData(nuv::TVirtualReader& r) override {
    nuv::TNuvObjectPostEffect::ReadData(r);
    S = r.ReadString();
  }
};
class TFuzzAfterEffect : public nuv::TNuvObjectAfterEffect {
  NUV_XCOLLECTION_ITEM(TFuzzAfterEffect, nuv::TNuvObjectAfterEffect)
  using nuv::TNuvObjectAfterEffect::TNuvObjectAfterEffect;
  static std::string DisplayLabel() { return "After"; }
  static bool SingleInstance() { return true; }
};

// The static's initialiser runs the registrations on the first call only, so several targets'
// set-up code can call this freely. Call it before reading or writing streams that name these
// classes.
inline void RegisterFuzzClasses() {
  static const bool once = [] {
    nuv::RegisterClass<TFuzzItem>("TFuzzItem");
    nuv::RegisterVectorListClasses();
    nuv::RegisterXCollectionItemClass<TFuzzA>();
    nuv::RegisterXCollectionItemClass<TFuzzB>();
    nuv::RegisterXCollectionItemClass<TFuzzBehaviour>();
    nuv::RegisterXCollectionItemClass<TFuzzSingleBehaviour>();
    nuv::RegisterXCollectionItemClass<TFuzzPreEffect>();
    nuv::RegisterXCollectionItemClass<TFuzzPostEffect>();
    nuv::RegisterXCollectionItemClass<TFuzzAfterEffect>();
    return true;
  }();
  (void)once;
}
