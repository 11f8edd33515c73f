#include "PlanetMap.h"

#include <cmath>

#include <Nuv/OpenGL12.h>

using namespace nuv;

namespace {

// The globe's twilight ramp spans sines of the sun's height from -1.1 to 1.1 (see
// TPlanetScene::SetCityLights).
constexpr float kTwilightRange = 1.1f;
// The map's rectangle in scene units (degrees), seen from this far in front.
constexpr float kCameraDistance = 10;

int Columns() { return 360 * kMapVerticesPerDegree + 1; }
int Rows() { return 180 * kMapVerticesPerDegree + 1; }
float LongitudeOf(int column) { return -180.0f + static_cast<float>(column) / kMapVerticesPerDegree; }
float LatitudeOf(int row) { return 90.0f - static_cast<float>(row) / kMapVerticesPerDegree; }

// A direction turned by a matrix's rotation (row vectors, as the engine's matrices).
TAffineVector Turned(const TAffineVector& v, const TMatrix& m) {
  return {v.X * m[0].X + v.Y * m[1].X + v.Z * m[2].X, v.X * m[0].Y + v.Y * m[1].Y + v.Z * m[2].Y,
          v.X * m[0].Z + v.Y * m[1].Z + v.Z * m[2].Z};
}

template <class T> T* Declared(T* component, const char* name) {
  component->BeginLoading();
  component->SetName(name);
  return component;
}

}  // namespace

void MapPlace(int width, int height, double x, double y, double& latitude, double& longitude) {
  longitude = -180 + 360 * x / width;
  latitude = 90 - 180 * y / height;
}

void MapPoint(int width, int height, double latitude, double longitude, double& x, double& y) {
  x = (longitude + 180) / 360 * width;
  y = (90 - latitude) / 180 * height;
}

TPlanetMap::TPlanetMap(TPlanetScene& planet, TComponent* owner) : FPlanet(planet) {
  // The globe's normals: the unit sphere's point at each vertex's place, as the markers'.
  const std::size_t vertices = static_cast<std::size_t>(Rows()) * Columns();
  FNormals.reserve(vertices);
  FPlaces.reserve(3 * vertices);
  FTexCoords.reserve(2 * vertices);
  for (int j = 0; j < Rows(); ++j)
    for (int i = 0; i < Columns(); ++i) {
      TMarkerPosition place;
      place.Latitude = LatitudeOf(j);
      place.Longitude = LongitudeOf(i);
      FNormals.push_back(MarkerToSpherePoint(place, 1));
      FPlaces.insert(FPlaces.end(), {LongitudeOf(i), LatitudeOf(j), 0});
      FTexCoords.insert(FTexCoords.end(), {static_cast<float>(i) / (Columns() - 1), 1.0f - static_cast<float>(j) / (Rows() - 1)});
    }
  // Row j's strip runs along it, each vertex followed by the one below it.
  FStrips.reserve(2 * vertices);
  for (int j = 0; j + 1 < Rows(); ++j)
    for (int i = 0; i < Columns(); ++i) {
      FStrips.push_back(static_cast<std::uint32_t>(j * Columns() + i));
      FStrips.push_back(static_cast<std::uint32_t>((j + 1) * Columns() + i));
    }

  planet.sdSky->SetVisible(false);
  planet.sphEarth->SetVisible(false);  // its light still shines on the map

  dglMap = Declared(new TNuvDirectOpenGL(owner), "dglMap");
  dglMap->Material()->Assign(planet.sphEarth->Material());
  dglMap->OnRender = [this](TRenderContextInfo&) { EmitLit(); };
  dglMap->SetParentComponent(planet.NuvScene1);

  ptsMapLocations = Declared(new TNuvPoints(owner), "ptsMapLocations");
  ptsMapLocations->SetSize(planet.ptsLocations->Size());
  ptsMapLocations->SetStyle(planet.ptsLocations->Style());
  ptsMapLocations->SetNoZWrite(false);
  ptsMapLocations->SetStatic(false);
  ptsMapLocations->SetReduceAbove(kMarkerReductionThreshold);
  ptsMapLocations->SetParentComponent(dglMap);

  dglMapLights = Declared(new TNuvDirectOpenGL(owner), "dglMapLights");
  dglMapLights->OnRender = [this](TRenderContextInfo& rci) { RenderLights(rci); };
  dglMapLights->SetParentComponent(dglMap);

  // The camera looks straight at the map; its projection is the map's rectangle on the
  // whole picture, whatever the picture's shape.
  TNuvCamera* camera = planet.NuvCamera1;
  camera->SetCameraStyle(csCustom);
  camera->OnCustomPerspective = [](const TRectangle&, int, int, int, float&) {
    GL.glOrtho(-180, 180, -90, 90, kCameraDistance / 2, kCameraDistance * 2);
  };
  camera->SetTargetObject(nullptr);
  camera->Position()->SetPosition(0, 0, kCameraDistance);
  camera->Direction()->SetDirection(0, 0, -1);
  camera->Up()->SetDirection(0, 1, 0);

  for (TComponent* c : std::initializer_list<TComponent*>{dglMap, ptsMapLocations, dglMapLights}) c->Loaded();
  MarkersChanged();
}

void TPlanetMap::MarkersChanged() {
  TAffineVectorList* positions = ptsMapLocations->Positions();
  TVectorList* colors = ptsMapLocations->Colors();
  positions->SetCount(0);
  colors->SetCount(0);
  if (FPlanet.Markers) {
    // The globe's filter and colours, in marker order: dated strictly before the picked date.
    for (const TMarkerPosition& m : FPlanet.Markers->Items()) {
      if (!(m.MarkerDate < FPlanet.PointsDate)) continue;
      positions->Add(TAffineVector{m.Longitude, m.Latitude, kMapMarkersHeight});
      colors->Add(MarkerKindColor(m.Kind));
    }
  }
  // Points with no positions draw one at their origin, which on the map is a place.
  ptsMapLocations->SetVisible(positions->Count() > 0);
  ptsMapLocations->GeometryChanged();
}

void TPlanetMap::EmitLit() { Emit(false, false); }
void TPlanetMap::EmitSunHeight(bool nightOnly) { Emit(true, nightOnly); }

void TPlanetMap::Emit(bool sunHeight, bool nightOnly) {
  if (Immediate) return EmitImmediate(sunHeight);
  const std::size_t vertices = FNormals.size();
  if (sunHeight) {
    const TVector sun = FPlanet.lsSun->SpotDirection()->Value();
    const float length = std::sqrt(sun.X * sun.X + sun.Y * sun.Y + sun.Z * sun.Z);
    // s = 0.5 - sine / (2 range), as the globe's passes generate it.
    const float k = length > 0 ? -0.5f / (kTwilightRange * length) : 0;
    FHeights.resize(vertices);
    FNight.resize(vertices);
    const float daySine = kMapDaySine * length;
    for (std::size_t v = 0; v < vertices; ++v) {
      const TAffineVector& n = FNormals[v];
      const float d = n.X * sun.X + n.Y * sun.Y + n.Z * sun.Z;
      FHeights[v] = 0.5f + k * d;
      FNight[v] = !(d >= daySine);
    }
  } else {
    // The normal in the axes the light's direction is given in, turned as the light is.
    const TMatrix sunAxes = FPlanet.lsSun->AbsoluteMatrix();
    FTurned.resize(3 * vertices);
    for (std::size_t v = 0; v < vertices; ++v) {
      const TAffineVector w = Turned(FNormals[v], sunAxes);
      FTurned[3 * v] = w.X;
      FTurned[3 * v + 1] = w.Y;
      FTurned[3 * v + 2] = w.Z;
    }
  }
  GL.glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  GL.glDisableClientState(GL_COLOR_ARRAY);
  GL.glEnableClientState(GL_VERTEX_ARRAY);
  GL.glVertexPointer(3, GL_FLOAT, 0, FPlaces.data());
  if (GLExt.ARB_multitexture) GL.glClientActiveTextureARB(GL_TEXTURE0_ARB);
  GL.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  GL.glTexCoordPointer(2, GL_FLOAT, 0, FTexCoords.data());
  if (sunHeight) {
    GL.glDisableClientState(GL_NORMAL_ARRAY);
    GL.glClientActiveTextureARB(GL_TEXTURE1_ARB);
    GL.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    GL.glTexCoordPointer(1, GL_FLOAT, 0, FHeights.data());
  } else {
    GL.glEnableClientState(GL_NORMAL_ARRAY);
    GL.glNormalPointer(GL_FLOAT, 0, FTurned.data());
  }
  const std::size_t strip = 2 * static_cast<std::size_t>(Columns());
  for (int j = 0; j + 1 < Rows(); ++j) {
    const std::uint32_t* row = FStrips.data() + static_cast<std::size_t>(j) * strip;
    if (!(sunHeight && nightOnly)) {
      GL.glDrawElements(GL_TRIANGLE_STRIP, static_cast<GLsizei>(strip), GL_UNSIGNED_INT, row);
      continue;
    }
    // The runs of columns whose quads have a vertex at night, each drawn as the part of the
    // row's strip it is: the same triangles, in the same order and winding.
    const auto night = [&](int i) { return FNight[row[2 * i]] || FNight[row[2 * i + 1]]; };
    for (int i = 0; i + 1 < Columns();) {
      if (!night(i) && !night(i + 1)) {
        ++i;
        continue;
      }
      int last = i + 1;
      while (last + 1 < Columns() && (night(last) || night(last + 1))) ++last;
      GL.glDrawElements(GL_TRIANGLE_STRIP, 2 * (last - i + 1), GL_UNSIGNED_INT, row + 2 * i);
      i = last;
    }
  }
  // The arrays' states, pointers and the client's active unit as they were.
  GL.glPopClientAttrib();
}

void TPlanetMap::EmitImmediate(bool sunHeight) {
  const TMatrix sunAxes = FPlanet.lsSun->AbsoluteMatrix();
  const TVector sun = FPlanet.lsSun->SpotDirection()->Value();
  const float length = std::sqrt(sun.X * sun.X + sun.Y * sun.Y + sun.Z * sun.Z);
  const float k = length > 0 ? -0.5f / (kTwilightRange * length) : 0;
  const auto vertex = [&](int row, int column) {
    const TAffineVector& n = FNormals[static_cast<std::size_t>(row) * Columns() + column];
    const float s = static_cast<float>(column) / (Columns() - 1);
    const float t = 1.0f - static_cast<float>(row) / (Rows() - 1);
    if (sunHeight) {
      GL.glMultiTexCoord2fARB(GL_TEXTURE0_ARB, s, t);
      GL.glMultiTexCoord1fARB(GL_TEXTURE1_ARB, 0.5f + k * (n.X * sun.X + n.Y * sun.Y + n.Z * sun.Z));
    } else {
      GL.glTexCoord2f(s, t);
      const TAffineVector w = Turned(n, sunAxes);
      GL.glNormal3f(w.X, w.Y, w.Z);
    }
    GL.glVertex3f(LongitudeOf(column), LatitudeOf(row), 0);
  };
  for (int j = 0; j + 1 < Rows(); ++j) {
    GL.glBegin(GL_TRIANGLE_STRIP);
    for (int i = 0; i < Columns(); ++i) {
      vertex(j, i);
      vertex(j + 1, i);
    }
    GL.glEnd();
  }
}

// As the globe's city lights: the lights picture on unit 0, the twilight ramp on unit 1,
// blended premultiplied over the mesh where it is nearest (the markers stay in front).
void TPlanetMap::RenderLights(TRenderContextInfo& /*rci*/) {
  if (!FPlanet.CityLights() || !GLExt.ARB_multitexture || FPlanet.RealisticLighting()) return;
  TNuvLibMaterials* materials = FPlanet.NuvMaterialLibrary1->Materials();
  TNuvLibMaterial* night = materials->FindMaterial("Night");
  TNuvLibMaterial* twilight = materials->FindMaterial("Twilight");
  if (!night || !twilight) return;
  const unsigned lightsTexture = night->Material()->Texture()->PreparedHandle();
  const unsigned twilightTexture = twilight->Material()->Texture()->PreparedHandle();

  BeginLightsOverlay(lightsTexture);
  GL.glMatrixMode(GL_TEXTURE);
  GL.glPushMatrix();
  GL.glLoadIdentity();
  GL.glActiveTextureARB(GL_TEXTURE1_ARB);
  GL.glEnable(GL_TEXTURE_2D);
  GL.glBindTexture(GL_TEXTURE_2D, twilightTexture);
  GL.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  GL.glDisable(GL_TEXTURE_GEN_S);
  GL.glDisable(GL_TEXTURE_GEN_T);
  GL.glPushMatrix();
  GL.glLoadIdentity();
  GL.glMatrixMode(GL_MODELVIEW);

  EmitSunHeight(true);

  GL.glMatrixMode(GL_TEXTURE);
  GL.glPopMatrix();
  GL.glActiveTextureARB(GL_TEXTURE0_ARB);
  GL.glPopMatrix();
  GL.glMatrixMode(GL_MODELVIEW);
  // Restores the capabilities, the blending, the depth test and both units' bindings.
  GL.glPopAttrib();
}
