// The full-screen viewer: a non-visual component that opens its own borderless top-level
// window, switches the display mode when the current one differs and renders its scene
// buffer into a child X window with the context's visual. The display mode is restored on
// every way out: Active := False, a close, a failing start-up, destruction and program end.
#pragma once

#include <Nuv/NuvXMacrosPush.h>
#include <Nuv/NuvPlatformStartUp.h>

#include <QAbstractNativeEventFilter>
#include <QMenu>
#include <QPointer>
#include <Qt>

#include <functional>
#include <memory>

#include <Nuv/NuvScene.h>
#include <Nuv/NuvSceneViewer.h>

class QWidget;
class QChar;
struct _XDisplay;

namespace NUV_EXPORT nuv {


enum TNuvScreenDepth : std::uint8_t { sd8bits, sd16bits, sd24bits, sd32bits };

/// Owns its buffer (through the non-visual viewer) and, while active, its window and the
/// child window; the pop-up menu is referenced (and forgotten when it is destroyed).
class TNuvFullScreenViewer : public TNuvNonVisualViewer {
public:
  explicit TNuvFullScreenViewer(TComponent* owner);
  ~TNuvFullScreenViewer() override;

  /// True opens the window (and switches the mode); False closes it (and restores).
  /// Opening raises "Unsupported video mode" when no listed mode is at least Width x
  /// Height at ScreenDepth, and leaves everything as it was after any failure. Without a
  /// mode of exactly Width x Height it switches to the smallest listed mode that holds it
  /// (FindVideoMode) and covers that whole screen, with the picture of Width x Height in
  /// its top left corner and the rest of the window unpainted; a request the mode in effect
  /// already meets leaves the display alone.
  bool Active() const { return FActive; }
  void SetActive(bool value);

  TNuvScreenDepth ScreenDepth() const { return FScreenDepth; }
  void SetScreenDepth(TNuvScreenDepth value);
  /// A window of Width x Height that stays above the others, instead of a full-screen one.
  bool StayOnTop() const { return FStayOnTop; }
  void SetStayOnTop(bool value);
  TVSyncMode VSync() const { return FVSync; }
  void SetVSync(TVSyncMode value) { FVSync = value; }
  /// Asked for when the mode is switched; 0 lets the display choose.
  int RefreshRate() const { return FRefreshRate; }
  void SetRefreshRate(int value) { FRefreshRate = value; }
  Qt::CursorShape Cursor() const { return FCursor; }
  void SetCursor(Qt::CursorShape value);
  QMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(QMenu* value);

  /// Renders one frame into the window; nothing while inactive.
  void Render() override;
  void BufferChanged(TObject* sender) override;
  /// Restarts the window (and the mode) when active.
  void BufferStructuralChanged(TObject* sender) override;

  /// The window while active (nullptr otherwise), its X display and the child window.
  QWidget* Form() const;
  _XDisplay* XDisplay() const { return FDevice.Display ? static_cast<_XDisplay*>(FDevice.Display) : nullptr; }
  unsigned long ChildWindow() const { return FChildWindow; }
  /// The display mode was switched by the last start-up and is still in effect.
  bool ModeSwitched() const { return FModeSwitched; }

  // The window's events, raised with the viewer as sender; positions in the window's pixels.
  TNotifyEvent OnClose, OnClick, OnDblClick;
  /// Asked before the window closes; clearing `canClose` keeps it open.
  std::function<void(TObject* sender, bool& canClose)> OnCloseQuery;
  /// `key` is a Qt::Key.
  std::function<void(TObject* sender, int& key, Qt::KeyboardModifiers shift)> OnKeyDown, OnKeyUp;
  std::function<void(TObject* sender, QChar& key)> OnKeyPress;
  std::function<void(TObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)> OnMouseDown,
      OnMouseUp;
  std::function<void(TObject* sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y)> OnMouseMove;
  /// `wheelDelta` in eighths of a degree (120 a notch); setting `handled` stops the wheel there.
  std::function<void(TObject* sender, Qt::KeyboardModifiers shift, int wheelDelta, int x, int y, bool& handled)>
      OnMouseWheel;

protected:
  void PrepareContext() override;

private:
  class TForm;
  void Startup();
  void Shutdown();
  void ReleaseForm();
  void ApplyStayOnTop(bool above);

  TNuvScreenDepth FScreenDepth = sd32bits;
  bool FStayOnTop = false;
  TVSyncMode FVSync = vsmSync;
  int FRefreshRate = 0;
  Qt::CursorShape FCursor = Qt::ArrowCursor;
  QPointer<QMenu> FPopupMenu;
  bool FActive = false;
  bool FModeSwitched = false;
  QPointer<TForm> FForm;
  TNuvDevice FDevice;
  unsigned long FChildWindow = 0, FColormap = 0;
  std::unique_ptr<QAbstractNativeEventFilter> FExposeFilter;
};

}  // namespace nuv

#include <Nuv/NuvXMacrosPop.h>
