/*
 * Drives the full-screen viewer on a real X server and checks its window, pixels, events, start-up
 * and shutdown. A fixture builds scene, camera and viewer and counts the rendered frames. A test
 * sets up the viewer, activates it, pumps the event loop until the count rises, then reads pixels
 * back or sends Qt events straight to the viewer's form. The form, child window and rendering
 * context exist only between activation and shutdown, so pointers to them must not be kept beyond
 * it.
 */
#include <gtest/gtest.h>
#include "MessageOf.h"
#include "TestApplication.h"
#include "TestQuad.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include <Nuv/NuvFullScreenViewer.h>
#include <Nuv/NuvScene.h>
#include <Nuv/NuvScreen.h>
#include <Nuv/NuvXRandR.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "ViewerPixels.h"

using namespace nuv;
#undef KeyPress  // X's event codes, not Qt's event types
#undef KeyRelease

namespace {

using RGB = TWindowPixels::TRGB;

// The full-screen viewer on the test's X server (Xvfb: one mode, its screen size), with a
// red quad in front of the camera on a dark blue background.
struct FullScreenViewerGL : ::testing::Test {
  // The application has to exist before anything else here: widgets need it, and display() gets
  // the X connection from it.
  FullScreenViewerGL() {
    TestApplication();
    // This is set through a free function, not on the viewer, so it outlives the fixture unless
    // the destructor takes it out again.
    SetNuvDisplaySettings(std::make_unique<TNuvXRandRDisplaySettings>());
    camera = scene.CameraRoot()->CreateChild<TNuvCamera>();
    camera->Position()->SetPosition(0, 0, 20);
    auto* quad = scene.ObjectRoot()->CreateChild<TTestQuad>();
    quad->Material()->FrontProperties()->Diffuse()->SetColor({1, 0, 0, 1});
    auto* light = scene.ObjectRoot()->CreateChild<TNuvLightSource>();
    // The light makes the quad's red bright enough for the tests that expect more than 200 at the
    // centre of the window.
    light->SetLightStyle(lsParallel);
    light->SpotDirection()->SetDirection(0, 0, 1);
    viewer = std::make_unique<TNuvFullScreenViewer>(nullptr);
    viewer->SetCamera(camera);
    // The three channels differ, so red and blue swapped on the way to the window would show up in
    // the corner checks.
    viewer->Buffer()->SetBackgroundColor(0x00402010);  // B=0x40, G=0x20, R=0x10
    viewer->Buffer()->AfterRender = [this](TObject*) { ++renders; };
    // The size is read from the server, so the tests fit whatever screen it was started with.
    screen = {DisplayWidth(display(), DefaultScreen(display())), DisplayHeight(display(), DefaultScreen(display()))};
  }
  // The viewer goes first, while the display settings, the scene and the counter its callback
  // writes to are all still there for its shutdown.
  ~FullScreenViewerGL() override {
    viewer.reset();
    SetNuvDisplaySettings(nullptr);
  }
  // Qt owns this connection and it is only borrowed here, so it must not be closed.
  Display* display() const {
    return TestApplication().nativeInterface<QNativeInterface::QX11Application>()->display();
  }
  // Reads the child window, not the form, with y counted from the top as X does. The viewer has to
  // be active, because ChildWindow() is 0 after a shutdown.
  RGB Pixel(int x, int y) const {
    return ReadXPixel(display(), viewer->ChildWindow(), x, y);
  }
  // The size is set before activation, which throws for a size the screen cannot show. A failing
  // ASSERT in a helper leaves only the helper, not the test that called it, so callers still check
  // Form() before they use it.
  void ActivateAtScreenSize() {
    viewer->SetWidth(screen.width());
    viewer->SetHeight(screen.height());
    viewer->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return renders > 0; })) << "no frame rendered";
    Settle();
  }
  // Returns the atoms of the window's _NET_WM_STATE property, at most 64 on a platform with 32-bit
  // property items. A window without the property gives an empty list.
  std::vector<Atom> WindowState(Window window) const {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    if (XGetWindowProperty(display(), window, XInternAtom(display(), "_NET_WM_STATE", False), 0, 64, False,
                           XA_ATOM, &type, &format, &count, &after, &data) == Success && data) {
      // Xlib hands out 32-bit property items as C longs, which is also the size of Atom, so the
      // cast holds where a long has 64 bits. The atoms are copied because the buffer is freed
      // right after.
      const auto* list = reinterpret_cast<const Atom*>(data);
      atoms.assign(list, list + count);
      XFree(data);
    }
    return atoms;
  }

  TNuvScene scene{nullptr};
  TNuvCamera* camera = nullptr;
  std::unique_ptr<TNuvFullScreenViewer> viewer;
  // Raised after each render of the viewer's buffer. To wait for a new frame, a test compares it
  // with an earlier value or sets it back to 0 first.
  int renders = 0;
  QSize screen;
};

// Made by class name, as a declaration names it: the declared defaults, inactive, and a
// render while inactive does nothing (there is no window to make a context on).
TEST(FullScreenViewer, IsMadeByNameWithItsDefaults) {
  // This test does without the fixture, so it has to start the application itself.
  TestApplication();
  const TPersistentClassInfo* info = FindClass("TNuvFullScreenViewer");
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(info->Create);
  // The class info returns the base type. The object stays owned by this pointer, and the cast
  // below only gives a typed view of it.
  std::unique_ptr<TPersistent> made = info->Create();
  auto* viewer = dynamic_cast<TNuvFullScreenViewer*>(made.get());
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->Width(), 800);
  EXPECT_EQ(viewer->Height(), 600);
  EXPECT_EQ(viewer->ScreenDepth(), sd32bits);
  EXPECT_FALSE(viewer->StayOnTop());
  EXPECT_EQ(viewer->VSync(), vsmSync);
  EXPECT_EQ(viewer->RefreshRate(), 0);
  EXPECT_EQ(viewer->Cursor(), Qt::ArrowCursor);
  EXPECT_EQ(viewer->PopupMenu(), nullptr);
  EXPECT_FALSE(viewer->Active());
  viewer->Render();
  EXPECT_EQ(viewer->Buffer()->RenderingContext(), nullptr);
  EXPECT_EQ(viewer->Form(), nullptr);
}

TEST_F(FullScreenViewerGL, CoversTheScreenAndRendersTheScene) {
  ActivateAtScreenSize();
  ASSERT_TRUE(viewer->Active());
  QWidget* form = viewer->Form();
  ASSERT_NE(form, nullptr);
  // With the size equal to the screen's there is nothing to switch to, so the mode index stays at
  // 0 as well.
  EXPECT_FALSE(viewer->ModeSwitched()) << "the screen already had the size";
  EXPECT_EQ(CurrentVideoMode(), 0);
  // An X window gets its place and size asynchronously, so the geometry is polled instead of being
  // read once.
  EXPECT_TRUE(PumpUntil([&] { return form->geometry() == QRect(QPoint(0, 0), screen); }))
      << form->geometry().x() << "," << form->geometry().y() << " " << form->width() << "x" << form->height();
  EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
  // The window manager's full-screen state is asked for.
  const std::vector<Atom> state = WindowState(static_cast<Window>(form->winId()));
  // Only membership is checked, since the property may list other states too.
  EXPECT_NE(std::find(state.begin(), state.end(), XInternAtom(display(), "_NET_WM_STATE_FULLSCREEN", False)),
            state.end());
  // The picture: background at the corners, the lit red quad in the middle.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{screen.width() - 1, screen.height() - 1}}) {
    const RGB c = Pixel(x, y);
    EXPECT_EQ(c.R, 0x10);
    EXPECT_EQ(c.G, 0x20);
    EXPECT_EQ(c.B, 0x40);
  }
  const RGB centre = Pixel(screen.width() / 2, screen.height() / 2);
  // The lighting decides the exact shade, so the quad is tested against limits while the unlit
  // background is compared exactly. The background's red is 0x10, or 16, so it cannot pass for the
  // quad.
  EXPECT_GT(centre.R, 200);
  EXPECT_LT(centre.G, 80);
  // A change of the scene's look repaints the window.
  const int before = renders;
  // No Render() call follows: the change alone must bring the repaint. The count was taken
  // beforehand, so a frame drawn at once is not missed.
  viewer->Buffer()->SetBackgroundColor(0x00000080);  // R=0x80
  EXPECT_TRUE(PumpUntil([&] { return renders > before; })) << "no repaint after a change";
  Settle();
  EXPECT_EQ(Pixel(0, 0).R, 0x80);
  viewer->SetActive(false);
  EXPECT_EQ(viewer->Form(), nullptr);
  EXPECT_EQ(viewer->ChildWindow(), 0u);
  EXPECT_EQ(viewer->Buffer()->RenderingContext(), nullptr);
}

// All handlers append to one log, so the single comparison at the end checks the order of the
// events as well as their values. The handlers are set before activation, and sendEvent delivers
// synchronously, so no pumping is needed between the events.
TEST_F(FullScreenViewerGL, ForwardsKeysAndClicksToItsEvents) {
  std::vector<std::string> seen;
  viewer->OnKeyDown = [&](TObject* sender, int& key, Qt::KeyboardModifiers) {
    EXPECT_EQ(sender, viewer.get());
    seen.push_back("down " + std::to_string(key));
  };
  viewer->OnKeyPress = [&](TObject*, QChar& key) { seen.push_back(std::string("press ") + key.toLatin1()); };
  viewer->OnKeyUp = [&](TObject*, int& key, Qt::KeyboardModifiers) { seen.push_back("up " + std::to_string(key)); };
  viewer->OnMouseDown = [&](TObject*, Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) {
    seen.push_back("mouse down " + std::to_string(int(b)) + " " + std::to_string(x) + "," + std::to_string(y));
  };
  viewer->OnMouseUp = [&](TObject*, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
    seen.push_back("mouse up " + std::to_string(x) + "," + std::to_string(y));
  };
  viewer->OnClick = [&](TObject* sender) {
    EXPECT_EQ(sender, viewer.get());
    seen.push_back("click");
  };
  viewer->OnDblClick = [&](TObject*) { seen.push_back("double click"); };
  viewer->OnMouseMove = [&](TObject*, Qt::MouseButtons, Qt::KeyboardModifiers shift, int x, int y) {
    seen.push_back("move " + std::to_string(x) + "," + std::to_string(y) + (shift & Qt::ShiftModifier ? " shift" : ""));
  };
  viewer->OnMouseWheel = [&](TObject*, Qt::KeyboardModifiers, int delta, int x, int y, bool& handled) {
    seen.push_back("wheel " + std::to_string(delta) + " " + std::to_string(x) + "," + std::to_string(y));
    handled = true;
  };
  ActivateAtScreenSize();
  QWidget* form = viewer->Form();
  ASSERT_NE(form, nullptr);
  // One Qt key press has to raise two viewer events: OnKeyDown with the key code, 65 for
  // Qt::Key_A, and OnKeyPress with the character from the event's text, "a".
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(form, &press);
  QApplication::sendEvent(form, &release);
  const QPointF at(30, 40);
  // Qt reports the buttons still held after the event, so a release of the left button carries
  // NoButton in that place, while a press and a double click carry LeftButton.
  const auto mouse = [&](QEvent::Type type) {
    QMouseEvent e(type, at, form->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form, &e);
  };
  mouse(QEvent::MouseButtonPress);
  mouse(QEvent::MouseButtonRelease);
  // Qt sends a double click in place of the second press, so the full gesture is press, release,
  // double click, release.
  mouse(QEvent::MouseButtonDblClick);
  mouse(QEvent::MouseButtonRelease);
  const QPointF to(70, 90);
  QMouseEvent move(QEvent::MouseMove, to, form->mapToGlobal(to), Qt::NoButton, Qt::NoButton, Qt::ShiftModifier);
  QApplication::sendEvent(form, &move);
  // The wheel turn is in the angle delta, where 120 is one notch of a common mouse. The pixel
  // delta is left empty.
  QWheelEvent wheel(to, form->mapToGlobal(to), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(form, &wheel);
  // The first release gives "mouse up" and then "click". The double click gives its own "mouse
  // down" before "double click", and the release after it gives no second "click".
  const std::vector<std::string> expected = {"down 65",          "press a",         "up 65",
                                             "mouse down 1 30,40", "mouse up 30,40", "click",
                                             "mouse down 1 30,40", "double click",   "mouse up 30,40",
                                             "move 70,90 shift",   "wheel -120 70,90"};
  EXPECT_EQ(seen, expected);
}

TEST_F(FullScreenViewerGL, AppliesCursorAndPopUpMenu) {
  // Set while there is no window yet, so the viewer has to keep the value and apply it when the
  // form is made.
  viewer->SetCursor(Qt::CrossCursor);
  QMenu menu;
  menu.addAction("Item");
  viewer->SetPopupMenu(&menu);
  ActivateAtScreenSize();
  QWidget* form = viewer->Form();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->cursor().shape(), Qt::CrossCursor);
  viewer->SetCursor(Qt::BlankCursor);  // applied to the open window too
  EXPECT_EQ(form->cursor().shape(), Qt::BlankCursor);
  // The menu must open without blocking: if the handler waited for it to close, sendEvent would
  // not return and the test would hang.
  QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(50, 60), form->mapToGlobal(QPoint(50, 60)));
  QApplication::sendEvent(form, &request);
  EXPECT_TRUE(PumpUntil([&] { return menu.isVisible(); }));
  menu.hide();
  // The local menu is destroyed before the fixture's viewer, so the window is closed while the
  // menu still exists.
  viewer->SetActive(false);
}

TEST_F(FullScreenViewerGL, ClosesOnlyWhenOnCloseQueryAllows) {
  bool allow = false;
  int queries = 0, closes = 0;
  // The answer is read from a captured variable, so the test can refuse the first close and allow
  // the second with the same handler.
  viewer->OnCloseQuery = [&](TObject*, bool& canClose) {
    ++queries;
    canClose = allow;
  };
  viewer->OnClose = [&](TObject*) {
    ++closes;
    EXPECT_FALSE(viewer->Active()) << "closed after the shutdown";
  };
  ActivateAtScreenSize();
  ASSERT_NE(viewer->Form(), nullptr);
  // A refused close asks once and changes nothing: the viewer stays active, the form stays, and
  // OnClose is not called.
  viewer->Form()->close();
  EXPECT_EQ(queries, 1);
  EXPECT_TRUE(viewer->Active());
  EXPECT_NE(viewer->Form(), nullptr);
  EXPECT_EQ(closes, 0);
  allow = true;
  viewer->Form()->close();
  EXPECT_EQ(queries, 2);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(viewer->Active());
  EXPECT_EQ(viewer->Form(), nullptr);
  EXPECT_EQ(viewer->Buffer()->RenderingContext(), nullptr);
  Settle();  // the window is freed once its close handler has returned
  // Opened again, it renders again.
  renders = 0;
  // The counter was set back to 0, so frames from the first activation cannot satisfy the wait.
  viewer->SetActive(true);
  EXPECT_TRUE(PumpUntil([&] { return renders > 0; }));
}

TEST_F(FullScreenViewerGL, UnsupportedSizeRaisesAndChangesNothing) {
  // Counted before the attempt, so a window left behind by the failed start would show as a
  // difference.
  const int windows = QApplication::topLevelWidgets().size();
  // One pixel wider than the screen's only mode, with a valid height, so the width alone causes
  // the refusal.
  viewer->SetWidth(screen.width() + 1);
  viewer->SetHeight(screen.height());
  EXPECT_EQ(MessageOf([&] { viewer->SetActive(true); }), "Unsupported video mode");
  EXPECT_FALSE(viewer->Active());
  EXPECT_EQ(viewer->Form(), nullptr);
  EXPECT_EQ(viewer->Buffer()->RenderingContext(), nullptr);
  EXPECT_EQ(CurrentVideoMode(), 0);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
  // The screen's own size is fine.
  viewer->SetWidth(screen.width());
  // The same viewer is used again, which shows that the failed attempt left it in a usable state.
  EXPECT_NO_THROW(viewer->SetActive(true));
  EXPECT_TRUE(viewer->Active());
  viewer->SetActive(false);
}

TEST_F(FullScreenViewerGL, StayOnTopWindowHasTheViewersSize) {
  viewer->SetWidth(320);
  viewer->SetHeight(240);
  viewer->SetStayOnTop(true);
  viewer->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return renders > 0; }));
  QWidget* form = viewer->Form();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->size(), QSize(320, 240));
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  // The point (160, 120) is the middle of the 320x240 window, where the quad is.
  EXPECT_GT(Pixel(160, 120).R, 200);
  // A structural change while active restarts it with the new setting.
  viewer->SetStayOnTop(false);
  ASSERT_TRUE(viewer->Active());
  // Form() is asked again because the pointer fetched above belongs to the window from before the
  // restart.
  EXPECT_FALSE(viewer->Form()->windowFlags() & Qt::WindowStaysOnTopHint);
  viewer->SetActive(false);
  EXPECT_EQ(CurrentVideoMode(), 0) << "the mode is restored";
}

// The size is valid, so start-up gets as far as preparing the context before it fails. The
// exception must reach the caller with its message unchanged, after the window and the mode have
// been undone.
TEST_F(FullScreenViewerGL, FailingStartUpLeavesNothingBehind) {
  viewer->SetWidth(screen.width());
  viewer->SetHeight(screen.height());
  viewer->Buffer()->OnPrepareContext = [](TNuvSceneBuffer*) { throw Exception("no context today"); };
  EXPECT_EQ(MessageOf([&] { viewer->SetActive(true); }), "no context today");
  EXPECT_FALSE(viewer->Active());
  EXPECT_EQ(viewer->Form(), nullptr);
  EXPECT_EQ(CurrentVideoMode(), 0);
}

}  // namespace
