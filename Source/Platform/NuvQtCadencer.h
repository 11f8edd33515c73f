// Drives cadencers from the Qt event loop: ticks are events of a type of their own posted to
// a hidden object, the one-millisecond timer is a QObject timer, the idle handler runs from
// a zero-interval QTimer (which fires whenever the event queue is empty).
#pragma once

#include <Nuv/NuvXMacrosPush.h>
#include <Nuv/NuvPlatformStartUp.h>

#include <QObject>
#include <QTimer>

#include <Nuv/NuvCadencer.h>

namespace NUV_EXPORT nuv {

/// The Qt message driver. A child of the QCoreApplication it was installed for: it goes,
/// and uninstalls itself, when that application is destroyed.
class TNuvQtMessageDriver final : public QObject, public INuvMessageDriver {
public:
  explicit TNuvQtMessageDriver(QObject* parent);
  ~TNuvQtMessageDriver() override;

  void Connect(THandler handler) override;
  void Disconnect() override;
  void PostTick() override;
  void StartTimer() override;
  void StopTimer() override;
  std::uint32_t TickCount() override;
  void SetIdleHandler(std::function<void()> onIdle) override;
  void ProcessPendingMessages() override;
  bool Terminating() override;
  void HandleException(std::exception_ptr error) override;

  /// Called with the text of every exception a step raised; the default writes a warning.
  std::function<void(const QString& message)> OnException;

protected:
  bool event(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;

private:
  THandler FHandler;
  unsigned FGeneration = 0;  // ticks queued before the last Disconnect carry an older one
  int FTimerId = 0;
  QTimer FIdleTimer;
  std::function<void()> FOnIdle;
  bool FTerminating = false;
};

/// Installs the Qt driver as the process-wide cadencer driver for the running
/// QCoreApplication (once; later calls return the same driver). Null without an application.
/// Cadencers created in a Qt application install it themselves when none is installed.
TNuvQtMessageDriver* InstallQtCadencerDriver();

}  // namespace nuv

#include <Nuv/NuvXMacrosPop.h>
