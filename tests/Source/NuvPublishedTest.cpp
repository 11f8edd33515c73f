// The published-property tables of every creatable engine class: declared defaults,
// stored rules, comparing setters, and the round trip of non-default values through both
// stream forms.
#include <Nuv/NuvPublished.h>
#include <Nuv/NuvObjects.h>
#include <Nuv/NuvSceneFiles.h>
#include <Nuv/NuvSkydome.h>
#include <Nuv/NuvTexture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "MessageOf.h"
#include "PublishedValues.h"

using namespace nuv;
using namespace nuv_test;

namespace {

/// A new object of a creatable class, in a scene when it is a scene object (cameras under
/// the camera root).
TComponent* MakeObject(const std::string& className, TNuvScene& scene) {
  // The result is used without a null check, so callers must pass the name of a registered class
  // that can be created.
  const TPublishedClass* table = FindPublishedClass(className);
  TComponent* c = table->Create(&scene);
  // Components that are not scene objects, such as a material library, fail the cast and stay
  // without a parent.
  if (auto* o = dynamic_cast<TNuvBaseSceneObject*>(c)) o->SetParentComponent(&scene);
  return c;
}

class PublishedClasses : public ::testing::Test {
protected:
  // Runs once before the first test of the fixture; the lookups by class name in the tests depend
  // on these tables being registered.
  static void SetUpTestSuite() { RegisterNuvPublishedClasses(); }
};

}  // namespace

TEST_F(PublishedClasses, EveryRegisteredSceneObjectClassHasATable) {
  for (const std::string& name : RegisteredSceneObjectClasses()) {
    SCOPED_TRACE(name);
    const TPublishedClass* table = FindPublishedClass(name);
    ASSERT_NE(table, nullptr);
    // Having a table is not enough: MakeObject calls Create through it, so each of these classes
    // must also be creatable.
    EXPECT_NE(table->WithCreate(), nullptr);
  }
}

TEST_F(PublishedClasses, NewObjectsHoldTheDeclaredDefaults) {
  for (const std::string& name : CreatablePublishedClasses()) {
    SCOPED_TRACE(name);
    TNuvScene scene(nullptr);
    // The scene is itself a creatable class, so it is examined directly instead of being created
    // inside another scene.
    TComponent* object = name == "TNuvScene" ? &scene : MakeObject(name, scene);
    int checked = 0;
    ForEachScalar(object, "", [&](TPersistent* o, const TPropertyInfo& p, const std::string& path) {
      // Properties that declare no default have nothing to compare with and are not counted
      // either.
      if (!p.Default) return;
      ++checked;
      EXPECT_TRUE(SameValue(p, p.Get(o), *p.Default))
          << path << " is " << ValueText(p.Get(o)) << ", declared " << ValueText(*p.Default);
      EXPECT_FALSE(p.IsStored(o)) << path << " is stored at its default";
    });
    // Without this, a class whose walk visits no property with a default would pass having checked
    // nothing.
    EXPECT_GT(checked, 0);
  }
}

TEST_F(PublishedClasses, AValueOtherThanTheDefaultIsStoredAndTheDefaultIsNot) {
  for (const std::string& name : CreatablePublishedClasses()) {
    SCOPED_TRACE(name);
    TNuvScene scene(nullptr);
    TComponent* object = name == "TNuvScene" ? &scene : MakeObject(name, scene);
    ForEachScalar(object, "", [&](TPersistent* o, const TPropertyInfo& p, const std::string& path) {
      // A rule that refuses the property in the object's present state would keep even a changed
      // value out of the stream, so such properties are left out.
      if (!p.Default || (p.StoredRule && !p.StoredRule(o))) return;
      // OtherValue does more than propose a value: it leaves the object holding it, which is why
      // IsStored can be asked straight afterwards with no Set in between.
      const auto other = OtherValue(o, p);
      ASSERT_TRUE(other.has_value()) << path << " keeps no other value";
      EXPECT_TRUE(p.IsStored(o)) << path << " = " << ValueText(*other) << " is not stored";
      // Going back to the default checks the other direction and also leaves the object as it was
      // for the properties visited next.
      p.Set(o, *p.Default);
      EXPECT_TRUE(SameValue(p, p.Get(o), *p.Default)) << path;
      EXPECT_FALSE(p.IsStored(o)) << path << " is stored at its default";
    });
  }
}

TEST_F(PublishedClasses, StoredRulesBeyondDefaults) {
  TNuvScene scene(nullptr);
  auto* sphere = scene.Objects()->CreateChild<TNuvSphere>();
  TNuvMaterial* material = sphere->Material();
  const TPublishedClass* materialTable = PublishedClassOf(material);
  const TPropertyInfo* back = materialTable->FindProperty("BackProperties");
  const TPropertyInfo* front = materialTable->FindProperty("FrontProperties");
  // Asking whether the back properties are stored must not create them; the BackProperties call
  // below does that, and the changed shininess then makes them worth storing.
  EXPECT_FALSE(back->IsStored(material));  // none made yet
  material->BackProperties()->SetShininess(5);
  EXPECT_TRUE(back->IsStored(material));

  TNuvMaterialLibrary library(&scene);
  library.SetName("Library1");
  const TPropertyInfo* materials = PublishedClassOf(&library)->FindProperty("Materials");
  // An empty collection is not written; a single item is enough to change that.
  EXPECT_FALSE(materials->IsStored(&library));
  library.Materials()->Add()->SetName("Stone");
  EXPECT_TRUE(materials->IsStored(&library));
  // A material linked to a library material does not stream its own appearance.
  EXPECT_TRUE(front->IsStored(material));
  material->SetMaterialLibrary(&library);
  material->SetLibMaterialName("Stone");
  // The link needs both the library and a name found in it. Stopping here if it did not resolve
  // keeps the next two checks from being read as a failure of the stored rules.
  ASSERT_NE(material->LinkedLibMaterial(), nullptr);
  EXPECT_FALSE(front->IsStored(material));
  // The back properties still hold the shininess of 5 that made them stored above; the link alone
  // turns the answer to false.
  EXPECT_FALSE(back->IsStored(material));

  const TPropertyInfo* imageClass = PublishedClassOf(material->Texture())->FindProperty("ImageClassName");
  // The image a new texture starts with needs no class name in the stream; choosing another class
  // does.
  EXPECT_FALSE(imageClass->IsStored(material->Texture()));
  material->Texture()->SetImageClassName("TNuvBlankImage");
  EXPECT_TRUE(imageClass->IsStored(material->Texture()));

  auto* lines = scene.Objects()->CreateChild<TNuvLines>();
  TNuvLinesNode* node = lines->Nodes()->AddNode(1, 2, 3);
  const TPropertyInfo* color = PublishedClassOf(node)->FindProperty("Color");
  // A fresh node's colour counts as default, so only nodes that were given their own colour write
  // one.
  EXPECT_FALSE(color->IsStored(node));
  node->Color()->SetColor({1, 0, 0, 1});
  EXPECT_TRUE(color->IsStored(node));

  // Coordinates and colours travel only as their binary properties.
  const std::string text = ComponentToString(&scene, TComponentStreamFormat::csfText);
  // The dotted component names must be absent and the binary block present, so a value cannot
  // appear twice in the text in two forms.
  EXPECT_EQ(text.find("Position.X"), std::string::npos);
  EXPECT_EQ(text.find(".Red"), std::string::npos);
  EXPECT_NE(text.find("Position.Coordinates = {"), std::string::npos);
}

TEST_F(PublishedClasses, SettingTheValueAComparingSetterHoldsSignalsNothing) {
  // Setters that store and signal without comparing, as their classes declare.
  const std::set<std::string> notComparing = {
      "*.Material.Texture.ImageAlpha",  // always marks the image changed
      "TNuvEarthSkyDome.SunElevation", "TNuvEarthSkyDome.Turbidity", "TNuvEarthSkyDome.Slices",
      "TNuvEarthSkyDome.Stacks", "TNuvSprite.NoZWrite", "TNuvLines.Options", "TNuvLines.NodeSize",
  };
  for (const std::string& name : RegisteredSceneObjectClasses()) {
    SCOPED_TRACE(name);
    TNuvScene scene(nullptr);
    TNuvSceneBuffer buffer(nullptr);
    int changes = 0;
    // The buffer stands in for a viewer of the scene: a change signalled by the object reaches it
    // and is counted.
    buffer.OnChange = [&](TObject*) { ++changes; };
    scene.AddBuffer(&buffer);
    TComponent* object = MakeObject(name, scene);
    ForEachScalar(object, "", [&](TPersistent* o, const TPropertyInfo& p, const std::string& path) {
      // Coordinates and colours store and signal without comparing, by design.
      if (notComparing.count("*." + path) || notComparing.count(name + "." + path) || dynamic_cast<TNuvCoordinates*>(o) || dynamic_cast<TNuvColor*>(o)) return;
      // As after a frame: a list-compiled object signals its next geometry change.
      static_cast<TNuvBaseSceneObject*>(object)->ClearChangeFlag(chDisplayList);
      // Reset for each property, after the flag is cleared, so that only the Set below can raise
      // the count.
      changes = 0;
      // Writes back the value just read, so a setter that compares has nothing to do.
      p.Set(o, p.Get(o));
      EXPECT_EQ(changes, 0) << path;
    });
    // The buffer is declared after the scene and therefore destroyed first; taking it out here
    // keeps the scene from holding it past its end.
    scene.RemoveBuffer(&buffer);
  }
}

TEST_F(PublishedClasses, NonDefaultValuesRoundTripThroughBothForms) {
  for (const std::string& name : CreatablePublishedClasses()) {
    SCOPED_TRACE(name);
    TNuvScene scene(nullptr);
    scene.SetName("Scene1");
    TComponent* object = &scene;
    if (name != "TNuvScene") {
      object = MakeObject(name, scene);
      // The name is what finds the copy again in the scene that is read back.
      object->SetName("Object1");
      if (name == "TNuvMaterialLibrary") {
        // A library reaches a scene file through the materials that use it.
        auto* user = scene.Objects()->CreateChild<TNuvSphere>();
        user->SetName("User");
        user->Material()->SetMaterialLibrary(static_cast<TNuvMaterialLibrary*>(object));
        static_cast<TNuvMaterialLibrary*>(object)->Materials()->Add()->SetName("First");
      }
    }
    ForEachScalar(object, "", [&](TPersistent* o, const TPropertyInfo& p, const std::string& path) {
      // This string holds the name of an image class, so no arbitrary other text is tried for it.
      if (p.Kind == TPropertyKind::pkString && path.find("ImageClassName") != std::string::npos) return;
      // The rule is asked at the moment of the visit, since values changed earlier in the walk can
      // alter its answer.
      if (p.StoredRule && !p.StoredRule(o)) return;
      EXPECT_TRUE(OtherValue(o, p).has_value()) << path;
    });
    // Has to come before Collect, which takes the snapshot that the copy is compared with.
    if (auto* placed = dynamic_cast<TNuvBaseSceneObject*>(object)) placed->Position()->SetPosition(1.5f, -2, 0.1f);
    std::map<std::string, std::string> before;
    Collect(object, "", before);
    // Scenes, their objects and libraries travel in a scene file; other components alone.
    const bool inScene = object == &scene || dynamic_cast<TNuvBaseSceneObject*>(object) ||
                         dynamic_cast<TNuvMaterialLibrary*>(object);
    for (const auto format : {TComponentStreamFormat::csfText, TComponentStreamFormat::csfBinary}) {
      SCOPED_TRACE(format == TComponentStreamFormat::csfText ? "text" : "binary");
      const std::string bytes = ComponentToString(inScene ? &scene : object, format);
      std::unique_ptr<TComponent> read = ComponentFromString(bytes);
      auto* readScene = dynamic_cast<TNuvScene*>(read.get());
      // Stays the scene itself when that is the class under test. Otherwise the branches below
      // look up Object1: libraries from the scene, cameras under the camera root, and other scene
      // objects under the object root.
      TComponent* copy = readScene;
      if (!inScene)
        copy = read.get();
      else if (!readScene)
        FAIL() << "not a scene";
      else if (name == "TNuvMaterialLibrary")
        copy = readScene->FindComponent("Object1");
      else if (name != "TNuvScene")
        copy = (name == "TNuvCamera" ? readScene->CameraRoot() : readScene->ObjectRoot())->FindComponent("Object1");
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(copy->ClassName(), name);
      std::map<std::string, std::string> after;
      Collect(copy, "", after);
      EXPECT_EQ(after, before);
      // Writing the copy again must give the same bytes, which also catches differences in order
      // or in parts that the collected values do not cover.
      EXPECT_EQ(ComponentToString(read.get(), format), bytes);
    }
  }
}

TEST_F(PublishedClasses, EventsStreamByTheirRegisteredNames) {
  int calls = 0;
  // The handler counts its calls in a local variable, so the test can tell that the name read from
  // the stream leads back to this very function.
  RegisterEventHandler<void(TObject*, double, double)>("FormProgress",
                                                       [&](TObject*, double, double) { ++calls; });
  TNuvScene scene(nullptr);
  auto* sphere = scene.Objects()->CreateChild<TNuvSphere>();
  sphere->SetName("Sphere1");
  // The assigned handler carries its registered name, and that name is what the stream holds in
  // place of the function.
  sphere->OnProgress = NamedEventHandler<TNuvProgressEvent>("FormProgress");
  auto* cube = scene.Objects()->CreateChild<TNuvCube>();
  cube->SetName("Cube1");
  cube->OnProgress = [](TObject*, double, double) {};  // no name: not streamed
  const std::string text = ComponentToString(&scene, TComponentStreamFormat::csfText);
  EXPECT_NE(text.find("OnProgress = FormProgress"), std::string::npos);
  // The search starts at Cube1, past the sphere's own OnProgress entry, so a hit could only come
  // from the cube.
  EXPECT_EQ(text.find("OnProgress", text.find("Cube1")), std::string::npos);
  std::unique_ptr<TComponent> read = ComponentFromString(text);
  // The sphere was created first and so is child 0 after reading.
  auto* readSphere = static_cast<TNuvScene*>(read.get())->ObjectRoot()->Children(0);
  ASSERT_TRUE(readSphere->OnProgress);
  readSphere->OnProgress(readSphere, 0.1, 1);
  EXPECT_EQ(calls, 1);

  std::string unknown = text;
  // Only the first occurrence is replaced, by a name of the same 12 characters that nobody
  // registered. Reading must then fail with a message that gives the component, the property, the
  // missing handler and the line.
  unknown.replace(unknown.find("FormProgress"), 12, "GoneProgress");
  EXPECT_NE(MessageOf([&] { ComponentFromString(unknown); })
                .find("Error reading Sphere1.OnProgress: Event handler GoneProgress not found at line"),
            std::string::npos);
}

TEST_F(PublishedClasses, UnsignedThirtyTwoBitValuesTravelAsSignedOnes) {
  // A star's window colour and a torus's ring count are unsigned; what a stream holds for
  // them reads back and writes the same again.
  TNuvScene scene(nullptr);
  scene.SetName("Scene1");
  auto* sky = scene.Objects()->CreateChild<TNuvSkyDome>();
  sky->SetName("Sky");
  // All 32 bits are set: 4294967295 as an unsigned number, beyond the signed range, and -1 when
  // the same bits are read as signed.
  sky->Stars()->Add()->Color = 0xFFFFFFFF;
  const std::string text = ComponentToString(&scene, TComponentStreamFormat::csfText);
  EXPECT_NE(text.find("Color = -1\n"), std::string::npos);
  for (const auto format : {TComponentStreamFormat::csfText, TComponentStreamFormat::csfBinary}) {
    const std::string bytes = ComponentToString(&scene, format);
    std::unique_ptr<TComponent> read = ComponentFromString(bytes);
    auto* readSky = static_cast<TNuvSkyDome*>(static_cast<TNuvScene*>(read.get())->ObjectRoot()->Children(0));
    // The -1 from the stream must come back as the same bit pattern, neither rejected nor clamped
    // to the signed range.
    EXPECT_EQ(readSky->Stars()->Items(0)->Color, 0xFFFFFFFFu);
    EXPECT_EQ(ComponentToString(read.get(), format), bytes);
  }
}

TEST_F(PublishedClasses, PicturesKeptInMemoryTravelAsPNGFiles) {
  TNuvScene scene(nullptr);
  scene.SetName("Scene1");
  // Three pixels of 24 bits make 9 bytes a row. The fill below gives 1 to 57 in the first row and
  // 41 to 97 in the second, so the rows differ and no value overflows a byte.
  TNuvPicture face(3, 2, pf24bit);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) face.ScanLine(y)[x] = static_cast<std::uint8_t>(40 * y + 7 * x + 1);
  auto* box = scene.Objects()->CreateChild<TNuvCube>();
  box->SetName("Box");
  box->Material()->Texture()->SetImageClassName("TNuvCubeMapImage");
  // Only face 3 is filled, the one the stream calls PictureNY. The other five stay empty to show
  // that they are left out.
  static_cast<TNuvCubeMapImage*>(box->Material()->Texture()->Image())->SetPicture(3, face);
  auto* ball = scene.Objects()->CreateChild<TNuvSphere>();
  ball->SetName("Ball");
  static_cast<TNuvPersistentImage*>(ball->Material()->Texture()->Image())->SetPicture(face);

  const std::string text = ComponentToString(&scene, TComponentStreamFormat::csfText);
  // 89504E47 is the start of the PNG signature in hexadecimal, which shows that the block holds a
  // PNG file and not raw pixels.
  EXPECT_NE(text.find("Material.Texture.Image.PictureNY = {\n      89504E47"), std::string::npos);
  EXPECT_EQ(text.find("PicturePX"), std::string::npos);  // empty faces are not written
  EXPECT_NE(text.find("Material.Texture.Image.PictureData = {\n      89504E47"), std::string::npos);
  // Compares the size first, then just the 9 pixel bytes of each row, so any padding at the end of
  // a row does not matter.
  const auto same = [&](const TNuvPicture& p) {
    if (p.Width() != 3 || p.Height() != 2) return false;
    for (int y = 0; y < 2; ++y)
      if (std::memcmp(p.ScanLine(y), face.ScanLine(y), 9) != 0) return false;
    return true;
  };
  for (const auto format : {TComponentStreamFormat::csfText, TComponentStreamFormat::csfBinary}) {
    std::unique_ptr<TComponent> read = ComponentFromString(ComponentToString(&scene, format));
    auto* root = static_cast<TNuvScene*>(read.get())->ObjectRoot();
    auto* readBox = static_cast<TNuvCube*>(root->FindComponent("Box"));
    auto* cubeMap = dynamic_cast<TNuvCubeMapImage*>(readBox->Material()->Texture()->Image());
    ASSERT_NE(cubeMap, nullptr);
    EXPECT_TRUE(same(cubeMap->Picture(3)));
    // A face that was not written must come back empty, not as a copy of the filled one.
    EXPECT_TRUE(cubeMap->Picture(0).IsEmpty());
    auto* readBall = static_cast<TNuvSphere*>(root->FindComponent("Ball"));
    auto* image = dynamic_cast<TNuvPersistentImage*>(readBall->Material()->Texture()->Image());
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(same(image->Picture()));
  }
}
