// Which setters signal when given the value they hold: coordinates and colours always do,
// everything else compares first.
#include <Nuv/NuvTexture.h>

#include <gtest/gtest.h>

#include <functional>

using namespace nuv;

namespace {

// Counts the changes its parts report.
struct TCountingOwner : TNuvUpdateAbleObject {
  TCountingOwner() : TNuvUpdateAbleObject(nullptr) {}
  // Overrides the base's signal with a bare count, so a change reported by a part stops here and
  // goes no further up.
  void SignalChange(TObject*) override { ++Signals; }
  int Signals = 0;
};

}  // namespace

TEST(NuvStoreRule, SettingTheValueHeldSignalsOnlyForCoordinatesAndColours) {
  struct Case {
    const char* name;
    std::function<void(TCountingOwner&)> setTwice;
    int signals;
  };
  // A count of 2 means both identical calls signalled; 1 means the second compared equal and
  // stayed quiet. The value in a comparing case must differ from the one a new part starts with:
  // if shininess began at 7, both calls would be quiet and the count would be 0. Building the part
  // must add nothing either.
  const Case cases[] = {
      {"colour", [](TCountingOwner& o) {
         TNuvColor color(&o);
         for (int i = 0; i < 2; ++i) color.SetColor(ColorOrange);
       }, 2},
      {"coordinates", [](TCountingOwner& o) {
         TNuvCoordinates coordinates(&o, TVector{}, ckPoint);
         for (int i = 0; i < 2; ++i) coordinates.SetPosition(1, 2, 3);
       }, 2},
      {"one coordinate", [](TCountingOwner& o) {
         TNuvCoordinates coordinates(&o);
         for (int i = 0; i < 2; ++i) coordinates.SetCoordinate(1, 4);
       }, 2},
      {"colour channel", [](TCountingOwner& o) {
         TNuvColor color(&o);
         for (int i = 0; i < 2; ++i) color.SetRed(0.5f);
       }, 1},
      {"shininess", [](TCountingOwner& o) {
         TNuvFaceProperties properties(&o);
         for (int i = 0; i < 2; ++i) properties.SetShininess(7);
       }, 1},
      {"texture mode", [](TCountingOwner& o) {
         TNuvTexture texture(&o);
         for (int i = 0; i < 2; ++i) texture.SetTextureMode(tmModulate);
       }, 1},
      {"material blending", [](TCountingOwner& o) {
         TNuvMaterial material(&o);
         for (int i = 0; i < 2; ++i) material.SetBlendingMode(bmAdditive);
       }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh owner starts each case at 0. The part is a local of the lambda, so it is gone before
    // the count is read and never outlives its owner.
    TCountingOwner owner;
    c.setTwice(owner);
    EXPECT_EQ(owner.Signals, c.signals);
  }
}
