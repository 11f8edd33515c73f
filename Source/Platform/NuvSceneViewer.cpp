#include <Nuv/NuvSceneViewer.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPlatformSurfaceEvent>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>

#include <Nuv/NuvGLXContext.h>
#include "OpenGL12Calls.h"

// The X headers define names (None, Status, Bool...) that collide with Qt; they come last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace nuv {

namespace {

constexpr int GLXSwapIntervalEXT = 0x20F1;  // GLX_SWAP_INTERVAL_EXT

Display* QtDisplay() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

}  // namespace

void ApplyVSyncMode(TVSyncMode mode) {
  NUV_ASSERT_RULE(mode == vsmSync || mode == vsmNoSync, "the vertical synchronisation must be vsmSync or vsmNoSync");
  const unsigned wanted = mode == vsmSync ? 1 : 0;
  if (GLXExt.EXT_swap_control && GL.glXSwapIntervalEXT && GL.glXQueryDrawable) {
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || !drawable) return;
    unsigned current = 0;
    glXQueryDrawable(display, drawable, GLXSwapIntervalEXT, &current);
    if (current != wanted) glXSwapIntervalEXT(display, drawable, static_cast<int>(wanted));
  } else if (GLXExt.MESA_swap_control && GL.glXSwapIntervalMESA) {
    const int current = GL.glXGetSwapIntervalMESA ? glXGetSwapIntervalMESA() : -1;
    if (current != static_cast<int>(wanted)) glXSwapIntervalMESA(wanted);
  }
}

// The child selects exposure only, so mouse and wheel events still go to its parent.
bool TNuvChildExposeFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_EXPOSE) return false;
  auto* expose = reinterpret_cast<xcb_expose_event_t*>(event);
  const unsigned long window = FWindow();
  if (window && expose->window == window && expose->count == 0) FRepaint();
  return false;
}

unsigned long CreateGLChildWindow(Display* display, unsigned long parent, TNuvContext* rc, int width, int height,
                                  unsigned long& colormap) {
  auto* context = dynamic_cast<TNuvGLXContext*>(rc);
  if (!context) throw EGLXError("The scene viewer needs a GLX rendering context");
  const int screen = DefaultScreen(display);
  XVisualInfo templ{};
  templ.visualid = context->ChooseVisualID(display, screen);
  templ.screen = screen;
  int count = 0;
  XVisualInfo* info = XGetVisualInfo(display, VisualIDMask | VisualScreenMask, &templ, &count);
  if (!info || count == 0) {
    if (info) XFree(info);
    throw EGLXError(Format("No X visual 0x%lx on screen %d", templ.visualid, screen));
  }
  colormap = XCreateColormap(display, RootWindow(display, screen), info->visual, AllocNone);
  XSetWindowAttributes attributes{};
  attributes.colormap = colormap;
  attributes.border_pixel = 0;
  attributes.background_pixmap = None;  // the OpenGL clear is the only background drawing
  attributes.event_mask = ExposureMask;  // no input: mouse and wheel go to the parent
  const Window window = XCreateWindow(display, static_cast<Window>(parent), 0, 0,
                                      static_cast<unsigned>(std::max(width, 1)), static_cast<unsigned>(std::max(height, 1)),
                                      0, info->depth, InputOutput, info->visual,
                                      CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attributes);
  XFree(info);
  XMapWindow(display, window);
  XSync(display, False);
  return window;
}

void DestroyGLChildWindow(Display* display, unsigned long& window, unsigned long& colormap) {
  if (window) XDestroyWindow(display, window);
  if (colormap) XFreeColormap(display, colormap);
  if (display && (window || colormap)) XSync(display, False);
  window = 0;
  colormap = 0;
}

TNuvSceneViewer::TNuvSceneViewer(QWidget* parent, TComponent* owner)
    : QWidget(parent), TComponent(owner), FOpenGLAvailable(LoadOpenGL()) {
  NUV_ASSERT_MSG(!(parent && owner), "A scene viewer has one owner: its parent widget or a component owner");
  RegisterNuvGLXContextClass();
  setAttribute(Qt::WA_NativeWindow);
  setAttribute(Qt::WA_PaintOnScreen);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);  // moves without a button pressed are reported too
  resize(100, 100);
  FBuffer = std::make_unique<TNuvSceneBuffer>(static_cast<TComponent*>(this));
  FBuffer->OnPrepareFrame = [this](TObject* sender) { BufferPrepareFrame(sender); };
  FBuffer->OnChange = [this](TObject* sender) { BufferChanged(sender); };
  FBuffer->OnStructuralChange = [this](TObject* sender) { BufferStructuralChanged(sender); };
  // The buffer has chosen the context's layout: the child window gets the visual of that
  // layout and becomes the drawable the context is created on (FDevice is what CreateWnd
  // handed to CreateContext).
  FBuffer->OnPrepareContext = [this](TNuvSceneBuffer*) { FDevice.Drawable = CreateChildWindow(); };
  FExposeFilter = std::make_unique<TNuvChildExposeFilter>([this] { return FChildWindow; }, [this] { update(); });
  if (qApp) qApp->installNativeEventFilter(FExposeFilter.get());
}

TNuvSceneViewer::~TNuvSceneViewer() {
  if (qApp) qApp->removeNativeEventFilter(FExposeFilter.get());
  DestroyWindowHandle();
  FBuffer.reset();
}

void TNuvSceneViewer::SetBuffer(TNuvSceneBuffer* value) {
  // The buffer's settings, one by one: the buffer itself has no Assign.
  if (!value || value == FBuffer.get()) return;
  TNuvSceneBuffer& b = *FBuffer;
  b.SetBackgroundColor(value->BackgroundColor());
  b.SetAmbientColor(value->AmbientColor());
  b.SetContextOptions(value->ContextOptions());
  b.SetDepthTest(value->DepthTest());
  b.SetFaceCulling(value->FaceCulling());
  b.SetLighting(value->Lighting());
  b.SetFogEnable(value->FogEnable());
  b.SetFogEnvironment(value->FogEnvironment());
  b.SetAntiAliasing(value->AntiAliasing());
  b.SetDepthPrecision(value->DepthPrecision());
  b.SetColorDepth(value->ColorDepth());
  b.SetShadeModel(value->ShadeModel());
}

void TNuvSceneViewer::SetCamera(TNuvCamera* value) {
  if (TNuvCamera* old = FBuffer->Camera()) RemoveFreeNotification(old);
  FBuffer->SetCamera(value);
  if (TNuvCamera* now = FBuffer->Camera()) FreeNotification(now);
}

void TNuvSceneViewer::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == FBuffer->Camera()) FBuffer->SetCamera(nullptr);
}

float TNuvSceneViewer::FieldOfView() const {
  const TNuvCamera* camera = FBuffer->Camera();
  if (!camera || camera->CameraStyle() != csPerspective) return 0;
  // The frustum's half extent across the smaller side over the near distance, as the
  // camera's projection makes them for this viewport at the buffer's device dpi.
  const double side = std::min(FBuffer->Width(), FBuffer->Height());
  const double tangent = side * 25.4 / (4.0 * FBuffer->DeviceDpi() * camera->FocalLength() * camera->SceneScale());
  return static_cast<float>(2 * std::atan(tangent) * 180 / M_PI);
}

void TNuvSceneViewer::BufferChanged(TObject* /*sender*/) {
  if (!FBuffer->Rendering()) update();
}

void TNuvSceneViewer::BufferStructuralChanged(TObject* /*sender*/) { RecreateWnd(); }

void TNuvSceneViewer::BufferPrepareFrame(TObject* /*sender*/) { ApplyVSyncMode(FVSync); }

unsigned long TNuvSceneViewer::CreateChildWindow() {
  FChildWindow = CreateGLChildWindow(FDisplay, static_cast<unsigned long>(winId()), FBuffer->RenderingContext(),
                                     FBuffer->Width(), FBuffer->Height(), FColormap);
  return FChildWindow;
}

void TNuvSceneViewer::CreateWnd() {
  if (!FOpenGLAvailable || FChildWindow) return;
  FDisplay = QtDisplay();
  if (!FDisplay) throw EGLXError("The scene viewer needs a Qt application on X11 (xcb)");
  winId();  // the widget's native window is the child window's parent
  WatchSurfaces();
  FitBufferToDevice();
  FDevice = TNuvDevice{FDisplay, 0};
  try {
    FBuffer->CreateContext(FDevice, false);
  } catch (...) {
    DestroyWindowHandle();
    throw;
  }
}

void TNuvSceneViewer::DestroyWindowHandle() {
  FBuffer->DestroyContext();
  DestroyGLChildWindow(FDisplay, FChildWindow, FColormap);
  if (FDisplay) XSync(FDisplay, False);
  FDevice = TNuvDevice{};
}

void TNuvSceneViewer::HandleNeeded() { CreateWnd(); }

void TNuvSceneViewer::RecreateWnd() {
  const bool hadWindow = FChildWindow != 0;
  DestroyWindowHandle();
  if (hadWindow || isVisible()) {
    try {
      CreateWnd();
    } catch (...) {
      Report(std::current_exception());
    }
  }
  update();
}

void TNuvSceneViewer::Loaded() {
  TComponent::Loaded();
  HandleNeeded();
}

void TNuvSceneViewer::WatchSurfaces() {
  // The child window dies with any ancestor's native window: release the context first.
  for (QObject* o : FWatched) o->removeEventFilter(this);
  FWatched.clear();
  for (QWidget* w = this; w; w = w->parentWidget())
    if (QWindow* handle = w->windowHandle()) {
      handle->installEventFilter(this);
      FWatched.append(handle);
    }
}

bool TNuvSceneViewer::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::PlatformSurface &&
      static_cast<QPlatformSurfaceEvent*>(e)->surfaceEventType() ==
          QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed &&
      FWatched.contains(watched)) {
    DestroyWindowHandle();
    for (QObject* o : FWatched) o->removeEventFilter(this);
    FWatched.clear();
  }
  return QWidget::eventFilter(watched, e);
}

bool TNuvSceneViewer::event(QEvent* e) {
  // A new parent may bring other ancestor windows: the context goes with the old ones.
  if (e->type() == QEvent::ParentAboutToChange) DestroyWindowHandle();
  if (e->type() == QEvent::ParentChange) {
    // The parent widget frees it from now on: a component owner would free it a second time.
    if (parentWidget() && Owner()) Owner()->RemoveComponent(this);
    if (isVisible()) update();
  }
  return QWidget::event(e);
}

void TNuvSceneViewer::Report(std::exception_ptr error) {
  const QString text = QString::fromStdString(ExceptionMessage(error));
  if (OnException)
    OnException(text);
  else
    qWarning("TNuvSceneViewer: %s", qUtf8Printable(text));
}

QSize TNuvSceneViewer::DeviceSize() const {
  const qreal scale = devicePixelRatioF();
  return {qRound(width() * scale), qRound(height() * scale)};
}

void TNuvSceneViewer::FitBufferToDevice() {
  // The viewport and the child window are in device pixels; the dpi grows with the scale so
  // the camera shows the same field of view on a scaled screen.
  FBuffer->SetDeviceDpi(qRound(TNuvSceneBuffer::RenderResolution * devicePixelRatioF()));
  const QSize device = DeviceSize();
  FBuffer->Resize(device.width(), device.height());
  if (FChildWindow) {
    // X windows have no zero size; the viewport is clamped the same way.
    XResizeWindow(FDisplay, FChildWindow, static_cast<unsigned>(std::max(device.width(), 1)),
                  static_cast<unsigned>(std::max(device.height(), 1)));
    XFlush(FDisplay);
  }
}

void TNuvSceneViewer::paintEvent(QPaintEvent* /*e*/) {
  if (!FOpenGLAvailable) return;
  try {
    if (!FChildWindow) CreateWnd();
    // The scale changes without a resize when the window moves to another screen.
    else if (DeviceSize() != QSize(FBuffer->Width(), FBuffer->Height()) || qRound(TNuvSceneBuffer::RenderResolution * devicePixelRatioF()) != FBuffer->DeviceDpi())
      FitBufferToDevice();
    FBuffer->Render();
  } catch (...) {
    Report(std::current_exception());
  }
}

void TNuvSceneViewer::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  FitBufferToDevice();
}

void TNuvSceneViewer::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  try {
    CreateWnd();
  } catch (...) {
    Report(std::current_exception());
  }
}

void TNuvSceneViewer::enterEvent(QEnterEvent* e) {
  QWidget::enterEvent(e);
  FMouseInside = true;
  if (OnMouseEnter) OnMouseEnter(static_cast<TComponent*>(this));
}

void TNuvSceneViewer::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  FMouseInside = false;
  if (OnMouseLeave) OnMouseLeave(static_cast<TComponent*>(this));
}

// The viewer takes the mouse (presses, moves and releases are accepted, so a drag stays with
// it); the wheel is left to the parent, where the application handles it.
void TNuvSceneViewer::mousePressEvent(QMouseEvent* e) {
  e->accept();
  const QPoint p = e->position().toPoint();
  if (OnMouseDown) OnMouseDown(e->button(), p.x(), p.y());
}

void TNuvSceneViewer::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  const QPoint p = e->position().toPoint();
  if (OnMouseUp) OnMouseUp(e->button(), p.x(), p.y());
}

void TNuvSceneViewer::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  const QPoint p = e->position().toPoint();
  if (OnMouseMove) OnMouseMove(e->buttons(), p.x(), p.y());
}

namespace {
// Streamable by class name, as declarations name it (the full-screen viewer registers itself
// the same way).
struct TNuvSceneViewerStartUp {
  TNuvSceneViewerStartUp() {
    RegisterComponentClass<TNuvSceneViewer>();
  }
} NuvSceneViewerStartUp;
}  // namespace

// Named by the platform library's start-up unit, which links this registration.
extern "C" void NuvSceneViewerStartUpAnchor() {}

}  // namespace nuv
