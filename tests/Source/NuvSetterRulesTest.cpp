// The setters that store only a differing value: set to the value they hold, they store
// nothing and signal nothing (no change reaches the scene's buffers, no list or context is
// invalidated). The declared exceptions are not listed: coordinates and colours, which store
// and signal without comparing; the viewers' Width and Height, which rebuild the context
// whatever the value; the lines' NodeSize and Options; the Earth sky dome's SunElevation,
// Turbidity, Slices and Stacks.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <Nuv/NuvObjects.h>
#include <Nuv/NuvScene.h>
#include <Nuv/NuvSkydome.h>

using namespace nuv;

namespace {

// Connects one buffer to a scene and counts what arrives there: ordinary changes and structural
// ones separately. Signals from the objects in the scene, from the buffer's own setters and from
// the scene's setters all end in these two counters.
struct SetterRules : ::testing::Test {
  SetterRules() {
    buffer.OnChange = [this](TObject*) { ++changes; };
    buffer.OnStructuralChange = [this](TObject*) { ++structural; };
    scene.AddBuffer(&buffer);
  }
  // The buffer is declared after the scene and so is destroyed first; it is taken out here so that
  // the scene does not keep a pointer to it.
  ~SetterRules() override { scene.RemoveBuffer(&buffer); }
  TNuvScene scene{nullptr};
  TNuvSceneBuffer buffer{nullptr};
  // Initialised before the constructor body runs, so a signal sent while the buffer is being added
  // already counts from 0.
  int changes = 0, structural = 0;
};

// One setter given the value its getter reads.
#define NUV_SAME(Type, Property)                                                        \
  TCase {                                                                               \
    #Type "." #Property, [](TNuvBaseSceneObject* o) {                                   \
      auto* t = dynamic_cast<Type*>(o);                                                 \
      t->Set##Property(t->Property());                                                  \
    },                                                                                  \
        [](TNuvScene& s) -> TNuvBaseSceneObject* { return s.Objects()->CreateChild<Type>(); } \
  }

// One row of the object table, filled by NUV_SAME in this field order. NUV_SAME(TNuvSphere,
// Radius) gives the name "TNuvSphere.Radius", a call of SetRadius(Radius()) and a function that
// creates a TNuvSphere. A new row therefore needs a getter and a setter following that naming, and
// a type that CreateChild can make without arguments.
struct TCase {
  const char* name;
  // Takes the base type so that one loop serves every row. The cast back to the concrete type
  // succeeds because make of the same row created the object.
  std::function<void(TNuvBaseSceneObject*)> setSame;
  // Creates the object below the scene's root objects, which gives its changes a way to the
  // buffer; a detached object would pass without proving anything.
  std::function<TNuvBaseSceneObject*(TNuvScene&)> make;
};

// Runs two tables: object setters on a newly created object per row, then the setters of the
// buffer, its fog and the scene on the shared fixture. Properties keep the values they start with,
// so a row shows that the setter compares, not that it stores a different value.
TEST_F(SetterRules, SettingTheValueHeldSignalsNothing) {
  const TCase objects[] = {
      NUV_SAME(TNuvSceneObject, PitchAngle), NUV_SAME(TNuvSceneObject, TurnAngle),
      NUV_SAME(TNuvSceneObject, RollAngle), NUV_SAME(TNuvSceneObject, TransformationMode),
      NUV_SAME(TNuvSceneObject, Visible), NUV_SAME(TNuvSceneObject, ShowAxes),
      NUV_SAME(TNuvSceneObject, ObjectsSorting), NUV_SAME(TNuvSceneObject, VisibilityCulling),
      NUV_SAME(TNuvSceneObject, ObjectStyle),
      NUV_SAME(TNuvSphere, Radius), NUV_SAME(TNuvSphere, Slices), NUV_SAME(TNuvSphere, Stacks),
      NUV_SAME(TNuvSphere, Top), NUV_SAME(TNuvSphere, Bottom), NUV_SAME(TNuvSphere, Start),
      NUV_SAME(TNuvSphere, Stop), NUV_SAME(TNuvSphere, TopCap), NUV_SAME(TNuvSphere, BottomCap),
      NUV_SAME(TNuvSphere, Normals), NUV_SAME(TNuvSphere, NormalDirection),
      NUV_SAME(TNuvPoints, Size), NUV_SAME(TNuvPoints, Style), NUV_SAME(TNuvPoints, NoZWrite),
      NUV_SAME(TNuvPoints, Static), NUV_SAME(TNuvPoints, ReduceAbove), NUV_SAME(TNuvPoints, ReduceOccluderRadius),
      NUV_SAME(TNuvDummyCube, CubeSize), NUV_SAME(TNuvDummyCube, VisibleAtRunTime),
      NUV_SAME(TNuvDummyCube, Amalgamate),
      NUV_SAME(TNuvPlane, XOffset), NUV_SAME(TNuvPlane, YOffset), NUV_SAME(TNuvPlane, XScope),
      NUV_SAME(TNuvPlane, YScope), NUV_SAME(TNuvPlane, Width), NUV_SAME(TNuvPlane, Height),
      NUV_SAME(TNuvPlane, XTiles), NUV_SAME(TNuvPlane, YTiles), NUV_SAME(TNuvPlane, Style),
      NUV_SAME(TNuvSprite, Width), NUV_SAME(TNuvSprite, Height), NUV_SAME(TNuvSprite, Rotation),
      NUV_SAME(TNuvSprite, AlphaChannel),
      NUV_SAME(TNuvCube, CubeWidth), NUV_SAME(TNuvCube, CubeHeight), NUV_SAME(TNuvCube, CubeDepth),
      NUV_SAME(TNuvCube, Parts), NUV_SAME(TNuvCube, NormalDirection),
      NUV_SAME(TNuvFrustrum, ApexHeight), NUV_SAME(TNuvFrustrum, BaseDepth), NUV_SAME(TNuvFrustrum, BaseWidth),
      NUV_SAME(TNuvFrustrum, Height), NUV_SAME(TNuvFrustrum, Parts), NUV_SAME(TNuvFrustrum, NormalDirection),
      NUV_SAME(TNuvTeapot, Grid),
      NUV_SAME(TNuvDisk, StartAngle), NUV_SAME(TNuvDisk, SweepAngle), NUV_SAME(TNuvDisk, OuterRadius),
      NUV_SAME(TNuvDisk, InnerRadius), NUV_SAME(TNuvDisk, Slices), NUV_SAME(TNuvDisk, Loops),
      NUV_SAME(TNuvCone, BottomRadius), NUV_SAME(TNuvCone, Height), NUV_SAME(TNuvCone, Slices),
      NUV_SAME(TNuvCone, Stacks), NUV_SAME(TNuvCone, Loops), NUV_SAME(TNuvCone, Parts),
      NUV_SAME(TNuvCylinder, Parts), NUV_SAME(TNuvCylinder, TopRadius), NUV_SAME(TNuvCylinder, Alignment),
      NUV_SAME(TNuvAnnulus, Parts), NUV_SAME(TNuvAnnulus, BottomInnerRadius), NUV_SAME(TNuvAnnulus, TopInnerRadius),
      NUV_SAME(TNuvAnnulus, TopRadius),
      NUV_SAME(TNuvArrowLine, Parts), NUV_SAME(TNuvArrowLine, TopRadius), NUV_SAME(TNuvArrowLine, TopArrowHeadHeight),
      NUV_SAME(TNuvArrowLine, TopArrowHeadRadius), NUV_SAME(TNuvArrowLine, BottomArrowHeadHeight),
      NUV_SAME(TNuvArrowLine, BottomArrowHeadRadius), NUV_SAME(TNuvArrowLine, HeadStackingStyle),
      NUV_SAME(TNuvTorus, Rings), NUV_SAME(TNuvTorus, Sides), NUV_SAME(TNuvTorus, MinorRadius),
      NUV_SAME(TNuvTorus, MajorRadius),
      NUV_SAME(TNuvLines, LinePattern), NUV_SAME(TNuvLines, LineWidth), NUV_SAME(TNuvLines, AntiAliased),
      NUV_SAME(TNuvLines, NodesAspect), NUV_SAME(TNuvLines, Division), NUV_SAME(TNuvLines, SplineMode),
      NUV_SAME(TNuvPolygon, Division), NUV_SAME(TNuvPolygon, SplineMode), NUV_SAME(TNuvPolygon, Parts),
      NUV_SAME(TNuvProxyObject, ProxyOptions), NUV_SAME(TNuvDirectOpenGL, UseBuildList),
      NUV_SAME(TNuvLightSource, LightStyle), NUV_SAME(TNuvLightSource, Shining),
      NUV_SAME(TNuvLightSource, ConstAttenuation), NUV_SAME(TNuvLightSource, LinearAttenuation),
      NUV_SAME(TNuvLightSource, QuadraticAttenuation), NUV_SAME(TNuvLightSource, SpotCutOff),
      NUV_SAME(TNuvLightSource, SpotExponent),
      NUV_SAME(TNuvCamera, FocalLength), NUV_SAME(TNuvCamera, DepthOfView), NUV_SAME(TNuvCamera, SceneScale),
      NUV_SAME(TNuvCamera, CameraStyle),
      NUV_SAME(TNuvSkyDome, Options),
  };
  for (const TCase& c : objects) {
    SCOPED_TRACE(c.name);
    // A new object per row keeps flags marked by one setter from hiding those of the next.
    TNuvBaseSceneObject* object = c.make(scene);
    // With the flag still set, a setter that wrongly marked it again would leave ChangeFlags()
    // equal and go unnoticed.
    object->ClearChangeFlag(chDisplayList);  // as after a compile
    // Taken after the clearing; the other flags may have any value, as only a difference counts.
    const TNuvChangeFlags flags = object->ChangeFlags();
    // Reset last, since creating the object and clearing its flag may have signalled already.
    changes = 0;
    c.setSame(object);
    EXPECT_EQ(changes, 0) << "a change reached the buffer";
    // Checked apart from the counter: a setter could mark the object out of date without telling
    // the buffer.
    EXPECT_EQ(object->ChangeFlags(), flags) << "flags marked out of date";
    // Removed before the next row so that the scene does not fill up; whatever this signals is
    // wiped by the next reset.
    delete object;
  }

  // No object is made here, so the setter needs no argument: the lambdas capture the fixture's
  // buffer, fog and scene by reference and must not outlive the test body.
  struct TBufferCase {
    const char* name;
    std::function<void()> setSame;
  };
  // Fetched once for the four fog rows, without enabling fog first.
  TNuvFogEnvironment& fog = *buffer.FogEnvironment();
  const TBufferCase buffers[] = {
      {"buffer BackgroundColor", [&] { buffer.SetBackgroundColor(buffer.BackgroundColor()); }},
      {"buffer ContextOptions", [&] { buffer.SetContextOptions(buffer.ContextOptions()); }},
      {"buffer DepthTest", [&] { buffer.SetDepthTest(buffer.DepthTest()); }},
      {"buffer FaceCulling", [&] { buffer.SetFaceCulling(buffer.FaceCulling()); }},
      {"buffer Lighting", [&] { buffer.SetLighting(buffer.Lighting()); }},
      {"buffer FogEnable", [&] { buffer.SetFogEnable(buffer.FogEnable()); }},
      {"buffer AntiAliasing", [&] { buffer.SetAntiAliasing(buffer.AntiAliasing()); }},
      {"buffer DepthPrecision", [&] { buffer.SetDepthPrecision(buffer.DepthPrecision()); }},
      {"buffer ColorDepth", [&] { buffer.SetColorDepth(buffer.ColorDepth()); }},
      {"buffer ShadeModel", [&] { buffer.SetShadeModel(buffer.ShadeModel()); }},
      {"buffer DeviceDpi", [&] { buffer.SetDeviceDpi(buffer.DeviceDpi()); }},
      {"fog FogStart", [&] { fog.SetFogStart(fog.FogStart()); }},
      {"fog FogEnd", [&] { fog.SetFogEnd(fog.FogEnd()); }},
      {"fog FogMode", [&] { fog.SetFogMode(fog.FogMode()); }},
      {"fog FogDistance", [&] { fog.SetFogDistance(fog.FogDistance()); }},
      {"scene ObjectsSorting", [&] { scene.SetObjectsSorting(scene.ObjectsSorting()); }},
      {"scene VisibilityCulling", [&] { scene.SetVisibilityCulling(scene.VisibilityCulling()); }},
  };
  for (const TBufferCase& c : buffers) {
    SCOPED_TRACE(c.name);
    // Both counters start from 0 in each row, so a signal is blamed on the setter named in the
    // trace and not on an earlier one.
    changes = structural = 0;
    c.setSame();
    EXPECT_EQ(changes, 0);
    // Separate from the count above because a structural signal has its own callback; a setter
    // could leave changes at 0 and still force a new context.
    EXPECT_EQ(structural, 0) << "the context would be rebuilt";
  }
}

}  // namespace
