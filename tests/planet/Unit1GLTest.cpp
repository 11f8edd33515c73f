#include "Unit1.h"
#include "TestApplication.h"

#include <QAction>
#include <QApplication>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QToolBar>
#include <QToolTip>
#include <QtTest/qtestmouse.h>
#include <QtTest/qtestspontaneevent.h>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Nuv/NuvQtCadencer.h>
#include <Nuv/NuvSceneViewer.h>
#include "PlanetClouds.h"
#include "PlanetLabels.h"
#include "PlanetView.h"

#include <QElapsedTimer>

#include <Nuv/NuvCrossPlatform.h>
#include <Nuv/NuvGLXContext.h>
#include <Nuv/OpenGL12.h>
#include "ViewerPixels.h"  // X headers last

using namespace nuv;

namespace {

QApplication& App() {
  static QApplication& app = [] () -> QApplication& {
    QApplication& a = TestApplication();
    InstallQtCadencerDriver();
    return a;
  }();
  return app;
}

void ExpectNear(const TVector& a, const TVector& b, float tol = 1e-4f) {
  EXPECT_NEAR(a.X, b.X, tol);
  EXPECT_NEAR(a.Y, b.Y, tol);
  EXPECT_NEAR(a.Z, b.Z, tol);
}

// The message boxes shown while it lives, in place of the platform's.
struct TShownMessages {
  TShownMessages() {
    CrossPlatformHooks().ShowMessage = [this](const std::string& text) { Texts.push_back(text); };
  }
  ~TShownMessages() { CrossPlatformHooks().ShowMessage = Saved; }
  decltype(TNuvCrossPlatformHooks::ShowMessage) Saved = CrossPlatformHooks().ShowMessage;
  std::vector<std::string> Texts;
};

struct MainWindow : ::testing::Test {
  MainWindow() { Open(Shipped()); }
  static TPlanetOptions Shipped() {
    TPlanetOptions options;
    options.MarkersFile = std::string(NUV_TEST_SOURCE_DIR) + "/planet/Locations.txt";
    options.TextureFile = std::string(NUV_TEST_SOURCE_DIR) + "/planet/Earth.jpg";
    return options;
  }
  void Open(const TPlanetOptions& options) {
    App();
    form.reset();  // one window at a time: a covered window's pixels cannot be read back
    form = std::make_unique<TForm1>(options);
    form->show();  // the event loop (and so the cadencer) runs only where a test lets it
  }
  void Mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, int x, int y) {
    QMouseEvent e(type, QPointF(x, y), form->NuvSceneViewer1->mapToGlobal(QPointF(x, y)), button, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(form->NuvSceneViewer1, &e);
  }
  TNuvCamera* Camera() const { return form->Planet->NuvCamera1; }
  std::unique_ptr<TForm1> form;
};

TEST_F(MainWindow, DeclaredCaptionMenusAndSizes) {
  EXPECT_EQ(form->windowTitle(), "NuvScenePlanet");
  EXPECT_EQ(form->miFile->title(), "File");
  EXPECT_EQ(form->miSpinThePlanet->text(), "Spin the Planet!");
  EXPECT_TRUE(form->miSpinThePlanet->isChecked());
  EXPECT_EQ(form->miExit->text(), "Exit");
  EXPECT_EQ(form->miMarkers->title(), "Markers");
  EXPECT_EQ(form->miSmoothAdditive->text(), "Smooth Additive");
  EXPECT_TRUE(form->miRound->isChecked());
  EXPECT_TRUE(form->CreateError.empty()) << form->CreateError;
  // The declaration's state: the globe keeps its direction; the angle was only stored.
  const TPlanetScene& p = *form->Planet;
  ExpectNear(p.sphEarth->Direction()->Value(), {0, 0, -1, 0});
  EXPECT_EQ(p.sphEarth->TurnAngle(), 180);
  EXPECT_EQ(p.sphEarth->Radius(), 5);
  EXPECT_EQ(p.ptsLocations->Style(), psRound);
  EXPECT_EQ(p.ptsLocations->Positions()->Count(), 76) << "markers before 4 July 2003, 13:52:22";
  EXPECT_EQ(p.lsSun->LightStyle(), lsParallel);
  ExpectNear(Camera()->Position()->Value(), {0, 0, 10, 1});
  EXPECT_EQ(Camera()->TargetObject(), p.sphEarth);
  QApplication::processEvents();
  EXPECT_EQ(form->NuvSceneViewer1->width(), 483);
  EXPECT_EQ(form->NuvSceneViewer1->height(), 462);
}

TEST_F(MainWindow, LeftDragOrbitsByThePixelDeltasRightDragOnlyMovesTheRecord) {
  // What the drag should do, computed on a twin camera.
  TNuvScene scene(nullptr);
  auto* target = scene.ObjectRoot()->CreateChild<TNuvBaseSceneObject>();
  auto* twin = scene.CameraRoot()->CreateChild<TNuvCamera>();
  twin->Position()->SetPosition(0, 0, 10);
  twin->SetTargetObject(target);

  Mouse(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, 100, 100);
  Mouse(QEvent::MouseMove, Qt::NoButton, Qt::RightButton, 140, 90);
  ExpectNear(Camera()->Position()->Value(), {0, 0, 10, 1});
  EXPECT_EQ(form->LastMouseX, 140);
  EXPECT_EQ(form->LastMouseY, 90);
  Mouse(QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, 140, 90);

  // A left drag continues from the last recorded position, whatever the button was.
  Mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, 150, 85);
  twin->OrbitAroundTarget(5, -10);  // pitch dy = 90 - 85, turn dx = 140 - 150
  ExpectNear(Camera()->AbsPosition(), twin->AbsPosition());
}

TEST_F(MainWindow, TwoWheelNotchesScaleTheDistanceBy1_21) {
  QWheelEvent e(QPointF(10, 10), form->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 240), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(form->NuvSceneViewer1, &e);
  EXPECT_NEAR(Camera()->Position()->Z(), 12.1f, 1e-4);
}

TEST_F(MainWindow, AWheelNotchAnywhereOverTheWindowZoomsAndLeavesTheDateAsItIs) {
  const QDateTime picked = form->DateTimePicker1->dateTime();
  struct Case { const char* name; QWidget* target; };
  const Case cases[] = {
      {"viewer", form->NuvSceneViewer1},
      {"date picker", form->DateTimePicker1},
      {"date picker's text", form->DateTimePicker1->findChild<QLineEdit*>()},
      {"tool bar", form->ToolBar1},
      {"menu bar", form->menuBar()},
  };
  float distance = Camera()->Position()->Z();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.target, nullptr);
    QWheelEvent e(QPointF(5, 5), c.target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&e);  // as from the window system: goes up to the parents unless taken
    QApplication::sendEvent(c.target, &e);
    distance *= 1.1f;
    EXPECT_NEAR(Camera()->Position()->Z(), distance, 1e-4);
    EXPECT_EQ(form->DateTimePicker1->dateTime().toString(Qt::ISODateWithMs), picked.toString(Qt::ISODateWithMs));
  }
}

TEST_F(MainWindow, FailuresAfterStartUpAreReportedOnceEachAndTheWindowStays) {
  std::vector<std::string> shown;
  struct Restore {
    decltype(TNuvCrossPlatformHooks::ShowMessage) saved = CrossPlatformHooks().ShowMessage;
    ~Restore() { CrossPlatformHooks().ShowMessage = saved; }
  } restore;
  CrossPlatformHooks().ShowMessage = [&](const std::string& text) { shown.push_back(text); };
  TNuvSceneViewer* viewer = form->NuvSceneViewer1;
  TNuvCadencer* cadencer = form->Planet->NuvCadencer1;
  const auto pump = [&] {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 5; ++i) {  // several repaints and steps, each failing again
      viewer->update();
      while (clock.elapsed() < 60 * (i + 1)) QApplication::processEvents();
    }
  };
  struct Case { const char* name; std::function<void()> breakIt; const char* message; };
  const Case cases[] = {
      {"frame", [&] { viewer->Buffer()->BeforeRender = [](TObject*) { throw Exception("frame failed"); }; }, "frame failed"},
      {"cadencer step",
       [&] { cadencer->OnProgress = [](TObject*, double, double) { throw Exception("step failed"); }; },
       "step failed"},
      {"context creation",
       [&] {
         viewer->Buffer()->OnPrepareContext = [](TNuvSceneBuffer*) { throw EGLXError("no visual for the viewer"); };
         viewer->RecreateWnd();
       },
       "no visual for the viewer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = shown.size();
    c.breakIt();
    pump();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back(), c.message);
    EXPECT_TRUE(form->isVisible());
  }
  EXPECT_FALSE(cadencer->Enabled()) << "the failing cadencer stopped";
  EXPECT_FALSE(form->miSpinThePlanet->isChecked()) << "and the menu says so";
}

TEST_F(MainWindow, AFailingCreationHandlerIsReportedAndTheWindowStillOpens) {
  std::vector<std::string> shown;
  struct Restore {
    decltype(TNuvCrossPlatformHooks::ShowMessage) saved = CrossPlatformHooks().ShowMessage;
    ~Restore() { CrossPlatformHooks().ShowMessage = saved; }
  } restore;
  CrossPlatformHooks().ShowMessage = [&](const std::string& text) { shown.push_back(text); };
  TPlanetOptions options = Shipped();
  options.TextureFile = "/nonexistent/Earth.jpg";
  Open(options);
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], form->CreateError);
  EXPECT_NE(form->CreateError.find("/nonexistent/Earth.jpg"), std::string::npos) << form->CreateError;
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->Planet->Markers->Count(), 0) << "the steps after the material do not run";
}

TEST_F(MainWindow, SmoothChecksOnlyItselfAndSwitchesTheStyle) {
  for (int i = 0; i < 2; ++i) {
    form->miSmooth->trigger();
    EXPECT_TRUE(form->miSmooth->isChecked());
    EXPECT_FALSE(form->miRound->isChecked());
    EXPECT_FALSE(form->miSmoothAdditive->isChecked());
    EXPECT_FALSE(form->miSquare->isChecked());
    EXPECT_EQ(form->Planet->ptsLocations->Style(), psSmooth);
  }
  form->miSquare->trigger();
  EXPECT_EQ(form->Planet->ptsLocations->Style(), psSquare);
  EXPECT_FALSE(form->miSmooth->isChecked());
}

TEST_F(MainWindow, SpinningStopsAndContinuesWithoutAJump) {
  TNuvCadencer* cadencer = form->Planet->NuvCadencer1;
  // Let the cadencer step until the globe has left its declared angle.
  QElapsedTimer clock;
  clock.start();
  while (form->Planet->sphEarth->TurnAngle() == 180 && clock.elapsed() < 10000) QApplication::processEvents();
  ASSERT_NE(form->Planet->sphEarth->TurnAngle(), 180) << "the cadencer steps by itself";
  EXPECT_TRUE(cadencer->Enabled());
  form->miSpinThePlanet->trigger();  // uncheck
  EXPECT_FALSE(form->miSpinThePlanet->isChecked());
  EXPECT_FALSE(cadencer->Enabled());
  const float stopped = form->Planet->sphEarth->TurnAngle();
  for (int i = 0; i < 50; ++i) QApplication::processEvents();
  EXPECT_EQ(form->Planet->sphEarth->TurnAngle(), stopped);
  form->miSpinThePlanet->trigger();  // check again
  EXPECT_TRUE(cadencer->Enabled());
  form->NuvCadencer1Progress(0, cadencer->GetCurrentTime());
  EXPECT_NEAR(WrapDegrees(form->Planet->sphEarth->TurnAngle() - stopped), 0, 15 * 0.5)
      << "time paused with the cadencer: at most half a second of turn since";
}

TEST_F(MainWindow, ChangingTheDateRebuildsThePoints) {
  form->DateTimePicker1->setDateTime(QDateTime(QDate(1990, 1, 1), QTime(0, 0)));
  EXPECT_EQ(form->Planet->ptsLocations->Positions()->Count(), 0);
  form->DateTimePicker1->setDateTime(QDateTime(QDate(2030, 1, 1), QTime(0, 0)));
  EXPECT_EQ(form->Planet->ptsLocations->Positions()->Count(), 312);
  EXPECT_EQ(form->Planet->ptsLocations->Colors()->Count(), 312);
}

TEST_F(MainWindow, TheTimerPlacesTheSun) {
  form->Planet->lsSun->SpotDirection()->SetDirection(0, 1, 0);
  form->timUpdateSunTimer();
  const TVector expected = SunDirection(UtcNow());
  ExpectNear(form->Planet->lsSun->SpotDirection()->Value(), expected, 1e-3f);
}

// "View" follows the declared menus; "True Sun" starts unchecked and moves the sun at once.
TEST_F(MainWindow, TrueSunInTheViewMenuMovesTheSunAndBack) {
  const QList<QAction*> menus = form->menuBar()->actions();
  ASSERT_GE(menus.size(), 3);
  EXPECT_EQ(menus[0]->text(), "File");
  EXPECT_EQ(menus[1]->text(), "Markers");
  EXPECT_EQ(menus[2]->text(), "View");
  EXPECT_EQ(form->miView->actions().value(0), form->miTrueSun);
  EXPECT_EQ(form->miTrueSun->text(), "True Sun");
  EXPECT_TRUE(form->miTrueSun->isCheckable());
  EXPECT_FALSE(form->miTrueSun->isChecked());
  ExpectNear(form->Planet->lsSun->SpotDirection()->Value(), SunDirection(UtcNow()), 1e-3f);

  form->miTrueSun->trigger();
  EXPECT_TRUE(form->miTrueSun->isChecked());
  ExpectNear(form->Planet->lsSun->SpotDirection()->Value(), TrueSunDirection(UtcNow()), 1e-3f);
  form->timUpdateSunTimer();  // the timer keeps the true sun
  ExpectNear(form->Planet->lsSun->SpotDirection()->Value(), TrueSunDirection(UtcNow()), 1e-3f);
  form->miTrueSun->trigger();
  EXPECT_FALSE(form->miTrueSun->isChecked());
  ExpectNear(form->Planet->lsSun->SpotDirection()->Value(), SunDirection(UtcNow()), 1e-3f);

  // --sun true checks the item as the user would.
  TPlanetOptions options = Shipped();
  options.TrueSun = true;
  options.Utc = 46377.5;  // 21 December 2026, 12:00 UTC
  Open(options);
  EXPECT_TRUE(form->miTrueSun->isChecked());
  ExpectNear(form->Planet->lsSun->SpotDirection()->Value(), TrueSunDirection(46377.5), 1e-6f);
  EXPECT_LT(form->Planet->lsSun->SpotDirection()->Value().Y, -0.39f);
}

// "City Lights" follows "True Sun", starts unchecked, and shows or hides the night pass; a
// night picture that does not load is reported and leaves the item unchecked.
TEST_F(MainWindow, CityLightsInTheViewMenuShowAndHideTheNightPass) {
  EXPECT_EQ(form->miView->actions().value(1), form->miCityLights);
  EXPECT_EQ(form->miCityLights->text(), "City Lights");
  EXPECT_TRUE(form->miCityLights->isCheckable());
  EXPECT_FALSE(form->miCityLights->isChecked());
  EXPECT_EQ(form->Planet->dglCityLights, nullptr) << "the declared scene is unchanged";
  TPlanetOptions options = Shipped();
  options.NightTextureFile = std::string(NUV_TEST_SOURCE_DIR) + "/planet/EarthNight.jpg";
  Open(options);
  form->miCityLights->trigger();
  ASSERT_NE(form->Planet->dglCityLights, nullptr);
  EXPECT_TRUE(form->Planet->CityLights());
  EXPECT_EQ(form->Planet->dglCityLights->Parent(), form->Planet->sphEarth);
  form->miCityLights->trigger();
  EXPECT_FALSE(form->miCityLights->isChecked());
  EXPECT_FALSE(form->Planet->CityLights());

  const TShownMessages shown;
  options.NightTextureFile = "/nonexistent/night.jpg";
  Open(options);
  form->miCityLights->trigger();
  QApplication::processEvents();
  EXPECT_FALSE(form->miCityLights->isChecked());
  EXPECT_FALSE(form->Planet->CityLights());
  ASSERT_EQ(shown.Texts.size(), 1u);
  EXPECT_NE(shown.Texts[0].find("/nonexistent/night.jpg"), std::string::npos) << shown.Texts[0];
}

// "Realistic Lighting" follows "Limit Frame Rate", starts unchecked with the declared scene
// untouched, and switches the realistic lighting on and off; --lighting realistic checks it.
TEST_F(MainWindow, RealisticLightingInTheViewMenuSwitchesTheLighting) {
  EXPECT_EQ(form->miView->actions().value(3), form->miRealisticLighting);
  EXPECT_EQ(form->miRealisticLighting->text(), "Realistic Lighting");
  EXPECT_TRUE(form->miRealisticLighting->isCheckable());
  EXPECT_FALSE(form->miRealisticLighting->isChecked());
  EXPECT_FALSE(form->Planet->RealisticLighting());
  const int declaredChildren = form->Planet->sphEarth->Count();
  form->miRealisticLighting->trigger();
  EXPECT_TRUE(form->miRealisticLighting->isChecked());
  EXPECT_TRUE(form->Planet->RealisticLighting());
  EXPECT_EQ(form->Planet->sphEarth->Count(), declaredChildren + 1);
  form->miRealisticLighting->trigger();
  EXPECT_FALSE(form->miRealisticLighting->isChecked());
  EXPECT_FALSE(form->Planet->RealisticLighting());

  TPlanetOptions options = Shipped();
  options.RealisticLighting = true;
  Open(options);
  EXPECT_TRUE(form->miRealisticLighting->isChecked());
  EXPECT_TRUE(form->Planet->RealisticLighting());
}

// "Limit Frame Rate" comes third in "View", starts unchecked; checked, the cadencer steps
// from the frame timer (still by real time, so the globe keeps its speed), unchecked it
// goes back to the message loop's chain. --max-fps checks it at start.
TEST_F(MainWindow, LimitFrameRatePacesTheCadencerAndKeepsTheSpinsSpeed) {
  EXPECT_EQ(form->miView->actions().value(2), form->miLimitFrameRate);
  EXPECT_EQ(form->miLimitFrameRate->text(), "Limit Frame Rate");
  EXPECT_TRUE(form->miLimitFrameRate->isCheckable());
  EXPECT_FALSE(form->miLimitFrameRate->isChecked());
  TNuvCadencer* cadencer = form->Planet->NuvCadencer1;
  EXPECT_EQ(cadencer->Mode(), cmASAP);
  EXPECT_EQ(form->FrameRateLimit(), form->NuvSceneViewer1->screen()->refreshRate() >= 1
                                        ? form->NuvSceneViewer1->screen()->refreshRate() : 60);
  form->miLimitFrameRate->trigger();
  EXPECT_EQ(cadencer->Mode(), cmManual);
  // Half a second of paced frames: the cadencer's time runs with the clock and the globe
  // stands at 15 degrees a second of it.
  const double start = cadencer->GetCurrentTime();
  const int frames = form->NuvSceneViewer1->Buffer()->FrameCount();
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 500) QApplication::processEvents(QEventLoop::AllEvents, 5);
  const double passed = cadencer->GetCurrentTime() - start;
  EXPECT_GT(form->NuvSceneViewer1->Buffer()->FrameCount() - frames, 5) << "frames come";
  EXPECT_NEAR(passed, clock.elapsed() / 1000.0, 0.1);
  EXPECT_NEAR(std::remainder(form->Planet->sphEarth->TurnAngle() - 15 * cadencer->GetCurrentTime(), 360.0), 0, 1.0);
  form->miLimitFrameRate->trigger();
  EXPECT_EQ(cadencer->Mode(), cmASAP);

  TPlanetOptions options = Shipped();
  options.MaxFps = 24;
  Open(options);
  EXPECT_TRUE(form->miLimitFrameRate->isChecked());
  EXPECT_EQ(form->Planet->NuvCadencer1->Mode(), cmManual);
  EXPECT_EQ(form->FrameRateLimit(), 24);
}

TEST_F(MainWindow, FirstFrameIsTheSnapshotOfTheSameSizeTimeDateSunAndStyle) {
  TPlanetOptions options = Shipped();
  options.PickedDateTime = 47484;  // 1 January 2030: every marker
  options.Utc = 37806.25;          // 06:00 UTC: the terminator crosses the face
  options.Style = psSquare;
  Open(options);
  // One cadencer step at 2.5 s, taken by the window's own handler before anything is painted.
  form->Planet->NuvCadencer1->SetEnabled(false);
  form->NuvCadencer1Progress(0, 2.5);
  const TWindowPixels shown = WaitAndReadViewer(*form->NuvSceneViewer1);
  ASSERT_EQ(shown.Width, kDeclaredViewerWidth);
  ASSERT_EQ(shown.Height, kDeclaredViewerHeight);

  ASSERT_TRUE(LoadOpenGL());
  RegisterNuvGLXContextClass();
  TSnapshotSettings settings;
  static_cast<TPlanetSceneOptions&>(settings) = options;
  settings.Time = 2.5;
  // The star field is the process's random sequence, which never restarts: the snapshot takes
  // the window's stars.
  const std::vector<std::uint8_t> snapshot = RenderPlanetSnapshot(
      settings, [&](TPlanetScene& p) { p.sdSky->SetStars(form->Planet->sdSky->Stars()); });
  ASSERT_EQ(snapshot.size(), shown.RGBA.size());
  // The window's visual and the snapshot's pbuffer round some colours one step apart.
  int differing = 0, lit = 0;
  for (std::size_t i = 0; i < snapshot.size(); i += 4) {
    bool differs = false;
    for (std::size_t c = i; c < i + 3; ++c) differs |= std::abs(snapshot[c] - shown.RGBA[c]) > 1;
    differing += differs;
    lit += shown.RGBA[i] + shown.RGBA[i + 1] + shown.RGBA[i + 2] > 60;
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(lit, 20000) << "the globe is drawn";
}

// With the true sun and the city lights on, at 17:30 UTC on 21 December with Europe and
// Africa facing: the window's first frame is the snapshot's, lights included.
TEST_F(MainWindow, FirstFrameWithTheTrueSunAndCityLightsIsTheSnapshot) {
  TPlanetOptions options = Shipped();
  options.PickedDateTime = 47484;
  options.Utc = 46377.7291666667;
  options.TrueSun = true;
  options.CityLights = true;
  options.NightTextureFile = std::string(NUV_TEST_SOURCE_DIR) + "/planet/EarthNight.jpg";
  Open(options);
  ASSERT_TRUE(form->miTrueSun->isChecked());
  ASSERT_TRUE(form->miCityLights->isChecked());
  form->Planet->NuvCadencer1->SetEnabled(false);
  form->NuvCadencer1Progress(0, 12);
  const TWindowPixels shown = WaitAndReadViewer(*form->NuvSceneViewer1);
  ASSERT_EQ(shown.Width, kDeclaredViewerWidth);
  ASSERT_EQ(shown.Height, kDeclaredViewerHeight);

  ASSERT_TRUE(LoadOpenGL());
  RegisterNuvGLXContextClass();
  TSnapshotSettings settings;
  static_cast<TPlanetSceneOptions&>(settings) = options;
  settings.Time = 12;
  const auto windowStars = [&](TPlanetScene& p) { p.sdSky->SetStars(form->Planet->sdSky->Stars()); };
  const std::vector<std::uint8_t> snapshot = RenderPlanetSnapshot(settings, windowStars);
  settings.CityLights = false;
  const std::vector<std::uint8_t> dark = RenderPlanetSnapshot(settings, windowStars);
  ASSERT_EQ(snapshot.size(), shown.RGBA.size());
  ASSERT_EQ(dark.size(), shown.RGBA.size());
  // One rounding step more than without the lights: their blend rounds once more.
  int differing = 0, lights = 0;
  for (std::size_t i = 0; i < snapshot.size(); i += 4) {
    bool differs = false;
    for (std::size_t c = i; c < i + 3; ++c) differs |= std::abs(snapshot[c] - shown.RGBA[c]) > 2;
    differing += differs;
    lights += shown.RGBA[i] + shown.RGBA[i + 1] + shown.RGBA[i + 2] > dark[i] + dark[i + 1] + dark[i + 2] + 30;
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(lights, 600) << "the window shows the lights the true sun's night side lacks";
}

// With the realistic lighting, the true sun and the city lights: the window's first frame is
// the snapshot's.
TEST_F(MainWindow, FirstFrameWithRealisticLightingIsTheSnapshot) {
  TPlanetOptions options = Shipped();
  options.PickedDateTime = 47484;
  options.Utc = 46377.7291666667;
  options.TrueSun = true;
  options.CityLights = true;
  options.RealisticLighting = true;
  options.NightTextureFile = std::string(NUV_TEST_SOURCE_DIR) + "/planet/EarthNight.jpg";
  Open(options);
  ASSERT_TRUE(form->miRealisticLighting->isChecked());
  form->Planet->NuvCadencer1->SetEnabled(false);
  form->NuvCadencer1Progress(0, 12);
  const TWindowPixels shown = WaitAndReadViewer(*form->NuvSceneViewer1);
  ASSERT_EQ(shown.Width, kDeclaredViewerWidth);

  ASSERT_TRUE(LoadOpenGL());
  RegisterNuvGLXContextClass();
  TSnapshotSettings settings;
  static_cast<TPlanetSceneOptions&>(settings) = options;
  settings.Time = 12;
  const auto windowStars = [&](TPlanetScene& p) { p.sdSky->SetStars(form->Planet->sdSky->Stars()); };
  const std::vector<std::uint8_t> snapshot = RenderPlanetSnapshot(settings, windowStars);
  settings.RealisticLighting = false;
  const std::vector<std::uint8_t> declared = RenderPlanetSnapshot(settings, windowStars);
  ASSERT_EQ(snapshot.size(), shown.RGBA.size());
  int differing = 0, changed = 0;
  for (std::size_t i = 0; i < snapshot.size(); i += 4) {
    bool differs = false;
    for (std::size_t c = i; c < i + 3; ++c) differs |= std::abs(snapshot[c] - shown.RGBA[c]) > 2;
    differing += differs;
    changed += std::abs(shown.RGBA[i] + shown.RGBA[i + 1] + shown.RGBA[i + 2] - declared[i] - declared[i + 1] -
                        declared[i + 2]) > 30;
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(changed, 20000) << "the window shows the realistic lighting";
}

// Midnight UTC, the sunlit face towards the camera, realistic lighting: at the screen's scale
// the air glows along the limb, brighter than the globe a little further in, over the sky.
TEST_F(MainWindow, RealisticLimbGlowsAtTheScreensScale) {
  TPlanetOptions options = Shipped();
  options.Utc = 37806.0;
  options.RealisticLighting = true;
  Open(options);
  form->Planet->NuvCadencer1->SetEnabled(false);
  form->NuvCadencer1Progress(0, 0);
  TNuvSceneViewer& viewer = *form->NuvSceneViewer1;
  const TWindowPixels shown = WaitAndReadViewer(viewer);
  const double scale = viewer.devicePixelRatioF();
  ASSERT_EQ(shown.Width, std::lround(kDeclaredViewerWidth * scale));
  const int y = shown.Height / 2;
  const auto brightness = [&](int x) {
    const auto c = shown.At(x, y);
    return c.R + c.G + c.B;
  };
  // The sky ends where the glow starts; the limb lies a few device pixels further in.
  int x0 = 0;
  while (x0 < shown.Width / 2 && brightness(x0) < 40) ++x0;
  ASSERT_LT(x0, shown.Width / 2);
  int rim = 0;
  for (int x = x0; x < x0 + std::lround(8 * scale); ++x) rim = std::max(rim, brightness(x));
  EXPECT_GT(rim, brightness(x0 + std::lround(30 * scale)) + 60) << "at " << x0;
  // The glow starts a few logical pixels outside the limb at either scale: a sphere of radius
  // 5 seen from 10 spans asin(1/2) (as in the test above).
  const double tanHalfView = kDeclaredViewerHeight * 25.4 / (4 * 96 * 50.0);
  const double limb = kDeclaredViewerWidth / 2.0 - kDeclaredViewerHeight / 2.0 * std::tan(std::asin(0.5)) / tanHalfView;
  EXPECT_LT(x0 / scale, limb);
  EXPECT_GT(x0 / scale, limb - 6);
}

TEST_F(MainWindow, GlobeIsCentredAndFillsItsShareAtTheScreensScale) {
  // Run at scale 1 by the suite and at scale 2 by ScaledScreen below.
  TPlanetOptions options = Shipped();
  options.Utc = 37806.0;  // with the step at 0 s, the face towards the camera is lit
  Open(options);
  form->Planet->NuvCadencer1->SetEnabled(false);
  form->NuvCadencer1Progress(0, 0);
  TNuvSceneViewer& viewer = *form->NuvSceneViewer1;
  const TWindowPixels shown = WaitAndReadViewer(viewer);
  const double scale = viewer.devicePixelRatioF();
  if (const char* factor = std::getenv("QT_SCALE_FACTOR")) EXPECT_EQ(scale, std::atof(factor));
  ASSERT_EQ(viewer.width(), kDeclaredViewerWidth);
  ASSERT_EQ(viewer.height(), kDeclaredViewerHeight);
  ASSERT_EQ(shown.Width, std::lround(kDeclaredViewerWidth * scale));
  ASSERT_EQ(shown.Height, std::lround(kDeclaredViewerHeight * scale));

  // The globe is every pixel that is not the black sky (the few stars hardly count).
  double sx = 0, sy = 0, n = 0;
  for (int y = 0; y < shown.Height; ++y)
    for (int x = 0; x < shown.Width; ++x) {
      const auto c = shown.At(x, y);
      if (c.R + c.G + c.B == 0) continue;
      sx += x + 0.5;
      sy += y + 0.5;
      ++n;
    }
  ASSERT_GT(n, 0);
  EXPECT_NEAR(sx / n / shown.Width, 0.5, 0.01) << "centred across";
  EXPECT_NEAR(sy / n / shown.Height, 0.5, 0.01) << "centred down";
  // A sphere of radius 5 seen from 10 spans asin(1/2); the lens shows the angle whose
  // tangent is h * 25.4 / (4 * 96 * 50) across the h logical pixels of the smaller side.
  const double halfSide = kDeclaredViewerHeight / 2.0;
  const double tanHalfView = kDeclaredViewerHeight * 25.4 / (4 * 96 * 50.0);
  const double radius = halfSide * std::tan(std::asin(0.5)) / tanHalfView;
  const double share = M_PI * radius * radius / (kDeclaredViewerWidth * kDeclaredViewerHeight);
  EXPECT_NEAR(n / (static_cast<double>(shown.Width) * shown.Height), share, 0.01);
  EXPECT_NEAR(viewer.FieldOfView(), 2 * std::atan(tanHalfView) * 180 / M_PI, 1e-3);
}

// The centre of the red (kind 1) marker drawn in the viewer, in device pixels.
std::optional<QPointF> RedMarker(const TWindowPixels& shown) {
  double sx = 0, sy = 0;
  int n = 0;
  for (int y = 0; y < shown.Height; ++y)
    for (int x = 0; x < shown.Width; ++x) {
      const auto c = shown.At(x, y);
      if (c.R > 200 && c.G < 60 && c.B < 60) {
        sx += x + 0.5;
        sy += y + 0.5;
        ++n;
      }
    }
  if (n == 0) return std::nullopt;
  return QPointF(sx / n, sy / n);
}

// The tooltip's text ("" when none shows) once `done` holds for it, or after two seconds.
template <class TDone> QString TooltipWhen(TDone done) {
  QElapsedTimer clock;
  clock.start();
  QString now;
  do {
    QApplication::processEvents();
    now = QToolTip::isVisible() ? QToolTip::text() : QString();
  } while (!done(now) && clock.elapsed() < 2000);
  return now;
}

TEST_F(MainWindow, TooltipTellsWhatIsUnderThePointerAtTheScreensScale) {
  // Run at scale 1 by the suite and at scale 2 by ScaledScreen below.
  const std::string csv = (std::filesystem::temp_directory_path() /
                           ("nuv-planet-tooltip-" + std::to_string(getpid()) + ".csv")).string();
  std::ofstream(csv) << "name,latitude,longitude,kind,date\n\"Null Island, far side\",0,180,1,2001-02-03\n";
  TPlanetOptions options = Shipped();
  options.MarkersFile = csv;
  options.Tooltips = true;
  options.Style = psSquare;
  options.Utc = 37806.0;  // the face towards the camera is lit
  Open(options);
  std::filesystem::remove(csv);
  form->Planet->NuvCadencer1->SetEnabled(false);
  TNuvSceneViewer& viewer = *form->NuvSceneViewer1;
  const double scale = viewer.devicePixelRatioF();
  const QString marker = QString::fromUtf8("Null Island, far side\n0.0000\u00B0 N, 180.0000\u00B0 E\nkind 1, 2001-02-03");
  const auto isMarker = [&](const QString& t) { return t == marker; };
  const auto isNone = [](const QString& t) { return t.isEmpty(); };

  // The pointer goes to the sky (no tooltip covers the picture), the marker is found in
  // the picture, the pointer's logical pixel over the marker's centre shows its tooltip.
  const auto hoverMarker = [&](const char* step, const std::function<void()>& change) {
    SCOPED_TRACE(step);
    QTest::mouseMove(&viewer, QPoint(3, 3));
    EXPECT_EQ(TooltipWhen(isNone).toStdString(), "") << "over the sky";
    const int frames = viewer.Buffer()->FrameCount();
    if (change) change();
    QElapsedTimer clock;
    clock.start();
    while (change && viewer.Buffer()->FrameCount() == frames && clock.elapsed() < 5000) QApplication::processEvents();
    const std::optional<QPointF> at = RedMarker(WaitAndReadViewer(viewer, 0));
    ASSERT_TRUE(at) << "the marker is drawn";
    QTest::mouseMove(&viewer, QPoint(static_cast<int>(at->x() / scale), static_cast<int>(at->y() / scale)));
    EXPECT_EQ(TooltipWhen(isMarker).toStdString(), marker.toStdString());
  };
  hoverMarker("declared view", [&] { form->NuvCadencer1Progress(0, 0); });

  // The globe turns under the still pointer: the tooltip follows the frame, to the place
  // of the globe now under the pointer.
  form->NuvCadencer1Progress(0, 1);  // 15 degrees
  const QString turned = TooltipWhen([&](const QString& t) { return !t.isEmpty() && t != marker; });
  EXPECT_TRUE(turned.contains(QString::fromUtf8("\u00B0 E")) && !turned.contains("kind")) << turned.toStdString();
  hoverMarker("spun", {});  // the frame the tooltip followed is shown

  // Orbited by a drag, zoomed by the wheel, the window resized.
  hoverMarker("orbited", [&] {
    Mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, 100, 100);
    Mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, 120, 85);
    Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, 120, 85);
  });
  hoverMarker("zoomed out", [&] { form->FormMouseWheel(120); });
  hoverMarker("resized", [&] { form->resize(form->width() - 90, form->height() - 50); });
}

TEST_F(MainWindow, NoTooltipWithoutTheOption) {
  form->Planet->NuvCadencer1->SetEnabled(false);
  form->NuvCadencer1Progress(0, 0);
  WaitAndReadViewer(*form->NuvSceneViewer1);
  QTest::mouseMove(form->NuvSceneViewer1, QPoint(kDeclaredViewerWidth / 2, kDeclaredViewerHeight / 2));
  EXPECT_EQ(TooltipWhen([](const QString& t) { return !t.isEmpty(); }).toStdString(), "");
  EXPECT_EQ(form->PointerText(), "");
}

TEST(ScaledScreen, TooltipsPickAtTheScreensScale) {
  const std::string command = "QT_SCALE_FACTOR=2 /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=MainWindow.TooltipTells* 2>&1";
  std::string output;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) output.append(buffer, n);
  const int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST(ScaledScreen, RealisticLimbGlowsAtTheScreensScale) {
  const std::string command = "QT_SCALE_FACTOR=2 /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=MainWindow.RealisticLimbGlows* 2>&1";
  std::string output;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) output.append(buffer, n);
  const int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// The viewer tests again in a process of their own on a screen scaled by 2 (the scale of a
// Qt application is fixed when it starts).
TEST(ScaledScreen, ViewerShowsTheSameGlobeAndDragsByLogicalPixels) {
  const std::string command = "QT_SCALE_FACTOR=2 /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=MainWindow.GlobeIsCentred*:MainWindow.LeftDrag* 2>&1";
  std::string output;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) output.append(buffer, n);
  const int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 2 tests."), std::string::npos) << output;
}

}  // namespace

namespace {

// The snapshot of the window's options at cadencer time `time`, with the window's stars.
std::vector<std::uint8_t> SnapshotOf(const TForm1& form, const TPlanetOptions& options, double time) {
  EXPECT_TRUE(LoadOpenGL());
  RegisterNuvGLXContextClass();
  TSnapshotSettings settings;
  static_cast<TPlanetSceneOptions&>(settings) = options;
  settings.Time = time;
  return RenderPlanetSnapshot(settings, [&](TPlanetScene& p) { p.sdSky->SetStars(form.Planet->sdSky->Stars()); });
}

int Differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int tolerance) {
  int differing = 0;
  for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    bool differs = false;
    for (std::size_t c = i; c < i + 3; ++c) differs |= std::abs(a[c] - b[c]) > tolerance;
    differing += differs;
  }
  return differing;
}

}  // namespace

// The camera's start place is the snapshot's for the globe of the first step, from the
// north-east of Europe down to Svalbard-like heights and near.
TEST_F(MainWindow, FirstFrameLookingAtAPlaceIsTheSnapshot) {
  TPlanetOptions options = Shipped();
  options.PickedDateTime = 47484;
  options.Utc = 37806.5;  // noon over the prime meridian
  options.LookAt = std::pair(70.0, 20.0);
  options.Distance = 1.6;
  Open(options);
  form->Planet->NuvCadencer1->SetEnabled(false);
  form->NuvCadencer1Progress(0, 0);
  const TWindowPixels shown = WaitAndReadViewer(*form->NuvSceneViewer1);
  const std::vector<std::uint8_t> snapshot = SnapshotOf(*form, options, 0);
  ASSERT_EQ(snapshot.size(), shown.RGBA.size());
  EXPECT_EQ(Differing(snapshot, shown.RGBA, 1), 0);
  EXPECT_NEAR(Vec3Length(Camera()->AbsPosition()), 8, 1e-3);
}

// A hundred notches towards the globe and a hundred away: the camera stops at the zoom
// bounds of the viewer's size, the globe's disc stays in the picture, whole.
TEST_F(MainWindow, TheWheelCannotLoseTheGlobe) {
  TPlanetOptions options = Shipped();
  options.Utc = 37806.0;  // the face towards the camera is lit
  Open(options);
  form->Planet->NuvCadencer1->SetEnabled(false);
  form->NuvCadencer1Progress(0, 0);
  TNuvSceneViewer& viewer = *form->NuvSceneViewer1;
  const TZoomBounds bounds = ZoomBounds(*form->Planet, viewer.width(), viewer.height(), 96);
  const auto globeShare = [&](const TWindowPixels& shown) {
    int lit = 0;
    for (int y = 0; y < shown.Height; ++y)
      for (int x = 0; x < shown.Width; ++x) {
        const auto c = shown.At(x, y);
        lit += c.R + c.G + c.B > 30;
      }
    return static_cast<double>(lit) / (static_cast<double>(shown.Width) * shown.Height);
  };
  for (int i = 0; i < 100; ++i) form->FormMouseWheel(-120);
  EXPECT_NEAR(Vec3Length(Camera()->AbsPosition()), bounds.Nearest, 1e-3);
  const TWindowPixels nearest = WaitAndReadViewer(viewer);
  EXPECT_GT(globeShare(nearest), 0.97) << "the globe fills the picture, not cut by the near plane";
  for (int i = 0; i < 100; ++i) form->FormMouseWheel(120);
  EXPECT_NEAR(Vec3Length(Camera()->AbsPosition()), bounds.Farthest, 1e-3);
  const TWindowPixels farthest = WaitAndReadViewer(viewer);
  // The disc spans asin(5 / distance) from the centre, for the lens of the window's test above.
  const double tanHalfView = viewer.height() * 25.4 / (4 * 96 * 50.0);
  const double radius = viewer.height() / 2.0 * std::tan(std::asin(5 / bounds.Farthest)) / tanHalfView;
  const double share = M_PI * radius * radius / (viewer.width() * viewer.height());
  EXPECT_GT(globeShare(farthest), share * 0.5) << "the disc is drawn, not cut by the far plane";
  const auto c = farthest.At(farthest.Width / 2, farthest.Height / 2);
  EXPECT_GT(c.R + c.G + c.B, 30) << "at the centre";
}

// On a screen scaled by 2 the markers and the stars are twice as wide in device pixels.
TEST_F(MainWindow, MarkersAndStarsGrowWithTheScreensScale) {
  // Run at scale 1 by the suite and at scale 2 by ScaledScreen below.
  const std::string csv = (std::filesystem::temp_directory_path() /
                           ("nuv-planet-scale-" + std::to_string(getpid()) + ".csv")).string();
  std::ofstream(csv) << "name,latitude,longitude,kind,date\nm,0,180,1,2001-02-03\n";
  TPlanetOptions options = Shipped();
  options.MarkersFile = csv;
  options.Style = psSquare;
  options.Utc = 37806.0;
  Open(options);
  std::filesystem::remove(csv);
  form->Planet->NuvCadencer1->SetEnabled(false);
  form->NuvCadencer1Progress(0, 0);
  const double scale = form->NuvSceneViewer1->devicePixelRatioF();
  const TWindowPixels shown = WaitAndReadViewer(*form->NuvSceneViewer1);
  int left = shown.Width, right = -1;
  for (int y = 0; y < shown.Height; ++y)
    for (int x = 0; x < shown.Width; ++x) {
      const auto c = shown.At(x, y);
      if (c.R > 200 && c.G < 60 && c.B < 60) left = std::min(left, x), right = std::max(right, x);
    }
  ASSERT_GE(right, left) << "the marker is drawn";
  EXPECT_NEAR(right - left + 1, 4 * scale, 1);
  // Stars in the sky around the globe (whose disc spans 0.94 of the picture's height): a
  // lit pixel has a lit neighbour to its right when the stars are wider than one pixel.
  int lit = 0, paired = 0;
  for (int y = 0; y < shown.Height; ++y)
    for (int x = 0; x + 1 < shown.Width; ++x) {
      if (std::hypot(x - shown.Width / 2.0, y - shown.Height / 2.0) < 0.49 * shown.Height) continue;
      const auto c = shown.At(x, y), n = shown.At(x + 1, y);
      if (c.R + c.G + c.B < 100) continue;
      ++lit;
      paired += n.R + n.G + n.B >= 100;
    }
  ASSERT_GT(lit, 10);
  if (scale >= 2)
    EXPECT_GT(paired, lit / 3);
  else
    EXPECT_LT(paired, lit / 3);
}

TEST(ScaledScreen, MarkersAndStarsGrowWithTheScreen) {
  const std::string command = "QT_SCALE_FACTOR=2 /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=MainWindow.MarkersAndStarsGrow* 2>&1";
  std::string output;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) output.append(buffer, n);
  const int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// "Labels" follows "Realistic Lighting", starts unchecked; with --labels the window's first
// frame shows the snapshot's labels.
TEST_F(MainWindow, LabelsInTheViewMenuAndTheFirstFrameWithThemIsTheSnapshot) {
  EXPECT_EQ(form->miView->actions().value(4), form->miLabels);
  EXPECT_EQ(form->miLabels->text(), "Labels");
  EXPECT_TRUE(form->miLabels->isCheckable());
  EXPECT_FALSE(form->miLabels->isChecked());
  EXPECT_EQ(form->Planet->dglLabels, nullptr) << "the declared scene is unchanged";
  form->miLabels->trigger();
  EXPECT_TRUE(LabelsShown(*form->Planet));
  form->miLabels->trigger();
  EXPECT_FALSE(LabelsShown(*form->Planet));

  const std::string csv = (std::filesystem::temp_directory_path() /
                           ("nuv-planet-labels-" + std::to_string(getpid()) + ".csv")).string();
  std::ofstream(csv) << "name,latitude,longitude,kind,date\nNull Island,0,180,1,2001-02-03\nFiji,-17.7,178.1,0,2001-02-03\n";
  TPlanetOptions options = Shipped();
  options.MarkersFile = csv;
  options.Utc = 37806.0;
  options.Labels = true;
  Open(options);
  std::filesystem::remove(csv);
  EXPECT_TRUE(form->miLabels->isChecked());
  form->Planet->NuvCadencer1->SetEnabled(false);
  form->NuvCadencer1Progress(0, 0);
  const TWindowPixels shown = WaitAndReadViewer(*form->NuvSceneViewer1);
  TSnapshotSettings settings;
  static_cast<TPlanetSceneOptions&>(settings) = Shipped();
  settings.Utc = options.Utc;
  settings.Labels = true;
  ASSERT_TRUE(LoadOpenGL());
  RegisterNuvGLXContextClass();
  std::ofstream(csv) << "name,latitude,longitude,kind,date\nNull Island,0,180,1,2001-02-03\nFiji,-17.7,178.1,0,2001-02-03\n";
  settings.MarkersFile = csv;
  const std::vector<std::uint8_t> snapshot = RenderPlanetSnapshot(
      settings, [&](TPlanetScene& p) { p.sdSky->SetStars(form->Planet->sdSky->Stars()); });
  std::filesystem::remove(csv);
  ASSERT_EQ(snapshot.size(), shown.RGBA.size());
  // Two more rounding steps than without the labels: their two blends round once each.
  EXPECT_EQ(Differing(snapshot, shown.RGBA, 3), 0);
  ASSERT_NE(form->Planet->LabelLayer, nullptr);
  EXPECT_EQ(form->Planet->LabelLayer->Placed().size(), 2u);
}

// "Clouds" and "Reload Clouds" follow "Labels"; --clouds checks "Clouds" at start, and the
// first frame with clouds and arcs is the snapshot's; a map that does not load is reported
// and leaves "Clouds" unchecked.
TEST_F(MainWindow, CloudsInTheViewMenuAndTheFirstFrameWithCloudsAndArcsIsTheSnapshot) {
  EXPECT_EQ(form->miView->actions().value(5), form->miClouds);
  EXPECT_EQ(form->miClouds->text(), "Clouds");
  EXPECT_TRUE(form->miClouds->isCheckable());
  EXPECT_FALSE(form->miClouds->isChecked());
  EXPECT_EQ(form->miView->actions().value(6), form->miReloadClouds);
  EXPECT_EQ(form->miReloadClouds->text(), "Reload Clouds");
  EXPECT_EQ(form->Planet->dglClouds, nullptr) << "the declared scene is unchanged";
  {
    const TShownMessages shown;
    form->miClouds->trigger();  // no map named
    QApplication::processEvents();
    EXPECT_FALSE(form->miClouds->isChecked());
    ASSERT_EQ(shown.Texts.size(), 1u);
    EXPECT_NE(shown.Texts[0].find("--clouds"), std::string::npos) << shown.Texts[0];
  }
  const std::string dir = std::filesystem::temp_directory_path() / ("nuv-planet-clouds-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::uint8_t> rgba(32 * 16 * 4, 0);
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = rgba[i + 1] = rgba[i + 2] = (i / 4) % 32 >= 28 && (i / 4) % 32 < 31 ? 255 : 0, rgba[i + 3] = 255;
  SavePNG(dir + "/clouds.png", 32, 16, rgba.data(), false);
  std::ofstream(dir + "/arcs.csv") << "lat1,lon1,lat2,lon2,color\n10,170,-10,-170,#ff00ff\n";
  TPlanetOptions options = Shipped();
  options.Utc = 37806.0;
  options.CloudsFile = dir + "/clouds.png";
  options.ArcsFile = dir + "/arcs.csv";
  Open(options);
  EXPECT_TRUE(form->miClouds->isChecked());
  EXPECT_TRUE(CloudsShown(*form->Planet));
  form->Planet->NuvCadencer1->SetEnabled(false);
  form->NuvCadencer1Progress(0, 0);
  const TWindowPixels shown = WaitAndReadViewer(*form->NuvSceneViewer1);
  const std::vector<std::uint8_t> snapshot = SnapshotOf(*form, options, 0);
  ASSERT_EQ(snapshot.size(), shown.RGBA.size());
  EXPECT_EQ(Differing(snapshot, shown.RGBA, 2), 0);
  bool arc = false;  // the arc across the date line, through the centre (a line of 2 pixels)
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const auto c = shown.At(shown.Width / 2 + dx, shown.Height / 2 + dy);
      arc |= c.R > 200 && c.G < 60 && c.B > 200;
    }
  EXPECT_TRUE(arc);
  int cloudy = 0;  // the cloud band over longitudes 135 to 169 east, left of the centre
  for (int x = 0; x < shown.Width / 2; ++x) {
    const auto c = shown.At(x, shown.Height / 2);
    cloudy += c.R > 150 && c.G > 150 && c.B > 150;
  }
  EXPECT_GT(cloudy, 20);
  {
    const TShownMessages shownMessages;
    std::filesystem::remove(dir + "/clouds.png");
    form->miReloadClouds->trigger();
    QApplication::processEvents();
    ASSERT_EQ(shownMessages.Texts.size(), 1u);
    EXPECT_NE(shownMessages.Texts[0].find("clouds.png"), std::string::npos) << shownMessages.Texts[0];
    EXPECT_TRUE(CloudsShown(*form->Planet)) << "the clouds shown stay";
  }
  std::filesystem::remove_all(dir);
}
