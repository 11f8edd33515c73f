/*
 * Keeps a buffer's fog settings and sends them to OpenGL only when needed. The scalar setters hand
 * StoreAndSignal a callback to SignalChange, which raises FChanged before passing the notice on.
 * Apply returns early while that flag is down; otherwise it sends the whole group inside an
 * activated context and lowers the flag.
 */
#include <Nuv/NuvFog.h>

#include <Nuv/NuvBuffer.h>
#include <Nuv/NuvStore.h>
#include "OpenGL12Calls.h"
#include <Nuv/XOpenGL.h>

namespace nuv {

// The assertions of the scene family name its unit, Source/NuvScene.
#undef NUV_ASSERTION_FILE
#define NUV_ASSERTION_FILE "Source/NuvScene.cpp"

// =======================================================================================
// Fog environment

TNuvFogEnvironment::TNuvFogEnvironment(TPersistent* owner) : TNuvUpdateAbleObject(owner) {
  // Apply casts Owner() statically and relies on this check. A null owner is refused too, since
  // dynamic_cast then yields null.
  if (!dynamic_cast<TNuvSceneBuffer*>(owner)) throw EConvertError("Invalid class typecast");
  FFogColor = std::make_unique<TNuvColor>(this);
  FFogColor->SetInitialColor(ColorBlack);
}

void TNuvFogEnvironment::SetFogColor(const TNuvColor* value) {
  if (!value) return;
  FFogColor->Assign(const_cast<TNuvColor*>(value));
}

void TNuvFogEnvironment::SetFogStart(float value) {
  StoreAndSignal(FFogStart, value, [this] { SignalChange(this); });
}
void TNuvFogEnvironment::SetFogEnd(float value) { StoreAndSignal(FFogEnd, value, [this] { SignalChange(this); }); }
void TNuvFogEnvironment::SetFogMode(TFogMode value) {
  StoreAndSignal(FFogMode, value, [this] { SignalChange(this); });
}
void TNuvFogEnvironment::SetFogDistance(TFogDistance value) {
  StoreAndSignal(FFogDistance, value, [this] { SignalChange(this); });
}

// The comparisons are exact, so these literals must stay equal to the member initialisers and to
// the constructor's black.
bool TNuvFogEnvironment::IsAtDefaultValues() const {
  return Vec4Equal(FFogColor->Color(), ColorBlack) && FFogStart == 10 && FFogEnd == 1000 && FFogMode == fmLinear &&
         FFogDistance == fdDefault;
}

void TNuvFogEnvironment::SignalChange(TObject* sender) {
  FChanged = true;
  TNuvUpdateAbleObject::SignalChange(sender);
}

void TNuvFogEnvironment::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TNuvFogEnvironment*>(source);
  if (!src) return TNuvUpdateAbleObject::Assign(source);
  FFogColor->SetInitialColor(src->FFogColor->Color());
  // The scalar fields bypass their setters, so their change is announced once, after the whole set
  // is consistent.
  FFogStart = src->FFogStart;
  FFogEnd = src->FFogEnd;
  FFogMode = src->FFogMode;
  FFogDistance = src->FFogDistance;
  FChanged = true;
  SignalChange(this);
}

void TNuvFogEnvironment::Apply() {
  auto* buffer = static_cast<TNuvSceneBuffer*>(Owner());
  // Without a context FChanged stays up, so the settings wait for a later Apply.
  if (!FChanged || !buffer->RenderingContext()) return;
  TNuvContext* context = buffer->RenderingContext();
  context->Activate();
  // The destructor runs on every way out, exceptions included, so Activate is always paired with
  // Deactivate.
  struct Done {
    TNuvContext* c;
    bool& changed;
    ~Done() {
      changed = false;
      c->Deactivate();
    }
  } done{context, FChanged};
  // Indexed by the value of TFogMode, so the order must match that enum.
  static const GLint modes[] = {GL_LINEAR, GL_EXP, GL_EXP2};
  glFogi(GL_FOG_MODE, modes[FFogMode]);
  if (FFogMode != fmLinear) glFogf(GL_FOG_DENSITY, FFogColor->Color().W);
  glFogfv(GL_FOG_COLOR, &FFogColor->Color().X);
  glFogf(GL_FOG_START, FFogStart);
  glFogf(GL_FOG_END, FFogEnd);
  if (GLExt.NV_fog_distance) {
    static GLint defaultMode = -1;
    switch (FFogDistance) {
      case fdEyeRadial: glFogi(GL_FOG_DISTANCE_MODE_NV, GL_EYE_RADIAL_NV); break;
      case fdEyePlane: glFogi(GL_FOG_DISTANCE_MODE_NV, GL_EYE_PLANE_ABSOLUTE_NV); break;
      case fdDefault:
        if (defaultMode < 0)
          glGetIntegerv(GL_FOG_DISTANCE_MODE_NV, &defaultMode);
        else
          glFogi(GL_FOG_DISTANCE_MODE_NV, defaultMode);
        break;
      default: NUV_ASSERT_RULE(false, "the fog distance must be one of the declared modes");
    }
  }
}

}  // namespace nuv
