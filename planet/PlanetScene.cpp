#include "PlanetScene.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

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

TPlanetScene::TPlanetScene(TComponent* owner, const TPlanetSceneOptions& options) : Options(options) {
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

TPlanetScene::~TPlanetScene() = default;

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
  if (Options.Style) SetMarkerStyle(*Options.Style);
  if (Options.PickedDateTime) RebuildMarkerPoints(*Options.PickedDateTime);
}

double TPlanetScene::SunTime() const { return Options.Utc ? *Options.Utc : UtcNow(); }

void TPlanetScene::AddEarthMaterial(const std::string& textureFile) {
  NuvMaterialLibrary1->AddTexturedMaterial("Earth", textureFile, true);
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
  if (Markers) {
    const TMarkerPoints points = CollectMarkerPoints(*Markers, pickedDateTime, sphEarth->Radius());
    // Sized once for the whole collection.
    positions->AddArray(points.Positions.data(), static_cast<int>(points.Positions.size()));
    colors->AddArray(points.Colors.data(), static_cast<int>(points.Colors.size()));
  }
  ptsLocations->GeometryChanged();
  PointsDate = pickedDateTime;
  ++PointsGeneration;
}

void TPlanetScene::UpdateSun(double utc) {
  const TVector d = SunDirection(utc);
  lsSun->SpotDirection()->SetDirection(d.X, d.Y, d.Z);
}

void TPlanetScene::ClearAllMarkers() {
  if (!Markers) return;
  ClearMarkers(*Markers);
  Markers.reset();
  PickIndex.Clear();
  ++PointsGeneration;
}

std::vector<std::uint8_t> RenderPlanetSnapshot(const TSnapshotSettings& settings,
                                               const std::function<void(TPlanetScene&)>& beforeRender) {
  TComponent form(nullptr);
  TPlanetScene planet(&form, settings);
  planet.FormCreate();
  planet.ApplyChoices();
  planet.NuvCadencer1->SetEnabled(false);
  planet.Spin(settings.Time);

  TNuvMemoryViewer viewer(&form);
  viewer.SetWidth(settings.Width);
  viewer.SetHeight(settings.Height);
  planet.DeclareViewer(viewer);
  if (beforeRender) beforeRender(planet);
  viewer.Render();
  std::vector<std::uint8_t> pixels = viewer.ReadPixelsRGBA();
  planet.ClearAllMarkers();
  return pixels;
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
