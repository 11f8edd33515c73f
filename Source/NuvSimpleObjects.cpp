/*
 * Draws three scene objects with immediate-mode OpenGL: a wire cube that groups children, a flat
 * rectangle, and a rectangle turned to the eye. Setters store a value and signal a change;
 * EmitGeometry later turns the fields into vertices. The plane bases its drawing, ray test and
 * silhouette on the same width and height around the local origin. The cube can also record its
 * subtree into a list of its own, which has to be freed before a change can show. A static object
 * at the end registers the three classes.
 */
#include <Nuv/NuvSimpleObjects.h>

#include <cmath>

#include "OpenGL12Calls.h"
#include <Nuv/NuvStore.h>
#include <Nuv/XOpenGL.h>

namespace nuv {

// The assertions of the primitives family name its unit, Source/NuvObjects.
#undef NUV_ASSERTION_FILE
#define NUV_ASSERTION_FILE "Source/NuvObjects.cpp"

// =======================================================================================
// Dummy cube, plane and sprite

void EmitWireframeCube(bool dotted, const TVector& color, float size) {
  // The bits cover what is changed below: enables, current colour, colour material, line width and
  // stipple, blend function. Further state set here needs its own bit, or it would outlive
  // glPopAttrib.
  glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LIGHTING_BIT | GL_LINE_BIT | GL_COLOR_BUFFER_BIT);
  glDisable(GL_LIGHTING);
  glEnable(GL_LINE_SMOOTH);
  if (dotted) {
    glEnable(GL_LINE_STIPPLE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glLineStipple(1, 0xCCCC);
  }
  glLineWidth(1);
  ResetMaterialColorCache();
  // The tracked parameter is chosen before the enable; the other way round, the current colour
  // would first be copied into ambient and diffuse, GL's default choice.
  glColorMaterial(GL_FRONT_AND_BACK, GL_EMISSION);
  glEnable(GL_COLOR_MATERIAL);
  glColor4fv(&color.X);
  const float h = size * 0.5f;
  // One strip covers nine of the twelve edges: four around the +X face, one across, three on the
  // -X face and one back.
  glBegin(GL_LINE_STRIP);
  glVertex3f(h, -h, -h);
  glVertex3f(h, h, -h);
  glVertex3f(h, h, h);
  glVertex3f(h, -h, h);
  glVertex3f(h, -h, -h);
  glVertex3f(-h, -h, -h);
  glVertex3f(-h, -h, h);
  glVertex3f(-h, h, h);
  glVertex3f(-h, h, -h);
  glVertex3f(h, h, -h);
  glEnd();
  // The remaining three: two edges along X and the one that closes the -X face.
  glBegin(GL_LINES);
  glVertex3f(h, h, h);
  glVertex3f(-h, h, h);
  glVertex3f(-h, -h, -h);
  glVertex3f(-h, h, -h);
  glVertex3f(h, -h, h);
  glVertex3f(-h, -h, h);
  glEnd();
  glPopAttrib();
}

// TNuvDummyCube -------------------------------------------------------------------------

TNuvDummyCube::TNuvDummyCube(TComponent* owner)
    : TNuvImmaterialSceneObject(owner), FEdgeColor(std::make_unique<TNuvColor>(this, ColorWhite)) {
  FObjectStyle |= sfDirectRender;
}

TNuvDummyCube::~TNuvDummyCube() { FAmalgamationList.Release(); }

void TNuvDummyCube::SetCubeSize(float value) {
  StoreAndSignal(FCubeSize, value, [this] { GeometryChanged(); });
}

// The pointer is not kept. Passing the cube's own colour object, after editing it in place, skips
// the copy but still signals the change.
void TNuvDummyCube::SetEdgeColor(const TNuvColor* value) {
  if (value != FEdgeColor.get()) FEdgeColor->Assign(const_cast<TNuvColor*>(value));
  GeometryChanged();
}

void TNuvDummyCube::SetVisibleAtRunTime(bool value) {
  StoreAndSignal(FVisibleAtRunTime, value, [this] { GeometryChanged(); });
}

// Turning it off frees the list at once, so turning it on again makes the next drawing record the
// subtree afresh. The inherited GeometryChanged is enough here, as no list exists by then in
// either case.
void TNuvDummyCube::SetAmalgamate(bool value) {
  if (value == FAmalgamate) return;
  FAmalgamate = value;
  if (value) {
    FObjectStyle |= sfResetStateAfter;
  } else {
    FAmalgamationList.Release();
    FObjectStyle &= static_cast<TNuvObjectStyle>(~sfResetStateAfter);
  }
  TNuvImmaterialSceneObject::GeometryChanged();
}

// A recorded list is replayed as it stands, children included, so a change in the subtree shows
// only after the list has been freed.
void TNuvDummyCube::GeometryChanged() {
  if (FAmalgamate) FAmalgamationList.Release();
  TNuvImmaterialSceneObject::GeometryChanged();
}

void TNuvDummyCube::ReleaseHandle() {
  FAmalgamationList.Release();
  TNuvImmaterialSceneObject::ReleaseHandle();
}

void TNuvDummyCube::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvDummyCube*>(source)) {
    FCubeSize = src->FCubeSize;
    FEdgeColor->SetColor(src->FEdgeColor->Color());
    FVisibleAtRunTime = src->FVisibleAtRunTime;
    SignalChange(this);
  }
  TNuvImmaterialSceneObject::Assign(source);
}

// A nested dummy cube answers with the mean of its own children and so weighs as much as a single
// object. Children at x = 2 and x = 6 give 4; w is averaged too, so points with w = 1 stay points.
// The early return keeps a count of zero away from the division.
TVector TNuvDummyCube::AbsoluteCenterPoint() {
  if (Count() == 0) return TNuvImmaterialSceneObject::AbsoluteCenterPoint();
  TVector sum{0, 0, 0, 0};
  for (int i = 0; i < Count(); ++i) sum = Vec4Add(sum, Children(i)->AbsoluteCenterPoint());
  Vec4Scale(sum, 1.0f / static_cast<float>(Count()));
  return sum;
}

TVector TNuvDummyCube::UnscaledHalfExtents() const {
  const float h = std::fabs(FCubeSize) * 0.5f;
  return {h, h, h, 0};
}

void TNuvDummyCube::EmitGeometry(TRenderContextInfo& /*rci*/) {
  if (HasState(csDesigning) || FVisibleAtRunTime) EmitWireframeCube(true, FEdgeColor->Color(), FCubeSize);
}

// Three ways through: plain drawing, replay of the list, or recording it first. EmitDirect is set
// on entry while, for instance, an outer amalgamated cube is recording; GL cannot open a list
// inside another, so this cube then adds its commands to the outer one.
void TNuvDummyCube::RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  if (!FAmalgamate || rci.EmitDirect) {
    TNuvImmaterialSceneObject::RenderContent(rci, renderSelf, renderChildren);
    return;
  }
  if (FAmalgamationList.Handle() != 0) {
    glCallList(FAmalgamationList.Handle());
    return;
  }
  FAmalgamationList.Allocate();
  NUV_ASSERT_MSG(FAmalgamationList.Handle() != 0, "Handle=0 for " + ClassName());
  glNewList(FAmalgamationList.Handle(), GL_COMPILE);
  // Tells the subtree to send plain commands into the open list. Setting it back to false restores
  // the entry value, since the first test lets only false get this far.
  rci.EmitDirect = true;
  try {
    TNuvImmaterialSceneObject::RenderContent(rci, renderSelf, renderChildren);
  } catch (...) {
    // The list must be closed on this path too, or GL would go on recording later commands instead
    // of executing them.
    rci.EmitDirect = false;
    glEndList();
    throw;
  }
  rci.EmitDirect = false;
  glEndList();
  // GL_COMPILE only records, so the first frame needs this call to show something.
  glCallList(FAmalgamationList.Handle());
}

// TNuvPlane -----------------------------------------------------------------------------

TNuvPlane::TNuvPlane(TComponent* owner) : TNuvSceneObject(owner) { FObjectStyle |= sfDirectRender; }

void TNuvPlane::SetXOffset(float value) { StoreAndSignal(FXOffset, value, [this] { GeometryChanged(); }); }
void TNuvPlane::SetYOffset(float value) { StoreAndSignal(FYOffset, value, [this] { GeometryChanged(); }); }
// Only the upper side is limited: 2.5 is stored as 1, while 0.25 passes unchanged.
void TNuvPlane::SetXScope(float value) {
  StoreAndSignal(FXScope, value > 1 ? 1 : value, [this] { GeometryChanged(); });
}
void TNuvPlane::SetYScope(float value) {
  StoreAndSignal(FYScope, value > 1 ? 1 : value, [this] { GeometryChanged(); });
}
void TNuvPlane::SetWidth(float value) { StoreAndSignal(FWidth, value, [this] { GeometryChanged(); }); }
void TNuvPlane::SetHeight(float value) { StoreAndSignal(FHeight, value, [this] { GeometryChanged(); }); }

void TNuvPlane::SetXTiles(std::uint32_t value) {
  StoreAndSignal(FXTiles, value, [this] { GeometryChanged(); });
}

void TNuvPlane::SetYTiles(std::uint32_t value) {
  StoreAndSignal(FYTiles, value, [this] { GeometryChanged(); });
}

void TNuvPlane::SetStyle(TPlaneStyles value) {
  StoreAndSignal(FStyle, value, [this] { GeometryChanged(); });
}

void TNuvPlane::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvPlane*>(source)) {
    FWidth = src->FWidth;
    FHeight = src->FHeight;
  }
  TNuvSceneObject::Assign(source);
}

TVector TNuvPlane::UnscaledHalfExtents() const { return {std::fabs(FWidth) * 0.5f, std::fabs(FHeight) * 0.5f, 0, 0}; }

bool TNuvPlane::IntersectRay(const TVector& rayStart, const TVector& rayVector, TVector* hitPoint, TVector* hitNormal) {
  const TVector start = AbsToLocal(rayStart);
  const TVector direction = AbsToLocal(rayVector);
  const bool inFront = start.Z >= 0;
  // The ray must run towards the plane from its own side. The negated comparisons also reject a
  // parallel direction (Z = 0), so the division below has no zero divisor, and they reject NaN. A
  // start exactly in the plane counts as in front.
  if (inFront ? !(direction.Z < 0) : !(direction.Z > 0)) return false;
  // t is the negated ray parameter, hence the subtractions: from Z = 2 with direction Z = -1, t is
  // -2 and x becomes start.X + 2 * direction.X.
  const float t = start.Z / direction.Z;
  const float x = start.X - t * direction.X, y = start.Y - t * direction.Y;
  if (!(std::fabs(x) <= FWidth * 0.5f && std::fabs(y) <= FHeight * 0.5f)) return false;
  if (hitNormal) {
    TVector n = AbsDirection();
    if (!inFront) n = {-n.X, -n.Y, -n.Z, 0};
    *hitNormal = n;
  }
  if (hitPoint) *hitPoint = LocalToAbs(TVector{x, y, 0, 1});
  return true;
}

// A flat rectangle has the same outline from either side, so of the request only CapsRequired is
// read. The corners run clockwise seen from +Z, opposite to the quad in EmitGeometry; the cap
// triangles share the diagonal between corners 0 and 2.
std::unique_ptr<TNuvSilhouette> TNuvPlane::BuildSilhouette(const TSilhouetteRequest& request) {
  auto s = std::make_unique<TNuvSilhouette>();
  const float hw = FWidth * 0.5f, hh = FHeight * 0.5f;
  s->Vertices()->AddPoint(hw, hh, 0);
  s->Vertices()->AddPoint(hw, -hh, 0);
  s->Vertices()->AddPoint(-hw, -hh, 0);
  s->Vertices()->AddPoint(-hw, hh, 0);
  s->Indices()->Add(0, 1);
  s->Indices()->Add(1, 2);
  s->Indices()->Add(2, 3);
  s->Indices()->Add(3, 0);
  if (request.CapsRequired) {
    s->CapIndices()->Add(0, 1, 2);
    s->CapIndices()->Add(2, 3, 0);
  }
  return s;
}

void TNuvPlane::EmitGeometry(TRenderContextInfo& /*rci*/) {
  const float hw = FWidth * 0.5f, hh = FHeight * 0.5f;
  static const TAffineVector zVector{0, 0, 1};
  glNormal3fv(&zVector.X);
  float s0, s1, t0, t1;
  // The texture range of the whole rectangle, for both drawing branches. With 4 tiles, scope 0.5
  // and offset 0.25, s runs from 0.25 to 2.25. Without psTileTexture the offsets are ignored.
  if (FStyle & psTileTexture) {
    s0 = FXOffset;
    s1 = static_cast<float>(FXTiles) * FXScope + FXOffset;
    t0 = FYOffset;
    t1 = static_cast<float>(FYTiles) * FYScope + FYOffset;
  } else {
    s0 = t0 = 0;
    s1 = FXScope;
    t1 = FYScope;
  }
  if (FStyle & psSingleQuad) {
    glBegin(GL_QUADS);
    MtTexCoord2f(s1, t1);
    glVertex2f(hw, hh);
    MtTexCoord2f(s0, t1);
    glVertex2f(-hw, hh);
    MtTexCoord2f(s0, t0);
    glVertex2f(-hw, -hh);
    MtTexCoord2f(s1, t0);
    glVertex2f(hw, -hh);
    glEnd();
    return;
  }
  const float du = (s1 - s0) / static_cast<float>(FXTiles), dv = (t1 - t0) / static_cast<float>(FYTiles);
  const float dx = FWidth / static_cast<float>(FXTiles), dy = FHeight / static_cast<float>(FYTiles);
  for (std::uint32_t j = 0; j < FYTiles; ++j) {
    const float fj = static_cast<float>(j), fj1 = static_cast<float>(j + 1);
    glBegin(GL_TRIANGLE_STRIP);
    // Inclusive, as 4 tiles need 5 columns: a width of 4 puts them at x = -2, -1, 0, 1 and 2.
    // Positions come from the indexes, not from running sums, so the top of one row and the bottom
    // of the next are computed alike and meet.
    for (std::uint32_t i = 0; i <= FXTiles; ++i) {
      const float fi = static_cast<float>(i);
      const float s = s0 + fi * du, x = fi * dx - hw;
      MtTexCoord2f(s, t0 + fj1 * dv);
      glVertex2f(x, fj1 * dy - hh);
      MtTexCoord2f(s, t0 + fj * dv);
      glVertex2f(x, fj * dy - hh);
    }
    glEnd();
  }
}

// TNuvSprite ----------------------------------------------------------------------------

TNuvSprite::TNuvSprite(TComponent* owner) : TNuvSceneObject(owner) { FObjectStyle |= sfDirectRender | sfNoCulling; }

// Emitted every frame, so there is no list to invalidate: a repaint is enough.
void TNuvSprite::SetWidth(float value) { StoreAndSignal(FWidth, value, [this] { SignalChange(this); }); }
void TNuvSprite::SetHeight(float value) { StoreAndSignal(FHeight, value, [this] { SignalChange(this); }); }
void TNuvSprite::SetRotation(float value) { StoreAndSignal(FRotation, value, [this] { SignalChange(this); }); }
void TNuvSprite::SetAlphaChannel(float value) {
  StoreAndSignal(FAlphaChannel, std::clamp(value, 0.0f, 1.0f), [this] { SignalChange(this); });
}

void TNuvSprite::SetNoZWrite(bool value) {
  FNoZWrite = value;
  SignalChange(this);
}

void TNuvSprite::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvSprite*>(source)) {
    FWidth = src->FWidth;
    FHeight = src->FHeight;
    FRotation = src->FRotation;
    FAlphaChannel = src->FAlphaChannel;
    FNoZWrite = src->FNoZWrite;
  }
  TNuvSceneObject::Assign(source);
}

void TNuvSprite::EmitGeometry(TRenderContextInfo& /*rci*/) {
  if (FAlphaChannel != 1) SetMaterialAlphaCached(GL_FRONT, FAlphaChannel);
  if (FNoZWrite) glDepthMask(GL_FALSE);
  TMatrix m;
  // The matrix is read at the moment of the call, which display lists do not record; a recorded
  // sprite would keep the orientation of the frame it was recorded in.
  glGetFloatv(GL_MODELVIEW_MATRIX, &m[0].X);
  // The eye's right and up axes in object coordinates: the first two matrix columns.
  TAffineVector vx{m[0].X, m[1].X, m[2].X}, vy{m[0].Y, m[1].Y, m[2].Y};
  // The matrix scales the vertices again when they are drawn. Under a uniform scale of 2 both axes
  // have length 2 here; left so, the sprite would come out 4 times as large instead of twice.
  Vec3Normalize(vx);
  Vec3Normalize(vy);
  vx = Vec3Scaled(vx, FWidth * 0.5f);
  vy = Vec3Scaled(vy, FHeight * 0.5f);
  glBegin(GL_QUADS);
  if (FRotation == 0) {
    MtTexCoord2f(1, 1);
    glVertex3f(vx.X + vy.X, vx.Y + vy.Y, vx.Z + vy.Z);
    MtTexCoord2f(0, 1);
    glVertex3f(-vx.X + vy.X, -vx.Y + vy.Y, -vx.Z + vy.Z);
    MtTexCoord2f(0, 0);
    glVertex3f(-vx.X - vy.X, -vx.Y - vy.Y, -vx.Z - vy.Z);
    MtTexCoord2f(1, 0);
    glVertex3f(vx.X - vy.X, vx.Y - vy.Y, vx.Z - vy.Z);
  } else {
    const float a = FRotation * static_cast<float>(M_PI / 180);
    const float c = std::cos(a), s = std::sin(a);
    // u1 points to the top right corner, u2 to the top left, and the other two are their
    // negatives. At 90 degrees c = 0 and s = 1, so the corner with texture (1, 1) moves to u2.
    const TAffineVector u1 = Vec3Add(vx, vy), u2 = Vec3Sub(vy, vx);
    const auto corner = [&](float a1, float a2) {
      const TAffineVector p = Vec3Combine(u1, u2, a1, a2);
      glVertex3fv(&p.X);
    };
    MtTexCoord2f(1, 1);
    corner(c, s);
    MtTexCoord2f(0, 1);
    corner(-s, c);
    MtTexCoord2f(0, 0);
    corner(-c, -s);
    MtTexCoord2f(1, 0);
    corner(s, -c);
  }
  glEnd();
  // Depth writes are switched on rather than put back to a saved state, so the sprite counts on
  // finding them on.
  if (FNoZWrite) glDepthMask(GL_TRUE);
}

// =======================================================================================
// Start-up: the simple objects

namespace {

// The constructor does its work during static initialization, without a call from elsewhere.
const struct TNuvSimpleObjectsStartUp {
  TNuvSimpleObjectsStartUp() {
    RegisterSceneObjectClass<TNuvDummyCube>();
    RegisterSceneObjectClass<TNuvPlane>();
    RegisterSceneObjectClass<TNuvSprite>();
  }
} gSimpleObjectsStartUp;

}  // namespace

// Named by the hub unit's start-up anchor, so that a program linking the library keeps
// this object, and with it the registrations above.
extern "C" void NuvSimpleObjectsStartUpAnchor() {}

}  // namespace nuv
