// A program with GL code of its own includes the system's GL headers first, then the
// engine's; both must compile and the engine's table must still load.
#include <GL/gl.h>
#include <GL/glx.h>

#include "NuvEngineHeaders.h"

#include <cstdio>

using namespace nuv;

int main() {
  if (!LoadOpenGL()) {
    std::fprintf(stderr, "LoadOpenGL failed\n");
    return 1;
  }
  // The system's prototypes and the engine's table name the same functions.
  if (!GL.glBegin || !GL.glXChooseFBConfig) {
    std::fprintf(stderr, "core entries not resolved\n");
    return 1;
  }
  return 0;
}
