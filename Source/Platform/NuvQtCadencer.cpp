/*
 * Turns Qt events into calls of the one handler given to Connect: a posted tick arrives in
 * event(), a timer expiry in timerEvent(), and both pass a millisecond stamp. A generation counter
 * ties each queued tick to the connection it was posted under. Exceptions from the tick, timer and
 * idle handlers end in HandleException. The process-wide driver is kept in InstalledDriver,
 * created by InstallQtCadencerDriver once an application exists and forgotten again by its
 * destructor.
 */
#include <Nuv/NuvQtCadencer.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>
#include <QtGlobal>
#include <ctime>

namespace nuv {

namespace {

// Registered once, on first use (registerEventType needs no application).
QEvent::Type TickEventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// The 32-bit result wraps after 2^32 ms, about 49.7 days of clock time: 4294968 s gives 4294968000
// ms, returned as 704. Differences between two stamps must therefore be taken in unsigned
// arithmetic.
std::uint32_t MonotonicMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

class TTickEvent final : public QEvent {
public:
  TTickEvent(unsigned generation, std::uint32_t stamp)
      : QEvent(TickEventType()), Generation(generation), Stamp(stamp) {}
  const unsigned Generation;
  const std::uint32_t Stamp;
};

TNuvQtMessageDriver* InstalledDriver = nullptr;

// Cadencers created in a Qt application find the driver without being told.
const bool FactoryRegistered = [] {
  SetNuvMessageDriverFactory([] { InstallQtCadencerDriver(); });
  return true;
}();

}  // namespace

TNuvQtMessageDriver::TNuvQtMessageDriver(QObject* parent) : QObject(parent) {
  FIdleTimer.setInterval(0);
  QObject::connect(&FIdleTimer, &QTimer::timeout, this, [this] {
    // A copy: the handler may replace itself while it runs. Exceptions must not cross the
    // event loop: they are reported like those of an ASAP step.
    if (auto onIdle = FOnIdle) {
      try {
        onIdle();
      } catch (...) {
        HandleException(std::current_exception());
      }
    }
  });
  if (auto* app = QCoreApplication::instance())
    QObject::connect(app, &QCoreApplication::aboutToQuit, this, [this] { FTerminating = true; });
}

TNuvQtMessageDriver::~TNuvQtMessageDriver() {
  // Each global is cleared only if it still points here, so another driver installed meanwhile
  // stays in place. With InstalledDriver null, the next InstallQtCadencerDriver call makes a new
  // driver for a later application.
  if (NuvMessageDriver() == this) SetNuvMessageDriver(nullptr);
  if (InstalledDriver == this) InstalledDriver = nullptr;
  if (FTimerId) killTimer(FTimerId);
}

void TNuvQtMessageDriver::Connect(THandler handler) {
  // Connecting also starts a new generation, so ticks posted for a replaced handler never reach
  // the new one.
  ++FGeneration;
  FHandler = std::move(handler);
}

void TNuvQtMessageDriver::Disconnect() {
  StopTimer();
  ++FGeneration;  // queued ticks are now stale and dropped on arrival
  FHandler = nullptr;
}

void TNuvQtMessageDriver::PostTick() {
  QCoreApplication::postEvent(this, new TTickEvent(FGeneration, TickCount()));
}

void TNuvQtMessageDriver::StartTimer() {
  // Id 0 means no timer, so repeated calls keep the running one instead of starting a second that
  // StopTimer could not kill.
  if (!FTimerId) FTimerId = startTimer(1, Qt::PreciseTimer);
}

void TNuvQtMessageDriver::StopTimer() {
  if (!FTimerId) return;
  killTimer(FTimerId);
  FTimerId = 0;
}

std::uint32_t TNuvQtMessageDriver::TickCount() { return MonotonicMilliseconds(); }

void TNuvQtMessageDriver::SetIdleHandler(std::function<void()> onIdle) {
  FOnIdle = std::move(onIdle);
  if (FOnIdle)
    FIdleTimer.start();
  else
    FIdleTimer.stop();
}

void TNuvQtMessageDriver::ProcessPendingMessages() { QCoreApplication::processEvents(); }

bool TNuvQtMessageDriver::Terminating() { return FTerminating || QCoreApplication::closingDown(); }

void TNuvQtMessageDriver::HandleException(std::exception_ptr error) {
  const QString text = QString::fromStdString(ExceptionMessage(error));
  if (OnException)
    OnException(text);
  else
    qWarning("Cadencer step failed: %s", qUtf8Printable(text));
}

bool TNuvQtMessageDriver::event(QEvent* e) {
  if (e->type() != TickEventType()) return QObject::event(e);
  const auto* tick = static_cast<TTickEvent*>(e);
  // A tick posted at generation 3 is swallowed here once Disconnect and Connect have raised the
  // counter to 5.
  if (tick->Generation == FGeneration && FHandler) {
    THandler handler = FHandler;  // a copy: the handler may disconnect itself
    try {
      handler(TNuvDriverMessage::Tick, tick->Stamp);
    } catch (...) {
      HandleException(std::current_exception());
    }
  }
  return true;
}

void TNuvQtMessageDriver::timerEvent(QTimerEvent* e) {
  if (e->timerId() != FTimerId || !FHandler) return;
  THandler handler = FHandler;
  try {
    handler(TNuvDriverMessage::Timer, TickCount());
  } catch (...) {
    HandleException(std::current_exception());
  }
}

TNuvQtMessageDriver* InstallQtCadencerDriver() {
  (void)FactoryRegistered;
  auto* app = QCoreApplication::instance();
  // Nothing is remembered in this case, so a later call can still install the driver.
  if (!app) return nullptr;
  if (!InstalledDriver) {
    InstalledDriver = new TNuvQtMessageDriver(app);  // owned by the application
    SetNuvMessageDriver(InstalledDriver);
  }
  return InstalledDriver;
}

}  // namespace nuv
