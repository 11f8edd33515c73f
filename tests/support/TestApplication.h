// The one Qt application of a test binary, on the xcb platform. Made on first use and kept
// to the end of the process, so that its X connection (and with it the driver) outlives
// every test.
#pragma once

#include <QApplication>
#include <cstdlib>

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
