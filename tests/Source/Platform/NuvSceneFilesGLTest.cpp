// Every registered scene-object class with values other than its defaults, saved in both
// forms and loaded into another scene, draws the same picture.
#include <Nuv/NuvObjects.h>
#include <Nuv/NuvPublished.h>
#include <Nuv/NuvSceneFiles.h>
#include <Nuv/NuvSkydome.h>

#include <gtest/gtest.h>

#include "NuvOffscreenScene.h"
#include "PublishedValues.h"

using namespace nuv;
using namespace nuv_test;

namespace {

// Originals and copies share this size, so their pictures can be compared byte for byte.
constexpr int kSide = 96;

// Classes that draw nothing of their own: their pictures are compared, but not required
// to differ from the background.
bool DrawsItself(const std::string& name) {
  return name != "TNuvLightSource" && name != "TNuvCamera" && name != "TNuvDirectOpenGL";
}

/// An object of the class in the scene, every published value with a declared default
/// changed (but kept visible and untextured), placed and coloured.
TNuvBaseSceneObject* MakeChanged(const std::string& name, TNuvOffscreenScene& s) {
  // The lookup result is used unchecked and the cast is static, so the name must belong to a
  // registered scene-object class. The scene is passed as owner here; the next call also makes it
  // the parent.
  auto* object = static_cast<TNuvBaseSceneObject*>(FindPublishedClass(name)->Create(&s.Scene));
  object->SetParentComponent(&s.Scene);
  object->SetName("Object1");
  ForEachScalar(object, "", [&](TPersistent* o, const TPropertyInfo& p, const std::string& path) {
    // Twinkling stars take new random colours every frame: not a picture to compare.
    const bool twinkle = path == "Options" && dynamic_cast<TNuvSkyDome*>(o);
    // Properties without a declared default are left alone, as are texture settings and Visible,
    // so that the object still shows something to compare.
    if (p.Default && path.find("Texture.") == std::string::npos && path != "Visible" && !twinkle) OtherValue(o, p);
  });
  // Placing and colouring come after the sweep, so these values win over whatever it set. The
  // casts below then add content to classes that need it, and a class that matches none of them
  // goes on unchanged.
  object->Position()->SetPosition(0.2f, -0.1f, 0);
  if (auto* custom = dynamic_cast<TNuvCustomSceneObject*>(object))
    custom->Material()->FrontProperties()->Diffuse()->SetColor({0.9f, 0.5f, 0.2f, 1});
  if (auto* lines = dynamic_cast<TNuvLines*>(object)) {
    lines->Nodes()->AddNode(-1, -1, 0);
    lines->Nodes()->AddNode(1, 0.5f, 0);
    lines->Nodes()->AddNode(0.5f, 1, 0);
  }
  if (auto* polygon = dynamic_cast<TNuvPolygon*>(object)) {
    polygon->Nodes()->AddNode(-1, -1, 0);
    polygon->Nodes()->AddNode(1, -1, 0);
    polygon->Nodes()->AddNode(0, 1, 0);
  }
  if (auto* points = dynamic_cast<TNuvPoints*>(object)) {
    points->SetSize(6);
    for (int i = 0; i < 5; ++i) {
      // The five points run along a rising diagonal, from (-1, -0.6) at i = 0 through (0, 0) at i
      // = 2 to (1, 0.6) at i = 4. Green grows from 0 to 0.8 alongside, so a lost or reordered
      // colour changes the picture.
      points->Positions()->Add(TAffineVector{-1 + 0.5f * static_cast<float>(i), 0.3f * static_cast<float>(i) - 0.6f, 0});
      points->Colors()->Add(TVector{1, 0.2f * static_cast<float>(i), 0, 1});
    }
  }
  // A proxy needs another object to draw, so a torus is added to the left of it. The torus gets a
  // name of its own, distinct from Object1.
  if (auto* proxy = dynamic_cast<TNuvProxyObject*>(object)) {
    auto* master = s.Scene.Objects()->CreateChild<TNuvTorus>();
    master->SetName("Master");
    master->Position()->SetPosition(-3, 0, 0);
    proxy->SetMasterObject(master);
  }
  if (auto* dome = dynamic_cast<TNuvSkyDome*>(object)) dome->Stars()->ScatterRandomStars(50, 0x00FFFFFF, false);
  return object;
}

void Light(TNuvOffscreenScene& s) {
  auto* light = s.Scene.Objects()->CreateChild<TNuvLightSource>();
  light->SetName("Light1");
  light->Position()->SetPosition(3, 4, 8);
}

}  // namespace

TEST(SceneFilesGL, EveryClassDrawsTheSamePictureAfterSavingAndLoading) {
  // Registration comes first, since the loop goes through the registered classes.
  RegisterNuvPublishedClasses();
  for (const std::string& name : RegisteredSceneObjectClasses()) {
    SCOPED_TRACE(name);
    TNuvOffscreenScene original(kSide, kSide);
    original.Camera->SetFocalLength(12);
    // The name is what finds this camera again in the loaded scene.
    original.Camera->SetName("Camera1");
    Light(original);
    MakeChanged(name, original);
    const std::vector<std::uint8_t> picture = original.Render();
    if (DrawsItself(name)) {
      const std::vector<std::uint8_t> background(picture.size(), 0);
      bool drawn = false;
      // Pixels are four bytes apart; a non-zero value in one of the first three counts as drawn,
      // and the fourth is ignored.
      for (std::size_t i = 0; i < picture.size(); i += 4)
        drawn |= picture[i] != 0 || picture[i + 1] != 0 || picture[i + 2] != 0;
      EXPECT_TRUE(drawn) << "nothing drawn";
    }
    for (const auto format : {TComponentStreamFormat::csfText, TComponentStreamFormat::csfBinary}) {
      SCOPED_TRACE(format == TComponentStreamFormat::csfText ? "text" : "binary");
      TMemoryStream file;
      SaveSceneToStream(&original.Scene, file, format);
      // Saving leaves the position at the end of the stream, so it is rewound before loading.
      file.SetPosition(0);
      TNuvOffscreenScene copy(kSide, kSide);
      LoadSceneFromStream(&copy.Scene, file);
      // The copy's own camera pointer dates from before the load. It is replaced by the loaded
      // camera, and the viewer gets the same one, so that the picture is taken with the saved
      // focal length and position.
      copy.Camera = dynamic_cast<TNuvCamera*>(copy.Scene.Cameras()->FindComponent("Camera1"));
      ASSERT_NE(copy.Camera, nullptr);
      copy.Viewer.SetCamera(copy.Camera);
      // Compared with == inside EXPECT_TRUE, so that a failure prints the message and not
      // thousands of bytes.
      EXPECT_TRUE(copy.Render() == picture) << "the loaded scene draws another picture";
    }
  }
}

// Points coloured by packed colours are saved with those colours (as the colour list) and
// draw the same picture once loaded, in both formats.
TEST(SceneFilesGL, PackedPointColoursAreSavedAsTheirColours) {
  RegisterNuvPublishedClasses();
  TNuvOffscreenScene original(kSide, kSide);
  original.Camera->SetName("Camera1");
  auto* points = original.Scene.Objects()->CreateChild<TNuvPoints>();
  points->SetSize(6);
  const std::uint32_t packed[] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu, 0xFF808080u};
  for (int i = 0; i < 5; ++i) {
    points->Positions()->Add(TAffineVector{-1 + 0.5f * static_cast<float>(i), 0.3f * static_cast<float>(i) - 0.6f, 0});
    // Only the packed list is filled, one entry for each position; Colors() is not touched here,
    // which gives the count check after loading its meaning.
    points->PackedColors().push_back(packed[i]);
  }
  const std::vector<std::uint8_t> picture = original.Render();
  for (const auto format : {TComponentStreamFormat::csfText, TComponentStreamFormat::csfBinary}) {
    SCOPED_TRACE(format == TComponentStreamFormat::csfText ? "text" : "binary");
    TMemoryStream file;
    SaveSceneToStream(&original.Scene, file, format);
    file.SetPosition(0);
    TNuvOffscreenScene copy(kSide, kSide);
    LoadSceneFromStream(&copy.Scene, file);
    copy.Camera = dynamic_cast<TNuvCamera*>(copy.Scene.Cameras()->FindComponent("Camera1"));
    ASSERT_NE(copy.Camera, nullptr);
    copy.Viewer.SetCamera(copy.Camera);
    // The points are the one object under the root, so another count would mean that something was
    // lost or added on the way.
    ASSERT_EQ(copy.Scene.Objects()->Count(), 1);
    auto* loaded = dynamic_cast<TNuvPoints*>(copy.Scene.Objects()->Children(0));
    ASSERT_NE(loaded, nullptr);
    // The five packed entries come back as five entries of the ordinary colour list.
    EXPECT_EQ(loaded->Colors()->Count(), 5);
    EXPECT_TRUE(copy.Render() == picture) << "the loaded scene draws another picture";
  }
}
