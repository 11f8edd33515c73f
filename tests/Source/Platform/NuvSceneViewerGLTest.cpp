/*
 * Checks the scene viewer widget against a real X server: what its child window shows, when it
 * repaints, and how its GL context and window come and go. The fixture builds a small scene with a
 * red quad, a camera and a light, puts a viewer inside a top-level widget, and counts frames
 * through the buffer's AfterRender. Tests usually show the window, reset the counter, change
 * something, pump events until a frame arrives and then read pixels back from X. X errors are
 * counted throughout and must be zero at the end. The last tests cover ownership and creation by
 * class name, without the fixture.
 */
#include <gtest/gtest.h>
#include "TestApplication.h"
#include "TestQuad.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include <Nuv/NuvGLXContext.h>
#include <Nuv/NuvScene.h>
#include <Nuv/NuvSceneViewer.h>
#include "OpenGL12Calls.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "ViewerPixels.h"
#include <GL/glxtokens.h>

using namespace nuv;

namespace {

QApplication& App() { return TestApplication(); }

int XErrors = 0;
// Xlib's default handler ends the process on an error; this one counts it and lets the test go on.
// Xlib takes a plain function pointer, so the count has to be global.
int CountXError(Display*, XErrorEvent*) {
  ++XErrors;
  return 0;
}

using TQuad = TTestQuad;

using RGB = TWindowPixels::TRGB;

struct SceneViewerGL : ::testing::Test {
  // The application must exist before the first QWidget is made. The camera, quad and light are
  // children in the scene, and the viewer is a child of the top widget, so the raw pointers here
  // own nothing.
  SceneViewerGL() {
    App();
    camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
    camera->Position()->SetPosition(0, 0, 20);
    quad = scene.ObjectRoot()->CreateChild<TQuad>();
    quad->Material()->FrontProperties()->Diffuse()->SetColor({1, 0, 0, 1});
    light = scene.ObjectRoot()->CreateChild<TNuvLightSource>();
    light->SetLightStyle(lsParallel);
    light->SpotDirection()->SetDirection(0, 0, 1);
    top = std::make_unique<QWidget>();
    top->resize(160, 120);
    viewer = new TNuvSceneViewer(top.get());
    viewer->setGeometry(0, 0, 160, 120);
    viewer->SetCamera(camera);
    viewer->Buffer()->SetBackgroundColor(0x00402010);  // B=0x40, G=0x20, R=0x10
    viewer->Buffer()->AfterRender = [this](TObject*) { ++renders; };
    oldHandler = XSetErrorHandler(CountXError);
    XErrors = 0;
  }
  // The order matters: the widgets go first, while the scene and camera they use are still alive.
  // XSync then makes the server deliver errors caused by that teardown, and only after the count
  // is checked does the old handler return.
  ~SceneViewerGL() override {
    top.reset();
    XSync(display(), False);
    EXPECT_EQ(XErrors, 0) << "X errors";
    XSetErrorHandler(oldHandler);
  }
  Display* display() const {
    return App().nativeInterface<QNativeInterface::QX11Application>()->display();
  }
  void ShowAndWaitForFrame() {
    top->show();
    // On a timeout the assertion leaves this helper but not the calling test.
    ASSERT_TRUE(PumpUntil([&] { return renders > 0; })) << "no frame rendered";
    Settle();
  }
  // The pixel of the child window, as the X server holds it.
  RGB Pixel(int x, int y) const {
    return ReadXPixel(display(), viewer->ChildWindow(), x, y);
  }
  void ExpectBackgroundAtCorners(RGB expected) const {
    const int w = viewer->width(), h = viewer->height();
    // The quad covers the middle, so the corners show the background. They also reach the last
    // column and row, w - 1 and h - 1, where a viewport that is too small would show.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{w - 1, 0}, std::pair{0, h - 1}, std::pair{w - 1, h - 1}}) {
      const RGB c = Pixel(x, y);
      EXPECT_EQ(c.R, expected.R) << x << "," << y;
      EXPECT_EQ(c.G, expected.G) << x << "," << y;
      EXPECT_EQ(c.B, expected.B) << x << "," << y;
    }
  }

  TNuvScene scene{nullptr};
  TNuvCamera* camera = nullptr;
  TQuad* quad = nullptr;
  TNuvLightSource* light = nullptr;
  std::unique_ptr<QWidget> top;
  TNuvSceneViewer* viewer = nullptr;  // owned by `top`
  int renders = 0;
  XErrorHandler oldHandler = nullptr;
};

TEST_F(SceneViewerGL, ShowsTheFrameInItsChildWindow) {
  EXPECT_TRUE(viewer->OpenGLAvailable());
  ShowAndWaitForFrame();
  ASSERT_NE(viewer->ChildWindow(), 0u);
  EXPECT_EQ(viewer->Buffer()->Width(), 160);
  EXPECT_EQ(viewer->Buffer()->Height(), 120);
  ExpectBackgroundAtCorners({0x10, 0x20, 0x40});
  const RGB centre = Pixel(80, 60);
  EXPECT_GT(centre.R, 200) << "lit red quad";
  EXPECT_LT(centre.G, 80);
  EXPECT_LT(centre.B, 80);
  // The quad is 2 units wide at distance 20: it stays well inside the frame.
  EXPECT_EQ(Pixel(80, 5).B, 0x40);
}

TEST_F(SceneViewerGL, RepaintsOnceAfterABurstOfChanges) {
  ShowAndWaitForFrame();
  // The first frame is already counted, so the counter restarts before the burst. The 41 changes
  // that follow are made without returning to the event loop and must end in a single frame that
  // shows the last colour.
  renders = 0;
  for (int i = 0; i < 20; ++i) {
    quad->Position()->SetPosition(0.01f * i, 0, 0);
    viewer->Buffer()->SetBackgroundColor(0x00000000u + static_cast<unsigned>(i));
  }
  viewer->Buffer()->SetBackgroundColor(0x00103050);  // B=0x10, G=0x30, R=0x50
  ASSERT_TRUE(PumpUntil([&] { return renders > 0; }));
  Settle();
  EXPECT_EQ(renders, 1);
  ExpectBackgroundAtCorners({0x50, 0x30, 0x10});

  // Changes signalled while the frame renders ask for no further frame.
  viewer->Buffer()->PostRender = [this](TObject*) { quad->Position()->SetPosition(0.5f, 0, 0); };
  // The hook moves the quad during each frame; if that asked for a repaint, frames would follow
  // one another without end and the count would pass 1.
  renders = 0;
  viewer->update();
  ASSERT_TRUE(PumpUntil([&] { return renders > 0; }));
  Settle();
  EXPECT_EQ(renders, 1);
}

TEST_F(SceneViewerGL, SurvivesAResizeToNothingAndBack) {
  ShowAndWaitForFrame();
  // An empty widget still gives the buffer a 1 x 1 size, so the viewport does not become empty.
  viewer->resize(0, 0);
  // Waited for rather than assumed: under load the resize may take a while to arrive.
  EXPECT_TRUE(PumpUntil([&] { return viewer->Buffer()->Width() == 1 && viewer->Buffer()->Height() == 1; }));
  viewer->Buffer()->Render();  // a frame into the 1 x 1 viewport
  viewer->resize(120, 90);
  ASSERT_TRUE(PumpUntil([&] { return viewer->Buffer()->Width() == 120 && viewer->Buffer()->Height() == 90; }));
  renders = 0;
  viewer->update();
  ASSERT_TRUE(PumpUntil([&] { return renders > 0; }));
  Settle();
  ExpectBackgroundAtCorners({0x10, 0x20, 0x40});
  EXPECT_GT(Pixel(60, 45).R, 200);
}

TEST_F(SceneViewerGL, ReleasesItsContextWhenTheTopLevelWindowGoes) {
  ShowAndWaitForFrame();
  ASSERT_NE(viewer->Buffer()->RenderingContext(), nullptr);
  ASSERT_TRUE(viewer->Buffer()->RenderingContext()->IsValid());
  // Destroying the top-level's native window takes the child windows with it.
  top->windowHandle()->destroy();
  // Waits until the server has handled the destruction, so that errors from it are counted before
  // the checks below.
  XSync(display(), False);
  EXPECT_EQ(viewer->Buffer()->RenderingContext(), nullptr);
  EXPECT_EQ(viewer->ChildWindow(), 0u);
  EXPECT_EQ(XErrors, 0);

  // Shown again, it builds a new window and context and renders.
  top->hide();
  top->show();
  renders = 0;
  viewer->update();
  ASSERT_TRUE(PumpUntil([&] { return renders > 0; }));
  ASSERT_NE(viewer->ChildWindow(), 0u);
  EXPECT_GT(Pixel(80, 60).R, 200);
}

TEST_F(SceneViewerGL, ClosingADeleteOnCloseWindowReleasesTheContext) {
  ShowAndWaitForFrame();
  // The list may be read only between lock and unlock, so the size is copied out before unlocking.
  auto countContexts = [] {
    const std::size_t n = ContextManager()->LockContexts().size();
    ContextManager()->UnlockContexts();
    return n;
  };
  const std::size_t before = countContexts();
  // The window deletes itself on close, so the unique_ptr must give it up or it would be deleted
  // twice. The fixture's later reset then finds nothing to free.
  QWidget* window = top.release();
  window->setAttribute(Qt::WA_DeleteOnClose);
  bool gone = false;
  QObject::connect(window, &QObject::destroyed, [&] { gone = true; });
  window->close();
  ASSERT_TRUE(PumpUntil([&] { return gone; }));
  EXPECT_EQ(countContexts(), before - 1);
}

TEST_F(SceneViewerGL, FreeingTheCameraClearsItAndPaintingGoesOn) {
  ShowAndWaitForFrame();
  // The viewer and its buffer both refer to this camera and must drop it by themselves; no one
  // calls SetCamera(nullptr).
  delete camera;
  camera = nullptr;
  EXPECT_EQ(viewer->Camera(), nullptr);
  EXPECT_EQ(viewer->Buffer()->Camera(), nullptr);
  renders = 0;
  viewer->update();
  ASSERT_TRUE(PumpUntil([&] { return renders > 0; }));
  // Without a camera only the background is cleared.
  const RGB centre = Pixel(80, 60);
  EXPECT_EQ(centre.R, 0x10);
  EXPECT_EQ(centre.B, 0x40);
}

TEST_F(SceneViewerGL, StructuralChangeRebuildsWindowAndContext) {
  ShowAndWaitForFrame();
  const TNuvContext* oldContext = viewer->Buffer()->RenderingContext();
  // The new context is expected as soon as the call returns, before events are pumped. The old
  // pointer is afterwards compared by address and not followed, as its object may be gone.
  viewer->Buffer()->SetContextOptions(viewer->Buffer()->ContextOptions() | roStencilBuffer);
  ASSERT_NE(viewer->Buffer()->RenderingContext(), nullptr);
  EXPECT_NE(viewer->Buffer()->RenderingContext(), oldContext);
  auto* glx = dynamic_cast<TNuvGLXContext*>(viewer->Buffer()->RenderingContext());
  ASSERT_NE(glx, nullptr);
  EXPECT_GE(glx->FBConfigAttrib(GLX_STENCIL_SIZE), 8);
  // The new context must draw into the new child window, not the one it replaced.
  EXPECT_EQ(glx->DrawableHandle(), viewer->ChildWindow());
  renders = 0;
  ASSERT_TRUE(PumpUntil([&] { return renders > 0; }));
  EXPECT_GT(Pixel(80, 60).R, 200);
}

TEST_F(SceneViewerGL, VSyncFollowsTheSettingWhereTheDriverHasSwapControl) {
  viewer->SetVSync(vsmSync);
  ShowAndWaitForFrame();
  auto* glx = dynamic_cast<TNuvGLXContext*>(viewer->Buffer()->RenderingContext());
  ASSERT_NE(glx, nullptr);
  // Mesa's software GLX under Xvfb (where these tests run) has neither swap control: the
  // setting then asks nothing of the driver (each extension's path: NuvSceneViewerVSyncTest).
  const std::string extensions = glXQueryExtensionsString(display(), DefaultScreen(display()));
  // glGetString needs a current context, so the viewer's context is made current just for this
  // query.
  glx->Activate();
  const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  glx->Deactivate();
  if (version.find("Mesa") != std::string::npos) {
    EXPECT_FALSE(GLXExt.EXT_swap_control) << extensions;
    EXPECT_FALSE(GLXExt.MESA_swap_control) << extensions;
  }
  if (GLXExt.EXT_swap_control) {
    // Starts at a value that neither setting gives, so a query that writes nothing fails the
    // check.
    unsigned interval = 99;
    glXQueryDrawable(display(), viewer->ChildWindow(), 0x20F1 /* GLX_SWAP_INTERVAL_EXT */, &interval);
    EXPECT_EQ(interval, 1u);
    viewer->SetVSync(vsmNoSync);
    // The changed setting is checked after a frame has been rendered with it.
    viewer->Buffer()->Render();
    glXQueryDrawable(display(), viewer->ChildWindow(), 0x20F1, &interval);
    EXPECT_EQ(interval, 0u);
  }
  try {
    // A value outside the enumeration must be refused with an assertion that names the viewer's
    // unit.
    ApplyVSyncMode(static_cast<TVSyncMode>(7));
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Source(), "Source/Platform/NuvSceneViewer");
  }
}

TEST_F(SceneViewerGL, ForwardsMouseEventsInWidgetPixels) {
  ShowAndWaitForFrame();
  std::vector<std::string> log;
  viewer->OnMouseDown = [&](Qt::MouseButton b, int x, int y) {
    log.push_back("down " + std::to_string(int(b)) + " " + std::to_string(x) + "," + std::to_string(y));
  };
  viewer->OnMouseMove = [&](Qt::MouseButtons b, int x, int y) {
    log.push_back("move " + std::to_string(int(b)) + " " + std::to_string(x) + "," + std::to_string(y));
  };
  viewer->OnMouseUp = [&](Qt::MouseButton b, int x, int y) {
    log.push_back("up " + std::to_string(int(b)) + " " + std::to_string(x) + "," + std::to_string(y));
  };
  // sendEvent delivers at once, so the log can be read without pumping events. A press or release
  // carries the button that changed, while a move carries those held down. Qt's left button is 1
  // and its right button 2, which gives "down 1 12,34" for the first event and "down 2 40,7" for
  // the last.
  const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, viewer->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(viewer, &e);
  };
  send(QEvent::MouseButtonPress, {12, 34}, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, {15, 30}, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {16, 29}, Qt::LeftButton, Qt::NoButton);
  send(QEvent::MouseButtonPress, {40, 7}, Qt::RightButton, Qt::RightButton);
  const std::vector<std::string> expected = {"down 1 12,34", "move 1 15,30", "up 1 16,29", "down 2 40,7"};
  EXPECT_EQ(log, expected);

  bool entered = false, left = false;
  // The sender arrives as a TObject, so the viewer is cast to its TComponent base to compare the
  // same part of the object.
  viewer->OnMouseEnter = [&](TObject* sender) { entered = sender == static_cast<TComponent*>(viewer); };
  viewer->OnMouseLeave = [&](TObject*) { left = true; };
  QEnterEvent enter({5, 5}, {5, 5}, viewer->mapToGlobal(QPointF(5, 5)));
  QCoreApplication::sendEvent(viewer, &enter);
  EXPECT_TRUE(entered);
  EXPECT_TRUE(viewer->MouseInside());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(viewer, &leave);
  EXPECT_TRUE(left);
  EXPECT_FALSE(viewer->MouseInside());
}

TEST_F(SceneViewerGL, SettingTheBufferCopiesSettings) {
  TNuvSceneBuffer other(nullptr);
  other.SetBackgroundColor(0x00000080);
  other.SetLighting(false);
  other.SetContextOptions(roDoubleBuffer | roRenderToWindow | roStencilBuffer);
  other.SetShadeModel(smFlat);
  other.AmbientColor()->SetColor({0.25f, 0.5f, 0.75f, 1});
  TNuvSceneBuffer* own = viewer->Buffer();
  // The viewer keeps its own buffer and takes over the values. The other buffer is a local of this
  // test, so keeping a pointer to it would leave the viewer with a dangling one.
  viewer->SetBuffer(&other);
  EXPECT_EQ(viewer->Buffer(), own);
  EXPECT_EQ(own->BackgroundColor(), 0x00000080u);
  EXPECT_FALSE(own->Lighting());
  EXPECT_EQ(own->ContextOptions(), roDoubleBuffer | roRenderToWindow | roStencilBuffer);
  EXPECT_EQ(own->ShadeModel(), smFlat);
  EXPECT_EQ(own->AmbientColor()->Color().Y, 0.5f);
}

TEST_F(SceneViewerGL, FieldOfViewIsTheProjectionsAngleAcrossTheSmallerSide) {
  ShowAndWaitForFrame();
  struct Case {
    const char* name;
    int width, height;
    float focalLength;
    int row;  // the projection's diagonal entry of the smaller side
  };
  // At 160 x 100 the height is the smaller side, so entry [1][1] applies; at 90 x 120 it is the
  // width and entry [0][0].
  const Case cases[] = {{"wide", 160, 100, 50, 1}, {"tall", 90, 120, 20, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    viewer->resize(c.width, c.height);
    camera->SetFocalLength(c.focalLength);
    // Rendered directly, so that the projection matrix reflects the new size and focal length
    // before it is read.
    viewer->Buffer()->Render();
    const float cotangent = viewer->Buffer()->ProjectionMatrix()[c.row][c.row];
    // The diagonal entry is the cotangent of half the angle: an entry of 1 would give 2 * atan(1)
    // = 90 degrees.
    EXPECT_NEAR(viewer->FieldOfView(), 2 * std::atan(1 / cotangent) * 180 / M_PI, 1e-3);
  }
  camera->SetCameraStyle(csOrthogonal);
  // An orthogonal projection has no opening angle, and the viewer reports 0 for it.
  EXPECT_EQ(viewer->FieldOfView(), 0.0f);
}

TEST(SceneViewerOwnership, OneOwnerFreesTheViewer) {
  App();
  // A parent widget and a component owner at once: refused, and neither holds the viewer.
  {
    QWidget parent;
    TComponent owner(nullptr);
    try {
      // The constructor throws, so no pointer is left to free; the checks below make sure that
      // neither owner still lists the half-built viewer.
      new TNuvSceneViewer(&parent, &owner);
      FAIL() << "no refusal";
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(std::string(e.what()).find("one owner"), std::string::npos) << e.what();
    }
    EXPECT_EQ(parent.findChildren<TNuvSceneViewer*>().size(), 0);
    EXPECT_EQ(owner.ComponentCount(), 0);
  }
  // A component owner alone frees it.
  {
    auto owner = std::make_unique<TComponent>(nullptr);
    // A QPointer turns null when its object is destroyed, so the viewer's end can be checked
    // without touching freed memory.
    QPointer<TNuvSceneViewer> viewer = new TNuvSceneViewer(nullptr, owner.get());
    EXPECT_EQ(owner->ComponentCount(), 1);
    owner.reset();
    EXPECT_TRUE(viewer.isNull());
  }
  // Given a parent widget, it leaves its component owner: only the widget frees it.
  {
    auto parent = std::make_unique<QWidget>();
    auto owner = std::make_unique<TComponent>(nullptr);
    QPointer<TNuvSceneViewer> viewer = new TNuvSceneViewer(nullptr, owner.get());
    // Reparenting hands over ownership: the component owner lets go, and its end no longer affects
    // the viewer. Without that, both would free it.
    viewer->setParent(parent.get());
    EXPECT_EQ(owner->ComponentCount(), 0);
    EXPECT_EQ(viewer->Owner(), nullptr);
    owner.reset();
    EXPECT_FALSE(viewer.isNull());
    parent.reset();
    EXPECT_TRUE(viewer.isNull());
  }
}

}  // namespace

// Made by class name, as a declaration names it: a viewer with its own buffer and no camera.
TEST(SceneViewerByName, IsMadeByItsClassName) {
  App();
  const TPersistentClassInfo* info = FindClass("TNuvSceneViewer");
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(info->Create);
  // The caller owns the result through its base class, so the viewer is freed by this unique_ptr
  // when the test ends.
  std::unique_ptr<TPersistent> made = info->Create();
  auto* viewer = dynamic_cast<TNuvSceneViewer*>(made.get());
  ASSERT_NE(viewer, nullptr);
  ASSERT_NE(viewer->Buffer(), nullptr);
  EXPECT_EQ(viewer->Camera(), nullptr);
  EXPECT_EQ(viewer->VSync(), vsmNoSync);
  // It has not been shown yet, so there is no context.
  EXPECT_EQ(viewer->Buffer()->RenderingContext(), nullptr);
}
