// Multitexture coordinate dispatch: geometry calls the Mt* entries in place of glTexCoord*
// and friends, and the mapping mode decides whether they reach no texture unit, the first,
// the first and second, the second only, or a list of units. Process-wide, rendering
// thread only.
#pragma once

#include <Nuv/NuvBaseStartUp.h>

#include <Nuv/OpenGL12.h>

#include <vector>

namespace NUV_EXPORT nuv {

enum TMapTexCoordMode { mtcmUndefined, mtcmNull, mtcmMain, mtcmDual, mtcmSecond, mtcmArbitrary };

// The dispatch entries, each with the signature of the call it stands for. mtcmNull
// (the start-up mode) makes every entry do nothing.
extern void (*MtTexCoord2f)(GLfloat s, GLfloat t);
extern void (*MtTexCoord2fv)(const GLfloat* v);
extern void (*MtTexCoord3f)(GLfloat s, GLfloat t, GLfloat r);
extern void (*MtTexCoord3fv)(const GLfloat* v);
extern void (*MtTexCoord4f)(GLfloat s, GLfloat t, GLfloat r, GLfloat q);
extern void (*MtTexCoord4fv)(const GLfloat* v);
extern void (*MtTexGenf)(GLenum coord, GLenum pname, GLfloat param);
extern void (*MtTexGenfv)(GLenum coord, GLenum pname, const GLfloat* params);
extern void (*MtTexGeni)(GLenum coord, GLenum pname, GLint param);
extern void (*MtTexGeniv)(GLenum coord, GLenum pname, const GLint* params);
extern void (*MtTexCoordPointer)(GLint size, GLenum type, GLsizei stride, const GLvoid* pointer);
extern void (*MtEnableClientState)(GLenum array);
extern void (*MtDisableClientState)(GLenum array);
extern void (*MtEnable)(GLenum cap);
extern void (*MtDisable)(GLenum cap);

/// Selects mtcmNull, mtcmMain, mtcmDual or mtcmSecond (the last two need
/// GL_ARB_multitexture). Inside an update block only the pending mode changes. mtcmMain
/// takes the table's entries as they are at the moment of the switch.
void SetTexCoordMapping(TMapTexCoordMode mode);
/// Stores the unit list (GL_TEXTUREn_ARB values) and selects mtcmArbitrary.
void SetTexCoordMappingUnits(const std::vector<GLenum>& units);
/// Update blocks nest; the pending mode is applied when the outermost one ends, and only
/// when it differs from the current one.
void BeginTexCoordMappingUpdate();
void EndTexCoordMappingUpdate();
TMapTexCoordMode TexCoordMapping();

}  // namespace nuv
