// The one Qt application of a test binary, on the xcb platform. Made on first use and kept
// to the end of the process, so that its X connection (and with it the driver) outlives
// every test.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <functional>

inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "NuvTests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    new QApplication(argc, argv);
  }
  return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Runs the event loop until `done` holds or a generous wall-time guard (10 s) runs out.
inline bool PumpUntil(const std::function<bool()>& done) {
  QElapsedTimer wall;
  wall.start();
  while (!done() && wall.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Lets every queued event (and the repaints they cause) run.
inline void Settle() {
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents();
  }
}
