/*
 * Draws a sky around the eye: coloured bands of a unit sphere, star points and, in the Earth
 * variant, a sky computed from sun elevation and turbidity. Changes made through the dome's
 * setters end in GeometryChanged, so that the sky is emitted anew. RenderContent centres the
 * sphere on the eye, scales it to just inside the far plane and emits it directly or through a
 * compiled list. The depth test is off meanwhile, so drawing order decides what covers what: Earth
 * sky, bands, stars. The Earth variant samples its colours from values that UpdateSkyColors has to
 * refresh beforehand.
 */
#include <Nuv/NuvSkydome.h>

#include <algorithm>
#include <cmath>

#include "OpenGL12Calls.h"

namespace nuv {

namespace {

const struct TNuvSkydomeStartUp {
  TNuvSkydomeStartUp() {
    RegisterSceneObjectClass<TNuvSkyDome>();
    RegisterSceneObjectClass<TNuvEarthSkyDome>();
  }
} gSkydomeStartUp;

// Forced inline: the Earth sky calls it twice for each of up to a few hundred thousand samples.
[[gnu::always_inline]] inline TVector Lerp4(const TVector& a, const TVector& b, float f) {
  // f is not limited: 0 gives a, 1 gives b, and 1.5 goes half as far again beyond b.
  return {a.X + (b.X - a.X) * f, a.Y + (b.Y - a.Y) * f, a.Z + (b.Z - a.Z) * f, a.W + (b.W - a.W) * f};
}

}  // namespace

// =======================================================================================
// TSkyDomeBand

TSkyDomeBand::TSkyDomeBand(TCollection* collection) : TCollectionItem(collection) {
  // Both colours get this callback, so that a colour edited in place can reach the dome without
  // going through a setter of the band.
  const auto changed = [this](TObject*) { NotifyDome(); };
  FStartColor = std::make_unique<TNuvColor>(this, ColorBlue, changed);
  FStopColor = std::make_unique<TNuvColor>(this, ColorBlue, changed);
}

TSkyDomeBand::~TSkyDomeBand() {
  FStartColor.reset();
  FStopColor.reset();
}

// A band outside a collection, or in one whose owner is not a scene object, has nobody to tell,
// and the call does nothing.
void TSkyDomeBand::NotifyDome() {
  if (!Collection()) return;
  if (auto* dome = dynamic_cast<TNuvBaseSceneObject*>(Collection()->GetOwner())) dome->GeometryChanged();
}

// Keeps start <= stop by moving the other end along: on a band from 0 to 15, a start of 30 leaves
// both at 30, an empty band. SetStopAngle(60) then gives 30 to 60, and calling the two setters in
// the reverse order ends at the same pair.
void TSkyDomeBand::SetStartAngle(float value) {
  FStartAngle = ClampSingle(value, -90, 90);
  if (FStartAngle > FStopAngle) FStopAngle = FStartAngle;
  NotifyDome();
}

// The mirror of SetStartAngle: on a band from 15 to 90, a stop of 10 pulls the start down to 10.
void TSkyDomeBand::SetStopAngle(float value) {
  FStopAngle = ClampSingle(value, -90, 90);
  if (FStopAngle < FStartAngle) FStartAngle = FStopAngle;
  NotifyDome();
}

void TSkyDomeBand::SetStartColor(const TNuvColor* value) { FStartColor->Assign(const_cast<TNuvColor*>(value)); }
void TSkyDomeBand::SetStopColor(const TNuvColor* value) { FStopColor->Assign(const_cast<TNuvColor*>(value)); }

// Three slices are the fewest that enclose an area; the count is also a divisor in EmitSubBand.
void TSkyDomeBand::SetSlices(int value) {
  FSlices = std::max(value, 3);
  NotifyDome();
}

// EmitGeometry divides by the count, so it must not reach zero.
void TSkyDomeBand::SetStacks(int value) {
  FStacks = std::max(value, 1);
  NotifyDome();
}

// Copies the fields directly, as the source's angles are already in range and in order. NotifyDome
// is not called here, so whoever assigns has to signal the change, as SetBands does. A source of
// another class is left to the inherited Assign.
void TSkyDomeBand::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TSkyDomeBand*>(source);
  if (!src) return TCollectionItem::Assign(source);
  FStartAngle = src->FStartAngle;
  FStopAngle = src->FStopAngle;
  FStartColor->SetInitialColor(src->FStartColor->Color());
  FStopColor->SetInitialColor(src->FStopColor->Color());
  FSlices = src->FSlices;
  FStacks = src->FStacks;
}

std::string TSkyDomeBand::GetDisplayName() const {
  // The degree sign in UTF-8, the character set of this platform's texts.
  return Format("%d: %.1f\u00B0 - %.1f\u00B0", Index(), static_cast<double>(FStartAngle),
                static_cast<double>(FStopAngle));
}

// Emits the part of the unit sphere between elevations e0 and e1, in degrees, with Z up. At a pole
// the ring shrinks to a point, so a fan around it replaces the strip. In the three branches the
// front faces look inwards, towards the eye, which is why the upper fan counts j downwards.
void TSkyDomeBand::EmitSubBand(float e0, float e1, const TVector& c0, const TVector& c1) const {
  const auto step = static_cast<float>(6.283185307179586 / FSlices);
  // The loops run j up to FSlices inclusive: with 4 slices the azimuths are 0, 90, 180, 270 and
  // 360 degrees, and the last one closes the ring.
  const auto ring = [&](float elevation, int j) {
    float se, ce, st, ct;
    sincosf(elevation * 0.017453292f, &se, &ce);
    sincosf(static_cast<float>(j) * step, &st, &ct);
    const TVector v{ct * ce, st * ce, se, 1};
    glVertex4fv(&v.X);
  };
  if (e0 == -90) {
    glBegin(GL_TRIANGLE_FAN);
    glColor4fv(&c0.X);
    glVertex3f(0, 0, -1);
    glColor4fv(&c1.X);
    for (int j = 0; j <= FSlices; ++j) ring(e1, j);
    glEnd();
  } else if (e1 == 90) {
    glBegin(GL_TRIANGLE_FAN);
    glColor4fv(&c1.X);
    glVertex3f(0, 0, 1);
    glColor4fv(&c0.X);
    for (int j = FSlices; j >= 0; --j) ring(e0, j);
    glEnd();
  } else {
    glBegin(GL_TRIANGLE_STRIP);
    for (int j = 0; j <= FSlices; ++j) {
      glColor4fv(&c0.X);
      ring(e0, j);
      glColor4fv(&c1.X);
      ring(e1, j);
    }
    glEnd();
  }
}

void TSkyDomeBand::EmitGeometry(TRenderContextInfo& /*rci*/) const {
  if (FStartAngle == FStopAngle) return;
  const TVector& from = FStartColor->Color();
  const TVector& to = FStopColor->Color();
  // Angle and colour advance by the same fraction, so neighbouring stacks meet in both. From 15 to
  // 90 degrees in 4 stacks the edges lie at 15, 33.75, 52.5, 71.25 and 90, and the last stack
  // takes the fan at the zenith.
  for (int i = 0; i < FStacks; ++i) {
    const float f0 = static_cast<float>(i) / static_cast<float>(FStacks);
    const float f1 = static_cast<float>(i + 1) / static_cast<float>(FStacks);
    const float e0 = FStartAngle + (FStopAngle - FStartAngle) * f0;
    const float e1 = FStartAngle + (FStopAngle - FStartAngle) * f1;
    EmitSubBand(e0, e1, Lerp4(from, to, f0), Lerp4(from, to, f1));
  }
}

void TSkyDomeBands::EmitGeometry(TRenderContextInfo& rci) const {
  for (int i = 0; i < Count(); ++i) Items(i)->EmitGeometry(rci);
}

// =======================================================================================
// Stars

void TSkyDomeStar::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TSkyDomeStar*>(source);
  if (!src) return TCollectionItem::Assign(source);
  RA = src->RA;
  Dec = src->Dec;
  Magnitude = src->Magnitude;
  Color = src->Color;
  CachedDirection = src->CachedDirection;
}

std::string TSkyDomeStar::GetDisplayName() const {
  return Format("RA: %5.1f / Dec: %5.1f", static_cast<double>(RA), static_cast<double>(Dec));
}

// RA receives the elevation and Dec the azimuth, both in radians, which is how ComputeDirections
// reads them.
void TSkyDomeStars::ScatterRandomStars(int count, TColor color, bool upperHalfOnly) {
  if (count <= 0) return;
  Reserve(Count() + count);
  for (int i = 0; i < count; ++i) {
    TSkyDomeStar* star = Add();
    // z, the sine of the elevation, is uniform: an even density over the sphere.
    const double u1 = Random();
    // A random value of 0.75 gives z = 0.5 over the full sphere, an elevation of 30 degrees; the
    // atan2 below is the arc sine of z.
    const double z = upperHalfOnly ? u1 : 2 * u1 - 1;
    star->RA = static_cast<float>(std::atan2(z, std::sqrt(1 - z * z)));
    const double u2 = Random();
    star->Dec = static_cast<float>(u2 * static_cast<double>(6.2831855f) - 3.14159265358979323846);
    star->Color = color;
  }
}

// Runs at each emission, so a change to RA or Dec needs no invalidation of the cached direction.
void TSkyDomeStars::ComputeDirections() {
  for (int i = 0; i < Count(); ++i) {
    TSkyDomeStar* star = Items(i);
    float sr, cr, sd, cd;
    sincosf(star->RA, &sr, &cr);
    sincosf(star->Dec, &sd, &cd);
    star->CachedDirection = {cd * cr, sd * cr, sr};
  }
}

// Consecutive stars of one colour share a glBegin, and a change of colour starts a new batch: red,
// red, blue, red makes three. The point size is set before the first batch, as GL does not accept
// it between glBegin and glEnd.
void TSkyDomeStars::EmitGeometry(TRenderContextInfo& /*rci*/, bool twinkle) {
  if (Count() == 0) return;
  ComputeDirections();
  glPointSize(FPointSize);
  bool open = false;
  TColor previous = 0;
  TVector rgba{};
  // Dims the colour by a random factor from 0.4 up to 1; a random 0.5 gives 0.7. rgba is captured
  // by reference, so the lambda follows the colour changes in the loop.
  const auto twinkled = [&rgba] {
    const float f = 0.4f + 0.6f * static_cast<float>(Random());
    const float c[3] = {rgba.X * f, rgba.Y * f, rgba.Z * f};
    glColor3fv(c);
  };
  for (int i = 0; i < Count(); ++i) {
    const TSkyDomeStar* star = Items(i);
    // open is tested first because previous starts at 0, which may also be the first star's
    // colour.
    if (!open || star->Color != previous) {
      previous = star->Color;
      rgba = WinColorToVector(star->Color, 1);
      if (open) glEnd();
      if (twinkle)
        twinkled();
      else
        glColor4fv(&rgba.X);
      glBegin(GL_POINTS);
      open = true;
    }
    if (twinkle) twinkled();
    glVertex3fv(&star->CachedDirection.X);
  }
  // The early return for an empty list ensures that a batch is open here.
  glEnd();
  glPointSize(1);
}

// =======================================================================================
// TNuvSkyDome

TNuvSkyDome::TNuvSkyDome(TComponent* owner) : TNuvImmaterialSceneObject(owner) {
  FObjectStyle |= sfDirectRender | sfNoCulling;
  FBands = std::make_unique<TSkyDomeBands>(this);
  FStars = std::make_unique<TSkyDomeStars>(this);
  // Built before the dome can be rendered: the bands' notifications find nothing to do.
  TSkyDomeBand* low = FBands->Add();
  low->SetStartAngle(0);
  low->SetStopAngle(15);
  low->StartColor()->SetInitialColor(ColorWhite);
  low->StopColor()->SetInitialColor(ColorBlue);
  // The upper band starts at the angle and in the colour where the lower one stops, so no seam
  // shows between them.
  TSkyDomeBand* high = FBands->Add();
  high->SetStartAngle(15);
  high->SetStopAngle(90);
  high->StartColor()->SetInitialColor(ColorBlue);
  high->StopColor()->SetInitialColor(ColorNightBlue);
  high->SetStacks(4);
}

TNuvSkyDome::~TNuvSkyDome() {
  FStars.reset();
  FBands.reset();
}

// The twinkle needs new random factors each frame, which a compiled list would freeze, so it asks
// for direct rendering. Without it, the flag is cleared and the handle released, so that a list
// can be built from the present state.
void TNuvSkyDome::SetOptions(TSkyDomeOptions value) {
  if (value == FOptions) return;
  FOptions = value;
  if (FOptions & sdoTwinkle) {
    FObjectStyle |= sfDirectRender;
  } else {
    FObjectStyle &= static_cast<TNuvObjectStyle>(~sfDirectRender);
    ReleaseHandle();
  }
  GeometryChanged();
}

void TNuvSkyDome::SetBands(TSkyDomeBands* value) {
  FBands->Assign(value);
  GeometryChanged();
}

void TNuvSkyDome::SetStars(TSkyDomeStars* value) {
  FStars->Assign(value);
  GeometryChanged();
}

void TNuvSkyDome::SetStarSize(float value) {
  if (value == FStars->PointSize()) return;
  FStars->SetPointSize(value);
  GeometryChanged();
}

void TNuvSkyDome::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvSkyDome*>(source)) {
    FBands->Assign(src->FBands.get());
    FStars->Assign(src->FStars.get());
  }
  TNuvImmaterialSceneObject::Assign(source);
}

void TNuvSkyDome::EmitGeometry(TRenderContextInfo& rci) {
  // Bands come first: with no depth test, they would otherwise paint over the stars.
  FBands->EmitGeometry(rci);
  FStars->EmitGeometry(rci, (FOptions & sdoTwinkle) != 0);
}

void TNuvSkyDome::RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  TNuvSceneBuffer* buffer = rci.Scene ? rci.Scene->CurrentBuffer() : nullptr;
  TNuvCamera* camera = rci.Scene ? rci.Scene->CurrentCamera() : nullptr;
  // 95 % of the far clipping distance: inside the frustum, behind everything else.
  const float s = camera ? 0.95f * (camera->NearPlane() + camera->DepthOfView()) : 1.0f;

  // GL_ENABLE_BIT covers the four switches below but not the depth mask, which TAttribs therefore
  // sets back by hand.
  glPushAttrib(GL_ENABLE_BIT);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_FOG);
  glDisable(GL_CULL_FACE);
  glDepthMask(GL_FALSE);
  // The camera's view alone: the placements of the dome's parents are dropped.
  if (rci.ModelView) glLoadMatrixf(&(*rci.ModelView)[0].X);
  SetPolygonModeCached(GL_FRONT_AND_BACK, GL_FILL);
  // Vertices pass these steps from last to first: the dome's own matrix, its position taken out
  // again, the scaling by s, then the move to the eye. With a near plane of 1 and a depth of view
  // of 1000, s is 950.95.
  glTranslatef(rci.EyePosition.X, rci.EyePosition.Y, rci.EyePosition.Z);
  glScalef(s, s, s);
  // Orientation and scale of the dome about the eye; its position plays no part.
  const TMatrix& local = LocalMatrix();
  glTranslatef(-local[3].X, -local[3].Y, -local[3].Z);
  glMultMatrixf(&local[0].X);
  TMatrix modelView{};
  glGetFloatv(GL_MODELVIEW_MATRIX, &modelView[0].X);
  // The buffer is given the composed matrix as well, to agree with GL while the dome is drawn;
  // TRestore pops it when the method is left, by an exception too.
  if (buffer) buffer->PushModelViewMatrix(modelView);
  struct TRestore {
    TNuvSceneBuffer* b;
    ~TRestore() {
      if (b) b->PopModelViewMatrix();
    }
  } restore{buffer};
  // Pop takes effect once: called before the children, so that they are drawn with depth writes
  // and the saved switches back, or from the destructor if drawing the dome throws.
  struct TAttribs {
    bool popped = false;
    void Pop() {
      if (popped) return;
      popped = true;
      glDepthMask(GL_TRUE);
      glPopAttrib();
    }
    ~TAttribs() { Pop(); }
  } attribs;
  if (renderSelf) {
    // EmitDirect matters when an outer list is being recorded: compiling another one inside it is
    // not allowed in GL.
    if ((FOptions & sdoTwinkle) || rci.EmitDirect)
      EmitGeometry(rci);  // the twinkle changes every frame
    else
      glCallList(CompiledList(rci));
  }
  attribs.Pop();
  if (renderChildren && Count() > 0) {
    // Takes the sky's scale out again, so that the children appear at their own size around the
    // eye, still with the dome's orientation.
    glScalef(1 / s, 1 / s, 1 / s);
    RenderChildRange(0, Count() - 1, rci);
  }
}

// =======================================================================================
// TNuvEarthSkyDome

namespace {
constexpr long double kPiL = 3.141592653589793238462643383279502884L;
constexpr float kHalfPi = 1.57079633f;
constexpr float kDegToRad = 0.0174532925f;
}  // namespace

TNuvEarthSkyDome::TNuvEarthSkyDome(TComponent* owner) : TNuvSkyDome(owner) {
  // The base constructor has added two bands, which would be painted over the computed sky.
  Bands()->Clear();
  const auto changed = [this](TObject*) { UpdateSkyColors(); };
  FSunZenithColor = std::make_unique<TNuvColor>(this, ColorWhite, changed);
  FSunDawnColor = std::make_unique<TNuvColor>(this, ColorOrange, changed);
  FHazeColor = std::make_unique<TNuvColor>(this, ColorWhite, changed);
  FSkyColor = std::make_unique<TNuvColor>(this, ColorBlue, changed);
  FNightColor = std::make_unique<TNuvColor>(this, ColorBlack, changed);
  UpdateSkyColors();
}

TNuvEarthSkyDome::~TNuvEarthSkyDome() {
  FSunZenithColor.reset();
  FSunDawnColor.reset();
  FHazeColor.reset();
  FSkyColor.reset();
  FNightColor.reset();
}

void TNuvEarthSkyDome::SetSunElevation(float value) {
  FSunElevation = ClampSingle(value, -90, 90);
  UpdateSkyColors();
}

// The limits keep 121 - FTurbidity between 1 and 120, so the square root in UpdateSkyColors is
// real and both exponents stay negative.
void TNuvEarthSkyDome::SetTurbidity(float value) {
  FTurbidity = ClampSingle(value, 1, 120);
  UpdateSkyColors();
}

// Null is ignored. Only the colour value is taken; the caller keeps its object.
void TNuvEarthSkyDome::SetOwnedColor(TNuvColor& target, const TNuvColor* value) {
  if (!value) return;
  target.SetInitialColor(value->Color());
  UpdateSkyColors();
}

// EmitEarthSky halves the count and divides by the half, here at least 3. An odd count loses a
// slice: 7 gives the same ring as 6.
void TNuvEarthSkyDome::SetSlices(int value) {
  FSlices = std::max(value, 6);
  GeometryChanged();
}

void TNuvEarthSkyDome::SetStacks(int value) {
  FStacks = std::max(value, 1);
  GeometryChanged();
}

void TNuvEarthSkyDome::UpdateSkyColors() {
  // The angles in extended precision, each result rounded to single.
  const auto sunZenithAngle = static_cast<float>((90.0L - FSunElevation) * kPiL / 180.0L);
  // 1 with the sun on the horizon, where the sun colour is yellow, and about 0.009 with the sun
  // overhead, where it is nearly white.
  const auto glow = static_cast<float>(std::exp(-3.0L * (kPiL / 2 - sunZenithAngle)));
  FCachedSunColor = Lerp4(ColorWhite, ColorYellow, glow);
  // 0 with the sun 0.5 radians from the zenith, about 0.52 at the horizon and 1.88 straight below.
  const auto night = static_cast<float>(1.0L - std::cos(static_cast<long double>(sunZenithAngle) - 0.5L));
  // Past 1 (the sun well below the horizon) the interpolations run on beyond black.
  FCachedHazeColor = Lerp4(ColorWhite, ColorBlack, night);
  FCachedSkyColor = Lerp4(ColorBlue, ColorBlack, night);
  // A turbidity of 1 gives about -21.9 here and -120 for the sun, a narrow haze and glow; 120
  // gives -2 and -1, which spread widely.
  FHazeExponent = static_cast<float>(-2 * std::sqrt(121.0L - FTurbidity));
  FSunExponent = -(121 - FTurbidity);
  GeometryChanged();
}

// theta is the angle from the zenith, s is 1 minus the cosine of the angle to the sun. Haze is
// full at the horizon (t = 0) and fades upwards: at turbidity 120 and 45 degrees up, its share is
// exp(-2 * 0.785), about 0.21. The sun's colour goes over that, full at s = 0 and falling off
// faster the higher the point lies.
[[gnu::always_inline]] inline TVector TNuvEarthSkyDome::InlineSkyColorAt(float theta, float s) const {
  const float t = kHalfPi - theta;
  const TVector c = Lerp4(FCachedSkyColor, FCachedHazeColor, std::exp(FHazeExponent * t));
  return Lerp4(c, FCachedSunColor, std::exp(FSunExponent * s * (1 + t)));
}

TVector TNuvEarthSkyDome::SkyColorAt(float theta, float s) const { return InlineSkyColorAt(theta, s); }

void TNuvEarthSkyDome::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvEarthSkyDome*>(source)) {
    FSunElevation = src->FSunElevation;
    FTurbidity = src->FTurbidity;
    FSunZenithColor->SetInitialColor(src->FSunZenithColor->Color());
    FSunDawnColor->SetInitialColor(src->FSunDawnColor->Color());
    FHazeColor->SetInitialColor(src->FHazeColor->Color());
    FSkyColor->SetInitialColor(src->FSkyColor->Color());
    FNightColor->SetInitialColor(src->FNightColor->Color());
    FSlices = src->FSlices;
    FStacks = src->FStacks;
    UpdateSkyColors();
  }
  TNuvSkyDome::Assign(source);
}

void TNuvEarthSkyDome::EmitGeometry(TRenderContextInfo& rci) {
  EmitEarthSky();
  TNuvSkyDome::EmitGeometry(rci);
}

// Reads the ring tables and the sun's direction, which EmitEarthSky fills beforehand; k runs from
// 0 to 2h.
[[gnu::always_inline]] inline void TNuvEarthSkyDome::EmitSample(float se, float ce, float theta, int k) const {
  const TVector v{ce * FCos[static_cast<std::size_t>(k)], ce * FSin[static_cast<std::size_t>(k)], se, 1};
  const TAffineVector& d = FSunDirection;
  // The cosine of the angle to the sun: the dot product over both lengths.
  const float cosine =
      (v.X * d.X + v.Y * d.Y + v.Z * d.Z) / (std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z) * FSunDirectionLength);
  const TVector c = InlineSkyColorAt(theta, 1 - cosine);
  glColor4fv(&c.X);
  glVertex4fv(&v.X);
}

void TNuvEarthSkyDome::EmitEarthSky() {
  // The sun stands in the XZ plane at azimuth 0, so the sky is symmetric about that plane and one
  // half of the ring can mirror the other.
  const float sunZenithAngle = (90 - FSunElevation) * kDegToRad;
  FSunDirection = {std::sin(sunZenithAngle), 0, std::cos(sunZenithAngle)};
  FSunDirectionLength = std::sqrt(Vec3Dot(FSunDirection, FSunDirection));
  // The ring: 2h + 1 azimuths from -pi through the sun's (0, index h) to +pi, crowded
  // towards the sun's side.
  const int h = FSlices / 2;
  const auto n = static_cast<std::size_t>(2 * h + 1);
  FSin.assign(n, 0);
  FCos.assign(n, 0);
  const auto hh = static_cast<std::size_t>(h);
  FSin[hh] = 0;
  FCos[hh] = 1;
  for (int j = 1; j <= h; ++j) {
    // At j = h the cosine is a rounding away from 0 and may come out below it.
    const double c = std::max(0.0, std::cos(j * 3.141592653589793 / (2.0 * h)));
    // With h = 4 the azimuths come out at about 7, 28.6, 68.7 and 180 degrees, so the steps widen
    // away from the sun.
    const auto a = static_cast<float>(3.141592653589793 * (1 - std::sqrt(c)));
    const auto up = hh + static_cast<std::size_t>(j), down = hh - static_cast<std::size_t>(j);
    FSin[up] = std::sin(a);
    FCos[up] = std::cos(a);
    FSin[down] = -FSin[up];
    FCos[down] = FCos[up];
  }
  const float e = FSunElevation / 90;
  const int half = FStacks / 2;
  float previous = 0;
  // f is the stack's upper edge as a fraction of the way up. With the sun up, the edges crowd
  // around its height: 8 stacks and a sun at 45 degrees (e = 0.5) give 0, 0.219, 0.375, 0.469,
  // 0.5, 0.556, 0.722 and 1. With the sun at or below the horizon they are evenly spread.
  for (int i = 0; i < FStacks; ++i) {
    float f;
    if (e <= 0) {
      f = static_cast<float>(i + 1) / static_cast<float>(FStacks);
    } else if (i < half) {
      const float q = static_cast<float>(half - i) / static_cast<float>(half);
      f = e - e * q * q;
    } else if (half == 1) {
      // 2 or 3 stacks: no room for the squared spacing above the sun; the bands above it
      // are spread evenly up to the zenith.
      f = e + static_cast<float>(i - half + 1) / static_cast<float>(FStacks - half) * (1 - e);
    } else {
      const float q = static_cast<float>(i - half) / static_cast<float>(half - 1);
      f = e + q * q * (1 - e);
    }
    // Maps the fractions to 1 to 90 degrees. The lower edge reuses the previous upper one, so the
    // stacks join without a gap, and f = 1 gives exactly 90, which selects the fan below.
    const float lo = (90 - 1) * previous + 1, hi = (90 - 1) * f + 1;
    previous = f;
    float seLo, ceLo;
    sincosf(lo * kDegToRad, &seLo, &ceLo);
    const float thetaLo = (90 - lo) * kDegToRad;
    if (hi == 90) {
      glBegin(GL_TRIANGLE_FAN);
      const TVector zenith{0, 0, 1, 1};
      // For a point straight up, the dot product with the sun's direction comes down to its Z.
      const TVector apex = SkyColorAt(0, 1 - FSunDirection.Z / FSunDirectionLength);
      glColor4fv(&apex.X);
      glVertex4fv(&zenith.X);
      for (int k = 0; k <= 2 * h; ++k) EmitSample(seLo, ceLo, thetaLo, k);
      glEnd();
    } else {
      float seHi, ceHi;
      sincosf(hi * kDegToRad, &seHi, &ceHi);
      const float thetaHi = (90 - hi) * kDegToRad;
      glBegin(GL_TRIANGLE_STRIP);
      // k = 0 and k = 2h both lie opposite the sun, at -pi and +pi, which closes the strip.
      for (int k = 0; k <= 2 * h; ++k) {
        EmitSample(seLo, ceLo, thetaLo, k);
        EmitSample(seHi, ceHi, thetaHi, k);
      }
      glEnd();
    }
  }
}

// NuvEngine's link options (--undefined of this name) keep this object, and with it the
// class registrations above, in every program linking the library.
extern "C" void NuvSkydomeStartUpAnchor() {}

}  // namespace nuv
