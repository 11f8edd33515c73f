#include "Unit1.h"

#include <QActionGroup>
#include <QApplication>
#include <QDateTimeEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <QWheelEvent>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include <Nuv/Geometry.h>
#include <Nuv/NuvCrossPlatform.h>
#include <Nuv/NuvDays.h>
#include <Nuv/NuvQtCadencer.h>
#include <Nuv/NuvSceneViewer.h>
#include <Nuv/OpenGL12.h>
#include "PlanetArcs.h"
#include "PlanetClouds.h"
#include "PlanetLabels.h"
#include "PlanetPick.h"
#include "PlanetPlay.h"
#include "PlanetView.h"

using namespace nuv;

namespace {
const QDate kDayZero = QDate::fromJulianDay(JulianDayNumberOfDayZero);

double ClockSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}
double ThreadCpuSeconds() { return ClockSeconds(CLOCK_THREAD_CPUTIME_ID); }

// Seconds since the process started (the kernel's start time, in clock ticks since boot).
double SecondsSinceProcessStart() {
  std::FILE* f = std::fopen("/proc/self/stat", "r");
  if (!f) return -1;
  char text[1024] = "";
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = 0;
  // The fields after the command name (which may hold spaces): the start time is the 22nd.
  const char* p = std::strrchr(text, ')');
  unsigned long long startTicks = 0;
  if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                        &startTicks) != 1)
    return -1;
  return ClockSeconds(CLOCK_BOOTTIME) - static_cast<double>(startTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process's peak resident memory (VmHWM), in bytes; 0 when unknown.
double PeakResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1) break;
  std::fclose(f);
  return kb * 1024;
}

std::int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

double DateTimeToDays(const QDateTime& value) {
  return static_cast<double>(kDayZero.daysTo(value.date())) + value.time().msecsSinceStartOfDay() / 86400000.0;
}

QDateTime DaysToDateTime(double days) {
  const double whole = std::floor(days);
  const auto ms = static_cast<int>(std::llround((days - whole) * 86400000.0));
  return QDateTime(kDayZero.addDays(static_cast<qint64>(whole)), QTime::fromMSecsSinceStartOfDay(std::min(ms, 86399999)));
}

TForm1::TForm1(const TPlanetOptions& options) : FOptions(options) {
  // Declared window: caption, size (the viewer's client area is 483 x 462 under the tool
  // bar), centred on the screen.
  setWindowTitle("NuvScenePlanet");
  CreateMenu();

  ToolBar1 = addToolBar("ToolBar1");
  ToolBar1->setMovable(false);
  ToolBar1->setFixedHeight(29);
  DateTimePicker1 = new QDateTimeEdit(ToolBar1);
  DateTimePicker1->setCalendarPopup(true);
  DateTimePicker1->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
  // Declared 96 x 22; wider when this platform's font needs it to show the whole date.
  DateTimePicker1->setFixedHeight(22);
  DateTimePicker1->setMinimumWidth(96);
  DateTimePicker1->setDateTime(DaysToDateTime(kDeclaredPickerDateTime));
  ToolBar1->addWidget(DateTimePicker1);

  NuvSceneViewer1 = new TNuvSceneViewer(this);
  NuvSceneViewer1->setCursor(Qt::SizeAllCursor);
  NuvSceneViewer1->setMinimumSize(1, 1);
  setCentralWidget(NuvSceneViewer1);
  // Sees the events of every widget first: the viewer's mouse and, over any control of this
  // window, the wheel (see eventFilter).
  qApp->installEventFilter(this);

  Components = std::make_unique<TComponent>(nullptr);
  Planet = std::make_unique<TPlanetScene>(Components.get(), FOptions);
  Planet->DeclareViewer(*NuvSceneViewer1);
  Planet->NuvCadencer1->OnProgress = [this](TObject*, double deltaTime, double newTime) {
    NuvCadencer1Progress(deltaTime, newTime);
  };
  NuvSceneViewer1->OnException = [this](const QString& message) { ReportError(message.toStdString()); };
  if (TNuvQtMessageDriver* driver = InstallQtCadencerDriver())
    driver->OnException = [this](const QString& message) {
      ReportError(message.toStdString());
      // A failing step disables its cadencer once this returns: the menu shows the spin stopped.
      QMetaObject::invokeMethod(this, [this] {
        if (Planet && !Planet->NuvCadencer1->Enabled()) miSpinThePlanet->setChecked(false);
      }, Qt::QueuedConnection);
    };

  timUpdateSun = new QTimer(this);
  timUpdateSun->setInterval(300000);
  connect(timUpdateSun, &QTimer::timeout, this, [this] { timUpdateSunTimer(); });
  timUpdateSun->start();
  connect(DateTimePicker1, &QDateTimeEdit::dateTimeChanged, this, [this] { DateTimePicker1Change(); });

  // After each frame: the tooltip follows what the frame shows; --measure-frames counts.
  if (FOptions.Tooltips || FOptions.MeasureFrames > 0)
    NuvSceneViewer1->Buffer()->AfterRender = [this, start = 0.0, processStart = 0.0, wallStart = 0.0,
                                            firstFrame = 0.0, frames = 0](TObject*) mutable {
    if (FOptions.Tooltips) QMetaObject::invokeMethod(this, [this] { UpdateTooltip(); }, Qt::QueuedConnection);
    if (FOptions.MeasureFrames <= 0) return;
    // Frame rate, main-thread CPU time per frame and the CPU of the whole process (the
    // rasteriser's threads too) while the globe spins, for benchmarks.
    // Measured from the third frame: the first two (the window's first paint, the first
    // step) come as they come.
    constexpr int kWarmUp = 2;
    if (++frames == 1) firstFrame = SecondsSinceProcessStart();
    if (frames == kWarmUp + 1) {
      start = ThreadCpuSeconds();
      processStart = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
      wallStart = ClockSeconds(CLOCK_MONOTONIC);
    }
    if (frames != kWarmUp + FOptions.MeasureFrames + 1) return;
    const int measured = FOptions.MeasureFrames;
    const double cpu = (ThreadCpuSeconds() - start) / measured;
    const double process = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    const double wall = ClockSeconds(CLOCK_MONOTONIC) - wallStart;
    std::printf("frames per second: %.1f\nmain-thread CPU per frame: %.3f ms\n"
                "process CPU: %.1f%% of one core, %.3f ms per frame\n",
                measured / wall, cpu * 1e3, 100 * process / wall, process / measured * 1e3);
    // What the frames drew: the markers read and shown, and how the last frame drew them.
    const TNuvPoints* points = Planet->ptsLocations;
    std::printf("markers: %d read, %d shown, %d drawn by the last frame, %s\n",
                Planet->Markers ? Planet->Markers->Count() : 0, points->Positions()->Count(), points->DrawnCount(),
                points->Composed()   ? "composed on the CPU"
                : points->Buffered() ? "drawn by the driver from a buffer object"
                                     : "drawn by the driver");
    std::printf("first frame: %.3f s after start\npeak memory: %.1f MB, %.1f bytes a marker read\n", firstFrame,
                PeakResidentBytes() / 1e6,
                Planet->Markers && Planet->Markers->Count() > 0 ? PeakResidentBytes() / Planet->Markers->Count() : 0.0);
    if (TNuvContext* context = NuvSceneViewer1->Buffer()->RenderingContext()) {
      context->Activate();
      const auto* renderer = reinterpret_cast<const char*>(GL.glGetString(GL_RENDERER));
      std::printf("renderer: %s\n", renderer ? renderer : "unknown");
      context->Deactivate();
    }
    std::fflush(stdout);
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
  };

  FFrameTimer = new QTimer(this);
  FFrameTimer->setSingleShot(true);
  FFrameTimer->setTimerType(Qt::PreciseTimer);
  connect(FFrameTimer, &QTimer::timeout, this, [this] { PacedStep(); });
  FPlayTimer = new QTimer(this);
  FPlayTimer->setInterval(1000 / kPlayStepsPerSecond);
  connect(FPlayTimer, &QTimer::timeout, this, [this] { PlayDatesStep(); });

  resize(FOptions.ViewerWidth, FOptions.ViewerHeight + 29 + menuBar()->sizeHint().height());
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  FormCreate();
  if (FOptions.MaxFps > 0) miLimitFrameRate->trigger();
  if (FOptions.PlayStep) miPlayDates->trigger();
  if (const char* file = std::getenv("NUV_PLANET_CONTROLS"); file && *file) WriteControlPlaces(file);
}

// For a program that drives the window with real input (scripts/soak.sh): the screen
// rectangles, in device pixels, of the menu titles, the date picker and the viewer, one
// "NAME X Y WIDTH HEIGHT" a line, written again whenever one of them moves.
void TForm1::WriteControlPlaces(const QString& file) {
  auto* timer = new QTimer(this);
  timer->setInterval(200);
  connect(timer, &QTimer::timeout, this, [this, file, last = QString()]() mutable {
    if (!isVisible()) return;
    const qreal ratio = devicePixelRatioF();
    QString text;
    const auto add = [&](const QString& name, const QWidget* widget, QRect rect) {
      rect.moveTopLeft(widget->mapToGlobal(rect.topLeft()));
      const QRectF r(rect.x() * ratio, rect.y() * ratio, rect.width() * ratio, rect.height() * ratio);
      text += QString("%1 %2 %3 %4 %5\n").arg(name).arg(qRound(r.x())).arg(qRound(r.y())).arg(qRound(r.width())).arg(qRound(r.height()));
    };
    for (QMenu* menu : {miFile, miMarkers, miView})
      add(menu->title(), menuBar(), menuBar()->actionGeometry(menu->menuAction()));
    add("picker", DateTimePicker1, DateTimePicker1->rect());
    add("viewer", NuvSceneViewer1, NuvSceneViewer1->rect());
    if (text == last) return;
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly) && out.write(text.toUtf8()) == text.toUtf8().size() && out.commit()) last = text;
  });
  timer->start();
}

TForm1::~TForm1() {
  qApp->removeEventFilter(this);
  if (TNuvQtMessageDriver* driver = InstallQtCadencerDriver()) driver->OnException = nullptr;
  FormDestroy();
  // The viewer goes first (it releases its context); then the components.
  delete NuvSceneViewer1;
  NuvSceneViewer1 = nullptr;
  Planet.reset();
  Components.reset();
}

void TForm1::CreateMenu() {
  miFile = menuBar()->addMenu("File");
  miSpinThePlanet = miFile->addAction("Spin the Planet!");
  miSpinThePlanet->setCheckable(true);  // AutoCheck: the item toggles its own mark
  miSpinThePlanet->setChecked(true);
  connect(miSpinThePlanet, &QAction::triggered, this, [this] { miSpinThePlanetClick(); });
  miFile->addSeparator();
  miExit = miFile->addAction("Exit");
  connect(miExit, &QAction::triggered, this, [this] { miExitClick(); });

  miMarkers = menuBar()->addMenu("Markers");
  auto* group = new QActionGroup(this);  // GroupIndex 1
  group->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);  // the handlers set the marks
  const struct { QAction** item; const char* caption; void (TForm1::*handler)(); } items[] = {
      {&miRound, "Round", &TForm1::miRoundClick},
      {&miSmooth, "Smooth", &TForm1::miSmoothClick},
      {&miSmoothAdditive, "Smooth Additive", &TForm1::miSmoothAdditiveClick},
      {&miSquare, "Square", &TForm1::miSquareClick},
  };
  for (const auto& i : items) {
    *i.item = miMarkers->addAction(i.caption);
    (*i.item)->setCheckable(true);
    group->addAction(*i.item);
    connect(*i.item, &QAction::triggered, this, [this, h = i.handler] { (this->*h)(); });
  }
  miRound->setChecked(true);

  // Beyond the declared menus: views a user turns on, all unchecked at start.
  miView = menuBar()->addMenu("View");
  miTrueSun = miView->addAction("True Sun");
  miTrueSun->setCheckable(true);
  connect(miTrueSun, &QAction::triggered, this, [this] { miTrueSunClick(); });
  miCityLights = miView->addAction("City Lights");
  miCityLights->setCheckable(true);
  connect(miCityLights, &QAction::triggered, this, [this] { miCityLightsClick(); });
  miLimitFrameRate = miView->addAction("Limit Frame Rate");
  miLimitFrameRate->setCheckable(true);
  connect(miLimitFrameRate, &QAction::triggered, this, [this] { miLimitFrameRateClick(); });
  miRealisticLighting = miView->addAction("Realistic Lighting");
  miRealisticLighting->setCheckable(true);
  connect(miRealisticLighting, &QAction::triggered, this, [this] { miRealisticLightingClick(); });
  miLabels = miView->addAction("Labels");
  miLabels->setCheckable(true);
  connect(miLabels, &QAction::triggered, this, [this] { miLabelsClick(); });
  miClouds = miView->addAction("Clouds");
  miClouds->setCheckable(true);
  connect(miClouds, &QAction::triggered, this, [this] { miCloudsClick(); });
  miReloadClouds = miView->addAction("Reload Clouds");
  connect(miReloadClouds, &QAction::triggered, this, [this] { miReloadCloudsClick(); });
  miPlayDates = miView->addAction("Play Dates");
  miPlayDates->setCheckable(true);
  connect(miPlayDates, &QAction::triggered, this, [this] { miPlayDatesClick(); });
}

void TForm1::FormCreate() {
  try {
    Planet->FormCreate([this] {
      const QSignalBlocker quiet(DateTimePicker1);  // setting it from code raises no change
      DateTimePicker1->setDateTime(QDateTime::currentDateTime());
    });
  } catch (const std::exception& e) {
    // The creation handler ends here; the window still opens with what was set up.
    CreateError = e.what();
    ReportError(CreateError);
  }
  // Command-line choices act as the user would, after the creation handler (the snapshot
  // applies the same choices with TPlanetScene::ApplyChoices).
  if (FOptions.Style) {
    switch (*FOptions.Style) {
      case psRound: miRound->trigger(); break;
      case psSmooth: miSmooth->trigger(); break;
      case psSmoothAdditive: miSmoothAdditive->trigger(); break;
      case psSquare: miSquare->trigger(); break;
    }
  }
  if (FOptions.TrueSun) miTrueSun->trigger();
  if (FOptions.CityLights) miCityLights->trigger();
  if (FOptions.RealisticLighting) miRealisticLighting->trigger();
  if (FOptions.Labels) miLabels->trigger();
  try {
    AddArcs(*Planet);
  } catch (const std::exception& e) {
    ReportError(e.what());
  }
  if (!FOptions.CloudsFile.empty()) miClouds->trigger();
  if (FOptions.PickedDateTime) DateTimePicker1->setDateTime(DaysToDateTime(*FOptions.PickedDateTime));
  // The camera's start for the globe of the cadencer's first steps (time 0).
  if (Planet->sphEarth) PlaceCamera(*Planet, 0);
}

void TForm1::FitViewToScreen() {
  if (!Planet) return;
  ScaleToScreen(*Planet, NuvSceneViewer1->devicePixelRatioF());
  // The near plane's distance follows the ratio of dpi to size, the same in logical and
  // device pixels.
  KeepCameraInZoomBounds(*Planet, NuvSceneViewer1->width(), NuvSceneViewer1->height(),
                         TNuvSceneBuffer::RenderResolution);
}

void TForm1::FormDestroy() {
  if (Planet) Planet->ClearAllMarkers();
}

void TForm1::NuvCadencer1Progress(double /*deltaTime*/, double newTime) {
  if (miSpinThePlanet->isChecked()) Planet->Spin(newTime);
}

void TForm1::miSpinThePlanetClick() { Planet->NuvCadencer1->SetEnabled(miSpinThePlanet->isChecked()); }

void TForm1::miTrueSunClick() { Planet->SetTrueSun(miTrueSun->isChecked()); }

void TForm1::miCityLightsClick() {
  try {
    Planet->SetCityLights(miCityLights->isChecked());
  } catch (const std::exception& e) {
    miCityLights->setChecked(false);
    ReportError(e.what());
  }
}

void TForm1::miRealisticLightingClick() { Planet->SetRealisticLighting(miRealisticLighting->isChecked()); }
void TForm1::miLabelsClick() {
  try {
    SetLabels(*Planet, miLabels->isChecked());
  } catch (const std::exception& e) {
    miLabels->setChecked(false);
    ReportError(e.what());
  }
}

void TForm1::miCloudsClick() {
  try {
    SetClouds(*Planet, miClouds->isChecked());
  } catch (const std::exception& e) {
    miClouds->setChecked(false);
    ReportError(e.what());
  }
}

void TForm1::miReloadCloudsClick() {
  try {
    ReloadClouds(*Planet);
  } catch (const std::exception& e) {
    ReportError(e.what());
  }
}

void TForm1::SelectStyle(QAction* item, TNuvPointStyle style) {
  item->setChecked(true);
  for (QAction* other : {miRound, miSmooth, miSmoothAdditive, miSquare})
    if (other != item) other->setChecked(!item->isChecked());
  Planet->SetMarkerStyle(style);
}

void TForm1::NuvSceneViewer1MouseDown(Qt::MouseButton /*button*/, int x, int y) {
  LastMouseX = x;
  LastMouseY = y;
}

void TForm1::NuvSceneViewer1MouseMove(Qt::MouseButtons buttons, int x, int y) {
  const int dx = LastMouseX - x;
  const int dy = LastMouseY - y;
  LastMouseX = x;
  LastMouseY = y;
  if (buttons & Qt::LeftButton) Planet->NuvCamera1->OrbitAroundTarget(static_cast<float>(dy), static_cast<float>(dx));
}

void TForm1::FormMouseWheel(int wheelDelta) {
  Planet->NuvCamera1->ScaleDistanceToTarget(RaiseToPower(1.1f, static_cast<float>(wheelDelta) / 120.0f));
  // Never so near that the near plane cuts the globe, nor so far that the far plane does.
  KeepCameraInZoomBounds(*Planet, NuvSceneViewer1->width(), NuvSceneViewer1->height(),
                         TNuvSceneBuffer::RenderResolution);
}

void TForm1::DateTimePicker1Change() { RebuildMarkerPoints(); }

double TForm1::PickerValue() const { return DateTimeToDays(DateTimePicker1->dateTime()); }

void TForm1::RebuildMarkerPoints() { Planet->RebuildMarkerPoints(PickerValue()); }

void TForm1::ReportError(const std::string& message) {
  if (!FReportedErrors.insert(message).second) return;
  std::fprintf(stderr, "planet: %s\n", message.c_str());
  // Not from inside the failing paint or step: the box's own event loop would re-enter it.
  QMetaObject::invokeMethod(this, [message] { ShowMessage(message); }, Qt::QueuedConnection);
}

void TForm1::timUpdateSunTimer() { Planet->PlaceSun(); }

double TForm1::FrameRateLimit() const {
  if (FOptions.MaxFps > 0) return FOptions.MaxFps;
  const QScreen* screen = NuvSceneViewer1->screen();
  const double rate = screen ? screen->refreshRate() : 0;
  return rate >= 1 ? rate : 60;
}

void TForm1::miLimitFrameRateClick() {
  TNuvCadencer* cadencer = Planet->NuvCadencer1;
  if (miLimitFrameRate->isChecked()) {
    // The cadencer leaves the message loop's chain and steps from the frame timer; it still
    // measures real time, so the globe turns as fast as before.
    if (cadencer->Mode() != cmManual) FUnpacedMode = cadencer->Mode();
    cadencer->SetMode(cmManual);
    FFrameOrigin = SteadyNanoseconds();
    FFrameNumber = 0;
    FFrameTimer->start(0);
  } else {
    FFrameTimer->stop();
    cadencer->SetMode(FUnpacedMode);
  }
}

void TForm1::miPlayDatesClick() {
  if (!miPlayDates->isChecked()) {
    FPlayTimer->stop();
    return;
  }
  const std::optional<double> start = Planet->Markers ? PlayStart(*Planet->Markers, PickerValue()) : std::nullopt;
  if (!start) {
    miPlayDates->setChecked(false);  // no markers: nothing to play
    return;
  }
  // As the user would pick it: the picker's change rebuilds the points.
  if (*start != PickerValue()) DateTimePicker1->setDateTime(DaysToDateTime(*start));
  FPlayTimer->start();
}

void TForm1::PlayDatesStep() {
  const std::optional<double> end = Planet->Markers ? PlayEnd(*Planet->Markers) : std::nullopt;
  if (!end) {
    FPlayTimer->stop();
    miPlayDates->setChecked(false);
    return;
  }
  // From the picker's value, so a date the user picks meanwhile plays on from there.
  const TPlayStep next = NextPlayDate(PickerValue(), FOptions.PlayStep.value_or(kDefaultPlayStep), *end);
  DateTimePicker1->setDateTime(DaysToDateTime(next.Date));
  if (!next.Playing) {
    FPlayTimer->stop();
    miPlayDates->setChecked(false);
  }
}

void TForm1::PacedStep() {
  TNuvCadencer* cadencer = Planet->NuvCadencer1;
  if (cadencer->Enabled()) {
    try {
      cadencer->Progress();
    } catch (const std::exception& e) {
      // As a failing step of the message loop's chain: reported, and the spin stops.
      ReportError(e.what());
      cadencer->SetEnabled(false);
      miSpinThePlanet->setChecked(false);
    }
  }
  // Frames at fixed times from the origin, so that the rate holds on average whatever the
  // timer's rounding; a step later than a whole period starts the schedule afresh.
  const auto period = static_cast<std::int64_t>(1e9 / FrameRateLimit());
  const std::int64_t now = SteadyNanoseconds();
  ++FFrameNumber;
  if (FFrameOrigin + FFrameNumber * period < now - period) {
    FFrameOrigin = now;
    FFrameNumber = 1;
  }
  const std::int64_t wait = FFrameOrigin + FFrameNumber * period - now;
  FFrameTimer->start(static_cast<int>(std::max<std::int64_t>(0, (wait + 999999) / 1000000)));
}

std::string TForm1::PointerText() {
  if (!FOptions.Tooltips || !FPointer || !Planet) return {};
  const double scale = NuvSceneViewer1->devicePixelRatioF();
  // Device pixels, as the buffer renders them; the pointer's pixel is sampled at its centre.
  const TPickView view{qRound(NuvSceneViewer1->width() * scale), qRound(NuvSceneViewer1->height() * scale),
                       qRound(TNuvSceneBuffer::RenderResolution * scale)};
  return PickTooltip(*Planet, PickPlanet(*Planet, view, (FPointer->x() + 0.5) * scale, (FPointer->y() + 0.5) * scale));
}

void TForm1::UpdateTooltip() {
  const QString text = QString::fromStdString(PointerText());
  if (text == FTooltip && (text.isEmpty() || QToolTip::isVisible())) return;
  FTooltip = text;
  if (text.isEmpty())
    QToolTip::hideText();
  else
    QToolTip::showText(NuvSceneViewer1->mapToGlobal(FPointer->toPoint()), text, NuvSceneViewer1);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this) {
    // The form's wheel handler, whichever of its controls the wheel turned over: the picker
    // does not step its date with the wheel (typing, the arrow keys, its arrows and its
    // calendar do), and the tool bar and menu bar do not swallow it. Pop-ups (the calendar,
    // the menus) are windows of their own and keep their wheel.
    FormMouseWheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
    return true;
  }
  if (watched == NuvSceneViewer1) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
        event->type() == QEvent::ScreenChangeInternal)
      FitViewToScreen();
    if (event->type() == QEvent::MouseButtonPress) {
      auto* e = static_cast<QMouseEvent*>(event);
      NuvSceneViewer1MouseDown(e->button(), qRound(e->position().x()), qRound(e->position().y()));
    } else if (event->type() == QEvent::MouseMove) {
      auto* e = static_cast<QMouseEvent*>(event);
      NuvSceneViewer1MouseMove(e->buttons(), qRound(e->position().x()), qRound(e->position().y()));
      if (FOptions.Tooltips) {
        FPointer = e->position();
        UpdateTooltip();
      }
    } else if (event->type() == QEvent::Leave && FOptions.Tooltips) {
      FPointer.reset();
      UpdateTooltip();
    } else if (event->type() == QEvent::ToolTip && FOptions.Tooltips) {
      return true;  // the text follows the pointer (UpdateTooltip), not Qt's hover delay
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::wheelEvent(QWheelEvent* event) {
  FormMouseWheel(event->angleDelta().y());
  event->accept();
}
