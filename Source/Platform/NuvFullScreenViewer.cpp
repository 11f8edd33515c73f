#include <Nuv/NuvFullScreenViewer.h>

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QWheelEvent>
#include <QWidget>

#include <exception>

#include <Nuv/NuvGLXContext.h>
#include <Nuv/NuvScreen.h>
#include <Nuv/NuvStore.h>
#include <Nuv/NuvXRandR.h>

namespace nuv {

namespace {

// Null without an application or when Qt runs on a platform other than X11; callers test for it.
_XDisplay* QtDisplay() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

// The event loop must not see exceptions: a failing handler is reported and the loop goes on.
template <class F> void Guarded(const char* what, F f) {
  try {
    f();
  } catch (...) {
    qWarning("TNuvFullScreenViewer: %s: %s", what, ExceptionMessage(std::current_exception()).c_str());
  }
}

}  // namespace

// The viewer's window: renders on paint, erases nothing, and hands its input to the viewer.
class TNuvFullScreenViewer::TForm : public QWidget {
public:
  TForm(TNuvFullScreenViewer* viewer, Qt::WindowFlags flags) : QWidget(nullptr, flags), Viewer(viewer) {
    setAttribute(Qt::WA_NativeWindow);
    // Together with the null paintEngine below, this keeps Qt's own painting off the surface that
    // GL draws on.
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt would send move events only while a button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QStringLiteral("Nuv full screen"));
  }
  QPaintEngine* paintEngine() const override { return nullptr; }

  TNuvFullScreenViewer* Viewer;  // cleared when the viewer lets the window go
  int Busy = 0;                  // inside one of the window's own event handlers

protected:
  bool event(QEvent* e) override {
    // This event deletes the form, so it must bypass the counter: Leave would otherwise decrement
    // Busy in freed memory.
    if (e->type() == QEvent::DeferredDelete) return QWidget::event(e);  // frees the window
    // A count rather than a flag, because events nest: a close sent from a mouse handler takes it
    // from 1 to 2, and back at 1 the outer handler is still running.
    ++Busy;
    struct Leave {
      int& busy;
      ~Leave() { --busy; }
    } leave{Busy};
    if (Viewer && Viewer->FStayOnTop) {
      // Above the others while active; a dialog of another window can come up over it.
      if (e->type() == QEvent::WindowActivate) Viewer->ApplyStayOnTop(true);
      if (e->type() == QEvent::WindowDeactivate) Viewer->ApplyStayOnTop(false);
    }
    return QWidget::event(e);
  }
  void paintEvent(QPaintEvent*) override {
    if (Viewer) Guarded("render", [&] { Viewer->Render(); });
  }
  void closeEvent(QCloseEvent* e) override {
    // Shutdown clears the member through ReleaseForm, yet OnClose still needs the viewer
    // afterwards, so a local copy is kept.
    TNuvFullScreenViewer* viewer = Viewer;
    if (!viewer) return e->accept();
    // Stays true when no query handler is set, or when one throws before changing it.
    bool canClose = true;
    Guarded("OnCloseQuery", [&] {
      if (viewer->OnCloseQuery) viewer->OnCloseQuery(viewer, canClose);
    });
    if (!canClose) return e->ignore();
    // The form survives this call: Busy is nonzero here, so ReleaseForm defers the deletion and
    // the event can still be accepted.
    Guarded("close", [&] { viewer->Shutdown(); });
    e->accept();
    Guarded("OnClose", [&] {
      if (viewer->OnClose) viewer->OnClose(viewer);
    });
  }
  void mousePressEvent(QMouseEvent* e) override {
    // Arms the click that a release may complete; pressing another button in between disarms it.
    FClicked = e->button() == Qt::LeftButton;
    MouseButton(e, Viewer ? Viewer->OnMouseDown : nullptr);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    // The second press of a double click: a press, then the double click, and no click.
    FClicked = false;
    MouseButton(e, Viewer ? Viewer->OnMouseDown : nullptr);
    if (Viewer && e->button() == Qt::LeftButton && Viewer->OnDblClick)
      Guarded("OnDblClick", [&] { Viewer->OnDblClick(Viewer); });
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    MouseButton(e, Viewer ? Viewer->OnMouseUp : nullptr);
    // The release must also land inside the window: with a width of 800, x = 799 counts and x =
    // 800 does not. OnMouseUp has already run by now and may have closed the viewer, hence the new
    // test of Viewer below.
    const bool click = FClicked && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    FClicked = false;
    if (click && Viewer && Viewer->OnClick) Guarded("OnClick", [&] { Viewer->OnClick(Viewer); });
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    e->accept();
    const QPoint p = e->position().toPoint();
    if (Viewer && Viewer->OnMouseMove)
      Guarded("OnMouseMove", [&] { Viewer->OnMouseMove(Viewer, e->buttons(), e->modifiers(), p.x(), p.y()); });
  }
  void wheelEvent(QWheelEvent* e) override {
    e->accept();
    const QPoint p = e->position().toPoint();
    bool handled = false;
    if (Viewer && Viewer->OnMouseWheel)
      Guarded("OnMouseWheel",
              [&] { Viewer->OnMouseWheel(Viewer, e->modifiers(), e->angleDelta().y(), p.x(), p.y(), handled); });
  }
  void keyPressEvent(QKeyEvent* e) override {
    e->accept();
    if (!Viewer) return;
    int key = e->key();
    if (Viewer->OnKeyDown) Guarded("OnKeyDown", [&] { Viewer->OnKeyDown(Viewer, key, e->modifiers()); });
    // OnKeyDown may have shut the viewer down. Keys without text, such as Shift alone, stop here.
    if (Viewer && Viewer->OnKeyPress && !e->text().isEmpty()) {
      QChar c = e->text().at(0);
      Guarded("OnKeyPress", [&] { Viewer->OnKeyPress(Viewer, c); });
    }
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    e->accept();
    // A held key repeats as release and press pairs; dropping the repeated releases leaves one
    // OnKeyUp for the real one, while OnKeyDown still sees the repeats.
    if (!Viewer || e->isAutoRepeat() || !Viewer->OnKeyUp) return;
    int key = e->key();
    Guarded("OnKeyUp", [&] { Viewer->OnKeyUp(Viewer, key, e->modifiers()); });
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    if (Viewer && Viewer->FPopupMenu) Viewer->FPopupMenu->popup(e->globalPos());
  }

private:
  template <class Event>
  void MouseButton(QMouseEvent* e, const Event& handler) {
    e->accept();
    const QPoint p = e->position().toPoint();
    if (Viewer && handler) Guarded("mouse", [&] { handler(Viewer, e->button(), e->modifiers(), p.x(), p.y()); });
  }
  bool FClicked = false;
};

TNuvFullScreenViewer::TNuvFullScreenViewer(TComponent* owner) : TNuvNonVisualViewer(owner) {
  RegisterNuvGLXContextClass();
  RegisterXRandRDisplaySettings();
  SetWidth(800);
  SetHeight(600);
  // FVSync is read when the hook runs, so a later change needs no new hook.
  Buffer()->OnPrepareFrame = [this](TObject*) { ApplyVSyncMode(FVSync); };
  // The child window is fetched through a callback because each Startup creates another one.
  FExposeFilter = std::make_unique<TNuvChildExposeFilter>([this] { return FChildWindow; },
                                                          [this] {
                                                            if (FForm) FForm->update();
                                                          });
  if (qApp) qApp->installNativeEventFilter(FExposeFilter.get());
}

TNuvFullScreenViewer::~TNuvFullScreenViewer() {
  // An exception must not leave a destructor, so a failing shutdown is only reported. The filter
  // is unhooked before its owner pointer frees it.
  Guarded("close", [&] { SetActive(false); });
  if (qApp) qApp->removeNativeEventFilter(FExposeFilter.get());
}

QWidget* TNuvFullScreenViewer::Form() const { return FForm.data(); }

// FActive is set by Startup and Shutdown themselves, so it stays false when a start throws.
void TNuvFullScreenViewer::SetActive(bool value) {
  if (value == FActive) return;
  if (value)
    Startup();
  else
    Shutdown();
}

void TNuvFullScreenViewer::SetScreenDepth(TNuvScreenDepth value) {
  StoreAndSignal(FScreenDepth, value, [this] { BufferStructuralChanged(this); });
}

void TNuvFullScreenViewer::SetStayOnTop(bool value) {
  StoreAndSignal(FStayOnTop, value, [this] { BufferStructuralChanged(this); });
}

void TNuvFullScreenViewer::SetCursor(Qt::CursorShape value) {
  // Kept even without a form; Startup applies it to the next one.
  FCursor = value;
  if (FForm) FForm->setCursor(value);
}

void TNuvFullScreenViewer::SetPopupMenu(QMenu* value) { FPopupMenu = value; }

void TNuvFullScreenViewer::Render() {
  // Without the window there is nothing to render into (and no device to make one on).
  if (!FForm || !Buffer()->RenderingContext()) return;
  LoadOpenGL();
  Buffer()->Render();
}

void TNuvFullScreenViewer::BufferChanged(TObject* /*sender*/) {
  // A change signalled during a frame must not queue another paint, or drawing could keep
  // retriggering itself.
  if (FForm && !Buffer()->Rendering()) FForm->update();
}

void TNuvFullScreenViewer::BufferStructuralChanged(TObject* /*sender*/) {
  // While inactive, the new values simply wait for the next Startup. FActive turns true only at
  // the end of Startup, so a notification raised during it does not restart it.
  if (!FActive) return;
  Shutdown();
  Startup();
}

// Needs the form and the rendering context to exist already, and fills in the drawable that
// Startup left at 0.
void TNuvFullScreenViewer::PrepareContext() {
  // The buffer has chosen the context's layout: the child window gets its visual.
  FChildWindow = CreateGLChildWindow(XDisplay(), static_cast<unsigned long>(FForm->winId()), Buffer()->RenderingContext(),
                                     Width(), Height(), FColormap);
  FDevice.Drawable = FChildWindow;
}

void TNuvFullScreenViewer::Startup() {
  NUV_ASSERT_RULE(!FForm, "the full-screen viewer must not be started twice");
  const int bitsPerPixel = 8 * (static_cast<int>(FScreenDepth) + 1);
  const int index = FindVideoMode(Width(), Height(), bitsPerPixel);
  if (index == 0) throw Exception("Unsupported video mode");
  _XDisplay* display = QtDisplay();
  if (!display) throw EGLXError("The full-screen viewer needs a Qt application on X11 (xcb)");
  try {
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
    if (FStayOnTop) flags |= Qt::WindowStaysOnTopHint;
    FForm = new TForm(this, flags);
    FForm->setCursor(FCursor);
    INuvDisplaySettings* settings = NuvDisplaySettings();
    const TNuvDisplayMode current = settings ? settings->CurrentMode() : TNuvDisplayMode{};
    // Left alone when the screen is as asked, or when the mode found for the request is the
    // one in effect (X keeps one depth: 24 or 16 bits are met by its 32-bit pixels).
    const TVideoMode& found = VideoModes()[index];
    const bool asAsked = current.Width == Width() && current.Height == Height() && current.BitsPerPixel == bitsPerPixel;
    const bool asFound =
        current.Width == found.Width && current.Height == found.Height && current.BitsPerPixel == found.BitsPerPixel;
    if (!asAsked && !asFound) {
      if (!SetFullScreenVideoMode(index, FRefreshRate))
        throw Exception(Format("Cannot switch the display to %s", VideoModes()[index].Description.c_str()));
      FModeSwitched = true;
    }
    // Full screen covers the screen as it is now (after a switch, the mode's size); the
    // window manager is told through _NET_WM_STATE_FULLSCREEN, and without one the
    // geometry alone does it.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
    QSize size(Width(), Height());
    if (!FStayOnTop) {
      const TNuvDisplayMode now = settings ? settings->CurrentMode() : TNuvDisplayMode{};
      size = now.Width > 0 ? QSize(now.Width, now.Height) : screen ? screen->geometry().size() : size;
    }
    FForm->setGeometry(QRect(origin, size));
    if (FStayOnTop)
      FForm->show();
    else
      FForm->showFullScreen();
    Buffer()->Resize(Width(), Height());
    FDevice = TNuvDevice{display, 0};
    FForm->winId();
    Buffer()->CreateContext(FDevice, false);
    FActive = true;
  } catch (...) {
    try {
      Shutdown();
    } catch (...) {
    }
    throw;  // the start-up's own failure, with everything undone
  }
}

// Accepts a partly built state. An error from destroying the context is held back until the window
// and mode have been dealt with, then rethrown.
void TNuvFullScreenViewer::Shutdown() {
  std::exception_ptr failure;
  try {
    Buffer()->DestroyContext();
  } catch (...) {
    failure = std::current_exception();
  }
  // Must precede ReleaseForm: X destroys children along with their parent, which would leave this
  // handle stale.
  DestroyGLChildWindow(XDisplay(), FChildWindow, FColormap);
  FDevice = TNuvDevice{};
  ReleaseForm();
  if (FModeSwitched) {
    FModeSwitched = false;
    RestoreDefaultVideoMode();
  }
  FActive = false;
  if (failure) std::rethrow_exception(failure);
}

void TNuvFullScreenViewer::ReleaseForm() {
  TForm* form = FForm.data();
  FForm = nullptr;
  if (!form) return;
  // Cleared before hiding, since hide can deliver events such as a deactivation at once, and those
  // must no longer reach the viewer.
  form->Viewer = nullptr;
  form->hide();
  // Freed later when it is inside one of its own handlers (a close).
  if (form->Busy)
    form->deleteLater();
  else
    delete form;
}

namespace {
// Streamable by class name, as declarations name it.
struct TNuvFullScreenViewerStartUp {
  TNuvFullScreenViewerStartUp() {
    RegisterComponentClass<TNuvFullScreenViewer>();
  }
} NuvFullScreenViewerStartUp;
}  // namespace

// Named by the platform library's start-up unit, which links this registration.
extern "C" void NuvFullScreenViewerStartUpAnchor() {}

}  // namespace nuv

// The X headers define names (None, Status, CursorShape...) that collide with Qt: they come
// after everything that uses Qt's.
#include <X11/Xlib.h>

namespace nuv {

// Asks the window manager to change the stacking state of the existing window, which avoids
// recreating it as a change of Qt's window flags could.
void TNuvFullScreenViewer::ApplyStayOnTop(bool above) {
  Display* display = QtDisplay();
  if (!display || !FForm) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(FForm->winId());
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = above ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_ABOVE", False));
  event.xclient.data.l[3] = 1;  // a normal application
  // Window managers listen on the root window with these masks, so the request goes there and not
  // to the form.
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // Xlib buffers requests; flushing sends this one now instead of with some later call.
  XFlush(display);
}

}  // namespace nuv
