#include "PlanetClouds.h"

#include <Nuv/OpenGL12.h>
#include "PlanetLabels.h"
#include "PlanetMap.h"

using namespace nuv;

namespace {

// A percent of a radius above the surface; the shell is the globe's own triangles scaled,
// so it lies above the globe's facets everywhere.
constexpr float kAltitude = 1.01f;

TNuvLibMaterial* CloudMaterial(TPlanetScene& planet) {
  return planet.NuvMaterialLibrary1->Materials()->FindMaterial("Clouds");
}

void RenderClouds(TPlanetScene& planet, TRenderContextInfo& rci) {
  TNuvLibMaterial* clouds = CloudMaterial(planet);
  if (!clouds) return;
  const unsigned texture = clouds->Material()->Texture()->PreparedHandle();
  GL.glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT |
                  GL_LIGHTING_BIT | GL_POLYGON_BIT | GL_TRANSFORM_BIT);
  GL.glMatrixMode(GL_MODELVIEW);
  GL.glPushMatrix();
  if (planet.Map) {
    // Over the flat map's markers and arcs, as the shell is over the globe's.
    GL.glTranslatef(0, 0, kMapCloudsHeight);
  } else {
    GL.glMultMatrixf(&planet.sphEarth->AbsoluteMatrix()[0].X);
    GL.glScalef(kAltitude, kAltitude, kAltitude);
  }
  GL.glEnable(GL_NORMALIZE);
  // Lit as the globe is: by the sun's light, set up for this frame, and the ambient light.
  GL.glEnable(GL_LIGHTING);
  const GLfloat ambient[4] = {0.5f, 0.5f, 0.5f, 1}, diffuse[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 1};
  GL.glMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
  GL.glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
  GL.glMaterialfv(GL_FRONT, GL_SPECULAR, none);
  GL.glMaterialfv(GL_FRONT, GL_EMISSION, none);
  GL.glDisable(GL_COLOR_MATERIAL);
  GL.glDisable(GL_ALPHA_TEST);
  GL.glEnable(GL_CULL_FACE);
  GL.glCullFace(GL_BACK);
  GL.glEnable(GL_DEPTH_TEST);
  GL.glDepthFunc(GL_LEQUAL);
  GL.glDepthMask(GL_FALSE);
  GL.glEnable(GL_BLEND);
  GL.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if (GLExt.ARB_multitexture) GL.glActiveTextureARB(GL_TEXTURE0_ARB);
  GL.glEnable(GL_TEXTURE_2D);
  GL.glDisable(GL_TEXTURE_GEN_S);
  GL.glDisable(GL_TEXTURE_GEN_T);
  GL.glBindTexture(GL_TEXTURE_2D, texture);
  GL.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  GL.glColor4f(1, 1, 1, 1);
  if (planet.Map) planet.Map->EmitLit();  // the map's own mesh, lit as the map is
  else planet.sphEarth->EmitGeometry(rci);
  GL.glPopMatrix();
  // The capabilities, the material, the blending and the texture binding as they were (the
  // engine's caches of them stay true).
  GL.glPopAttrib();
}

}  // namespace

TNuvPicture LoadCloudMap(const std::string& fileName) {
  if (fileName.empty()) throw EInOutError("no cloud map named (start with --clouds FILE)");
  TNuvPicture picture;
  picture.LoadFromFile(fileName);
  TNuvPicture map(picture.Width(), picture.Height(), pf32bit);
  bool opaque = true;
  if (picture.PixelFormat() == pf32bit)
    for (int y = 0; y < picture.Height() && opaque; ++y)
      for (int x = 0; x < picture.Width() && opaque; ++x) opaque = picture.ScanLine(y)[4 * x + 3] == 255;
  for (int y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* from = picture.ScanLine(y);
    std::uint8_t* to = map.ScanLine(y);
    for (int x = 0; x < picture.Width(); ++x, from += picture.BytesPerPixel(), to += 4) {
      if (opaque) {
        // B, G, R: the brightness (Rec. 601 weights) is the cloud's opacity.
        const int luma = (29 * from[0] + 150 * from[1] + 77 * from[2] + 128) >> 8;
        to[0] = to[1] = to[2] = 255;
        to[3] = static_cast<std::uint8_t>(luma);
      } else {
        for (int c = 0; c < 4; ++c) to[c] = from[c];
      }
    }
  }
  return map;
}

void SetClouds(TPlanetScene& planet, bool value) {
  if (!planet.dglClouds) {
    if (!value) return;
    const TNuvPicture map = LoadCloudMap(FindPlanetDataFile(planet.Options.CloudsFile));
    TNuvLibMaterial* clouds = planet.NuvMaterialLibrary1->AddMaterialFromPicture("Clouds", map);
    clouds->Material()->Texture()->SetMinFilter(miLinear);
    clouds->Material()->Texture()->SetMagFilter(maLinear);
    planet.dglClouds = new TNuvDirectOpenGL(planet.NuvScene1->Owner());
    planet.dglClouds->SetName("dglClouds");
    TPlanetScene* scene = &planet;
    planet.dglClouds->OnRender = [scene](TRenderContextInfo& rci) { RenderClouds(*scene, rci); };
    // After the globe and all on it, before the labels, which go over everything.
    planet.dglClouds->SetParentComponent(planet.NuvScene1);
    if (planet.dglLabels) planet.dglLabels->SetIndex(planet.dglLabels->Parent()->Count() - 1);
  }
  planet.dglClouds->SetVisible(value);
}

bool CloudsShown(const TPlanetScene& planet) { return planet.dglClouds && planet.dglClouds->Visible(); }

void ReloadClouds(TPlanetScene& planet) {
  const TNuvPicture map = LoadCloudMap(FindPlanetDataFile(planet.Options.CloudsFile));
  TNuvLibMaterial* clouds = CloudMaterial(planet);
  if (!clouds) return;  // not shown yet: the first showing reads the file
  static_cast<TNuvPersistentImage*>(clouds->Material()->Texture()->Image())->SetPicture(map);
  planet.dglClouds->GeometryChanged();  // the library is outside the scene: the pass asks for the frame
}
