/*
 * Fills the entry-point table GL by looking names up in two libraries opened at run time, then
 * reads version and extension strings through that table to set the capability flags. Order
 * matters: LoadOpenGL resolves the exported names, a context is made current, then
 * ResolveExtensionEntryPoints and DetectGLCapabilities run. BufferObjectCommands comes last,
 * because it relies on both the flags and the entries. The header's X-macro lists expand here into
 * one lookup or one flag test per name. A static object also sets the floating-point environment
 * during start-up.
 */
#include "OpenGL12Calls.h"

#include <dlfcn.h>

#include <cfenv>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>

namespace nuv {
#endif

TOpenGLTable GL;

bool OpenGLVersion1_0 = false, OpenGLVersion1_1 = false, OpenGLVersion1_2 = false,
     OpenGLVersion1_3 = false, OpenGLVersion1_4 = false, OpenGLVersion1_5 = false;
bool GLUVersion1_1 = false, GLUVersion1_2 = false, GLUVersion1_3 = false;
bool GLXVersion1_3 = false;
TNuvGLExtensionFlags GLExt;
TNuvGLUExtensionFlags GLUExt;
TNuvGLXExtensionFlags GLXExt;

namespace {

void* GLHandle = nullptr;
void* GLUHandle = nullptr;

const char* DefaultGLLibrary = "libGL.so.1";
const char* DefaultGLULibrary = "libGLU.so.1";

// T is deduced from the table member, so each untyped address is cast to that entry's own
// signature without spelling it out.
template <class T> void Store(T& entry, void* address) { entry = reinterpret_cast<T>(address); }

// glGetString returns null on an error, and a string_view must not be built from null. The empty
// view used instead parses as version 0.0 and lists no extension.
std::string_view Text(const GLubyte* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The major number decides first, so 2.0 satisfies a request for 1.5 although its minor number is
// smaller.
bool AtLeast(TVersionNumber v, int major, int minor) {
  return v.Major > major || (v.Major == major && v.Minor >= minor);
}

// Masks the floating-point exceptions before any other unit runs its start-up code.
struct TNuvFloatingPointStartUp {
  TNuvFloatingPointStartUp() { SetFloatingPointEnvironment(); }
} FloatingPointStartUp;

}  // namespace

bool LoadOpenGL() {
  if (GLHandle && GLUHandle) return true;
  return LoadOpenGLLibraries(DefaultGLLibrary, DefaultGLULibrary);
}

bool LoadOpenGLLibraries(const std::string& glName, const std::string& gluName) {
  // The handles are overwritten below, so an earlier pair has to be closed first or its references
  // would be lost.
  UnloadOpenGL();
  GLHandle = dlopen(glName.c_str(), RTLD_NOW | RTLD_LOCAL);
  GLUHandle = dlopen(gluName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (GLHandle && GLUHandle) {
    ResolveCoreEntryPoints();
    return true;
  }
  UnloadOpenGL();
  return false;
}

void UnloadOpenGL() {
  if (GLUHandle) dlclose(GLUHandle);
  if (GLHandle) dlclose(GLHandle);
  GLUHandle = nullptr;
  GLHandle = nullptr;
}

bool OpenGLLoaded() { return GLHandle && GLUHandle; }

void ResolveCoreEntryPoints() {
  // With glibc a null handle means RTLD_DEFAULT, and dlsym would then search the libraries already
  // in the process instead of failing. The GLU lookup tests its handle for the same reason.
  if (!GLHandle) return;
// The # operator turns the entry's name into the string to look up. A name that is not exported
// stores null, which also replaces an address left from an earlier load.
#define NUV_RESOLVE_GL(ret, name, params, args) Store(GL.name, dlsym(GLHandle, #name));
#define NUV_RESOLVE_GLU(ret, name, params, args) \
  Store(GL.name, GLUHandle ? dlsym(GLUHandle, #name) : nullptr);
  NUV_GL_CORE_ENTRIES(NUV_RESOLVE_GL)
  NUV_GLX_ENTRIES(NUV_RESOLVE_GL)
  NUV_GLU_ENTRIES(NUV_RESOLVE_GLU)
#undef NUV_RESOLVE_GL
#undef NUV_RESOLVE_GLU
}

TNuvGLXProc ResolveExportedEntryPoint(const char* name) {
  // Only the plain name: ELF exports carry no calling-convention decoration.
  return GLHandle ? reinterpret_cast<TNuvGLXProc>(dlsym(GLHandle, name)) : nullptr;
}

TNuvGLXProc GetGLProcAddress(const char* name) {
  // The resolver is itself a table entry, so ResolveCoreEntryPoints must have run before it can be
  // used here.
  if (GL.glXGetProcAddressARB)
    return glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name));
  return ResolveExportedEntryPoint(name);
}

void ResolveExtensionEntryPoints() {
// glXGetProcAddressARB may return a non-null address for a function the current driver does not
// support, so a filled entry has to be read together with its extension or version flag.
#define NUV_RESOLVE_EXT(ret, name, params, args) \
  Store(GL.name, reinterpret_cast<void*>(GetGLProcAddress(#name)));
  NUV_GL_EXTENSION_ENTRIES(NUV_RESOLVE_EXT)
#undef NUV_RESOLVE_EXT
  ResolveGLXExtensionEntryPoints();
}

void ResolveGLXExtensionEntryPoints() {
#define NUV_RESOLVE_EXT(ret, name, params, args) \
  Store(GL.name, reinterpret_cast<void*>(GetGLProcAddress(#name)));
  NUV_GLX_EXTENSION_ENTRIES(NUV_RESOLVE_EXT)
#undef NUV_RESOLVE_EXT
}

bool HasResizeBuffersMESA() { return GLHandle && dlsym(GLHandle, "glResizeBuffersMESA"); }

bool ExtensionListed(std::string_view name, std::string_view list) {
  // An empty name is found at every position and would pass both word tests in an empty list.
  if (name.empty()) return false;
  // Every occurrence counts when it is a whole blank-separated word: a name may first
  // appear as the prefix of a longer one (GL_SGIX_ycrcb in GL_SGIX_ycrcba) or as the tail
  // of another (GL_ARB_multisample in WGL_ARB_multisample).
  for (std::size_t at = list.find(name); at != std::string_view::npos;
       at = list.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    const bool startsWord = at == 0 || IsBlank(list[at - 1]);
    const bool endsWord = end == list.size() || IsBlank(list[end]);
    if (startsWord && endsWord) return true;
  }
  return false;
}

TVersionNumber SplitVersionNumber(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= text.size()) return {};
  if (!IsDigit(text[dot - 1]) || !IsDigit(text[dot + 1])) return {};
  // Both ends grow outwards from the point, which skips any text around the number. In "Mesa 10.4"
  // the point is at 7, first moves back to 5 and last ends at 9, giving 10 and 4.
  std::size_t first = dot;
  while (first > 0 && IsDigit(text[first - 1])) --first;
  std::size_t last = dot + 1;
  while (last < text.size() && IsDigit(text[last])) ++last;
  // Digit runs longer than an int holds are not a version.
  if (dot - first > 9 || last - dot - 1 > 9) return {};
  TVersionNumber v;
  for (std::size_t i = first; i < dot; ++i) v.Major = v.Major * 10 + (text[i] - '0');
  for (std::size_t i = dot + 1; i < last; ++i) v.Minor = v.Minor * 10 + (text[i] - '0');
  return v;
}

void ClearGLCapabilities() {
  OpenGLVersion1_0 = OpenGLVersion1_1 = OpenGLVersion1_2 = OpenGLVersion1_3 = false;
  OpenGLVersion1_4 = OpenGLVersion1_5 = false;
  GLUVersion1_1 = GLUVersion1_2 = GLUVersion1_3 = false;
  GLXVersion1_3 = false;
  GLExt = {};
  GLUExt = {};
  GLXExt = {};
}

void DetectGLCapabilities(int glxScreen) {
  const TVersionNumber gl = SplitVersionNumber(Text(glGetString(GL_VERSION)));
  // Taken as given, since a context has to be current here. A version string that does not parse
  // counts as 0.0 and leaves the later flags false.
  OpenGLVersion1_0 = true;
  OpenGLVersion1_1 = AtLeast(gl, 1, 1);
  OpenGLVersion1_2 = AtLeast(gl, 1, 2);
  OpenGLVersion1_3 = AtLeast(gl, 1, 3);
  OpenGLVersion1_4 = AtLeast(gl, 1, 4);
  OpenGLVersion1_5 = AtLeast(gl, 1, 5);

  GLUVersion1_1 = GLUVersion1_2 = GLUVersion1_3 = false;
  if (GL.gluGetString) {
    const TVersionNumber glu = SplitVersionNumber(Text(gluGetString(GLU_VERSION)));
    GLUVersion1_1 = true;
    GLUVersion1_2 = AtLeast(glu, 1, 2);
    GLUVersion1_3 = AtLeast(glu, 1, 3);
  }

  const std::string_view glList = Text(glGetString(GL_EXTENSIONS));
// Each flag is assigned rather than just switched on, so a repeated detection also clears what the
// present context lacks.
#define NUV_DETECT(member, text) GLExt.member = ExtensionListed(text, glList);
  NUV_GL_EXTENSION_FLAGS(NUV_DETECT)
#undef NUV_DETECT
  const std::string_view gluList =
      GL.gluGetString ? Text(gluGetString(GLU_EXTENSIONS)) : std::string_view();
#define NUV_DETECT(member, text) GLUExt.member = ExtensionListed(text, gluList);
  NUV_GLU_EXTENSION_FLAGS(NUV_DETECT)
#undef NUV_DETECT
  DetectGLXCapabilities(glxScreen);
}

TNuvBufferObjectCommands BufferObjectCommands() {
  TNuvBufferObjectCommands c;
  // The ARB names are the same commands under the extension's names; a driver may offer
  // the version without the extension's names, or only the extension.
  if (OpenGLVersion1_5)
    c = {GL.glBindBuffer, GL.glGenBuffers, GL.glDeleteBuffers, GL.glBufferData, GL.glBufferSubData, GL.glIsBuffer};
  // One missing command rejects the whole set, so core and ARB entry points are not mixed in one
  // result.
  if (!c.BindBuffer || !c.GenBuffers || !c.DeleteBuffers || !c.BufferData || !c.BufferSubData || !c.IsBuffer) {
    c = {};
    if (GLExt.ARB_vertex_buffer_object)
      c = {GL.glBindBufferARB, GL.glGenBuffersARB, GL.glDeleteBuffersARB,
           GL.glBufferDataARB, GL.glBufferSubDataARB, GL.glIsBufferARB};
  }
  // The same test on the ARB set. It makes the result all or nothing, which is why the struct's
  // bool conversion can look at BindBuffer alone.
  if (!c.BindBuffer || !c.GenBuffers || !c.DeleteBuffers || !c.BufferData || !c.BufferSubData || !c.IsBuffer) c = {};
  return c;
}

void DetectGLXCapabilities(int screen) {
  DetectGLXCapabilities(GL.glXGetCurrentDisplay ? glXGetCurrentDisplay() : nullptr, screen);
}

void DetectGLXCapabilities(Display* display, int screen) {
  // Reset before the early return, so that flags of a display examined earlier do not survive a
  // null one.
  GLXVersion1_3 = false;
  GLXExt = {};
  if (!display) return;
  int major = 0, minor = 0;
  // The version number alone is not enough: the three entry points must have resolved too, as
  // callers use them on the strength of this flag.
  if (GL.glXQueryVersion && glXQueryVersion(display, &major, &minor))
    GLXVersion1_3 = (major > 1 || (major == 1 && minor >= 3)) && GL.glXChooseFBConfig &&
                    GL.glXCreatePbuffer && GL.glXMakeContextCurrent;
  const char* text = GL.glXQueryExtensionsString ? glXQueryExtensionsString(display, screen)
                                                  : nullptr;
  const std::string_view list = text ? std::string_view(text) : std::string_view();
#define NUV_DETECT(member, name) GLXExt.member = ExtensionListed(name, list);
  NUV_GLX_EXTENSION_FLAGS(NUV_DETECT)
#undef NUV_DETECT
}

void SetFloatingPointEnvironment() {
  fedisableexcept(FE_ALL_EXCEPT);
  std::fesetround(FE_TONEAREST);
#if defined(__x86_64__) || defined(__i386__)
  // The denormal-operand exception is outside FE_ALL_EXCEPT: mask it in both units too.
  _mm_setcsr(_mm_getcsr() | 0x1F80);
  // The x87 unit has a control word of its own, apart from the SSE register set above. It is read,
  // extended and written back so that its other bits, such as rounding and precision, stay as they
  // were.
  unsigned short control;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  control |= 0x3F;
  __asm__ volatile("fldcw %0" : : "m"(control));
#endif
}

}  // namespace nuv
