// Run-time binding of OpenGL, GLU and GLX: the process-wide entry-point table, the
// loader of the two libraries, the version and extension flags, and the floating-point
// environment. Nothing in the engine links against libGL or libGLU; every call goes
// through the table `GL` (`GL.glBegin(GL_QUADS)`).
//
// This header declares the table, its types and the flags only, and defines no GL name:
// the system's <GL/gl.h>, <GL/glx.h> and <GL/glu.h> may be included before or after it.
// <GL/gl.h>, <GL/glext.h> and <GL/glu.h> are included for types and constants. The
// engine's own sources write plain calls (`glBegin(GL_QUADS)`) through OpenGL12Calls.h.
#pragma once

#include <Nuv/NuvBaseStartUp.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <string>
#include <string_view>

// GLX types without Xlib: compatible redeclarations of the <GL/glx.h> and <X11/Xlib.h>
// typedefs, so that the base layer needs no X11 header. XVisualInfo travels as void*.
typedef struct _XDisplay Display;
// An opaque handle: the struct is named here but not defined, so code can pass the pointer on and
// compare it with null but not look inside. C++ accepts a repeated typedef only when it names the
// same type, so the struct tag and the pointer form have to match the system header exactly. A
// different tag would stop any unit that includes both headers from compiling.
typedef struct __GLXcontextRec* GLXContext;
// Another opaque handle, for one framebuffer configuration of a screen. glXChooseFBConfig and
// glXGetFBConfigs return an array of these and write its length through their last parameter. The
// array belongs to the caller, who releases it with Xlib's XFree; the table has no entry for that,
// so the releasing code needs Xlib itself. The handles stay usable after the array is freed.
typedef struct __GLXFBConfigRec* GLXFBConfig;
// An X resource id, thus an integer and not a pointer: "no drawable" is 0, not nullptr. It is
// spelled unsigned long because that is what Xlib's XID is, which makes it 8 bytes wide on 64-bit
// Linux. Windows, GLX windows and pbuffers are all passed under this type.
typedef unsigned long GLXDrawable;
// The same integer type as GLXDrawable, so a pbuffer goes to glXMakeContextCurrent or
// glXQueryDrawable without a cast. The price is that the compiler cannot tell a pbuffer from a
// window id. What glXCreatePbuffer returns has to be given back with glXDestroyPbuffer, on the
// same display.
typedef unsigned long GLXPbuffer;

namespace NUV_EXPORT nuv {

/// What the resolver hands out; cast to the entry's type.
typedef void (*TNuvGLXProc)();

// The entry points: X(return type, name, parameter list, argument list).
#define NUV_GL_CORE_ENTRIES(X) \
  X(void, glAlphaFunc, (GLenum func, GLclampf ref), (func, ref)) \
  X(void, glArrayElement, (GLint i), (i)) \
  X(void, glBegin, (GLenum mode), (mode)) \
  X(void, glBindTexture, (GLenum target, GLuint texture), (target, texture)) \
  X(void, glBlendFunc, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor)) \
  X(void, glCallList, (GLuint list), (list)) \
  X(void, glCallLists, (GLsizei n, GLenum type, const GLvoid* lists), (n, type, lists)) \
  X(void, glClear, (GLbitfield mask), (mask)) \
  X(void, glClearColor, (GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha), (red, green, blue, alpha)) \
  X(void, glClearDepth, (GLclampd depth), (depth)) \
  X(void, glClearStencil, (GLint s), (s)) \
  X(void, glClipPlane, (GLenum plane, const GLdouble* equation), (plane, equation)) \
  X(void, glColor3f, (GLfloat red, GLfloat green, GLfloat blue), (red, green, blue)) \
  X(void, glColor3fv, (const GLfloat* v), (v)) \
  X(void, glColor3ub, (GLubyte red, GLubyte green, GLubyte blue), (red, green, blue)) \
  X(void, glColor4f, (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha), (red, green, blue, alpha)) \
  X(void, glColor4fv, (const GLfloat* v), (v)) \
  X(void, glColor4ub, (GLubyte red, GLubyte green, GLubyte blue, GLubyte alpha), (red, green, blue, alpha)) \
  X(void, glColor4ubv, (const GLubyte* v), (v)) \
  X(void, glColorMask, (GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha), (red, green, blue, alpha)) \
  X(void, glColorMaterial, (GLenum face, GLenum mode), (face, mode)) \
  X(void, glColorPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid* pointer), (size, type, stride, pointer)) \
  X(void, glCopyTexImage2D, (GLenum target, GLint level, GLenum internalformat, GLint x, GLint y, GLsizei width, GLsizei height, GLint border), (target, level, internalformat, x, y, width, height, border)) \
  X(void, glCopyTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width, GLsizei height), (target, level, xoffset, yoffset, x, y, width, height)) \
  X(void, glCullFace, (GLenum mode), (mode)) \
  X(void, glDeleteLists, (GLuint list, GLsizei range), (list, range)) \
  X(void, glDeleteTextures, (GLsizei n, const GLuint* textures), (n, textures)) \
  X(void, glDepthFunc, (GLenum func), (func)) \
  X(void, glDepthMask, (GLboolean flag), (flag)) \
  X(void, glDepthRange, (GLclampd zNear, GLclampd zFar), (zNear, zFar)) \
  X(void, glDisable, (GLenum cap), (cap)) \
  X(void, glDisableClientState, (GLenum array), (array)) \
  X(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count)) \
  X(void, glDrawBuffer, (GLenum mode), (mode)) \
  X(void, glDrawElements, (GLenum mode, GLsizei count, GLenum type, const GLvoid* indices), (mode, count, type, indices)) \
  X(void, glDrawPixels, (GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid* pixels), (width, height, format, type, pixels)) \
  X(void, glEnable, (GLenum cap), (cap)) \
  X(void, glEnableClientState, (GLenum array), (array)) \
  X(void, glEnd, (), ()) \
  X(void, glEndList, (), ()) \
  X(void, glEvalCoord1f, (GLfloat u), (u)) \
  X(void, glEvalCoord2f, (GLfloat u, GLfloat v), (u, v)) \
  X(void, glEvalMesh1, (GLenum mode, GLint i1, GLint i2), (mode, i1, i2)) \
  X(void, glEvalMesh2, (GLenum mode, GLint i1, GLint i2, GLint j1, GLint j2), (mode, i1, i2, j1, j2)) \
  X(void, glFinish, (), ()) \
  X(void, glFlush, (), ()) \
  X(void, glFogf, (GLenum pname, GLfloat param), (pname, param)) \
  X(void, glFogfv, (GLenum pname, const GLfloat* params), (pname, params)) \
  X(void, glFogi, (GLenum pname, GLint param), (pname, param)) \
  X(void, glFrontFace, (GLenum mode), (mode)) \
  X(void, glFrustum, (GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear, GLdouble zFar), (left, right, bottom, top, zNear, zFar)) \
  X(GLuint, glGenLists, (GLsizei range), (range)) \
  X(void, glGenTextures, (GLsizei n, GLuint* textures), (n, textures)) \
  X(void, glGetBooleanv, (GLenum pname, GLboolean* params), (pname, params)) \
  X(void, glGetDoublev, (GLenum pname, GLdouble* params), (pname, params)) \
  X(GLenum, glGetError, (), ()) \
  X(void, glGetFloatv, (GLenum pname, GLfloat* params), (pname, params)) \
  X(void, glGetIntegerv, (GLenum pname, GLint* params), (pname, params)) \
  X(void, glGetLightfv, (GLenum light, GLenum pname, GLfloat* params), (light, pname, params)) \
  X(void, glGetMaterialfv, (GLenum face, GLenum pname, GLfloat* params), (face, pname, params)) \
  X(const GLubyte*, glGetString, (GLenum name), (name)) \
  X(void, glGetTexImage, (GLenum target, GLint level, GLenum format, GLenum type, GLvoid* pixels), (target, level, format, type, pixels)) \
  X(void, glGetTexLevelParameteriv, (GLenum target, GLint level, GLenum pname, GLint* params), (target, level, pname, params)) \
  X(void, glGetTexParameteriv, (GLenum target, GLenum pname, GLint* params), (target, pname, params)) \
  X(void, glHint, (GLenum target, GLenum mode), (target, mode)) \
  X(void, glInitNames, (), ()) \
  X(GLboolean, glIsEnabled, (GLenum cap), (cap)) \
  X(GLboolean, glIsList, (GLuint list), (list)) \
  X(GLboolean, glIsTexture, (GLuint texture), (texture)) \
  X(void, glLightModelf, (GLenum pname, GLfloat param), (pname, param)) \
  X(void, glLightModelfv, (GLenum pname, const GLfloat* params), (pname, params)) \
  X(void, glLightModeli, (GLenum pname, GLint param), (pname, param)) \
  X(void, glLightf, (GLenum light, GLenum pname, GLfloat param), (light, pname, param)) \
  X(void, glLightfv, (GLenum light, GLenum pname, const GLfloat* params), (light, pname, params)) \
  X(void, glLighti, (GLenum light, GLenum pname, GLint param), (light, pname, param)) \
  X(void, glLineStipple, (GLint factor, GLushort pattern), (factor, pattern)) \
  X(void, glLineWidth, (GLfloat width), (width)) \
  X(void, glListBase, (GLuint base), (base)) \
  X(void, glLoadIdentity, (), ()) \
  X(void, glLoadMatrixd, (const GLdouble* m), (m)) \
  X(void, glLoadMatrixf, (const GLfloat* m), (m)) \
  X(void, glLoadName, (GLuint name), (name)) \
  X(void, glMap1f, (GLenum target, GLfloat u1, GLfloat u2, GLint stride, GLint order, const GLfloat* points), (target, u1, u2, stride, order, points)) \
  X(void, glMap2f, (GLenum target, GLfloat u1, GLfloat u2, GLint ustride, GLint uorder, GLfloat v1, GLfloat v2, GLint vstride, GLint vorder, const GLfloat* points), (target, u1, u2, ustride, uorder, v1, v2, vstride, vorder, points)) \
  X(void, glMapGrid1f, (GLint un, GLfloat u1, GLfloat u2), (un, u1, u2)) \
  X(void, glMapGrid2f, (GLint un, GLfloat u1, GLfloat u2, GLint vn, GLfloat v1, GLfloat v2), (un, u1, u2, vn, v1, v2)) \
  X(void, glMaterialf, (GLenum face, GLenum pname, GLfloat param), (face, pname, param)) \
  X(void, glMaterialfv, (GLenum face, GLenum pname, const GLfloat* params), (face, pname, params)) \
  X(void, glMateriali, (GLenum face, GLenum pname, GLint param), (face, pname, param)) \
  X(void, glMatrixMode, (GLenum mode), (mode)) \
  X(void, glMultMatrixd, (const GLdouble* m), (m)) \
  X(void, glMultMatrixf, (const GLfloat* m), (m)) \
  X(void, glNewList, (GLuint list, GLenum mode), (list, mode)) \
  X(void, glNormal3f, (GLfloat nx, GLfloat ny, GLfloat nz), (nx, ny, nz)) \
  X(void, glNormal3fv, (const GLfloat* v), (v)) \
  X(void, glNormalPointer, (GLenum type, GLsizei stride, const GLvoid* pointer), (type, stride, pointer)) \
  X(void, glOrtho, (GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear, GLdouble zFar), (left, right, bottom, top, zNear, zFar)) \
  X(void, glPixelStorei, (GLenum pname, GLint param), (pname, param)) \
  X(void, glPixelZoom, (GLfloat xfactor, GLfloat yfactor), (xfactor, yfactor)) \
  X(void, glPointSize, (GLfloat size), (size)) \
  X(void, glPolygonMode, (GLenum face, GLenum mode), (face, mode)) \
  X(void, glPolygonOffset, (GLfloat factor, GLfloat units), (factor, units)) \
  X(void, glPopAttrib, (), ()) \
  X(void, glPopClientAttrib, (), ()) \
  X(void, glPopMatrix, (), ()) \
  X(void, glPopName, (), ()) \
  X(void, glPushAttrib, (GLbitfield mask), (mask)) \
  X(void, glPushClientAttrib, (GLbitfield mask), (mask)) \
  X(void, glPushMatrix, (), ()) \
  X(void, glPushName, (GLuint name), (name)) \
  X(void, glRasterPos2f, (GLfloat x, GLfloat y), (x, y)) \
  X(void, glRasterPos2i, (GLint x, GLint y), (x, y)) \
  X(void, glRasterPos3f, (GLfloat x, GLfloat y, GLfloat z), (x, y, z)) \
  X(void, glReadBuffer, (GLenum mode), (mode)) \
  X(void, glReadPixels, (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLvoid* pixels), (x, y, width, height, format, type, pixels)) \
  X(GLint, glRenderMode, (GLenum mode), (mode)) \
  X(void, glRotated, (GLdouble angle, GLdouble x, GLdouble y, GLdouble z), (angle, x, y, z)) \
  X(void, glRotatef, (GLfloat angle, GLfloat x, GLfloat y, GLfloat z), (angle, x, y, z)) \
  X(void, glScaled, (GLdouble x, GLdouble y, GLdouble z), (x, y, z)) \
  X(void, glScalef, (GLfloat x, GLfloat y, GLfloat z), (x, y, z)) \
  X(void, glScissor, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height)) \
  X(void, glSelectBuffer, (GLsizei size, GLuint* buffer), (size, buffer)) \
  X(void, glShadeModel, (GLenum mode), (mode)) \
  X(void, glStencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask)) \
  X(void, glStencilMask, (GLuint mask), (mask)) \
  X(void, glStencilOp, (GLenum fail, GLenum zfail, GLenum zpass), (fail, zfail, zpass)) \
  X(void, glTexCoord2f, (GLfloat s, GLfloat t), (s, t)) \
  X(void, glTexCoord2fv, (const GLfloat* v), (v)) \
  X(void, glTexCoord3f, (GLfloat s, GLfloat t, GLfloat r), (s, t, r)) \
  X(void, glTexCoord3fv, (const GLfloat* v), (v)) \
  X(void, glTexCoord4f, (GLfloat s, GLfloat t, GLfloat r, GLfloat q), (s, t, r, q)) \
  X(void, glTexCoord4fv, (const GLfloat* v), (v)) \
  X(void, glTexCoordPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid* pointer), (size, type, stride, pointer)) \
  X(void, glTexEnvf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param)) \
  X(void, glTexEnvfv, (GLenum target, GLenum pname, const GLfloat* params), (target, pname, params)) \
  X(void, glTexEnvi, (GLenum target, GLenum pname, GLint param), (target, pname, param)) \
  X(void, glTexGenf, (GLenum coord, GLenum pname, GLfloat param), (coord, pname, param)) \
  X(void, glTexGenfv, (GLenum coord, GLenum pname, const GLfloat* params), (coord, pname, params)) \
  X(void, glTexGeni, (GLenum coord, GLenum pname, GLint param), (coord, pname, param)) \
  X(void, glTexGeniv, (GLenum coord, GLenum pname, const GLint* params), (coord, pname, params)) \
  X(void, glTexImage1D, (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLint border, GLenum format, GLenum type, const GLvoid* pixels), (target, level, internalFormat, width, border, format, type, pixels)) \
  X(void, glTexImage2D, (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint border, GLenum format, GLenum type, const GLvoid* pixels), (target, level, internalFormat, width, height, border, format, type, pixels)) \
  X(void, glTexParameterf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param)) \
  X(void, glTexParameterfv, (GLenum target, GLenum pname, const GLfloat* params), (target, pname, params)) \
  X(void, glTexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param)) \
  X(void, glTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid* pixels), (target, level, xoffset, yoffset, width, height, format, type, pixels)) \
  X(void, glTranslated, (GLdouble x, GLdouble y, GLdouble z), (x, y, z)) \
  X(void, glTranslatef, (GLfloat x, GLfloat y, GLfloat z), (x, y, z)) \
  X(void, glVertex2f, (GLfloat x, GLfloat y), (x, y)) \
  X(void, glVertex2fv, (const GLfloat* v), (v)) \
  X(void, glVertex3f, (GLfloat x, GLfloat y, GLfloat z), (x, y, z)) \
  X(void, glVertex3fv, (const GLfloat* v), (v)) \
  X(void, glVertex4f, (GLfloat x, GLfloat y, GLfloat z, GLfloat w), (x, y, z, w)) \
  X(void, glVertex4fv, (const GLfloat* v), (v)) \
  X(void, glVertexPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid* pointer), (size, type, stride, pointer)) \
  X(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height)) \
  X(void, glBlendColor, (GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha), (red, green, blue, alpha)) \
  X(void, glBlendEquation, (GLenum mode), (mode)) \
  X(void, glDrawRangeElements, (GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type, const GLvoid* indices), (mode, start, end, count, type, indices)) \
  X(void, glTexImage3D, (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLsizei depth, GLint border, GLenum format, GLenum type, const GLvoid* pixels), (target, level, internalFormat, width, height, depth, border, format, type, pixels)) \
  X(void, glTexSubImage3D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width, GLsizei height, GLsizei depth, GLenum format, GLenum type, const GLvoid* pixels), (target, level, xoffset, yoffset, zoffset, width, height, depth, format, type, pixels))

// The GLU entries, looked up in the GLU library's own handle, which is why they form a separate
// list. Each row yields a pointer member in TOpenGLTable and a lookup in ResolveCoreEntryPoints.
// The name must be spelled exactly as the library exports it, because it is also the string
// searched for. The signature has to be right as well: the address is cast to it, so a wrong
// parameter would compile and fail only when called. Objects from the gluNew entries are released
// by the matching gluDelete entry.
#define NUV_GLU_ENTRIES(X) \
  X(void, gluBeginCurve, (GLUnurbs* nurb), (nurb)) \
  X(void, gluBeginSurface, (GLUnurbs* nurb), (nurb)) \
  X(GLint, gluBuild1DMipmaps, (GLenum target, GLint internalFormat, GLsizei width, GLenum format, GLenum type, const void* data), (target, internalFormat, width, format, type, data)) \
  X(GLint, gluBuild2DMipmaps, (GLenum target, GLint internalFormat, GLsizei width, GLsizei height, GLenum format, GLenum type, const void* data), (target, internalFormat, width, height, format, type, data)) \
  X(void, gluCylinder, (GLUquadric* quad, GLdouble base, GLdouble top, GLdouble height, GLint slices, GLint stacks), (quad, base, top, height, slices, stacks)) \
  X(void, gluDeleteNurbsRenderer, (GLUnurbs* nurb), (nurb)) \
  X(void, gluDeleteQuadric, (GLUquadric* quad), (quad)) \
  X(void, gluDeleteTess, (GLUtesselator* tess), (tess)) \
  X(void, gluDisk, (GLUquadric* quad, GLdouble inner, GLdouble outer, GLint slices, GLint loops), (quad, inner, outer, slices, loops)) \
  X(void, gluEndCurve, (GLUnurbs* nurb), (nurb)) \
  X(void, gluEndSurface, (GLUnurbs* nurb), (nurb)) \
  X(const GLubyte*, gluErrorString, (GLenum error), (error)) \
  X(const GLubyte*, gluGetString, (GLenum name), (name)) \
  X(void, gluLookAt, (GLdouble eyeX, GLdouble eyeY, GLdouble eyeZ, GLdouble centerX, GLdouble centerY, GLdouble centerZ, GLdouble upX, GLdouble upY, GLdouble upZ), (eyeX, eyeY, eyeZ, centerX, centerY, centerZ, upX, upY, upZ)) \
  X(GLUnurbs*, gluNewNurbsRenderer, (), ()) \
  X(GLUquadric*, gluNewQuadric, (), ()) \
  X(GLUtesselator*, gluNewTess, (), ()) \
  X(void, gluNurbsCallback, (GLUnurbs* nurb, GLenum which, _GLUfuncptr callBackFunc), (nurb, which, callBackFunc)) \
  X(void, gluNurbsCurve, (GLUnurbs* nurb, GLint knotCount, GLfloat* knots, GLint stride, GLfloat* control, GLint order, GLenum type), (nurb, knotCount, knots, stride, control, order, type)) \
  X(void, gluNurbsProperty, (GLUnurbs* nurb, GLenum property, GLfloat value), (nurb, property, value)) \
  X(void, gluNurbsSurface, (GLUnurbs* nurb, GLint sKnotCount, GLfloat* sKnots, GLint tKnotCount, GLfloat* tKnots, GLint sStride, GLint tStride, GLfloat* control, GLint sOrder, GLint tOrder, GLenum type), (nurb, sKnotCount, sKnots, tKnotCount, tKnots, sStride, tStride, control, sOrder, tOrder, type)) \
  X(void, gluOrtho2D, (GLdouble left, GLdouble right, GLdouble bottom, GLdouble top), (left, right, bottom, top)) \
  X(void, gluPartialDisk, (GLUquadric* quad, GLdouble inner, GLdouble outer, GLint slices, GLint loops, GLdouble start, GLdouble sweep), (quad, inner, outer, slices, loops, start, sweep)) \
  X(void, gluPerspective, (GLdouble fovy, GLdouble aspect, GLdouble zNear, GLdouble zFar), (fovy, aspect, zNear, zFar)) \
  X(void, gluPickMatrix, (GLdouble x, GLdouble y, GLdouble delX, GLdouble delY, GLint* viewport), (x, y, delX, delY, viewport)) \
  X(GLint, gluProject, (GLdouble objX, GLdouble objY, GLdouble objZ, const GLdouble* model, const GLdouble* proj, const GLint* view, GLdouble* winX, GLdouble* winY, GLdouble* winZ), (objX, objY, objZ, model, proj, view, winX, winY, winZ)) \
  X(void, gluQuadricDrawStyle, (GLUquadric* quad, GLenum draw), (quad, draw)) \
  X(void, gluQuadricNormals, (GLUquadric* quad, GLenum normal), (quad, normal)) \
  X(void, gluQuadricOrientation, (GLUquadric* quad, GLenum orientation), (quad, orientation)) \
  X(void, gluQuadricTexture, (GLUquadric* quad, GLboolean texture), (quad, texture)) \
  X(GLint, gluScaleImage, (GLenum format, GLsizei wIn, GLsizei hIn, GLenum typeIn, const void* dataIn, GLsizei wOut, GLsizei hOut, GLenum typeOut, GLvoid* dataOut), (format, wIn, hIn, typeIn, dataIn, wOut, hOut, typeOut, dataOut)) \
  X(void, gluSphere, (GLUquadric* quad, GLdouble radius, GLint slices, GLint stacks), (quad, radius, slices, stacks)) \
  X(void, gluTessBeginContour, (GLUtesselator* tess), (tess)) \
  X(void, gluTessBeginPolygon, (GLUtesselator* tess, GLvoid* data), (tess, data)) \
  X(void, gluTessCallback, (GLUtesselator* tess, GLenum which, _GLUfuncptr callBackFunc), (tess, which, callBackFunc)) \
  X(void, gluTessEndContour, (GLUtesselator* tess), (tess)) \
  X(void, gluTessEndPolygon, (GLUtesselator* tess), (tess)) \
  X(void, gluTessNormal, (GLUtesselator* tess, GLdouble valueX, GLdouble valueY, GLdouble valueZ), (tess, valueX, valueY, valueZ)) \
  X(void, gluTessProperty, (GLUtesselator* tess, GLenum which, GLdouble data), (tess, which, data)) \
  X(void, gluTessVertex, (GLUtesselator* tess, GLdouble* location, GLvoid* data), (tess, location, data)) \
  X(GLint, gluUnProject, (GLdouble winX, GLdouble winY, GLdouble winZ, const GLdouble* model, const GLdouble* proj, const GLint* view, GLdouble* objX, GLdouble* objY, GLdouble* objZ), (winX, winY, winZ, model, proj, view, objX, objY, objZ))

// The GLX entries exported by the GL library itself. They are resolved with dlsym while loading,
// before any context exists, since a context cannot be created without them. glXGetProcAddressARB
// belongs here because GetGLProcAddress depends on it to resolve the extension lists. Visuals
// travel as void* in glXChooseVisual, glXCreateContext, glXGetConfig and glXGetVisualFromFBConfig,
// so the compiler does not check what is passed there. Entries of GLX 1.3, such as
// glXCreatePbuffer, may stay null with an older library; GLXVersion1_3 covers three of them.
#define NUV_GLX_ENTRIES(X) \
  X(GLXFBConfig*, glXChooseFBConfig, (Display* dpy, int screen, const int* attribList, int* nitems), (dpy, screen, attribList, nitems)) \
  X(void*, glXChooseVisual, (Display* dpy, int screen, int* attribList), (dpy, screen, attribList)) \
  X(void, glXCopyContext, (Display* dpy, GLXContext src, GLXContext dst, unsigned long mask), (dpy, src, dst, mask)) \
  X(GLXContext, glXCreateContext, (Display* dpy, void* vis, GLXContext shareList, int direct), (dpy, vis, shareList, direct)) \
  X(GLXContext, glXCreateNewContext, (Display* dpy, GLXFBConfig config, int renderType, GLXContext shareList, int direct), (dpy, config, renderType, shareList, direct)) \
  X(GLXPbuffer, glXCreatePbuffer, (Display* dpy, GLXFBConfig config, const int* attribList), (dpy, config, attribList)) \
  X(void, glXDestroyContext, (Display* dpy, GLXContext ctx), (dpy, ctx)) \
  X(void, glXDestroyPbuffer, (Display* dpy, GLXPbuffer pbuf), (dpy, pbuf)) \
  X(int, glXGetConfig, (Display* dpy, void* vis, int attrib, int* value), (dpy, vis, attrib, value)) \
  X(GLXContext, glXGetCurrentContext, (), ()) \
  X(Display*, glXGetCurrentDisplay, (), ()) \
  X(GLXDrawable, glXGetCurrentDrawable, (), ()) \
  X(int, glXGetFBConfigAttrib, (Display* dpy, GLXFBConfig config, int attribute, int* value), (dpy, config, attribute, value)) \
  X(GLXFBConfig*, glXGetFBConfigs, (Display* dpy, int screen, int* nelements), (dpy, screen, nelements)) \
  X(TNuvGLXProc, glXGetProcAddressARB, (const GLubyte* procName), (procName)) \
  X(void*, glXGetVisualFromFBConfig, (Display* dpy, GLXFBConfig config), (dpy, config)) \
  X(int, glXIsDirect, (Display* dpy, GLXContext ctx), (dpy, ctx)) \
  X(int, glXMakeContextCurrent, (Display* dpy, GLXDrawable draw, GLXDrawable read, GLXContext ctx), (dpy, draw, read, ctx)) \
  X(int, glXMakeCurrent, (Display* dpy, GLXDrawable drawable, GLXContext ctx), (dpy, drawable, ctx)) \
  X(void, glXQueryDrawable, (Display* dpy, GLXDrawable draw, int attribute, unsigned int* value), (dpy, draw, attribute, value)) \
  X(int, glXQueryExtension, (Display* dpy, int* errorBase, int* eventBase), (dpy, errorBase, eventBase)) \
  X(const char*, glXQueryExtensionsString, (Display* dpy, int screen), (dpy, screen)) \
  X(int, glXQueryVersion, (Display* dpy, int* major, int* minor), (dpy, major, minor)) \
  X(void, glXSwapBuffers, (Display* dpy, GLXDrawable drawable), (dpy, drawable))

// Entries that a GL library need not export, so they go through GetGLProcAddress once a context is
// current. Core names of later versions stand beside their ARB or EXT twins, for example
// glBindBuffer and glBindBufferARB, because a driver may offer either spelling. Check the matching
// flag before a call, as a non-null pointer does not prove support. glXCreateContextAttribsARB is
// in this list and not in the GLX one below, so ResolveGLXExtensionEntryPoints alone does not fill
// it. A new row needs no further edit to get its member and its lookup.
#define NUV_GL_EXTENSION_ENTRIES(X) \
  X(void, glActiveTextureARB, (GLenum texture), (texture)) \
  X(void, glClientActiveTextureARB, (GLenum texture), (texture)) \
  X(void, glMultiTexCoord1fARB, (GLenum target, GLfloat s), (target, s)) \
  X(void, glMultiTexCoord2fARB, (GLenum target, GLfloat s, GLfloat t), (target, s, t)) \
  X(void, glMultiTexCoord2fvARB, (GLenum target, const GLfloat* v), (target, v)) \
  X(void, glMultiTexCoord3fARB, (GLenum target, GLfloat s, GLfloat t, GLfloat r), (target, s, t, r)) \
  X(void, glMultiTexCoord3fvARB, (GLenum target, const GLfloat* v), (target, v)) \
  X(void, glMultiTexCoord4fARB, (GLenum target, GLfloat s, GLfloat t, GLfloat r, GLfloat q), (target, s, t, r, q)) \
  X(void, glMultiTexCoord4fvARB, (GLenum target, const GLfloat* v), (target, v)) \
  X(void, glLoadTransposeMatrixfARB, (const GLfloat* m), (m)) \
  X(void, glLoadTransposeMatrixdARB, (const GLdouble* m), (m)) \
  X(void, glMultTransposeMatrixfARB, (const GLfloat* m), (m)) \
  X(void, glMultTransposeMatrixdARB, (const GLdouble* m), (m)) \
  X(void, glSampleCoverageARB, (GLclampf value, GLboolean invert), (value, invert)) \
  X(void, glCompressedTexImage2DARB, (GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height, GLint border, GLsizei imageSize, const GLvoid* data), (target, level, internalformat, width, height, border, imageSize, data)) \
  X(void, glCompressedTexSubImage2DARB, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format, GLsizei imageSize, const GLvoid* data), (target, level, xoffset, yoffset, width, height, format, imageSize, data)) \
  X(void, glGetCompressedTexImageARB, (GLenum target, GLint level, GLvoid* img), (target, level, img)) \
  X(void, glPointParameterfARB, (GLenum pname, GLfloat param), (pname, param)) \
  X(void, glPointParameterfvARB, (GLenum pname, const GLfloat* params), (pname, params)) \
  X(void, glBlendColorEXT, (GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha), (red, green, blue, alpha)) \
  X(void, glBlendEquationEXT, (GLenum mode), (mode)) \
  X(void, glBlendFuncSeparateEXT, (GLenum sfactorRGB, GLenum dfactorRGB, GLenum sfactorAlpha, GLenum dfactorAlpha), (sfactorRGB, dfactorRGB, sfactorAlpha, dfactorAlpha)) \
  X(void, glLockArraysEXT, (GLint first, GLsizei count), (first, count)) \
  X(void, glUnlockArraysEXT, (), ()) \
  X(void, glDrawRangeElementsEXT, (GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type, const GLvoid* indices), (mode, start, end, count, type, indices)) \
  X(void, glFogCoordfEXT, (GLfloat coord), (coord)) \
  X(void, glFogCoordPointerEXT, (GLenum type, GLsizei stride, const GLvoid* pointer), (type, stride, pointer)) \
  X(void, glSecondaryColor3fEXT, (GLfloat red, GLfloat green, GLfloat blue), (red, green, blue)) \
  X(void, glActiveStencilFaceEXT, (GLenum face), (face)) \
  X(void, glPolygonOffsetEXT, (GLfloat factor, GLfloat bias), (factor, bias)) \
  X(void, glTexImage3DEXT, (GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height, GLsizei depth, GLint border, GLenum format, GLenum type, const GLvoid* pixels), (target, level, internalformat, width, height, depth, border, format, type, pixels)) \
  X(void, glGenerateMipmapEXT, (GLenum target), (target)) \
  X(void, glGenerateMipmap, (GLenum target), (target)) \
  X(void, glWindowPos2fMESA, (GLfloat x, GLfloat y), (x, y)) \
  X(void, glBindBuffer, (GLenum target, GLuint buffer), (target, buffer)) \
  X(void, glGenBuffers, (GLsizei n, GLuint* buffers), (n, buffers)) \
  X(void, glDeleteBuffers, (GLsizei n, const GLuint* buffers), (n, buffers)) \
  X(void, glBufferData, (GLenum target, GLsizeiptr size, const GLvoid* data, GLenum usage), (target, size, data, usage)) \
  X(void, glBufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const GLvoid* data), (target, offset, size, data)) \
  X(GLboolean, glIsBuffer, (GLuint buffer), (buffer)) \
  X(void, glBindBufferARB, (GLenum target, GLuint buffer), (target, buffer)) \
  X(void, glGenBuffersARB, (GLsizei n, GLuint* buffers), (n, buffers)) \
  X(void, glDeleteBuffersARB, (GLsizei n, const GLuint* buffers), (n, buffers)) \
  X(void, glBufferDataARB, (GLenum target, GLsizeiptrARB size, const GLvoid* data, GLenum usage), (target, size, data, usage)) \
  X(void, glBufferSubDataARB, (GLenum target, GLintptrARB offset, GLsizeiptrARB size, const GLvoid* data), (target, offset, size, data)) \
  X(GLboolean, glIsBufferARB, (GLuint buffer), (buffer)) \
  X(void, glResizeBuffersMESA, (), ()) \
  X(void, gluNurbsCallbackDataEXT, (GLUnurbs* nurb, GLvoid* userData), (nurb, userData)) \
  X(GLXContext, glXCreateContextAttribsARB, (Display* dpy, GLXFBConfig config, GLXContext shareContext, int direct, const int* attribList), (dpy, config, shareContext, direct, attribList))

// Kept apart from the list above so that these entries can be resolved again on their own, through
// ResolveGLXExtensionEntryPoints. The two ways of setting the swap interval are not
// interchangeable: the EXT entry takes a display and a drawable and returns nothing, while the
// MESA entry acts on the current context and returns an error code, 0 for success. Choose between
// them by GLXExt.EXT_swap_control and GLXExt.MESA_swap_control rather than by which pointer is
// non-null.
#define NUV_GLX_EXTENSION_ENTRIES(X) \
  X(void, glXSwapIntervalEXT, (Display* dpy, GLXDrawable drawable, int interval), (dpy, drawable, interval)) \
  X(int, glXSwapIntervalMESA, (unsigned int interval), (interval)) \
  X(int, glXGetSwapIntervalMESA, (), ())


/// The entry-point table. An entry that the library does not export or the resolver does
/// not hand out stays null. Core, GLU and GLX entries are filled by LoadOpenGL, extension
/// entries by ResolveExtensionEntryPoints (with a context current).
struct TOpenGLTable {
// Turns one row into one function-pointer member. The glBegin row becomes void (*glBegin)(GLenum
// mode) = nullptr, where params brings its own parentheses and args is not used. The parentheses
// around *name are essential: without them the row would declare a member function returning a
// pointer. The null initialiser lets callers test an entry that was not resolved.
#define NUV_GL_TABLE_MEMBER(ret, name, params, args) ret(*name) params = nullptr;
  // The five lists expand into one struct and therefore share one scope, so a name may stand in
  // just one of them; a repeated row is a compile error. Member order follows list order. Adding,
  // removing or moving a row shifts the members behind it, so the library and every program that
  // includes this header must be rebuilt together, or they would read each other's entries at the
  // wrong offsets.
  NUV_GL_CORE_ENTRIES(NUV_GL_TABLE_MEMBER)
  NUV_GLU_ENTRIES(NUV_GL_TABLE_MEMBER)
  NUV_GLX_ENTRIES(NUV_GL_TABLE_MEMBER)
  NUV_GL_EXTENSION_ENTRIES(NUV_GL_TABLE_MEMBER)
  NUV_GLX_EXTENSION_ENTRIES(NUV_GL_TABLE_MEMBER)
#undef NUV_GL_TABLE_MEMBER
};

/// The process-wide table. Written while libraries load and contexts are created or
/// activated, from the thread that owns the window.
extern TOpenGLTable GL;

// ---------------------------------------------------------------------------------------
// Version and extension flags

extern bool OpenGLVersion1_0, OpenGLVersion1_1, OpenGLVersion1_2, OpenGLVersion1_3;
/// OpenGL 1.4 and 1.5 (buffer objects in the core), detected like the others.
extern bool OpenGLVersion1_4, OpenGLVersion1_5;
// Taken from the GLU library's version string, independently of the OpenGL version. The flags are
// cumulative: "1.3" sets all three and "1.2" sets the first two. GLUVersion1_1 is set as soon as
// gluGetString has resolved, whatever the string says, and all three are false when it has not.
// DetectGLCapabilities refreshes them; the GLX detection leaves them alone.
extern bool GLUVersion1_1, GLUVersion1_2, GLUVersion1_3;

// X(member, extension name) for the extensions read from glGetString(GL_EXTENSIONS).
// Members drop the "GL_" prefix (the names themselves are <GL/glext.h> macros); the three
// 3DFX names keep a leading underscore to stay identifiers.
#define NUV_GL_EXTENSION_FLAGS(X) \
  X(_3DFX_multisample, "GL_3DFX_multisample") \
  X(_3DFX_tbuffer, "GL_3DFX_tbuffer") \
  X(_3DFX_texture_compression_FXT1, "GL_3DFX_texture_compression_FXT1") \
  X(APPLE_specular_vector, "GL_APPLE_specular_vector") \
  X(APPLE_transform_hint, "GL_APPLE_transform_hint") \
  X(ARB_imaging, "GL_ARB_imaging") \
  X(ARB_multisample, "GL_ARB_multisample") \
  X(ARB_multitexture, "GL_ARB_multitexture") \
  X(ARB_texture_border_clamp, "GL_ARB_texture_border_clamp") \
  X(ARB_texture_compression, "GL_ARB_texture_compression") \
  X(ARB_texture_cube_map, "GL_ARB_texture_cube_map") \
  X(ARB_transpose_matrix, "GL_ARB_transpose_matrix") \
  X(ARB_vertex_blend, "GL_ARB_vertex_blend") \
  X(ARB_point_parameters, "GL_ARB_point_parameters") \
  X(ARB_texture_env_combine, "GL_ARB_texture_env_combine") \
  X(ARB_texture_env_crossbar, "GL_ARB_texture_env_crossbar") \
  X(ARB_texture_env_dot3, "GL_ARB_texture_env_dot3") \
  X(ARB_vertex_buffer_object, "GL_ARB_vertex_buffer_object") \
  X(EXT_422_pixels, "GL_EXT_422_pixels") \
  X(EXT_abgr, "GL_EXT_abgr") \
  X(EXT_bgra, "GL_EXT_bgra") \
  X(EXT_blend_color, "GL_EXT_blend_color") \
  X(EXT_blend_func_separate, "GL_EXT_blend_func_separate") \
  X(EXT_blend_logic_op, "GL_EXT_blend_logic_op") \
  X(EXT_blend_minmax, "GL_EXT_blend_minmax") \
  X(EXT_blend_subtract, "GL_EXT_blend_subtract") \
  X(EXT_clip_volume_hint, "GL_EXT_clip_volume_hint") \
  X(EXT_cmyka, "GL_EXT_cmyka") \
  X(EXT_color_subtable, "GL_EXT_color_subtable") \
  X(EXT_compiled_vertex_array, "GL_EXT_compiled_vertex_array") \
  X(EXT_convolution, "GL_EXT_convolution") \
  X(EXT_coordinate_frame, "GL_EXT_coordinate_frame") \
  X(EXT_copy_texture, "GL_EXT_copy_texture") \
  X(EXT_cull_vertex, "GL_EXT_cull_vertex") \
  X(EXT_draw_range_elements, "GL_EXT_draw_range_elements") \
  X(EXT_fog_coord, "GL_EXT_fog_coord") \
  X(EXT_histogram, "GL_EXT_histogram") \
  X(EXT_index_array_formats, "GL_EXT_index_array_formats") \
  X(EXT_index_func, "GL_EXT_index_func") \
  X(EXT_index_material, "GL_EXT_index_material") \
  X(EXT_index_texture, "GL_EXT_index_texture") \
  X(EXT_light_max_exponent, "GL_EXT_light_max_exponent") \
  X(EXT_light_texture, "GL_EXT_light_texture") \
  X(EXT_misc_attribute, "GL_EXT_misc_attribute") \
  X(EXT_multi_draw_arrays, "GL_EXT_multi_draw_arrays") \
  X(EXT_multisample, "GL_EXT_multisample") \
  X(EXT_packed_pixels, "GL_EXT_packed_pixels") \
  X(EXT_paletted_texture, "GL_EXT_paletted_texture") \
  X(EXT_pixel_transform, "GL_EXT_pixel_transform") \
  X(EXT_polygon_offset, "GL_EXT_polygon_offset") \
  X(EXT_rescale_normal, "GL_EXT_rescale_normal") \
  X(EXT_scene_marker, "GL_EXT_scene_marker") \
  X(EXT_secondary_color, "GL_EXT_secondary_color") \
  X(EXT_separate_specular_color, "GL_EXT_separate_specular_color") \
  X(EXT_shared_texture_palette, "GL_EXT_shared_texture_palette") \
  X(EXT_stencil_wrap, "GL_EXT_stencil_wrap") \
  X(EXT_stencil_two_side, "GL_EXT_stencil_two_side") \
  X(EXT_subtexture, "GL_EXT_subtexture") \
  X(EXT_texture_color_table, "GL_EXT_texture_color_table") \
  X(EXT_texture_compression_s3tc, "GL_EXT_texture_compression_s3tc") \
  X(EXT_texture_cube_map, "GL_EXT_texture_cube_map") \
  X(EXT_texture_edge_clamp, "GL_EXT_texture_edge_clamp") \
  X(EXT_texture_env_add, "GL_EXT_texture_env_add") \
  X(EXT_texture_env_combine, "GL_EXT_texture_env_combine") \
  X(EXT_texture_filter_anisotropic, "GL_EXT_texture_filter_anisotropic") \
  X(EXT_texture_lod_bias, "GL_EXT_texture_lod_bias") \
  X(EXT_texture_object, "GL_EXT_texture_object") \
  X(EXT_texture_perturb_normal, "GL_EXT_texture_perturb_normal") \
  X(EXT_texture3D, "GL_EXT_texture3D") \
  X(EXT_vertex_array, "GL_EXT_vertex_array") \
  X(EXT_vertex_weighting, "GL_EXT_vertex_weighting") \
  X(HP_convolution_border_modes, "GL_HP_convolution_border_modes") \
  X(HP_image_transform, "GL_HP_image_transform") \
  X(HP_occlusion_test, "GL_HP_occlusion_test") \
  X(HP_texture_lighting, "GL_HP_texture_lighting") \
  X(IBM_cull_vertex, "GL_IBM_cull_vertex") \
  X(IBM_multimode_draw_arrays, "GL_IBM_multimode_draw_arrays") \
  X(IBM_rasterpos_clip, "GL_IBM_rasterpos_clip") \
  X(IBM_vertex_array_lists, "GL_IBM_vertex_array_lists") \
  X(INGR_color_clamp, "GL_INGR_color_clamp") \
  X(INGR_interlace_read, "GL_INGR_interlace_read") \
  X(INTEL_parallel_arrays, "GL_INTEL_parallel_arrays") \
  X(KTX_buffer_region, "GL_KTX_buffer_region") \
  X(MESA_resize_buffers, "GL_MESA_resize_buffers") \
  X(MESA_window_pos, "GL_MESA_window_pos") \
  X(NV_blend_square, "GL_NV_blend_square") \
  X(NV_fog_distance, "GL_NV_fog_distance") \
  X(NV_light_max_exponent, "GL_NV_light_max_exponent") \
  X(NV_register_combiners, "GL_NV_register_combiners") \
  X(NV_texgen_emboss, "GL_NV_texgen_emboss") \
  X(NV_texgen_reflection, "GL_NV_texgen_reflection") \
  X(NV_texture_env_combine4, "GL_NV_texture_env_combine4") \
  X(NV_vertex_array_range, "GL_NV_vertex_array_range") \
  X(NV_vertex_program, "GL_NV_vertex_program") \
  X(NV_multisample_filter_hint, "GL_NV_multisample_filter_hint") \
  X(NV_fence, "GL_NV_fence") \
  X(PGI_misc_hints, "GL_PGI_misc_hints") \
  X(PGI_vertex_hints, "GL_PGI_vertex_hints") \
  X(REND_screen_coordinates, "GL_REND_screen_coordinates") \
  X(SGI_color_matrix, "GL_SGI_color_matrix") \
  X(SGI_color_table, "GL_SGI_color_table") \
  X(SGI_depth_pass_instrument, "GL_SGI_depth_pass_instrument") \
  X(SGIS_detail_texture, "GL_SGIS_detail_texture") \
  X(SGIS_fog_function, "GL_SGIS_fog_function") \
  X(SGIS_generate_mipmap, "GL_SGIS_generate_mipmap") \
  X(SGIS_multisample, "GL_SGIS_multisample") \
  X(SGIS_multitexture, "GL_SGIS_multitexture") \
  X(SGIS_pixel_texture, "GL_SGIS_pixel_texture") \
  X(SGIS_point_line_texgen, "GL_SGIS_point_line_texgen") \
  X(SGIS_sharpen_texture, "GL_SGIS_sharpen_texture") \
  X(SGIS_texture_border_clamp, "GL_SGIS_texture_border_clamp") \
  X(SGIS_texture_color_mask, "GL_SGIS_texture_color_mask") \
  X(SGIS_texture_edge_clamp, "GL_SGIS_texture_edge_clamp") \
  X(SGIS_texture_filter4, "GL_SGIS_texture_filter4") \
  X(SGIS_texture_lod, "GL_SGIS_texture_lod") \
  X(SGIS_texture_select, "GL_SGIS_texture_select") \
  X(SGIS_texture4D, "GL_SGIS_texture4D") \
  X(SGIX_async, "GL_SGIX_async") \
  X(SGIX_async_histogram, "GL_SGIX_async_histogram") \
  X(SGIX_async_pixel, "GL_SGIX_async_pixel") \
  X(SGIX_blend_alpha_minmax, "GL_SGIX_blend_alpha_minmax") \
  X(SGIX_calligraphic_fragment, "GL_SGIX_calligraphic_fragment") \
  X(SGIX_clipmap, "GL_SGIX_clipmap") \
  X(SGIX_convolution_accuracy, "GL_SGIX_convolution_accuracy") \
  X(SGIX_depth_texture, "GL_SGIX_depth_texture") \
  X(SGIX_flush_raster, "GL_SGIX_flush_raster") \
  X(SGIX_fog_offset, "GL_SGIX_fog_offset") \
  X(SGIX_fog_scale, "GL_SGIX_fog_scale") \
  X(SGIX_fragment_lighting, "GL_SGIX_fragment_lighting") \
  X(SGIX_framezoom, "GL_SGIX_framezoom") \
  X(SGIX_igloo_interface, "GL_SGIX_igloo_interface") \
  X(SGIX_instruments, "GL_SGIX_instruments") \
  X(SGIX_interlace, "GL_SGIX_interlace") \
  X(SGIX_ir_instrument1, "GL_SGIX_ir_instrument1") \
  X(SGIX_list_priority, "GL_SGIX_list_priority") \
  X(SGIX_pixel_texture, "GL_SGIX_pixel_texture") \
  X(SGIX_pixel_tiles, "GL_SGIX_pixel_tiles") \
  X(SGIX_polynomial_ffd, "GL_SGIX_polynomial_ffd") \
  X(SGIX_reference_plane, "GL_SGIX_reference_plane") \
  X(SGIX_resample, "GL_SGIX_resample") \
  X(SGIX_shadow, "GL_SGIX_shadow") \
  X(SGIX_shadow_ambient, "GL_SGIX_shadow_ambient") \
  X(SGIX_sprite, "GL_SGIX_sprite") \
  X(SGIX_subsample, "GL_SGIX_subsample") \
  X(SGIX_tag_sample_buffer, "GL_SGIX_tag_sample_buffer") \
  X(SGIX_texture_add_env, "GL_SGIX_texture_add_env") \
  X(SGIX_texture_lod_bias, "GL_SGIX_texture_lod_bias") \
  X(SGIX_texture_multi_buffer, "GL_SGIX_texture_multi_buffer") \
  X(SGIX_texture_scale_bias, "GL_SGIX_texture_scale_bias") \
  X(SGIX_vertex_preclip, "GL_SGIX_vertex_preclip") \
  X(SGIX_ycrcb, "GL_SGIX_ycrcb") \
  X(SGIX_ycrcba, "GL_SGIX_ycrcba") \
  X(SUN_convolution_border_modes, "GL_SUN_convolution_border_modes") \
  X(SUN_global_alpha, "GL_SUN_global_alpha") \
  X(SUN_triangle_list, "GL_SUN_triangle_list") \
  X(SUN_vertex, "GL_SUN_vertex") \
  X(SUNX_constant_data, "GL_SUNX_constant_data") \
  X(WIN_phong_shading, "GL_WIN_phong_shading") \
  X(WIN_specular_fog, "GL_WIN_specular_fog") \
  X(WIN_swap_hint, "GL_WIN_swap_hint")

// X(member, extension name) for the names listed by gluGetString(GLU_EXTENSIONS). The list expands
// twice, into the members of TNuvGLUExtensionFlags and into the tests in DetectGLCapabilities, so
// a new row is declared and detected together. The text is compared case-sensitively and as a
// whole word, which is why the capitals of GLU_EXT_TEXTURE have to stay. The members drop the
// "GLU_" prefix for the same reason as in the GL list: <GL/glu.h> defines such names as macros.
#define NUV_GLU_EXTENSION_FLAGS(X) \
  X(EXT_TEXTURE, "GLU_EXT_TEXTURE") \
  X(EXT_object_space_tess, "GLU_EXT_object_space_tess") \
  X(EXT_nurbs_tessellator, "GLU_EXT_nurbs_tessellator")

// X(member, extension name) for the names listed by glXQueryExtensionsString. They describe a
// display and screen, not a context, so they can be known before a context is created, which is
// when ARB_create_context is wanted. That flag belongs to glXCreateContextAttribsARB, whose entry
// is in the GL extension list. ARB_multisample also occurs among the GL flags; the two live in
// separate structs and can differ, since one speaks of choosing a configuration and the other of
// rendering.
#define NUV_GLX_EXTENSION_FLAGS(X) \
  X(EXT_swap_control, "GLX_EXT_swap_control") \
  X(MESA_swap_control, "GLX_MESA_swap_control") \
  X(ARB_multisample, "GLX_ARB_multisample") \
  X(ARB_get_proc_address, "GLX_ARB_get_proc_address") \
  X(SGIX_pbuffer, "GLX_SGIX_pbuffer") \
  X(ARB_create_context, "GLX_ARB_create_context")

// Turns one row into one bool member; the text is unused here and matters only where the same
// lists are expanded for detection. The false initialiser is what lets ClearGLCapabilities and
// DetectGLXCapabilities reset a whole struct by assigning {}. The three structs below share this
// macro, and it is undefined after them so that the helper name does not leak into programs that
// include the header.
#define NUV_GL_FLAG_MEMBER(member, text) bool member = false;
/// One flag per GL extension name, for example GLExt.ARB_multitexture.
struct TNuvGLExtensionFlags { NUV_GL_EXTENSION_FLAGS(NUV_GL_FLAG_MEMBER) };
/// GLU extension flags, for example GLUExt.EXT_nurbs_tessellator.
struct TNuvGLUExtensionFlags { NUV_GLU_EXTENSION_FLAGS(NUV_GL_FLAG_MEMBER) };
/// GLX extension flags from glXQueryExtensionsString, for example GLXExt.EXT_swap_control.
/// FBConfigs and pbuffers (core GLX 1.3) are flagged by GLXVersion1_3.
struct TNuvGLXExtensionFlags { NUV_GLX_EXTENSION_FLAGS(NUV_GL_FLAG_MEMBER) };
#undef NUV_GL_FLAG_MEMBER

// Describes the context that was current when DetectGLCapabilities last ran. Making a context of
// another driver or screen current does not update it; detection has to be repeated. A set flag
// says that the driver lists the extension, not that its entries are in the table: those come from
// ResolveExtensionEntryPoints. The struct is process-wide and written without a lock, so reading
// it during a detection on another thread is a data race.
extern TNuvGLExtensionFlags GLExt;
// Filled by DetectGLCapabilities, together with the GL flags. When gluGetString did not resolve,
// the names are looked for in an empty list, so every member becomes false and no separate error
// is reported. The values depend on the loaded GLU library, so after loading another one they are
// out of date until the next detection.
extern TNuvGLUExtensionFlags GLUExt;
// Reset at the start of each GLX detection, so a null display leaves every member false.
// DetectGLCapabilities refreshes it as its last step, using the current display and the screen it
// was given. That replaces whatever an earlier call with an explicit display found, so code
// working with several displays or screens should detect again before relying on it.
extern TNuvGLXExtensionFlags GLXExt;
/// GLX 1.3 (FBConfigs, pbuffers, glXMakeContextCurrent) on the display last examined.
extern bool GLXVersion1_3;

// ---------------------------------------------------------------------------------------
// Loading and resolution

/// Loads "libGL.so.1" and "libGLU.so.1" unless both are loaded already.
bool LoadOpenGL();
/// Unloads, then loads both libraries and resolves the core, GLU and GLX entries. On a
/// failure releases whichever library did load and returns false.
bool LoadOpenGLLibraries(const std::string& glName, const std::string& gluName);
/// Releases both libraries. The table is kept; no call may be made until the next load.
void UnloadOpenGL();
/// True while both libraries are loaded.
bool OpenGLLoaded();
/// Looks every core and GLX name up in the GL library and every GLU name in the GLU library.
void ResolveCoreEntryPoints();
/// Resolves the extension group through the resolver, then the GLX extension group.
/// Needs a current context.
void ResolveExtensionEntryPoints();
/// Resolves the GLX extension group through the resolver.
void ResolveGLXExtensionEntryPoints();
/// The resolver: glXGetProcAddressARB when the library has it, else the library export.
TNuvGLXProc GetGLProcAddress(const char* name);
/// The entry exported by the GL library under exactly `name`, or null.
TNuvGLXProc ResolveExportedEntryPoint(const char* name);
/// Fills the version flags and the GL and GLU extension flags (needs a current context),
/// then the GLX flags of the current display and `glxScreen`.
void DetectGLCapabilities(int glxScreen = 0);
/// Fills GLXVersion1_3 and the GLX extension flags from the current display and `screen`
/// (all false without a current display).
void DetectGLXCapabilities(int screen = 0);
/// Same, for an explicit display: used before any context exists.
void DetectGLXCapabilities(Display* display, int screen);
/// True when the GL library exports "glResizeBuffersMESA".
bool HasResizeBuffersMESA();

/// Whether `name` appears in the blank-separated `list` as a whole name.
bool ExtensionListed(std::string_view name, std::string_view list);

struct TVersionNumber {
  // Two whole numbers, not a decimal fraction: "1.10" gives minor 10 and ranks above "1.9", while
  // "53.03" gives 53 and 3, the leading zero being lost. Compare Major first and look at Minor
  // only when the majors are equal. SplitVersionNumber accepts at most nine digits on each side,
  // so the largest value is 999999999, which fits a 32-bit int.
  int Major = 0, Minor = 0;
  // Equal when both numbers are equal; != follows from it by the language rules. There is no
  // ordering operator, so < does not compile, and "at least this version" has to be decided from
  // the two members. A member added later would automatically take part in this comparison.
  bool operator==(const TVersionNumber&) const = default;
};
/// Major and minor number around the first "." of `text` ("1.5.0 Vendor 53.03" gives 1, 5);
/// (0, 0) when the point lacks a digit on either side.
TVersionNumber SplitVersionNumber(std::string_view text);

/// Clears every version and extension flag (used by tests and before a reload).
void ClearGLCapabilities();

/// The buffer-object commands of the current context: OpenGL 1.5's where the version flag
/// says so, else those of GL_ARB_vertex_buffer_object where its flag is set; all null (and
/// false) when neither is offered or the names did not resolve.
struct TNuvBufferObjectCommands {
  // Selects the buffer that later data and pointer calls refer to. While a buffer is bound to
  // GL_ARRAY_BUFFER, the pointer argument of calls such as glVertexPointer is read as a byte
  // offset into it, so bind 0 again before passing client memory. The bool conversion reads this
  // member alone. BufferObjectCommands fills the struct by position, so the member order here and
  // the two lists there must agree; the six signatures differ, so a mismatch fails to compile.
  void (*BindBuffer)(GLenum target, GLuint buffer) = nullptr;
  // Writes n unused names to buffers, which must have room for n values. This reserves the names
  // only: the buffer object comes into being when a name is first bound, and it has no storage
  // until BufferData is called. The caller owns the names and returns them through DeleteBuffers.
  void (*GenBuffers)(GLsizei n, GLuint* buffers) = nullptr;
  // Needs a context that owns the names, or shares them, to be current. Zeros and names that are
  // not in use are silently ignored, so an array with unfilled slots set to 0 can be passed whole.
  // Deleting a buffer that is bound in the current context puts that binding back to 0. The array
  // is only read, so the caller has to clear its own copies of the names.
  void (*DeleteBuffers)(GLsizei n, const GLuint* buffers) = nullptr;
  // Creates the storage of the bound buffer anew, discarding what it held, so it serves for the
  // first fill and for a change of size. A null data pointer reserves size bytes with undefined
  // contents, to be filled by BufferSubData. Otherwise the bytes are copied during the call and
  // the source may be freed afterwards. The ARB command fits this member without a cast because
  // GLsizeiptrARB and GLsizeiptr are the same type on the platform.
  void (*BufferData)(GLenum target, GLsizeiptr size, const GLvoid* data, GLenum usage) = nullptr;
  // Overwrites part of the existing storage and keeps its size. Offset and size are in bytes, and
  // the range must lie inside what BufferData reserved: with 1024 bytes reserved, an offset of 768
  // leaves room for at most 256. A range that goes beyond the end is a GL error and changes
  // nothing, so growing a buffer takes a new BufferData call.
  void (*BufferSubData)(GLenum target, GLintptr offset, GLsizeiptr size, const GLvoid* data) = nullptr;
  // False for 0 and also for a name that GenBuffers has handed out but that has not been bound
  // yet, so it tells whether an object exists, not whether a name is reserved. The result is a
  // GLboolean, a byte-sized integer and not a C++ bool.
  GLboolean (*IsBuffer)(GLuint buffer) = nullptr;
  // One pointer can stand for six because BufferObjectCommands returns either a complete set or an
  // empty one; a struct filled in by hand does not have that guarantee. Being explicit, the
  // conversion works in a condition, as in if (auto c = BufferObjectCommands()), but does not let
  // the struct slip into arithmetic or comparisons as a number.
  explicit operator bool() const { return BindBuffer != nullptr; }
};
// Call it after ResolveExtensionEntryPoints and DetectGLCapabilities; before them the flags are
// false and the result is empty. It makes no GL call and just copies pointers out of the table.
// With version 1.4 and the ARB flag set it returns the ARB commands; with 1.5 but one core name
// unresolved it also turns to them, and without that flag it returns nulls. The result is a
// snapshot by value, so fetch it again after the libraries are reloaded or the entries resolved
// anew.
TNuvBufferObjectCommands BufferObjectCommands();

/// Masks all floating-point exceptions and selects rounding to nearest. Done once at
/// start-up for the whole process; callable again after a library changed the settings.
void SetFloatingPointEnvironment();

}  // namespace nuv
