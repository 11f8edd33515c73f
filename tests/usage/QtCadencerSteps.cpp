// A Qt window program with a cadencer in its default mode: the cadencer steps the scene
// with no call of the program's own to install a driver, whatever the linker kept.
#include <Nuv/NuvCadencer.h>
#include <Nuv/NuvScene.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "UsageCheck.h"

using namespace nuv;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(64, 64);
  window.show();
  TNuvScene scene(nullptr);
  TNuvCadencer cadencer(nullptr);
  int steps = 0;
  cadencer.OnProgress = [&](TObject*, double, double) { ++steps; };
  cadencer.SetScene(&scene);
  QTimer::singleShot(500, &app, &QApplication::quit);
  app.exec();
  Check(steps > 0, "the cadencer steps (" + std::to_string(steps) + " steps in 0.5 s)");
  return UsageFailures ? 1 : 0;
}
