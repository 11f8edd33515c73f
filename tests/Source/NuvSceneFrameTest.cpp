// The scene buffer's frame, the cameras' projections, culling, placement, ray hits and fog
// through the recording GL: exact calls, with the numbers they carry worked out here from
// the formulas rather than read back from the engine.
#include <Nuv/NuvScene.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <gtest/gtest.h>

#include "MessageOf.h"
#include "NullContext.h"
#include "RecordingGL.h"
#include <Nuv/XOpenGL.h>

using namespace nuv;

namespace {

// The tags TTagged objects (below) drew, in order: each emits one vertex at x = its tag.
std::vector<int> EmittedTags(const TRecordingGL& gl);

// A buffer with a null context and a camera at (0, 0, 10) looking down -Z.
struct FrameFixture : ::testing::Test {
  FrameFixture() {
    OpenGLVersion1_1 = true;
    RegisterNullContextClass();
    camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
    camera->Position()->SetPosition(0, 0, 10);
    buffer.SetViewport(0, 0, 483, 462);
    buffer.CreateContext(TNuvDevice{}, true);
    buffer.SetCamera(camera);
  }
  ~FrameFixture() override {
    TNuvSceneBuffer::PerformanceCounter = FSavedCounter;
    TNuvSceneBuffer::PerformanceFrequency = FSavedFrequency;
  }
  /// Renders a frame and answers the tags of the objects it drew, in order.
  std::vector<int> DrawnTags() {
    gl.Clear();
    buffer.Render();
    return EmittedTags(gl);
  }
  TRecordingGL gl;
  TNuvScene scene{nullptr};
  TNuvSceneBuffer buffer{nullptr};
  TNuvCamera* camera = nullptr;

private:
  std::function<std::int64_t()> FSavedCounter = TNuvSceneBuffer::PerformanceCounter;
  std::int64_t FSavedFrequency = TNuvSceneBuffer::PerformanceFrequency;
};

// ---------------------------------------------------------------------------------------
// Frame statistics

TEST_F(FrameFixture, FramesPerSecondAtAnyCounterFrequencyAndLength) {
  struct Case {
    const char* name;
    std::int64_t frequency, ticksPerFrame;
    int frames;
    float fps;
  };
  const Case cases[] = {
      {"1 MHz, two frames", 1000000, 1000, 2, 1000},
      // 100 ms frames of a nanosecond counter: the total passes 2^32 ticks after 43 frames.
      {"1 GHz, 6 seconds", 1000000000, 100000000, 60, 10},
      {"1 GHz, one frame of 5 seconds", 1000000000, 5000000000, 2, 0.2f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t now = 123456789;
    TNuvSceneBuffer::PerformanceCounter = [&] { return now; };
    TNuvSceneBuffer::PerformanceFrequency = c.frequency;
    buffer.ResetFrameStatistics();
    for (int i = 0; i < c.frames; ++i, now += c.ticksPerFrame) buffer.Render();
    EXPECT_EQ(buffer.FrameCount(), c.frames);
    EXPECT_FLOAT_EQ(buffer.FramesPerSecond(), c.fps);
  }
}

// ---------------------------------------------------------------------------------------
// Frame start

TEST_F(FrameFixture, EveryFrameReReadsTheSingleUnitTexCoordEntries) {
  buffer.Render();
  ASSERT_EQ(TexCoordMapping(), mtcmMain);
  // A table loaded again since the last frame: the entries must follow it.
  static int calls = 0;
  GL.glTexCoord2f = [](GLfloat, GLfloat) { ++calls; };
  buffer.Render();
  EXPECT_EQ(TexCoordMapping(), mtcmMain);
  calls = 0;
  MtTexCoord2f(0.25f, 0.5f);
  EXPECT_EQ(calls, 1);
}

TEST_F(FrameFixture, WithoutAColourBufferOnlyDepthIsClearedAndMaterialsAreSkipped) {
  auto* object = scene.ObjectRoot()->CreateChild<TNuvSceneObject>();
  object->Material()->FrontProperties()->Diffuse()->SetColor({0.1f, 0.2f, 0.3f, 1});
  struct Case {
    const char* name;
    TContextOptions options;
    int colourBits;
    std::string clear, mask;
    bool materials;
  };
  const Case cases[] = {
      {"default", roDoubleBuffer | roRenderToWindow, 24, "glClear(GL_DEPTH_BUFFER_BIT|GL_COLOR_BUFFER_BIT)",
       "glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE)", true},
      {"no colour buffer", roNoColorBuffer, 0, "glClear(GL_DEPTH_BUFFER_BIT)",
       "glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE)", false},
      {"no colour clear", roNoColorBufferClear, 24, "glClear(GL_DEPTH_BUFFER_BIT)",
       "glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    buffer.SetContextOptions(c.options);
    buffer.CreateContext(TNuvDevice{}, true);
    EXPECT_EQ(buffer.RenderingContext()->ColorBitCount(), c.colourBits);
    gl.Clear();
    buffer.Render();
    EXPECT_EQ(gl.Texts({"glClear"}), TStrings{c.clear});
    EXPECT_EQ(gl.Texts({"glColorMask"}), TStrings{c.mask});
    EXPECT_EQ(gl.Contains("glMaterialfv(GL_FRONT, GL_DIFFUSE, [0.1, 0.2, 0.3, 1])"), c.materials) << gl.Dump();
  }
}

// The frame's fixed state reaches the driver in every frame, changed settings included;
// the colour depth that decides dithering is asked of each new context once, not per frame.
TEST_F(FrameFixture, FrameStateFollowsChangesBetweenFramesAndEachNewContext) {
  const auto redBitQueries = [&] {
    int n = 0;
    for (const auto& c : gl.Calls())
      if (c.Name == "glGetIntegerv" && c.Args[0] == GL_RED_BITS) ++n;
    return n;
  };
  const TStrings state = {"glEnable(GL_DEPTH_TEST)", "glEnable(GL_CULL_FACE)", "glEnable(GL_LIGHTING)",
                          "glDisable(GL_DITHER)", "glShadeModel(GL_SMOOTH)"};
  buffer.Render();
  gl.Clear();
  buffer.Render();
  for (const auto& call : state) EXPECT_TRUE(gl.Contains(call)) << call << "\n" << gl.Dump();
  EXPECT_EQ(redBitQueries(), 0);

  buffer.SetDepthTest(false);
  buffer.SetFaceCulling(false);
  buffer.SetLighting(false);
  buffer.SetShadeModel(smFlat);
  gl.SetInteger(GL_RED_BITS, {5});  // not this context's answer: it was asked already
  gl.Clear();
  buffer.Render();
  for (const auto& call : {"glDisable(GL_DEPTH_TEST)", "glDisable(GL_CULL_FACE)", "glDisable(GL_LIGHTING)",
                           "glDisable(GL_DITHER)", "glShadeModel(GL_FLAT)"})
    EXPECT_TRUE(gl.Contains(call)) << call << "\n" << gl.Dump();
  EXPECT_FALSE(gl.Contains("glEnable(GL_DEPTH_TEST)"));

  // A new context with 5 red bits dithers from its first frame on.
  buffer.DestroyContext();
  buffer.CreateContext(TNuvDevice{}, true);
  EXPECT_EQ(redBitQueries(), 1);
  gl.Clear();
  buffer.Render();
  buffer.Render();
  EXPECT_EQ(redBitQueries(), 0);
  int dither = 0;
  for (const auto& t : gl.Texts({"glEnable", "glDisable"}))
    if (t.find("GL_DITHER") != std::string::npos) {
      EXPECT_EQ(t, "glEnable(GL_DITHER)");
      ++dither;
    }
  EXPECT_EQ(dither, 2) << "once in each frame";
}

TEST(SceneBufferErrors, NoContextClassAndAnOldOpenGL) {
  TRecordingGL gl;
  TNuvSceneBuffer buffer(nullptr);
  TNuvContextManager::ShutDown();  // no context class registered
  EXPECT_EQ(MessageOf([&] { buffer.CreateContext(TNuvDevice{}, true); }),
            "Failed to create RenderingContext. No rendering context class is registered with "
            "the context manager: link NuvPlatform, or call RegisterNuvGLXContextClass() "
            "(NuvGLXContext.h) first.");
  EXPECT_EQ(buffer.RenderingContext(), nullptr);
  EXPECT_FALSE(buffer.Rendering());

  RegisterNullContextClass();
  OpenGLVersion1_1 = false;
  gl.Clear();
  EXPECT_EQ(MessageOf([&] { buffer.CreateContext(TNuvDevice{}, true); }), "Need at least OpenGL version 1.1");
  ASSERT_NE(buffer.RenderingContext(), nullptr) << "the context stays created";
  EXPECT_FALSE(buffer.RenderingContext()->Active());
  EXPECT_EQ(gl.Count("glEnable"), 0) << "the state set-up is skipped: " << gl.Dump();
  EXPECT_FALSE(buffer.Rendering());
}

TEST(SceneCopyPicture, FirstCopyUploadsThePictureWholeThenRectanglesAreCopied) {
  OpenGLVersion1_1 = true;
  RegisterNullContextClass();
  struct Case {
    const char* name;
    TNuvMinFilter filter;
    bool sgis;
    bool cube;
    TStrings upload;
  };
  const std::string image = "301, 201, 0, GL_RGBA, GL_UNSIGNED_BYTE, ptr)";
  const Case cases[] = {
      {"no mipmaps: the picture at its own size", miLinear, true, false,
       {"glTexImage2D(GL_TEXTURE_2D, 0, 32856, " + image}},
      {"automatic mipmaps", miLinearMipmapLinear, true, false,
       {"glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, 1)", "glTexImage2D(GL_TEXTURE_2D, 0, 32856, " + image}},
      {"GLU mipmaps", miNearestMipmapNearest, false, false,
       {"gluBuild2DMipmaps(GL_TEXTURE_2D, 32856, 301, 201, GL_RGBA, GL_UNSIGNED_BYTE, ptr)"}},
      {"cube map: its first face, GLU mipmaps", miLinearMipmapNearest, true, true,
       {"gluBuild2DMipmaps(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB, 32856, 301, 201, GL_RGBA, GL_UNSIGNED_BYTE, ptr)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingGL gl;
    GLExt.SGIS_generate_mipmap = c.sgis;
    TNuvMemoryViewer viewer(nullptr);
    viewer.SetWidth(301);
    viewer.SetHeight(201);
    viewer.Render();  // no camera: a cleared picture
    TNuvTexture texture(nullptr);
    if (c.cube) texture.SetImageClassName("TNuvCubeMapImage");
    texture.SetMinFilter(c.filter);
    gl.Clear();
    viewer.CopyPictureToTexture(&texture);
    const std::string bind = c.cube ? "glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, 1)" : "glBindTexture(GL_TEXTURE_2D, 1)";
    EXPECT_TRUE(gl.Contains(bind)) << gl.Dump();
    TStrings expected = {"glReadPixels(0, 0, 301, 201, GL_RGBA, GL_UNSIGNED_BYTE, ptr)"};
    expected.insert(expected.end(), c.upload.begin(), c.upload.end());
    // The read-back and the upload, without the texture's own parameters.
    TStrings calls;
    for (const auto& t : gl.Texts({"glReadPixels", "glTexImage2D", "gluBuild2DMipmaps", "gluScaleImage",
                                   "glTexParameteri", "glCopyTexSubImage2D"}))
      if (t.rfind("glTexParameteri", 0) != 0 || t.find("GENERATE_MIPMAP") != std::string::npos) calls.push_back(t);
    EXPECT_EQ(calls, expected) << gl.Dump();
    EXPECT_FALSE(texture.ImageChanged());

    // Now the texture has its object: only the rectangle is copied, to the offset.
    gl.Clear();
    viewer.CopyPictureToTexture(&texture, 10, 20, 30, 40, 5, 6);
    const std::string face = c.cube ? "GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB" : "GL_TEXTURE_2D";
    EXPECT_EQ(gl.Texts({"glReadPixels", "glTexImage2D", "glCopyTexSubImage2D"}),
              TStrings{"glCopyTexSubImage2D(" + face + ", 0, 5, 6, 10, 20, 30, 40)"});
    gl.Clear();
    viewer.CopyPictureToTexture(&texture);
    EXPECT_EQ(gl.Texts({"glCopyTexSubImage2D"}), TStrings{"glCopyTexSubImage2D(" + face + ", 0, 0, 0, 0, 0, 301, 201)"});
    texture.ReleaseTextureObject();
  }
}

// ---------------------------------------------------------------------------------------
// Camera projection

// The frustum bounds of the lens model, worked out independently of the camera.
struct TBounds { double left, right, bottom, top, nearPlane, farPlane; };
TBounds LensBounds(TRectangle vp, double w, double h, double focal, double scale, bool ortho, double depth,
                   int dpi = 96) {
  const double m = std::max(w, h);
  const double qx = ortho ? 100 / (w * focal * scale) : 1 / (w * scale);
  const double qy = ortho ? 100 / (h * focal * scale) : 1 / (h * scale);
  TBounds b{};
  b.right = w * ((2.0 * vp.Width + 2.0 * vp.Left - w) * qx) / (2 * m);
  b.left = -w * ((w - 2.0 * vp.Left) * qx) / (2 * m);
  b.top = h * ((2.0 * vp.Height + 2.0 * vp.Top - h) * qy) / (2 * m);
  b.bottom = -h * ((h - 2.0 * vp.Top) * qy) / (2 * m);
  b.nearPlane = static_cast<float>(focal * 2 * dpi / (25.4 * m));
  b.farPlane = b.nearPlane + depth;
  return b;
}

TEST(SceneCameraStyles, ProjectionOfEveryStyle) {
  struct Case {
    const char* name;
    TNuvCameraStyle style;
    TRectangle viewport;
    int width, height;
    float focal, scale, depth;
  };
  const Case cases[] = {
      {"perspective, whole buffer", csPerspective, {0, 0, 483, 462}, 483, 462, 50, 1, 100},
      {"perspective, pick region of a tall buffer", csPerspective, {100, 50, 10, 20}, 400, 600, 35, 1.5f, 250},
      {"orthogonal, lower-left quarter", csOrthogonal, {0, 0, 320, 240}, 640, 480, 50, 2, 100},
      {"infinite perspective", csInfinitePerspective, {0, 0, 483, 462}, 483, 462, 50, 1, 100},
      {"infinite perspective, off-centre", csInfinitePerspective, {30, 40, 100, 50}, 300, 200, 80, 0.5f, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingGL gl;
    TNuvScene scene(nullptr);
    auto* camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
    camera->SetCameraStyle(c.style);
    camera->SetFocalLength(c.focal);
    camera->SetSceneScale(c.scale);
    camera->SetDepthOfView(c.depth);
    camera->ApplyProjection(c.viewport, c.width, c.height, 96);
    const TBounds b = LensBounds(c.viewport, c.width, c.height, c.focal, c.scale, c.style == csOrthogonal, c.depth);
    EXPECT_FLOAT_EQ(camera->NearPlane(), static_cast<float>(b.nearPlane));
    EXPECT_NEAR(camera->ViewPortRadius(), std::sqrt(b.right * b.right + b.top * b.top) / b.nearPlane, 1e-5);
    ASSERT_EQ(gl.Calls().size(), 1u) << gl.Dump();
    const TNuvGLCall& call = gl.Calls()[0];
    if (c.style == csInfinitePerspective) {
      ASSERT_EQ(call.Name, "glMultMatrixf");
      const float e = 0.0001f;
      const double expected[16] = {2 * b.nearPlane / (b.right - b.left), 0, 0, 0,
                                   0, 2 * b.nearPlane / (b.top - b.bottom), 0, 0,
                                   (b.right + b.left) / (b.right - b.left), (b.top + b.bottom) / (b.top - b.bottom), e - 1, -1,
                                   0, 0, (e - 2) * b.nearPlane, 0};
      ASSERT_EQ(call.Data.size(), 16u);
      for (int i = 0; i < 16; ++i) EXPECT_NEAR(call.Data[i], expected[i], 1e-5 * std::max(1.0, std::abs(expected[i]))) << i;
    } else {
      EXPECT_EQ(call.Name, c.style == csOrthogonal ? "glOrtho" : "glFrustum");
      const double expected[6] = {b.left, b.right, b.bottom, b.top, b.nearPlane, b.farPlane};
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(call.Args[i], expected[i], 1e-6 * std::max(1.0, std::abs(expected[i]))) << i;
    }
  }
}

TEST(SceneCameraStyles, Ortho2DCustomAndUnknownStyles) {
  TRecordingGL gl;
  TNuvScene scene(nullptr);
  auto* camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
  camera->SetCameraStyle(csOrtho2D);
  camera->ApplyProjection({0, 0, 300, 200}, 300, 200, 96);
  EXPECT_EQ(gl.Texts(), (TStrings{"gluOrtho2D(0, 300, 0, 200)"}));
  EXPECT_EQ(camera->NearPlane(), -1);
  EXPECT_FLOAT_EQ(camera->ViewPortRadius(), std::sqrt(300.f * 300 + 200 * 200) / 2);

  // Custom: the handler gets the arguments and the radius and may change the radius.
  camera->SetCameraStyle(csCustom);
  gl.Clear();
  camera->ApplyProjection({1, 2, 300, 200}, 300, 200, 96);
  EXPECT_TRUE(gl.Calls().empty()) << "without a handler nothing is set up";
  EXPECT_FLOAT_EQ(camera->ViewPortRadius(), std::sqrt(300.f * 300 + 200 * 200) / 2);
  TRectangle seen{};
  int seenSize[3] = {};
  float seenRadius = 0;
  camera->OnCustomPerspective = [&](const TRectangle& vp, int w, int h, int dpi, float& radius) {
    seen = vp;
    seenSize[0] = w, seenSize[1] = h, seenSize[2] = dpi;
    seenRadius = radius;
    radius = 7;
    glOrtho(-1, 1, -1, 1, 1, 2);
  };
  camera->ApplyProjection({1, 2, 30, 20}, 300, 200, 120);
  EXPECT_EQ(std::make_tuple(seen.Left, seen.Top, seen.Width, seen.Height), std::make_tuple(1, 2, 30, 20));
  EXPECT_EQ(std::make_tuple(seenSize[0], seenSize[1], seenSize[2]), std::make_tuple(300, 200, 120));
  EXPECT_FLOAT_EQ(seenRadius, std::sqrt(300.f * 300 + 200 * 200) / 2);
  EXPECT_EQ(camera->ViewPortRadius(), 7);
  EXPECT_EQ(gl.Texts(), (TStrings{"glOrtho(-1, 1, -1, 1, 1, 2)"}));

  camera->SetCameraStyle(static_cast<TNuvCameraStyle>(9));
  gl.Clear();
  try {
    camera->ApplyProjection({0, 0, 300, 200}, 300, 200, 96);
    FAIL() << "an unknown style is refused";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "Assertion failure");
    EXPECT_NE(std::string(e.Message()).find("Source/NuvScene"), std::string::npos) << e.Message();
  }
}

// ---------------------------------------------------------------------------------------
// Culling

// A direct-render object that logs its tag as a vertex.
class TTagged : public TNuvSceneObject {
public:
  explicit TTagged(TComponent* owner) : TNuvSceneObject(owner) { SetObjectStyle(sfDirectRender); }
  void EmitGeometry(TRenderContextInfo&) override {
    glBegin(GL_POINTS);
    glVertex3f(static_cast<float>(Tag), 0, 0);
    glEnd();
  }
};

std::vector<int> EmittedTags(const TRecordingGL& gl) {
  std::vector<int> tags;
  for (const auto& c : gl.Calls())
    if (c.Name == "glVertex3f") tags.push_back(static_cast<int>(c.Args[0]));
  return tags;
}

// The hierarchical box is in the object's own axes and the view cone in absolute
// coordinates: the box is tested where the object's absolute matrix places it.
TEST_F(FrameFixture, HierarchicalCullingDecidesForTheObjectAndItsChildren) {
  camera->Direction()->SetDirection(0, 0, 1);  // from z = 10 looking away from the origin
  scene.SetVisibilityCulling(vcHierarchical);
  struct Case {
    const char* name;
    TNuvObjectStyle parentStyle;
    float parentX, parentZ;
    float childZ;  // in the parent's axes
    std::vector<int> drawn;
  };
  const Case cases[] = {
      // In view at z = 30 (its box around the origin of its axes would be behind the eye).
      {"parent in view", 0, 0, 30, 0, {1, 2}},
      // Behind the eye: the child, exempt from culling, is not even visited.
      {"parent and its box behind the eye", 0, 0, -30, 0, {}},
      // The child, in view at z = 50, stretches the box of its parent (behind the eye) into view.
      {"child stretches the box into view", 0, 0, -30, 80, {1, 2}},
      // Beside the view (the root's box, around it and the origin, holds the eye).
      {"parent beside the view", 0, 30, 12, 0, {}},
      {"parent exempt from culling", sfNoCulling, 30, 12, 0, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* parent = scene.ObjectRoot()->CreateChild<TTagged>();
    parent->Tag = 1;
    parent->SetObjectStyle(parent->ObjectStyle() | c.parentStyle);
    parent->Position()->SetPosition(c.parentX, 0, c.parentZ);
    auto* child = parent->CreateChild<TTagged>();
    child->Tag = 2;
    child->Position()->SetPosition(0, 0, c.childZ);
    if (c.childZ == 0) child->SetObjectStyle(child->ObjectStyle() | sfNoCulling);
    gl.Clear();
    buffer.Render();
    EXPECT_EQ(EmittedTags(gl), c.drawn);
    delete parent;
  }
  // The same tree with object-based culling: each object by its own place.
  scene.SetVisibilityCulling(vcObjectBased);
  auto* parent = scene.ObjectRoot()->CreateChild<TTagged>();
  parent->Tag = 1;
  parent->Position()->SetPosition(0, 0, 30);
  auto* child = parent->CreateChild<TTagged>();
  child->Tag = 2;
  child->Position()->SetPosition(0, 0, -40);  // at z = -10, behind the eye
  gl.Clear();
  buffer.Render();
  EXPECT_EQ(EmittedTags(gl), std::vector<int>{1});
}

// The view cone a frame culls against, as the buffer fills it in.
TRenderContextClip CameraClip(TNuvCamera& camera) {
  TRenderContextClip clip;
  clip.Origin = camera.AbsPosition();
  clip.Direction = camera.AbsViewDirection();
  clip.Direction.W = 0;
  Vec4Normalize(clip.Direction);
  clip.Radius = camera.ViewPortRadius();
  clip.FarDistance = camera.NearPlane() + camera.DepthOfView();
  return clip;
}

// The cone test measures a sphere's distance from the cone across, at the depth of its
// centre, not from the cone's surface: a large sphere beside the cone is culled although a
// part of it is in view. A subtree's sphere is widened so that what is in it and in view is
// kept.
TEST_F(FrameFixture, HierarchicalCullingKeepsAChildInViewAtTheEdgeOfALargeGroup) {
  buffer.Render();  // the projection sets the camera's radius of view
  const TRenderContextClip clip = CameraClip(*camera);
  ASSERT_GT(clip.Radius, 0);
  const float k = 1.1f * clip.Radius, slope = std::sqrt(1 + k * k);
  // The edge child 40 ahead, 0.8 beyond the widened cone (its radius is 0.87); the group
  // around it reaches 30 further outwards, away from the cone.
  const float depth = 40, across = k * depth + 0.8f, reach = 30;
  const TVector edge{across, 0, 10 - depth, 1};
  const TVector outwards{1 / slope, 0, k / slope, 0};  // across, and back towards the eye
  const TVector middle = Vec4Add(edge, Vec4Scaled(outwards, reach));
  auto* group = scene.ObjectRoot()->CreateChild<TTagged>();
  group->Tag = 1;
  group->Position()->SetPosition(middle.X, middle.Y, middle.Z);
  auto* inView = group->CreateChild<TTagged>();
  inView->Tag = 2;
  inView->Position()->SetPosition(-reach / slope, 0, -reach * k / slope);
  auto* beyond = group->CreateChild<TTagged>();
  beyond->Tag = 3;
  beyond->Position()->SetPosition(reach / slope, 0, reach * k / slope);
  // The premises: the child is kept by its own test, the group's own sphere is culled.
  EXPECT_FALSE(SphereOutsideViewCone(inView->AbsPosition(), 0.5f * std::sqrt(3.0f), clip));
  TAffineVector centre;
  float radius;
  group->PlacedBoxSphere(centre, radius);
  EXPECT_TRUE(SphereOutsideViewCone(centre, radius, clip));

  for (auto mode : {vcObjectBased, vcHierarchical}) {
    SCOPED_TRACE(mode == vcObjectBased ? "object-based" : "hierarchical");
    scene.SetVisibilityCulling(mode);
    gl.Clear();
    buffer.Render();
    const std::vector<int> tags = EmittedTags(gl);
    EXPECT_NE(std::find(tags.begin(), tags.end(), 2), tags.end());
  }
}

// Object-based culling decides for many children at once (in blocks, four spheres at a
// time): what it draws must be what each object's own test gives, in walk order, over
// blocks and their remainders, with hidden children, children exempt from culling and
// culled children whose own children are in view, and after changes between frames.
TEST_F(FrameFixture, ObjectBasedCullingOfManyChildrenDrawsWhatEachObjectsTestGives) {
  scene.SetVisibilityCulling(vcObjectBased);
  buffer.Render();  // the projection sets the camera's radius of view
  const TRenderContextClip clip = CameraClip(*camera);
  const float radius = 0.5f * std::sqrt(3.0f);  // a unit cube's, unscaled
  std::mt19937 random(77);
  std::uniform_real_distribution<float> across(-30, 30), along(-60, 40);
  auto* parent = scene.ObjectRoot()->CreateChild<TTagged>();
  parent->Tag = 10000;
  parent->SetObjectStyle(parent->ObjectStyle() | sfNoCulling);
  std::vector<TTagged*> children;
  for (int i = 0; i < 203; ++i) {  // three blocks of 64 and 11 more
    auto* child = parent->CreateChild<TTagged>();
    child->Tag = i;
    child->Position()->SetPosition(across(random), across(random), along(random));
    if (i % 7 == 3) child->SetVisible(false);
    if (i % 11 == 5) child->SetObjectStyle(child->ObjectStyle() | sfNoCulling);
    if (i % 13 == 8) {
      auto* grandchild = child->CreateChild<TTagged>();
      grandchild->Tag = 1000 + i;
      grandchild->Position()->SetPosition(across(random), across(random), along(random));
    }
    children.push_back(child);
  }
  const auto kept = [&](TNuvBaseSceneObject* o) {
    return (o->ObjectStyle() & sfNoCulling) || !SphereOutsideViewCone(o->AbsPosition(), radius, clip);
  };
  const auto expected = [&] {
    std::vector<int> tags{10000};
    for (TTagged* child : children) {
      if (!child->Visible()) continue;
      if (kept(child)) tags.push_back(static_cast<int>(child->Tag));
      for (int g = 0; g < child->Count(); ++g)
        if (kept(child->Children(g))) tags.push_back(static_cast<int>(child->Children(g)->Tag));
    }
    return tags;
  };
  std::vector<int> tags = expected();
  ASSERT_GT(tags.size(), 20u);
  ASSERT_LT(tags.size(), 180u);
  EXPECT_EQ(DrawnTags(), tags);
  EXPECT_EQ(DrawnTags(), tags);  // from the kept records
  // Changes between frames: moves, shown and hidden, exempted, a grandchild moved into view.
  for (int i = 0; i < 203; i += 5) children[i]->Position()->SetPosition(across(random), across(random), along(random));
  for (int i = 1; i < 203; i += 9) children[i]->SetVisible(!children[i]->Visible());
  children[2]->SetObjectStyle(children[2]->ObjectStyle() | sfNoCulling);
  children[8]->Children(0)->Position()->SetPosition(0, 0, -20);
  tags = expected();
  EXPECT_EQ(DrawnTags(), tags);
  EXPECT_EQ(DrawnTags(), tags);
}

// Hierarchical culling decides for many children at once as well: a leaf by the sphere
// around its placed box, four at a time; hidden leaves, leaves exempt from culling, and a
// group in view and one behind the eye among them, before and after changes.
TEST_F(FrameFixture, HierarchicalCullingOfManyChildrenDrawsWhatEachObjectsTestGives) {
  scene.SetVisibilityCulling(vcHierarchical);
  buffer.Render();  // the projection sets the camera's radius of view
  const TRenderContextClip clip = CameraClip(*camera);
  std::mt19937 random(78);
  std::uniform_real_distribution<float> across(-30, 30), along(-60, 40), scale(0.5f, 3);
  auto* parent = scene.ObjectRoot()->CreateChild<TTagged>();
  parent->Tag = 10000;
  parent->SetObjectStyle(parent->ObjectStyle() | sfNoCulling);
  std::vector<TTagged*> children;
  const int inViewGroup = 70, behindGroup = 130;  // each with one child near it
  for (int i = 0; i < 203; ++i) {
    auto* child = parent->CreateChild<TTagged>();
    child->Tag = i;
    children.push_back(child);
    if (i == inViewGroup || i == behindGroup) {
      child->Position()->SetPosition(0, 0, i == inViewGroup ? -20.0f : 200.0f);
      child->CreateChild<TTagged>()->Tag = 1000 + i;
      child->Children(0)->Position()->SetPosition(1, 0, 0);
      continue;
    }
    child->Position()->SetPosition(across(random), across(random), along(random));
    const float s = scale(random);
    child->Scale()->SetValue({s, s, s, 0});
    if (i % 7 == 3) child->SetVisible(false);
    if (i % 11 == 5) child->SetObjectStyle(child->ObjectStyle() | sfNoCulling);
  }
  const auto expected = [&] {
    std::vector<int> tags{10000};
    for (TTagged* child : children) {
      if (!child->Visible()) continue;
      const int tag = static_cast<int>(child->Tag);
      if (tag == inViewGroup) tags.insert(tags.end(), {tag, 1000 + tag});
      if (tag == inViewGroup || tag == behindGroup) continue;
      TAffineVector centre;
      float radius;
      child->PlacedBoxSphere(centre, radius);
      if ((child->ObjectStyle() & sfNoCulling) || !SphereOutsideViewCone(centre, radius, clip)) tags.push_back(tag);
    }
    return tags;
  };
  std::vector<int> tags = expected();
  ASSERT_GT(tags.size(), 20u);
  ASSERT_LT(tags.size(), 180u);
  EXPECT_EQ(DrawnTags(), tags);
  EXPECT_EQ(DrawnTags(), tags);  // from the kept records and boxes
  for (int i = 0; i < 203; i += 5)
    if (i != inViewGroup && i != behindGroup)
      children[i]->Position()->SetPosition(across(random), across(random), along(random));
  for (int i = 1; i < 203; i += 9) children[i]->SetVisible(!children[i]->Visible());
  children[2]->SetObjectStyle(children[2]->ObjectStyle() | sfNoCulling);
  children[3]->Scale()->SetValue({40, 40, 40, 0});
  tags = expected();
  EXPECT_EQ(DrawnTags(), tags);
  EXPECT_EQ(DrawnTags(), tags);
}

// Drawing a child may move, hide or show its siblings: the walk decided for a whole block of
// children before drawing any, so those not drawn yet are decided again as they are now.
TEST_F(FrameFixture, ObjectBasedCullingFollowsSiblingsChangedWhileDrawing) {
  struct THook : TTagged {
    using TTagged::TTagged;
    std::function<void()> OnDraw;
    void EmitGeometry(TRenderContextInfo& rci) override {
      TTagged::EmitGeometry(rci);
      if (OnDraw) OnDraw();
    }
  };
  scene.SetVisibilityCulling(vcObjectBased);
  struct Case {
    const char* name;
    std::function<void(std::vector<THook*>&)> change;  // made by child 0 when it is drawn
    std::vector<int> drawn;                             // of children 1, 2, 70 and 71
  };
  // Child 1 and 70 out of view (behind the eye), 2 and 71 in view; 70 and 71 in the
  // second block of children, the others in the first with the drawing child.
  const Case cases[] = {
      {"nothing changes", [](std::vector<THook*>&) {}, {2, 71}},
      {"a later sibling moves into view",
       [](std::vector<THook*>& c) { c[1]->Position()->SetPosition(0, 0, -5); }, {1, 2, 71}},
      {"a later sibling moves out of view",
       [](std::vector<THook*>& c) { c[2]->Position()->SetPosition(0, 0, 50); }, {71}},
      {"a later sibling is hidden", [](std::vector<THook*>& c) { c[2]->SetVisible(false); }, {71}},
      {"a sibling in the next block moves into view",
       [](std::vector<THook*>& c) { c[70]->Position()->SetPosition(0, 0, -5); }, {2, 70, 71}},
      {"a later sibling grows into view",
       [](std::vector<THook*>& c) { c[1]->Scale()->SetValue({60, 60, 60, 0}); }, {1, 2, 71}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<THook*> children;
    for (int i = 0; i < 80; ++i) {
      auto* child = scene.ObjectRoot()->CreateChild<THook>();
      child->Tag = i;
      const bool inView = i == 0 || i == 2 || i == 71;
      child->Position()->SetPosition(0, 0, inView ? -5.0f : 50.0f);
      children.push_back(child);
    }
    buffer.Render();  // every record up to date
    children[0]->OnDraw = [&] {
      children[0]->OnDraw = nullptr;
      c.change(children);
    };
    gl.Clear();
    buffer.Render();
    std::vector<int> expected{0};
    expected.insert(expected.end(), c.drawn.begin(), c.drawn.end());
    EXPECT_EQ(EmittedTags(gl), expected);
    scene.ObjectRoot()->FreeChildren();
  }
}

// The sphere hierarchical culling tests holds every corner of every object below, however
// they are placed: turned, scaled unevenly, sheared.
TEST(SceneHierarchicalSphere, HoldsEveryCornerOfTheSubtree) {
  TNuvScene scene(nullptr);
  auto* top = scene.ObjectRoot()->CreateChild<TNuvBaseSceneObject>();
  top->Position()->SetPosition(3, -2, 7);
  top->Scale()->SetValue({4, 0.25f, 1, 0});  // turned children below it are sheared
  std::vector<TNuvBaseSceneObject*> objects{top};
  // Children on a circle (the box's corners are farther out than they are), each turned
  // about z and scaled unevenly; one of them with children on a circle of its own.
  auto ring = [&](TNuvBaseSceneObject* parent, float radius) {
    for (int i = 0; i < 6; ++i) {
      auto* child = parent->CreateChild<TNuvBaseSceneObject>();
      const float a = 1.047f * static_cast<float>(i);
      child->Position()->SetPosition(radius * std::cos(a), radius * std::sin(a), 0);
      child->Up()->SetDirection(std::sin(a + 0.8f), std::cos(a + 0.8f), 0);
      child->Scale()->SetValue({1, 3, 0.25f, 0});
      objects.push_back(child);
    }
  };
  ring(top, 10);
  ring(objects[2], 6);
  for (TNuvBaseSceneObject* o : objects) {
    TAffineVector centre;
    float radius;
    o->PlacedBoxSphere(centre, radius);
    // Every object at or below o: its own box's corners, placed.
    std::vector<TNuvBaseSceneObject*> below{o};
    for (std::size_t k = 0; k < below.size(); ++k)
      for (int c = 0; c < below[k]->Count(); ++c) below.push_back(below[k]->Children(c));
    for (TNuvBaseSceneObject* b : below) {
      const TVector e = b->UnscaledHalfExtents();
      for (int corner = 0; corner < 8; ++corner) {
        const TVector p{corner & 1 ? e.X : -e.X, corner & 2 ? e.Y : -e.Y, corner & 4 ? e.Z : -e.Z, 1};
        EXPECT_LE(Vec3Distance(Vec3FromVec4(b->LocalToAbs(p)), centre), radius * 1.0001f);
      }
    }
  }
}

// A tagged object whose extents can change.
class TSized : public TTagged {
public:
  using TTagged::TTagged;
  void SetHalf(float half) {
    FHalf = half;
    GeometryChanged();
  }
  TVector UnscaledHalfExtents() const override { return {FHalf, FHalf, FHalf, 0}; }

private:
  float FHalf = 0.5f;
};

// The cull data kept between frames (each parent's entries for its children, the cached
// hierarchical boxes) follows every kind of change: after each, a frame draws what it draws
// for a tree built afresh in the changed state.
TEST_F(FrameFixture, CullingAfterAChangeDrawsWhatAFreshTreeDraws) {
  // The camera at z = 10 looks down -Z. G1 (tag 1) at the origin, in view; G2 (2) in it at
  // z = 40, behind the eye; L3 (3) in G2; L4 (4) in G1 at z = 30, behind the eye.
  struct TState {
    float l3Z = 0;       // in G2's axes; -60: in view
    int l3Parent = 2;    // 2: G2, 1: G1, 0: removed
    float l4Half = 0.5f;
    float l4Scale = 1;
    bool l5 = false;     // a second child of G2, in view
    float g1Z = 0;
    bool g1Visible = true;
  };
  struct TTree {
    TSized *g1, *g2, *l3, *l4;
  };
  auto build = [&](const TState& s) {
    TTree t{};
    t.g1 = scene.ObjectRoot()->CreateChild<TSized>();
    t.g1->Tag = 1;
    t.g1->Position()->SetPosition(0, 0, s.g1Z);
    t.g1->SetVisible(s.g1Visible);
    t.g2 = t.g1->CreateChild<TSized>();
    t.g2->Tag = 2;
    t.g2->Position()->SetPosition(0, 0, 40);
    if (s.l3Parent != 0) {
      t.l3 = (s.l3Parent == 2 ? t.g2 : t.g1)->CreateChild<TSized>();
      t.l3->Tag = 3;
      t.l3->Position()->SetPosition(0, 0, s.l3Z);
    }
    t.l4 = t.g1->CreateChild<TSized>();
    t.l4->Tag = 4;
    t.l4->Position()->SetPosition(0, 0, 30);
    t.l4->SetHalf(s.l4Half);
    t.l4->Scale()->SetValue({s.l4Scale, s.l4Scale, s.l4Scale, 0});
    if (s.l5) {
      auto* l5 = t.g2->CreateChild<TSized>();
      l5->Tag = 5;
      l5->Position()->SetPosition(0, 0, -60);
    }
    return t;
  };
  auto drawn = [&](TNuvVisibilityCulling mode) {
    scene.SetVisibilityCulling(mode);
    gl.Clear();
    buffer.Render();
    return EmittedTags(gl);
  };
  struct Case {
    const char* name;
    TState before, after;
    std::function<void(TTree&)> change;
  };
  const TState inView{.l3Z = -60};
  const Case cases[] = {
      {"a grandchild moves into view", {}, inView, [](TTree& t) { t.l3->Position()->SetZ(-60); }},
      {"a grandchild moves out of view", inView, {}, [](TTree& t) { t.l3->Position()->SetZ(0); }},
      {"a leaf's extents grow", {}, {.l4Half = 25}, [](TTree& t) { t.l4->SetHalf(25); }},
      {"a leaf's scale grows", {}, {.l4Scale = 40},
       [](TTree& t) { t.l4->Scale()->SetValue({40, 40, 40, 0}); }},
      {"a child in view is added", {}, {.l5 = true},
       [](TTree& t) {
         auto* l5 = t.g2->CreateChild<TSized>();
         l5->Tag = 5;
         l5->Position()->SetPosition(0, 0, -60);
       }},
      {"the child in view is removed", inView, {.l3Parent = 0}, [](TTree& t) { delete t.l3; }},
      {"the child in view is moved to another parent", inView, {.l3Z = -60, .l3Parent = 1},
       [](TTree& t) { t.l3->Reparent(t.g1); }},
      {"the top group moves", inView, {.l3Z = -60, .g1Z = 300}, [](TTree& t) { t.g1->Position()->SetZ(300); }},
      {"the top group is hidden", inView, {.l3Z = -60, .g1Visible = false}, [](TTree& t) { t.g1->SetVisible(false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTree tree = build(c.before);
    const std::vector<int> beforeObject = drawn(vcObjectBased), beforeHierarchy = drawn(vcHierarchical);
    c.change(tree);
    const std::vector<int> object = drawn(vcObjectBased), hierarchy = drawn(vcHierarchical);
    delete tree.g1;
    build(c.after);
    const std::vector<int> freshObject = drawn(vcObjectBased), freshHierarchy = drawn(vcHierarchical);
    scene.ObjectRoot()->FreeChildren();
    EXPECT_EQ(object, freshObject);
    EXPECT_EQ(hierarchy, freshHierarchy);
    EXPECT_TRUE(beforeObject != object || beforeHierarchy != hierarchy) << "the change changes what is drawn";
  }
}

// Wide sibling lists are culled from each parent's records several spheres a step: every
// child drawn is the one its own one-sphere test keeps, whatever the list's length (steps
// of eight, of four and single ones), with the packed paths on and off. The children are
// scaled, sized, hidden, exempt from culling or have children of their own at random.
TEST_F(FrameFixture, WideSiblingListsDrawWhatEachObjectsOwnTestKeeps) {
  scene.SetVisibilityCulling(vcObjectBased);
  buffer.Render();  // the projection sets the camera's radius of view
  const TRenderContextClip clip = CameraClip(*camera);
  struct Case {
    const char* name;
    int children;
    unsigned seed;
  };
  const Case cases[] = {
      {"one", 1, 1},          {"three", 3, 2},      {"seven", 7, 3},          {"eight", 8, 4},
      {"thirteen", 13, 5},    {"sixty-three", 63, 6}, {"sixty-four", 64, 7}, {"sixty-nine", 69, 8},
      {"three hundred", 300, 9},
  };
  const bool savedSIMD = UseSIMD;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(c.seed);
    std::uniform_real_distribution<float> across(-30, 30), along(-80, 40), size(0.1f, 6), scale(0.3f, 3);
    auto* parent = scene.ObjectRoot()->CreateChild<TSized>();
    parent->Tag = 100000;
    parent->SetObjectStyle(parent->ObjectStyle() | sfNoCulling);
    std::vector<TSized*> objects;
    for (int i = 0; i < c.children; ++i) {
      auto* child = parent->CreateChild<TSized>();
      child->Tag = i;
      child->Position()->SetPosition(across(random), across(random), along(random));
      child->SetHalf(size(random));
      if (random() % 3 == 0) child->Scale()->SetValue({scale(random), scale(random), scale(random), 0});
      if (random() % 9 == 0) child->SetVisible(false);
      if (random() % 11 == 0) child->SetObjectStyle(child->ObjectStyle() | sfNoCulling);
      if (random() % 10 == 0) {
        auto* grandchild = child->CreateChild<TSized>();
        grandchild->Tag = 10000 + i;
        grandchild->Position()->SetPosition(across(random), across(random), along(random));
      }
      objects.push_back(child);
    }
    // Each object's own test: the sphere of its largest scaled half extent, times the length
    // of its scale, about its absolute position.
    const auto kept = [&](TNuvBaseSceneObject* o) {
      const TVector s = o->Scale()->Value();
      const TVector e = o->UnscaledHalfExtents();
      const float radius = std::max({e.X * s.X, e.Y * s.Y, e.Z * s.Z}) * Vec3Length(s);
      return (o->ObjectStyle() & sfNoCulling) || !SphereOutsideViewCone(o->AbsPosition(), radius, clip);
    };
    std::vector<int> expected{100000};
    int culled = 0;
    for (TSized* child : objects) {
      if (!child->Visible()) continue;
      if (kept(child))
        expected.push_back(static_cast<int>(child->Tag));
      else
        ++culled;
      for (int g = 0; g < child->Count(); ++g)
        if (kept(child->Children(g))) expected.push_back(static_cast<int>(child->Children(g)->Tag));
    }
    if (c.children >= 64) {
      ASSERT_GT(culled, c.children / 10);
      ASSERT_GT(expected.size(), static_cast<std::size_t>(c.children / 10));
    }
    for (bool packed : {true, false}) {
      SCOPED_TRACE(packed ? "packed" : "one by one");
      UseSIMD = packed && savedSIMD;
      EXPECT_EQ(DrawnTags(), expected);
      EXPECT_EQ(DrawnTags(), expected);  // from the kept records
    }
    UseSIMD = savedSIMD;
    delete parent;
  }
}

// The records a parent keeps of a long list of children follow each change to one of them
// (in the middle of a packed step) or to the list: after each, both cullings draw what they
// draw for the same tree built afresh.
TEST_F(FrameFixture, WideSiblingRecordsFollowEveryChange) {
  struct TChild {
    float x, y, z, half = 0.5f, scale = 1;
    bool visible = true, deleted = false, first = false;
    int group = 0;
  };
  constexpr int kChildren = 100;
  std::vector<TChild> start;
  std::mt19937 random(90);
  std::uniform_real_distribution<float> across(-60, 60), along(-80, 40);
  // Small and large children by turns: a record read for its neighbour's decides otherwise.
  for (int i = 0; i < kChildren; ++i)
    start.push_back({across(random), across(random), along(random), i % 2 ? 0.2f : 12.0f});
  // The child most changes are made to: behind the eye, in the sixth lane of its step of
  // eight; the next one is in view.
  constexpr int kChanged = 37;
  start[kChanged] = {0, 0, 40};
  constexpr int kInView = kChanged + 1;
  start[kInView] = {0, 2, -25};
  struct TTree {
    TSized* groups[2];
    std::vector<TSized*> children;  // by index into the description (null: not built)
  };
  // Both groups at the origin: a child moved from one to the other stays where it was.
  auto build = [&](const std::vector<TChild>& description, float groupZ) {
    TTree t{};
    for (int g = 0; g < 2; ++g) {
      t.groups[g] = scene.ObjectRoot()->CreateChild<TSized>();
      t.groups[g]->Tag = 1000 + g;
      t.groups[g]->SetHalf(0);
    }
    t.groups[0]->Position()->SetZ(groupZ);
    t.children.assign(description.size(), nullptr);
    for (bool first : {true, false})
      for (std::size_t i = 0; i < description.size(); ++i) {
        const TChild& d = description[i];
        if (d.deleted || d.first != first) continue;
        auto* child = t.groups[d.group]->CreateChild<TSized>();
        child->Tag = static_cast<std::intptr_t>(i);
        child->Position()->SetPosition(d.x, d.y, d.z);
        child->SetHalf(d.half);
        if (d.scale != 1) child->Scale()->SetValue({d.scale, d.scale, d.scale, 0});
        child->SetVisible(d.visible);
        t.children[i] = child;
      }
    return t;
  };
  auto drawn = [&](TNuvVisibilityCulling mode) {
    scene.SetVisibilityCulling(mode);
    std::vector<int> tags = DrawnTags();
    std::sort(tags.begin(), tags.end());  // a moved child draws after its new siblings
    return tags;
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<TChild>&, float&)> describe;  // the tree after the change
    std::function<void(TTree&)> change;
  };
  const Case cases[] = {
      {"it moves into view", [](auto& d, float&) { d[kChanged].z = -20; },
       [](TTree& t) { t.children[kChanged]->Position()->SetZ(-20); }},
      {"it grows into view", [](auto& d, float&) { d[kChanged].half = 60; },
       [](TTree& t) { t.children[kChanged]->SetHalf(60); }},
      {"it is scaled into view", [](auto& d, float&) { d[kChanged].scale = 8; },
       [](TTree& t) { t.children[kChanged]->Scale()->SetValue({8, 8, 8, 0}); }},
      {"its group moves", [](auto&, float& groupZ) { groupZ = -70; },
       [](TTree& t) { t.groups[0]->Position()->SetZ(-70); }},
      {"its neighbour in view is hidden", [](auto& d, float&) { d[kInView].visible = false; },
       [](TTree& t) { t.children[kInView]->SetVisible(false); }},
      {"a child before it is deleted, then it moves into view",
       [](auto& d, float&) { d[3].deleted = true, d[kChanged].z = -20; },
       [](TTree& t) {
         delete t.children[3];
         t.children[kChanged]->Position()->SetZ(-20);
       }},
      {"a child in view is inserted first, then it moves into view",
       [](auto& d, float&) {
         d.push_back({0, 1, -20});
         d.back().first = true;
         d[kChanged].z = -20;
       },
       [](TTree& t) {
         auto* child = t.groups[0]->CreateChildFirst<TSized>();
         child->Tag = kChildren;
         child->Position()->SetPosition(0, 1, -20);
         t.children[kChanged]->Position()->SetZ(-20);
       }},
      {"it moves into view and to the other group", [](auto& d, float&) { d[kChanged].z = -20, d[kChanged].group = 1; },
       [](TTree& t) {
         t.children[kChanged]->Position()->SetZ(-20);
         t.children[kChanged]->Reparent(t.groups[1]);
       }},
      {"it moves to the other group, then into view", [](auto& d, float&) { d[kChanged].z = -20, d[kChanged].group = 1; },
       [](TTree& t) {
         t.children[kChanged]->Reparent(t.groups[1]);
         t.children[kChanged]->Position()->SetZ(-20);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TChild> after = start;
    float groupZ = 0;
    c.describe(after, groupZ);
    TTree tree = build(start, 0);
    const std::vector<int> before = drawn(vcObjectBased);
    drawn(vcHierarchical);
    c.change(tree);
    const std::vector<int> object = drawn(vcObjectBased), hierarchy = drawn(vcHierarchical);
    scene.ObjectRoot()->FreeChildren();
    build(after, groupZ);
    const std::vector<int> freshObject = drawn(vcObjectBased), freshHierarchy = drawn(vcHierarchical);
    scene.ObjectRoot()->FreeChildren();
    EXPECT_EQ(object, freshObject);
    EXPECT_EQ(hierarchy, freshHierarchy);
    EXPECT_NE(before, object) << "the change changes what is drawn";
  }
}

// A culled object without children is passed over without a single call; the classes that
// keep the base's RenderContent do nothing else when culled either.
TEST_F(FrameFixture, ObjectsThatDrawNothingWhenCulledSayTheyDoNot) {
  camera->Direction()->SetDirection(0, 0, 1);  // away from the origin, where the objects are
  scene.SetVisibilityCulling(vcObjectBased);
  buffer.Render();
  gl.Clear();
  buffer.Render();
  const TStrings emptyFrame = gl.Texts();
  for (const std::string& name : RegisteredSceneObjectClasses()) {
    SCOPED_TRACE(name);
    TNuvBaseSceneObject* o = CreateSceneObject(name, nullptr);
    scene.ObjectRoot()->AppendChild(o);
    // Lights and cameras take part in the frame outside the walk.
    if (o->DrawsWhenCulled() || (o->ObjectStyle() & (sfNoCulling | sfNoDepthTest)) ||
        dynamic_cast<TNuvLightSource*>(o) || dynamic_cast<TNuvCamera*>(o)) {
      delete o;
      continue;
    }
    buffer.Render();  // the first frame may build what the object keeps
    gl.Clear();
    buffer.Render();
    EXPECT_EQ(gl.Texts(), emptyFrame) << "the walk passes over it";
    // Rendered on its own, it only sets its matrix up and back.
    TRenderContextInfo rci;
    rci.Scene = &scene;
    rci.CullMode = vcObjectBased;
    rci.Clip = CameraClip(*camera);
    gl.Clear();
    o->RenderObject(rci);
    std::vector<std::string> names;
    for (const auto& call : gl.Calls()) names.push_back(call.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"glPushMatrix", "glMultMatrixf", "glPopMatrix"}));
    delete o;
  }
}

// ---------------------------------------------------------------------------------------
// Placement

void ExpectNear(const TVector& v, const TVector& expected, float tol = 1e-5f) {
  EXPECT_NEAR(v.X, expected.X, tol);
  EXPECT_NEAR(v.Y, expected.Y, tol);
  EXPECT_NEAR(v.Z, expected.Z, tol);
  EXPECT_NEAR(v.W, expected.W, tol);
}

// The parent's axes are turned (up along +X), so the reference axes of each mode differ.
// A change of angle from a to v is a right-handed turn by v - a about the axis.
TEST(ScenePlacementModes, AngleSettersRotateAboutTheAxesOfTheirMode) {
  struct Case {
    const char* name;
    TTransformationMode mode;
    bool withParent;
    int angle;  // 0 pitch, 1 turn, 2 roll
    TVector up, direction, position;
  };
  const Case cases[] = {
      {"turn, local axes", tmLocal, true, 1, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 5, 1}},
      {"pitch, local axes", tmLocal, true, 0, {0, 0, -1, 0}, {0, 1, 0, 0}, {0, 0, 5, 1}},
      {"roll, local axes", tmLocal, true, 2, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 5, 1}},
      {"turn about the parent's up", tmParentNoPos, true, 1, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, 5, 1}},
      {"turn about the parent's up, moving", tmParentWithPos, true, 1, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, -5, 0, 1}},
      {"parent modes without a parent use the own axes", tmParentWithPos, false, 1, {0, 1, 0, 0}, {1, 0, 0, 0},
       {5, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNuvScene scene(nullptr);
    auto* parent = scene.ObjectRoot()->CreateChild<TNuvBaseSceneObject>();
    parent->Up()->SetDirection(1, 0, 0);
    ASSERT_EQ(parent->Up()->Value().X, 1);
    std::unique_ptr<TNuvBaseSceneObject> loose;
    TNuvBaseSceneObject* o = nullptr;
    if (c.withParent) {
      o = parent->CreateChild<TNuvBaseSceneObject>();
    } else {
      loose = std::make_unique<TNuvBaseSceneObject>(nullptr);
      o = loose.get();
    }
    o->Position()->SetPosition(0, 0, 5);
    o->SetTransformationMode(c.mode);
    if (c.angle == 0) o->SetPitchAngle(90);
    if (c.angle == 1) o->SetTurnAngle(90);
    if (c.angle == 2) o->SetRollAngle(90);
    ExpectNear(o->Up()->Value(), c.up);
    ExpectNear(o->Direction()->Value(), c.direction);
    ExpectNear(o->Position()->Value(), c.position);
  }
}

TEST(ScenePlacementModes, SetLocalMatrixKeepsWhatThePlacementCanExpress) {
  TNuvScene scene(nullptr);
  auto* o = scene.ObjectRoot()->CreateChild<TNuvBaseSceneObject>();
  // Rows: a row 0 that is not Up x Direction, up along +Y scaled 3, direction along +X
  // scaled 4, a position with w = 1.
  const TMatrix m{TVector{2, 0, 0, 0}, TVector{0, 3, 0, 0}, TVector{4, 0, 0, 0}, TVector{5, 6, 7, 1}};
  o->SetLocalMatrix(m);
  ExpectNear(o->Direction()->Value(), {1, 0, 0, 0});
  ExpectNear(o->Up()->Value(), {0, 1, 0, 0});
  ExpectNear(o->Scale()->Value(), {2, 3, 4, 0});
  ExpectNear(o->Position()->Value(), {5, 6, 7, 1});
  ExpectNear(o->AbsPosition(), {5, 6, 7, 1});
  // Rebuilt from the placement: row 0 becomes Up x Direction = -Z, scaled by 2.
  const TMatrix& local = o->LocalMatrix();
  ExpectNear(local[0], {0, 0, -2, 0});
  ExpectNear(local[1], {0, 3, 0, 0});
  ExpectNear(local[2], {4, 0, 0, 0});
  ExpectNear(local[3], {5, 6, 7, 1});
}

TEST(SceneTreeOwnership, AChildHasOneParentWhateverAddsIt) {
  TNuvScene scene(nullptr);
  auto* a = scene.ObjectRoot()->CreateChild<TNuvBaseSceneObject>();
  auto* b = scene.ObjectRoot()->CreateChild<TNuvBaseSceneObject>();
  auto* c = a->CreateChild<TNuvBaseSceneObject>();
  b->AppendChild(c);
  EXPECT_EQ(a->Count(), 0) << "taken from its old parent";
  EXPECT_EQ(c->Parent(), b);
  EXPECT_EQ(b->ChildList(), std::vector<TNuvBaseSceneObject*>{c});
  delete a;  // c has moved on: it stays
  ASSERT_EQ(b->Count(), 1);
  EXPECT_EQ(b->Children(0), c);

  // A child freed by a component owner of its own leaves the tree.
  {
    TComponent form(nullptr);
    b->AppendChild(new TNuvBaseSceneObject(&form));
    EXPECT_EQ(b->Count(), 2);
  }
  EXPECT_EQ(b->ChildList(), std::vector<TNuvBaseSceneObject*>{c});
}

// ---------------------------------------------------------------------------------------
// Ray hits

TEST(SceneRayHits, NearestVisibleHitDepthFirst) {
  TNuvScene scene(nullptr);
  auto* root = scene.ObjectRoot();
  auto place = [](TNuvBaseSceneObject* o, float x) {
    o->Position()->SetPosition(x, 0, 0);
    return o;
  };
  // Bounding spheres of radius 0.5 (the largest half extent) on the X axis; the ray comes from x = -10 along +X.
  auto* far = place(root->CreateChild<TNuvBaseSceneObject>(), 8);
  auto* hidden = place(root->CreateChild<TNuvBaseSceneObject>(), 0);
  place(hidden->CreateChild<TNuvBaseSceneObject>(), -6);  // nearest, but under an invisible parent
  hidden->SetVisible(false);
  auto* nested = place(far->CreateChild<TNuvBaseSceneObject>(), -4);  // at x = 4 under `far`
  auto* offRay = place(root->CreateChild<TNuvBaseSceneObject>(), -8);
  offRay->Position()->SetPosition(-8, 5, 0);

  TVector hit{}, normal{};
  EXPECT_EQ(scene.FindNearestRayHit({-10, 0, 0, 1}, {1, 0, 0, 0}, &hit, &normal), nested);
  ExpectNear(hit, {3.5f, 0, 0, 1});
  ExpectNear(normal, {-1, 0, 0, 0});
  EXPECT_EQ(scene.FindNearestRayHit({-10, 0, 0, 1}, {1, 0, 0, 0}), nested) << "hit and normal optional";

  // A tie keeps the first one found.
  auto* twin = place(root->CreateChild<TNuvBaseSceneObject>(), 4);
  EXPECT_EQ(scene.FindNearestRayHit({-10, 0, 0, 1}, {1, 0, 0, 0}), nested);
  (void)twin;
  // A miss leaves the outputs alone.
  hit = {9, 9, 9, 9};
  EXPECT_EQ(scene.FindNearestRayHit({-10, 0, 50, 1}, {1, 0, 0, 0}, &hit), nullptr);
  ExpectNear(hit, {9, 9, 9, 9});
}

// ---------------------------------------------------------------------------------------
// Fog

TEST_F(FrameFixture, FogApplySendsEachModesSettingsOnlyWhenChanged) {
  TNuvFogEnvironment* fog = buffer.FogEnvironment();
  fog->FogColor()->SetColor({0.1f, 0.2f, 0.3f, 0.4f});
  fog->SetFogStart(5);
  fog->SetFogEnd(50);
  const TStrings common = {"glFogfv(GL_FOG_COLOR, [0.1, 0.2, 0.3, 0.4])", "glFogf(GL_FOG_START, 5)",
                           "glFogf(GL_FOG_END, 50)"};
  struct Case { const char* name; TFogMode mode; TStrings first; };
  const Case cases[] = {
      {"linear", fmLinear, {"glFogi(GL_FOG_MODE, GL_LINEAR)"}},
      {"exp: density from the colour's alpha", fmExp, {"glFogi(GL_FOG_MODE, GL_EXP)", "glFogf(GL_FOG_DENSITY, 0.4)"}},
      {"exp2", fmExp2, {"glFogi(GL_FOG_MODE, GL_EXP2)", "glFogf(GL_FOG_DENSITY, 0.4)"}},
  };
  const auto fogCalls = [&] { return gl.Texts({"glFogi", "glFogf", "glFogfv", "glGetIntegerv"}); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fog->SetFogMode(c.mode);
    fog->FogColor()->SetColor({0.1f, 0.2f, 0.3f, 0.4f});  // changed, whatever the mode was
    gl.Clear();
    fog->Apply();
    TStrings expected = c.first;
    expected.insert(expected.end(), common.begin(), common.end());
    EXPECT_EQ(fogCalls(), expected);
    gl.Clear();
    fog->Apply();
    EXPECT_TRUE(gl.Calls().empty()) << "unchanged: nothing sent";
  }
  // Assign marks it changed too, and the buffer applies it in the frame while fog is on.
  TNuvSceneBuffer other(nullptr);
  other.FogEnvironment()->SetFogEnd(70);
  fog->Assign(other.FogEnvironment());
  buffer.SetFogEnable(true);
  gl.Clear();
  buffer.Render();
  EXPECT_TRUE(gl.Contains("glEnable(GL_FOG)"));
  EXPECT_TRUE(gl.Contains("glFogf(GL_FOG_END, 70)")) << gl.Dump();
  EXPECT_TRUE(gl.Contains("glFogi(GL_FOG_MODE, GL_LINEAR)"));
  buffer.SetFogEnable(false);
  fog->SetFogStart(1);
  gl.Clear();
  buffer.Render();
  EXPECT_TRUE(gl.Contains("glDisable(GL_FOG)"));
  EXPECT_EQ(gl.Count("glFogf"), 0) << "fog off: not applied";

  // Without a context nothing is sent and the change waits for one.
  buffer.DestroyContext();
  gl.Clear();
  fog->Apply();
  EXPECT_TRUE(gl.Calls().empty());
  buffer.CreateContext(TNuvDevice{}, true);
  gl.Clear();
  fog->Apply();
  EXPECT_TRUE(gl.Contains("glFogf(GL_FOG_START, 1)")) << gl.Dump();
}

TEST_F(FrameFixture, FogDistanceModesAndTheRememberedDriverDefault) {
  TNuvFogEnvironment* fog = buffer.FogEnvironment();
  const auto distanceCalls = [&] {
    TStrings out;
    for (const auto& t : gl.Texts({"glFogi", "glGetIntegerv"}))
      if (t.find("GL_FOG_MODE") == std::string::npos) out.push_back(t);
    return out;
  };
  // Without the extension no distance mode is sent.
  fog->SetFogDistance(fdEyeRadial);
  gl.Clear();
  fog->Apply();
  EXPECT_TRUE(distanceCalls().empty());

  GLExt.NV_fog_distance = true;
  struct Case { const char* name; TFogDistance distance; std::string call; };
  const Case cases[] = {
      {"eye radial", fdEyeRadial, "glFogi(GL_FOG_DISTANCE_MODE_NV, GL_EYE_RADIAL_NV)"},
      {"eye plane", fdEyePlane, "glFogi(GL_FOG_DISTANCE_MODE_NV, GL_EYE_PLANE_ABSOLUTE_NV)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fog->SetFogDistance(c.distance);
    fog->SetFogStart(fog->FogStart() + 1);
    gl.Clear();
    fog->Apply();
    EXPECT_EQ(distanceCalls(), TStrings{c.call});
  }
  // fdDefault: the driver's mode is read once per process and sent on later applications.
  gl.SetInteger(GL_FOG_DISTANCE_MODE_NV, {GL_EYE_PLANE_ABSOLUTE_NV});
  fog->SetFogDistance(fdDefault);
  gl.Clear();
  fog->Apply();
  const TStrings first = distanceCalls();
  ASSERT_EQ(first.size(), 1u);
  std::string remembered;
  if (first[0].rfind("glGetIntegerv(GL_FOG_DISTANCE_MODE_NV", 0) == 0)
    remembered = "glFogi(GL_FOG_DISTANCE_MODE_NV, GL_EYE_PLANE_ABSOLUTE_NV)";
  else
    remembered = first[0];  // read by an earlier test of this process
  EXPECT_EQ(remembered.rfind("glFogi(GL_FOG_DISTANCE_MODE_NV, ", 0), 0u) << remembered;
  for (int i = 0; i < 2; ++i) {
    gl.SetInteger(GL_FOG_DISTANCE_MODE_NV, {GL_EYE_RADIAL_NV});  // not read again
    fog->SetFogStart(fog->FogStart() + 1);
    gl.Clear();
    fog->Apply();
    EXPECT_EQ(distanceCalls(), TStrings{remembered});
  }

  fog->SetFogDistance(static_cast<TFogDistance>(7));
  EXPECT_EQ(MessageOf([&] { fog->Apply(); }).rfind("Assertion failure", 0), 0u);
}

TEST(SceneFog, OwnerCheckAndStreamDefaults) {
  TNuvScene notABuffer(nullptr);
  EXPECT_EQ(MessageOf([&] { TNuvFogEnvironment fog(&notABuffer); }), "Invalid class typecast");
  EXPECT_EQ(MessageOf([&] { TNuvFogEnvironment fog(nullptr); }), "Invalid class typecast");

  TNuvSceneBuffer buffer(nullptr);
  TNuvFogEnvironment* fog = buffer.FogEnvironment();
  EXPECT_EQ(fog->FogStart(), 10);
  EXPECT_EQ(fog->FogEnd(), 1000);
  EXPECT_EQ(fog->FogMode(), fmLinear);
  EXPECT_EQ(fog->FogDistance(), fdDefault);
  EXPECT_TRUE(fog->IsAtDefaultValues());
  struct Case { const char* name; std::function<void(TNuvFogEnvironment*)> change; };
  const Case cases[] = {
      {"colour", [](TNuvFogEnvironment* f) { f->FogColor()->SetColor({0, 0, 0, 0.5f}); }},
      {"start", [](TNuvFogEnvironment* f) { f->SetFogStart(11); }},
      {"end", [](TNuvFogEnvironment* f) { f->SetFogEnd(999); }},
      {"mode", [](TNuvFogEnvironment* f) { f->SetFogMode(fmExp2); }},
      {"distance", [](TNuvFogEnvironment* f) { f->SetFogDistance(fdEyePlane); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TNuvSceneBuffer b(nullptr);
    int changes = 0;
    b.OnChange = [&](TObject*) { ++changes; };
    c.change(b.FogEnvironment());
    EXPECT_FALSE(b.FogEnvironment()->IsAtDefaultValues());
    EXPECT_EQ(changes, 1) << "the change reaches the buffer";
    TNuvSceneBuffer copy(nullptr);
    copy.SetFogEnvironment(b.FogEnvironment());
    EXPECT_FALSE(copy.FogEnvironment()->IsAtDefaultValues());
  }
  int changes = 0;
  buffer.OnChange = [&](TObject*) { ++changes; };
  fog->SetFogStart(10);
  fog->SetFogColor(nullptr);
  EXPECT_EQ(changes, 0) << "an equal value and a nil colour change nothing";
}

}  // namespace
