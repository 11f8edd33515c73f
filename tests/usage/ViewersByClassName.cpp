// A program that makes the two viewers only by class name (as reading a declaration does)
// finds both registered, whatever the linker kept.
#include <Nuv/BaseClasses.h>

#include <QApplication>

#include "UsageCheck.h"

using namespace nuv;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  for (const char* name : {"TNuvSceneViewer", "TNuvFullScreenViewer"}) {
    const std::string message = MessageOf([&] {
      std::unique_ptr<TPersistent> viewer = GetClass(name).Create();
      Check(viewer && viewer->ClassName() == name, std::string("a ") + name + " is made");
    });
    Check(message.empty(), std::string(name) + ": " + message);
  }
  return UsageFailures ? 1 : 0;
}
