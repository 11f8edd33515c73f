/*
 * Keeps a scene's object and camera trees, the buffers that draw it and eight light slots, and
 * draws a frame by walking the object tree. Changes go through SignalChange, which passes them to
 * the buffers unless the scene is updating, so a BeginUpdate/EndUpdate pair folds a batch of
 * changes into one signal. The slot a light sits in fixes its OpenGL light number, and
 * PrepareSceneLights walks those same slots. RenderScene fills one TRenderContextInfo from the
 * buffer and its camera, and the object walk and the after effects both work on it.
 */
#include <Nuv/NuvScene.h>

#include <algorithm>

#include "OpenGL12Calls.h"
#include <Nuv/NuvStore.h>
#include <Nuv/XOpenGL.h>

namespace nuv {

// =======================================================================================
// Scene

TNuvScene::TNuvScene(TComponent* owner) : TNuvUpdateAbleComponent(owner), FLights(8, nullptr) {
  FObjects = new TNuvSceneRootObject(this);
  FObjects->SetName("ObjectRoot");
  FObjects->SetScene(this);
  FCameras = new TNuvSceneRootObject(this);
  FCameras->SetName("CameraRoot");
  FCameras->SetScene(this);
}

TNuvScene::~TNuvScene() {
  // Listeners hear of the scene while it is whole; from here on it is destroying and
  // signals nothing (IsUpdating).
  SendFreeNotifications();
  // Buffers still registered forget this scene while their cameras still exist.
  for (auto* buffer : std::vector<TNuvSceneBuffer*>(FBuffers)) buffer->SceneDestroyed(this);
  FObjects->ReleaseHandles();
  delete FCameras;
  FCameras = nullptr;
  delete FObjects;
  FObjects = nullptr;
}

void TNuvScene::Progress(double deltaTime, double newTime) {
  const TProgressTimes times{deltaTime, newTime};
  FObjects->StepProgress(times);
  FCameras->StepProgress(times);
}

void TNuvScene::EndUpdate() {
  NUV_ASSERT_MSG(FUpdateCount >= 1, "Unbalanced Begin/EndUpdate");
  // Only the outermost call signals: with two BeginUpdate calls open, the first EndUpdate takes
  // the count to 1 and stays silent, the second reaches 0 and signals.
  if (--FUpdateCount == 0) SignalChange(this);
}

bool TNuvScene::IsUpdating() const {
  return FUpdateCount != 0 || HasState(csLoading) || HasState(csReading) || HasState(csDestroying);
}

void TNuvScene::SignalChange(TObject* /*sender*/) {
  if (IsUpdating()) return;
  // Iterates over a copy, so a buffer that is added or removed while it handles the signal does
  // not invalidate the loop.
  for (auto* buffer : std::vector<TNuvSceneBuffer*>(FBuffers)) buffer->SignalChange(this);
}

void TNuvScene::AddBuffer(TNuvSceneBuffer* buffer) {
  if (std::find(FBuffers.begin(), FBuffers.end(), buffer) != FBuffers.end()) return;
  FBuffers.push_back(buffer);
  // The first buffer's context becomes the base, and later buffers share display lists with it. If
  // either context is null, nothing is shared.
  if (FBuffers.size() == 1)
    FBaseContext = buffer->RenderingContext();
  else if (buffer->RenderingContext() && FBaseContext)
    buffer->RenderingContext()->ShareListsWith(FBaseContext);
}

void TNuvScene::RemoveBuffer(TNuvSceneBuffer* buffer) {
  const auto it = std::find(FBuffers.begin(), FBuffers.end(), buffer);
  if (it == FBuffers.end()) return;
  FBuffers.erase(it);
  // The base follows whichever buffer is now first, so it does not keep pointing at the context of
  // a removed one.
  FBaseContext = FBuffers.empty() ? nullptr : FBuffers.front()->RenderingContext();
  if (FCurrentBuffer == buffer) FCurrentBuffer = nullptr;
}

void TNuvScene::RegisterLight(TNuvLightSource* light) {
  if (std::find(FLights.begin(), FLights.end(), light) != FLights.end()) return;
  const auto slot = std::find(FLights.begin(), FLights.end(), nullptr);
  // With all eight slots taken the light is left out silently, and its light ID stays as it was.
  if (slot == FLights.end()) return;
  *slot = light;
  // Slot 2, for example, gives GL_LIGHT2.
  light->SetLightID(GL_LIGHT0 + static_cast<GLenum>(slot - FLights.begin()));
}

void TNuvScene::UnregisterLight(TNuvLightSource* light) {
  const auto slot = std::find(FLights.begin(), FLights.end(), light);
  // The slot is emptied, not erased: erasing would shift the later lights away from the IDs they
  // were given.
  if (slot != FLights.end()) *slot = nullptr;
}

void TNuvScene::RegisterLightsIn(TNuvBaseSceneObject* subtree) {
  if (auto* light = dynamic_cast<TNuvLightSource*>(subtree)) RegisterLight(light);
  for (auto* child : subtree->ChildList()) RegisterLightsIn(child);
}

void TNuvScene::UnregisterLightsIn(TNuvBaseSceneObject* subtree) {
  if (auto* light = dynamic_cast<TNuvLightSource*>(subtree)) UnregisterLight(light);
  for (auto* child : subtree->ChildList()) UnregisterLightsIn(child);
}

namespace {
// Depth-first search below `object`, which is not tested itself. `best` is shared by the whole
// recursion and holds a squared distance, which orders hits as the distance would without a square
// root.
void FindHit(TNuvBaseSceneObject* object, const TVector& rayStart, const TVector& rayVector, float& best,
             TNuvBaseSceneObject*& bestObject, TVector& bestPoint, TVector& bestNormal) {
  for (auto* child : object->ChildList()) {
    // A hidden object takes its whole subtree out of the search.
    if (!child->Visible()) continue;
    TVector point{}, normal{};
    if (child->IntersectRay(rayStart, rayVector, &point, &normal)) {
      const float d = Vec3DistanceSq(rayStart, point);
      // Strictly less, so of two hits at the same distance the one met first stays.
      if (d < best) {
        best = d;
        bestObject = child;
        bestPoint = point;
        bestNormal = normal;
      }
    }
    FindHit(child, rayStart, rayVector, best, bestObject, bestPoint, bestNormal);
  }
}
}  // namespace

TNuvBaseSceneObject* TNuvScene::FindNearestRayHit(const TVector& rayStart, const TVector& rayVector,
                                                   TVector* hitPoint, TVector* hitNormal) {
  // A squared distance, so hits 1e10 units or more from the ray start are not found.
  float best = 1e20f;
  TNuvBaseSceneObject* bestObject = nullptr;
  TVector point{}, normal{};
  FindHit(FObjects, rayStart, rayVector, best, bestObject, point, normal);
  // Without a hit the caller's hitPoint and hitNormal are left untouched.
  if (bestObject) {
    if (hitPoint) *hitPoint = point;
    if (hitNormal) *hitNormal = normal;
  }
  return bestObject;
}

// OpenGL transforms a light's position and spot direction by the model-view matrix current at the
// call, so each shining light gets its own matrix on top of the camera's view. The pushed copy
// keeps that view for the next light and for the caller.
void TNuvScene::PrepareSceneLights(int maxLights) {
  const int n = std::min(static_cast<int>(FLights.size()), maxLights);
  glPushMatrix();
  int i = 0;
  for (; i < n; ++i) {
    TNuvLightSource* light = FLights[static_cast<std::size_t>(i)];
    if (!light) {
      glDisable(GL_LIGHT0 + static_cast<GLenum>(i));
      continue;
    }
    if (!light->Shining()) {
      glDisable(light->LightID());
      continue;
    }
    const GLenum id = light->LightID();
    glEnable(id);
    // Popping and pushing again drops the previous light's matrix and starts from the plain view,
    // with the stack depth unchanged.
    glPopMatrix();
    glPushMatrix();
    light->LocalMatrix();
    if (light->LightStyle() == lsParallel) {
      glMultMatrixf(&light->AbsoluteMatrix()[0].X);
      // OpenGL takes a position whose W is 0 as a direction, which is how a parallel light is
      // described.
      glLightfv(id, GL_POSITION, light->SpotDirection()->DataPointer());
    } else {
      // The position is relative to the parent, so the parent's matrix applies and not the light's
      // own; without a parent, the view alone is enough.
      if (light->Parent()) glMultMatrixf(&light->Parent()->AbsoluteMatrix()[0].X);
      glLightfv(id, GL_POSITION, light->Position()->DataPointer());
    }
    glLightfv(id, GL_AMBIENT, &light->Ambient()->Color().X);
    glLightfv(id, GL_DIFFUSE, &light->Diffuse()->Color().X);
    glLightfv(id, GL_SPECULAR, &light->Specular()->Color().X);
    if (light->LightStyle() == lsSpot) {
      // A cut-off of 180 makes OpenGL light evenly all round, where direction and exponent have no
      // effect.
      if (light->SpotCutOff() != 180) {
        glLightfv(id, GL_SPOT_DIRECTION, light->SpotDirection()->DataPointer());
        const float exponent = light->SpotExponent();
        glLightfv(id, GL_SPOT_EXPONENT, &exponent);
      }
      const float cutOff = light->SpotCutOff();
      glLightfv(id, GL_SPOT_CUTOFF, &cutOff);
    } else {
      // Light state persists in OpenGL, so a cut-off left by a spot light that used this ID before
      // has to be undone.
      glLightf(id, GL_SPOT_CUTOFF, 180);
    }
    const float c = light->ConstAttenuation(), l = light->LinearAttenuation(), q = light->QuadraticAttenuation();
    glLightfv(id, GL_CONSTANT_ATTENUATION, &c);
    glLightfv(id, GL_LINEAR_ATTENUATION, &l);
    glLightfv(id, GL_QUADRATIC_ATTENUATION, &q);
  }
  glPopMatrix();
  // Covers the lights beyond the slots: with maxLights 16, n is 8 and lights 8 to 15 are switched
  // off here.
  for (i = n; i < maxLights; ++i) glDisable(GL_LIGHT0 + static_cast<GLenum>(i));
}

void TNuvScene::SetObjectsSorting(TNuvObjectsSorting value) {
  // The scene is the top level and has nothing to inherit from, so a concrete mode is stored
  // instead.
  if (value == osInherited) value = osRenderBlendedLast;
  StoreAndSignal(FObjectsSorting, value, [this] { SignalChange(this); });
}

void TNuvScene::SetVisibilityCulling(TNuvVisibilityCulling value) {
  if (value == vcInherited) value = vcNone;
  StoreAndSignal(FVisibilityCulling, value, [this] { SignalChange(this); });
}

void ResetNuvStateCaches() {
  ResetMaterialColorCache();
  ResetPolygonModeCache();
  ResetTextureBindingCache();
  ResetFrontFace();
}

void TNuvScene::RenderScene(TNuvSceneBuffer* buffer, int viewportWidth, int viewportHeight) {
  ResetNuvStateCaches();
  buffer->ClearAfterEffects();
  FCurrentBuffer = buffer;
  TRenderContextInfo rci{};
  rci.Scene = this;
  rci.SortMode = FObjectsSorting;
  rci.CullMode = FVisibilityCulling;
  rci.CullFaces = buffer->FaceCulling();
  rci.AmbientColor = buffer->AmbientColor()->Color();
  rci.EyePosition = buffer->CameraPosition();
  TNuvCamera* camera = buffer->Camera();
  // Without a camera the eye direction, clip radius and far distance keep the zeros from the
  // initialisation.
  if (camera) {
    rci.EyeDirection = camera->AbsViewDirection();
    // W is cleared first so that it does not count in the four-component length.
    rci.EyeDirection.W = 0;
    Vec4Normalize(rci.EyeDirection);
    rci.Clip.Radius = camera->ViewPortRadius();
    // Depth of view counts from the near plane: near 1 and depth 100 put the far distance at 101.
    rci.Clip.FarDistance = camera->NearPlane() + camera->DepthOfView();
  }
  // Copies the eye values, so it has to come after the camera block has set them.
  rci.Clip.Origin = rci.EyePosition;
  rci.Clip.Direction = rci.EyeDirection;
  rci.ViewportWidth = viewportWidth;
  rci.ViewportHeight = viewportHeight;
  rci.Dpi = buffer->RenderDpi();
  rci.ModelView = &buffer->ModelViewMatrix();
  rci.EnabledCaps = buffer->EnabledCaps();
  rci.SkipMaterials = buffer->ContextOptions() & roNoColorBuffer;
  // The mask is set in both cases, so a normal pass after one without a colour buffer gets its
  // colour writes back.
  const GLboolean color = rci.SkipMaterials ? GL_FALSE : GL_TRUE;
  glColorMask(color, color, color, color);
  FObjects->RenderObject(rci);
  buffer->RenderAfterEffects(rci);
  DisableCap(rci.EnabledCaps, gcBlend);
  DisableCap(rci.EnabledCaps, gcTexture2D);
  // Handed back last, so that the buffer's record includes what the walk, the effects and the two
  // calls above changed.
  buffer->SetEnabledCaps(rci.EnabledCaps);
}

// =======================================================================================
// Start-up: the unit's streamable classes, so declarations can name them

namespace {

// The constructor of this static object registers the class during static initialisation.
const struct TNuvSceneStartUp {
  TNuvSceneStartUp() {
    RegisterComponentClass<TNuvScene>();
  }
} gSceneStartUp;

}  // namespace

// Named by the hub unit's start-up anchor, so that a program linking the library keeps
// this object, and with it the registrations above.
extern "C" void NuvSceneStartUpAnchor() {}

}  // namespace nuv
