/*
 * Keeps a cloud of points with optional colours and draws it through OpenGL vertex arrays,
 * together with the extension settings that limit and attenuate point size. Changes to the cloud
 * go through GeometryChanged, which marks the buffer object's copy stale as well as notifying the
 * base class. EmitGeometry settles the colour source first, then picks one of four routes: an
 * image composed on the CPU, a selected subset, a buffer object, or the full arrays in memory. The
 * later routes are fallbacks for the earlier ones, so the order of those tests matters.
 */
#include <Nuv/NuvPoints.h>

#include <algorithm>
#include <cmath>

#include "OpenGL12Calls.h"
#include "Private/NuvPointsReduction.h"
#include <Nuv/NuvStore.h>
#include <Nuv/XOpenGL.h>

namespace nuv {

// The assertions of the primitives family name its unit, Source/NuvObjects.
#undef NUV_ASSERTION_FILE
#define NUV_ASSERTION_FILE "Source/NuvObjects.cpp"

// =======================================================================================
// TNuvPointParameters

TNuvPointParameters::TNuvPointParameters(TPersistent* owner)
    : TNuvUpdateAbleObject(owner),
      FDistanceAttenuation(std::make_unique<TNuvCoordinates>(this, TVector{1, 0, 0, 0}, ckVector)) {}

TNuvPointParameters::~TNuvPointParameters() = default;

void TNuvPointParameters::SetEnabled(bool value) {
  StoreAndSignal(FEnabled, value, [this] { SignalChange(this); });
}

// Shared by the three size setters. An equal value returns without a signal, and a negative one is
// stored as 0.
void TNuvPointParameters::SetSize(float& field, float value) {
  if (value == field) return;
  field = value < 0 ? 0 : value;
  SignalChange(this);
}

void TNuvPointParameters::SetMinSize(float value) { SetSize(FMinSize, value); }
void TNuvPointParameters::SetMaxSize(float value) { SetSize(FMaxSize, value); }
void TNuvPointParameters::SetFadeTresholdSize(float value) { SetSize(FFadeTresholdSize, value); }

void TNuvPointParameters::SetDistanceAttenuation(const TNuvCoordinates* value) {
  FDistanceAttenuation->Assign(const_cast<TNuvCoordinates*>(value));
}

// The cast gives null for a null source as well as for one of another class, and both leave this
// object unchanged.
void TNuvPointParameters::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TNuvPointParameters*>(source);
  if (!src) return;
  FMinSize = src->FMinSize;
  FMaxSize = src->FMaxSize;
  FFadeTresholdSize = src->FFadeTresholdSize;
  FDistanceAttenuation->Assign(src->FDistanceAttenuation.get());
}

void TNuvPointParameters::DefineProperties(TFiler& filer) {
  // Nothing is stored while the sizes are 128, 0 and 1, the same values Unapply sets.
  const bool hasData = FMaxSize != 128 || FMinSize != 0 || FFadeTresholdSize != 1;
  filer.DefineBinaryProperty(
      "PointParams",
      [this](TStream& stream) {
        // Raw floats in the order minimum, maximum, fade threshold. The writer below must keep the
        // same order and count, or data already stored would be misread.
        float sizes[3];
        stream.ReadBuffer(sizes, sizeof sizes);
        FMinSize = sizes[0];
        FMaxSize = sizes[1];
        FFadeTresholdSize = sizes[2];
      },
      [this](TStream& stream) {
        const float sizes[3] = {FMinSize, FMaxSize, FFadeTresholdSize};
        stream.WriteBuffer(sizes, sizeof sizes);
      },
      hasData);
}

// Unapply tests the same two conditions, so FEnabled must not change between the two calls, or the
// settings would stay in force.
void TNuvPointParameters::Apply() const {
  if (!FEnabled || !GLExt.ARB_point_parameters) return;
  glPointParameterfARB(GL_POINT_SIZE_MIN_ARB, FMinSize);
  glPointParameterfARB(GL_POINT_SIZE_MAX_ARB, FMaxSize);
  glPointParameterfARB(GL_POINT_FADE_THRESHOLD_SIZE_ARB, FFadeTresholdSize);
  // Three floats a, b, c are read, and OpenGL scales the size by sqrt(1 / (a + b*d + c*d*d)) at
  // eye distance d. With 0, 0, 1 a point of size 8 at distance 4 comes out as 8 * sqrt(1/16) = 2,
  // before the limits above apply.
  glPointParameterfvARB(GL_POINT_DISTANCE_ATTENUATION_ARB, FDistanceAttenuation->DataPointer());
}

void TNuvPointParameters::Unapply() const {
  if (!FEnabled || !GLExt.ARB_point_parameters) return;
  // The OpenGL defaults, not whatever was in force before Apply.
  static const GLfloat defaultAttenuation[3] = {1, 0, 0};
  glPointParameterfARB(GL_POINT_SIZE_MIN_ARB, 0);
  glPointParameterfARB(GL_POINT_SIZE_MAX_ARB, 128);
  glPointParameterfARB(GL_POINT_FADE_THRESHOLD_SIZE_ARB, 1);
  glPointParameterfvARB(GL_POINT_DISTANCE_ATTENUATION_ARB, defaultAttenuation);
}

// =======================================================================================
// TNuvPoints

TNuvPoints::TNuvPoints(TComponent* owner)
    : TNuvImmaterialSceneObject(owner),
      FPositions(std::make_unique<TAffineVectorList>()),
      FColors(std::make_unique<TVectorList>()),
      FPointParameters(std::make_unique<TNuvPointParameters>(this)) {
  FObjectStyle |= sfDirectRender | sfNoCulling;
}

TNuvPoints::~TNuvPoints() {
  FBuffer.reset();
  FPointParameters.reset();
  FColors.reset();
  FPositions.reset();
}

void TNuvPoints::SetSize(float value) {
  StoreAndSignal(FSize, value, [this] { GeometryChanged(); });
}

void TNuvPoints::SetStyle(TNuvPointStyle value) {
  StoreAndSignal(FStyle, value, [this] { GeometryChanged(); });
}

void TNuvPoints::SetPointParameters(const TNuvPointParameters* value) {
  FPointParameters->Assign(const_cast<TNuvPointParameters*>(value));
}

void TNuvPoints::SetNoZWrite(bool value) {
  StoreAndSignal(FNoZWrite, value, [this] { GeometryChanged(); });
}

// The style flag is kept opposite to FStatic and is switched before the signal, so that code
// reacting to GeometryChanged already sees the new mode.
void TNuvPoints::SetStatic(bool value) {
  if (value == FStatic) return;
  FStatic = value;
  if (value)
    FObjectStyle &= static_cast<TNuvObjectStyle>(~sfDirectRender);
  else
    FObjectStyle |= sfDirectRender;
  GeometryChanged();
}

// Zero turns the dense routes of EmitGeometry off, and negative values are stored as zero.
void TNuvPoints::SetReduceAbove(int value) {
  value = std::max(value, 0);
  StoreAndSignal(FReduceAbove, value, [this] { GeometryChanged(); });
}

void TNuvPoints::SetReduceOccluderRadius(float value) {
  // The finite test comes first because std::max(NaN, 0.0f) returns NaN.
  value = std::isfinite(value) ? std::max(value, 0.0f) : 0.0f;
  StoreAndSignal(FReduceOccluderRadius, value, [this] { GeometryChanged(); });
}

void TNuvPoints::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvPoints*>(source)) {
    FSize = src->FSize;
    FStyle = src->FStyle;
    FPositions->Assign(src->FPositions.get());
    FColors->Assign(src->FColors.get());
    FPackedColors = src->FPackedColors;
    FCells = src->FCells;
    // The lists were replaced directly, so the buffer's copy has to be marked stale here.
    GeometryChanged();
  }
  TNuvImmaterialSceneObject::Assign(source);
}

void TNuvPoints::GeometryChanged() {
  if (FBuffer) FBuffer->Stale = true;
  TNuvImmaterialSceneObject::GeometryChanged();
}

void TNuvPoints::ReleaseHandle() {
  if (FBuffer) FBuffer->Handle.Release();
  TNuvImmaterialSceneObject::ReleaseHandle();
}

void TNuvPoints::EmitGeometry(TRenderContextInfo& /*rci*/) {
  int n = FPositions->Count();
  int c = FColors->Count();
  // Packed colours count as per-point colours (c > 1) where they apply.
  const bool packed = c == 0 && n > 0 && FPackedColors.size() >= static_cast<std::size_t>(n);
  // Packed colours are used only if they cover the whole cloud: 3 entries for 5 points are ignored
  // and the points turn white, since drawing would read past the array's end.
  if (packed) {
    c = n;
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, FPackedColors.data());
    glEnableClientState(GL_COLOR_ARRAY);
  } else if (c == 0) {
    glColor4f(1, 1, 1, 1);
  } else if (c == 1) {
    glColor4fv(&FColors->List()[0].X);
  } else {
    glColorPointer(4, GL_FLOAT, 0, FColors->List());
    glEnableClientState(GL_COLOR_ARRAY);
    n = std::min(n, c);  // a colour per point; surplus entries are ignored
  }
  // A dense cloud drawn every frame (never while a display list records the emission: it
  // would replay one frame's selection). On a software rasteriser only the nearest point of
  // each screen cell, in the plain state composed on the CPU, leaving the state as the
  // drawing of the points would; elsewhere every point from a buffer object.
  GLint listIndex = 0;
  // Queried only for clouds above the limit. The index is 0 when no display list is being
  // recorded.
  if (FReduceAbove > 0 && n > FReduceAbove) glGetIntegerv(GL_LIST_INDEX, &listIndex);
  // Here n is already cut to the number of colours: 5000 points with 800 colours and a limit of
  // 1000 are not dense.
  const bool dense = FReduceAbove > 0 && n > FReduceAbove && !FStatic && listIndex == 0;
  const TDensePointsPath path = dense ? DensePointsPath() : TDensePointsPath::Arrays;
  const bool software =
      path == TDensePointsPath::Auto && RasterisesInSoftware(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  // Point parameters vary the drawn size with distance, so a footprint worked out from FSize alone
  // would not hold.
  const bool mayReduce = (software || path == TDensePointsPath::Select) && !FPointParameters->Enabled() &&
                         FootprintIsExact(FSize);
  FComposed = mayReduce && software && ComposeReducedCloud(n, c);
  FBuffered = false;
  // This return precedes glPushAttrib, so there is nothing to pop.
  if (FComposed) {
    if (c > 1) glDisableClientState(GL_COLOR_ARRAY);
    glPointSize(FSize);
    LeavePointStyleState(*PointStyleState(FStyle));
    return;
  }
  const bool reduce = mayReduce && SelectScreenCells(n, c > 1);
  if (reduce) {
    // Colours must come from the selection too, to stay in step with its positions. A single
    // colour is current state and needs no change.
    n = static_cast<int>(FDrawPositions.size());
    if (packed)
      glColorPointer(4, GL_UNSIGNED_BYTE, 0, FDrawPackedColors.data());
    else if (c > 1)
      glColorPointer(4, GL_FLOAT, 0, FDrawColors.data());
  }
  FBuffered = dense && !reduce && (path == TDensePointsPath::Buffer || (path == TDensePointsPath::Auto && !software)) &&
              BindPointsBuffer(n, c > 1);
  // Saves the enable flags only. The depth mask and the client arrays are outside this group and
  // are reset by hand below.
  glPushAttrib(GL_ENABLE_BIT);
  glDisable(GL_LIGHTING);
  static const TAffineVector origin{0, 0, 0};
  if (reduce) {
    glVertexPointer(3, GL_FLOAT, 0, FDrawPositions.data());
  } else if (FBuffered) {
    // The arrays point into the buffer object.
  } else if (n == 0) {
    // An empty cloud is drawn as one point at the origin, which makes FDrawnCount 1.
    glVertexPointer(3, GL_FLOAT, 0, &origin.X);
    n = 1;
  } else {
    glVertexPointer(3, GL_FLOAT, 0, FPositions->List());
  }
  FDrawnCount = n;
  glEnableClientState(GL_VERTEX_ARRAY);
  if (FNoZWrite) glDepthMask(GL_FALSE);
  glPointSize(FSize);
  FPointParameters->Apply();
  // Locking lets the driver reuse transformed vertices. It starts at 65 points, and the arrays
  // must stay unchanged until the unlock.
  const bool locked = !FBuffered && GLExt.EXT_compiled_vertex_array && n > 64;
  if (locked) glLockArraysEXT(0, n);
  const TPointStyleState* style = PointStyleState(FStyle);
  if (!style) {
    // Leave the state as it was found before failing.
    if (locked) glUnlockArraysEXT();
    FPointParameters->Unapply();
    if (FNoZWrite) glDepthMask(GL_TRUE);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (c > 1) glDisableClientState(GL_COLOR_ARRAY);
    glPopAttrib();
    NUV_ASSERT_RULE(false, "the point style must be one of the declared styles");
  }
  ApplyPointStyle(*style);
  glDrawArrays(GL_POINTS, 0, n);
  if (locked) glUnlockArraysEXT();
  FPointParameters->Unapply();
  if (FNoZWrite) glDepthMask(GL_TRUE);
  glDisableClientState(GL_VERTEX_ARRAY);
  if (c > 1) glDisableClientState(GL_COLOR_ARRAY);
  glPopAttrib();
}

// =======================================================================================
// Start-up: the point clouds

namespace {

// Constructing this object during static initialisation performs the registration; it holds no
// data.
const struct TNuvPointsStartUp {
  TNuvPointsStartUp() {
    RegisterSceneObjectClass<TNuvPoints>();
  }
} gPointsStartUp;

}  // namespace

// Named by the hub unit's start-up anchor, so that a program linking the library keeps
// this object, and with it the registrations above.
extern "C" void NuvPointsStartUpAnchor() {}

}  // namespace nuv
