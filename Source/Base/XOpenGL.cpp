/*
 * Steers the Mt* function pointers to one of three sets of functions: no-ops, entries copied from
 * the GL table, or Multi* wrappers that repeat a call over several texture units. A mode request
 * goes through Select, which either parks it while an update block is open or hands it to Apply,
 * which checks it and re-points the entries. The wrappers read CurrentMode and Units when they are
 * called, so the dual, second and arbitrary modes can share one set. This state is process-wide
 * and has no locking.
 */
#include <Nuv/XOpenGL.h>
#include "OpenGL12Calls.h"

#include <Nuv/BaseClasses.h>

namespace nuv {

namespace {

// Must agree with the initial targets of the Mt* pointers below: Select does nothing when the
// requested mode equals this one.
TMapTexCoordMode CurrentMode = mtcmNull;
TMapTexCoordMode PendingMode = mtcmNull;
int UpdateDepth = 0;
// Read by the wrappers only in mtcmArbitrary. Because they read it at call time, a new list needs
// no re-pointing when that mode is already current.
std::vector<GLenum> Units;

const GLenum Unit0 = GL_TEXTURE0_ARB;
const GLenum Unit1 = GL_TEXTURE1_ARB;

// mtcmNull
void NullTexCoord2f(GLfloat, GLfloat) {}
// Serves the 2fv, 3fv and 4fv entries alike, since their signatures are the same.
void NullTexCoordv(const GLfloat*) {}
void NullTexCoord3f(GLfloat, GLfloat, GLfloat) {}
void NullTexCoord4f(GLfloat, GLfloat, GLfloat, GLfloat) {}
void NullTexGenf(GLenum, GLenum, GLfloat) {}
void NullTexGenfv(GLenum, GLenum, const GLfloat*) {}
void NullTexGeni(GLenum, GLenum, GLint) {}
void NullTexGeniv(GLenum, GLenum, const GLint*) {}
void NullTexCoordPointer(GLint, GLenum, GLsizei, const GLvoid*) {}
void NullCap(GLenum) {}

// Runs `call` on the texture units of the mode, through the server-side (glActiveTexture)
// or client-side (glClientActiveTexture) selector, and leaves unit 0 selected.
template <class F> void OnUnits(bool client, bool includeUnit0, F call) {
  auto select = [client](GLenum unit) {
    if (client)
      glClientActiveTextureARB(unit);
    else
      glActiveTextureARB(unit);
  };
  if (CurrentMode == mtcmArbitrary) {
    for (GLenum unit : Units) {
      select(unit);
      call();
    }
    select(Unit0);
    return;
  }
  // Unit 0 is used without being selected, so it must be the active unit on entry; both paths
  // restore it for that reason. In dual mode glEnable runs on unit 0, then on unit 1; in second
  // mode on unit 1 alone.
  if (includeUnit0) call();
  select(Unit1);
  call();
  select(Unit0);
}

// False in arbitrary mode too, where unit 0 is reached only if the list names it.
bool Dual() { return CurrentMode == mtcmDual; }

// Texture coordinates: the plain call for unit 0 in dual mode, glMultiTexCoord for the
// other units.
template <class F> void OnCoordUnits(F multi) {
  if (CurrentMode == mtcmArbitrary) {
    for (GLenum unit : Units) multi(unit);
    return;
  }
  multi(Unit1);
}

// Coordinates are sent with glMultiTexCoord instead of switching the active unit, because OpenGL
// does not allow glActiveTexture between glBegin and glEnd.
void MultiTexCoord2f(GLfloat s, GLfloat t) {
  if (Dual()) glTexCoord2f(s, t);
  OnCoordUnits([&](GLenum u) { glMultiTexCoord2fARB(u, s, t); });
}
void MultiTexCoord2fv(const GLfloat* v) {
  if (Dual()) glTexCoord2fv(v);
  OnCoordUnits([&](GLenum u) { glMultiTexCoord2fvARB(u, v); });
}
void MultiTexCoord3f(GLfloat s, GLfloat t, GLfloat r) {
  if (Dual()) glTexCoord3f(s, t, r);
  OnCoordUnits([&](GLenum u) { glMultiTexCoord3fARB(u, s, t, r); });
}
void MultiTexCoord3fv(const GLfloat* v) {
  if (Dual()) glTexCoord3fv(v);
  OnCoordUnits([&](GLenum u) { glMultiTexCoord3fvARB(u, v); });
}
void MultiTexCoord4f(GLfloat s, GLfloat t, GLfloat r, GLfloat q) {
  if (Dual()) glTexCoord4f(s, t, r, q);
  OnCoordUnits([&](GLenum u) { glMultiTexCoord4fARB(u, s, t, r, q); });
}
void MultiTexCoord4fv(const GLfloat* v) {
  if (Dual()) glTexCoord4fv(v);
  OnCoordUnits([&](GLenum u) { glMultiTexCoord4fvARB(u, v); });
}
void MultiTexGenf(GLenum c, GLenum p, GLfloat v) {
  OnUnits(false, Dual(), [&] { glTexGenf(c, p, v); });
}
void MultiTexGenfv(GLenum c, GLenum p, const GLfloat* v) {
  OnUnits(false, Dual(), [&] { glTexGenfv(c, p, v); });
}
void MultiTexGeni(GLenum c, GLenum p, GLint v) {
  OnUnits(false, Dual(), [&] { glTexGeni(c, p, v); });
}
void MultiTexGeniv(GLenum c, GLenum p, const GLint* v) {
  OnUnits(false, Dual(), [&] { glTexGeniv(c, p, v); });
}
void MultiEnable(GLenum cap) { OnUnits(false, Dual(), [&] { glEnable(cap); }); }
void MultiDisable(GLenum cap) { OnUnits(false, Dual(), [&] { glDisable(cap); }); }
// Array pointers and array enables are client state, hence the client-side selector here and in
// the two functions below.
void MultiTexCoordPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* pointer) {
  OnUnits(true, Dual(), [&] { glTexCoordPointer(size, type, stride, pointer); });
}
void MultiEnableClientState(GLenum array) {
  OnUnits(true, Dual(), [&] { glEnableClientState(array); });
}
void MultiDisableClientState(GLenum array) {
  OnUnits(true, Dual(), [&] { glDisableClientState(array); });
}

void PointEntries(TMapTexCoordMode mode) {
  switch (mode) {
    case mtcmNull:
      MtTexCoord2f = NullTexCoord2f;
      MtTexCoord2fv = NullTexCoordv;
      MtTexCoord3f = NullTexCoord3f;
      MtTexCoord3fv = NullTexCoordv;
      MtTexCoord4f = NullTexCoord4f;
      MtTexCoord4fv = NullTexCoordv;
      MtTexGenf = NullTexGenf;
      MtTexGenfv = NullTexGenfv;
      MtTexGeni = NullTexGeni;
      MtTexGeniv = NullTexGeniv;
      MtTexCoordPointer = NullTexCoordPointer;
      MtEnableClientState = NullCap;
      MtDisableClientState = NullCap;
      MtEnable = NullCap;
      MtDisable = NullCap;
      break;
    // Copies pointers, so a later change to the GL table is not seen by entries already set.
    case mtcmMain:
      MtTexCoord2f = GL.glTexCoord2f;
      MtTexCoord2fv = GL.glTexCoord2fv;
      MtTexCoord3f = GL.glTexCoord3f;
      MtTexCoord3fv = GL.glTexCoord3fv;
      MtTexCoord4f = GL.glTexCoord4f;
      MtTexCoord4fv = GL.glTexCoord4fv;
      MtTexGenf = GL.glTexGenf;
      MtTexGenfv = GL.glTexGenfv;
      MtTexGeni = GL.glTexGeni;
      MtTexGeniv = GL.glTexGeniv;
      MtTexCoordPointer = GL.glTexCoordPointer;
      MtEnableClientState = GL.glEnableClientState;
      MtDisableClientState = GL.glDisableClientState;
      MtEnable = GL.glEnable;
      MtDisable = GL.glDisable;
      break;
    // Dual, second and arbitrary; Apply has already refused mtcmUndefined.
    default:
      MtTexCoord2f = MultiTexCoord2f;
      MtTexCoord2fv = MultiTexCoord2fv;
      MtTexCoord3f = MultiTexCoord3f;
      MtTexCoord3fv = MultiTexCoord3fv;
      MtTexCoord4f = MultiTexCoord4f;
      MtTexCoord4fv = MultiTexCoord4fv;
      MtTexGenf = MultiTexGenf;
      MtTexGenfv = MultiTexGenfv;
      MtTexGeni = MultiTexGeni;
      MtTexGeniv = MultiTexGeniv;
      MtTexCoordPointer = MultiTexCoordPointer;
      MtEnableClientState = MultiEnableClientState;
      MtDisableClientState = MultiDisableClientState;
      MtEnable = MultiEnable;
      MtDisable = MultiDisable;
      break;
  }
}

void Apply(TMapTexCoordMode mode) {
  NUV_ASSERT_RULE(mode >= mtcmNull && mode <= mtcmArbitrary,
                  "the texture coordinate mapping must be one of the declared modes");
  // Relies on the enum order: dual, second and arbitrary are the last three values.
  if (mode >= mtcmDual) NUV_ASSERT_RULE(GLExt.ARB_multitexture,
                                        "a mapping to two texture units needs ARB_multitexture");
  CurrentMode = mode;
  PointEntries(mode);
}

void Select(TMapTexCoordMode mode) {
  // Within a block the last request wins, and Apply's checks wait until the block ends.
  if (UpdateDepth > 0) {
    PendingMode = mode;
    return;
  }
  if (mode != CurrentMode) Apply(mode);
}

}  // namespace

// The start-up mode is mtcmNull: every entry is a no-op until a frame starts.
void (*MtTexCoord2f)(GLfloat, GLfloat) = NullTexCoord2f;
void (*MtTexCoord2fv)(const GLfloat*) = NullTexCoordv;
void (*MtTexCoord3f)(GLfloat, GLfloat, GLfloat) = NullTexCoord3f;
void (*MtTexCoord3fv)(const GLfloat*) = NullTexCoordv;
void (*MtTexCoord4f)(GLfloat, GLfloat, GLfloat, GLfloat) = NullTexCoord4f;
void (*MtTexCoord4fv)(const GLfloat*) = NullTexCoordv;
void (*MtTexGenf)(GLenum, GLenum, GLfloat) = NullTexGenf;
void (*MtTexGenfv)(GLenum, GLenum, const GLfloat*) = NullTexGenfv;
void (*MtTexGeni)(GLenum, GLenum, GLint) = NullTexGeni;
void (*MtTexGeniv)(GLenum, GLenum, const GLint*) = NullTexGeniv;
void (*MtTexCoordPointer)(GLint, GLenum, GLsizei, const GLvoid*) = NullTexCoordPointer;
void (*MtEnableClientState)(GLenum) = NullCap;
void (*MtDisableClientState)(GLenum) = NullCap;
void (*MtEnable)(GLenum) = NullCap;
void (*MtDisable)(GLenum) = NullCap;

void SetTexCoordMapping(TMapTexCoordMode mode) {
  // mtcmArbitrary is refused here because it needs a unit list; SetTexCoordMappingUnits selects
  // it.
  NUV_ASSERT_RULE(mode >= mtcmNull && mode <= mtcmSecond,
                  "the texture coordinate mapping must be null, main, dual or second");
  Select(mode);
}

void SetTexCoordMappingUnits(const std::vector<GLenum>& units) {
  // The list is replaced at once, even inside an update block, while the mode change waits. With
  // an empty list the coordinate wrappers send nothing.
  Units = units;
  Select(mtcmArbitrary);
}

void BeginTexCoordMappingUpdate() {
  // Only the outermost block seeds the pending mode; a nested one would otherwise discard a
  // request already made. From main, Begin, select dual, Begin, End, End finishes in dual.
  if (UpdateDepth == 0) PendingMode = CurrentMode;
  ++UpdateDepth;
}

void EndTexCoordMappingUpdate() {
  NUV_ASSERT_RULE(UpdateDepth > 0, "EndTexCoordMappingUpdate needs a BeginTexCoordMappingUpdate before it");
  --UpdateDepth;
  // Going from main to dual and back to main within one block re-points nothing.
  if (UpdateDepth == 0 && PendingMode != CurrentMode) Apply(PendingMode);
}

// Inside an update block this is still the mode in force, not the pending one.
TMapTexCoordMode TexCoordMapping() { return CurrentMode; }

}  // namespace nuv
