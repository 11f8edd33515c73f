// The planet viewer's declared scene: every component of the main window that is not a
// widget, created in the declared order with the declared property values, the viewer's
// declared settings, the creation handler's sequence and the steps of the window's handlers
// that act on them. No Qt here, so the off-screen snapshot uses the same declaration as the
// window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <utility>

#include <Nuv/BaseClasses.h>
#include <Nuv/NuvCadencer.h>
#include <Nuv/NuvObjects.h>
#include <Nuv/NuvScene.h>
#include <Nuv/NuvSkydome.h>
#include <Nuv/NuvTexture.h>
#include "MarkerIndex.h"
#include "PlanetData.h"

class TPlanetLighting;

/// The date picker's declared value: 4 July 2003, 13:52:22.
constexpr double kDeclaredPickerDateTime = 37806.5780379167;
/// The scene viewer's declared size: the window's client area under its tool bar.
constexpr int kDeclaredViewerWidth = 483, kDeclaredViewerHeight = 462;
/// Above this many shown markers the points draw only the nearest marker of each screen cell.
constexpr int kMarkerReductionThreshold = 50'000;

class TPlanetMap;

/// How the Earth is shown: the declared globe, or a flat map in the equirectangular
/// projection (PlanetMap.h).
enum class TProjection { Globe, Rectangular };

/// What a run of the viewer is told beyond its declaration. The window and the snapshot
/// both hand these to TPlanetScene, so an option is added once: here, and where
/// TPlanetScene applies it (FormCreate, PlaceSun or ApplyChoices).
struct TPlanetSceneOptions {
  std::string MarkersFile = "Locations.txt";
  std::string TextureFile = "Earth.jpg";
  /// As if the user had picked it; empty keeps the points of the picker's declared value.
  std::optional<double> PickedDateTime;
  /// Fixed UTC time of the sun; the clock's current time when empty.
  std::optional<double> Utc;
  /// As if the menu had been used; empty keeps the declared psRound.
  std::optional<nuv::TNuvPointStyle> Style;
  /// The sun at its true place (seasons, equation of time) instead of the declared sun on
  /// the equator; as if "True Sun" in "View" had been checked.
  bool TrueSun = false;
  /// City lights on the night side, as if "City Lights" in "View" had been checked.
  bool CityLights = false;
  /// The city-lights picture, of the globe texture's projection.
  std::string NightTextureFile = "EarthNight.jpg";
  /// The realistic lighting (PlanetLighting.h) instead of the declared one, as if "Realistic
  /// Lighting" in "View" had been checked.
  bool RealisticLighting = false;
  /// The globe's pictures stay decoded in memory once loaded, as the window declares them.
  /// False keeps only their file names after the first upload (read ahead, so a bad file
  /// fails as early; a later upload reads the file again): the off-screen frames, which
  /// upload once, so hold no picture beside the driver's copy.
  bool KeepTexturePictures = true;
  /// The camera's start (PlanetView.h): looking at this latitude and longitude (degrees) of
  /// the globe as the first frame shows it; empty keeps the declared place.
  std::optional<std::pair<double, double>> LookAt;
  /// The camera's start distance from the globe's centre, in globe radii; empty keeps the
  /// declared 2.
  std::optional<double> Distance;
  /// Marker names beside their markers (PlanetLabels.h), as if "Labels" in "View" had been checked.
  bool Labels = false;
  /// Great-circle arcs from this CSV file (PlanetArcs.h); none when empty.
  std::string ArcsFile;
  /// A cloud map shown over the globe (PlanetClouds.h), as if "Clouds" in "View" had been
  /// checked; none when empty.
  std::string CloudsFile;
  /// The globe as declared, or the flat map (ApplyChoices shows it).
  TProjection Projection = TProjection::Globe;
};

class TPlanetLabels;

/// The planet viewer's scene: the declared components (all owned by `owner`: the window's
/// component owner, or a plain component for the snapshot; the scene objects belong to the
/// scene's tree as declared), the viewer's declared settings, the creation handler's
/// sequence and the handlers' steps on the scene. The window and the snapshot both build
/// one and nothing else declares these, so the snapshot shows what the window's first frame
/// shows.
class TPlanetScene {
public:
  explicit TPlanetScene(nuv::TComponent* owner, const TPlanetSceneOptions& options = {});
  ~TPlanetScene();

  const TPlanetSceneOptions Options;

  nuv::TNuvScene* NuvScene1 = nullptr;
  nuv::TNuvSkyDome* sdSky = nullptr;
  nuv::TNuvSphere* sphEarth = nullptr;
  nuv::TNuvLightSource* lsSun = nullptr;
  nuv::TNuvPoints* ptsLocations = nullptr;
  nuv::TNuvCamera* NuvCamera1 = nullptr;
  nuv::TNuvCadencer* NuvCadencer1 = nullptr;
  nuv::TNuvMaterialLibrary* NuvMaterialLibrary1 = nullptr;
  std::unique_ptr<TMarkerList> Markers;
  /// The night side's second pass, a child of sphEarth after the declared ones; created when
  /// city lights are first turned on.
  nuv::TNuvDirectOpenGL* dglCityLights = nullptr;
  /// Device pixels per logical pixel of the screen the scene is shown on (ScaleToScreen).
  double PixelScale = 1;
  /// The labels' pass, the object root's last child, and their layout (PlanetLabels.h);
  /// made when labels are first turned on.
  nuv::TNuvDirectOpenGL* dglLabels = nullptr;
  std::unique_ptr<TPlanetLabels> LabelLayer;
  /// The arcs' pass, a child of sphEarth, or of the flat map's mesh once the map is shown
  /// (PlanetArcs.h); made by AddArcs.
  nuv::TNuvDirectOpenGL* dglArcs = nullptr;
  /// The clouds' pass, after sphEarth in the object root (PlanetClouds.h).
  nuv::TNuvDirectOpenGL* dglClouds = nullptr;
  /// The flat map, once ShowMap has made it (the globe and the sky are hidden then).
  std::unique_ptr<TPlanetMap> Map;

  /// The picked date of the shown points, and a count of RebuildMarkerPoints and
  /// ClearAllMarkers calls: picking (PlanetPick.h) rebuilds PickIndex when it has changed.
  double PointsDate = kDeclaredPickerDateTime;
  unsigned PointsGeneration = 0, PickIndexGeneration = 0;
  TMarkerIndex PickIndex;

  /// The viewer's declared settings on any viewer with SetCamera and Buffer (the window's
  /// TNuvSceneViewer, the snapshot's TNuvMemoryViewer): camera NuvCamera1, then the buffer's.
  template <class TViewer> void DeclareViewer(TViewer& viewer) const {
    viewer.SetCamera(NuvCamera1);
    DeclareBuffer(*viewer.Buffer());
  }
  /// The viewer buffer's declared settings: background clBlack, ambient (0.45, 0.45, 0.45, 1).
  static void DeclareBuffer(nuv::TNuvSceneBuffer& buffer);

  /// The creation handler's sequence, in its order: markers list, "Earth" material from
  /// Options.TextureFile on the globe, stars, markers from Options.MarkersFile, points for the
  /// picker's declared value, `setPickerToNow` (the window's picker step; raises no change),
  /// PlaceSun. A failing step raises and the later steps do not run.
  void FormCreate(const std::function<void()>& setPickerToNow = {});
  /// Options.Style and Options.PickedDateTime applied to the scene, as the menu and the picker
  /// would apply them. The window applies them through those controls instead.
  void ApplyChoices();
  /// The sun light placed for Options.Utc, or for now (the sun timer's step).
  void PlaceSun() { UpdateSun(SunTime()); }
  double SunTime() const;

  // The handlers' steps.
  void CreateMarkers() { Markers = std::make_unique<TMarkerList>(); }
  /// "Earth" from `textureFile`, loaded at once, worn by the globe.
  void AddEarthMaterial(const std::string& textureFile);
  /// A library material with the picture of `fileName`, held as
  /// Options.KeepTexturePictures says: kept, it is read at once (raising if it does not
  /// load); not kept, a missing file raises at once and the picture is decoded on a worker
  /// thread for the first upload (which raises for a file that does not decode).
  nuv::TNuvLibMaterial* AddPictureMaterial(const std::string& name, const std::string& fileName);
  /// Sends the library's picture-file textures to the current context now (an off-screen
  /// frame does before it draws).
  void UploadPictures();
  void ScatterStars() { sdSky->Stars()->ScatterRandomStars(1000, 0x00FFFFFF, false); }
  void LoadMarkerFile(const std::string& markerFile) { LoadMarkers(*Markers, markerFile); }
  /// The points of the markers dated before `pickedDateTime`. Above
  /// kMarkerReductionThreshold of them, the points go cell by cell of the globe (marker
  /// order within a cell) with their colours packed (the points' PackedColors, Colors left
  /// empty) and the cells handed to the points, so that a frame passes over the cells it
  /// cannot show.
  void RebuildMarkerPoints(double pickedDateTime);
  /// The sun light placed for `utc`: the declared SunDirection, or TrueSunDirection while
  /// TrueSun() is on.
  void UpdateSun(double utc);
  bool TrueSun() const { return FTrueSun; }
  /// Switches the true sun on or off and places the sun again.
  void SetTrueSun(bool value);
  bool CityLights() const { return dglCityLights && dglCityLights->Visible(); }
  /// Shows or hides the city lights; the first time on, loads Options.NightTextureFile (a
  /// file that does not load raises, naming it, and the lights stay off).
  void SetCityLights(bool value);
  /// The city-lights picture's material once the lights have been turned on, else none.
  nuv::TNuvLibMaterial* NightMaterial() const { return FNight; }
  bool RealisticLighting() const;
  /// Switches between the realistic lighting and the declared one; the first time on,
  /// creates its ramps and its scene object among the globe's children.
  void SetRealisticLighting(bool value);

  /// The cadencer's progress handler: the globe turns 15 degrees per second of cadencer time.
  void Spin(double newTime) { sphEarth->SetTurnAngle(static_cast<float>(15 * newTime)); }
  void SetMarkerStyle(nuv::TNuvPointStyle style);
  /// Shows the flat map instead of the globe (once; the map follows the markers, their
  /// style, the sun and the city lights from then on; the realistic lighting, the labels,
  /// the arcs and the clouds made after it show on the map). ApplyChoices shows it first.
  void ShowMap();
  /// Frees the markers (the destroy handler).
  void ClearAllMarkers();

private:
  void RenderCityLights(nuv::TRenderContextInfo& rci);
  nuv::TComponent* FOwner;
  bool FTrueSun = false;
  nuv::TNuvLibMaterial* FNight = nullptr;
  nuv::TNuvLibMaterial* FTwilight = nullptr;
  std::unique_ptr<TPlanetLighting> FLighting;
  void DeclareSky(nuv::TComponent* owner);
  void DeclareEarth(nuv::TComponent* owner);
  void DeclareCamera(nuv::TComponent* owner);
};

/// What one off-screen frame shows: the options, one cadencer step at `Time` seconds, the size.
struct TSnapshotSettings : TPlanetSceneOptions {
  double Time = 0;
  int Width = kDeclaredViewerWidth, Height = kDeclaredViewerHeight;
};

/// Builds the scene, runs its creation sequence and choices, takes one cadencer step,
/// calls `beforeRender` (if any) and renders one frame off screen with the declared viewer
/// settings. Returns the picture as RGBA rows, top row first. Needs a platform context
/// class registered with the manager.
std::vector<std::uint8_t> RenderPlanetSnapshot(const TSnapshotSettings& settings,
                                               const std::function<void(TPlanetScene&)>& beforeRender = {});

/// Receives frame `index` (its number in the sequence, from 1) of a time-lapse as RGBA
/// rows, top row first.
using TPlanetFrameEvent = std::function<void(int index, const std::vector<std::uint8_t>& rgba)>;

/// Which pictures of a time-lapse sequence a run renders, and how the sequence advances:
/// frames First to First + Frames - 1, each `Step` seconds of spin and sun and `DateStep`
/// days of picked date after the one before. A run that starts at First > 1 renders what
/// a run of the whole sequence renders for those frames, bit for bit, so that a sequence
/// can be shared out among processes and machines.
struct TTimeLapse {
  int Frames = 0;
  int First = 1;
  double Step = 60;
  double DateStep = 0;
};
/// A time-lapse through one scene and one off-screen context: frame k (from 1) shows the
/// cadencer step at `settings.Time` + (k - 1) `step` seconds and the sun at the settings'
/// sun time + (k - 1) `step` seconds (the spin and the sun advance together, as in the
/// window). Frame 1 is RenderPlanetSnapshot's picture. `frames` below 1 renders nothing.
void RenderPlanetTimeLapse(const TSnapshotSettings& settings, int frames, double step, const TPlanetFrameEvent& frame,
                           const std::function<void(TPlanetScene&)>& beforeRender = {});
/// The frames `lapse` names; frame k shows the cadencer step at `settings.Time` + (k - 1)
/// Step seconds, the sun (k - 1) Step seconds after the settings' sun time and, with a
/// DateStep, the markers of the picked date (k - 1) DateStep days after the settings' one.
void RenderPlanetTimeLapse(const TSnapshotSettings& settings, const TTimeLapse& lapse, const TPlanetFrameEvent& frame,
                           const std::function<void(TPlanetScene&)>& beforeRender = {});

/// A data file by name: the working directory first, then ../share/planet beside the
/// program (where it is installed), then the sources it was built from. Returns `name`
/// unchanged when none has it.
std::string FindPlanetDataFile(const std::string& name);

/// The city lights drawn over a surface just drawn (the globe's or the map's
/// mesh): pushes the state, draws only where that surface is nearest without writing
/// depth, blends premultiplied, and puts `texture` on unit 0 modulated. Popped by the
/// caller's glPopAttrib.
void BeginLightsOverlay(unsigned texture);
/// With texture unit 1 active and its texture bound: s generated per vertex from `plane`
/// (object-linear, the sun's height on the unit globe), under an identity texture matrix
/// pushed for the pass; leaves unit 0 active.
void GenerateSunPlaneOnUnit1(const GLfloat plane[4]);
/// Pops the texture matrix GenerateSunPlaneOnUnit1 pushed; leaves unit 0 active.
void EndSunPlaneOnUnit1();
