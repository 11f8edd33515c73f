// The smaller members of the scene graph: the proxy object, the direct-render object and
// the viewers without a window.
#include "NuvScene.h"

#include <cmath>
#include <gtest/gtest.h>

#include "MessageOf.h"
#include "NullContext.h"
#include "RecordingGL.h"

namespace {

// ---------------------------------------------------------------------------------------
// Viewers without a window

struct ViewerFixture : ::testing::Test {
  ViewerFixture() {
    OpenGLVersion1_1 = true;
    RegisterNullContextClass();
    camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
    viewer.SetCamera(camera);
  }
  TRecordingGL gl;
  TNuvScene scene{nullptr};
  TNuvMemoryViewer viewer{nullptr};
  TNuvCamera* camera = nullptr;
};

TEST_F(ViewerFixture, FrameEventsAreTheBuffersInFrameOrder) {
  std::vector<std::string> log;
  const auto logger = [&](const char* name) {
    return [&log, name, this](TObject* sender) {
      EXPECT_EQ(sender, viewer.Buffer());
      log.push_back(name + std::string(gl.Count("glClear") == 1 ? " after clear" : ""));
    };
  };
  viewer.SetBeforeRender(logger("before"));
  viewer.SetPostRender(logger("post"));
  viewer.SetAfterRender(logger("after"));
  EXPECT_TRUE(static_cast<bool>(viewer.Buffer()->BeforeRender));
  EXPECT_TRUE(static_cast<bool>(viewer.AfterRender()));
  viewer.Render();
  EXPECT_EQ(log, (std::vector<std::string>{"before after clear", "post after clear", "after after clear"}));

  viewer.SetPostRender(nullptr);
  log.clear();
  gl.Clear();
  viewer.Render();
  EXPECT_EQ(log, (std::vector<std::string>{"before after clear", "after after clear"}));
}

TEST_F(ViewerFixture, SettingTheBufferCopiesItsSettingsIntoTheOwnedOne) {
  TNuvSceneBuffer* owned = viewer.Buffer();
  viewer.Render();
  ASSERT_NE(owned->RenderingContext(), nullptr);

  TNuvSceneBuffer settings(nullptr);
  settings.SetBackgroundColor(0x123456);
  settings.AmbientColor()->SetColor({0.1f, 0.2f, 0.3f, 0.4f});
  settings.SetContextOptions(roDoubleBuffer | roStencilBuffer);
  settings.SetDepthTest(false);
  settings.SetFaceCulling(false);
  settings.SetLighting(false);
  settings.SetFogEnable(true);
  settings.FogEnvironment()->SetFogEnd(55);
  settings.SetAntiAliasing(aa4x);
  settings.SetDepthPrecision(dp16bits);
  settings.SetColorDepth(cd16bits);
  settings.SetShadeModel(smFlat);
  viewer.SetBuffer(&settings);

  EXPECT_EQ(viewer.Buffer(), owned);  // the same buffer, with the new settings
  EXPECT_EQ(owned->BackgroundColor(), 0x123456u);
  EXPECT_TRUE(Vec4Equal(owned->AmbientColor()->Color(), {0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(owned->ContextOptions(), roDoubleBuffer | roStencilBuffer);
  EXPECT_FALSE(owned->DepthTest());
  EXPECT_FALSE(owned->FaceCulling());
  EXPECT_FALSE(owned->Lighting());
  EXPECT_TRUE(owned->FogEnable());
  EXPECT_EQ(owned->FogEnvironment()->FogEnd(), 55);
  EXPECT_EQ(owned->AntiAliasing(), aa4x);
  EXPECT_EQ(owned->DepthPrecision(), dp16bits);
  EXPECT_EQ(owned->ColorDepth(), cd16bits);
  EXPECT_EQ(owned->ShadeModel(), smFlat);
  // Still the viewer's: its camera stays, and a structural change dropped the context.
  EXPECT_EQ(owned->Camera(), camera);
  EXPECT_EQ(owned->RenderingContext(), nullptr);
  EXPECT_FALSE(static_cast<bool>(settings.OnStructuralChange));

  TNuvCamera other(nullptr);
  EXPECT_EQ(MessageOf([&] { owned->Assign(&other); }), "Cannot assign a TNuvCamera to a TNuvSceneBuffer");
}

}  // namespace
