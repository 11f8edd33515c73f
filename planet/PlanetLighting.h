// The planet viewer's realistic lighting: the day side at the globe texture's own colours,
// a twilight that follows the sun's elevation at every pixel, a moonlit night side with the
// city lights at their picture's brightness, and a thin atmosphere along the sunlit limb.
// Fixed-function means only: the sun's elevation per pixel comes from object-linear
// texture-coordinate generation against the sun direction, looked up in ramps of light by
// elevation on a second texture unit.
#pragma once

#include <array>

#include <Nuv/NuvScene.h>

class TPlanetScene;
namespace nuv {
class TNuvLibMaterial;
}

/// Light of a place by the sine of the sun's elevation there (1 overhead, 0 on the horizon,
/// -1 underfoot), as RGB factors of 0 to 1.
struct TPlanetLight {
  /// The globe texture's share: 1 in daylight (from a few degrees above the horizon), through
  /// the twilight to the moonlit night.
  static std::array<float, 3> Surface(float sine);
  /// The city lights' share: 0 while the sun is up, 1 once it is a few degrees below the horizon.
  static float CityLights(float sine);
  /// The atmosphere's glow at the limb, colour times strength.
  static std::array<float, 3> Atmosphere(float sine);
  /// The faint light of the night side's dark sea and land, added where the surface share is
  /// below 1 (by its complement), so that the outline shows against the sky.
  static constexpr std::array<float, 3> NightGlow{0.012f, 0.02f, 0.045f};
};

/// The realistic lighting of a planet scene: one scene object among the globe's children,
/// before its markers, drawing over the globe's own triangles what the declared lighting drew;
/// made while the flat map is shown, among the map's children over the map's mesh (PlanetMap.h).
/// Owns nothing but that object's behaviour: the object and the two ramp materials belong to
/// the scene's components and library. Hidden, the scene draws as declared.
class TPlanetLighting {
public:
  /// Creates the ramps and the scene object (shown).
  explicit TPlanetLighting(TPlanetScene& planet);
  ~TPlanetLighting();
  TPlanetLighting(const TPlanetLighting&) = delete;
  TPlanetLighting& operator=(const TPlanetLighting&) = delete;

  bool Visible() const { return FObject->Visible(); }
  void SetVisible(bool value) { FObject->SetVisible(value); }

private:
  void Render(nuv::TRenderContextInfo& rci);
  void RenderSurface(nuv::TRenderContextInfo& rci, const nuv::TVector& sun);
  void RenderAtmosphere(nuv::TRenderContextInfo& rci, const nuv::TVector& sun);

  TPlanetScene& FPlanet;
  nuv::TNuvDirectOpenGL* FObject = nullptr;
  nuv::TNuvLibMaterial* FSurfaceRamp = nullptr;
  nuv::TNuvLibMaterial* FLightsRamp = nullptr;
};
