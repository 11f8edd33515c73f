// A program that wants the GL extension prototypes and includes Qt, X11 and GL before the
// engine's headers: every engine header compiles after them, CurrentTime and CursorShape
// stay X11's, GL_GLEXT_PROTOTYPES stays defined and the prototypes stay declared.
#define GL_GLEXT_PROTOTYPES 1
#include <QtWidgets>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include "NuvAllHeaders.h"

#include <type_traits>

#ifndef GL_GLEXT_PROTOTYPES
#error "the engine's headers undefined GL_GLEXT_PROTOTYPES"
#endif

static_assert(std::is_same_v<decltype(&::glGenBuffers), void (*)(GLsizei, GLuint*)>,
              "glGenBuffers is declared");
static_assert(CurrentTime == 0L && CursorShape == 0, "X11's macros are left as they were");

int main() { return 0; }
