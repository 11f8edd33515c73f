#include "PlanetLighting.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <Nuv/NuvPictures.h>
#include <Nuv/NuvTexture.h>
#include <Nuv/OpenGL12.h>

#include "PlanetMap.h"
#include "PlanetScene.h"

using namespace nuv;

namespace {

constexpr float kDegrees = 180 / std::numbers::pi_v<float>;

float Smooth(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  return x * x * (3 - 2 * x);
}

float ElevationDegrees(float sine) { return std::asin(std::clamp(sine, -1.0f, 1.0f)) * kDegrees; }

// The ramps are looked up by s = 0.5 - sine / (2 range): the sun overhead at 0.05, underfoot
// at 0.95, so the globe never samples their edges. 4096 texels put one texel at 0.03 degrees
// of elevation near the horizon.
constexpr int kRampTexels = 4096;
constexpr float kRampRange = 1.1f;
float SineAtTexel(int i) { return kRampRange * (1 - 2 * (i + 0.5f) / kRampTexels); }

std::uint8_t Byte(float v) { return static_cast<std::uint8_t>(std::lround(255 * std::clamp(v, 0.0f, 1.0f))); }

// A one-row picture of `light(sine)` along the ramp.
template <class F> TNuvPicture Ramp(const F& light) {
  TNuvPicture ramp(kRampTexels, 1, pf32bit);
  std::uint8_t* texel = ramp.ScanLine(0);
  for (int i = 0; i < kRampTexels; ++i, texel += 4) {
    const std::array<float, 3> rgb = light(SineAtTexel(i));
    texel[0] = Byte(rgb[2]);
    texel[1] = Byte(rgb[1]);
    texel[2] = Byte(rgb[0]);
    texel[3] = 255;
  }
  return ramp;
}

TNuvLibMaterial* AddRamp(TNuvMaterialLibrary* library, const char* name, const TNuvPicture& picture) {
  TNuvLibMaterial* material = library->AddMaterialFromPicture(name, picture);
  TNuvTexture* texture = material->Material()->Texture();
  texture->SetMinFilter(miLinear);
  texture->SetMagFilter(maLinear);
  return material;
}

struct TVec {
  double X, Y, Z;
  TVec operator+(const TVec& o) const { return {X + o.X, Y + o.Y, Z + o.Z}; }
  TVec operator-(const TVec& o) const { return {X - o.X, Y - o.Y, Z - o.Z}; }
  TVec operator*(double k) const { return {X * k, Y * k, Z * k}; }
  double Dot(const TVec& o) const { return X * o.X + Y * o.Y + Z * o.Z; }
  TVec Cross(const TVec& o) const { return {Y * o.Z - Z * o.Y, Z * o.X - X * o.Z, X * o.Y - Y * o.X}; }
  TVec Unit() const { return *this * (1 / std::sqrt(Dot(*this))); }
};

}  // namespace

// Daylight is the texture as it is from 3.4 degrees of elevation up (a sun 6 degrees up or
// more has lost its evening tint too). The main fall spans 8 degrees centred 0.6 degrees below
// the horizon, which with the evening reddening above it puts the middle of the 10% to 90%
// brightness transition on the horizon itself; 4% of the light fades on through the nautical
// and astronomical twilight to the moonlit night at 18 degrees below.
std::array<float, 3> TPlanetLight::Surface(float sine) {
  const float h = ElevationDegrees(sine);
  constexpr float kHalfWidth = 4, kCentre = -0.6f, kTail = 0.04f;
  const float day = (1 - kTail) * Smooth((h - kCentre + kHalfWidth) / (2 * kHalfWidth)) +
                    kTail * Smooth((h + 18) / (18 - kHalfWidth));
  const float evening = 1 - Smooth(h / 6);
  constexpr std::array<float, 3> reddening{0, 0.15f, 0.4f}, moon{0.1f, 0.11f, 0.17f};
  std::array<float, 3> rgb{};
  for (int c = 0; c < 3; ++c) rgb[c] = day * (1 - reddening[c] * evening) + (1 - day) * moon[c];
  return rgb;
}

float TPlanetLight::CityLights(float sine) { return Smooth((-1 - ElevationDegrees(sine)) / 6); }

// Lit from above its own horizon (the air high over the terminator still sees the sun), blue
// by day and reddened where the sun grazes it.
std::array<float, 3> TPlanetLight::Atmosphere(float sine) {
  const float h = ElevationDegrees(sine);
  const float strength = 0.8f * Smooth((h + 8) / 14), blue = Smooth((h + 2) / 10);
  constexpr std::array<float, 3> evening{1.0f, 0.55f, 0.3f}, day{0.42f, 0.66f, 1.0f};
  std::array<float, 3> rgb{};
  for (int c = 0; c < 3; ++c) rgb[c] = strength * (evening[c] + (day[c] - evening[c]) * blue);
  return rgb;
}

TPlanetLighting::TPlanetLighting(TPlanetScene& planet) : FPlanet(planet) {
  TNuvMaterialLibrary* library = planet.NuvMaterialLibrary1;
  FSurfaceRamp = AddRamp(library, "RealisticSurface", Ramp([](float sine) {
                           std::array<float, 3> dark = TPlanetLight::Surface(sine);
                           for (float& c : dark) c = 1 - c;
                           return dark;
                         }));
  FLightsRamp = AddRamp(library, "RealisticLights", Ramp([](float sine) {
                          const float a = TPlanetLight::CityLights(sine);
                          return std::array<float, 3>{a, a, a};
                        }));
  FObject = new TNuvDirectOpenGL(planet.NuvScene1->Owner());
  FObject->SetName("dglRealisticLighting");
  FObject->OnRender = [this](TRenderContextInfo& rci) { Render(rci); };
  // Among the globe's (or the flat map's) children before the markers: they are drawn over
  // the new surface.
  if (planet.Map) {
    FObject->SetParentComponent(planet.Map->dglMap);
    FObject->SetIndex(planet.Map->ptsMapLocations->Index());
  } else {
    FObject->SetParentComponent(planet.sphEarth);
    FObject->SetIndex(planet.ptsLocations->Index());
  }
}

TPlanetLighting::~TPlanetLighting() {
  if (FObject) FObject->OnRender = nullptr;
}

void TPlanetLighting::Render(TRenderContextInfo& rci) {
  if (!GLExt.ARB_multitexture) return;
  const TVector s = FPlanet.lsSun->SpotDirection()->Value();
  const float length = std::sqrt(s.X * s.X + s.Y * s.Y + s.Z * s.Z);
  if (!(length > 0) || !std::isfinite(length)) return;
  const TVector sun{s.X / length, s.Y / length, s.Z / length, 0};
  RenderSurface(rci, sun);
  // A flat map has no limb.
  if (!FPlanet.Map) RenderAtmosphere(rci, sun);
}

// The globe's own triangles again (the same vertices give the same depths), replacing the
// declared lit colour: the day texture on unit 0 times, on unit 1, the surface's light looked
// up by the sine of the sun's elevation, which object-linear generation gives per pixel (the
// globe's vertices lie on the unit sphere before its scale). Where the light is below 1 the
// night glow fills the rest. The city lights, when shown, are added in a second pass. On the
// flat map the mesh's triangles again, each vertex with the sun's height at its place on
// unit 1 instead of the generated one.
void TPlanetLighting::RenderSurface(TRenderContextInfo& rci, const TVector& sun) {
  TPlanetMap* map = FPlanet.Map.get();
  const auto emit = [&](bool nightOnly) {
    if (map) map->EmitSunHeight(nightOnly);
    else FPlanet.sphEarth->EmitGeometry(rci);
  };
  TNuvLibMaterial* earth = FPlanet.sphEarth->Material()->LinkedLibMaterial();
  if (!earth || earth->Material()->Texture()->Disabled()) return;
  const unsigned day = earth->Material()->Texture()->PreparedHandle();
  const unsigned surface = FSurfaceRamp->Material()->Texture()->PreparedHandle();
  TNuvLibMaterial* night = FPlanet.CityLights() ? FPlanet.NightMaterial() : nullptr;
  const unsigned lights = night ? night->Material()->Texture()->PreparedHandle() : 0;
  const unsigned lightsRamp = night ? FLightsRamp->Material()->Texture()->PreparedHandle() : 0;
  const float k = -0.5f / kRampRange;
  const GLfloat plane[4] = {k * sun.X, k * sun.Y, k * sun.Z, 0.5f};

  GL.glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT);
  GL.glDisable(GL_LIGHTING);
  GL.glDisable(GL_ALPHA_TEST);
  GL.glDisable(GL_BLEND);
  GL.glEnable(GL_CULL_FACE);
  GL.glEnable(GL_DEPTH_TEST);
  GL.glDepthFunc(GL_LEQUAL);
  GL.glDepthMask(GL_FALSE);
  GL.glColor4f(1, 1, 1, 1);
  GL.glActiveTextureARB(GL_TEXTURE0_ARB);
  GL.glEnable(GL_TEXTURE_2D);
  GL.glBindTexture(GL_TEXTURE_2D, day);
  GL.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  GL.glActiveTextureARB(GL_TEXTURE1_ARB);
  GL.glEnable(GL_TEXTURE_2D);
  GL.glBindTexture(GL_TEXTURE_2D, surface);
  // The blend environment: previous * (1 - ramp) + glow * ramp, the ramp holding the
  // complement of the surface's light.
  const GLfloat glow[4] = {TPlanetLight::NightGlow[0], TPlanetLight::NightGlow[1], TPlanetLight::NightGlow[2], 1};
  GL.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
  GL.glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, glow);
  GenerateSunPlaneOnUnit1(plane);
  if (map) {
    GL.glActiveTextureARB(GL_TEXTURE1_ARB);
    GL.glDisable(GL_TEXTURE_GEN_S);
    GL.glActiveTextureARB(GL_TEXTURE0_ARB);
  }

  emit(false);

  if (night) {
    // Added at the picture's brightness where it is dark: the moonlit sea stays beside them.
    GL.glEnable(GL_BLEND);
    GL.glBlendFunc(GL_ONE, GL_ONE);
    GL.glBindTexture(GL_TEXTURE_2D, lights);
    GL.glActiveTextureARB(GL_TEXTURE1_ARB);
    GL.glBindTexture(GL_TEXTURE_2D, lightsRamp);
    GL.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    GL.glActiveTextureARB(GL_TEXTURE0_ARB);
    emit(true);
  }

  EndSunPlaneOnUnit1();
  // Restores the capabilities, the blending, the depth test, the texture environments and
  // the bindings of both units (the engine's caches of them stay true).
  GL.glPopAttrib();
}

// A thin shell of air seen edge-on: a ring along the globe's silhouette as the camera sees
// it, from a little inside the limb (the haze over the disc) to a little above it, brightest
// at the limb, added to what is there. Each point of the ring glows by the sun's elevation at
// the limb beside it, so the rim is bright over the day side and fades into the night side.
void TPlanetLighting::RenderAtmosphere(TRenderContextInfo& rci, const TVector& sun) {
  TNuvSphere* globe = FPlanet.sphEarth;
  const double radius = globe->Radius();
  TVector eye = rci.EyePosition;
  eye.W = 1;
  const TVector local = Mat4TransformVec4(eye, globe->InvAbsoluteMatrix());
  const TVec e{local.X, local.Y, local.Z};
  const double distance = std::sqrt(e.Dot(e));
  if (!(radius > 0) || !(distance > radius * 1.001) || !std::isfinite(distance)) return;
  const TVec toEye = e * (1 / distance);
  // The silhouette: the circle of tangent points, in the plane across the line of sight.
  const TVec centre = toEye * (radius * radius / distance);
  const double rho = radius * std::sqrt(1 - (radius / distance) * (radius / distance));
  const TVec any = std::abs(toEye.X) < 0.6 ? TVec{1, 0, 0} : TVec{0, 1, 0};
  const TVec u = toEye.Cross(any).Unit(), w = toEye.Cross(u);
  const TVec s{sun.X, sun.Y, sun.Z};

  constexpr int kSegments = 360;
  constexpr double kInside = 10 / 180.0 * std::numbers::pi, kAbove = 0.017;
  // Rings from the inside out, with the share of the limb's glow each carries.
  constexpr double kShare[4] = {0, 1, 0.45, 0};
  struct TRingPoint { float X, Y, Z; };
  std::vector<TRingPoint> points(4 * (kSegments + 1));
  std::vector<std::array<float, 3>> glow(kSegments + 1);
  for (int i = 0; i <= kSegments; ++i) {
    const double a = 2 * std::numbers::pi * (i % kSegments) / kSegments;
    const TVec out = u * std::cos(a) + w * std::sin(a);
    const TVec limb = centre + out * rho;
    const TVec normal = limb * (1 / radius);
    const TVec towards = (toEye - normal * toEye.Dot(normal)).Unit();
    const TVec ring[4] = {(normal * std::cos(kInside) + towards * std::sin(kInside)) * radius, limb,
                          limb + out * (radius * kAbove * 0.3), limb + out * (radius * kAbove)};
    for (int r = 0; r < 4; ++r)
      points[r * (kSegments + 1) + i] = {float(ring[r].X), float(ring[r].Y), float(ring[r].Z)};
    glow[i] = TPlanetLight::Atmosphere(static_cast<float>(normal.Dot(s)));
  }

  GL.glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_CURRENT_BIT);
  GL.glDisable(GL_LIGHTING);
  GL.glDisable(GL_ALPHA_TEST);
  GL.glDisable(GL_CULL_FACE);
  GL.glDisable(GL_DEPTH_TEST);
  GL.glDepthMask(GL_FALSE);
  GL.glActiveTextureARB(GL_TEXTURE1_ARB);
  GL.glDisable(GL_TEXTURE_2D);
  GL.glActiveTextureARB(GL_TEXTURE0_ARB);
  GL.glDisable(GL_TEXTURE_2D);
  GL.glEnable(GL_BLEND);
  GL.glBlendFunc(GL_ONE, GL_ONE);
  for (int r = 0; r < 3; ++r) {
    GL.glBegin(GL_TRIANGLE_STRIP);
    for (int i = 0; i <= kSegments; ++i)
      for (int side = 0; side < 2; ++side) {
        const float share = static_cast<float>(kShare[r + side]);
        const std::array<float, 3>& g = glow[i];
        GL.glColor4f(g[0] * share, g[1] * share, g[2] * share, 1);
        const TRingPoint& p = points[(r + side) * (kSegments + 1) + i];
        GL.glVertex3f(p.X, p.Y, p.Z);
      }
    GL.glEnd();
  }
  GL.glPopAttrib();
}
