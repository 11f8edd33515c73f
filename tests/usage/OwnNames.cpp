// A program with names of its own that the engine also uses: free functions, classes,
// constants, and a Geometry.h of its own on the include path. Each stays the program's,
// beside the engine's, and both link.
#include <Geometry.h>

#include <Nuv/NuvScene.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "UsageCheck.h"

std::string Format(const char* fmt, ...) { return std::string("own:") + fmt; }
int Random() { return 4; }
class Exception {
public:
  int Code = 7;
};
struct TObject { int Tag = 1; };
struct TVector { double X = 2; };
struct TMatrix { int Rows = 3; };
struct TRectangle { int Area = 12; };
int GL = 5;
const int fmCreate = 9;
bool QueryPerformanceCounter(long long* count) {
  *count = 42;
  return true;
}

int main() {
  TOwnGeometry geometry;
  Check(geometry.Sides == 6, "the program's own Geometry.h is the one it includes");
  Check(Format("x") == "own:x", "the program's Format");
  Check(nuv::Format("%d", 3) == "3", "the engine's Format");
  Check(Random() == 4, "the program's Random");
  Check(Exception().Code == 7 && TObject().Tag == 1 && TVector().X == 2 && TMatrix().Rows == 3 &&
            TRectangle().Area == 12 && GL == 5 && fmCreate == 9,
        "the program's classes and constants");
  long long count = 0;
  Check(QueryPerformanceCounter(&count) && count == 42, "the program's QueryPerformanceCounter");
  nuv::TNuvScene scene(nullptr);
  auto* sphere = nuv::CreateSceneObject("TNuvSphere", scene.Objects());
  Check(sphere && sphere->ClassName() == "TNuvSphere", "the engine's classes beside them");
  const std::string message = MessageOf([] { throw nuv::EConvertError("engine"); });
  Check(message == "engine", "the engine's exceptions beside the program's Exception");
  return UsageFailures ? 1 : 0;
}
