// A program includes the engine's headers first, then the system's GL headers: both must
// compile, and every core and GLU entry of the engine's table has the type of the system's
// prototype.
#include "NuvAllHeaders.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>

#include <cstdio>
#include <type_traits>

using namespace nuv;

#define NUV_SAME_TYPE(ret, name, params, args)                           \
  static_assert(std::is_same_v<decltype(TOpenGLTable::name), decltype(&::name)>, \
                #name " differs from the system prototype");
NUV_GL_CORE_ENTRIES(NUV_SAME_TYPE)
NUV_GLU_ENTRIES(NUV_SAME_TYPE)
#undef NUV_SAME_TYPE

int main() {
  if (!LoadOpenGL()) {
    std::fprintf(stderr, "LoadOpenGL failed\n");
    return 1;
  }
  if (!GL.glBegin || !GL.gluNewQuadric) {
    std::fprintf(stderr, "core entries not resolved\n");
    return 1;
  }
  return 0;
}
