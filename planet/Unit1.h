// The planet viewer's main window: the declared widgets and components, the creation
// handler, and the handlers that turn menu, mouse, wheel, picker and timer events into
// changes of the scene.
#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <Nuv/BaseClasses.h>
#include "PlanetScene.h"

class QAction;
class QDateTimeEdit;
class QMenu;
class QTimer;
class QToolBar;
namespace nuv {
class TNuvSceneViewer;
}

/// What the command line sets for the window.
struct TPlanetOptions : TPlanetSceneOptions {
  int MeasureFrames = 0;  // > 0: print the frame rate and CPU time per frame after so many, then quit
  int ViewerWidth = kDeclaredViewerWidth, ViewerHeight = kDeclaredViewerHeight;  // --size given to the window
  bool Tooltips = false;  // show what is under the pointer in a tooltip
  int MaxFps = 0;         // > 0: "Limit Frame Rate" checked at start, at this rate
};

/// Days since 30 December 1899 of a date-time's own fields (no zone conversion).
double DateTimeToDays(const QDateTime& value);
QDateTime DaysToDateTime(double days);

class TForm1 : public QMainWindow {
public:
  explicit TForm1(const TPlanetOptions& options = {});
  ~TForm1() override;

  // Declared widgets and components.
  QMenu* miFile = nullptr;
  QAction* miSpinThePlanet = nullptr;
  QAction* miExit = nullptr;
  QMenu* miMarkers = nullptr;
  QAction* miRound = nullptr;
  QAction* miSmooth = nullptr;
  QAction* miSmoothAdditive = nullptr;
  QAction* miSquare = nullptr;
  QMenu* miView = nullptr;
  QAction* miTrueSun = nullptr;
  QAction* miCityLights = nullptr;
  QAction* miLimitFrameRate = nullptr;
  QAction* miRealisticLighting = nullptr;
  QAction* miLabels = nullptr;
  QAction* miClouds = nullptr;
  QAction* miReloadClouds = nullptr;
  QToolBar* ToolBar1 = nullptr;
  QDateTimeEdit* DateTimePicker1 = nullptr;
  nuv::TNuvSceneViewer* NuvSceneViewer1 = nullptr;
  QTimer* timUpdateSun = nullptr;
  std::unique_ptr<nuv::TComponent> Components;  // owns the scene's components
  std::unique_ptr<TPlanetScene> Planet;

  int LastMouseX = 0, LastMouseY = 0;
  /// The error that ended the creation handler, if one did ("" otherwise).
  std::string CreateError;

  // Handlers.
  void FormCreate();
  void FormDestroy();
  void NuvCadencer1Progress(double deltaTime, double newTime);
  void miSpinThePlanetClick();
  void miExitClick() { close(); }
  void miRoundClick() { SelectStyle(miRound, nuv::psRound); }
  void miSmoothClick() { SelectStyle(miSmooth, nuv::psSmooth); }
  void miSmoothAdditiveClick() { SelectStyle(miSmoothAdditive, nuv::psSmoothAdditive); }
  void miSquareClick() { SelectStyle(miSquare, nuv::psSquare); }
  /// "True Sun" toggles its own mark; the sun moves to its true place or back at once.
  void miTrueSunClick();
  /// "City Lights" toggles its own mark; a night picture that does not load is reported and
  /// the mark goes off again.
  void miCityLightsClick();
  /// "Realistic Lighting" toggles its own mark; the globe is lit realistically or as declared.
  void miRealisticLightingClick();
  /// "Labels" toggles its own mark; without a font the failure is reported and the mark
  /// goes off again.
  void miLabelsClick();
  /// "Clouds" toggles its own mark; a cloud map that does not load (or none named) is
  /// reported and the mark goes off again.
  void miCloudsClick();
  /// "Reload Clouds" reads the cloud map again; a failure is reported, the clouds stay.
  void miReloadCloudsClick();
  void NuvSceneViewer1MouseDown(Qt::MouseButton button, int x, int y);
  void NuvSceneViewer1MouseMove(Qt::MouseButtons buttons, int x, int y);
  void FormMouseWheel(int wheelDelta);
  void DateTimePicker1Change();
  void RebuildMarkerPoints();
  void timUpdateSunTimer();
  /// Paces the frames while checked: the cadencer steps from a timer at FrameRateLimit()
  /// frames a second instead of as fast as the message loop turns.
  void miLimitFrameRateClick();
  /// --max-fps when given, else the screen's refresh rate, else 60.
  double FrameRateLimit() const;
  /// What is under the pointer as the tooltip says it ("" over the sky, outside the viewer
  /// or without --tooltips).
  std::string PointerText();
  /// The picker's full date-time value.
  double PickerValue() const;

  /// The application's error report, for a failing creation handler and for failures after
  /// start-up (the viewer's context or a frame, a cadencer step): written to standard error,
  /// and shown in a message box (the ShowMessage hook) from the event loop, once per distinct
  /// text however often it recurs. The window stays open.
  void ReportError(const std::string& message);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  void SelectStyle(QAction* item, nuv::TNuvPointStyle style);
  void CreateMenu();
  /// Markers and stars sized for the viewer's screen scale, the camera kept in the zoom
  /// bounds of the viewer's size (on showing, resizing and moving to another screen).
  void FitViewToScreen();
  void UpdateTooltip();
  void PacedStep();
  /// With NUV_PLANET_CONTROLS set: keeps that file listing where the controls are.
  void WriteControlPlaces(const QString& file);
  std::optional<QPointF> FPointer;  // logical position over the viewer, while there
  QString FTooltip;                 // the text shown
  QTimer* FFrameTimer = nullptr;
  nuv::TNuvCadencerMode FUnpacedMode = nuv::cmASAP;
  std::int64_t FFrameOrigin = 0, FFrameNumber = 0;  // the paced schedule: origin + number * period
  TPlanetOptions FOptions;
  std::set<std::string> FReportedErrors;
};
