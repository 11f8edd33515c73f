// Scenes in files: a hand-written scene read into the objects the text describes and
// written back unchanged; loads that fail leave the scene as it was.
#include <Nuv/NuvSceneFiles.h>
#include <Nuv/NuvObjects.h>
#include <Nuv/NuvPublished.h>

#include <gtest/gtest.h>

#include "MessageOf.h"
#include "TempFiles.h"

using namespace nuv;

namespace {

// Adds no data of its own, so its entry in BehavioursData ends after the behaviour version. The
// class name is spelled out in those bytes behind its length, 0E for 14 characters, so renaming
// the class means rewriting the hex in the scene text as well.
class TSpinBehaviour : public TNuvBehaviour {
  NUV_XCOLLECTION_ITEM(TSpinBehaviour, TNuvBehaviour)
  using TNuvBehaviour::TNuvBehaviour;
  static std::string DisplayLabel() { return "Spin"; }
};

// A globe with a textured library material and a spinning behaviour, its sun below it, a
// proxy of it as a moon, and a camera looking at it. Singles as IEEE bytes, little-endian:
// 0000803F = 1, CDCC4C3E = 0.2, CDCC4C3F = 0.8, 0000C040 = 6, 00002041 = 10, 0000803E = 0.25.
// BehavioursData: 1 item, class "TSpinBehaviour", item version 0, Name "Spin1", behaviour
// version 0.
const std::string kSceneText = R"(object Scene1: TNuvScene
  object MaterialLibrary1: TNuvMaterialLibrary
    Materials = <
      item
        Name = 'Earth'
        Material.FrontProperties.Ambient.Color = {
          CDCC4C3ECDCC4C3ECDCC4C3E0000803F}
        Material.FrontProperties.Diffuse.Color = {
          CDCC4C3FCDCC4C3FCDCC4C3F0000803F}
        Material.FrontProperties.Emission.Color = {
          0000000000000000000000000000803F}
        Material.FrontProperties.Specular.Color = {
          0000000000000000000000000000803F}
        Material.Texture.ImageClassName = 'TNuvPicFileImage'
        Material.Texture.Image.PictureFileName = 'Earth.jpg'
        Material.Texture.TextureMode = tmModulate
        Material.Texture.Disabled = False
        TextureOffset.Coordinates = {
          00000000000000000000000000000000}
        TextureScale.Coordinates = {
          0000803F0000803F0000803F00000000}
      end>
  end
  object sphEarth: TNuvSphere
    Position.Coordinates = {
      0000000000000000000000000000803F}
    Direction.Coordinates = {
      00000000000000000000803F00000000}
    Up.Coordinates = {
      000000000000803F0000000000000000}
    Scale.Coordinates = {
      0000803F0000803F0000803F00000000}
    Material.MaterialLibrary = MaterialLibrary1
    Material.LibMaterialName = 'Earth'
    Radius = 2.0
    Slices = 32
    Stacks = 32
    BehavioursData = {
      0201060E545370696E4265686176696F7572020006055370696E310200}
    object lsSun: TNuvLightSource
      LightStyle = lsParallel
      Ambient.Color = {
        0000000000000000000000000000803F}
      Diffuse.Color = {
        0000803F0000803F0000803F0000803F}
      Specular.Color = {
        0000000000000000000000000000803F}
      ConstAttenuation = 1.0
      LinearAttenuation = 0.0
      QuadraticAttenuation = 0.0
      SpotCutOff = 180.0
      SpotExponent = 0.0
      SpotDirection.Coordinates = {
        000080BF000000000000000000000000}
      Position.Coordinates = {
        0000000000000000000000000000803F}
    end
  end
  object Moon: TNuvProxyObject
    Position.Coordinates = {
      0000C04000000000000000000000803F}
    Direction.Coordinates = {
      00000000000000000000803F00000000}
    Up.Coordinates = {
      000000000000803F0000000000000000}
    Scale.Coordinates = {
      0000803E0000803E0000803E00000000}
    MasterObject = sphEarth
  end
  object NuvCamera1: TNuvCamera
    Position.Coordinates = {
      0000000000000000000020410000803F}
    Direction.Coordinates = {
      0000000000000000000080BF00000000}
    Up.Coordinates = {
      000000000000803F0000000000000000}
    FocalLength = 50.0
    DepthOfView = 100.0
    TargetObject = sphEarth
  end
end
)";

// The text form serves as the yardstick for comparing scenes: two scenes count as equal when they
// write the same bytes, so property order, indentation and line ends matter too.
std::string TextOf(TNuvScene& scene) {
  TMemoryStream stream;
  SaveSceneToStream(&scene, stream, TComponentStreamFormat::csfText);
  return stream.Bytes();
}

// Passes no format, unlike TextOf; the stream's content is all the loader gets to go by.
void Load(TNuvScene& scene, const std::string& bytes) {
  TMemoryStream stream(bytes);
  LoadSceneFromStream(&scene, stream);
}

class SceneFiles : public ::testing::Test {
protected:
  // Runs once, before the first test of the suite. The stream names the behaviour's class as a
  // string, so the class has to be registered before a scene containing it is read.
  static void SetUpTestSuite() { RegisterXCollectionItemClass<TSpinBehaviour>(); }
};

}  // namespace

// Checks the load from two sides: first the objects and the links between them, then the text
// written back. The second also covers properties that have no expectation of their own here, such
// as FocalLength or the attenuations.
TEST_F(SceneFiles, AHandWrittenSceneReadsIntoTheSceneItDescribes) {
  TNuvScene scene(nullptr);
  // Set so that the text written at the end opens with the same "object Scene1" line as the
  // source.
  scene.SetName("Scene1");
  Load(scene, kSceneText);

  // The file nests four components directly in the scene, but two are counted here, the sphere and
  // the moon. The camera is found under Cameras(), and the library is reached through the sphere's
  // material.
  ASSERT_EQ(scene.Objects()->Count(), 2);
  auto* sphere = dynamic_cast<TNuvSphere*>(scene.Objects()->Children(0));
  ASSERT_NE(sphere, nullptr);
  EXPECT_EQ(sphere->Name(), "sphEarth");
  EXPECT_EQ(sphere->Radius(), 2.0f);
  EXPECT_EQ(sphere->Slices(), 32);
  EXPECT_EQ(sphere->Stacks(), 32);
  EXPECT_EQ(sphere->Scene(), &scene);
  // A scene object read at the top level is owned by the root that holds it, whereas the material
  // library below is owned by the scene itself.
  EXPECT_EQ(sphere->Owner(), scene.Objects());
  // The file gives the library and the material name as two separate properties; a non-null result
  // means that both were resolved to the actual library item.
  TNuvLibMaterial* earth = sphere->Material()->LinkedLibMaterial();
  ASSERT_NE(earth, nullptr);
  EXPECT_EQ(earth->Name(), "Earth");
  auto* library = sphere->Material()->MaterialLibrary();
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->Name(), "MaterialLibrary1");
  EXPECT_EQ(library->Owner(), &scene);
  TNuvTexture* texture = earth->Material()->Texture();
  auto* image = dynamic_cast<TNuvPicFileImage*>(texture->Image());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->PictureFileName(), "Earth.jpg");
  EXPECT_EQ(texture->TextureMode(), tmModulate);
  EXPECT_FALSE(texture->Disabled());
  ASSERT_NE(sphere->BehavioursIfAssigned(), nullptr);
  ASSERT_EQ(sphere->BehavioursIfAssigned()->Count(), 1);
  EXPECT_NE(dynamic_cast<TSpinBehaviour*>(sphere->BehavioursIfAssigned()->Items(0)), nullptr);
  // A behaviour added in code starts out named after its label, which would be "Spin" here, so
  // "Spin1" has to come from the stream.
  EXPECT_EQ(sphere->BehavioursIfAssigned()->Items(0)->Name(), "Spin1");

  ASSERT_EQ(sphere->Count(), 1);
  auto* sun = dynamic_cast<TNuvLightSource*>(sphere->Children(0));
  ASSERT_NE(sun, nullptr);
  EXPECT_EQ(sun->LightStyle(), lsParallel);
  // 000080BF is the little-endian single -1, here in x.
  EXPECT_TRUE(sun->SpotDirection()->SameAs(TVector{-1, 0, 0, 0}));
  EXPECT_NE(sun->LightID(), 0u);  // registered with the scene

  auto* moon = dynamic_cast<TNuvProxyObject*>(scene.Objects()->Children(1));
  ASSERT_NE(moon, nullptr);
  // Compares pointers: the proxy must refer to the very sphere read above, not to another object
  // of that name.
  EXPECT_EQ(moon->MasterObject(), sphere);
  EXPECT_TRUE(moon->Position()->SameAs(TVector{6, 0, 0, 1}));
  EXPECT_TRUE(moon->Scale()->SameAs(TVector{0.25f, 0.25f, 0.25f, 0}));

  ASSERT_EQ(scene.Cameras()->Count(), 1);
  auto* camera = dynamic_cast<TNuvCamera*>(scene.Cameras()->Children(0));
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->TargetObject(), sphere);
  EXPECT_TRUE(camera->Position()->SameAs(TVector{0, 0, 10, 1}));
  EXPECT_TRUE(camera->Direction()->SameAs(TVector{0, 0, -1, 0}));

  // Byte for byte, so a change to the writer's layout, number format or property order fails here
  // even when the objects above are right.
  EXPECT_EQ(TextOf(scene), kSceneText);
}

TEST_F(SceneFiles, FilesTakeTheirFormFromTheExtension) {
  TNuvScene scene(nullptr);
  scene.SetName("Scene1");
  Load(scene, kSceneText);
  const std::string text = (TempDir() / "scene.txt").string();
  const std::string binary = (TempDir() / "scene.nuvscene").string();
  SaveSceneToFile(&scene, text);
  SaveSceneToFile(&scene, binary);
  EXPECT_EQ(ReadFile(text), kSceneText);
  // "TPF0" is the signature that opens a binary component stream. The rest of the binary form is
  // checked through the load below.
  EXPECT_EQ(ReadFile(binary).substr(0, 4), "TPF0");
  for (const std::string& file : {text, binary}) {
    SCOPED_TRACE(file);
    TNuvScene copy(nullptr);
    copy.SetName("Scene1");
    copy.Cameras()->CreateChild<TNuvCamera>();  // replaced by the file's
    LoadSceneFromFile(&copy, file);
    // Both files are compared as text, which shows that the binary form carries the same content.
    // A camera left over from before the load would appear as an extra object.
    EXPECT_EQ(TextOf(copy), kSceneText);
  }
}

// The cases share one scene, so each load meets whatever the failed ones before it left behind.
TEST_F(SceneFiles, AFailedLoadLeavesTheSceneAsItWas) {
  TNuvScene scene(nullptr);
  scene.SetName("Scene1");
  Load(scene, kSceneText);
  // Kept to compare addresses later: equal text alone would not reveal that the objects had been
  // freed and built again.
  TNuvBaseSceneObject* sphere = scene.Objects()->Children(0);
  const auto at = [](const std::string& what) { return kSceneText.find(what); };
  const struct {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"unknown class", std::string(kSceneText).replace(at("TNuvProxyObject"), 15, "TNuvProxyThing"),
       "Class TNuvProxyThing not found at line 59"},
      {"unknown property", std::string(kSceneText).replace(at("MasterObject"), 12, "MasterThing"),
       "Error reading Moon.MasterThing: Property does not exist at line 68"},
      {"unknown reference", std::string(kSceneText).replace(at("TargetObject = sphEarth"), 23, "TargetObject = Sun"),
       "Error reading NuvCamera1.TargetObject: Component Sun not found at line 79"},
      {"truncated", kSceneText.substr(0, at("object Moon")), "Identifier expected at line 59"},
      {"not a scene", "object S: TNuvSphere\n  Radius = 1.0\nend\n", "A TNuvSphere is not a scene"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = WriteTemp("broken.txt", c.bytes);
    // Loading from a file puts the file's path in front of the reader's message.
    EXPECT_EQ(MessageOf([&] { LoadSceneFromFile(&scene, file); }), file + ": " + c.message);
    EXPECT_EQ(scene.Objects()->Children(0), sphere);
    EXPECT_EQ(TextOf(scene), kSceneText);
  }
  // Here just the file name is required to appear in the message; the remaining wording is left
  // open.
  EXPECT_NE(MessageOf([&] { LoadSceneFromFile(&scene, (TempDir() / "missing.txt").string()); }).find("missing.txt"),
            std::string::npos);
}

TEST_F(SceneFiles, ACycleOfProxiesLoads) {
  // Two kinds of cycle: ProxyA and ProxyB name each other, and ProxyC names itself. ProxyA refers
  // to ProxyB before the text has declared it, so that reference cannot be resolved on the spot.
  const std::string text =
      "object Scene1: TNuvScene\n"
      "  object ProxyA: TNuvProxyObject\n"
      "    MasterObject = ProxyB\n"
      "  end\n"
      "  object ProxyB: TNuvProxyObject\n"
      "    MasterObject = ProxyA\n"
      "  end\n"
      "  object ProxyC: TNuvProxyObject\n"
      "    MasterObject = ProxyC\n"
      "  end\n"
      "end\n";
  TNuvScene scene(nullptr);
  Load(scene, text);
  auto* a = static_cast<TNuvProxyObject*>(scene.Objects()->Children(0));
  auto* b = static_cast<TNuvProxyObject*>(scene.Objects()->Children(1));
  EXPECT_EQ(a->MasterObject(), b);
  EXPECT_EQ(b->MasterObject(), a);
  // The proxies answer questions about their masters without running round the cycle.
  auto* c = static_cast<TNuvProxyObject*>(scene.Objects()->Children(2));
  // One proxy from the cycle of two and the one that is its own master. For the extents and the
  // box the values don't matter, just that the calls return.
  for (TNuvProxyObject* proxy : {a, c}) {
    // The ray runs from z = 5 down the z axis through the origin, where the proxies stand. It
    // still hits nothing, since no master along the cycle has geometry.
    EXPECT_FALSE(proxy->IntersectRay({0, 0, 5, 1}, {0, 0, -1, 0}));
    (void)proxy->UnscaledHalfExtents();
    (void)proxy->HierarchicalBox();
  }
}

// A stream holds a line's nodes before its NodeColor, and reading a colour does not
// signal: the nodes that kept the line's colour must still have it once the scene is read,
// so that writing the scene again gives the same text.
TEST_F(SceneFiles, NodesThatKeptTheLineColourStillHaveItAfterReading) {
  TNuvScene scene(nullptr);
  scene.SetName("Scene1");
  auto* lines = scene.Objects()->CreateChild<TNuvLines>();
  lines->SetName("Path");
  // Set before the nodes are added, so that they start with this colour rather than the default.
  lines->NodeColor()->SetColor(TVector{1, 0.5f, 0.25f, 1});
  lines->Nodes()->AddNode(0, 0, 0);
  // The counterpart to the first node: a colour of its own, which the line's colour must not
  // overwrite on reading.
  lines->Nodes()->AddNode(1, 2, 3)->Color()->SetColor(TVector{0, 1, 0, 1});
  // Taken from the writer instead of being written by hand, so this test checks that reading and
  // writing agree, not the exact format.
  const std::string text = TextOf(scene);
  TNuvScene copy(nullptr);
  copy.SetName("Scene1");
  Load(copy, text);
  ASSERT_EQ(copy.Objects()->Count(), 1);
  auto* read = dynamic_cast<TNuvLines*>(copy.Objects()->Children(0));
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(Vec4Equal(read->Nodes()->Items(0)->Color()->Color(), TVector{1, 0.5f, 0.25f, 1}));
  EXPECT_TRUE(Vec4Equal(read->Nodes()->Items(1)->Color()->Color(), TVector{0, 1, 0, 1}));
  EXPECT_EQ(TextOf(copy), text);
}
