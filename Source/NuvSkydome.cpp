#include "NuvSkydome.h"

#include <algorithm>
#include <cmath>

#include "OpenGL12Calls.h"

namespace {

const struct TSkydomeStartUp {
  TSkydomeStartUp() { RegisterSceneObjectClass<TNuvSkyDome>("TNuvSkyDome"); }
} gSkydomeStartUp;

TVector Lerp4(const TVector& a, const TVector& b, float f) {
  return {a.X + (b.X - a.X) * f, a.Y + (b.Y - a.Y) * f, a.Z + (b.Z - a.Z) * f, a.W + (b.W - a.W) * f};
}

}  // namespace

// =======================================================================================
// TSkyDomeBand

TSkyDomeBand::TSkyDomeBand(TCollection* collection) : TCollectionItem(collection) {
  const auto changed = [this](TObject*) { NotifyDome(); };
  FStartColor = std::make_unique<TNuvColor>(this, ColorBlue, changed);
  FStopColor = std::make_unique<TNuvColor>(this, ColorBlue, changed);
}

TSkyDomeBand::~TSkyDomeBand() {
  FStartColor.reset();
  FStopColor.reset();
}

void TSkyDomeBand::NotifyDome() {
  if (!Collection()) return;
  if (auto* dome = dynamic_cast<TNuvBaseSceneObject*>(Collection()->GetOwner())) dome->GeometryChanged();
}

void TSkyDomeBand::SetStartAngle(float value) {
  FStartAngle = ClampSingle(value, -90, 90);
  if (FStartAngle > FStopAngle) FStopAngle = FStartAngle;
  NotifyDome();
}

void TSkyDomeBand::SetStopAngle(float value) {
  FStopAngle = ClampSingle(value, -90, 90);
  if (FStopAngle < FStartAngle) FStartAngle = FStopAngle;
  NotifyDome();
}

void TSkyDomeBand::SetStartColor(const TNuvColor* value) { FStartColor->Assign(const_cast<TNuvColor*>(value)); }
void TSkyDomeBand::SetStopColor(const TNuvColor* value) { FStopColor->Assign(const_cast<TNuvColor*>(value)); }

void TSkyDomeBand::SetSlices(int value) {
  FSlices = std::max(value, 3);
  NotifyDome();
}

void TSkyDomeBand::SetStacks(int value) {
  FStacks = std::max(value, 1);
  NotifyDome();
}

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

void TSkyDomeBand::EmitSubBand(float e0, float e1, const TVector& c0, const TVector& c1) const {
  const auto step = static_cast<float>(6.283185307179586 / FSlices);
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

void TSkyDomeStars::ScatterRandomStars(int count, TColor color, bool upperHalfOnly) {
  if (count <= 0) return;
  Reserve(Count() + count);
  for (int i = 0; i < count; ++i) {
    TSkyDomeStar* star = Add();
    // z, the sine of the elevation, is uniform: an even density over the sphere.
    const double u1 = Random();
    const double z = upperHalfOnly ? u1 : 2 * u1 - 1;
    star->RA = static_cast<float>(std::atan2(z, std::sqrt(1 - z * z)));
    const double u2 = Random();
    star->Dec = static_cast<float>(u2 * static_cast<double>(6.2831855f) - 3.14159265358979323846);
    star->Color = color;
  }
}

void TSkyDomeStars::ComputeDirections() {
  for (int i = 0; i < Count(); ++i) {
    TSkyDomeStar* star = Items(i);
    float sr, cr, sd, cd;
    sincosf(star->RA, &sr, &cr);
    sincosf(star->Dec, &sd, &cd);
    star->CachedDirection = {cd * cr, sd * cr, sr};
  }
}

void TSkyDomeStars::EmitGeometry(TRenderContextInfo& /*rci*/, bool twinkle) {
  if (Count() == 0) return;
  ComputeDirections();
  glPointSize(1.2f);
  bool open = false;
  TColor previous = 0;
  TVector rgba{};
  const auto twinkled = [&rgba] {
    const float f = 0.4f + 0.6f * static_cast<float>(Random());
    const float c[3] = {rgba.X * f, rgba.Y * f, rgba.Z * f};
    glColor3fv(c);
  };
  for (int i = 0; i < Count(); ++i) {
    const TSkyDomeStar* star = Items(i);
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

void TNuvSkyDome::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvSkyDome*>(source)) {
    FBands->Assign(src->FBands.get());
    FStars->Assign(src->FStars.get());
  }
  TNuvImmaterialSceneObject::Assign(source);
}

void TNuvSkyDome::EmitGeometry(TRenderContextInfo& rci) {
  FBands->EmitGeometry(rci);
  FStars->EmitGeometry(rci, (FOptions & sdoTwinkle) != 0);
}

void TNuvSkyDome::RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  TNuvSceneBuffer* buffer = rci.Scene ? rci.Scene->CurrentBuffer() : nullptr;
  TNuvCamera* camera = rci.Scene ? rci.Scene->CurrentCamera() : nullptr;
  // 95 % of the far clipping distance: inside the frustum, behind everything else.
  const float s = camera ? 0.95f * (camera->NearPlane() + camera->DepthOfView()) : 1.0f;

  glPushAttrib(GL_ENABLE_BIT);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_FOG);
  glDisable(GL_CULL_FACE);
  glDepthMask(GL_FALSE);
  // The camera's view alone: the placements of the dome's parents are dropped.
  if (rci.ModelView) glLoadMatrixf(&(*rci.ModelView)[0].X);
  SetPolygonModeCached(GL_FRONT_AND_BACK, GL_FILL);
  glTranslatef(rci.EyePosition.X, rci.EyePosition.Y, rci.EyePosition.Z);
  glScalef(s, s, s);
  // Orientation and scale of the dome about the eye; its position plays no part.
  const TMatrix& local = LocalMatrix();
  glTranslatef(-local[3].X, -local[3].Y, -local[3].Z);
  glMultMatrixf(&local[0].X);
  TMatrix modelView{};
  glGetFloatv(GL_MODELVIEW_MATRIX, &modelView[0].X);
  if (buffer) buffer->PushModelViewMatrix(modelView);
  struct TRestore {
    TNuvSceneBuffer* b;
    ~TRestore() {
      if (b) b->PopModelViewMatrix();
    }
  } restore{buffer};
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
    if ((FOptions & sdoTwinkle) || rci.EmitDirect)
      EmitGeometry(rci);  // the twinkle changes every frame
    else
      glCallList(CompiledList(rci));
  }
  attribs.Pop();
  if (renderChildren && Count() > 0) {
    glScalef(1 / s, 1 / s, 1 / s);
    RenderChildRange(0, Count() - 1, rci);
  }
}
