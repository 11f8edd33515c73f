// The published-property tables of every creatable engine class: declared defaults,
// stored rules, comparing setters, and the round trip of non-default values through both
// stream forms.
#include "NuvPublished.h"
#include "NuvObjects.h"
#include "NuvSceneFiles.h"
#include "NuvSkydome.h"
#include "NuvTexture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "MessageOf.h"

using namespace nuv;

namespace {

std::string ValueText(const TPropertyValue& v) {
  if (std::holds_alternative<std::int64_t>(v)) return std::to_string(std::get<std::int64_t>(v));
  if (std::holds_alternative<double>(v)) return FloatToStreamText(std::get<double>(v), false);
  if (std::holds_alternative<std::string>(v)) return "'" + std::get<std::string>(v) + "'";
  return "none";
}

bool SameValue(const TPropertyInfo& p, const TPropertyValue& a, const TPropertyValue& b) {
  if (p.Kind == TPropertyKind::pkSingle)
    return static_cast<float>(std::get<double>(a)) == static_cast<float>(std::get<double>(b));
  return a == b;
}

/// Records the binary properties an object writes.
class TPayloads : public TFiler {
public:
  std::map<std::string, std::string>* Out;
  std::string Prefix;
  void DefineBinaryProperty(const std::string& name, const TStreamProc&, const TStreamProc& write,
                            bool hasData) override {
    if (!hasData || !write) return;
    TMemoryStream s;
    write(s);
    (*Out)[Prefix + name] = s.Bytes();
  }
};

/// Every scalar value (stored or not), binary payload and reference name of an object, its
/// sub-objects and its collection items, by property path.
void Collect(TPersistent* o, const std::string& prefix, std::map<std::string, std::string>& out, int depth = 0) {
  ASSERT_LT(depth, 12);
  const TPublishedClass* table = PublishedClassOf(o);
  if (table) {
    for (const TPropertyInfo* p : table->AllProperties()) {
      const std::string path = prefix + p->Name;
      switch (p->Kind) {
        case TPropertyKind::pkObject:
          if (TPersistent* sub = p->GetObject(o)) Collect(sub, path + ".", out, depth + 1);
          break;
        case TPropertyKind::pkComponent: {
          TComponent* c = p->GetComponent(o);
          out[path] = c ? c->Name() : "nil";
          break;
        }
        case TPropertyKind::pkCollection: {
          const int n = p->ItemCount(o);
          out[path] = std::to_string(n) + " items";
          for (int i = 0; i < n; ++i) Collect(p->Item(o, i), Format("%s[%d].", path.c_str(), i), out, depth + 1);
          break;
        }
        default: out[path] = ValueText(p->Get(o));
      }
    }
  }
  TPayloads payloads;
  payloads.Out = &out;
  payloads.Prefix = prefix;
  if (table)
    table->DefineAllProperties(o, payloads);
  else
    o->DefineProperties(payloads);
}

/// A value the setter keeps that differs from the present one, or none.
std::optional<TPropertyValue> OtherValue(TPersistent* o, const TPropertyInfo& p) {
  const TPropertyValue current = p.Get(o);
  std::vector<TPropertyValue> candidates;
  switch (p.Kind) {
    case TPropertyKind::pkInteger: {
      const std::int64_t v = std::get<std::int64_t>(current);
      candidates = {v + 1, v - 1, v + 7, v / 2};
      break;
    }
    case TPropertyKind::pkSingle:
    case TPropertyKind::pkDouble: {
      const double v = std::get<double>(current);
      candidates = {v + 0.25, v - 0.25, v * 0.5, v + 3.5};
      break;
    }
    case TPropertyKind::pkBoolean: candidates = {std::int64_t{std::get<std::int64_t>(current) ? 0 : 1}}; break;
    case TPropertyKind::pkEnumeration: {
      const auto n = static_cast<std::int64_t>(p.Names->size());
      const std::int64_t v = std::get<std::int64_t>(current);
      for (std::int64_t k = 1; k < n; ++k) candidates.push_back((v + k) % n);
      break;
    }
    case TPropertyKind::pkSet: {
      const std::int64_t v = std::get<std::int64_t>(current);
      for (std::size_t bit = 0; bit < p.Names->size(); ++bit) candidates.push_back(v ^ (std::int64_t{1} << bit));
      break;
    }
    case TPropertyKind::pkString:
      candidates = {std::string(p.Name == "ImageClassName" ? "TNuvPicFileImage" : "Changed")};
      break;
    default: return std::nullopt;
  }
  for (const TPropertyValue& c : candidates) {
    try {
      p.Set(o, c);
    } catch (const Exception&) {
      continue;
    }
    if (!SameValue(p, p.Get(o), current)) return p.Get(o);
  }
  return std::nullopt;
}

/// Calls f(object, property, path) for every scalar property of `o` and of its
/// sub-objects (not collection items).
template <class F> void ForEachScalar(TPersistent* o, const std::string& prefix, F f, int depth = 0) {
  if (depth > 8) return;
  const TPublishedClass* table = PublishedClassOf(o);
  if (!table) return;
  for (const TPropertyInfo* p : table->AllProperties()) {
    if (p->Kind == TPropertyKind::pkObject) {
      if (TPersistent* sub = p->GetObject(o)) ForEachScalar(sub, prefix + p->Name + ".", f, depth + 1);
    } else if (p->IsScalar() && p->Kind != TPropertyKind::pkEvent) {
      f(o, *p, prefix + p->Name);
    }
  }
}

/// A new object of a creatable class, in a scene when it is a scene object (cameras under
/// the camera root).
TComponent* MakeObject(const std::string& className, TNuvScene& scene) {
  const TPublishedClass* table = FindPublishedClass(className);
  TComponent* c = table->Create(&scene);
  if (auto* o = dynamic_cast<TNuvBaseSceneObject*>(c)) o->SetParentComponent(&scene);
  return c;
}

class PublishedClasses : public ::testing::Test {
protected:
  static void SetUpTestSuite() { RegisterNuvPublishedClasses(); }
};

}  // namespace

TEST_F(PublishedClasses, EveryRegisteredSceneObjectClassHasATable) {
  for (const std::string& name : RegisteredSceneObjectClasses()) {
    SCOPED_TRACE(name);
    const TPublishedClass* table = FindPublishedClass(name);
    ASSERT_NE(table, nullptr);
    EXPECT_NE(table->WithCreate(), nullptr);
  }
}

TEST_F(PublishedClasses, NewObjectsHoldTheDeclaredDefaults) {
  for (const std::string& name : CreatablePublishedClasses()) {
    SCOPED_TRACE(name);
    TNuvScene scene(nullptr);
    TComponent* object = name == "TNuvScene" ? &scene : MakeObject(name, scene);
    int checked = 0;
    ForEachScalar(object, "", [&](TPersistent* o, const TPropertyInfo& p, const std::string& path) {
      if (!p.Default) return;
      ++checked;
      EXPECT_TRUE(SameValue(p, p.Get(o), *p.Default))
          << path << " is " << ValueText(p.Get(o)) << ", declared " << ValueText(*p.Default);
      EXPECT_FALSE(p.IsStored(o)) << path << " is stored at its default";
    });
    EXPECT_GT(checked, 0);
  }
}

TEST_F(PublishedClasses, AValueOtherThanTheDefaultIsStoredAndTheDefaultIsNot) {
  for (const std::string& name : CreatablePublishedClasses()) {
    SCOPED_TRACE(name);
    TNuvScene scene(nullptr);
    TComponent* object = name == "TNuvScene" ? &scene : MakeObject(name, scene);
    ForEachScalar(object, "", [&](TPersistent* o, const TPropertyInfo& p, const std::string& path) {
      if (!p.Default || (p.StoredRule && !p.StoredRule(o))) return;
      const auto other = OtherValue(o, p);
      ASSERT_TRUE(other.has_value()) << path << " keeps no other value";
      EXPECT_TRUE(p.IsStored(o)) << path << " = " << ValueText(*other) << " is not stored";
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
  EXPECT_FALSE(back->IsStored(material));  // none made yet
  material->BackProperties()->SetShininess(5);
  EXPECT_TRUE(back->IsStored(material));

  TNuvMaterialLibrary library(&scene);
  library.SetName("Library1");
  const TPropertyInfo* materials = PublishedClassOf(&library)->FindProperty("Materials");
  EXPECT_FALSE(materials->IsStored(&library));
  library.Materials()->Add()->SetName("Stone");
  EXPECT_TRUE(materials->IsStored(&library));
  // A material linked to a library material does not stream its own appearance.
  EXPECT_TRUE(front->IsStored(material));
  material->SetMaterialLibrary(&library);
  material->SetLibMaterialName("Stone");
  ASSERT_NE(material->LinkedLibMaterial(), nullptr);
  EXPECT_FALSE(front->IsStored(material));
  EXPECT_FALSE(back->IsStored(material));

  const TPropertyInfo* imageClass = PublishedClassOf(material->Texture())->FindProperty("ImageClassName");
  EXPECT_FALSE(imageClass->IsStored(material->Texture()));
  material->Texture()->SetImageClassName("TNuvBlankImage");
  EXPECT_TRUE(imageClass->IsStored(material->Texture()));

  auto* lines = scene.Objects()->CreateChild<TNuvLines>();
  TNuvLinesNode* node = lines->Nodes()->AddNode(1, 2, 3);
  const TPropertyInfo* color = PublishedClassOf(node)->FindProperty("Color");
  EXPECT_FALSE(color->IsStored(node));
  node->Color()->SetColor({1, 0, 0, 1});
  EXPECT_TRUE(color->IsStored(node));

  // Coordinates and colours travel only as their binary properties.
  const std::string text = ComponentToString(&scene, TComponentStreamFormat::csfText);
  EXPECT_EQ(text.find("Position.X"), std::string::npos);
  EXPECT_EQ(text.find(".Red"), std::string::npos);
  EXPECT_NE(text.find("Position.Coordinates = {"), std::string::npos);
}

TEST_F(PublishedClasses, SettingTheValueAComparingSetterHoldsSignalsNothing) {
  // Setters that store and signal without comparing, as their classes declare.
  const std::set<std::string> notComparing = {
      "*.Material.Texture.ImageAlpha",  // always marks the image changed
      "TNuvEarthSkyDome.SunElevation", "TNuvEarthSkyDome.Turbidity", "TNuvEarthSkyDome.Slices",
      "TNuvEarthSkyDome.Stacks", "TNuvSprite.NoZWrite",
  };
  for (const std::string& name : RegisteredSceneObjectClasses()) {
    SCOPED_TRACE(name);
    TNuvScene scene(nullptr);
    TNuvSceneBuffer buffer(nullptr);
    int changes = 0;
    buffer.OnChange = [&](TObject*) { ++changes; };
    scene.AddBuffer(&buffer);
    TComponent* object = MakeObject(name, scene);
    ForEachScalar(object, "", [&](TPersistent* o, const TPropertyInfo& p, const std::string& path) {
      // Coordinates and colours store and signal without comparing, by design.
      if (notComparing.count("*." + path) || notComparing.count(name + "." + path) || dynamic_cast<TNuvCoordinates*>(o) || dynamic_cast<TNuvColor*>(o)) return;
      changes = 0;
      p.Set(o, p.Get(o));
      EXPECT_EQ(changes, 0) << path;
    });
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
      if (p.Kind == TPropertyKind::pkString && path.find("ImageClassName") != std::string::npos) return;
      if (p.StoredRule && !p.StoredRule(o)) return;
      EXPECT_TRUE(OtherValue(o, p).has_value()) << path;
    });
    if (auto* placed = dynamic_cast<TNuvBaseSceneObject*>(object)) placed->Position()->SetPosition(1.5f, -2, 0.1f);
    std::map<std::string, std::string> before;
    Collect(object, "", before);
    for (const auto format : {TComponentStreamFormat::csfText, TComponentStreamFormat::csfBinary}) {
      SCOPED_TRACE(format == TComponentStreamFormat::csfText ? "text" : "binary");
      const std::string bytes = ComponentToString(&scene, format);
      std::unique_ptr<TComponent> read = ComponentFromString(bytes);
      auto* readScene = dynamic_cast<TNuvScene*>(read.get());
      ASSERT_NE(readScene, nullptr);
      TComponent* copy = readScene;
      if (name == "TNuvMaterialLibrary")
        copy = readScene->FindComponent("Object1");
      else if (name != "TNuvScene")
        copy = (name == "TNuvCamera" ? readScene->CameraRoot() : readScene->ObjectRoot())->FindComponent("Object1");
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(copy->ClassName(), name);
      std::map<std::string, std::string> after;
      Collect(copy, "", after);
      EXPECT_EQ(after, before);
      EXPECT_EQ(ComponentToString(read.get(), format), bytes);
    }
  }
}

TEST_F(PublishedClasses, EventsStreamByTheirRegisteredNames) {
  int calls = 0;
  RegisterEventHandler<void(TObject*, double, double)>("FormProgress",
                                                       [&](TObject*, double, double) { ++calls; });
  TNuvScene scene(nullptr);
  auto* sphere = scene.Objects()->CreateChild<TNuvSphere>();
  sphere->SetName("Sphere1");
  sphere->OnProgress = NamedEventHandler<TNuvProgressEvent>("FormProgress");
  auto* cube = scene.Objects()->CreateChild<TNuvCube>();
  cube->SetName("Cube1");
  cube->OnProgress = [](TObject*, double, double) {};  // no name: not streamed
  const std::string text = ComponentToString(&scene, TComponentStreamFormat::csfText);
  EXPECT_NE(text.find("OnProgress = FormProgress"), std::string::npos);
  EXPECT_EQ(text.find("OnProgress", text.find("Cube1")), std::string::npos);
  std::unique_ptr<TComponent> read = ComponentFromString(text);
  auto* readSphere = static_cast<TNuvScene*>(read.get())->ObjectRoot()->Children(0);
  ASSERT_TRUE(readSphere->OnProgress);
  readSphere->OnProgress(readSphere, 0.1, 1);
  EXPECT_EQ(calls, 1);

  std::string unknown = text;
  unknown.replace(unknown.find("FormProgress"), 12, "GoneProgress");
  EXPECT_NE(MessageOf([&] { ComponentFromString(unknown); })
                .find("Error reading Sphere1.OnProgress: Event handler GoneProgress not found at line"),
            std::string::npos);
}
