// A recording OpenGL for tests: fills the entry-point table (OpenGL12.h) with stubs that log
// every call with its arguments and answer queries, so that a test can check exact call
// sequences without a driver.
//
//   TRecordingGL gl;                       // installs; the destructor restores the table
//   gl.SetString(GL_EXTENSIONS, "GL_ARB_multitexture");
//   RunCodeUnderTest();
//   EXPECT_EQ(gl.Texts("glFrustum"), (TStrings{"glFrustum(-0.5, 0.5, -0.375, 0.375, 1, 100)"}));
//   EXPECT_EQ(gl.Count("glBegin"), 2);
//   EXPECT_EQ(gl.Find("glLightfv")->Data, (std::vector<double>{1, 2, 3, 0}));
//
// Text form of a call: the entry name and its arguments in parentheses, separated by ", ".
// Numbers print with %g; GLenum arguments by their GL_ name ("GL_QUADS") or, without a
// known name, in hex ("0x8513"); GLbitfield arguments as names joined by "|"; GLboolean as
// GL_TRUE/GL_FALSE; input arrays of known length as "[1, 2, 3, 0]"; other pointers as
// "ptr" (or "null"). Exact numbers are in TNuvGLCall::Args (pointers as 0) and Data.
//
// Answers (all settable): glGetIntegerv/Floatv/Doublev/Booleanv from one value table
// (GL_MAX_LIGHTS = 8, GL_MAX_TEXTURE_SIZE = 2048, GL_MAX_TEXTURE_UNITS_ARB = 4 by default;
// unknown names leave the output untouched), glGetString (GL_VERSION "1.5 Recording",
// GL_VENDOR "Nuv", GL_RENDERER "Recording GL", GL_EXTENSIONS ""), gluGetString
// (GLU_VERSION "1.3", GLU_EXTENSIONS ""), gluErrorString (the GLU texts, for example
// "invalid operation"), glGetError (pops the queued errors, then 0), glGenLists and
// glGenTextures (counters from 1; glIsList/glIsTexture are true for names generated and
// not deleted), glIsEnabled (follows glEnable/glDisable), gluNew* (distinct non-null
// handles), glXChooseFBConfig (through FBConfigChooser).
//
// One recorder at a time; it saves and restores the whole table and the capability flags.
#pragma once

#include <Nuv/BaseClasses.h>
#include "OpenGL12Calls.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using TStrings = std::vector<std::string>;

/// One recorded call.
struct TNuvGLCall {
  std::string Name;          // "glLightfv"
  std::vector<double> Args;  // every argument by position; pointers as 0
  std::vector<double> Data;  // contents of the input array argument, when its length is known
  std::string Text;          // "glLightfv(GL_LIGHT0, GL_POSITION, [1, 2, 3, 0])"
};

class TRecordingGL {
public:
  TRecordingGL();
  ~TRecordingGL();
  TRecordingGL(const TRecordingGL&) = delete;
  TRecordingGL& operator=(const TRecordingGL&) = delete;

  // --- the log
  const std::vector<TNuvGLCall>& Calls() const { return FCalls; }
  void Clear() { FCalls.clear(); }
  /// Texts of all calls, or of the calls of the given entries only, in order.
  TStrings Texts() const;
  TStrings Texts(std::initializer_list<std::string_view> names) const;
  /// Number of calls of `name`.
  int Count(std::string_view name) const;
  /// The `nth` call of `name` (0 = first), or null.
  const TNuvGLCall* Find(std::string_view name, int nth = 0) const;
  /// Whether some call has exactly this text.
  bool Contains(std::string_view text) const;
  /// All texts joined by "\n", for failure messages.
  std::string Dump() const;

  // --- answers
  void SetInteger(GLenum pname, std::vector<GLint> values);
  void SetFloat(GLenum pname, std::vector<GLfloat> values);
  void SetString(GLenum name, std::string text);
  void SetGLUString(GLenum name, std::string text);
  /// Queues an error for glGetError.
  void PushError(GLenum error) { FErrors.push_back(error); }
  int PendingErrors() const { return static_cast<int>(FErrors.size()); }
  /// Names generated and not deleted yet.
  const std::set<GLuint>& LiveLists() const { return FLists; }
  const std::set<GLuint>& LiveTextures() const { return FTextures; }
  /// Answers glXChooseFBConfig: the number of configs for this attribute list (0 = none).
  std::function<int(const std::vector<int>& attribs)> FBConfigChooser;
  /// Answers glXGetFBConfigAttrib(config index, attribute); unset answers 0.
  std::function<int(int config, int attribute)> FBConfigAttrib;

  // --- tessellator, evaluator and NURBS
  /// Routes the GLU tessellator entries (gluNewTess .. gluDeleteTess) to the real GLU
  /// library, still recording each call, so that the tessellator runs and the GL calls of
  /// its callbacks are recorded. gluTessVertex records its coordinates as Data. False when
  /// the library cannot be loaded. Also recorded without it: gluNurbsCurve's knots and then
  /// its control points as Data, glMap1f's control points as Data.
  bool UseRealTessellator();
  /// Tessellators and NURBS renderers made and not deleted yet.
  int LiveTessellators() const { return FLiveTess; }
  int LiveNurbsRenderers() const { return FLiveNurbs; }
  int FLiveTess = 0, FLiveNurbs = 0;

  /// The recorder installed now, or null.
  static TRecordingGL* Active();

  // Used by the stubs.
  void Record(TNuvGLCall call);
  std::map<GLenum, std::vector<double>> FValues;
  std::map<GLenum, std::string> FStrings, FGLUStrings;
  std::vector<GLenum> FErrors;
  std::set<GLuint> FLists, FTextures;
  std::set<GLenum> FEnabled;
  GLuint FNextList = 1, FNextTexture = 1;

private:
  std::vector<TNuvGLCall> FCalls;
  nuv::TOpenGLTable FSavedTable;
  bool FSavedVersions[8];
  nuv::TNuvGLExtensionFlags FSavedExt;
  nuv::TNuvGLUExtensionFlags FSavedGLUExt;
  nuv::TNuvGLXExtensionFlags FSavedGLXExt;
};

/// The GL_ name of an enum value as the recorder prints it ("GL_LIGHT0"), or hex.
std::string GLEnumText(GLenum value);
