// The fog environment of a buffer.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <Nuv/NuvMisc.h>
#include <Nuv/NuvTexture.h>

namespace NUV_EXPORT nuv {

// ---------------------------------------------------------------------------------------
// Fog

enum TFogMode : std::uint8_t { fmLinear, fmExp, fmExp2 };
enum TFogDistance : std::uint8_t { fdDefault, fdEyeRadial, fdEyePlane };

/// The fog settings of a buffer; its owner must be a TNuvSceneBuffer. Fog shows only while
/// the buffer's FogEnable is set. Defaults: FogColor black, FogMode fmLinear from FogStart 10
/// to FogEnd 1000 (distances from the eye in scene units: no fog before FogStart, only fog
/// beyond FogEnd), FogDistance fdDefault (the driver's measure). For fmExp and fmExp2 the
/// density is FogColor's alpha (per scene unit), and FogStart and FogEnd play no part.
class TNuvFogEnvironment : public TNuvUpdateAbleObject {
public:
  explicit TNuvFogEnvironment(TPersistent* owner);
  TNuvColor* FogColor() const { return FFogColor.get(); }
  void SetFogColor(const TNuvColor* value);
  float FogStart() const { return FFogStart; }
  void SetFogStart(float value);
  float FogEnd() const { return FFogEnd; }
  void SetFogEnd(float value);
  TFogMode FogMode() const { return FFogMode; }
  void SetFogMode(TFogMode value);
  TFogDistance FogDistance() const { return FFogDistance; }
  void SetFogDistance(TFogDistance value);
  /// Whether every setting is at its default (then it is not streamed).
  bool IsAtDefaultValues() const;
  void SignalChange(TObject* sender) override;
  void Assign(TPersistent* source) override;
  /// Sends the settings to OpenGL when they changed since the last time, or when the
  /// buffer's context is new since then.
  void Apply();
  /// A new context holds OpenGL's own fog (exponential, density 1, black): the settings go
  /// to it at the next Apply. The buffer calls this for every context it creates.
  void ContextCreated() { FChanged = true; }

private:
  std::unique_ptr<TNuvColor> FFogColor;
  float FFogStart = 10, FFogEnd = 1000;
  TFogMode FFogMode = fmLinear;
  TFogDistance FFogDistance = fdDefault;
  bool FChanged = true;
};

}  // namespace nuv
