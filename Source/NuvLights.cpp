/*
 * Keeps the settings of one OpenGL light as an object of the scene tree and signals edits made to
 * them. It draws nothing itself and sends no light state to OpenGL: rendering only passes on to
 * the children. The colours and the spot direction are owned objects whose values are copied in,
 * and a change of the direction comes back through CoordinatesChanged. A static object registers
 * the class at start-up.
 */
#include <Nuv/NuvLights.h>

#include <Nuv/NuvScene.h>
#include <Nuv/NuvStore.h>
#include "OpenGL12Calls.h"
#include <Nuv/XOpenGL.h>

namespace nuv {

// =======================================================================================
// Light source

TNuvLightSource::TNuvLightSource(TComponent* owner) : TNuvBaseSceneObject(owner) {
  FAmbient = std::make_unique<TNuvColor>(this);
  FAmbient->SetInitialColor(ColorBlack);
  FDiffuse = std::make_unique<TNuvColor>(this);
  FDiffuse->SetInitialColor(ColorWhite);
  FSpecular = std::make_unique<TNuvColor>(this);
  FSpecular->SetInitialColor(ColorBlack);
  // With w 0 this is a direction, so moving the light does not change it.
  FSpotDirection = std::make_unique<TNuvCoordinates>(this, TVector{0, 0, -1, 0}, ckVector);
}

TNuvLightSource::~TNuvLightSource() {
  // Leave the registry while this is still a light: the base destructor no longer knows.
  if (Scene()) Scene()->UnregisterLight(this);
}

void TNuvLightSource::SetLightStyle(TLightStyle value) {
  StoreAndSignal(FLightStyle, value, [this] { SignalChange(this); });
}

void TNuvLightSource::SetShining(bool value) {
  StoreAndSignal(FShining, value, [this] { SignalChange(this); });
}

// Copies the value into the owned colour, so pointers handed out by Ambient() stay valid; value
// must not be null.
void TNuvLightSource::SetAmbient(const TNuvColor* value) { FAmbient->SetColor(value->Color()); }
void TNuvLightSource::SetDiffuse(const TNuvColor* value) { FDiffuse->SetColor(value->Color()); }
void TNuvLightSource::SetSpecular(const TNuvColor* value) { FSpecular->SetColor(value->Color()); }

void TNuvLightSource::SetConstAttenuation(float value) {
  StoreAndSignal(FConstAttenuation, value, [this] { SignalChange(this); });
}
void TNuvLightSource::SetLinearAttenuation(float value) {
  StoreAndSignal(FLinearAttenuation, value, [this] { SignalChange(this); });
}
void TNuvLightSource::SetQuadraticAttenuation(float value) {
  StoreAndSignal(FQuadraticAttenuation, value, [this] { SignalChange(this); });
}
void TNuvLightSource::SetSpotExponent(float value) {
  StoreAndSignal(FSpotExponent, value, [this] { SignalChange(this); });
}

void TNuvLightSource::SetSpotCutOff(float value) {
  // Naming the accepted values and negating the test also drops NaN, for which these comparisons
  // are all false.
  if (!((value >= 0 && value <= 90) || value == 180)) return;
  StoreAndSignal(FSpotCutOff, value, [this] { SignalChange(this); });
}

void TNuvLightSource::SetSpotDirection(const TNuvCoordinates* value) {
  FSpotDirection->Assign(const_cast<TNuvCoordinates*>(value));
  // The source may carry another w, so it is set back to 0 to keep this a direction and not a
  // point.
  FSpotDirection->SetCoordinate(3, 0);
  SignalChange(this);
}

void TNuvLightSource::RenderContent(TRenderContextInfo& rci, bool /*renderSelf*/, bool renderChildren) {
  if (renderChildren && Count() > 0) RenderChildRange(0, Count() - 1, rci);
}

void TNuvLightSource::CoordinatesChanged(TNuvCoordinates* sender) {
  TNuvBaseSceneObject::CoordinatesChanged(sender);
  // Turning the beam counts as a change of placement, just as moving the light does.
  if (sender == FSpotDirection.get()) PlacementChanged();
}

// =======================================================================================
// Start-up: the unit's streamable classes, so declarations can name them

namespace {

const struct TNuvLightsStartUp {
  TNuvLightsStartUp() {
    RegisterSceneObjectClass<TNuvLightSource>();
  }
} gLightsStartUp;

}  // namespace

// Named by the hub unit's start-up anchor, so that a program linking the library keeps
// this object, and with it the registrations above.
extern "C" void NuvLightsStartUpAnchor() {}

}  // namespace nuv
