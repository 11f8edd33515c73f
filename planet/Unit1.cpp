#include "Unit1.h"

#include <QActionGroup>
#include <QApplication>
#include <QDateTimeEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QWheelEvent>
#include <cstdio>
#include <ctime>

#include "Geometry.h"
#include "NuvCrossPlatform.h"
#include "NuvQtCadencer.h"
#include "NuvSceneViewer.h"

namespace {
const QDate kDayZero(1899, 12, 30);

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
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

  if (FOptions.MeasureFrames > 0) {
    // Frame rate and main-thread CPU time per frame while the globe spins, for benchmarks.
    NuvSceneViewer1->Buffer()->AfterRender = [this, start = ThreadCpuSeconds(), frames = 0](TObject*) mutable {
      if (++frames == 1) start = ThreadCpuSeconds();
      if (frames != FOptions.MeasureFrames + 1) return;
      const double cpu = (ThreadCpuSeconds() - start) / (frames - 1);
      std::printf("frames per second: %.1f\nmain-thread CPU per frame: %.3f ms\n",
                  NuvSceneViewer1->Buffer()->FramesPerSecond(), cpu * 1e3);
      std::fflush(stdout);
      QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
    };
  }

  resize(FOptions.ViewerWidth, FOptions.ViewerHeight + 29 + menuBar()->sizeHint().height());
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  FormCreate();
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
  if (FOptions.PickedDateTime) DateTimePicker1->setDateTime(DaysToDateTime(*FOptions.PickedDateTime));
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
    if (event->type() == QEvent::MouseButtonPress) {
      auto* e = static_cast<QMouseEvent*>(event);
      NuvSceneViewer1MouseDown(e->button(), qRound(e->position().x()), qRound(e->position().y()));
    } else if (event->type() == QEvent::MouseMove) {
      auto* e = static_cast<QMouseEvent*>(event);
      NuvSceneViewer1MouseMove(e->buttons(), qRound(e->position().x()), qRound(e->position().y()));
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::wheelEvent(QWheelEvent* event) {
  FormMouseWheel(event->angleDelta().y());
  event->accept();
}
