/*
 * Holds colours and face properties, reports their changes to the owner, and sends them to OpenGL
 * through a record of what was sent last. Edits end in SignalChange, while SetInitialColor stays
 * silent, so compound edits copy silently and signal once. Apply passes the stored values to the
 * cached setters, which skip calls that would repeat the record. The records and their stamp are
 * process-wide, so OpenGL state changed by other means calls for the reset functions.
 */
#include <Nuv/NuvColor.h>

#include <Nuv/NuvStore.h>

#include <algorithm>
#include <cstring>

#include "OpenGL12Calls.h"

namespace nuv {

// The assertions of the texture family name its unit, Source/NuvTexture.
#undef NUV_ASSERTION_FILE
#define NUV_ASSERTION_FILE "Source/NuvTexture.cpp"

// =======================================================================================
// TNuvColor

TNuvColor::TNuvColor(TPersistent* owner) : TNuvUpdateAbleObject(owner) { SetInitialColor(ColorBlack); }

// The delegated constructor sets black first. The handler is installed after the initial colour,
// and neither step signals.
TNuvColor::TNuvColor(TPersistent* owner, const TVector& initial, TNotifyEvent onChange) : TNuvColor(owner) {
  SetInitialColor(initial);
  OnChanged = std::move(onChange);
}

void TNuvColor::SetColor(const TVector& color) {
  StoreAndSignal<srAlways>(FColor, color, [this] { SignalChange(this); });
}

// The index follows the RGBA order, 0 for red to 3 for alpha. Writing an equal value is silent.
void TNuvColor::SetChannel(int index, float value) {
  if (FColor[index] == value) return;
  FColor[index] = value;
  SignalChange(this);
}

void TNuvColor::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TNuvColor*>(source)) {
    // Only the channels are copied; OnChanged stays that of this colour. The signal goes out even
    // when both colours were equal.
    FColor = src->FColor;
    SignalChange(this);
    return;
  }
  TNuvUpdateAbleObject::Assign(source);
}

void TNuvColor::SignalChange(TObject* sender) {
  // A colour without an owner reports nothing, not even through the base class. Otherwise a
  // geometry owner is told first, so its display list is already marked when the general
  // notification runs.
  if (!Owner()) return;
  if (auto* geometryOwner = dynamic_cast<INuvGeometryOwner*>(Owner())) geometryOwner->OwnedGeometryChanged();
  TNuvUpdateAbleObject::SignalChange(sender);
}

void TNuvColor::DefineProperties(TFiler& filer) {
  filer.DefineBinaryProperty(
      "Color",
      [this](TStream& stream) {
        // A shorter payload fills only the channels it covers.
        float channels[4] = {FColor.X, FColor.Y, FColor.Z, FColor.W};
        const std::int64_t got = stream.Read(channels, sizeof channels);
        // Copies just the bytes received: a 12-byte payload replaces red, green and blue and keeps
        // alpha. A negative result counts as zero, as it would become a huge size after the cast.
        // Reading does not signal.
        std::memcpy(&FColor.X, channels, static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
      },
      [this](TStream& stream) { stream.WriteBuffer(&FColor.X, 16); }, true);
}

// =======================================================================================
// TNuvFaceProperties

TNuvFaceProperties::TNuvFaceProperties(TPersistent* owner)
    : TNuvUpdateAbleObject(owner),
      FAmbient(this, ColorGray20),
      FDiffuse(this, ColorGray80),
      FSpecular(this, ColorBlack),
      FEmission(this, ColorBlack) {}

// Copies the channels, not the object, so the caller keeps its colour. The value must not be null.
// The silent copy leaves one signal, sent by the face properties themselves.
void TNuvFaceProperties::SetOwnedColor(TNuvColor& target, const TNuvColor* value) {
  target.SetInitialColor(value->Color());
  SignalChange(this);
}

void TNuvFaceProperties::SetShininess(int value) {
  // OpenGL accepts 0 to 128, which also fits the byte it is stored in; 200 becomes 128.
  value = std::clamp(value, 0, 128);
  StoreAndSignal(FShininess, static_cast<std::uint8_t>(value), [this] { SignalChange(this); });
}

void TNuvFaceProperties::SetPolygonMode(TPolygonMode value) {
  StoreAndSignal(FPolygonMode, value, [this] { SignalChange(this); });
}

void TNuvFaceProperties::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TNuvFaceProperties*>(source);
  // Null or a source of another class is ignored, without falling back to the base class.
  if (!src) return;
  // Silent copies, so that the whole assignment causes one signal at the end instead of one per
  // colour.
  FAmbient.SetInitialColor(src->FAmbient.Color());
  FDiffuse.SetInitialColor(src->FDiffuse.Color());
  FSpecular.SetInitialColor(src->FSpecular.Color());
  FShininess = src->FShininess;
  FPolygonMode = src->FPolygonMode;
  FEmission.SetInitialColor(src->FEmission.Color());
  SignalChange(this);
}

void TNuvFaceProperties::Apply(unsigned face, bool lighting) {
  // Unlit drawing uses the current colour, which has no face and does not pass through the
  // material cache.
  if (lighting)
    SetMaterialColorsCached(face, FEmission.Color(), FAmbient.Color(), FDiffuse.Color(), FSpecular.Color(),
                            FShininess);
  else
    glColor4fv(&FDiffuse.Color().X);
  // Indexed by TPolygonMode, so the order must match pmFill, pmLines, pmPoints, and a new mode
  // needs an entry here.
  static const GLenum modes[] = {GL_FILL, GL_LINE, GL_POINT};
  SetPolygonModeCached(face, modes[FPolygonMode]);
}

// =======================================================================================
// Material colour and polygon mode caches (one set for the current context)

namespace {

struct TMaterialRecord {
  TVector Emission, Ambient, Diffuse, Specular;
  int Shininess;
};
TMaterialRecord gMaterialCache[2];  // [0] front, [1] back and front-and-back
// 0 is none of the OpenGL polygon modes, so it stands for unknown and makes the next set go
// through.
unsigned gPolygonMode[2] = {0, 0};  // [0] front, [1] back
std::uint64_t gCacheStamp = 1;

TMaterialRecord& RecordFor(unsigned face) { return gMaterialCache[face == GL_FRONT ? 0 : 1]; }

// Compares bits, not numbers: 0 and -0 count as different and merely cost an extra call. Alpha is
// left out because OpenGL takes the alpha of a lit vertex from the diffuse colour alone.
bool SameRGB(const TVector& a, const TVector& b) { return std::memcmp(&a, &b, 3 * sizeof(float)) == 0; }
bool SameRGBA(const TVector& a, const TVector& b) { return std::memcmp(&a, &b, 4 * sizeof(float)) == 0; }

}  // namespace

// Each property is compared and sent on its own, so changing only the diffuse colour costs one
// OpenGL call and moves the stamp by one. With nothing changed the stamp stays, which lets a
// caller detect that the records are as before.
void SetMaterialColorsCached(unsigned face, const TVector& emission, const TVector& ambient, const TVector& diffuse,
                             const TVector& specular, int shininess) {
  TMaterialRecord& r = RecordFor(face);
  if (shininess != r.Shininess) {
    glMateriali(face, GL_SHININESS, shininess);
    r.Shininess = shininess;
    ++gCacheStamp;
  }
  if (!SameRGB(emission, r.Emission)) {
    glMaterialfv(face, GL_EMISSION, &emission.X);
    r.Emission = emission;
    ++gCacheStamp;
  }
  // A change in alpha alone is not sent for this colour, nor for emission and specular.
  if (!SameRGB(ambient, r.Ambient)) {
    glMaterialfv(face, GL_AMBIENT, &ambient.X);
    r.Ambient = ambient;
    ++gCacheStamp;
  }
  // Diffuse is compared with alpha, since that decides the transparency of lit surfaces.
  if (!SameRGBA(diffuse, r.Diffuse)) {
    glMaterialfv(face, GL_DIFFUSE, &diffuse.X);
    r.Diffuse = diffuse;
    ++gCacheStamp;
  }
  if (!SameRGB(specular, r.Specular)) {
    glMaterialfv(face, GL_SPECULAR, &specular.X);
    r.Specular = specular;
    ++gCacheStamp;
  }
}

void SetMaterialAlphaCached(unsigned face, float alpha) {
  TMaterialRecord& r = RecordFor(face);
  if (alpha == r.Diffuse.W) return;
  r.Diffuse.W = alpha;
  ++gCacheStamp;
  // OpenGL has no call for alpha alone, so the recorded RGB goes out with it.
  glMaterialfv(face, GL_DIFFUSE, &r.Diffuse.X);
}

void ResetMaterialColorCache() {
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, &ColorGray20.X);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, &ColorGray80.X);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, &ColorBlack.X);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, &ColorBlack.X);
  glMateriali(GL_FRONT_AND_BACK, GL_SHININESS, 0);
  // A pattern no colour uses, so the next set always reaches OpenGL.
  ++gCacheStamp;
  for (auto& r : gMaterialCache) {
    std::memset(static_cast<void*>(&r), 0x7F, sizeof r);
    // Zero was just sent to OpenGL, so unlike the colours this record is accurate, and a following
    // shininess of 0 needs no call.
    r.Shininess = 0;
  }
}

// Front and back are tracked separately; another face value is ignored.
void SetPolygonModeCached(unsigned face, unsigned mode) {
  if (face == GL_FRONT || face == GL_BACK) {
    unsigned& cached = gPolygonMode[face == GL_FRONT ? 0 : 1];
    if (cached != mode) {
      glPolygonMode(face, mode);
      ++gCacheStamp;
    }
    cached = mode;
  } else if (face == GL_FRONT_AND_BACK) {
    // One differing side is enough to send both: with front at GL_LINE and back at GL_FILL, asking
    // for GL_FILL on both makes a single call.
    if (gPolygonMode[0] != mode || gPolygonMode[1] != mode) {
      glPolygonMode(face, mode);
      ++gCacheStamp;
    }
    gPolygonMode[0] = gPolygonMode[1] = mode;
  }
}

void ResetPolygonModeCache() {
  // Makes no OpenGL call; it only forgets the modes, so that the next set for either side is sent.
  gPolygonMode[0] = gPolygonMode[1] = 0;
  ++gCacheStamp;
}

std::uint64_t MaterialCacheStamp() { return gCacheStamp; }

}  // namespace nuv
