// The window control that shows a scene: a Qt widget with a native window, inside which the
// viewer creates its own child X window with the visual of the context's FBConfig (an X
// window's visual is fixed at creation). The child selects no input events, so mouse and
// wheel events reach the widget. Paint renders one frame, resize changes the viewport, and
// the context is released while the windows still exist. The child window and the viewport
// are sized in device pixels (on a scaled screen, the logical size times the scale).
#pragma once

#include <Nuv/NuvXMacrosPush.h>
#include <Nuv/NuvPlatformStartUp.h>

#include <QAbstractNativeEventFilter>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include <Nuv/NuvScene.h>

struct _XDisplay;

namespace NUV_EXPORT nuv {


enum TVSyncMode : std::uint8_t { vsmSync, vsmNoSync };

/// Sets the swap interval of the current GLX drawable to 1 (vsmSync) or 0 (vsmNoSync), when
/// the driver has GLX_EXT_swap_control or GLX_MESA_swap_control; writes only when the current
/// interval differs. Any other mode is an assertion failure.
void ApplyVSyncMode(TVSyncMode mode);

class TNuvContext;

/// A child X window of `parent` with the visual of the GLX context's configuration, mapped,
/// selecting exposure only (input stays with the parent). `colormap` receives the window's
/// colormap; DestroyGLChildWindow frees both (and zeroes them).
unsigned long CreateGLChildWindow(_XDisplay* display, unsigned long parent, TNuvContext* context, int width,
                                  int height, unsigned long& colormap);
void DestroyGLChildWindow(_XDisplay* display, unsigned long& window, unsigned long& colormap);

/// Calls `repaint` when the X window `window()` names is exposed (the last of a series).
class TNuvChildExposeFilter : public QAbstractNativeEventFilter {
public:
  TNuvChildExposeFilter(std::function<unsigned long()> window, std::function<void()> repaint)
      : FWindow(std::move(window)), FRepaint(std::move(repaint)) {}
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
  std::function<unsigned long()> FWindow;
  std::function<void()> FRepaint;
};

/// A scene viewer. Owns its scene buffer, its child X window and (through the buffer) the
/// rendering context; the camera is referenced and cleared by free notification.
/// One owner frees it: its parent widget, as for any widget; only a viewer without one may
/// be owned by a component owner instead. Construction with both is refused (an assertion),
/// and a component-owned viewer that is given a parent widget leaves its component owner.
class TNuvSceneViewer : public QWidget, public TComponent {
public:
  explicit TNuvSceneViewer(QWidget* parent = nullptr, TComponent* owner = nullptr);
  ~TNuvSceneViewer() override;

  TNuvSceneBuffer* Buffer() const { return FBuffer.get(); }
  /// Copies the settings of `value` into the viewer's own buffer.
  void SetBuffer(TNuvSceneBuffer* value);
  TNuvCamera* Camera() const { return FBuffer->Camera(); }
  /// A camera in no scene is not taken (TNuvSceneBuffer::SetCamera): attach it first.
  void SetCamera(TNuvCamera* value);
  TVSyncMode VSync() const { return FVSync; }
  void SetVSync(TVSyncMode value) { FVSync = value; }
  /// The OpenGL and GLU libraries were loaded at construction; without them the viewer
  /// creates no context and paints nothing.
  bool OpenGLAvailable() const { return FOpenGLAvailable; }
  bool MouseInside() const { return FMouseInside; }

  /// The buffer's frame rate and its reset.
  float FramesPerSecond() const { return FBuffer->FramesPerSecond(); }
  void ResetPerformanceMonitor() { FBuffer->ResetFrameStatistics(); }
  /// The perspective camera's angle of view across the smaller side of the viewport, in
  /// degrees; 0 without a perspective camera.
  float FieldOfView() const;

  TNotifyEvent OnMouseEnter, OnMouseLeave;
  /// Mouse events in the widget's logical pixels (y down), whatever the screen's scale,
  /// raised after the platform's own handling.
  std::function<void(Qt::MouseButton button, int x, int y)> OnMouseDown, OnMouseUp;
  std::function<void(Qt::MouseButtons buttons, int x, int y)> OnMouseMove;
  /// Called with the text of a failure while creating the context or painting (the event
  /// loop must not see exceptions); the default writes a warning.
  std::function<void(const QString& message)> OnException;

  /// Creates the child window and the rendering context now (the native window too).
  /// Raises what context creation raises.
  void HandleNeeded();
  /// Destroys the child window and the context and creates them again when the widget has
  /// its native window.
  void RecreateWnd();
  void Loaded() override;

  /// The X display of the application and the child window rendered to (0 when none).
  _XDisplay* XDisplay() const { return FDisplay; }
  unsigned long ChildWindow() const { return FChildWindow; }

  QPaintEngine* paintEngine() const override { return nullptr; }

  /// Called on every change of the buffer: repaints unless the buffer is rendering.
  virtual void BufferChanged(TObject* sender);

protected:
  void Notification(TComponent* component, TOperation operation) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

private:
  void BufferPrepareFrame(TObject* sender);
  void BufferStructuralChanged(TObject* sender);
  void CreateWnd();
  void DestroyWindowHandle();
  unsigned long CreateChildWindow();
  void WatchSurfaces();
  /// The widget's size in device pixels (its logical size times the screen's scale).
  QSize DeviceSize() const;
  /// Sizes the buffer's viewport and the child window in device pixels, with the dpi of the scale.
  void FitBufferToDevice();
  void Report(std::exception_ptr error);

  std::unique_ptr<TNuvSceneBuffer> FBuffer;
  TVSyncMode FVSync = vsmNoSync;
  bool FOpenGLAvailable = false;
  bool FMouseInside = false;
  _XDisplay* FDisplay = nullptr;
  unsigned long FChildWindow = 0;
  unsigned long FColormap = 0;
  TNuvDevice FDevice;
  QObjectList FWatched;  // windows whose surface destruction releases the context
  std::unique_ptr<TNuvChildExposeFilter> FExposeFilter;
};

}  // namespace nuv

#include <Nuv/NuvXMacrosPop.h>
