// The planet viewer's declared scene: every component of the main window that is not a
// widget, created in the declared order with the declared property values, and the steps
// of the window's handlers that act on them. No Qt here, so the off-screen snapshot uses
// the same declaration as the window.
#pragma once

#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "BaseClasses.h"
#include "NuvCadencer.h"
#include "NuvObjects.h"
#include "NuvScene.h"
#include "NuvSkydome.h"
#include "NuvTexture.h"
#include "PlanetData.h"

/// The date picker's declared value: 4 July 2003, 13:52:22.
constexpr double kDeclaredPickerDateTime = 37806.5780379167;

/// The declared components. All are owned by `owner` (the window, or a plain component
/// for the snapshot); the scene objects belong to the scene's tree as declared.
class TPlanetScene {
public:
  explicit TPlanetScene(TComponent* owner);
  ~TPlanetScene();

  TNuvScene* NuvScene1 = nullptr;
  TNuvSkyDome* sdSky = nullptr;
  TNuvSphere* sphEarth = nullptr;
  TNuvLightSource* lsSun = nullptr;
  TNuvPoints* ptsLocations = nullptr;
  TNuvCamera* NuvCamera1 = nullptr;
  TNuvCadencer* NuvCadencer1 = nullptr;
  TNuvMaterialLibrary* NuvMaterialLibrary1 = nullptr;
  std::unique_ptr<TMarkerList> Markers;

  // The creation handler's steps, in their order.
  void CreateMarkers() { Markers = std::make_unique<TMarkerList>(); }
  /// "Earth" from `textureFile`, loaded at once, worn by the globe.
  void AddEarthMaterial(const std::string& textureFile);
  void ScatterStars() { sdSky->Stars()->ScatterRandomStars(1000, 0x00FFFFFF, false); }
  void LoadMarkerFile(const std::string& markerFile) { LoadMarkers(*Markers, markerFile); }
  /// The points of the markers dated before `pickedDateTime`.
  void RebuildMarkerPoints(double pickedDateTime);
  /// The sun light placed for `utc`.
  void UpdateSun(double utc);

  /// The cadencer's progress handler: the globe turns 15 degrees per second of cadencer time.
  void Spin(double newTime) { sphEarth->SetTurnAngle(static_cast<float>(15 * newTime)); }
  void SetMarkerStyle(TNuvPointStyle style) { ptsLocations->SetStyle(style); }
  /// Frees the markers (the destroy handler).
  void ClearAllMarkers();

private:
  void DeclareSky(TComponent* owner);
  void DeclareEarth(TComponent* owner);
  void DeclareCamera(TComponent* owner);
};

/// What one off-screen frame shows.
struct TSnapshotSettings {
  std::string MarkersFile = "Locations.txt";
  std::string TextureFile = "Earth.jpg";
  double PickedDateTime = kDeclaredPickerDateTime;
  double Utc = 0;
  std::optional<TNuvPointStyle> Style;
  double Time = 0;  // cadencer time of the one step
  int Width = 483, Height = 462;
};

/// Builds the declared scene, runs the creation handler's steps with these settings,
/// takes one cadencer step and renders one frame off screen. Returns the picture as RGBA
/// rows, top row first. Needs a platform context class registered with the manager.
std::vector<std::uint8_t> RenderPlanetSnapshot(const TSnapshotSettings& settings);

/// A data file by name: the working directory first, then where the program's data is
/// installed or built into. Returns `name` unchanged when neither has it.
std::string FindPlanetDataFile(const std::string& name);
