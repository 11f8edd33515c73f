/*
 * Checks the layer between the program and OpenGL: parsing of version and extension texts, the
 * flags that the Detect functions derive from them, the global call table GL, and loading of the
 * libraries. A TRecordingGL puts its own entries into GL while it lives, so strings, call texts
 * and query answers come from the recorder and not from a driver. GL and the detected flags are
 * global and outlive a test, so the two loading tests save the table first and put it back at
 * their end.
 */
#include "OpenGL12Calls.h"
#include "RecordingGL.h"

#include <gtest/gtest.h>

#include <array>
#include <cfenv>
#include <cmath>

using namespace nuv;

namespace {

// A plain substring search is not enough. GL_SGIX_ycrcb is first found at offset 0 of the first
// list, but an 'a' follows it, so the search has to go on to the whole name at offset 15. The tail
// case needs the same look at the character before a match. An empty name counts as not listed.
TEST(OpenGL12, ExtensionListedMatchesWholeNamesOnly) {
  struct Case { const char* name; const char* extension; const char* list; bool listed; };
  const Case cases[] = {
      {"prefix of a later name, whole name behind it", "GL_SGIX_ycrcb",
       "GL_SGIX_ycrcba GL_SGIX_ycrcb", true},
      {"only as prefix of a longer name", "GL_SGIX_ycrcb", "GL_SGIX_ycrcba GL_EXT_abgr", false},
      {"longer name itself", "GL_SGIX_ycrcba", "GL_SGIX_ycrcba GL_SGIX_ycrcb", true},
      {"standing first", "GL_ARB_multisample", "GL_ARB_multisample GL_EXT_bgra", true},
      {"only as tail of a longer name", "GL_ARB_multisample",
       "WGL_ARB_multisample GL_EXT_bgra", false},
      {"standing last without blank", "WGL_ARB_pbuffer",
       "WGL_ARB_pixel_format WGL_ARB_pbuffer", true},
      {"alone", "GL_EXT_abgr", "GL_EXT_abgr", true},
      {"trailing blank", "GL_EXT_abgr", "GL_EXT_bgra GL_EXT_abgr ", true},
      {"empty list", "GL_EXT_abgr", "", false},
      {"empty name", "", "GL_EXT_abgr", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtensionListed(c.extension, c.list), c.listed);
  }
}

// The number is taken from the digits on both sides of the first point, and text before them is
// skipped: "OpenGL ES 3.20 Mesa" gives 3 and 20. If either side has no digits, or a part does not
// fit an int, both parts are 0.
TEST(OpenGL12, SplitVersionNumber) {
  struct Case { const char* text; int major, minor; };
  const Case cases[] = {
      {"1.1.0", 1, 1}, {"1.3", 1, 3}, {"2.0", 2, 0}, {"4.6.0 Build 31", 4, 6},
      {"1.5.0 Vendor 53.03", 1, 5}, {"OpenGL ES 3.20 Mesa", 3, 20}, {"12.34", 12, 34},
      {"no point", 0, 0}, {".5", 0, 0}, {"1.", 0, 0}, {"a.b", 0, 0}, {"", 0, 0},
      {"99999999999.1", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitVersionNumber(c.text), (TVersionNumber{c.major, c.minor}));
  }
}

TEST(OpenGL12, VersionFlagsFollowTheVersionText) {
  struct Case { const char* version; bool v11, v12, v13; };
  const Case cases[] = {{"1.1.0", true, false, false}, {"1.3", true, true, true},
                        {"2.0", true, true, true}, {"4.6.0 Build 31", true, true, true},
                        {"1.2 Mesa", true, true, false}, {"no point", false, false, false},
                        {".5", false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    TRecordingGL gl;
    gl.SetString(GL_VERSION, c.version);
    DetectGLCapabilities();
    // Holds for each text in the table, even "no point", which parses to 0.0.
    EXPECT_TRUE(OpenGLVersion1_0);
    EXPECT_EQ(OpenGLVersion1_1, c.v11);
    EXPECT_EQ(OpenGLVersion1_2, c.v12);
    EXPECT_EQ(OpenGLVersion1_3, c.v13);
  }
}

TEST(OpenGL12, GLUVersionFlags) {
  struct Case { const char* version; bool v11, v12, v13; };
  const Case cases[] = {{"1.1", true, false, false}, {"1.2", true, true, false},
                        {"1.3", true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    TRecordingGL gl;
    gl.SetGLUString(GLU_VERSION, c.version);
    DetectGLCapabilities();
    EXPECT_EQ(GLUVersion1_1, c.v11);
    EXPECT_EQ(GLUVersion1_2, c.v12);
    EXPECT_EQ(GLUVersion1_3, c.v13);
  }
  TRecordingGL gl;
  GL.gluGetString = nullptr;
  // Set by hand so that the check below shows detection clearing an old flag when the GLU entry is
  // null, not just leaving it alone.
  GLUVersion1_1 = true;
  DetectGLCapabilities();
  EXPECT_FALSE(GLUVersion1_1);
}

TEST(OpenGL12, ExtensionFlagsFromTheStrings) {
  TRecordingGL gl;
  // Both ycrcb names are listed, the longer one first, so each flag has to come from its own whole
  // name.
  gl.SetString(GL_EXTENSIONS,
               "GL_ARB_multisample GL_SGIX_ycrcba GL_SGIX_ycrcb WGL_ARB_pbuffer "
               "GL_EXT_stencil_two_side GL_ARB_multitexture");
  gl.SetGLUString(GLU_EXTENSIONS, "GLU_EXT_nurbs_tessellator");
  DetectGLCapabilities();
  EXPECT_TRUE(GLExt.ARB_multisample);
  EXPECT_TRUE(GLExt.SGIX_ycrcb);
  EXPECT_TRUE(GLExt.SGIX_ycrcba);
  EXPECT_TRUE(GLExt.EXT_stencil_two_side);
  EXPECT_TRUE(GLExt.ARB_multitexture);
  EXPECT_FALSE(GLExt.ARB_texture_compression);
  EXPECT_FALSE(GLExt._3DFX_multisample);
  EXPECT_TRUE(GLUExt.EXT_nurbs_tessellator);
  EXPECT_FALSE(GLUExt.EXT_object_space_tess);
  // No current display: the GLX flags stay clear.
  EXPECT_FALSE(GLXVersion1_3);
  EXPECT_FALSE(GLXExt.EXT_swap_control);
}

TEST(OpenGL12, GLXFlagsFromTheExtensionsString) {
  TRecordingGL gl;
  // Static, so that the lambda can use it without a capture; a lambda with captures would not
  // convert to the table's function pointer.
  static const char* text = "GLX_ARB_multisample GLX_EXT_swap_control_tear GLX_SGIX_pbuffer";
  GL.glXQueryExtensionsString = [](Display*, int) { return text; };
  // Reports 1.4, which must set the flag for 1.3 as well.
  GL.glXQueryVersion = [](Display*, int* major, int* minor) {
    *major = 1;
    *minor = 4;
    return 1;
  };
  // The display is just a non-null address; the two entries set above ignore that argument.
  DetectGLXCapabilities(reinterpret_cast<Display*>(&gl), 0);
  EXPECT_TRUE(GLXVersion1_3);
  EXPECT_TRUE(GLXExt.ARB_multisample);
  EXPECT_TRUE(GLXExt.SGIX_pbuffer);
  EXPECT_FALSE(GLXExt.EXT_swap_control);  // only as prefix of a longer name
  EXPECT_FALSE(GLXExt.ARB_create_context);
}

TEST(OpenGL12, CallsGoThroughTheTableAndRecorderRestoresIt) {
  const TOpenGLTable before = GL;
  {
    // The recorder lives in its own block because the comparison with the saved table below makes
    // sense only after its destructor has run.
    TRecordingGL gl;
    glFrustum(-0.5, 0.5, -0.375, 0.375, 1, 100);
    // The array is a temporary that dies at the end of this statement, so the recorder has to copy
    // the four numbers during the call; the check of Data below relies on that.
    glLightfv(GL_LIGHT0, GL_POSITION, std::array<GLfloat, 4>{1, 2, 3, 0}.data());
    // The mask arrives as one number, so the expected text names the bits in the recorder's order,
    // depth (0x100) before colour (0x4000), not in the order written here.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(gl.Texts(),
              (TStrings{"glFrustum(-0.5, 0.5, -0.375, 0.375, 1, 100)",
                        "glLightfv(GL_LIGHT0, GL_POSITION, [1, 2, 3, 0])",
                        "glClear(GL_DEPTH_BUFFER_BIT|GL_COLOR_BUFFER_BIT)",
                        "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR)",
                        "glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE)",
                        "glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA)"}))
        << gl.Dump();
    EXPECT_EQ(gl.Find("glLightfv")->Data, (std::vector<double>{1, 2, 3, 0}));
    EXPECT_EQ(gl.Find("glFrustum")->Args[5], 100);
  }
  EXPECT_EQ(GL.glFrustum, before.glFrustum);
  EXPECT_EQ(GL.glGetString, before.glGetString);
}

TEST(OpenGL12, RecorderAnswersQueries) {
  TRecordingGL gl;
  GLint lights = 0;
  glGetIntegerv(GL_MAX_LIGHTS, &lights);
  EXPECT_EQ(lights, 8);
  // The first call reserves lists 1 and 2, so the second one starts at 3. Deleting one list from a
  // then removes 1 and leaves 2.
  const GLuint a = glGenLists(2), b = glGenLists(1);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 3u);
  glDeleteLists(a, 1);
  EXPECT_FALSE(glIsList(a));
  EXPECT_TRUE(glIsList(a + 1));
  GLuint textures[2];
  glGenTextures(2, textures);
  EXPECT_EQ(textures[1], 2u);
  glDeleteTextures(2, textures);
  EXPECT_TRUE(gl.LiveTextures().empty());
  EXPECT_TRUE(gl.Contains("glDeleteTextures(2, [1, 2])")) << gl.Dump();
  // A pushed error is handed out once; the next glGetError reports GL_NO_ERROR again.
  gl.PushError(GL_INVALID_VALUE);
  EXPECT_EQ(glGetError(), GLenum(GL_INVALID_VALUE));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glEnable(GL_LIGHTING);
  EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
  EXPECT_NE(gluNewQuadric(), nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(gluErrorString(GL_INVALID_OPERATION)),
               "invalid operation");
  EXPECT_EQ(gl.Count("glGenLists"), 2);
}

TEST(OpenGL12, LoadOpenGLFailsOnAMissingLibrary) {
  const TOpenGLTable before = GL;
  EXPECT_FALSE(LoadOpenGLLibraries("libNuvNoSuchGL.so.1", "libGLU.so.1"));
  EXPECT_FALSE(OpenGLLoaded());
  // Here the GLU library is the missing one: a GL library without its GLU partner must not count
  // as loaded.
  EXPECT_FALSE(LoadOpenGLLibraries("libGL.so.1", "libNuvNoSuchGLU.so.1"));
  EXPECT_FALSE(OpenGLLoaded());
  GL = before;
}

// Needs real GL and GLU libraries on the machine that runs it.
TEST(OpenGL12, LoadOpenGLResolvesTheCoreOnce) {
  const TOpenGLTable before = GL;
  ASSERT_TRUE(LoadOpenGL());
  EXPECT_TRUE(OpenGLLoaded());
  EXPECT_NE(GL.glBegin, nullptr);
  EXPECT_NE(GL.gluNewQuadric, nullptr);
  EXPECT_NE(GL.glXChooseFBConfig, nullptr);
  EXPECT_NE(GL.glXGetProcAddressARB, nullptr);
  // A second call loads nothing again: the table keeps what was put in it.
  auto marker = [](GLenum) {};
  GL.glBegin = marker;
  ASSERT_TRUE(LoadOpenGL());
  // The plus turns the lambda into a plain function pointer, which can be compared with the table
  // entry.
  EXPECT_EQ(GL.glBegin, +marker);
  // Mesa's library exports the entry; the GLX context does not take it for a software
  // implementation.
  EXPECT_TRUE(HasResizeBuffersMESA());
  UnloadOpenGL();
  EXPECT_FALSE(HasResizeBuffersMESA());
  GL = before;
}

TEST(OpenGL12, FloatingPointExceptionsAreMasked) {
  std::feraiseexcept(0);
  EXPECT_EQ(fegetexcept(), 0);
  // Volatile keeps the compiler from working out the divisions itself, so they really run. With
  // traps enabled they would raise a signal instead of giving infinity and NaN.
  volatile float zero = 0;
  EXPECT_TRUE(std::isinf(1.0f / zero));
  EXPECT_TRUE(std::isnan(zero / zero));
}

}  // namespace
