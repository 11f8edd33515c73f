// Light sources.
#pragma once

#include <Nuv/NuvEngineStartUp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <Nuv/NuvBaseSceneObject.h>

namespace NUV_EXPORT nuv {

// ---------------------------------------------------------------------------------------
// Light source

enum TLightStyle : std::uint8_t { lsSpot, lsOmni, lsParallel };

/// One OpenGL light; its place in the tree gives its position or direction. Owns its
/// colours and spot direction; its light number comes from the scene's registry.
/// Defaults: lsSpot (with SpotCutOff 180 it shines in every direction from Position),
/// Shining, Ambient (0, 0, 0, 1), Diffuse (1, 1, 1, 1), Specular (0, 0, 0, 1),
/// attenuation 1 + 0 d + 0 d^2, SpotExponent 0, SpotDirection (0, 0, -1). An lsParallel
/// light comes from infinitely far in the direction SpotDirection points to: SpotDirection
/// points towards the light (as OpenGL's GL_POSITION with w 0), so (0, 0, 1) lights the faces
/// that look towards +Z. It is turned with the light's absolute orientation; its Position
/// does not matter. A spot's SpotDirection is the other way: where it shines. A light shines only while it is in the
/// scene (under Objects() or Cameras()); the buffer adds AmbientColor (0.2 grey) to all.
class TNuvLightSource : public TNuvBaseSceneObject {
public:
  explicit TNuvLightSource(TComponent* owner);
  ~TNuvLightSource() override;

  TLightStyle LightStyle() const { return FLightStyle; }
  void SetLightStyle(TLightStyle value);
  bool Shining() const { return FShining; }
  void SetShining(bool value);
  TNuvColor* Ambient() const { return FAmbient.get(); }
  TNuvColor* Diffuse() const { return FDiffuse.get(); }
  TNuvColor* Specular() const { return FSpecular.get(); }
  void SetAmbient(const TNuvColor* value);
  void SetDiffuse(const TNuvColor* value);
  void SetSpecular(const TNuvColor* value);
  float ConstAttenuation() const { return FConstAttenuation; }
  void SetConstAttenuation(float value);
  float LinearAttenuation() const { return FLinearAttenuation; }
  void SetLinearAttenuation(float value);
  float QuadraticAttenuation() const { return FQuadraticAttenuation; }
  void SetQuadraticAttenuation(float value);
  /// Half angle of the spot cone, in degrees. Accepted only in 0..90 or exactly 180 (no
  /// cone); other values are ignored.
  float SpotCutOff() const { return FSpotCutOff; }
  void SetSpotCutOff(float value);
  float SpotExponent() const { return FSpotExponent; }
  void SetSpotExponent(float value);
  TNuvCoordinates* SpotDirection() const { return FSpotDirection.get(); }
  void SetSpotDirection(const TNuvCoordinates* value);
  /// GL_LIGHT0 + registry slot, given by the scene; 0 before the first registration.
  GLenum LightID() const { return FLightID; }
  void SetLightID(GLenum value) { FLightID = value; }

  GLuint CompiledList(TRenderContextInfo&) override { return 0; }
  void RenderContent(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  bool IntersectRay(const TVector&, const TVector&, TVector* = nullptr, TVector* = nullptr) override { return false; }
  std::unique_ptr<TNuvSilhouette> BuildSilhouette(const TSilhouetteRequest&) override { return nullptr; }
  void CoordinatesChanged(TNuvCoordinates* sender) override;

private:
  TLightStyle FLightStyle = lsSpot;
  bool FShining = true;
  std::unique_ptr<TNuvColor> FAmbient, FDiffuse, FSpecular;
  float FConstAttenuation = 1, FLinearAttenuation = 0, FQuadraticAttenuation = 0;
  float FSpotCutOff = 180, FSpotExponent = 0;
  std::unique_ptr<TNuvCoordinates> FSpotDirection;
  GLenum FLightID = 0;
};

}  // namespace nuv
