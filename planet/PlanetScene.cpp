#include "PlanetScene.h"

#include "MarkerCells.h"

#include <Nuv/OpenGL12.h>
#include "PlanetArcs.h"
#include "PlanetClouds.h"
#include "PlanetLabels.h"
#include "PlanetMap.h"
#include "PlanetLighting.h"
#include "PlanetView.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

using namespace nuv;

namespace {

// Marks a component as being read from its declaration; Loaded() ends it.
template <class T> T* Declared(T* component, const char* name) {
  component->BeginLoading();
  component->SetName(name);
  return component;
}

// A coordinates value as the "Coordinates" binary property sets it: stored, no signal.
void ReadCoordinates(TNuvCoordinates* target, const TVector& value) {
  TNuvCoordinates stored(nullptr, value, ckFree);
  target->Assign(&stored);
}

}  // namespace

TPlanetScene::TPlanetScene(TComponent* owner, const TPlanetSceneOptions& options) : Options(options), FOwner(owner) {
  NuvScene1 = Declared(new TNuvScene(owner), "NuvScene1");
  DeclareSky(owner);
  DeclareEarth(owner);
  DeclareCamera(owner);

  NuvCadencer1 = Declared(new TNuvCadencer(owner), "NuvCadencer1");
  NuvCadencer1->SetScene(NuvScene1);

  NuvMaterialLibrary1 = Declared(new TNuvMaterialLibrary(owner), "NuvMaterialLibrary1");
  NuvMaterialLibrary1->Materials()->Add()->SetName("LibMaterial");

  // Reading ends: every component hears Loaded, in declaration order.
  for (TComponent* c : std::initializer_list<TComponent*>{NuvScene1, sdSky, sphEarth, lsSun, ptsLocations, NuvCamera1,
                                                          NuvCadencer1, NuvMaterialLibrary1})
    c->Loaded();
}

TPlanetScene::~TPlanetScene() {
  // The passes outlive this scene in their owner: they no longer reach it.
  if (dglLabels) dglLabels->OnRender = nullptr;
  if (dglArcs) dglArcs->OnRender = nullptr;
  if (dglClouds) dglClouds->OnRender = nullptr;
}

void TPlanetScene::DeclareSky(TComponent* owner) {
  sdSky = Declared(new TNuvSkyDome(owner), "sdSky");
  TSkyDomeBands* bands = sdSky->Bands();
  bands->Clear();
  const TNuvColor transparent(nullptr, TVector{0, 0, 0, 0});
  const struct { float start, stop; int stacks; } declared[] = {{0, 15, 1}, {15, 90, 4}};
  for (const auto& d : declared) {
    TSkyDomeBand* band = bands->Add();
    band->SetStartAngle(d.start);
    band->SetStopAngle(d.stop);
    band->SetStacks(d.stacks);
    band->SetStartColor(&transparent);
    band->SetStopColor(&transparent);
  }
  sdSky->SetParentComponent(NuvScene1);
}

void TPlanetScene::DeclareEarth(TComponent* owner) {
  sphEarth = Declared(new TNuvSphere(owner), "sphEarth");
  ReadCoordinates(sphEarth->Direction(), {0, 0, -1, 0});
  sphEarth->SetTurnAngle(180);  // only stored, as an angle read from a declaration is
  sphEarth->SetRadius(5);
  sphEarth->SetSlices(32);
  sphEarth->SetStacks(32);
  TNuvMaterial* material = sphEarth->Material();
  material->FrontProperties()->Ambient()->SetColor({0.5f, 0.5f, 0.5f, 1});
  material->Texture()->SetDisabled(false);
  sphEarth->SetParentComponent(NuvScene1);

  lsSun = Declared(new TNuvLightSource(owner), "lsSun");
  lsSun->SetLightStyle(lsParallel);
  lsSun->SetConstAttenuation(1);
  lsSun->SetSpotCutOff(180);
  lsSun->SetParentComponent(sphEarth);

  ptsLocations = Declared(new TNuvPoints(owner), "ptsLocations");
  ptsLocations->SetSize(4);
  ptsLocations->SetStyle(psRound);
  ptsLocations->SetNoZWrite(false);
  ptsLocations->SetStatic(false);
  ptsLocations->SetParentComponent(sphEarth);
  // Dense marker sets (a million stations) draw one marker per occupied screen cell.
  ptsLocations->SetReduceAbove(kMarkerReductionThreshold);
  // The globe hides its far side (the markers are in its coordinates): no facet comes
  // nearer its centre than r cos(pi / slices + pi / stacks), a facet's angular reach.
  ptsLocations->SetReduceOccluderRadius(
      sphEarth->Radius() *
      std::cos(std::numbers::pi_v<float> / sphEarth->Slices() + std::numbers::pi_v<float> / sphEarth->Stacks()));
}

void TPlanetScene::DeclareCamera(TComponent* owner) {
  NuvCamera1 = Declared(new TNuvCamera(owner), "NuvCamera1");
  ReadCoordinates(NuvCamera1->Position(), {0, 0, 10, 1});
  NuvCamera1->SetFocalLength(50);
  NuvCamera1->SetDepthOfView(100);
  NuvCamera1->SetTargetObject(sphEarth);
  NuvCamera1->SetParentComponent(NuvScene1);
}

void TPlanetScene::DeclareBuffer(TNuvSceneBuffer& buffer) {
  buffer.SetBackgroundColor(clBlack);
  buffer.AmbientColor()->SetColor({0.45f, 0.45f, 0.45f, 1.0f});
}

void TPlanetScene::FormCreate(const std::function<void()>& setPickerToNow) {
  CreateMarkers();
  AddEarthMaterial(FindPlanetDataFile(Options.TextureFile));
  ScatterStars();
  LoadMarkerFile(FindPlanetDataFile(Options.MarkersFile));
  RebuildMarkerPoints(kDeclaredPickerDateTime);  // the picker still holds its declared value
  if (setPickerToNow) setPickerToNow();
  PlaceSun();
}

void TPlanetScene::ApplyChoices() {
  // The map first: the lighting and the layers then take their places on it.
  if (Options.Projection == TProjection::Rectangular) ShowMap();
  if (Options.TrueSun) SetTrueSun(true);
  if (Options.CityLights) SetCityLights(true);
  if (Options.RealisticLighting) SetRealisticLighting(true);
  if (Options.Labels) SetLabels(*this, true);
  AddArcs(*this);
  if (!Options.CloudsFile.empty()) SetClouds(*this, true);
  if (Options.Style) SetMarkerStyle(*Options.Style);
  if (Options.PickedDateTime) RebuildMarkerPoints(*Options.PickedDateTime);
}

void TPlanetScene::ShowMap() {
  if (!Map) Map = std::make_unique<TPlanetMap>(*this, FOwner);
}

void TPlanetScene::SetMarkerStyle(TNuvPointStyle style) {
  ptsLocations->SetStyle(style);
  if (Map) Map->SetMarkerStyle(style);
}

double TPlanetScene::SunTime() const { return Options.Utc ? *Options.Utc : UtcNow(); }

TNuvLibMaterial* TPlanetScene::AddPictureMaterial(const std::string& name, const std::string& fileName) {
  if (Options.KeepTexturePictures) return NuvMaterialLibrary1->AddTexturedMaterial(name, fileName, true);
  TNuvLibMaterial* material = NuvMaterialLibrary1->AddTexturedMaterial(name, fileName, false);
  try {
    // Decoded while the caller goes on to load the driver; the upload waits for it.
    static_cast<TNuvPicFileImage*>(material->Material()->Texture()->Image())->ReadAheadInBackground();
  } catch (...) {
    NuvMaterialLibrary1->Materials()->Delete(material->Index());
    throw;
  }
  return material;
}

void TPlanetScene::UploadPictures() {
  TNuvLibMaterials* materials = NuvMaterialLibrary1->Materials();
  for (int i = 0; i < materials->Count(); ++i) {
    TNuvTexture* texture = materials->Items(i)->Material()->Texture();
    if (auto* image = dynamic_cast<TNuvPicFileImage*>(texture->Image()); image && !image->PictureFileName().empty())
      texture->PreparedHandle();
  }
}

void TPlanetScene::AddEarthMaterial(const std::string& textureFile) {
  AddPictureMaterial("Earth", textureFile);
  sphEarth->Material()->SetMaterialLibrary(NuvMaterialLibrary1);
  sphEarth->Material()->SetLibMaterialName("Earth");
}

void TPlanetScene::RebuildMarkerPoints(double pickedDateTime) {
  TAffineVectorList* positions = ptsLocations->Positions();
  TVectorList* colors = ptsLocations->Colors();
  // Emptied to count and capacity 0, as the handler does before appending.
  positions->SetCount(0);
  positions->SetCapacity(0);
  colors->SetCount(0);
  colors->SetCapacity(0);
  std::vector<std::uint32_t>& packed = ptsLocations->PackedColors();
  std::vector<TNuvPointCell>& cells = ptsLocations->Cells();
  packed.clear();
  packed.shrink_to_fit();
  cells.clear();
  if (Markers) {
    // Sized once for the whole collection and written in place: no second copy of the
    // points on the way (at ten million markers it would be 280 MB).
    const std::size_t shown = CountShownMarkers(*Markers, pickedDateTime);
    if (shown > static_cast<std::size_t>(std::numeric_limits<int>::max()))
      throw std::length_error("too many markers to show: " + std::to_string(shown));
    if (shown > static_cast<std::size_t>(kMarkerReductionThreshold)) {
      // A dense set: in cells of the globe (so that a frame passes over those facing away
      // or out of view) with a colour of four bytes a point, written on the worker pool.
      positions->SetCount(static_cast<int>(shown));
      packed.resize(shown);
      const std::vector<TMarkerCell> markerCells = WriteMarkerPointsByCell(
          *Markers, pickedDateTime, sphEarth->Radius(), MarkerCellGrid(shown), positions->List(), packed.data());
      cells.reserve(markerCells.size());
      for (const TMarkerCell& c : markerCells) cells.push_back({c.First, c.Count, c.Centre, c.Radius});
    } else {
      positions->SetCount(static_cast<int>(shown));
      colors->SetCount(static_cast<int>(shown));
      WriteMarkerPoints(*Markers, pickedDateTime, sphEarth->Radius(), positions->List(), colors->List());
    }
  }
  ptsLocations->GeometryChanged();
  PointsDate = pickedDateTime;
  ++PointsGeneration;
  if (Map) Map->MarkersChanged();
}

void TPlanetScene::UpdateSun(double utc) {
  const TVector d = FTrueSun ? TrueSunDirection(utc) : SunDirection(utc);
  lsSun->SpotDirection()->SetDirection(d.X, d.Y, d.Z);
}

bool TPlanetScene::RealisticLighting() const { return FLighting && FLighting->Visible(); }

void TPlanetScene::SetRealisticLighting(bool value) {
  if (!FLighting) {
    if (!value) return;
    FLighting = std::make_unique<TPlanetLighting>(*this);
  }
  FLighting->SetVisible(value);
}

void TPlanetScene::SetTrueSun(bool value) {
  FTrueSun = value;
  PlaceSun();
}

// The lights fade in as the sun sinks from the horizon to 11.5 degrees below it (a sine of
// -0.2), smoothly; the twilight ramp spans sines from -1.1 to 1.1, so the sphere never
// samples its edges.
namespace {
constexpr int kTwilightTexels = 1024;
constexpr float kTwilightRange = 1.1f, kFullNight = -0.2f;
float SineAtTexel(int i) { return kTwilightRange * (1 - 2 * (i + 0.5f) / kTwilightTexels); }
}  // namespace

void TPlanetScene::SetCityLights(bool value) {
  if (!dglCityLights) {
    if (!value) return;
    // Opacity of the lights by the sine of the sun's height, premultiplied (all four
    // channels alike). Zero up to two texels below the horizon, so that linear filtering
    // leaves the day side untouched.
    TNuvPicture ramp(kTwilightTexels, 1, pf32bit);
    std::uint8_t* texel = ramp.ScanLine(0);
    for (int i = 0; i < kTwilightTexels; ++i) {
      const float x = std::clamp((SineAtTexel(i) + 2 * kTwilightRange * 2 / kTwilightTexels) / kFullNight, 0.0f, 1.0f);
      const auto a = static_cast<std::uint8_t>(std::lround(255 * x * x * (3 - 2 * x)));
      for (int c = 0; c < 4; ++c) *texel++ = a;
    }
    // An empty name would load nothing and leave the night side white.
    if (Options.NightTextureFile.empty()) throw EInOutError("no city-lights picture named (an empty file name)");
    TNuvLibMaterial* night = AddPictureMaterial("Night", FindPlanetDataFile(Options.NightTextureFile));
    FNight = night;
    FTwilight = NuvMaterialLibrary1->AddMaterialFromPicture("Twilight", ramp);
    TNuvTexture* twilight = FTwilight->Material()->Texture();
    twilight->SetMinFilter(miLinear);
    twilight->SetMagFilter(maLinear);
    dglCityLights = Declared(new TNuvDirectOpenGL(FOwner), "dglCityLights");
    dglCityLights->OnRender = [this](TRenderContextInfo& rci) { RenderCityLights(rci); };
    dglCityLights->SetParentComponent(sphEarth);
    dglCityLights->Loaded();
  }
  dglCityLights->SetVisible(value);
}

void BeginLightsOverlay(unsigned texture) {
  GL.glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT);
  GL.glDisable(GL_LIGHTING);
  GL.glDisable(GL_ALPHA_TEST);
  GL.glEnable(GL_DEPTH_TEST);
  GL.glDepthFunc(GL_EQUAL);
  GL.glDepthMask(GL_FALSE);
  GL.glEnable(GL_BLEND);
  GL.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  GL.glColor4f(1, 1, 1, 1);
  GL.glActiveTextureARB(GL_TEXTURE0_ARB);
  GL.glEnable(GL_TEXTURE_2D);
  GL.glBindTexture(GL_TEXTURE_2D, texture);
  GL.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

void GenerateSunPlaneOnUnit1(const GLfloat plane[4]) {
  GL.glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
  GL.glTexGenfv(GL_S, GL_OBJECT_PLANE, plane);
  GL.glEnable(GL_TEXTURE_GEN_S);
  GL.glDisable(GL_TEXTURE_GEN_T);
  GL.glMatrixMode(GL_TEXTURE);
  GL.glPushMatrix();
  GL.glLoadIdentity();
  GL.glMatrixMode(GL_MODELVIEW);
  GL.glActiveTextureARB(GL_TEXTURE0_ARB);
}

void EndSunPlaneOnUnit1() {
  GL.glActiveTextureARB(GL_TEXTURE1_ARB);
  GL.glMatrixMode(GL_TEXTURE);
  GL.glPopMatrix();
  GL.glMatrixMode(GL_MODELVIEW);
  GL.glActiveTextureARB(GL_TEXTURE0_ARB);
}

// A second pass over the globe's own triangles (the same vertices, so the same depths: it
// draws where the globe is nearest and leaves the markers before it): the lights picture
// on unit 0, on unit 1 the twilight ramp looked up by the sine of the sun's height, which
// object-linear generation gives per pixel (the globe's vertices lie on the unit sphere
// before its scale). Blended premultiplied: the day side, at opacity 0, stays as it was.
void TPlanetScene::RenderCityLights(TRenderContextInfo& rci) {
  // The realistic lighting draws the lights itself, over its moonlit night.
  if (!FNight || !FTwilight || !GLExt.ARB_multitexture || RealisticLighting()) return;
  const unsigned lights = FNight->Material()->Texture()->PreparedHandle();
  const unsigned twilight = FTwilight->Material()->Texture()->PreparedHandle();
  TVector sun = lsSun->SpotDirection()->Value();
  const float length = std::sqrt(sun.X * sun.X + sun.Y * sun.Y + sun.Z * sun.Z);
  if (!(length > 0)) return;
  // s = 0.5 - sine / (2 range): 0 for the sun overhead, 1 for the sun underfoot.
  const float k = -0.5f / (kTwilightRange * length);
  const GLfloat plane[4] = {k * sun.X, k * sun.Y, k * sun.Z, 0.5f};

  BeginLightsOverlay(lights);
  GL.glActiveTextureARB(GL_TEXTURE1_ARB);
  GL.glEnable(GL_TEXTURE_2D);
  GL.glBindTexture(GL_TEXTURE_2D, twilight);
  GL.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  GenerateSunPlaneOnUnit1(plane);

  sphEarth->EmitGeometry(rci);

  EndSunPlaneOnUnit1();
  // Restores the capabilities, the blending, the depth test and the texture bindings of both
  // units (the engine's caches of them stay true).
  GL.glPopAttrib();
}

void TPlanetScene::ClearAllMarkers() {
  if (!Markers) return;
  ClearMarkers(*Markers);
  Markers.reset();
  PickIndex.Clear();
  ++PointsGeneration;
  if (Map) Map->MarkersChanged();
}

std::vector<std::uint8_t> RenderPlanetSnapshot(const TSnapshotSettings& settings,
                                               const std::function<void(TPlanetScene&)>& beforeRender) {
  std::vector<std::uint8_t> pixels;
  RenderPlanetTimeLapse(
      settings, 1, 0, [&](int, const std::vector<std::uint8_t>& rgba) { pixels = rgba; }, beforeRender);
  return pixels;
}

void RenderPlanetTimeLapse(const TSnapshotSettings& settings, int frames, double step, const TPlanetFrameEvent& frame,
                           const std::function<void(TPlanetScene&)>& beforeRender) {
  RenderPlanetTimeLapse(settings, TTimeLapse{frames, 1, step, 0}, frame, beforeRender);
}

void RenderPlanetTimeLapse(const TSnapshotSettings& settings, const TTimeLapse& lapse, const TPlanetFrameEvent& frame,
                           const std::function<void(TPlanetScene&)>& beforeRender) {
  if (lapse.Frames < 1 || lapse.First < 1) return;
  TComponent form(nullptr);
  // One context for every frame: each texture is uploaded once.
  TPlanetSceneOptions options = settings;
  options.KeepTexturePictures = false;
  TPlanetScene planet(&form, options);
  planet.FormCreate();
  planet.ApplyChoices();
  planet.NuvCadencer1->SetEnabled(false);
  planet.Spin(settings.Time);
  PlaceCamera(planet, settings.Time);
  KeepCameraInZoomBounds(planet, settings.Width, settings.Height, TNuvSceneBuffer::RenderResolution);
  const double sunTime = planet.SunTime();
  const double pickedDate = planet.PointsDate;
  // The globe turns by the difference to its last angle, so its matrix depends on the
  // angles it went through: a run that starts later turns it through the earlier frames'
  // angles first, as a run of the whole sequence does.
  for (int k = 2; k < lapse.First; ++k) planet.Spin(settings.Time + (k - 1) * lapse.Step);

  TNuvMemoryViewer viewer(&form);
  viewer.SetWidth(settings.Width);
  viewer.SetHeight(settings.Height);
  planet.DeclareViewer(viewer);
  if (beforeRender) beforeRender(planet);
  std::vector<std::uint8_t> pixels;
  try {
    // The pictures go to the driver before the first frame draws, so that their bitmaps
    // are freed before the driver compiles the frame's programs: the two are never in
    // memory at once. The frame is the same.
    viewer.Buffer()->SetViewport(0, 0, settings.Width, settings.Height);
    viewer.Buffer()->CreateContext(TNuvDevice{}, true);
    TNuvContext* context = viewer.Buffer()->RenderingContext();
    context->Activate();
    try {
      planet.UploadPictures();
    } catch (...) {
      context->Deactivate();
      throw;
    }
    context->Deactivate();
    const int last = lapse.First + (lapse.Frames - 1);
    for (int k = lapse.First; k <= last; ++k) {
      if (k > 1) {
        const double elapsed = (k - 1) * lapse.Step;
        planet.Spin(settings.Time + elapsed);
        planet.UpdateSun(sunTime + elapsed / 86400);
        if (lapse.DateStep != 0) planet.RebuildMarkerPoints(pickedDate + (k - 1) * lapse.DateStep);
      }
      viewer.Render();
      pixels = viewer.ReadPixelsRGBA();
      frame(k, pixels);
    }
  } catch (...) {
    planet.ClearAllMarkers();
    throw;
  }
  planet.ClearAllMarkers();
}

std::string FindPlanetDataFile(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (name.empty() || fs::exists(name, ec) || fs::path(name).is_absolute()) return name;
  // An installed program reads the data installed with it; one in its build tree, the
  // data it was built from.
  std::vector<fs::path> places;
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) places.push_back(fs::path(std::string(exe, static_cast<std::size_t>(n))).parent_path().parent_path() /
                              "share" / "planet");
#ifdef NUV_PLANET_DATA_DIR
  places.emplace_back(NUV_PLANET_DATA_DIR);
#endif
  for (const auto& dir : places)
    if (fs::exists(dir / name, ec)) return (dir / name).string();
  return name;
}
